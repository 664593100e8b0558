#!/usr/bin/env python3
"""The workflow on its three-group table, with short chains, as CI runs it:

    run_test.py PATH/TO/discotune

- any group labels map to distinct, safe folder names, whose contrasts' folders are distinct too,
  even where case is ignored; the options and contrasts a design run takes, and those it does
  not;
- contrasts: all gives the three pairs from one design run over every sample, each contrast's
  folder holding its files of that run and its part of the summary, one table whose rows carry
  the combined summary's counts and the per-unit model's dispersion (the trend's at the mean log
  abundance, and tau), and an index page linking every contrast's report and results; the
  results are those of the program's own --contrasts all;
- labels such as C57BL/6J, x/y, x_y, -q (an option's name) and a,b, under the common model,
  run one analysis per pair on its own two groups, under their folder names, named in the
  table, which gives each group's phi; a contrast's results are those of the program run by
  hand on the same samples;
- a pair and its reverse, labelled -q and a,b, come from one design run over a sheet with scale
  factors and another column, each with its groups in its order;
- one contrast is a design run into its folder, and under the exact engine a run of its two
  groups;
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
from contrasts import choose_contrasts, design_refusal, folder_names  # noqa: E402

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


def counting_program(program, work):
    """A program that runs `program` and notes the words of each of its analyses (one line
    each) in work/calls, read and emptied by analyses()."""
    wrapper = work / "discotune"
    wrapper.write_text(f'#!/bin/sh\n[ "$1" = analyze ] && printf "%s\\n" "$*" >> "{work}/calls"\n'
                       f'exec "{program}" "$@"\n')
    wrapper.chmod(0o755)
    return str(wrapper)


def analyses(work):
    """The analyses run since the last call, as their command lines."""
    calls = work / "calls"
    if not calls.exists():
        return []
    lines = calls.read_text().splitlines()
    calls.unlink()
    return lines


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
        place = (row["folder"] if row["folder"] == row["contrast"]
                 else f"{row['contrast']} in {row['folder']}")
        check(text.startswith(f"{row['group1']} vs {row['group2']}{place}")
              and f"{row['declared']} of {row['fitted']}" in text, f"index row {text!r}, {row}")
    expected = [f"{row['folder']}/{Path(row[kind]).name}" for row in table
                for kind in ("report", "results")]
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


def design_choice():
    """One design run unless an option is one it refuses (the exact engine, the common model,
    another unit sampler, the search calibration; a truth table beside several contrasts) or two
    contrasts would give the program's files one name (x/y and x_y both write x_y)."""
    pairs = {"A_vs_B": ("A", "B"), "B_vs_A": ("B", "A")}
    cases = [({}, pairs, None), (None, pairs, None),
             ({"engine": "fast", "dispersion": "per-unit", "unit_sampler": "marginal",
               "calibration": "null-curve", "fdr": 0.1, "normalisation": "tmm"}, pairs, None),
             ({"engine": "exact"}, pairs, "options: engine: exact"),
             ({"dispersion": "common"}, pairs, "options: dispersion: common"),
             ({"unit-sampler": "joint"}, pairs, "options: unit-sampler: joint"),
             ({"calibration": "search"}, pairs, "options: calibration: search"),
             ({"engine": None, "calibration": False}, pairs, None),
             ({"truth": "t.tsv"}, {"A_vs_B": ("A", "B")}, None),
             ({"truth": "t.tsv"}, pairs, "options: truth (the truth of one contrast) with 2 "
              "contrasts"),
             ({}, {"C_vs_p": ("C", "x/y"), "C_vs_q": ("C", "x_y")},
              "contrasts C_vs_p and C_vs_q would both name their files x_y_vs_C in one run")]
    for options, contrasts, expected in cases:
        said = design_refusal(options, contrasts)
        check(said == expected, f"design_refusal({options}, {contrasts}): {said!r}")


def all_pairs(program, work):
    config = work / "all.yaml"
    write_config(config, program, "results", "all")
    run = snakemake(work, config)
    check(run.returncode == 0, f"snakemake failed:\n{run.stdout}\n{run.stderr}")
    (call,) = analyses(work)
    check("--design ~ group --contrast group,B,A --contrast group,C,A --contrast group,C,B"
          in call, f"one design run for the three contrasts: {call}")
    results = work / "results"
    names = ["A_vs_B", "A_vs_C", "B_vs_C"]
    check(sorted(p.name for p in results.iterdir() if p.name.count("_vs_")) == names,
          f"contrast folders: {sorted(p.name for p in results.iterdir())}")
    combined = json.loads((results / "design" / "discotune.summary.json").read_text())
    table = read_table(results / "contrasts.tsv")
    check([row["contrast"] for row in table] == names
          and len(combined["contrasts"]) == len(names), f"table rows: {table}")
    for row, summary in zip(table, combined["contrasts"]):
        a, b = row["contrast"].split("_vs_")
        check((row["group1"], row["group2"]) == (a, b)
              and (summary["contrast"]["denominator"], summary["contrast"]["numerator"])
              == (a, b), f"groups of {row}")
        (other,) = set("ABC") - {a, b}
        groups = summary["groups"]
        check(groups["group1"]["samples"] == SAMPLES[a]
              and groups["group2"]["samples"] == SAMPLES[b]
              and groups["others"] == [{"label": other, "samples": SAMPLES[other]}]
              and summary["inputs"]["unused_samples"] == [], f"{row['contrast']}: {groups}")
        for column, key in (("declared", "declared"), ("fitted", "fitted"),
                            ("low_count", "low_count")):
            check(int(row[column]) == summary["units"][key],
                  f"{row['contrast']}: {column} {row[column]} vs {summary['units'][key]}")
        check(row["samples_group1"] == row["samples_group2"] == row["samples_others"] == "3"
              and row["design"] == "~ group", f"samples {row}")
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
        # The contrast's folder: the run's files of it, and its part of the summary.
        run_files = f"results/design/discotune.{b}_vs_{a}"
        check(row["folder"] == "design" and row["report"] == f"{run_files}.report.html"
              and row["results"] == f"{run_files}.results.tsv", f"files of {row}")
        folder = results / row["contrast"]
        for kind in ("report.html", "results.tsv"):
            check((folder / f"discotune.{kind}").read_bytes()
                  == (work / f"{run_files}.{kind}").read_bytes(), f"{folder}: {kind}")
        check((folder / "discotune.scale_factors.tsv").read_bytes()
              == (results / "design" / "discotune.scale_factors.tsv").read_bytes()
              and json.loads((folder / "discotune.summary.json").read_text()) == summary,
              f"{folder}: summary and scale factors")
    check(any(int(row["declared"]) > 0 for row in table), f"nothing declared: {table}")
    check_index(results, table)

    # The program's own every pair, the later level over the earlier, as the workflow's pairs.
    by_hand = work / "by_hand"
    options = [f"--{k.replace('_', '-')}={v}" for k, v in SHORT_CHAINS.items()]
    subprocess.run([program, "analyze", "--counts", str(DATA / "counts.tsv"),
                    "--samples", str(DATA / "samples.csv"), "--design", "~ group",
                    "--contrasts", "all", "--outdir", str(by_hand), "--threads", "1", "-q",
                    *options], check=True, capture_output=True)
    analyses(work)
    for name in names:
        a, b = name.split("_vs_")
        check(body(by_hand / f"discotune.{b}_vs_{a}.results.tsv")
              == body(results / name / "discotune.results.tsv"),
              f"{name} differs from the program's --contrasts all")


def awkward_labels(program, work):
    """Under the common model, one analysis per pair, of its two groups. Labels that are no
    folder names run under their folders, which the table names; x/y and x_y, alike once made
    plain, get two folders; -q (an option's name) and a,b reach the program as they are. The
    table gives each group's phi."""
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
    calls = analyses(work)
    check(len(calls) == 3 and not any("--design" in call for call in calls)
          and "one analysis per contrast (options: dispersion: common" in run.stderr,
          f"one run per pair: {calls}\n{run.stderr}")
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
        check(row["folder"] == row["contrast"] and row["samples_others"] == "0"
              and row["design"] == "NA" and "others" not in summary["groups"],
              f"two groups only: {row}")
    check_index(results, table)

    # The same contrast by hand: the sample lists on the command line, no sheet.
    by_hand = work / "strains_by_hand"
    options = [f"--{k.replace('_', '-')}={v}" for k, v in SHORT_CHAINS.items()]
    subprocess.run([program, "analyze", "--counts", str(counts),
                    "--group1", ",".join(groups["C57BL/6J"]), "--group2",
                    ",".join(groups["x/y"]), "--dispersion", "common", "--outdir", str(by_hand),
                    "--threads", "1", "-q", *options], check=True, capture_output=True)
    analyses(work)
    check(body(by_hand / "discotune.results.tsv")
          == body(results / folders[0] / "discotune.results.tsv"),
          f"{folders[0]} differs from the program run by hand on the same samples")


def reversed_pair(program, work):
    """[-q, a,b] and [a,b, -q] (groups C and A of the bundled table) from one design run, over a
    sheet with scale factors and a column no term names: the program's files a_b_vs__q (ratios
    a,b / -q) and _q_vs_a_b, under the workflow's folders, each contrast's groups in its order;
    the labels reach the program as they are (an option's name, a comma)."""
    sheet = work / "scaled.csv"
    labels = {"A": "a,b", "B": "B", "C": "-q"}
    rows = [f'{s},"{labels[g]}",{1000 + 10 * i},{"xy"[i % 2]}'
            for i, (g, samples) in enumerate(SAMPLES.items()) for s in samples]
    sheet.write_text("sample,group,scale_factor,batch\n" + "\n".join(rows) + "\n")
    config = work / "reversed.yaml"
    write_config(config, program, "reversed", [["-q", "a,b"], ["a,b", "-q"]], samples=sheet)
    run = snakemake(work, config)
    check(run.returncode == 0, f"snakemake failed:\n{run.stdout}\n{run.stderr}")
    (call,) = analyses(work)
    check("--contrast group,a\\,b,-q --contrast group,-q,a\\,b" in call, f"design run: {call}")
    table = read_table(work / "reversed" / "contrasts.tsv")
    folders = ["_q+5ce68166_vs_a_b+1eb7c54d", "a_b+1eb7c54d_vs__q+5ce68166"]
    check([(row["contrast"], row["group1"], row["group2"], row["normalisation"])
           for row in table] == [(folders[0], "-q", "a,b", "none"),
                                 (folders[1], "a,b", "-q", "none")]
          and [Path(row["results"]).name for row in table]
          == ["discotune.a_b_vs__q.results.tsv", "discotune._q_vs_a_b.results.tsv"], f"{table}")
    for row, columns in zip(table, (("rate__q", "rate_a_b"), ("rate_a_b", "rate__q"))):
        header = (work / "reversed" / row["contrast"] / "discotune.results.tsv").read_text()
        header = header.split("\n")[0].split("\t")
        check(header.index(columns[0]) < header.index(columns[1]),
              f"{row['contrast']}: results header {header}")
    check_index(work / "reversed", table)


def one_contrast(program, work):
    """One contrast: a design run over every sample, writing its files into the contrast's
    folder; under the exact engine, which takes no design, a run of its two groups."""
    for name, options, design in (("one", {}, True),
                                  ("exact", {"engine": "exact", "calibration_tables": "null"},
                                   False)):
        config = work / f"{name}.yaml"
        write_config(config, program, name, [["B", "C"]], **options)
        run = snakemake(work, config)
        check(run.returncode == 0, f"snakemake failed:\n{run.stdout}\n{run.stderr}")
        (call,) = analyses(work)
        check(("--contrast group,C,B" in call) == design == ("--groups" not in call),
              f"{name}: {call}")
        summary = json.loads((work / name / "B_vs_C" / "discotune.summary.json").read_text())
        others = [{"label": "A", "samples": SAMPLES["A"]}] if design else None
        check(summary["groups"].get("others") == others
              and summary["inputs"]["unused_samples"] == ([] if design else SAMPLES["A"]),
              f"{name}: {summary['groups']}, {summary['inputs']}")
        (row,) = read_table(work / name / "contrasts.tsv")
        check(row["folder"] == row["contrast"] == "B_vs_C"
              and row["samples_others"] == ("3" if design else "0"), f"{name}: {row}")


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
    folders_of_labels()
    design_choice()
    with tempfile.TemporaryDirectory(prefix="discotune-workflow-") as tmp:
        work = Path(tmp)
        program = counting_program(os.path.abspath(sys.argv[1]), work)
        all_pairs(program, work)
        awkward_labels(program, work)
        reversed_pair(program, work)
        one_contrast(program, work)
        unknown_group(program, work)
        colliding_labels(program, work)
    print("workflow: label folders, the design's choice, all pairs from one design run, awkward "
          "labels one run per pair, a pair and its reverse, one contrast (and under the exact "
          "engine), an unknown group and colliding labels behave")


if __name__ == "__main__":
    main()
