import os
import subprocess
from pathlib import Path

import pandas as pd
import pytest

EXAMPLES = Path(os.environ.get("DISCOTUNE_EXAMPLES",
                               Path(__file__).resolve().parents[2] / "examples"))


@pytest.fixture(scope="session")
def program():
    from discotune.simulate import program as find_program
    return find_program()


@pytest.fixture(scope="session")
def example():
    """The bundled example: counts (DataFrame), the sample sheet, and their file paths."""
    counts_path = EXAMPLES / "example.counts.tsv"
    samples_path = EXAMPLES / "example.samples.csv"
    counts = pd.read_csv(counts_path, sep="\t", index_col=0, dtype={"id": str})
    sheet = pd.read_csv(samples_path, dtype={"sample": str, "group": str})
    return {"counts": counts, "sheet": sheet, "counts_path": counts_path,
            "samples_path": samples_path}


@pytest.fixture
def run_program(program, tmp_path):
    """Runs `discotune analyze` with the given arguments; returns the output folder."""

    def run(*arguments):
        outdir = tmp_path / "program"
        subprocess.run([program, "analyze", "--outdir", str(outdir), "--quiet", *arguments],
                       check=True, stdout=subprocess.DEVNULL)
        return outdir

    return run


def pytest_report_header(config):
    import discotune
    return f"discotune from {os.path.dirname(discotune.__file__)}"
