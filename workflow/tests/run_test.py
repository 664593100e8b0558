#!/usr/bin/env python3
"""The workflow on its three-group table, with short chains, as CI runs it:

    run_test.py PATH/TO/discotune

- any group labels map to distinct, safe folder names, whose contrasts' folders are distinct too,
  even where case is ignored;
- contrasts: all gives the three pairs, each analysed on its own two groups only, with its
  report, one table whose rows carry each summary's counts and the per-unit model's dispersion
  (the trend's at the mean log abundance, and tau), and an index page linking every contrast's
  report and results; a contrast's results are those of the program run by hand on the same
  samples;
- labels such as C57BL/6J, x/y, x_y, -q (an option's name) and a,b run under their folder
  names, named in the table, which under the common model gives each group's phi;
- an explicit reversed pair [C, A] puts C first (ratios C / A);
- a contrast naming a group the sheet lacks stops the workflow before any job, saying so;
- so does a contrast whose two labels give one results column (A-1 and A_1).

Exits 77 (a skip for CTest) when snakemake is not installed."""

import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote

HERE = Path(__file__).resolve().parent
SNAKEFILE = HERE.parent / "Snakefile"
sys.path.insert(0, str(HERE.parent / "scripts"))
from contrasts import choose_contrasts, folder_names  # noqa: E402

DATA = HERE / "data"
SHORT_CHAINS = {"seed": 7, "burnin": 10, "keep": 40, "calibration_burnin": 10,
                "calibration_keep": 40, "calibration_tables": 1}
SAMPLES = {g: [f"{g}_{r}" for r in (1, 2, 3)] for g in "ABC"}


def write_config(path, program, outdir, contrasts, samples=DATA / "samples.csv",
                 counts=DATA / "counts.tsv", **options):
    lines = [f"counts: {counts}", f"samples: {samples}",
             f"program: {program}", f"outdir: {outdir}", "threads: 1",
             f"contrasts: {json.dumps(contrasts)}", "options:"]
    lines += [f"  {name}: {value}" for name, value in {**SHORT_CHAINS, **options}.items()]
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


class Links(HTMLParser):
    """The links of a page and the text of each table row."""

    def __init__(self):
        super().__init__()
        self.links, self.rows = [], []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.links.append(unquote(dict(attrs)["href"]))
        if tag == "tr":
            self.rows.append("")

    def handle_data(self, data):
        if self.rows:
            self.rows[-1] += data


def check_index(results, table):
    """The index page has a row per contrast, in the table's order, with its labels and declared
    count, and links to its report and results, which exist."""
    page = Links()
    page.feed((results / "index.html").read_text())
    rows = page.rows[1:]
    check(len(rows) == len(table), f"index rows: {page.rows}")
    for text, row in zip(rows, table):
        check(text.startswith(f"{row['group1']} vs {row['group2']}{row['folder']}")
              and f"{row['declared']} of {row['fitted']}" in text, f"index row {text!r}, {row}")
    expected = [f"{row['folder']}/discotune.{kind}.{ext}" for row in table
                for kind, ext in (("report", "html"), ("results", "tsv"))]
    check(page.links == expected, f"index links {page.links}, expected {expected}")
    check(all((results / link).is_file() for link in page.links), f"links {page.links}")


def body(path):
    """A results table without its header (whose rate columns are named by the groups)."""
    return Path(path).read_text().splitlines()[1:]


def folders_of_labels():
    """Labels map to folder names of letters, digits and . _ + - (not starting with . or -),
    plain ones as they are, others readable with a hash; no two labels, and no two contrasts,
    share a folder, even where case is ignored (wt and WT both take the hash then)."""
    labels = ["C57BL/6J", "a b", "a:b", "a,b", "x/y", "x_y", ".hidden", "-n", "..", "wt", "WT",
              "drug_vs_ctrl", "vs_x", "x_vs", "x_y+bd3c9047", "Zelle ä", "z" * 100, "B6.129-x"]
    folders = folder_names(labels)
    expected = {"C57BL/6J": "C57BL_6J+a1eb76d7", "x/y": "x_y+bd3c9047", "x_y": "x_y",
                "a b": "a_b+c8687a08", "a:b": "a_b+6783a31e", ".hidden": "_hidden+16924190",
                "-n": "_n+5249f4fc", "wt": "wt+a721dbc8", "WT": "WT+098af192",
                "drug_vs_ctrl": "drug_vs-ctrl+47b4900e", "B6.129-x": "B6.129-x"}
    check(all(folders[label] == name for label, name in expected.items()),
          f"folders {folders}")
    check(folder_names(["wt"]) == {"wt": "wt"}, "wt alone is its own folder")
    safe = re.compile(r"[A-Za-z0-9_][A-Za-z0-9._+-]{0,63}")
    check(all(safe.fullmatch(folder) for folder in folders.values()), f"unsafe: {folders}")
    check(len({folder.lower() for folder in folders.values()}) == len(labels),
          f"two labels share a folder: {folders}")
    contrasts = choose_contrasts("all", labels, "sheet")
    pairs = len(labels) * (len(labels) - 1) // 2
    check(len({name.lower() for name in contrasts}) == pairs, "two contrasts share a folder")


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
        # The per-unit model: the trend's NB dispersion at the mean log abundance and tau, not
        # one phi twice as if per group.
        dispersion = summary["dispersion"]
        check(row["dispersion_model"] == "per-unit" and row["phi_group1"] == row["phi_group2"]
              == "NA" and float(row["nb_dispersion_at_mean"])
              == dispersion["nb_dispersion_group1"] == 1 / dispersion["group1"]
              and float(row["trend_tau"]) == dispersion["trend"]["tau"] > 0
              and float(row["phi_pooled"]) == dispersion["pooled"], f"dispersion {row}")
        check(row["folder"] == row["contrast"]
              and row["report"] == f"results/{row['contrast']}/discotune.report.html"
              and (work / row["report"]).is_file(), f"report of {row}")
    check(any(int(row["declared"]) > 0 for row in table), f"nothing declared: {table}")
    check_index(results, table)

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


def awkward_labels(program, work):
    """Labels that are no folder names run under their folders, which the table names; x/y and
    x_y, alike once made plain, get two folders; -q (an option's name) and a,b reach the program
    as they are. Under the common model the table gives each group's phi."""
    # Five groups of two or more: the bundled table with A_1 and B_1 again, as D_1 and D_2.
    counts = work / "strains_counts.tsv"
    lines = (DATA / "counts.tsv").read_text().splitlines()
    counts.write_text("".join(f"{line}\t{fields[1]}\t{fields[4]}\n" for line, fields in
                              ((line, line.split("\t")) for line in lines))
                      .replace("\tA_1\tB_1\n", "\tD_1\tD_2\n", 1))
    groups = {"C57BL/6J": SAMPLES["A"], "x/y": SAMPLES["B"][:2],
              "x_y": SAMPLES["B"][2:] + SAMPLES["C"][:1], "-q": SAMPLES["C"][1:],
              "a,b": ["D_1", "D_2"]}
    sheet = work / "strains.csv"
    rows = [f'{s},"{label}"' for label, samples in groups.items() for s in samples]
    sheet.write_text("sample,group\n" + "\n".join(rows) + "\n")
    config = work / "strains.yaml"
    contrasts = [["C57BL/6J", "x/y"], ["C57BL/6J", "x_y"], ["-q", "a,b"]]
    write_config(config, program, "strains", contrasts, samples=sheet, counts=counts,
                 dispersion="common")
    run = snakemake(work, config)
    check(run.returncode == 0, f"snakemake failed:\n{run.stdout}\n{run.stderr}")
    results = work / "strains"
    table = read_table(results / "contrasts.tsv")
    folders = ["C57BL_6J+a1eb76d7_vs_x_y+bd3c9047", "C57BL_6J+a1eb76d7_vs_x_y",
               "_q+5ce68166_vs_a_b+1eb7c54d"]
    check([row["folder"] for row in table] == [row["contrast"] for row in table] == folders,
          f"folders {table}")
    for row, (group1, group2) in zip(table, contrasts):
        summary = json.loads((results / row["folder"] / "discotune.summary.json").read_text())
        check((row["group1"], row["group2"]) == (group1, group2)
              and summary["groups"]["group1"]["samples"] == groups[group1]
              and summary["groups"]["group2"]["samples"] == groups[group2], f"groups of {row}")
        dispersion = summary["dispersion"]
        check(row["dispersion_model"] == "common"
              and float(row["phi_group1"]) == dispersion["group1"]
              and float(row["phi_group2"]) == dispersion["group2"] != dispersion["group1"]
              and row["nb_dispersion_at_mean"] == row["trend_tau"] == "NA", f"dispersion {row}")
    check_index(results, table)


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
    folders_of_labels()
    with tempfile.TemporaryDirectory(prefix="discotune-workflow-") as tmp:
        work = Path(tmp)
        all_pairs(program, work)
        awkward_labels(program, work)
        reversed_pair(program, work)
        unknown_group(program, work)
        colliding_labels(program, work)
    print("workflow: label folders, all pairs, awkward labels, a reversed pair, an unknown group "
          "and colliding labels behave")


if __name__ == "__main__":
    main()
