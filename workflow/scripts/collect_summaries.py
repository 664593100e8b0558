#!/usr/bin/env python3
"""Collects the summaries of `discotune analyze` runs into one tab-separated table, one row per
contrast in the order given. A run of one contrast is named by its summary's folder
(results/A_vs_B/...); a run of several (--design with repeated --contrast) has one summary
holding them all, a row each in its order, each named as the workflow names a contrast's folder
(<group1>_vs_<group2> of the groups' folder names). The `folder` column gives the folder of the
summary, from the table's own.

    collect_summaries.py OUTPUT.tsv results/A_vs_B/discotune.summary.json ...

Standard library only. A value a summary lacks is written as NA."""

import csv
import json
import os
import sys
from pathlib import Path

from contrasts import contrast_folder

COLUMNS = [
    "contrast", "group1", "group2", "folder", "samples_group1", "samples_group2",
    "units_in_table", "fitted", "all_zero", "low_count", "declared", "fdr", "fdr_used",
    "estimated_fdp", "calibration", "engine", "dispersion_model", "normalisation",
    "phi_group1", "phi_group2", "phi_pooled", "nb_dispersion_at_mean", "trend_tau",
    "seed", "seconds", "results", "report", "samples_others", "design",
]


def pick(tree, *keys):
    for key in keys:
        if not isinstance(tree, dict) or key not in tree:
            return None
        tree = tree[key]
    return tree


def read_summary(path):
    with open(path) as f:
        return json.load(f)


def contrasts_of(path):
    """[(name, summary)] of the run whose summary is at `path`: its one contrast, named by the
    summary's folder, or each of its contrasts, named by their groups' folders."""
    s = read_summary(path)
    if "contrasts" not in s:
        return [(Path(path).parent.name, s)]
    named = []
    for one in s["contrasts"]:
        groups = one["groups"]
        first, second = groups["group1"]["label"], groups["group2"]["label"]
        labels = [first, second] + [other["label"] for other in groups.get("others", [])]
        named.append((contrast_folder(labels, first, second), one))
    return named


def folder_from(summary_path, place):
    """The summary's folder as a relative path from the folder of the file `place`, with '/'."""
    folder = os.path.relpath(Path(summary_path).parent, Path(place).parent)
    return Path(folder).as_posix()


def values(path, place, name, s):
    """The table's values ({column: value or None}) of the contrast `name` whose summary `s`
    is (in) the one at `path`, its folder given from the folder of the file `place`."""
    calibration = s.get("calibration", {})
    fdr = pick(s, "settings", "fdr")
    # The search calibration reports the level it ended at (raised when no cut meets the
    # requested one) and its last estimate; the null-curve one the estimate at its cut.
    fdr_used = calibration.get("fdr_level_raised", fdr)
    estimate = calibration.get("estimate", calibration.get("last_estimate"))
    samples = [len(pick(s, "groups", g, "samples") or []) for g in ("group1", "group2")]
    # Under the per-unit model both groups' phi are the trend's at the mean log abundance, so
    # its figures are that trend's NB dispersion (1/phi) and the spread tau of ln phi around it;
    # the common model (the exact engine's only one) has a phi per group.
    trend = pick(s, "dispersion", "trend")
    model = pick(s, "settings", "dispersion") or ("per-unit" if trend else "common")
    per_group = None if trend else s.get("dispersion", {})
    return {
        "contrast": name,
        "group1": pick(s, "groups", "group1", "label"),
        "group2": pick(s, "groups", "group2", "label"),
        "folder": folder_from(path, place),
        "samples_group1": samples[0],
        "samples_group2": samples[1],
        "units_in_table": pick(s, "inputs", "units_in_table"),
        "fitted": pick(s, "units", "fitted"),
        "all_zero": pick(s, "units", "all_zero"),
        "low_count": pick(s, "units", "low_count"),
        "declared": pick(s, "units", "declared"),
        "fdr": fdr,
        "fdr_used": fdr_used,
        "estimated_fdp": estimate,
        "calibration": pick(s, "settings", "calibration"),
        "engine": pick(s, "settings", "engine"),
        "dispersion_model": model,
        "normalisation": pick(s, "scale_factors", "method"),
        "phi_group1": pick(per_group, "group1"),
        "phi_group2": pick(per_group, "group2"),
        "phi_pooled": pick(s, "dispersion", "pooled"),
        "nb_dispersion_at_mean": pick(s, "dispersion", "nb_dispersion_group1") if trend else None,
        "trend_tau": pick(trend, "tau"),
        "seed": pick(s, "seeds", "seed"),
        "seconds": pick(s, "timings_seconds", "total"),
        "results": pick(s, "outputs", "results"),
        "report": pick(s, "outputs", "report"),
        # A design's fit of every sample: those of the condition's other levels.
        "samples_others": sum(len(other.get("samples", []))
                              for other in pick(s, "groups", "others") or []),
        "design": s.get("design"),
    }


def rows(path, place):
    return [["NA" if found[c] is None else found[c] for c in COLUMNS]
            for found in (values(path, place, name, s) for name, s in contrasts_of(path))]


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: collect_summaries.py OUTPUT.tsv SUMMARY.json...")
    table = [row for path in argv[2:] for row in rows(path, argv[1])]
    with open(argv[1], "w", newline="") as f:
        out = csv.writer(f, delimiter="\t", lineterminator="\n")
        out.writerow(COLUMNS)
        out.writerows(table)


if __name__ == "__main__":
    main(sys.argv)
