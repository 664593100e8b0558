#!/usr/bin/env python3
"""Writes the workflow test's count table: three groups of three samples, negative-binomial counts.

Group B differs from A on units 1-40 (fourfold up on 1-20, down on 21-40), group C on units
31-70 (up on 31-50, down on 51-70), so the three contrasts have different changed sets. Standard library only; the seed
fixes the table. Run from anywhere:

    python3 workflow/tests/make_table.py workflow/tests/data
"""

import csv
import math
import random
import sys
from pathlib import Path

UNITS = 200
GROUPS = ("A", "B", "C")
REPS = 3
PHI = 20.0  # gamma shape of the per-sample rate noise: NB dispersion 1/PHI
FOLD = 4.0
SEED = 13


def poisson(rng, mean):
    """A Poisson variate by Knuth's product method, in pieces of mean <= 30 (no underflow)."""
    total = 0
    while mean > 0:
        piece = min(mean, 30.0)
        mean -= piece
        limit, product = math.exp(-piece), rng.random()
        while product > limit:
            total += 1
            product *= rng.random()
    return total


def fold(group, unit):
    first = {"B": 1, "C": 31}.get(group)
    if first is None or not first <= unit < first + 40:
        return 1.0
    return FOLD if unit < first + 20 else 1.0 / FOLD


def main(outdir):
    rng = random.Random(SEED)
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    samples = [(f"{g}_{r}", g) for g in GROUPS for r in range(1, REPS + 1)]
    depth = {name: rng.uniform(0.8, 1.25) for name, _ in samples}
    means = [math.exp(rng.gauss(math.log(60.0), 1.2)) for _ in range(UNITS)]
    with open(outdir / "counts.tsv", "w", newline="") as f:
        out = csv.writer(f, delimiter="\t", lineterminator="\n")
        out.writerow(["id"] + [name for name, _ in samples])
        for unit, mean in enumerate(means, start=1):
            row = [f"unit{unit:03d}"]
            for name, group in samples:
                rate = mean * depth[name] * fold(group, unit) * rng.gammavariate(PHI, 1.0 / PHI)
                row.append(poisson(rng, rate))
            out.writerow(row)
    with open(outdir / "samples.csv", "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["sample", "group"])
        out.writerows(samples)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_table.py OUTDIR")
    main(sys.argv[1])
