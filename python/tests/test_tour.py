import doctest

import discotune


def test_the_tour_of_the_packages_docstring_runs_as_written(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # it writes a report into the working folder
    result = doctest.testmod(discotune, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.failed == 0
    assert result.attempted > 15
    assert (tmp_path / "sim.report.html").read_text(encoding="utf-8").startswith("<!DOCTYPE")
