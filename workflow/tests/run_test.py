#!/usr/bin/env python3
"""The workflow on its three-group table, with short chains, as CI runs it:

    run_test.py PATH/TO/discotune

- contrasts: all gives the three pairs, each analysed on its own two groups only, and one table
  whose rows carry each summary's counts; a contrast's results are those of the program run by
  hand on the same samples;
- an explicit reversed pair [C, A] puts C first (ratios C / A);
- a contrast naming a group the sheet lacks stops the workflow before any job, saying so;
- so does a contrast whose two labels give one results column (A-1 and A_1).

Exits 77 (a skip for CTest) when snakemake is not installed."""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SNAKEFILE = HERE.parent / "Snakefile"
DATA = HERE / "data"
SHORT_CHAINS = {"seed": 7, "burnin": 10, "keep": 40, "calibration_burnin": 10,
                "calibration_keep": 40, "calibration_tables": 1}
SAMPLES = {g: [f"{g}_{r}" for r in (1, 2, 3)] for g in "ABC"}


def write_config(path, program, outdir, contrasts, samples=DATA / "samples.csv"):
    lines = [f"counts: {DATA / 'counts.tsv'}", f"samples: {samples}",
             f"program: {program}", f"outdir: {outdir}", "threads: 1",
             f"contrasts: {json.dumps(contrasts)}", "options:"]
    lines += [f"  {name}: {value}" for name, value in SHORT_CHAINS.items()]
    path.write_text("\n".join(lines) + "\n")


def snakemake(workdir, config, *extra):
    command = ["snakemake", "--cores", "2", "-s", str(SNAKEFILE), "--configfile", str(config),
               "-d", str(workdir), *extra]
    return subprocess.run(command, capture_output=True, text=True)


def check(condition, message):
    if not condition:
        sys.exit(f"FAIL: {message}")


def read_table(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def body(path):
    """A results table without its header (whose rate columns are named by the groups)."""
    return Path(path).read_text().splitlines()[1:]


def all_pairs(program, work):
    config = work / "all.yaml"
    write_config(config, program, "results", "all")
    run = snakemake(work, config)
    check(run.returncode == 0, f"snakemake failed:\n{run.stdout}\n{run.stderr}")
    results = work / "results"
    names = ["A_vs_B", "A_vs_C", "B_vs_C"]
    check(sorted(p.name for p in results.iterdir() if p.name.count("_vs_")) == names,
          f"contrast folders: {sorted(p.name for p in results.iterdir())}")
    table = read_table(results / "contrasts.tsv")
    check([row["contrast"] for row in table] == names, f"table rows: {table}")
    for row in table:
        summary = json.loads((results / row["contrast"] / "discotune.summary.json").read_text())
        a, b = row["contrast"].split("_vs_")
        check((row["group1"], row["group2"]) == (a, b), f"groups of {row}")
        check(summary["groups"]["group1"]["samples"] == SAMPLES[a]
              and summary["groups"]["group2"]["samples"] == SAMPLES[b],
              f"{row['contrast']} analysed {summary['groups']}")
        (other,) = set("ABC") - {a, b}
        check(summary["inputs"]["unused_samples"] == SAMPLES[other],
              f"{row['contrast']}: unused samples {summary['inputs']['unused_samples']}")
        for column, key in (("declared", "declared"), ("fitted", "fitted"),
                            ("low_count", "low_count")):
            check(int(row[column]) == summary["units"][key],
                  f"{row['contrast']}: {column} {row[column]} vs {summary['units'][key]}")
        check(row["samples_group1"] == row["samples_group2"] == "3", f"sample counts {row}")
        check(row["normalisation"] == summary["scale_factors"]["method"] == "median-ratio",
              f"normalisation {row}")
        check(float(row["fdr"]) == 0.05 and row["seed"] == "7", f"settings {row}")
    check(any(int(row["declared"]) > 0 for row in table), f"nothing declared: {table}")

    # The same contrast by hand: the sample lists on the command line, no sheet.
    by_hand = work / "by_hand"
    options = [f"--{k.replace('_', '-')}={v}" for k, v in SHORT_CHAINS.items()]
    subprocess.run([program, "analyze", "--counts", str(DATA / "counts.tsv"),
                    "--group1", ",".join(SAMPLES["B"]), "--group2", ",".join(SAMPLES["C"]),
                    "--outdir", str(by_hand), "--threads", "1", "-q", *options],
                   check=True, capture_output=True)
    check(body(by_hand / "discotune.results.tsv")
          == body(results / "B_vs_C" / "discotune.results.tsv"),
          "B_vs_C differs from the program run by hand on the same samples")


def reversed_pair(program, work):
    config = work / "reversed.yaml"
    write_config(config, program, "reversed", [["C", "A"]])
    run = snakemake(work, config)
    check(run.returncode == 0, f"snakemake failed:\n{run.stdout}\n{run.stderr}")
    (row,) = read_table(work / "reversed" / "contrasts.tsv")
    check((row["contrast"], row["group1"], row["group2"]) == ("C_vs_A", "C", "A"), f"{row}")
    header = (work / "reversed" / "C_vs_A" / "discotune.results.tsv").read_text().split("\n")[0]
    check(header.index("rate_C") < header.index("rate_A"), f"results header {header}")


def unknown_group(program, work):
    config = work / "unknown.yaml"
    write_config(config, program, "unknown", [["A", "D"]])
    run = snakemake(work, config, "--dry-run")
    check(run.returncode != 0, "a contrast with an unknown group ran")
    said = run.stdout + run.stderr
    check("group 'D' of [A, D] is not in the sheet" in said and "which names A, B, C" in said,
          f"message: {said}")
    check(not (work / "unknown").exists(), "files written before the check")


def colliding_labels(program, work):
    """Groups A-1 and A_1 would give one results column: the program's own check stops the
    workflow before any job."""
    sheet = work / "colliding.csv"
    renamed = {"A": "A-1", "B": "A_1", "C": "C"}
    rows = [f"{s},{renamed[g]}" for g, samples in SAMPLES.items() for s in samples]
    sheet.write_text("sample,group\n" + "\n".join(rows) + "\n")
    config = work / "colliding.yaml"
    write_config(config, program, "colliding", [["A-1", "A_1"]], samples=sheet)
    run = snakemake(work, config, "--dry-run")
    check(run.returncode != 0, "a contrast whose labels collide ran")
    said = run.stdout + run.stderr
    check("contrasts: the group labels 'A-1' and 'A_1' both give the results column 'rate_A_1'"
          in said, f"message: {said}")
    check(not (work / "colliding").exists(), "files written before the check")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: run_test.py PATH/TO/discotune")
    if shutil.which("snakemake") is None:
        print("SKIP: snakemake is not installed (Debian: apt-get install snakemake, or "
              "scripts/setup.sh snakemake)")
        sys.exit(77)
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="discotune-workflow-") as tmp:
        work = Path(tmp)
        all_pairs(program, work)
        reversed_pair(program, work)
        unknown_group(program, work)
        colliding_labels(program, work)
    print("workflow: all pairs, a reversed pair, an unknown group and colliding labels behave")


if __name__ == "__main__":
    main()
