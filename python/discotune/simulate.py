"""discotune.simulate: tables drawn from the model, by the `discotune simulate` program.

The analysis library has no simulation, so this runs the program (see `program()`) into a
temporary folder and reads its three files back."""

import os
import shutil
import subprocess
import tempfile
from collections import namedtuple

import pandas as pd

from . import _loader
from .analysis import AnalysisError, USAGE, python_option_names

PROGRAM_ENV = "DISCOTUNE_PROGRAM"

SIMULATE_OPTIONS = ("units", "reps", "changed", "fold", "phi", "mean_count", "spread",
                    "abundance", "dispersion_model", "dispersion_trend", "dispersion_spread",
                    "dispersion_tail", "dispersion_max", "seed")

Simulated = namedtuple("Simulated", ["counts", "samples", "truth", "group", "scale_factors"])
Simulated.__doc__ = """A simulated table.

counts         DataFrame of units x samples, index the unit ids
samples        the sample sheet (sample, group, scale_factor)
truth          DataFrame indexed by id: the true rates, log2 ratio, changed (bool), (phi)
group          the group label of each column of counts, for analyze()
scale_factors  the scale factor of each column of counts, for analyze(scale_factors=...)"""


def program_candidates(library_folder):
    """Where the program is looked for beside the libraries: the install prefix's bin for the
    folder the libraries were loaded from (PREFIX/lib, or a multiarch PREFIX/lib/<triplet>)."""
    prefixes = [os.path.dirname(library_folder)]
    if os.path.basename(prefixes[0]) in ("lib", "lib64", "lib32"):
        prefixes.append(os.path.dirname(prefixes[0]))
    return [os.path.join(prefix, "bin", "discotune") for prefix in prefixes]


def _runnable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def program():
    """The path of the discotune program: DISCOTUNE_PROGRAM when set, else the program of the
    prefix the libraries are loaded from (program_candidates), else `discotune` on PATH; a
    FileNotFoundError naming every place looked in when it is in none."""
    given = os.environ.get(PROGRAM_ENV)
    if given:
        if not _runnable(given):
            raise FileNotFoundError(f"{PROGRAM_ENV} names {given!r}, which is not a program")
        return given
    looked = []
    try:
        folder = os.path.dirname(_loader.library_path("discotune_analysis"))
    except _loader.LibraryNotFoundError as error:
        looked.append(f"beside the libraries: none loaded ({error})")
    else:
        beside = program_candidates(folder)
        for candidate in beside:
            if _runnable(candidate):
                return candidate
        looked.append("beside the libraries: " + ", ".join(beside))
    on_path = shutil.which("discotune")
    if on_path:
        return on_path
    looked.append("on PATH")
    raise FileNotFoundError(
        "the discotune program was not found (looked " + "; ".join(looked) + "): install it "
        f"with the libraries (cmake --install), or set {PROGRAM_ENV} to its path")


def _argument(value):
    if isinstance(value, (list, tuple)):
        return ",".join(str(v) for v in value)
    return str(value)


def simulate(**options):
    """Draws a table from the model, as `discotune simulate` does (options with underscores
    for dashes: units, reps (two numbers), changed, fold, phi, mean_count, spread, abundance,
    dispersion_model, dispersion_trend (A, B), dispersion_spread, dispersion_tail (SHARE,
    SCALE), dispersion_max, seed). Returns a Simulated tuple. Raises TypeError for an unknown
    option and AnalysisError with the program's message and exit status when it refuses."""
    unknown = sorted(set(options) - set(SIMULATE_OPTIONS))
    if unknown:
        raise TypeError(f"simulate() got unknown option(s) {', '.join(unknown)}; the options "
                        f"are {', '.join(SIMULATE_OPTIONS)}")
    with tempfile.TemporaryDirectory(prefix="discotune-simulate-") as folder:
        outdir = os.path.join(folder, "out")
        command = [program(), "simulate", "--outdir", outdir, "--prefix", "sim"]
        for name, value in options.items():
            if value is not None:
                command += ["--" + name.replace("_", "-"), _argument(value)]
        run = subprocess.run(command, capture_output=True, text=True, check=False)
        if run.returncode != 0:
            message = run.stderr.strip().removeprefix("discotune: ").removeprefix("error: ")
            message = python_option_names(message, see="help(discotune.simulate)")
            raise AnalysisError(message or f"discotune simulate failed ({run.returncode})",
                                run.returncode if run.returncode else USAGE)
        counts = pd.read_csv(os.path.join(outdir, "sim.counts.tsv"), sep="\t", index_col=0,
                             dtype={0: str}, keep_default_na=False)
        samples = pd.read_csv(os.path.join(outdir, "sim.samples.csv"), keep_default_na=False,
                              dtype={"sample": str, "group": str})
        truth = pd.read_csv(os.path.join(outdir, "sim.truth.tsv"), sep="\t", index_col=0,
                            dtype={0: str}, keep_default_na=False)
    counts.index = counts.index.astype(str)
    if "changed" in truth:
        truth["changed"] = truth["changed"].map({"yes": True, "no": False}).astype(bool)
    sheet = samples.set_index("sample")
    columns = [str(c) for c in counts.columns]
    group = list(sheet.loc[columns, "group"])
    scale_factors = (list(sheet.loc[columns, "scale_factor"].astype(int))
                     if "scale_factor" in sheet else None)
    return Simulated(counts, samples, truth, group, scale_factors)
