import numpy as np
import pandas as pd
import pytest

import discotune


def design_data(example):
    """The example's samples with a batch crossed with the condition, a numeric covariate and a
    column that repeats the condition, indexed by sample."""
    group = list(example["sheet"]["group"])
    return pd.DataFrame({"condition": pd.Categorical(group),
                         "batch": ["b1", "b2"] * 3,
                         "depth": [1.5, 2.25, 0.75, 3.0, 1.25, 2.0],
                         "paired": group},
                        index=list(example["sheet"]["sample"]))


def test_a_design_of_the_sample_data_gives_the_programs_run(example, run_program, tmp_path):
    data = design_data(example)
    sheet = tmp_path / "design.csv"
    data.rename_axis("sample").to_csv(sheet)
    short = ["--keep", "40", "--calibration-tables", "2", "--seed", "5", "--threads", "2"]
    outdir = run_program("--counts", str(example["counts_path"]), "--samples", str(sheet),
                         "--design", "~ batch + depth + condition",
                         "--contrast", "condition,treated,control", *short)
    expected = discotune.read_results(outdir / "discotune.results.tsv")

    # Rows in another order are matched by name.
    with pytest.warns(discotune.AnalysisWarning):  # such short chains do not converge
        got = discotune.analyze(example["counts"], design="~ batch + depth + condition",
                                sample_data=data.iloc[::-1],
                                contrast=("condition", "treated", "control"),
                                keep=40, calibration_tables=2, seed=5, threads=2)
    pd.testing.assert_frame_equal(got, expected.loc[got.index], check_exact=True)
    summary = got.attrs["summary"]
    assert summary["design"] == "~ batch + depth + condition"
    assert summary["contrast"] == {"column": "condition", "numerator": "treated",
                                   "denominator": "control"}
    assert summary["nuisance_columns"] == ["batch[b1]", "depth"]


@pytest.mark.parametrize("design, extra, code, message", [
    ("~ paired + condition", {}, 65,
     "the design cannot separate 'condition' from 'paired'"),
    ("~ lane + condition", {}, 64,
     "design: 'lane' is no column of the sample sheet sample_data"),
    ("~ batch + condition", {"engine": "exact"}, 64, "this run has engine exact"),
    ("~ batch * condition", {}, 64, "is an interaction"),
])
def test_a_design_the_data_cannot_fit_is_the_programs_error(example, design, extra, code,
                                                            message):
    with pytest.raises(discotune.AnalysisError, match=message) as raised:
        discotune.analyze(example["counts"].iloc[:300], design=design,
                          sample_data=design_data(example), keep=20, **extra)
    assert raised.value.code == code


def test_groups_beside_a_design_and_data_of_another_length_are_refused(example):
    data = design_data(example)
    counts = example["counts"].iloc[:300]
    with pytest.raises(discotune.AnalysisError, match="give no group or labels"):
        discotune.analyze(counts, list(example["sheet"]["group"]), design="~ condition",
                          sample_data=data)
    with pytest.raises(discotune.AnalysisError, match="sample_data has 5 rows for 6 samples"):
        discotune.analyze(counts, design="~ condition",
                          sample_data=data.iloc[:5].reset_index(drop=True))


def test_an_anndata_objects_obs_is_the_designs_sample_data(example):
    anndata = pytest.importorskip("anndata")
    counts = example["counts"].iloc[:300]
    data = design_data(example)
    adata = anndata.AnnData(X=counts.T.to_numpy(np.float32), obs=data,
                            var=pd.DataFrame(index=list(counts.index)),
                            layers={"counts": counts.T.to_numpy()})
    short = {"design": "~ batch + condition", "keep": 20, "calibration_tables": 2, "seed": 3}
    with pytest.warns(discotune.AnalysisWarning):
        from_obs = discotune.analyze(adata, **short)
    with pytest.warns(discotune.AnalysisWarning):
        plain = discotune.analyze(counts, sample_data=data, **short)
    assert np.array_equal(from_obs["log2_ratio_mean"].to_numpy(),
                          plain["log2_ratio_mean"].to_numpy(), equal_nan=True)
    assert from_obs.attrs["summary"]["nuisance_columns"] == ["batch[b1]"]
