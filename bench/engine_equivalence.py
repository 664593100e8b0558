#!/usr/bin/env python3
"""Is the fast engine statistically equivalent to the exact one?

For each simulated table (known truth) the exact engine runs twice, with two seeds, and the fast
engine once under the libraries' model and calibration (--dispersion common --calibration search). Two exact runs differ only by Monte Carlo error, so their agreement is the yardstick
the fast engine's agreement with the exact one is measured against: rank correlation of the
scores, overlap of the declared sets, differences of the dispersions and of the log-ratio means
and sds, and each run's realised FDP and TPR. Prints per-design means and spreads over the
tables.

  bench/engine_equivalence.py [--tables N] [--jobs J] [--design NAME ...]

Environment: DISCOTUNE (default build/default/bin/discotune).
"""
import argparse
import concurrent.futures as cf
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

PROGRAM = os.environ.get("DISCOTUNE", "build/default/bin/discotune")

# name: simulate arguments (the simulator's model, common dispersion per group)
DESIGNS = {
    "3+3, 2000 units, 10% x4, phi 5": ["--units", "2000", "--reps", "3,3", "--changed", "0.1",
                                       "--fold", "4", "--phi", "5"],
    "4+3, 3000 units, 10% x2, phi 10": ["--units", "3000", "--reps", "4,3", "--changed", "0.1",
                                        "--fold", "2", "--phi", "10"],
    "2+2, 2000 units, 20% x3, phi 3": ["--units", "2000", "--reps", "2,2", "--changed", "0.2",
                                       "--fold", "3", "--phi", "3"],
}


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_results(path):
    rows = {}
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            fields = dict(zip(header, line.rstrip("\n").split("\t")))
            if fields["score"] == "NA":
                continue
            rows[fields["id"]] = fields
    return rows


def ranks(values):
    order = sorted(range(len(values)), key=lambda i: values[i])
    r = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            r[order[k]] = (i + j) / 2.0
        i = j + 1
    return r


def spearman(a, b):
    ra, rb = ranks(a), ranks(b)
    return statistics.correlation(ra, rb)


def compare(x, y):
    ids = sorted(set(x) & set(y))
    sx = [float(x[i]["score"]) for i in ids]
    sy = [float(y[i]["score"]) for i in ids]
    dx = {i for i in ids if x[i]["declared"] == "yes"}
    dy = {i for i in ids if y[i]["declared"] == "yes"}
    union = dx | dy
    lm = [abs(float(x[i]["log2_ratio_mean"]) - float(y[i]["log2_ratio_mean"])) for i in ids]
    sd_ratio = [float(y[i]["log2_ratio_sd"]) / float(x[i]["log2_ratio_sd"]) for i in ids
                if float(x[i]["log2_ratio_sd"]) > 0]
    return {
        "spearman": spearman(sx, sy),
        "jaccard": len(dx & dy) / len(union) if union else 1.0,
        "mean_abs_dlog2": statistics.fmean(lm),
        "median_sd_ratio": statistics.median(sd_ratio),
    }


def one_table(design, args, index, work):
    d = os.path.join(work, f"{abs(hash(design)) % 10**6}-{index}")
    run([PROGRAM, "simulate", "--outdir", d, "--seed", str(1000 + index)] + args)
    inputs = ["--counts", f"{d}/simulated.counts.tsv", "--samples", f"{d}/simulated.samples.csv",
              "--truth", f"{d}/simulated.truth.tsv", "--quiet"]
    out = {}
    for name, extra in (("exact_a", ["--engine", "exact", "--threads", "2", "--seed", "11"]),
                        ("exact_b", ["--engine", "exact", "--threads", "2", "--seed", "22"]),
                        ("fast", ["--engine", "fast", "--dispersion", "common",
                                  "--calibration", "search", "--threads", "4", "--seed", "11"])):
        o = os.path.join(d, name)
        run([PROGRAM, "analyze", "--outdir", o] + inputs + extra)
        with open(f"{o}/discotune.summary.json") as f:
            s = json.load(f)
        out[name] = {"rows": read_results(f"{o}/discotune.results.tsv"), "summary": s}
    res = {"exact_vs_exact": compare(out["exact_a"]["rows"], out["exact_b"]["rows"]),
           "exact_vs_fast": compare(out["exact_a"]["rows"], out["fast"]["rows"])}
    for name in out:
        s = out[name]["summary"]
        res[name] = {"fdp": s["truth"]["realised_fdp"], "tpr": s["truth"]["true_positive_rate"],
                     "declared": s["units"]["declared"],
                     "phi1": s["dispersion"]["group1"], "phi2": s["dispersion"]["group2"],
                     "seconds": s["timings_seconds"]["total"]}
    return res


def summary(values):
    values = [v for v in values if v is not None and not (isinstance(v, float) and math.isnan(v))]
    if not values:
        return "-"
    m = statistics.fmean(values)
    s = statistics.stdev(values) if len(values) > 1 else 0.0
    return f"{m:.3f} ± {s:.3f}"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--tables", type=int, default=10)
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 4))
    p.add_argument("--design", action="append", choices=list(DESIGNS))
    a = p.parse_args()
    designs = a.design or list(DESIGNS)
    with tempfile.TemporaryDirectory() as work:
        for design in designs:
            with cf.ThreadPoolExecutor(a.jobs) as pool:
                results = list(pool.map(lambda i: one_table(design, DESIGNS[design], i, work),
                                        range(a.tables)))
            print(f"\n## {design}: {a.tables} tables (mean ± sd over tables)")
            print("| comparison | score rank corr. | declared-set Jaccard | mean abs. diff. log2 ratio | median sd ratio |")
            print("|---|---|---|---|---|")
            for c in ("exact_vs_exact", "exact_vs_fast"):
                r = [x[c] for x in results]
                print(f"| {c.replace('_', ' ')} | {summary([x['spearman'] for x in r])} | "
                      f"{summary([x['jaccard'] for x in r])} | "
                      f"{summary([x['mean_abs_dlog2'] for x in r])} | "
                      f"{summary([x['median_sd_ratio'] for x in r])} |")
            print("\n| run | realised FDP | TPR | declared | phi 1 | phi 2 | seconds |")
            print("|---|---|---|---|---|---|---|")
            for name in ("exact_a", "exact_b", "fast"):
                r = [x[name] for x in results]
                print(f"| {name} | {summary([x['fdp'] for x in r])} | {summary([x['tpr'] for x in r])} | "
                      f"{summary([x['declared'] for x in r])} | {summary([x['phi1'] for x in r])} | "
                      f"{summary([x['phi2'] for x in r])} | {summary([x['seconds'] for x in r])} |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
