import numpy as np
import pandas as pd
import pytest

import discotune


@pytest.fixture(scope="module")
def short_run(example):
    counts, sheet = example["counts"].iloc[:400], example["sheet"]
    options = {"keep": 20, "burnin": 10, "n_sim": 200, "seed": 3, "threads": 2}
    with pytest.warns(discotune.AnalysisWarning):
        return {"counts": counts, "group": list(sheet["group"]), "options": options,
                "result": discotune.analyze(counts, list(sheet["group"]), **options)}


def test_an_anndata_object_gives_what_its_count_table_gives(short_run):
    anndata = pytest.importorskip("anndata")
    counts, group = short_run["counts"], short_run["group"]
    # Samples x units, as scanpy keeps them; X normalised, the counts in a layer.
    obs = pd.DataFrame({"condition": pd.Categorical(group, categories=["control", "treated"])},
                       index=list(counts.columns))
    adata = anndata.AnnData(X=counts.div(counts.sum(), axis=1).T.to_numpy(np.float32), obs=obs,
                            var=pd.DataFrame(index=list(counts.index)),
                            layers={"counts": counts.T.to_numpy()})
    with pytest.warns(discotune.AnalysisWarning):
        got = discotune.analyze(adata, "condition", **short_run["options"])
    expected = short_run["result"]
    assert list(got.index) == list(expected.index)
    pd.testing.assert_frame_equal(got.reset_index(drop=True),
                                  expected.reset_index(drop=True), check_exact=True)
    with pytest.raises(discotune.AnalysisError, match="'batch', which is no column of .obs"):
        discotune.analyze(adata, "batch")


def test_the_ma_and_volcano_plots_draw_the_fitted_units(short_run):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    result = short_run["result"]
    fitted = result[result["status"] == "fitted"]
    figure, (left, right) = plt.subplots(1, 2)
    try:
        ma = discotune.plot_ma(result, ax=left)
        others, declared = (c.get_offsets() for c in ma.collections)
        assert len(declared) == fitted["declared"].sum()
        assert len(others) + len(declared) == len(fitted)
        assert np.array_equal(np.sort(declared[:, 0]),
                              np.sort(fitted.loc[fitted.declared, "mean_normalised_count"]))
        assert ma.get_xscale() == "log" and ma.get_ylabel() == "log2 ratio (treated / control)"
        volcano = discotune.plot_volcano(result, ax=right)
        heights = np.concatenate([c.get_offsets()[:, 1] for c in volcano.collections])
        q = fitted["q_value"].to_numpy(float)
        expected = -np.log10(np.where(q > 0, q, 1.0))
        expected[q == 0] = expected[q > 0].max()  # a q-value of 0 is drawn at the top
        assert np.array_equal(np.sort(heights), np.sort(expected))
        assert volcano.get_ylabel() == "-log10 q-value"
    finally:
        plt.close(figure)
    with pytest.raises(TypeError, match="analyze"):
        discotune.plot_ma(short_run["counts"])
