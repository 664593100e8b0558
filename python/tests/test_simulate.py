import importlib
import os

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
    assert results.index.equals(table.counts.index)
    declared = results.index[results["declared"]]
    assert len(declared) > 10
    # The calibration holds: few declared units are unchanged.
    assert (~table.truth.loc[declared, "changed"]).mean() < 0.15


def test_simulate_refusals():
    with pytest.raises(TypeError, match="unit"):
        discotune.simulate(unit=10)
    with pytest.raises(discotune.AnalysisError) as caught:
        discotune.simulate(units=0)
    assert caught.value.code == 64
    assert "units: '0' is not a whole number" in str(caught.value)
    assert "--" not in str(caught.value) and "help(discotune.simulate)" in str(caught.value)


def test_the_program_is_found_beside_the_libraries(monkeypatch):
    from discotune import _loader
    module = importlib.import_module("discotune.simulate")
    beside = module.program_candidates(os.path.dirname(_loader.library_path("discotune_analysis")))
    if not any(os.path.isfile(p) for p in beside):
        pytest.skip("the libraries are not installed with the program")
    monkeypatch.delenv("DISCOTUNE_PROGRAM", raising=False)
    monkeypatch.setenv("PATH", "")
    assert module.program() == next(p for p in beside if os.path.isfile(p))
    assert discotune.simulate(units=50, reps=(2, 3), seed=4).counts.shape == (50, 5)


def test_the_places_looked_in(monkeypatch, tmp_path):
    module = importlib.import_module("discotune.simulate")
    assert module.program_candidates("/opt/dt/lib") == ["/opt/dt/bin/discotune"]
    assert module.program_candidates("/usr/lib/x86_64-linux-gnu") == [
        "/usr/lib/bin/discotune", "/usr/bin/discotune"]
    monkeypatch.delenv("DISCOTUNE_PROGRAM", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setattr(module._loader, "library_path", lambda name: str(tmp_path / "lib" / name))
    with pytest.raises(FileNotFoundError) as caught:
        module.program()
    assert (f"looked beside the libraries: {tmp_path}/bin/discotune; on PATH"
            in str(caught.value))
