import json
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import discotune


# Each case: options of analyze() and the same on the program's command line. The exact
# engine's case runs on the first 300 units with short chains to keep it quick.
CASES = [
    ("defaults", None, {"threads": 4}, ["--threads", "4"]),
    ("common-search", None,
     {"dispersion": "common", "calibration": "search", "fdr": 0.1, "seed": 3, "threads": 2},
     ["--dispersion", "common", "--calibration", "search", "--fdr", "0.1", "--seed", "3",
      "--threads", "2"]),
    ("exact-short", 300,
     {"engine": "exact", "burnin": 20, "keep": 30, "calibration_burnin": 10,
      "calibration_keep": 20, "n_sim": 300, "min_mean_count": 5, "seed": -9},
     ["--engine", "exact", "--burnin", "20", "--keep", "30", "--calibration-burnin", "10",
      "--calibration-keep", "20", "--n-sim", "300", "--min-mean-count", "5", "--seed", "-9"]),
    ("two-chains-draws", None,
     {"chains": 2, "keep": 60, "draws_units": ["unit000001"], "threads": 2},
     ["--chains", "2", "--keep", "60", "--draws-units", "unit000001", "--threads", "2"]),
]


@pytest.mark.parametrize("name, n_units, options, arguments", CASES, ids=[c[0] for c in CASES])
def test_analyze_gives_the_programs_results(example, run_program, tmp_path, name, n_units,
                                            options, arguments):
    counts, sheet = example["counts"], example["sheet"]
    counts_path = example["counts_path"]
    if n_units is not None:
        counts = counts.iloc[:n_units]
        counts_path = tmp_path / "counts.tsv"
        counts.to_csv(counts_path, sep="\t")
    outdir = run_program("--counts", str(counts_path), "--samples", str(example["samples_path"]),
                         *arguments)
    expected = discotune.read_results(outdir / "discotune.results.tsv")

    got = discotune.analyze(counts, list(sheet["group"]),
                            scale_factors=list(sheet["scale_factor"]), **options)

    # One row per input row, in its order; the program's table is in rank order.
    assert got.index.equals(counts.index)
    pd.testing.assert_frame_equal(got, expected.loc[got.index], check_exact=True)
    assert list(got.sort_values("rank").index[:50]) == list(expected.index[:50])
    assert got["declared"].dtype == bool
    summary = json.loads((outdir / "discotune.summary.json").read_text())
    for key in ("calibration", "dispersion", "seeds", "units", "groups", "settings"):
        assert got.attrs["summary"][key] == summary[key], key
    sheet_out = pd.read_csv(outdir / "discotune.scale_factors.tsv", sep="\t",
                            dtype={"sample": str}, keep_default_na=False)
    # The source column says "given" in process where the program names its sample sheet.
    assert set(got.attrs["scale_factors"]["source"]) == {"given"}
    pd.testing.assert_frame_equal(got.attrs["scale_factors"].drop(columns="source"),
                                  sheet_out.drop(columns="source"))
    draws_path = outdir / "discotune.draws.tsv"
    if draws_path.exists():
        expected_draws = pd.read_csv(draws_path, sep="\t", float_precision="round_trip")
        pd.testing.assert_frame_equal(got.attrs["draws"], expected_draws, check_exact=True)
    else:
        assert "draws" not in got.attrs


def test_an_array_with_codes_and_labels_gives_what_the_data_frame_gives(example):
    counts, sheet = example["counts"].iloc[:400], example["sheet"]
    by_frame = discotune.analyze(counts, list(sheet["group"]),
                                 scale_factors=list(sheet["scale_factor"]), threads=2)
    by_array = discotune.analyze(counts.to_numpy(), [1, 1, 1, 2, 2, 2], ids=counts.index,
                                 samples=counts.columns, labels=("control", "treated"),
                                 scale_factors=sheet["scale_factor"].to_numpy(), threads=2)
    pd.testing.assert_frame_equal(by_array, by_frame, check_exact=True)
    # Group 1 is the first of the labels: swapping them swaps the rate columns and the sign.
    swapped = discotune.analyze(counts, list(sheet["group"]), labels=("treated", "control"),
                                scale_factors=list(sheet["scale_factor"]), threads=2)
    assert list(swapped.columns[2:4]) == ["rate_treated", "rate_control"]
    fitted = by_frame["log2_ratio_mean"].dropna()
    flipped = swapped["log2_ratio_mean"].dropna()
    assert np.corrcoef(fitted, flipped.loc[fitted.index])[0, 1] < -0.99


def test_a_sample_in_neither_group_is_left_out(example):
    counts = example["counts"].iloc[:300]
    codes = [1, 1, 1, 2, 2, 0]
    got = discotune.analyze(counts, codes, threads=2)
    alone = discotune.analyze(counts.iloc[:, :5], codes[:5], threads=2)
    pd.testing.assert_frame_equal(got, alone, check_exact=True)
    assert got.attrs["summary"]["units"]["fitted"] > 0


def test_a_series_is_matched_by_sample_name(example):
    counts, sheet = example["counts"].iloc[:300], example["sheet"]
    in_order = discotune.analyze(counts, list(sheet["group"]), threads=2)
    by_name = pd.Series(list(sheet["group"]), index=list(counts.columns))[::-1]
    pd.testing.assert_frame_equal(discotune.analyze(counts, by_name, threads=2), in_order,
                                  check_exact=True)


def test_whole_float_codes_are_codes_and_nan_is_neither(example):
    counts = example["counts"].iloc[:300]
    # What pandas makes of a code column 2, 2, 2, 1, 1, <missing>.
    floats = pd.Series([2, 2, 2, 1, 1, None], dtype="float64").tolist()
    got = discotune.analyze(counts, floats, threads=2)
    pd.testing.assert_frame_equal(got, discotune.analyze(counts, [2, 2, 2, 1, 1, 0], threads=2),
                                  check_exact=True)
    assert list(got.columns[2:4]) == ["rate_group1", "rate_group2"]


SMALL = np.array([[50, 60, 70, 80], [10, 20, 30, 40], [90, 90, 90, 90]])
BAD = [
    ("negative count", np.array([[5, 6, 7, 8], [10, -1, 3, 4]]), [1, 1, 2, 2], {}, 65,
     "counts: negative count -1 of unit '2' in sample '2'"),
    ("count past 32 bits", np.array([[5, 6, 7, 2**31]]), [1, 1, 2, 2], {}, 65,
     "does not fit 32 bits"),
    ("fractional count", np.array([[5, 6.5, 7, 8]]), [1, 1, 2, 2], {}, 65, "whole numbers"),
    ("counts as text", np.array([["5", "6", "7", "8"]]), [1, 1, 2, 2], {}, 65,
     "counts must be numbers, not text such as '5'"),
    ("a count as text in a table", pd.DataFrame({"a": [5, 6], "b": [6, 7], "c": ["7", 8],
                                                 "d": [8, 9]}), [1, 1, 2, 2], {}, 65,
     "counts must be numbers, not text such as '7'"),
    ("group of one", SMALL, [1, 1, 1, 2], {}, 65,
     "group: group 'group2' has 1 sample(s); each group needs at least 2"),
    ("three labels", SMALL, ["a", "a", "b", "c"], {}, 65, "exactly two labels"),
    ("fdr out of range", SMALL, [1, 1, 2, 2], {"fdr": 2}, 64, "fdr: 2 is not a number in [0, 1]"),
    ("keep too small", SMALL, [1, 1, 2, 2], {"keep": 1}, 64,
     "keep: 1 is not a whole number in [2, 100000000]"),
    ("per-unit on exact", SMALL, [1, 1, 2, 2], {"engine": "exact", "dispersion": "per-unit"},
     64, "dispersion per-unit needs the fast engine"),
    ("seed not a number", SMALL, [1, 1, 2, 2], {"seed": "seven"}, 64,
     "seed: 'seven' is not a whole number"),
    ("fractional burn-in", SMALL, [1, 1, 2, 2], {"burnin": 2.5}, 64,
     "burnin: '2.5' is not a whole number"),
    ("unknown engine", SMALL, [1, 1, 2, 2], {"engine": "slow"}, 64,
     "engine: 'slow' is not one of fast, exact"),
    ("chains on exact", SMALL, [1, 1, 2, 2], {"engine": "exact", "chains": 2}, 64,
     "chains needs the fast engine"),
    ("calibration tables on the search", SMALL, [1, 1, 2, 2],
     {"calibration": "search", "calibration_tables": 3}, 64,
     "calibration_tables belongs to the null-curve calibration"),
    ("nothing to fit", SMALL, [1, 1, 2, 2], {"min_mean_count": 1000}, 65,
     "no unit reaches a mean count of 1000 per analysed sample"),
    ("scale factor zero", SMALL, [1, 1, 2, 2], {"scale_factors": [1, 0, 1, 1]}, 65,
     "scale factor"),
    ("series missing a sample", SMALL,
     pd.Series([1, 1, 2, 2], index=["1", "2", "3", "x"]), {}, 65,
     "its index must be the samples: it lacks the sample(s) ['4']; it has ['x'], which are "
     "not samples"),
    ("fractional group code", SMALL, [1.0, 1.5, 2.0, 2.0], {}, 65,
     "group codes must be whole numbers (1, 2 or 0), not 1.5"),
    ("normalisation beside given factors", SMALL, [1, 1, 2, 2],
     {"normalisation": "tmm", "scale_factors": [1, 1, 1, 1]}, 64,
     "normalisation: the scale factors are given, so no method computes them"),
    ("labels of one rate column", SMALL, ["A-1", "A-1", "A_1", "A_1"], {}, 64,
     "the group labels 'A-1' and 'A_1' both give the results column 'rate_A_1'"),
]


@pytest.mark.parametrize("name, counts, group, options, code, message", BAD,
                         ids=[b[0] for b in BAD])
def test_bad_input_raises_analysis_error_with_the_librarys_message(name, counts, group,
                                                                   options, code, message):
    with pytest.raises(discotune.AnalysisError) as caught:
        discotune.analyze(counts, group, **options)
    assert isinstance(caught.value, ValueError)
    assert caught.value.code == code
    assert message in str(caught.value)
    assert "--" not in str(caught.value)  # the keywords, not the command line's options


# Three units and short chains: the chains' convergence warnings say nothing here.
@pytest.mark.filterwarnings("ignore::discotune.AnalysisWarning")
@pytest.mark.parametrize("method", ["median-ratio", "tmm", "library-size"])
def test_the_normalisation_named_computes_the_scale_factors(method):
    got = discotune.analyze(SMALL, [1, 1, 2, 2], normalisation=method, min_mean_count=0,
                            keep=20, burnin=10, calibration_keep=20, calibration_burnin=10,
                            n_sim=50, threads=1)
    assert set(got.attrs["scale_factors"]["method"]) == {method}
    assert got.attrs["summary"]["scale_factors"]["method"] == method


@pytest.mark.parametrize("typo", ["fdr_level", "burn_in", "calibration-keep", "threds"])
def test_an_option_the_program_does_not_have_is_a_type_error(typo):
    with pytest.raises(TypeError, match=typo):
        discotune.analyze(SMALL, [1, 1, 2, 2], **{typo: 1})


def test_the_report_is_the_runs_page_and_the_warnings_name_keywords(example, tmp_path):
    counts = example["counts"].iloc[:300]
    report = tmp_path / "run.html"
    with pytest.warns(discotune.AnalysisWarning) as caught:
        got = discotune.analyze(counts, [1, 1, 1, 2, 2, 2], keep=20, burnin=5, chains=2,
                                save_draws=True, draws_units=[counts.index[0]], report=report,
                                threads=2)
    page = report.read_text(encoding="utf-8")
    assert page.startswith("<!DOCTYPE html>") and "draws-plot" in page
    assert got.attrs["report"] == str(report)
    assert list(tmp_path.iterdir()) == [report]  # nothing left beside it
    said = [str(w.message) for w in caught]
    assert said == got.attrs["warnings"] and "--" not in " ".join(said)
    assert any("(burnin, keep)" in w or "(keep)" in w for w in said)
    with pytest.raises(discotune.AnalysisError, match="names the folder"):
        discotune.analyze(counts, [1, 1, 1, 2, 2, 2], report=tmp_path)
    with pytest.raises(discotune.AnalysisError, match="does not exist"):
        discotune.analyze(counts, [1, 1, 1, 2, 2, 2], report=tmp_path / "no" / "run.html")


def test_a_missing_library_is_named_at_first_use_not_at_import(tmp_path):
    script = (
        "import ctypes.util, discotune\n"
        "if ctypes.util.find_library('discotune_analysis'):\n"
        "    print('installed on the loader path')\n"
        "try:\n"
        "    discotune.analyze([[1, 2], [3, 4]], [1, 2])\n"
        "except discotune.LibraryNotFoundError as error:\n"
        "    print(error)\n")
    environment = {"DISCOTUNE_LIBRARY_DIR": str(tmp_path), "PATH": "/usr/bin:/bin",
                   "PYTHONPATH": ":".join(p for p in sys.path if p)}
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=environment, check=True)
    if run.stdout.startswith("installed on the loader path"):
        pytest.skip("the library is installed on the system's loader path")
    assert "libdiscotune_analysis.so not found; set DISCOTUNE_LIBRARY_DIR" in run.stdout
    assert str(tmp_path) in run.stdout
