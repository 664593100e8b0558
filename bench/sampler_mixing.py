#!/usr/bin/env python3
"""Tabulates the runs of bench/sampler_mixing.sh: per table, sampler and seed the two-group
stage's wall seconds, the largest R-hat and the smallest bulk and tail ESS of alpha, gamma and
tau, those ESS per second, the shares of units with R-hat above 1.01 (log ratio, ln phi) and
their smallest ESS, and the declared count with its FDP and TPR against the truth.

  python3 bench/sampler_mixing.py WORKDIR"""
import glob
import json
import os
import sys

TREND = ("trend_alpha", "trend_gamma", "trend_tau")


def row(path):
    s = json.load(open(os.path.join(path, "discotune.summary.json")))
    d = s["diagnostics"]
    p = {q["name"]: q for q in d["parameters"]}
    sec = s["timings_seconds"]["two_group_means"]
    rhat = max(p[n]["rhat"] for n in TREND)
    bulk = min(p[n]["bulk_ess"] for n in TREND)
    tail = min(p[n]["tail_ess"] for n in TREND)
    lr, lp = d["units"]["log2_ratio"], d["units"]["log_phi"]
    t = s["truth"]
    return (sec, rhat, bulk, tail, bulk / sec, tail / sec, lr["share_above_rhat"],
            min(lr["min_bulk_ess"], lr["min_tail_ess"]), lp["share_above_rhat"],
            min(lp["min_bulk_ess"], lp["min_tail_ess"]), t["declared"], t["realised_fdp"],
            t["true_positive_rate"])


def main():
    work = sys.argv[1]
    print("| table | sampler | seed | 2-group s | R-hat max | bulk ESS | tail ESS | bulk/s | tail/s"
          " | lr share>1.01 | lr min ESS | ln phi share>1.01 | ln phi min ESS | declared | FDP | TPR |")
    print("|" + "---|" * 16)
    runs = sorted(glob.glob(os.path.join(work, "run_*")))
    for path in runs:
        name = os.path.basename(path)[4:]
        table, rest = name.rsplit("_", 2)[0], name.rsplit("_", 2)[1:]
        r = row(path)
        print(f"| {table} | {rest[0]} | {rest[1][1:]} | {r[0]:.2f} | {r[1]:.3f} | {r[2]:.0f} | "
              f"{r[3]:.0f} | {r[4]:.1f} | {r[5]:.1f} | {r[6]:.3f} | {r[7]:.0f} | {r[8]:.3f} | "
              f"{r[9]:.0f} | {r[10]} | {r[11]:.3f} | {r[12]:.3f} |")


if __name__ == "__main__":
    main()
