import pytest

import discotune


def test_simulate_gives_a_table_analyze_takes():
    table = discotune.simulate(units=400, reps=(3, 4), changed=0.2, fold=4, seed=11)
    assert table.counts.shape == (400, 7)
    assert list(table.truth.index) == list(table.counts.index)
    assert table.group == ["control"] * 3 + ["treated"] * 4
    assert table.truth["changed"].sum() == pytest.approx(80, abs=25)
    again = discotune.simulate(units=400, reps=(3, 4), changed=0.2, fold=4, seed=11)
    assert again.counts.equals(table.counts)

    results = discotune.analyze(table.counts, table.group, scale_factors=table.scale_factors,
                                threads=2)
    declared = results.loc[results["declared"], "id"]
    assert len(declared) > 10
    # The calibration holds: few declared units are unchanged.
    assert (~table.truth.loc[declared, "changed"]).mean() < 0.15


def test_simulate_refusals():
    with pytest.raises(TypeError, match="unit"):
        discotune.simulate(unit=10)
    with pytest.raises(discotune.AnalysisError) as caught:
        discotune.simulate(units=0)
    assert caught.value.code == 64
    assert "--units: '0' is not a whole number" in str(caught.value)
