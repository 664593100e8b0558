#!/usr/bin/env python3
"""Collects the summaries of `discotune analyze` runs into one tab-separated table, one row per
run in the order given. The contrast is named by the summary's folder (results/A_vs_B/...).

    collect_summaries.py OUTPUT.tsv results/A_vs_B/discotune.summary.json ...

Standard library only. A value a summary lacks is written as NA."""

import csv
import json
import sys
from pathlib import Path

COLUMNS = [
    "contrast", "group1", "group2", "samples_group1", "samples_group2", "units_in_table",
    "fitted", "all_zero", "low_count", "declared", "fdr", "fdr_used", "estimated_fdp",
    "calibration", "engine", "dispersion_model", "normalisation", "phi_group1", "phi_group2", "phi_pooled",
    "seed", "seconds", "results",
]


def pick(tree, *keys):
    for key in keys:
        if not isinstance(tree, dict) or key not in tree:
            return None
        tree = tree[key]
    return tree


def row(path):
    with open(path) as f:
        s = json.load(f)
    calibration = s.get("calibration", {})
    fdr = pick(s, "settings", "fdr")
    # The search calibration reports the level it ended at (raised when no cut meets the
    # requested one) and its last estimate; the null-curve one the estimate at its cut.
    fdr_used = calibration.get("fdr_level_raised", fdr)
    estimate = calibration.get("estimate", calibration.get("last_estimate"))
    samples = [len(pick(s, "groups", g, "samples") or []) for g in ("group1", "group2")]
    values = {
        "contrast": Path(path).parent.name,
        "group1": pick(s, "groups", "group1", "label"),
        "group2": pick(s, "groups", "group2", "label"),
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
        "dispersion_model": pick(s, "settings", "dispersion"),
        "normalisation": pick(s, "scale_factors", "method"),
        "phi_group1": pick(s, "dispersion", "group1"),
        "phi_group2": pick(s, "dispersion", "group2"),
        "phi_pooled": pick(s, "dispersion", "pooled"),
        "seed": pick(s, "seeds", "seed"),
        "seconds": pick(s, "timings_seconds", "total"),
        "results": pick(s, "outputs", "results"),
    }
    return ["NA" if values[c] is None else values[c] for c in COLUMNS]


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: collect_summaries.py OUTPUT.tsv SUMMARY.json...")
    rows = [row(path) for path in argv[2:]]
    with open(argv[1], "w", newline="") as f:
        out = csv.writer(f, delimiter="\t", lineterminator="\n")
        out.writerow(COLUMNS)
        out.writerows(rows)


if __name__ == "__main__":
    main(sys.argv)
