#!/usr/bin/env python3
"""Does the cut keep its level, and how much does it find, when the samples carry a nuisance?

Each table has a condition (the last term of the design) and, in most designs, a nuisance term
whose per-gene effects the fit must absorb. `discotune analyze` runs twice per configuration:
with the design (--samples DESIGN_SHEET --design FORMULA --contrast condition,treated,control)
and without it (the plain two groups of the contrasted samples, the "no design" baseline);
beside it, when R has them, DESeq2, edgeR's quasi-likelihood pipeline and limma-voom fitted by
the same design (bench/peers/, design.R), and edgeR QL on the plain two groups. A gene is
declared by a peer when its adjusted p is at most the level.

The designs (name: samples; nuisance; share changed):

  batch             3 v 3; batch A, A, B in each group (balanced: batch orthogonal to the
                    condition); 10 % changed
  batch-unbalanced  4 v 4; batches A, A, A, B against A, B, B, B; 10 % changed
  batch-null        as batch, nothing changed
  batch-unbalanced-null
                    as batch-unbalanced, nothing changed
  paired            4 subjects x 2 conditions (~ subject + condition); 10 % changed
  three-groups      3 + 3 + 3 (control, treated, third; ~ condition), treated over control;
                    10 % changed between them and another 10 % (drawn apart) in third alone
  thinned-batch     bottomly, one strain's replicates (C57BL/6J for odd tables, DBA/2J for even)
                    mock-split 5 v 5 balanced across experiments, 10 % of the genes thinned:
                    thinned_evaluation.py's 5v5 table k; the nuisance is the experiment
  thinned-three     bottomly, one strain's replicates (C57BL/6J for odd tables, DBA/2J for even)
                    shuffled and split 3 / 3 / the rest into control, treated and third
                    (~ condition), 10 % of the genes thinned between treated and control with
                    third at control's level (up: control and third thinned; down: treated)

The simulated tables are `discotune simulate` tables (fdr_evaluation.py's heterogeneous model:
per-gene dispersions around an abundance trend, a low-count component, changed genes threefold
up or down, --seed k for table k) to which the nuisance is added by binomial thinning, which
keeps a negative binomial count negative binomial with its dispersion: per gene, every level l
of the nuisance gets a log2 effect e_l ~ N(0, sd^2) (sd 0.5 for batch, 0.7 for subject; so the
batch B over A log2 fold has sd 0.5 sqrt 2) and the counts of level l are thinned by
2^(e_l - max e). In three-groups the third level's changes are |lfc| = 0.5 + Gamma(shape 2,
rate 2), each up (control and treated thinned) or down (third thinned). The sample sheets carry
no scale factors: every method computes its own.

Printed per design and level, one Markdown table: per method the runs, mean, sd and 90th
percentile of the FDP, mean and sd of the TPR, mean declared and mean seconds; on the null
designs the number of tables with no call, the mean and 90th percentile of the FDP (the share
of tables with a call, and its 90th percentile) and the mean false calls. --out writes every
figure and every per-run row as JSON, which --summarize prints again without running anything.

--bottomly is the check on the full bottomly table with ~ experiment + strain (DBA/2J over
C57BL/6J): per level the declared counts of discotune with the design and without it, DESeq2
and edgeR QL with the design, and the share of each discotune set inside DESeq2's union
edgeR QL's.

  bench/design_evaluation.py [--designs NAME ...] [--tables N] [--units U] [--levels L ...]
                             [--config NAME='ARGS' ...] [--no-design] [--no-peers]
                             [--jobs J] [--threads T] [--data DIR] [--workdir DIR] [--keep]
                             [--out FILE]
  bench/design_evaluation.py --bottomly [--levels L ...] [...]
  bench/design_evaluation.py --summarize FILE

  --config NAME='ARGS'  a discotune configuration (repeatable; default discotune=''), run with
                        the design as NAME and without it as "NAME (no design)"
  --no-design           discotune without the design only (the baseline)

A discotune whose analyze has no --design is noted ("this discotune has no --design") and its
design runs are left out; everything else runs. A missing R package leaves its peer out with a
note. Definitions as in fdr_evaluation.py and thinned_evaluation.py (FDP 0 when nothing is
declared; TPR over all changed genes; sd with n - 1; the 90th percentile interpolated).

Environment: DISCOTUNE (default build/default/bin/discotune, relative to the project).
"""
import argparse
import json
import math
import os
import random
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fdr_evaluation as fe  # noqa: E402  (the runner, the simulator's model, the summaries)
import thinned_evaluation as te  # noqa: E402  (the thinning, the bottomly table, the runs)

PROG = "design_evaluation"
NO_DESIGN = " (no design)"
DESIGN_PEERS = (te.DESEQ2, fe.EDGER, "limma-voom")
BASELINE_PEERS = (fe.EDGER,)
BOTTOMLY_PEERS = (te.DESEQ2, fe.EDGER)
SEED = 20240101  # the program's default analyze seed
CONTROL, TREATED, THIRD = "control", "treated", "third"
CONTRAST = f"condition,{TREATED},{CONTROL}"


class Design:
    """A design: its formula, the simulate replicates and share changed (None for the thinned
    bottomly tables), the nuisance term, its labels in simulate's sample order and its sd."""

    def __init__(self, formula, reps=None, changed=0.1, term=None, labels=(), sd=0.0,
                 third=False):
        self.formula, self.reps, self.changed = formula, reps, changed
        self.term, self.labels, self.sd, self.third = term, labels, sd, third


BALANCED = ("A", "A", "B") * 2
UNBALANCED = ("A", "A", "A", "B", "A", "B", "B", "B")
SUBJECTS = ("s1", "s2", "s3", "s4") * 2
DESIGNS = {
    "batch": Design("~ batch + condition", (3, 3), 0.1, "batch", BALANCED, 0.5),
    "batch-unbalanced": Design("~ batch + condition", (4, 4), 0.1, "batch", UNBALANCED, 0.5),
    "batch-null": Design("~ batch + condition", (3, 3), 0.0, "batch", BALANCED, 0.5),
    "batch-unbalanced-null": Design("~ batch + condition", (4, 4), 0.0, "batch", UNBALANCED, 0.5),
    "paired": Design("~ subject + condition", (4, 4), 0.1, "subject", SUBJECTS, 0.7),
    "three-groups": Design("~ condition", (6, 3), 0.1, third=True),
    "thinned-batch": Design("~ experiment + condition", term="experiment"),
    "thinned-three": Design("~ condition"),
}
THINNED = ("thinned-batch", "thinned-three")
NOTES = {
    "three-groups": "the design sheet holds all three levels: discotune's design fit and the "
                    "peers fit all nine samples by ~ condition; the no-design runs take the two "
                    "contrasted groups",
    "thinned-three": "the design sheet holds all three levels: discotune's design fit and the "
                     "peers fit every sample by ~ condition; the no-design runs take the two "
                     "contrasted groups",
}


class Prepared:
    """A table ready to analyse: the samples in sheet order, the nuisance labels (or None), the
    condition labels, the gene ids, the counts (columns in sheet order), the changed genes'
    log2 ratios (treated over control) and the two contrasted groups."""

    def __init__(self, samples, nuisance, conditions, ids, counts, truth):
        self.samples, self.nuisance, self.conditions = samples, nuisance, conditions
        self.ids, self.counts, self.truth = ids, counts, truth
        self.groups = tuple([s for s, c in zip(samples, conditions) if c == level]
                            for level in (CONTROL, TREATED))


def thin(rng, counts, columns, keep):
    for c in columns:
        counts[c] = te.binomial(rng, counts[c], keep)


def simulated_table(name, index, units, folder):
    """Table `index` of a simulated design, made in `folder`."""
    design = DESIGNS[name]
    cmd = [fe.PROGRAM, "simulate", "--outdir", folder, "--units", str(units), "--seed",
           str(index), "--reps", *map(str, design.reps), *fe.HETEROGENEOUS,
           "--changed", f"{design.changed:g}"]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    table = te.read_counts(os.path.join(folder, "simulated.counts.tsv"))
    _, truth_rows = fe.read_tsv(os.path.join(folder, "simulated.truth.tsv"))
    truth = {row["id"]: float(row["log2_ratio"]) for row in truth_rows if row["changed"] == "yes"}
    first = design.reps[0]
    conditions = [CONTROL] * first + [TREATED] * design.reps[1]
    if design.third:  # the second half of simulate's first group is the third level
        conditions[first // 2:first] = [THIRD] * (first - first // 2)
    rng = random.Random(index)
    levels = sorted(set(design.labels))
    changed_third = set(rng.sample(range(len(table.ids)), round(design.changed * len(table.ids)))
                        if design.third else ())
    for gene, row in enumerate(table.counts):
        if design.sd > 0:
            effects = {level: rng.gauss(0.0, design.sd) for level in levels}
            top = max(effects.values())
            for level in levels:
                thin(rng, row, [c for c, lab in enumerate(design.labels) if lab == level],
                     2.0 ** (effects[level] - top))
        if gene in changed_third:
            lfc = te.LFC_MIN + rng.gammavariate(te.LFC_SHAPE, te.LFC_SCALE)
            up = rng.random() < 0.5  # third up: control and treated thinned
            thin(rng, row, [c for c, cond in enumerate(conditions) if (cond == THIRD) != up],
                 2.0 ** -lfc)
    order = sorted(range(len(conditions)),
                   key=lambda c: ((CONTROL, TREATED, THIRD).index(conditions[c]), c))
    return Prepared([table.samples[c] for c in order],
                    [design.labels[c] for c in order] if design.term else None,
                    [conditions[c] for c in order], table.ids,
                    [[row[c] for c in order] for row in table.counts], truth)


def thinned_batch_table(index, source):
    """Table `index` of thinned-batch: thinned_evaluation's 5v5 table, with its experiments."""
    table, strains = source
    strain, groups, ids, counts, truth = te.thinned_table("5v5", index, table, strains)
    batch = {s: f"exp{b}" for b, samples in strains[strain].items() for s in samples}
    samples = groups[0] + groups[1]
    return Prepared(samples, [batch[s] for s in samples],
                    [CONTROL] * len(groups[0]) + [TREATED] * len(groups[1]), ids, counts, truth)


def thinned_three_table(index, source):
    """Table `index` of thinned-three: one strain's replicates in three groups, thinned."""
    table, strains = source
    strain = sorted(strains)[(index - 1) % len(strains)]  # the strains in turn
    rng = random.Random(index)
    samples = sorted(s for batch in strains[strain].values() for s in batch)
    rng.shuffle(samples)
    conditions = [CONTROL] * 3 + [TREATED] * 3 + [THIRD] * (len(samples) - 6)
    ids, counts = te.genes_with_counts(table, samples)
    truth = {}
    for gene in sorted(rng.sample(range(len(ids)), round(0.1 * len(ids)))):
        lfc = te.LFC_MIN + rng.gammavariate(te.LFC_SHAPE, te.LFC_SCALE)
        up = rng.random() < 0.5  # up in treated: control and third thinned
        keep = 2.0 ** -lfc
        for c, condition in enumerate(conditions):
            if (condition == TREATED) != up:
                counts[gene][c] = te.binomial(rng, counts[gene][c], keep)
        truth[ids[gene]] = lfc if up else -lfc
    return Prepared(samples, None, conditions, ids, counts, truth)


def write_design_sheet(path, samples, columns):
    """A TSV sheet: the sample column, then columns (name, labels in sample order)."""
    with open(path, "w", newline="") as f:
        f.write("\t".join(["sample", *(name for name, _ in columns)]) + "\n")
        for i, sample in enumerate(samples):
            f.write("\t".join([sample, *(labels[i] for _, labels in columns)]) + "\n")


def share_inside(calls, reference):
    return sum(1 for gene in calls if gene in reference) / len(calls) if calls else math.nan


class Run(te.Run):
    PROG = PROG

    def __init__(self, args, configs, peers, has_design):
        # configs: the discotune methods (the design runs as NAME, the baselines as
        # "NAME (no design)"); the extra arguments of each are its configuration's.
        methods = {}
        for name, extra in configs.items():
            if has_design and not args.no_design:
                methods[name] = extra
            methods[name + NO_DESIGN] = extra
        super().__init__(args, methods, peers)
        self.design_methods = {name for name in methods if not name.endswith(NO_DESIGN)}
        self.formulas = {}  # design: (formula, contrast)

    def arguments(self, task, name):
        extra = self.configs[name]
        if name not in self.design_methods:
            return extra
        formula, contrast = self.formulas[task[0]]
        return [*extra, "--design", formula, "--contrast", contrast]

    def table_rows(self, task, prepared, term, formula, folder):
        """Every method on one prepared table: its rows."""
        inputs = te.write_inputs(folder, prepared.groups, prepared.ids, prepared.counts,
                                 prepared.truth, prepared.samples)
        sheet = os.path.join(folder, "design.tsv")
        columns = [(term, prepared.nuisance)] if term else []
        write_design_sheet(sheet, prepared.samples, [*columns, ("condition", prepared.conditions)])
        base = {"source": "", "groups": " | ".join(map(",".join, prepared.groups)),
                "units": len(prepared.ids), "changed": len(prepared.truth)}
        truth = set(prepared.truth)
        rows = []
        for level in self.args.levels:
            for name in self.configs:
                if name in self.unusable:
                    continue
                samples = sheet if name in self.design_methods else inputs[1]
                row = self.analyze(task, base, (inputs[0], samples, inputs[2]), truth, level,
                                   name, SEED, folder)
                if row is not None:
                    rows.append(row)
        rows += self.peer_rows(task, base, inputs[0], prepared.groups, truth, folder,
                               self.peer_set(DESIGN_PEERS), (sheet, formula))
        rows += self.peer_rows(task, base, inputs[0], prepared.groups, truth, folder,
                               {m + NO_DESIGN: s for m, s in self.peer_set(BASELINE_PEERS).items()})
        return rows

    def peer_set(self, names):
        return {m: self.peers[m] for m in names if m in self.peers}

    def table(self, design, index):
        folder = os.path.join(self.args.work, f"{design}-{index:02d}")
        os.makedirs(folder, exist_ok=True)
        if design == "thinned-batch":
            prepared = thinned_batch_table(index, self.source)
        elif design == "thinned-three":
            prepared = thinned_three_table(index, self.source)
        else:
            prepared = simulated_table(design, index, self.args.units, folder)
        rows = self.table_rows((design, index), prepared, DESIGNS[design].term,
                               DESIGNS[design].formula, folder)
        if not self.args.keep:
            shutil.rmtree(folder)
        return rows

    def bottomly(self, method):
        """One discotune method, or every peer (method None), on the full bottomly table."""
        table, strains = self.source
        strain_names = sorted(strains)  # C57BL/6J, then DBA/2J: the contrast DBA/2J over it
        samples = [s for strain in strain_names for b in sorted(strains[strain])
                   for s in strains[strain][b]]
        labels = {s: (strain, f"exp{b}") for strain in strain_names
                  for b, batch in strains[strain].items() for s in batch}
        groups = [[s for s in samples if labels[s][0] == strain] for strain in strain_names]
        folder = os.path.join(self.args.work, f"bottomly-{method or 'peers'}")
        os.makedirs(folder, exist_ok=True)
        sheet, plain = os.path.join(folder, "design.tsv"), os.path.join(folder, "samples.csv")
        write_design_sheet(sheet, samples, [("experiment", [labels[s][1] for s in samples]),
                                            ("strain", [labels[s][0] for s in samples])])
        te.write_sheet(plain, groups)
        task = ("bottomly", 1)
        base = {"source": "bottomly", "groups": " | ".join(map(",".join, groups)),
                "units": len(table.ids)}
        if method is None:
            design = (sheet, self.formulas["bottomly"][0])
            rows = self.peer_rows(task, base, table.path, groups, None, folder,
                                  self.peer_set(BOTTOMLY_PEERS), design)
        else:
            rows = []
            for level in self.args.levels:
                samples_sheet = sheet if method in self.design_methods else plain
                row = self.analyze(task, base, (table.path, samples_sheet, None), None, level,
                                   method, SEED, folder)
                if row is not None:
                    rows.append(row)
        if not self.args.keep:
            shutil.rmtree(folder)
        return rows


# ----- summaries -----

def number(value):
    """A row's value as a float: NaN for a missing one (None in the JSON, NaN in a fresh row)."""
    return math.nan if value is None else float(value)


def clean(value):
    """`value` with every NaN made None, for the JSON."""
    if isinstance(value, dict):
        return {k: clean(v) for k, v in value.items()}
    if isinstance(value, list):
        return [clean(v) for v in value]
    return None if isinstance(value, float) and math.isnan(value) else value


def figures(rows):
    """The figures of one method's rows on one design and level: a dict."""
    ok = [row for row in rows if row["status"] == "ok"]
    column = lambda key: [number(row.get(key)) for row in ok]  # noqa: E731
    fdp, tpr, declared = column("fdp"), column("tpr"), column("declared")
    return {"runs": len(ok), "failed": len(rows) - len(ok),
            "mean_fdp": fe.mean(fdp), "sd_fdp": te.sd(fdp),
            "p90_fdp": fe.percentile(fdp, 0.9), "mean_tpr": fe.mean(tpr), "sd_tpr": te.sd(tpr),
            "no_call": sum(1 for d in declared if d == 0), "mean_false": fe.mean(column("false")),
            "mean_declared": fe.mean(declared), "mean_seconds": fe.mean(column("seconds"))}


def grouped(rows):
    """The rows by (design, level), then by method, in the rows' order."""
    return fe.grouped_rows([], rows, sys.stdout)[0]


def markdown(head, lines, out):
    print("| " + " | ".join(head) + " |", file=out)
    print("|" + "|".join(["---"] + ["---:"] * (len(head) - 1)) + "|", file=out)
    for cells in lines:
        print("| " + " | ".join(cells) + " |", file=out)


def summarize(report, out=sys.stdout):
    """Prints the Markdown tables of a report (the JSON --out writes)."""
    for line in report["header"]:
        print(line, file=out)
    for note in report["notes"]:
        print(f"note: {note}", file=out)
    if report.get("mode") == "bottomly":
        summarize_bottomly(report, out)
        return
    for (design, level), methods in grouped(report["rows"]).items():
        every = [row for method_rows in methods.values() for row in method_rows]
        null = all(row["changed"] == 0 for row in every)
        tables = len({row["table"] for row in every})
        units = fe.mean([number(row["units"]) for row in every])
        what = ("nothing changed" if null else
                f"{fe.mean([number(row['changed']) for row in every]):.0f} changed")
        formula, contrast = report["designs"][design]
        print(f"\n### {design}, level {level:g}: {tables} tables of {units:.0f} genes (mean), "
              f"{what}; {formula}, contrast {contrast}\n", file=out)
        if design in NOTES:
            print(f"{NOTES[design]}\n", file=out)
        lines = []
        for method, method_rows in methods.items():
            f = figures(method_rows)
            cells = [method, str(f["runs"]) + (f" ({f['failed']} failed)" if f["failed"] else "")]
            if null:
                cells += [str(f["no_call"]), fe.fmt(f["mean_fdp"], 2), fe.fmt(f["p90_fdp"], 2),
                          fe.fmt(f["mean_false"], 1)]
            else:
                cells += [fe.fmt(f["mean_fdp"], 4), fe.fmt(f["sd_fdp"], 4), fe.fmt(f["p90_fdp"], 4),
                          fe.fmt(f["mean_tpr"], 4), fe.fmt(f["sd_tpr"], 4)]
            cells += [fe.fmt(f["mean_declared"], 1), fe.fmt(f["mean_seconds"], 2)]
            lines.append(cells)
        head = ["method", "runs"]
        head += (["no call", "mean FDP", "p90 FDP", "mean false"] if null else
                 ["mean FDP", "sd FDP", "p90 FDP", "mean TPR", "sd TPR"])
        markdown(head + ["mean decl", "mean s"], lines, out)


def summarize_bottomly(report, out):
    for (_, level), methods in grouped(report["rows"]).items():
        ok = {m: rows[0] for m, rows in methods.items() if rows[0]["status"] == "ok"}
        union = set()
        for peer in BOTTOMLY_PEERS:
            if peer in ok:
                union |= set(filter(None, ok[peer]["declared_ids"].split(",")))
        have = [p for p in BOTTOMLY_PEERS if p in ok]
        print(f"\n### bottomly, ~ experiment + strain (DBA/2J over C57BL/6J), level {level:g}\n",
              file=out)
        lines = []
        for method, rows in methods.items():
            row = rows[0]
            if row["status"] != "ok":
                lines.append([method, row["status"], ""])
                continue
            calls = set(filter(None, row["declared_ids"].split(",")))
            inside = (fe.fmt(share_inside(calls, union), 3)
                      if have and method not in BOTTOMLY_PEERS else "")
            lines.append([method, str(len(calls)), inside])
        markdown(["method", "declared", "share in " + " ∪ ".join(have)], lines, out)
        if have:
            print(f"\n{' ∪ '.join(have)}: {len(union)} genes", file=out)


# ----- the run -----

def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--designs", nargs="+", default=list(DESIGNS),
                   help="designs to run (names, space- or comma-separated): " + ", ".join(DESIGNS))
    p.add_argument("--bottomly", action="store_true",
                   help="the full bottomly table by ~ experiment + strain instead")
    p.add_argument("--tables", type=int, default=10, help="tables per design (default 10)")
    p.add_argument("--units", type=int, default=10000,
                   help="genes per simulated table (default 10000)")
    p.add_argument("--levels", type=float, nargs="+", default=[0.05, 0.10],
                   help="false discovery levels (default 0.05 0.10)")
    p.add_argument("--config", action="append", metavar="NAME='ARGS'",
                   help="a discotune configuration of extra analyze arguments (repeatable)")
    p.add_argument("--no-design", action="store_true",
                   help="discotune without the design only (the baseline)")
    p.add_argument("--no-peers", action="store_true", help="leave the R peers out")
    p.add_argument("--jobs", type=int, default=2, help="tables at once (default 2)")
    p.add_argument("--threads", type=int, default=3, help="threads per analysis (default 3)")
    p.add_argument("--data", default=os.path.join(os.path.dirname(fe.ROOT), "shared", "data"),
                   help="folder of the bottomly table (default ../shared/data)")
    p.add_argument("--workdir", help="folder for the tables (default: a temporary folder)")
    p.add_argument("--keep", action="store_true", help="keep the tables and the analyses' files")
    p.add_argument("--out", help="JSON of the figures and the per-run rows (default: "
                   f"{PROG}.json in --workdir, else a time-stamped file in the temporary folder)")
    p.add_argument("--summarize", metavar="FILE", help="print the tables of a saved JSON and stop")
    args = p.parse_args()
    fe.check_designs_and_levels(p, args, DESIGNS)
    if args.tables < 1 or args.units < 1 or args.jobs < 1 or args.threads < 1:
        p.error("--tables, --units, --jobs and --threads must be positive")
    needs_data = args.bottomly or any(d in args.designs for d in THINNED)
    if args.summarize is None and needs_data and not os.path.isdir(args.data):
        p.error(f"--data: {args.data} is not a folder")
    return args


def has_design_option():
    """Whether this discotune's analyze takes --design."""
    done = subprocess.run([fe.PROGRAM, "analyze", "--help"], capture_output=True, text=True)
    return "--design" in done.stdout


def report_figures(rows):
    return [dict(design=d, level=level, method=m, **figures(method_rows))
            for (d, level), methods in grouped(rows).items()
            for m, method_rows in methods.items()]


def main():
    args = parse_args()
    if args.summarize:
        if not os.path.isfile(args.summarize):
            sys.exit(f"{PROG}: {args.summarize} is missing")
        with open(args.summarize) as f:
            summarize(json.load(f))
        return
    if not os.access(fe.PROGRAM, os.X_OK):
        sys.exit(f"{PROG}: {fe.PROGRAM} is missing; build it first "
                 "(cmake --preset default && cmake --build --preset default)")
    configs = fe.parse_configs(args.config, {"discotune": []},
                               tuple(te.PEERS) + tuple(p + NO_DESIGN for p in te.PEERS), PROG)
    if any(name.endswith(NO_DESIGN) for name in configs):
        sys.exit(f"{PROG}: a --config name may not end in '{NO_DESIGN}'")
    wanted = set(BOTTOMLY_PEERS if args.bottomly else DESIGN_PEERS + BASELINE_PEERS)
    versions = {} if args.no_peers else {m: fe.r_package_version(te.PEERS[m][0])
                                         for m in te.PEERS if m in wanted}
    peers = {m: te.PEERS[m][1] for m, v in versions.items() if v}
    has_design = has_design_option()
    run = Run(args, configs, peers, has_design)
    if not has_design and not args.no_design:
        run.note("this discotune has no --design: its analyze does not take the option, so the "
                 "design runs are left out (the no-design baseline and the peers run)")
    for method, version in versions.items():
        if version is None:
            run.note(f"{method}: Rscript or the R package {te.PEERS[method][0]} is missing; the "
                     "peer is skipped")
    run.formulas = {d: (design.formula, CONTRAST) for d, design in DESIGNS.items()}
    run.formulas["bottomly"] = ("~ experiment + strain", "strain,DBA/2J,C57BL/6J")
    if args.bottomly or any(d in args.designs for d in THINNED):
        run.source = te.bottomly(args.data)
    if args.bottomly:
        tasks = [(None,)] + [(name,) for name in run.configs]
        function, describe = run.bottomly, lambda t: f"bottomly {t[0] or 'peers'}"
    else:
        tasks = [(d, i) for d in args.designs for i in range(1, args.tables + 1)]
        function, describe = run.table, lambda t: f"{t[0]} table {t[1]}"
    program_version = subprocess.run([fe.PROGRAM, "--version"], capture_output=True,
                                     text=True).stdout.strip()
    results, minutes = fe.run_in_work(args, PROG, "json", function, tasks, describe)

    methods = [*run.configs, *(p for p in DESIGN_PEERS), *(p + NO_DESIGN for p in BASELINE_PEERS)]
    order = {name: i for i, name in enumerate(methods)}
    rows = [row for task in tasks for row in results[task] if row["method"] not in run.unusable]
    designs = ["bottomly"] if args.bottomly else args.designs
    rows.sort(key=lambda r: (designs.index(r["design"]), args.levels.index(r["level"]),
                             r["table"], order.get(r["method"], len(order))))
    peer_text = ", ".join(f"{m} {v}" for m, v in versions.items() if v) or "no peers"
    what = ("the full bottomly table" if args.bottomly else
            f"{args.tables} tables per design, {args.units} genes per simulated table")
    report = {
        "mode": "bottomly" if args.bottomly else "designs",
        "header": [f"{program_version}; {peer_text}; {what}; {args.jobs} jobs x "
                   f"{args.threads} threads; {minutes:.1f} min",
                   "configurations: " + "; ".join(f"{name} = '{shlex.join(extra)}'"
                                                  for name, extra in configs.items()),
                   f"methods: NAME fits the design; NAME{NO_DESIGN}, the plain two groups of "
                   "the contrasted samples"],
        "notes": sorted(set(run.notes)),
        "designs": {d: run.formulas[d] for d in designs},
        "figures": [] if args.bottomly else report_figures(rows),
        "rows": rows,
    }
    with open(args.out, "w") as f:
        json.dump(clean(report), f, indent=1, allow_nan=False)
    with open(args.out) as f:
        summarize(json.load(f))  # from the file, so that --summarize prints the same
    print(f"\nfigures and per-run rows: {args.out}")


if __name__ == "__main__":
    main()
