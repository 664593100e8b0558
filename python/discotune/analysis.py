"""discotune.analyze: the whole of `discotune analyze` in process, through libdiscotune_analysis."""

import ctypes
import io
import json
import math
import os
import re
import uuid
import warnings

import numpy as np
import pandas as pd

from . import _loader

OK, USAGE, BAD_DATA, INTERNAL = 0, 64, 65, 70


class AnalysisError(ValueError):
    """The analysis refused its input or failed; `code` is the program's exit status for the
    same failure (64 usage, 65 bad data, 70 internal) and the text its message."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


class AnalysisWarning(UserWarning):
    """A warning of the analysis (the program writes these to standard error)."""


_api = None

_OPTION = re.compile(r"(?<![\w-])--(?!help\b)([a-z][a-z0-9]*(?:-[a-z0-9]+)*)")


def python_option_names(text, see="help(discotune.analyze)"):
    """The library's and the program's messages name the command line's options (--chains,
    --calibration-keep); these name the keyword arguments that set them (chains,
    calibration_keep), and send to `see` rather than to the program's --help."""
    text = text.replace("(see discotune --help)", f"(see {see})")
    text = text.replace("(see --help)", f"(see {see})")
    return _OPTION.sub(lambda m: m.group(1).replace("-", "_"), text)


def _library():
    global _api
    if _api is None:
        lib = _loader.load("discotune_analysis")
        lib.dta_request_new.argtypes = []
        lib.dta_request_new.restype = ctypes.c_void_p
        lib.dta_request_free.argtypes = [ctypes.c_void_p]
        lib.dta_request_free.restype = None
        lib.dta_request_set.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                        ctypes.c_char_p, ctypes.c_size_t]
        lib.dta_request_set.restype = ctypes.c_int
        lib.dta_request_set_names.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_char_p),
            ctypes.c_char_p, ctypes.c_char_p]
        lib.dta_request_set_names.restype = ctypes.c_int
        lib.dta_request_set_sample_column.argtypes = [
            ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_char_p),
            ctypes.c_char_p, ctypes.c_size_t]
        lib.dta_request_set_sample_column.restype = ctypes.c_int
        lib.dta_run_request.argtypes = [
            ctypes.POINTER(ctypes.c_int32), ctypes.c_int64, ctypes.c_int32,
            ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_size_t]
        lib.dta_run_request.restype = ctypes.c_int
        lib.dta_result_free.argtypes = [ctypes.c_void_p]
        lib.dta_result_free.restype = None
        lib.dta_result_text.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.dta_result_text.restype = ctypes.c_char_p
        lib.dta_result_warning.argtypes = [ctypes.c_void_p, ctypes.c_int32]
        lib.dta_result_warning.restype = ctypes.c_char_p
        lib.dta_version.argtypes = []
        lib.dta_version.restype = ctypes.c_char_p
        _api = lib
    return _api


def version():
    """The analysis library's version, e.g. "0.1.0"."""
    return _library().dta_version().decode()


def _option_texts(value):
    """An option's value as the texts the library's request takes: one text, or one per id of a
    list; a whole-valued float as the whole number it is, any other float in full (repr
    round-trips), a bool as true or false."""
    if isinstance(value, (list, tuple, np.ndarray, pd.Series, pd.Index)):
        return [str(v) for v in value]
    if isinstance(value, (bool, np.bool_)):
        return ["true" if value else "false"]
    if isinstance(value, (int, np.integer)):
        return [str(int(value))]
    if isinstance(value, (float, np.floating)):
        value = float(value)
        return [str(int(value)) if value.is_integer() else repr(value)]
    return [str(value)]


def _request(lib, options):
    """A library request holding `options` (the program's names, underscores for dashes)."""
    request = lib.dta_request_new()
    if not request:
        raise MemoryError("the analysis library could not make a request")
    message = ctypes.create_string_buffer(1024)
    try:
        for name, value in options.items():
            if value is None:
                continue
            if "-" in name:
                raise TypeError(f"analyze() got unknown option {name}; write underscores for "
                                f"dashes")
            for text in _option_texts(value):
                status = lib.dta_request_set(request, _encode(name), _encode(text), message,
                                             len(message))
                if status == OK:
                    continue
                said = python_option_names(message.value.decode("utf-8", errors="replace"))
                if said.startswith("no option"):
                    raise TypeError(f"analyze() got unknown option {name} ({said})")
                raise AnalysisError(said, status)
    except BaseException:
        lib.dta_request_free(request)
        raise
    return request


def _scale_factor(value):
    if isinstance(value, (bool, np.bool_)):
        raise AnalysisError(f"scale_factors must be whole numbers, not {value!r}", USAGE)
    try:
        real = float(value)
    except (TypeError, ValueError):
        raise AnalysisError(f"scale_factors must be whole numbers, not {value!r}", USAGE) from None
    if not real.is_integer():
        raise AnalysisError(f"scale_factors must be whole numbers, not {value!r}", USAGE)
    return int(real) if not isinstance(value, (int, np.integer)) else int(value)


def _encode(text):
    if not isinstance(text, str):
        text = str(text)
    return text.encode("utf-8", errors="strict")


def _counts_matrix(counts, ids, samples):
    if isinstance(counts, pd.DataFrame):
        if ids is not None or samples is not None:
            raise TypeError("ids= and samples= are taken from the DataFrame's index and columns")
        index = counts.index
        ids, samples = list(counts.index), list(counts.columns)
        values = counts.to_numpy()
    else:
        values = np.asarray(counts)
        if values.ndim != 2:
            raise AnalysisError(f"counts must be 2-D (units x samples), not {values.ndim}-D",
                                BAD_DATA)
        ids = [str(i + 1) for i in range(values.shape[0])] if ids is None else list(ids)
        index = pd.Index(ids, name="id")
        samples = ([str(s + 1) for s in range(values.shape[1])] if samples is None
                   else list(samples))
    if len(ids) != values.shape[0] or len(samples) != values.shape[1]:
        raise AnalysisError(f"{len(ids)} ids and {len(samples)} sample names for a matrix of "
                            f"{values.shape[0]} x {values.shape[1]}", BAD_DATA)
    if values.dtype.kind in "USO":  # text, or objects that may be text: "5" is not a count
        text = next((v for v in values.ravel() if isinstance(v, (str, bytes))), None)
        if text is not None:
            raise AnalysisError(f"counts must be numbers, not text such as {text!r}", BAD_DATA)
    if values.dtype.kind not in "iu":
        as_float = values.astype(np.float64)
        if not np.all(np.isfinite(as_float)) or not np.all(as_float == np.floor(as_float)):
            raise AnalysisError("counts must be whole numbers (no NaN, no fractions)", BAD_DATA)
        values = as_float
    if values.size and (values.max() > np.iinfo(np.int32).max):
        raise AnalysisError("a count does not fit 32 bits (at most 2147483647)", BAD_DATA)
    if values.size and values.min() < np.iinfo(np.int32).min:
        raise AnalysisError("a count is negative", BAD_DATA)
    matrix = np.asfortranarray(values.astype(np.int32))
    if index.name is None:
        index = index.rename("id")
    return matrix, index, [str(i) for i in ids], [str(s) for s in samples]


def _by_sample(group, samples):
    """The entries of `group` in the samples' order: a Series indexed by sample name (any index
    but a plain RangeIndex) by name, which must then be exactly the samples; anything else by
    position."""
    if not isinstance(group, pd.Series) or isinstance(group.index, pd.RangeIndex):
        return list(group)
    names = [str(i) for i in group.index]
    known, wanted = set(names), set(samples)
    missing = [s for s in samples if s not in known]
    extra = [n for n in names if n not in wanted]
    if missing or extra or len(set(names)) != len(names):
        problems = []
        if missing:
            problems.append(f"it lacks the sample(s) {missing!r}")
        if extra:
            problems.append(f"it has {extra!r}, which are not samples")
        if len(set(names)) != len(names):
            problems.append("it names a sample twice")
        raise AnalysisError("group is a Series indexed by name, so its index must be the "
                            "samples: " + "; ".join(problems), BAD_DATA)
    return list(pd.Series(list(group), index=names).loc[samples])


def _missing_group(g):
    return g is None or (isinstance(g, (float, np.floating)) and math.isnan(g))


def _numeric_codes(group):
    """The codes 1, 2 and 0 of a group of numbers (whole floats too, as pandas holds a code column
    with a missing value; NaN and None are 0); None when an entry is not a number."""
    numbers = (int, np.integer, float, np.floating)
    if not all(_missing_group(g) or (isinstance(g, numbers) and not isinstance(g, (bool, np.bool_)))
               for g in group):
        return None
    for g in group:
        if not _missing_group(g) and not float(g).is_integer():
            raise AnalysisError(f"group codes must be whole numbers (1, 2 or 0), not {g!r}",
                                BAD_DATA)
    return [0 if _missing_group(g) else int(g) for g in group]


def _group_codes(group, samples, labels):
    group = _by_sample(group, samples)
    if len(group) != len(samples):
        raise AnalysisError(f"group has {len(group)} entries for {len(samples)} samples",
                            BAD_DATA)
    missing = _missing_group
    codes = _numeric_codes(group)
    if codes is not None:
        return codes, labels
    present = []
    for g in group:
        if not missing(g) and g not in present:
            present.append(g)
    if labels is not None:
        order = list(labels)
        if len(order) != 2 or set(order) != set(present):
            raise AnalysisError(f"labels {order!r} must be the two groups' labels "
                                f"{present!r}, in the order wanted", USAGE)
    else:
        order = present
        if len(order) != 2:
            raise AnalysisError(f"group must hold exactly two labels (None for a sample in "
                                f"neither), found {len(order)}: {order!r}", BAD_DATA)
    codes = [0 if missing(g) else order.index(g) + 1 for g in group]
    return codes, [str(o) for o in order]


def _is_anndata(value):
    return any(c.__name__ == "AnnData" for c in type(value).__mro__)


def _from_anndata(adata, group, labels):
    """An AnnData object (samples x units, as scanpy keeps them): its layer "counts", else X,
    as a DataFrame of units x samples, and its .obs; `group` may name a column of .obs (a
    categorical's order of categories then orders the groups)."""
    layer = adata.layers["counts"] if "counts" in adata.layers else adata.X
    if hasattr(layer, "toarray"):  # a sparse matrix
        layer = layer.toarray()
    counts = pd.DataFrame(np.asarray(layer).T, index=adata.var_names.copy(),
                          columns=adata.obs_names.copy())
    if isinstance(group, str):
        if group not in adata.obs.columns:
            raise AnalysisError(f"group is {group!r}, which is no column of .obs "
                                f"({', '.join(map(str, adata.obs.columns))})", USAGE)
        column = adata.obs[group]
        if labels is None and isinstance(column.dtype, pd.CategoricalDtype):
            present = set(column.dropna())
            ordered = [c for c in column.cat.categories if c in present]
            labels = ordered if len(ordered) == 2 else None
        group = pd.Series(list(column), index=[str(s) for s in adata.obs_names])
    return counts, group, labels, adata.obs


def _contrast_text(contrast):
    """The contrast as the program's --contrast spells it: the column and the two levels joined
    by commas, a comma or backslash inside one escaped by a backslash."""
    if isinstance(contrast, str):
        return contrast
    items = list(contrast)
    if len(items) != 3 or not all(isinstance(i, str) for i in items):
        raise AnalysisError("contrast must be a column and two of its levels, numerator first, "
                            "e.g. (\"condition\", \"treated\", \"control\")", USAGE)
    return ",".join(i.replace("\\", "\\\\").replace(",", "\\,") for i in items)


def _sample_text(value):
    """One entry of the samples' data as a sample sheet's text: a number to 17 digits (it reads
    back as itself, so a numeric column stays numeric), a missing value as empty."""
    if value is None or (isinstance(value, (float, np.floating)) and math.isnan(value)):
        return ""
    if value is pd.NA or value is pd.NaT:
        return ""
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return format(float(value), ".17g")
    return str(value)


def _sample_columns(data, samples):
    """The columns of the samples' data (a DataFrame) as texts in the counts' sample order: an
    index of names (anything but a plain RangeIndex) is matched by name and must be exactly the
    samples, a RangeIndex taken by position; a categorical by its labels."""
    if not isinstance(data, pd.DataFrame):
        raise AnalysisError("sample_data must be a DataFrame with a row per sample", USAGE)
    if isinstance(data.index, pd.RangeIndex):
        if len(data) != len(samples):
            raise AnalysisError(f"sample_data has {len(data)} rows for {len(samples)} samples",
                                USAGE)
        rows = list(range(len(data)))
    else:
        names = [str(i) for i in data.index]
        if sorted(names) != sorted(samples) or len(set(names)) != len(names):
            raise AnalysisError("sample_data's index names the samples, so it must be exactly "
                                "the samples, each once", USAGE)
        rows = [names.index(s) for s in samples]
    return [(str(name), [_sample_text(data[name].iloc[r]) for r in rows])
            for name in data.columns]


def _check_report_path(path):
    """The report's path, checked before the run so that a run is not lost to a typo."""
    path = os.fspath(path)
    if not path:
        raise AnalysisError("report must be the path of the file to write", USAGE)
    if os.path.isdir(path):
        raise AnalysisError(f"report names the folder {path!r}: name a file", USAGE)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise AnalysisError(f"cannot write the report {path!r}: the folder {folder!r} does not "
                            f"exist", USAGE)
    return path


def _write_whole(text, path):
    """Writes `text` to `path` whole or not at all: into a new file beside it (created with the
    usual permissions), renamed over it once written."""
    folder = os.path.dirname(os.path.abspath(path))
    partial = os.path.join(folder, f".{os.path.basename(path)}.{uuid.uuid4().hex}.partial")
    try:
        with open(partial, "xb") as out:
            out.write(text)
        os.replace(partial, path)
    except BaseException:
        if os.path.exists(partial):
            os.unlink(partial)
        raise


def analyze(counts, group=None, *, ids=None, samples=None, report=None, design=None,
            sample_data=None, contrast=None, **options):
    """Analyses a count table as `discotune analyze` does, in this process.

    counts   a DataFrame of units x samples (index: unit ids, columns: sample names), a 2-D
             integer array with `ids=` and `samples=` (default 1, 2, ...), or an AnnData
             object (samples x units: its layer "counts", else X; with anndata installed)
    group    one entry per sample: two distinct labels (group 1 is the first to appear, or the
             first of `labels=`; None leaves a sample out), or the codes 1, 2 and 0 (left out;
             whole floats and NaN too, as pandas holds a code column with a missing value);
             a Series indexed by sample name is matched by name, and its index must be exactly
             the samples (a Series with a RangeIndex is taken by position); with an AnnData
             object, also the name of a column of its .obs. Not given under a design or a
             contrast, which choose the groups
    design   the program's --design: an additive formula of columns of `sample_data`, such
             as "~ batch + condition"; the last term is the condition unless `contrast` names
             another, the others are fitted as nuisance effects (a column of numbers is a
             covariate, any other a factor); it needs the fast engine's per-unit model with the
             marginal sampler and the null-curve calibration (the defaults). It is coded and
             checked as the program does, with its messages
    sample_data  a DataFrame with a row per sample, read under a design or a contrast: an
             index of sample names is matched by name, a RangeIndex taken by position; a
             categorical is passed as its labels (levels are ordered as they first appear in the
             samples, as in a sample sheet), a number to 17 digits, a missing value as empty.
             With an AnnData object, its .obs by default
    contrast the program's --contrast: (column, numerator, denominator), e.g. ("condition",
             "treated", "control"); group 1 is the denominator's samples, group 2 the
             numerator's; under a design the samples at the column's other levels are
             fitted with rates of their own, without one they are left out. None: the
             condition's first two levels in the samples' order, the first as group 1. Without a
             design it compares a column named "group"
    report   the path of an HTML file to write the run's report to (the page of `discotune
             analyze --report`: plots, the top units, the settings, the chains' diagnostics),
             written whole or not at all; its folder must exist
    options  every option of `discotune analyze` (docs/cli.md), underscores for dashes: fdr,
             seed, threads, engine ("fast", "exact"), dispersion ("per-unit", "common"),
             calibration ("null-curve", "search"), normalisation ("median-ratio", "tmm",
             "library-size"; refused beside scale_factors), chains (fast engine; 4), keep,
             burnin, save_draws (True), draws_units (a list of ids), ...; and scale_factors
             (one positive integer per sample) and labels (two names). An option left out
             takes the program's default.

    Returns the results as a DataFrame with one row per unit, in the input's order and indexed
    by unit id (the DataFrame's index as given, or `ids=`): `rank` (nullable integer; 1 for the
    strongest evidence, <NA> when not fitted), `score`, the two rate columns, the log2 ratio's
    mean and sd, `declared` (bool), `q_value`, ..., the columns of the program's results table;
    `df.sort_values("rank")` is that table's order. df.attrs["summary"] is the summary (the
    program's summary.json, as a dict), df.attrs["scale_factors"] the scale factor table,
    df.attrs["warnings"] the run's warnings (also issued as AnalysisWarning), when the run saved
    draws df.attrs["draws"] the draws table, and with `report` df.attrs["report"] its path.
    Messages and warnings name options as this function's keywords (chains, not --chains).
    Raises AnalysisError (a ValueError) with the library's message and code, TypeError for an
    option the program does not have."""
    lib = _library()
    labels = options.pop("labels", None)
    if _is_anndata(counts):
        counts, group, labels, obs = _from_anndata(counts, group, labels)
        if sample_data is None:
            sample_data = obs
    matrix, index, ids, samples = _counts_matrix(counts, ids, samples)
    if report is not None:
        report = _check_report_path(report)
    modelled = design is not None or contrast is not None
    columns = []
    if modelled:
        if group is not None or labels is not None:
            raise AnalysisError("under a design or a contrast the contrast chooses the groups "
                                "from sample_data: give no group or labels", USAGE)
        if sample_data is None:
            raise AnalysisError("a design or a contrast names columns of sample_data: give it",
                                USAGE)
        columns = _sample_columns(sample_data, samples)
        options["design"] = design
        options["contrast"] = None if contrast is None else _contrast_text(contrast)
        codes = None
    elif group is None:
        raise TypeError("analyze() needs group, or a design with sample_data")
    else:
        codes, labels = _group_codes(group, samples, labels)
    if labels is not None and len(list(labels)) != 2:
        raise AnalysisError(f"labels must be two names, not {labels!r}", USAGE)

    scale_factors = options.pop("scale_factors", None)
    id_array = (ctypes.c_char_p * len(ids))(*[_encode(i) for i in ids])
    sample_array = (ctypes.c_char_p * len(samples))(*[_encode(s) for s in samples])
    label_texts = (None, None) if labels is None else (_encode(labels[0]), _encode(labels[1]))

    n_units, n_samples = matrix.shape
    c_group = None if codes is None else (ctypes.c_int32 * n_samples)(*codes)
    c_scale = None
    if scale_factors is not None:
        if isinstance(scale_factors, pd.Series):
            scale_factors = scale_factors.loc[samples]
        factors = [_scale_factor(f) for f in scale_factors]
        if len(factors) != n_samples:
            raise AnalysisError(f"{len(factors)} scale factors for {n_samples} samples",
                                BAD_DATA)
        if any(not 0 < f < 2**31 for f in factors):
            raise AnalysisError("a scale factor is not a positive 32-bit integer", BAD_DATA)
        c_scale = (ctypes.c_int32 * n_samples)(*factors)

    request = _request(lib, options)
    result = ctypes.c_void_p()
    message = ctypes.create_string_buffer(4096)
    try:
        lib.dta_request_set_names(request, id_array, sample_array, *label_texts)
        status = OK
        for name, texts in columns:
            values = (ctypes.c_char_p * n_samples)(*[_encode(t) for t in texts])
            status = lib.dta_request_set_sample_column(request, _encode(name), n_samples, values,
                                                       message, len(message))
            if status != OK:
                break
        if status == OK:
            status = lib.dta_run_request(matrix.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
                                         n_units, n_samples, c_group, c_scale, request,
                                         ctypes.byref(result), message, len(message))
    finally:
        lib.dta_request_free(request)
    if status != OK:
        raise AnalysisError(python_option_names(message.value.decode("utf-8", errors="replace")),
                            status)
    try:
        results_text = lib.dta_result_text(result, 0).decode("utf-8")
        summary_text = lib.dta_result_text(result, 1).decode("utf-8")
        scale_text = lib.dta_result_text(result, 2).decode("utf-8")
        draws = lib.dta_result_text(result, 3)
        draws_text = None if draws is None else draws.decode("utf-8")
        page = None
        if report is not None:
            page = lib.dta_result_text(result, 4)
            if page is None:
                raise MemoryError("the analysis library could not build the report")
        run_warnings = []
        i = 0
        while True:
            text = lib.dta_result_warning(result, i)
            if text is None:
                break
            run_warnings.append(python_option_names(text.decode("utf-8", errors="replace")))
            i += 1
    finally:
        lib.dta_result_free(result)

    # The program's table is in rank order; the rows go back to the input's.
    table = read_results(io.StringIO(results_text)).loc[ids]
    table.index = index
    table.attrs["summary"] = json.loads(summary_text)
    table.attrs["scale_factors"] = pd.read_csv(io.StringIO(scale_text), sep="\t",
                                               dtype={"sample": str}, keep_default_na=False)
    table.attrs["warnings"] = run_warnings
    if draws_text is not None:
        table.attrs["draws"] = pd.read_csv(io.StringIO(draws_text), sep="\t",
                                           float_precision="round_trip")
    if page is not None:
        _write_whole(page, report)
        table.attrs["report"] = os.path.abspath(report)
    for text in run_warnings:
        warnings.warn(text, AnalysisWarning, stacklevel=2)
    return table


def read_results(path_or_buffer):
    """Reads a results table (the program's PREFIX.results.tsv) into a DataFrame of the columns
    analyze returns, indexed by unit id in the file's order (by rank): every number as written
    (they round-trip), `declared` bool, `rank` Int64."""
    if isinstance(path_or_buffer, (str, bytes)) or hasattr(path_or_buffer, "__fspath__"):
        with open(path_or_buffer, encoding="utf-8", newline="") as source:
            text = source.read()
    else:
        text = path_or_buffer.read()
    columns = pd.read_csv(io.StringIO(text), sep="\t", nrows=0).columns
    # "NA" is a missing number in every column but the id, which may be any text.
    missing = {column: ["NA"] for column in columns if column != "id"}
    table = pd.read_csv(io.StringIO(text), sep="\t", dtype={"id": str, "status": str,
                                                            "declared": str},
                        keep_default_na=False, na_values=missing, float_precision="round_trip")
    table["rank"] = table["rank"].astype("Int64")
    table["declared"] = table["declared"].map({"yes": True, "no": False}).astype(bool)
    return table.set_index("id")
