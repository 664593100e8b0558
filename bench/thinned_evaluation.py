#!/usr/bin/env python3
"""Does the calibrated cut hold its level, and how much does it find, on real counts?

The tables are made from real counts by binomial thinning of mock-null splits (Gerard 2020):

1. A mock null. One strain's replicates of the bottomly table (C57BL/6J, 10 samples, for the odd
   tables, DBA/2J, 11, for the even ones) are split at random into two groups of
   the design's size, balanced by batch (experiment.number) as far as the batches allow: pairs
   are dealt one sample to each group from the batches in turn while a batch has two left, and
   then single samples of different batches alternately. Genes with no count in the chosen
   samples are dropped. The two groups differ only by chance.
2. The signal. A share of the remaining genes is drawn at random and changed by
   |lfc| = 0.5 + Gamma(shape 2, rate 2) (mean 1.5; --lfc-scale S makes it scale S), each up or
   down at random: the counts of the group that goes down are thinned, y' ~ Binomial(y,
   2^-|lfc|). Every other gene keeps its real counts, so the data's own dispersions, abundances
   and tails stay.

The designs (name: group size, share changed, extra):

  3v3          3 + 3, 10 % changed
  5v5          5 + 5, 10 % changed
  composition  3 + 3, 20 % changed, all up in group 2 (group 1 thinned)
  outlier      3 + 3, 10 % changed, and 1 % of the genes (any, changed or not) with one of its
               nonzero cells multiplied by 20
  mock         3 + 3, nothing changed: every call is false

Table k (1..N) of every design is drawn from seed k, so the same tables come back, and the 3 + 3
designs' table k share the split (and 3v3 and outlier table k the changed genes, their lfc and
thinning): paired comparisons between designs.

Each table is analysed with every configuration (--config NAME='ARGS': extra `analyze` arguments;
by default `default`, none), at every --levels level and with every --seeds seed, and, when R
has them, with edgeR's quasi-likelihood pipeline (bench/peers/edger_ql.R), edgeR's exact test
(edger_exact.R), DESeq2 (deseq2.R) and limma-voom (limma_voom.R), once per table since they draw nothing at random (a gene is declared
when its adjusted p is at most the level). Each run gives: declared, FDP, TPR, seconds (the
summary's timings_seconds.total; for a peer the pipeline inside R), and from the summary's
`diagnostics`: the largest R-hat and the smallest bulk and tail ESS over the named parameters,
the units' share above the R-hat limit for log2_ratio and log_phi, and whether `warnings` holds a
convergence warning (the chains not converged, disagreeing on the units, or too short).

Printed per design, level and configuration: the mean, sd and 90th percentile of the FDP, the
mean and sd of the TPR (on mock: the share of runs with no call and the mean false calls), the
mean declared, the share of runs with a convergence warning, the mean largest R-hat, the mean
smallest ESS (bulk or tail) and the mean seconds. With several seeds, the seed stability per
table, averaged over the tables: the range of the declared counts over the seeds, their median,
the range over the median, and the smallest Jaccard index |A & B| / |A | B| of the declared id
sets of two seeds (1 when both are empty).

--real pasilla bottomly analyses the full real tables instead (pasilla: untreated1-4 against
treated1-3; bottomly: C57BL/6J against DBA/2J), over the seeds, for the seed stability alone (no
truth): the same diagnostics and stability figures, and the peers' declared counts.

  bench/thinned_evaluation.py [--designs NAME ...] [--tables N] [--lfc-scale S] [--levels L ...]
                              [--config NAME='ARGS' ...] [--seeds S ...] [--no-peers]
                              [--jobs J] [--threads T] [--data DIR] [--workdir DIR] [--keep]
                              [--out FILE]
  bench/thinned_evaluation.py --real pasilla bottomly [--seeds S ...] [...]
  bench/thinned_evaluation.py --summarize FILE

Definitions: FDP = false declared / declared (0 when nothing is declared); TPR = true declared /
changed, the changed genes that are never fitted (all zero after thinning, below
--min-mean-count) included; the 90th percentile interpolates linearly between order statistics;
sd is the sample standard deviation (n - 1). Every per-run row (with the declared ids, for the
stability figures) goes to a TSV that --summarize prints again without running anything.

Environment: DISCOTUNE (default build/default/bin/discotune, relative to the project). The real
tables are read in place from --data (default ../shared/data beside the project); the thinned
tables are written to the work folder only, and removed unless --keep.
"""
import argparse
import csv
import itertools
import json
import math
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fdr_evaluation as fe  # noqa: E402  (the shared runner, peers and summaries)

PROG = "thinned_evaluation"
csv.field_size_limit(sys.maxsize)  # the declared ids of a run are one field
DESEQ2 = "DESeq2"
PEERS = {fe.EDGER: ("edgeR", fe.EDGER_SCRIPT),
         "edgeR-exact": ("edgeR", os.path.join(fe.ROOT, "bench", "peers", "edger_exact.R")),
         DESEQ2: ("DESeq2", os.path.join(fe.ROOT, "bench", "peers", "deseq2.R")),
         "limma-voom": ("limma", os.path.join(fe.ROOT, "bench", "peers", "limma_voom.R"))}


class Design:
    def __init__(self, reps, changed, all_up=False, outliers=0.0):
        self.reps = reps            # samples per group
        self.changed = changed      # share of the genes changed
        self.all_up = all_up        # every change up in group 2 (group 1 thinned)
        self.outliers = outliers    # share of the genes given one 20-fold cell


DESIGNS = {
    "3v3": Design(3, 0.10),
    "5v5": Design(5, 0.10),
    "composition": Design(3, 0.20, all_up=True),
    "outlier": Design(3, 0.10, outliers=0.01),
    "mock": Design(3, 0.0),
}
OUTLIER_FACTOR = 20
MAX_COUNT = 2**31 - 1
LFC_MIN, LFC_SHAPE, LFC_SCALE = 0.5, 2.0, 0.5  # |lfc| = 0.5 + Gamma(shape 2, rate 2)
REAL = ("pasilla", "bottomly")
COLUMNS = ["design", "table", "source", "groups", "level", "method", "seed", "status", "units",
           "changed", "declared", "false", "fdp", "tpr", "seconds", "max_rhat", "min_bulk_ess",
           "min_tail_ess", "share_above_rhat_log2_ratio", "share_above_rhat_log_phi",
           "convergence_warning", "declared_ids"]


# ----- the real tables -----

class Table:
    """A count table: the gene ids, the sample names and the counts, one list per gene."""

    def __init__(self, path, ids, samples, counts):
        self.path, self.ids, self.samples, self.counts = path, ids, samples, counts


def read_counts(path):
    if not os.path.isfile(path):
        sys.exit(f"{PROG}: {path} is missing (see --data)")
    ids, counts = [], []
    with open(path, newline="") as f:
        reader = csv.reader(f, delimiter="\t")
        header = next(reader, None)
        if not header or len(header) < 3:
            sys.exit(f"{PROG}: {path}: expected a header of an id column and samples")
        for line, row in enumerate(reader, 2):
            if len(row) != len(header):
                sys.exit(f"{PROG}: {path} line {line}: {len(row)} fields, the header has "
                         f"{len(header)}")
            try:
                values = [int(v) for v in row[1:]]
            except ValueError:
                sys.exit(f"{PROG}: {path} line {line}: a count that is not an integer")
            if min(values) < 0:
                sys.exit(f"{PROG}: {path} line {line}: a negative count")
            ids.append(row[0])
            counts.append(values)
    return Table(path, ids, header[1:], counts)


def bottomly(data):
    """The bottomly table and its strains: strain: batch: sample names."""
    folder = os.path.join(data, "bottomly")
    table = read_counts(os.path.join(folder, "bottomly_count_table.tsv"))
    pheno = os.path.join(folder, "bottomly_phenodata.tsv")
    if not os.path.isfile(pheno):
        sys.exit(f"{PROG}: {pheno} is missing (see --data)")
    strains = {}
    with open(pheno, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            try:
                sample, strain, batch = row["sample.id"], row["strain"], row["experiment.number"]
            except KeyError as e:
                sys.exit(f"{PROG}: {pheno}: no column {e}")
            if sample not in table.samples:
                sys.exit(f"{PROG}: {pheno}: sample {sample} is not in the count table")
            strains.setdefault(strain, {}).setdefault(batch, []).append(sample)
    return table, strains


def real_groups(source, data):
    """The full real table's path, the gene count and its two groups (two lists of names)."""
    if source == "pasilla":
        table = read_counts(os.path.join(data, "pasilla", "pasilla_gene_counts.tsv"))
        groups = [[s for s in table.samples if s.startswith(prefix)]
                  for prefix in ("untreated", "treated")]
    else:
        table, strains = bottomly(data)
        groups = [[s for batch in sorted(strains[strain]) for s in strains[strain][batch]]
                  for strain in sorted(strains)]
    if len(groups) != 2 or min(len(g) for g in groups) < 2:
        sys.exit(f"{PROG}: {table.path}: expected two groups of at least two samples")
    return table.path, len(table.ids), groups


# ----- the thinned tables -----

def binomial(rng, n, p):
    """A Binomial(n, p) draw, exact for any n: the median order statistic of n uniforms,
    X ~ Beta(a, n + 1 - a), splits the problem in halves (Knuth, TAOCP 3.4.1), down to Bernoulli
    sums below 64 trials."""
    successes = 0
    while n >= 64:
        a = 1 + n // 2
        x = rng.betavariate(a, n + 1 - a)
        if x >= p:
            n, p = a - 1, p / x
        else:
            successes += a
            n, p = n - a, (p - x) / (1 - x)
    return successes + sum(1 for _ in range(n) if rng.random() < p)


def split_by_batch(rng, batches, reps):
    """Two groups of `reps` samples from batch: samples, balanced by batch as far as they allow."""
    left = {b: rng.sample(samples, len(samples)) for b, samples in sorted(batches.items())}
    order = list(left)
    rng.shuffle(order)
    groups = ([], [])
    dealt = True
    while len(groups[0]) < reps and dealt:  # a pair from each batch in turn
        dealt = False
        for b in order:
            if len(groups[0]) < reps and len(left[b]) >= 2:
                groups[0].append(left[b].pop())
                groups[1].append(left[b].pop())
                dealt = True
    singles = [s for b in order for s in left[b]]  # at most one per batch now
    turn = rng.randrange(2)
    for s in singles:
        if len(groups[0]) == reps and len(groups[1]) == reps:
            break
        if len(groups[turn]) == reps:
            turn = 1 - turn
        groups[turn].append(s)
        turn = 1 - turn
    return list(groups[0]), list(groups[1])


def genes_with_counts(table, samples):
    """The ids and counts (one list per gene, the samples' cells in order) of the genes with a
    count in any of the samples."""
    columns = [table.samples.index(s) for s in samples]
    ids, counts = [], []
    for gene, row in zip(table.ids, table.counts):
        cells = [row[c] for c in columns]
        if any(cells):
            ids.append(gene)
            counts.append(cells)
    return ids, counts


def thinned_table(design_name, index, table, strains, lfc_scale=LFC_SCALE):
    """Table `index` of the design: its strain, groups, gene ids, counts (one list per gene, the
    groups' samples in order) and the changed genes' true log2 ratios (group 2 / group 1)."""
    design = DESIGNS[design_name]
    rng = random.Random(index)
    usable = [s for s in sorted(strains)
              if sum(len(v) for v in strains[s].values()) >= 2 * design.reps]
    if not usable:
        sys.exit(f"{PROG}: no strain has {2 * design.reps} samples for {design_name}")
    strain = usable[(index - 1) % len(usable)]  # the strains in turn
    groups = split_by_batch(rng, strains[strain], design.reps)
    ids, counts = genes_with_counts(table, groups[0] + groups[1])
    n = design.reps
    truth = {}
    for gene in sorted(rng.sample(range(len(ids)), round(design.changed * len(ids)))):
        lfc = LFC_MIN + rng.gammavariate(LFC_SHAPE, lfc_scale)
        up = design.all_up or rng.random() < 0.5  # up in group 2: group 1 thinned
        low = range(0, n) if up else range(n, 2 * n)
        keep = 2.0 ** -lfc
        for c in low:
            counts[gene][c] = binomial(rng, counts[gene][c], keep)
        truth[ids[gene]] = lfc if up else -lfc
    for gene in sorted(rng.sample(range(len(ids)), round(design.outliers * len(ids)))):
        nonzero = [c for c, y in enumerate(counts[gene]) if y > 0]
        if nonzero:
            c = rng.choice(nonzero)
            counts[gene][c] = min(counts[gene][c] * OUTLIER_FACTOR, MAX_COUNT)
    return strain, groups, ids, counts, truth


def write_inputs(folder, groups, ids, counts, truth, samples=None):
    """The counts TSV, the sample sheet and the truth table of a thinned table: their paths. The
    counts' columns are `samples` (default the groups' samples in order), the sheet the groups'."""
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, name) for name in ("counts.tsv", "samples.csv", "truth.tsv")]
    with open(paths[0], "w", newline="") as f:
        f.write("\t".join(["gene"] + (samples or groups[0] + groups[1])) + "\n")
        for gene, row in zip(ids, counts):
            f.write(gene + "\t" + "\t".join(map(str, row)) + "\n")
    write_sheet(paths[1], groups)
    with open(paths[2], "w", newline="") as f:
        f.write("id\tchanged\tlog2_ratio\n")
        for gene in ids:
            f.write(f"{gene}\t{'yes' if gene in truth else 'no'}\t{truth.get(gene, 0.0)!r}\n")
    return paths


def write_sheet(path, groups):
    with open(path, "w", newline="") as f:
        f.write("sample,group\n")
        for label, samples in zip(("group1", "group2"), groups):
            for s in samples:
                f.write(f"{s},{label}\n")


# ----- the runs -----

def convergence(summary):
    """The diagnostics' figures of a run: a dict of the row's convergence columns."""
    d = summary.get("diagnostics") or {}
    parameters = d.get("parameters") or []
    units = d.get("units") or {}

    def extreme(function, key):
        values = [p[key] for p in parameters if p.get(key) is not None]
        return function(values) if values else math.nan

    def share(kind):
        value = (units.get(kind) or {}).get("share_above_rhat")
        return math.nan if value is None else value

    warned = any(w.startswith("the chains ") for w in summary.get("warnings", []))
    if "diagnostics" not in summary:  # the exact engine diagnoses nothing
        warned = None
    return {"max_rhat": extreme(max, "rhat"), "min_bulk_ess": extreme(min, "bulk_ess"),
            "min_tail_ess": extreme(min, "tail_ess"),
            "share_above_rhat_log2_ratio": share("log2_ratio"),
            "share_above_rhat_log_phi": share("log_phi"),
            "convergence_warning": "NA" if warned is None else "yes" if warned else "no"}


def declared_ids(results_path):
    with open(results_path, newline="") as f:
        return [row["id"] for row in csv.DictReader(f, delimiter="\t")
                if row["declared"] == "yes"]


def truth_columns(calls, truth):
    """declared, false, FDP and TPR of a list of declared ids (FDP and TPR NA without truth)."""
    if truth is None:
        return {"declared": len(calls)}
    false = sum(1 for gene in calls if gene not in truth)
    return {"declared": len(calls), "false": false, "fdp": fe.fdp_of(len(calls), false),
            "tpr": fe.tpr_of(len(calls), false, len(truth))}


class Run(fe.Run):
    PROG = PROG

    def __init__(self, args, configs, peers):
        super().__init__(args, configs, bool(peers))
        self.peers = peers  # method: script, of the peers R has

    def row(self, task, base, level, method, seed, status, **values):
        row = dict(base, design=task[0], table=task[1], level=level, method=method, seed=seed,
                   status=status)
        row.update(values)
        return row

    def analyze(self, task, base, inputs, truth, level, name, seed, folder):
        counts, samples, truth_file = inputs
        out = os.path.join(folder, f"{name}-{level:g}-{seed}")
        cmd = [fe.PROGRAM, "analyze", "-q", "--counts", counts, "--samples", samples,
               "--fdr", f"{level:g}", "--seed", str(seed), "--threads", str(self.args.threads),
               "--outdir", out, *self.arguments(task, name)]
        if truth_file:
            cmd += ["--truth", truth_file]
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        where = f"{task[0]} table {task[1]}, {name} at {level:g}, seed {seed}"
        if done.returncode == fe.USAGE_ERROR:
            lines = done.stderr.strip().splitlines()
            self.mark_unusable(name, lines[0] if lines else "(no message)")
            return None
        if done.returncode != 0:
            tail = " / ".join(done.stderr.strip().splitlines()[-3:])
            self.note(f"{where}: exit {done.returncode}: {tail}")
            return self.row(task, base, level, name, seed, f"failed-{done.returncode}")
        with open(os.path.join(out, "discotune.summary.json")) as f:
            summary = json.load(f)
        calls = declared_ids(os.path.join(out, "discotune.results.tsv"))
        values = truth_columns(calls, truth)
        if truth is not None and (summary["truth"]["declared"] != values["declared"] or
                                  summary["truth"]["false_discoveries"] != values["false"]):
            self.note(f"{where}: the summary's truth figures {summary['truth']} disagree with the "
                      f"results table's declared genes")
        if not self.args.keep:
            shutil.rmtree(out)
        return self.row(task, base, level, name, seed, "ok", **values, **convergence(summary),
                        seconds=summary["timings_seconds"]["total"], declared_ids=",".join(calls))

    def arguments(self, task, name):
        """The extra analyze arguments of configuration `name` on `task`."""
        return self.configs[name]

    def peer_rows(self, task, base, counts, groups, truth, folder, peers=None, design=None):
        """The rows of the peers (default self.peers; method: script) on one table, two groups
        or with design = (sheet, formula) the sheet's design (fdr_evaluation.run_peer)."""
        rows = []
        for method, script in (self.peers if peers is None else peers).items():
            done, seconds, padj = fe.run_peer(script, counts, groups, self.args.levels[0],
                                              os.path.join(folder, f"{method}.padj.tsv"), design)
            if done.returncode != 0:
                tail = " / ".join(done.stderr.strip().splitlines()[-3:])
                self.note(f"{task[0]} table {task[1]}, {method}: exit {done.returncode}: {tail}")
                rows += [self.row(task, base, level, method, "NA", f"failed-{done.returncode}")
                         for level in self.args.levels]
                continue
            for level in self.args.levels:
                calls = [gene for gene, p in padj if p <= level]
                rows.append(self.row(task, base, level, method, "NA", "ok", seconds=seconds,
                                     declared_ids=",".join(calls), **truth_columns(calls, truth)))
        return rows

    def runs(self, task, base, inputs, groups, truth, folder):
        rows = []
        for level in self.args.levels:
            for name in self.configs:
                for seed in self.args.seeds:
                    if name not in self.unusable:
                        row = self.analyze(task, base, inputs, truth, level, name, seed, folder)
                        if row is not None:
                            rows.append(row)
        return rows + self.peer_rows(task, base, inputs[0], groups, truth, folder)

    def thinned(self, design, index):
        """Makes table `index` of `design` and runs every method on it: its rows."""
        task = (design, index)
        strain, groups, ids, counts, truth = thinned_table(design, index, *self.source,
                                                           self.args.lfc_scale)
        folder = os.path.join(self.args.work, f"{design}-{index:02d}")
        inputs = write_inputs(folder, groups, ids, counts, truth)
        base = {"source": f"bottomly {strain}", "groups": " | ".join(map(",".join, groups)),
                "units": len(ids), "changed": len(truth)}
        rows = self.runs(task, base, inputs, groups, truth, folder)
        if not self.args.keep:
            shutil.rmtree(folder)
        return rows

    def real(self, source, seed):
        """One seed (every seed when `seed` is None: the peers) on the full real table."""
        path, units, groups = self.source[source]
        task = (f"real-{source}", 1)
        folder = os.path.join(self.args.work, f"{source}-{seed}")
        os.makedirs(folder, exist_ok=True)
        sheet = os.path.join(folder, "samples.csv")
        write_sheet(sheet, groups)
        base = {"source": source, "groups": " | ".join(map(",".join, groups)), "units": units}
        if seed is None:
            rows = self.peer_rows(task, base, path, groups, None, folder)
        else:
            rows = []
            for level in self.args.levels:
                for name in self.configs:
                    if name not in self.unusable:
                        row = self.analyze(task, base, (path, sheet, None), None, level, name,
                                           seed, folder)
                        if row is not None:
                            rows.append(row)
        if not self.args.keep:
            shutil.rmtree(folder)
        return rows


# ----- summaries -----

def sd(values):
    values = [v for v in values if not math.isnan(v)]
    return statistics.stdev(values) if len(values) > 1 else math.nan


def jaccard(a, b):
    return len(a & b) / len(a | b) if a | b else 1.0


def stability(rows):
    """Per table of one method: the range and median of the declared counts over the seeds and
    the smallest pairwise Jaccard index of the declared sets; None with fewer than two seeds."""
    tables = {}
    for row in rows:
        tables.setdefault(row["table"], []).append(row)
    figures = []
    for table_rows in tables.values():
        if len(table_rows) < 2:
            continue
        counts = [fe.number(row["declared"]) for row in table_rows]
        sets = [set(filter(None, row["declared_ids"].split(","))) for row in table_rows]
        median = statistics.median(counts)
        figures.append((max(counts) - min(counts), median,
                        (max(counts) - min(counts)) / median if median else math.nan,
                        min(jaccard(a, b) for a, b in itertools.combinations(sets, 2))))
    if not figures:
        return None
    return [fe.mean([f[i] for f in figures]) for i in range(4)], len(figures)


def summarize(header_lines, rows, out=sys.stdout):
    """One block per design and level, one line per method; then the seed stability."""
    groups, width = fe.grouped_rows(header_lines, rows, out)
    for (design, level), methods in groups.items():
        every = [row for method_rows in methods.values() for row in method_rows]
        real = design.startswith("real-")
        null = not real and all(fe.number(row["changed"]) == 0 for row in every)
        tables = len({row["table"] for row in every})
        units = fe.mean([fe.number(row["units"]) for row in every])
        what = ("no truth" if real else "nothing changed" if null else
                f"{fe.mean([fe.number(row['changed']) for row in every]):.0f} changed")
        print(f"\n{design}, level {level}: {tables} table{'s' if tables != 1 else ''} of {units:.0f} "
              f"genes (mean), {what}",
              file=out)
        if real:
            head = ["runs", "mean decl", "sd decl"]
        elif null:
            head = ["runs", "no call", "mean false", "p90 false", "mean decl"]
        else:
            head = ["runs", "mean FDP", "sd FDP", "p90 FDP", "mean TPR", "sd TPR", "mean decl"]
        head += ["conv warn", "max R-hat", "min ESS", "mean s"]
        print(f"  {'method':<{width}} " + " ".join(f"{h:>10}" for h in head), file=out)
        for method, method_rows in methods.items():
            ok = [row for row in method_rows if row["status"] == "ok"]
            column = lambda key: [fe.number(row[key]) for row in ok]  # noqa: E731
            declared = column("declared")
            cells = [str(len(ok))]
            if real:
                cells += [fe.fmt(fe.mean(declared), 1), fe.fmt(sd(declared), 1)]
            elif null:
                false = column("false")
                share = sum(1 for d in declared if d == 0) / len(ok) if ok else math.nan
                cells += [fe.fmt(share, 2), fe.fmt(fe.mean(false), 1),
                          fe.fmt(fe.percentile(false, 0.9), 1), fe.fmt(fe.mean(declared), 1)]
            else:
                fdp, tpr = column("fdp"), column("tpr")
                cells += [fe.fmt(fe.mean(fdp), 4), fe.fmt(sd(fdp), 4),
                          fe.fmt(fe.percentile(fdp, 0.9), 4), fe.fmt(fe.mean(tpr), 4),
                          fe.fmt(sd(tpr), 4), fe.fmt(fe.mean(declared), 1)]
            warned = [row["convergence_warning"] for row in ok if row["convergence_warning"] != "NA"]
            ess = [math.nan if math.isnan(b) or math.isnan(t) else min(b, t)
                   for b, t in zip(column("min_bulk_ess"), column("min_tail_ess"))]
            cells += [fe.fmt(sum(w == "yes" for w in warned) / len(warned), 2) if warned else "NA",
                      fe.fmt(fe.mean(column("max_rhat")), 3), fe.fmt(fe.mean(ess), 1),
                      fe.fmt(fe.mean(column("seconds")), 2)]
            failed = len(method_rows) - len(ok)
            tail = f"   ({failed} failed)" if failed else ""
            print(f"  {method:<{width}} " + " ".join(f"{c:>10}" for c in cells) + tail, file=out)
    printed = False
    for (design, level), methods in groups.items():
        for method, method_rows in methods.items():
            seeded = [row for row in method_rows if row["status"] == "ok" and row["seed"] != "NA"]
            figures = stability(seeded)
            if figures is None:
                continue
            if not printed:
                print("\nseed stability per table, averaged over the tables", file=out)
                head = ["tables", "seeds", "decl range", "decl med", "range/med", "min Jacc"]
                print(f"  {'design, level, method':<{width + 24}} " +
                      " ".join(f"{h:>10}" for h in head), file=out)
                printed = True
            (spread, median, ratio, low), tables = figures
            seeds = len({row["seed"] for row in seeded})
            cells = [str(tables), str(seeds), fe.fmt(spread, 1), fe.fmt(median, 1),
                     fe.fmt(ratio, 3), fe.fmt(low, 4)]
            label = f"{design}, {level}, {method}"
            print(f"  {label:<{width + 24}} " + " ".join(f"{c:>10}" for c in cells), file=out)


# ----- the run -----

def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--designs", nargs="+", default=list(DESIGNS),
                   help="designs to run (names, space- or comma-separated): " + ", ".join(DESIGNS))
    p.add_argument("--real", nargs="+", metavar="TABLE",
                   help="analyse the full real tables instead (pasilla, bottomly)")
    p.add_argument("--tables", type=int, default=10, help="tables per design (default 10)")
    p.add_argument("--lfc-scale", type=float, default=LFC_SCALE,
                   help=f"scale of the Gamma(2) part of |lfc| (default {LFC_SCALE:g}: rate 2)")
    p.add_argument("--levels", type=float, nargs="+", default=[0.05],
                   help="false discovery levels (default 0.05)")
    p.add_argument("--config", action="append", metavar="NAME='ARGS'",
                   help="a configuration of extra analyze arguments (repeatable; default: "
                   "default='')")
    p.add_argument("--seeds", type=int, nargs="+", default=[20240101],
                   help="analyze seeds (default the program's, 20240101)")
    p.add_argument("--no-peers", action="store_true", help="leave the peers (edgeR, DESeq2, limma-voom) out")
    p.add_argument("--jobs", type=int, default=2, help="tables (real: seeds) at once (default 2)")
    p.add_argument("--threads", type=int, default=3, help="threads per analysis (default 3)")
    p.add_argument("--data", default=os.path.join(os.path.dirname(fe.ROOT), "shared", "data"),
                   help="folder of the pasilla and bottomly tables (default ../shared/data)")
    p.add_argument("--workdir", help="folder for the tables (default: a temporary folder)")
    p.add_argument("--keep", action="store_true", help="keep the tables and the analyses' files")
    p.add_argument("--out", help="per-run TSV (default: thinned_evaluation.tsv in --workdir, "
                   "else a time-stamped file in the temporary folder)")
    p.add_argument("--summarize", metavar="FILE", help="print the tables of a saved TSV and stop")
    args = p.parse_args()
    fe.check_designs_and_levels(p, args, DESIGNS)
    if args.real is not None:
        args.real = [t for value in args.real for t in value.split(",") if t]
        unknown = [t for t in args.real if t not in REAL]
        if unknown or not args.real:
            p.error(f"--real takes {' and '.join(REAL)}; not {', '.join(unknown) or 'nothing'}")
    if args.tables < 1 or args.jobs < 1 or args.threads < 1 or not args.lfc_scale > 0:
        p.error("--tables, --lfc-scale, --jobs and --threads must be positive")
    if len(set(args.seeds)) != len(args.seeds):
        p.error("--seeds: every seed once")
    if args.summarize is None and not os.path.isdir(args.data):
        p.error(f"--data: {args.data} is not a folder")
    return args


def main():
    args = parse_args()
    if args.summarize:
        if not os.path.isfile(args.summarize):
            sys.exit(f"{PROG}: {args.summarize} is missing")
        header_lines, rows = fe.read_tsv(args.summarize)
        missing = [c for c in COLUMNS if rows and c not in rows[0]]
        if not rows or missing:
            sys.exit(f"{PROG}: {args.summarize}: not a table of this script's runs (no rows, or "
                     f"no column {', '.join(missing)})")
        summarize(header_lines, rows)
        return
    if not os.access(fe.PROGRAM, os.X_OK):
        sys.exit(f"{PROG}: {fe.PROGRAM} is missing; build it first "
                 "(cmake --preset default && cmake --build --preset default)")
    configs = fe.parse_configs(args.config, {"default": []}, tuple(PEERS), PROG)
    versions = {} if args.no_peers else {m: fe.r_package_version(p) for m, (p, _) in PEERS.items()}
    peers = {m: PEERS[m][1] for m, v in versions.items() if v}
    run = Run(args, configs, peers)
    for method, version in versions.items():
        if version is None:
            run.note(f"{method}: Rscript or the R package {PEERS[method][0]} is missing; the "
                     "peer is skipped")
    if args.real:
        run.source = {source: real_groups(source, args.data) for source in args.real}
        tasks = [(source, seed) for source in args.real for seed in [None, *args.seeds]]
        function, describe = run.real, lambda t: f"{t[0]} " + ("peers" if t[1] is None else f"seed {t[1]}")
    else:
        run.source = bottomly(args.data)
        tasks = [(d, i) for d in args.designs for i in range(1, args.tables + 1)]
        function, describe = run.thinned, lambda t: f"{t[0]} table {t[1]}"
    program_version = subprocess.run([fe.PROGRAM, "--version"], capture_output=True,
                                     text=True).stdout.strip()
    results, minutes = fe.run_in_work(args, PROG, "tsv", function, tasks, describe)

    order = {name: i for i, name in enumerate([*configs, *PEERS])}
    rows = [row for task in tasks for row in results[task] if row["method"] not in run.unusable]
    rows.sort(key=lambda r: (args.levels.index(r["level"]), order[r["method"]]))  # stable
    peer_text = ", ".join(f"{m} {v}" for m, v in versions.items() if v) or "no peers"
    what = (f"full tables {', '.join(args.real)}" if args.real else
            f"{args.tables} thinned tables per design, |lfc| = {LFC_MIN:g} + "
            f"Gamma(shape {LFC_SHAPE:g}, scale {args.lfc_scale:g})")
    header = [f"{program_version}; {peer_text}; {what}; seeds {' '.join(map(str, args.seeds))}; "
              f"{args.jobs} jobs x {args.threads} threads; {minutes:.1f} min",
              "configurations: " + "; ".join(f"{name} = '{shlex.join(extra)}'"
                                             for name, extra in configs.items())]
    header += [f"note: {text}" for text in sorted(set(run.notes))]
    fe.write_tsv(args.out, rows, header, COLUMNS)
    summarize(*fe.read_tsv(args.out))  # from the file, so that --summarize prints the same
    print(f"\nper-run rows: {args.out}")


if __name__ == "__main__":
    main()
