#!/usr/bin/env python3
"""Does the calibrated cut hold its false discovery level on data it was not built for?

For each design, simulated tables (known truth) are analysed at each level with each
configuration of `discotune analyze`, and, when R has edgeR, with edgeR's quasi-likelihood test
(bench/peers/edger_ql.R: filterByExpr, TMM, estimateDisp, glmQLFit, glmQLFTest; a unit is
declared when its Benjamini-Hochberg adjusted p is at most the level; filtered units are not
declared). Prints per design and level one row per method: mean and 90th percentile of the
realised FDP, mean TPR, mean number declared, for designs without changed units the share of
tables with no call and the mean number of false calls, and the mean seconds. Every per-table
row goes to a TSV that --summarize prints again without running anything.

  bench/fdr_evaluation.py [--designs NAME ...] [--tables N] [--units U] [--levels L ...]
                          [--config NAME='ARGS' ...] [--no-edger] [--jobs J] [--threads T]
                          [--computed-factors] [--workdir DIR] [--keep] [--out FILE]
  bench/fdr_evaluation.py --summarize FILE

  --config NAME='ARGS'  extra `analyze` arguments of one configuration (repeatable; replaces
                        the default set: default (none: the per-unit model and the null
                        curve), common (--dispersion common: the null curve on one dispersion
                        per group), common-search (--dispersion common --calibration search:
                        the libraries' model and calibration on the fast engine)). For example
                        --config exact='--engine exact'. A configuration the program refuses
                        as a usage error (exit 64) is skipped with a note.
  --computed-factors    analyse with a sheet of the groups alone, so that the program computes
                        the scale factors (--normalisation) instead of taking the simulation's
                        own, which the sheet of `discotune simulate` gives
  --jobs J, --threads T tables analysed at once, threads of each analysis (J x T cores in all;
                        edgeR runs single-threaded inside each job)

Definitions: realised FDP = false declared / declared (0 when nothing is declared); TPR = true
declared / changed (NA, and left out of the means, when the table has no changed unit). The
90th percentile interpolates linearly between order statistics. Seconds: the summary's
timings_seconds.total for discotune; for edgeR the pipeline inside R (reading the table to the
adjusted p-values, without starting R and loading the package), the same at every level since
one run serves them all. Table k (1..N) of every design is simulated with seed k.

Environment: DISCOTUNE (default build/default/bin/discotune, relative to the project).
"""
import argparse
import concurrent.futures as cf
import csv
import json
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, os.environ.get("DISCOTUNE", "build/default/bin/discotune"))
EDGER_SCRIPT = os.path.join(ROOT, "bench", "peers", "edger_ql.R")

# The designs: name, then the simulate arguments (--units, --seed and --outdir are added).
# Heterogeneous: each unit its own dispersion around an abundance trend, with a low-count
# component in the mean counts; changed units change threefold, up or down.
HETEROGENEOUS = ["--dispersion-model", "trend", "--abundance", "real-like", "--fold", "3"]
DESIGNS = {
    "het-2+2": ["--reps", "2", "2", *HETEROGENEOUS, "--changed", "0.1"],
    "het-3+3": ["--reps", "3", "3", *HETEROGENEOUS, "--changed", "0.1"],
    "het-4+3": ["--reps", "4", "3", *HETEROGENEOUS, "--changed", "0.1"],
    "het-10+11": ["--reps", "10", "11", *HETEROGENEOUS, "--changed", "0.1"],
    "null-2+2": ["--reps", "2", "2", *HETEROGENEOUS, "--changed", "0"],
    "null-3+3": ["--reps", "3", "3", *HETEROGENEOUS, "--changed", "0"],
    "common-3+3": ["--reps", "3", "3", "--dispersion-model", "common", "--abundance", "real-like",
                   "--changed", "0.1", "--fold", "3"],
}

# The default configurations: name, then the extra analyze arguments.
CONFIGS = {
    "default": [],
    "common": ["--dispersion", "common"],
    "common-search": ["--dispersion", "common", "--calibration", "search"],
}

EDGER = "edgeR-QL"
USAGE_ERROR = 64
COLUMNS = ["design", "table", "seed", "level", "method", "status", "units", "changed",
           "declared", "false", "fdp", "tpr", "seconds"]


def fdp_of(declared, false):
    return false / declared if declared > 0 else 0.0


def tpr_of(declared, false, changed):
    return (declared - false) / changed if changed > 0 else math.nan


def read_truth(path):
    """The ids of the changed units, from the truth table's id and changed columns."""
    with open(path, newline="") as f:
        reader = csv.DictReader(f, delimiter="\t")
        return {row["id"] for row in reader if row["changed"] == "yes"}


def read_groups(path):
    """The sample sheet's two groups, in order of first appearance: two lists of names."""
    groups = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            groups.setdefault(row["group"], []).append(row["sample"])
    if len(groups) != 2:
        raise RuntimeError(f"{path}: expected two groups, found {len(groups)}")
    return list(groups.values())


def run_peer(script, counts, groups, level, padj_file, design=None):
    """Runs a peer's R script (bench/peers/) on two groups of a count table, single-threaded,
    asking it to write every unit's adjusted p to padj_file: the finished process, the seconds it
    reports and the (id, padj) pairs of the units it tested (seconds and pairs None on failure).
    With design = (sample sheet TSV, formula) the peer fits every sample of the sheet by the
    formula and tests the condition level of group 2 over that of group 1 (bench/peers/design.R)."""
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    cmd = ["Rscript", script, counts, ",".join(groups[0]), ",".join(groups[1]), f"{level:g}",
           padj_file, *(design or ())]
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return done, None, None
    seconds = float(done.stdout.split()[0])
    with open(padj_file, newline="") as f:
        padj = [(row["id"], float(row["padj"]))
                for row in csv.DictReader(f, delimiter="\t") if row["padj"] != "NA"]
    return done, seconds, padj


class Run:
    """One evaluation: its settings, the configurations found unusable and the notes."""

    PROG = "fdr_evaluation"  # the name the notes start with

    def __init__(self, args, configs, edger):
        self.args = args
        self.configs = configs
        self.edger = edger
        self.lock = threading.Lock()
        self.unusable = {}  # configuration name: the program's message
        self.notes = []

    def note(self, text):
        with self.lock:
            self.notes.append(text)
        print(f"{self.PROG}: {text}", file=sys.stderr, flush=True)

    def mark_unusable(self, name, message):
        with self.lock:
            if name in self.unusable:
                return
            self.unusable[name] = message
        self.note(f"configuration {name} ({shlex.join(self.configs[name])}) skipped: the "
                  f"program rejects it as a usage error: {message}")

    def row(self, design, index, level, method, status, **values):
        row = {"design": design, "table": index, "seed": index, "level": level,
               "method": method, "status": status, "units": self.args.units}
        row.update(values)
        return row

    def analyze(self, design, index, data, level, name, changed):
        out = os.path.join(data, f"{name}-{level:g}")
        sheet = "simulated.groups.csv" if self.args.computed_factors else "simulated.samples.csv"
        cmd = [PROGRAM, "analyze", "-q", "--counts", os.path.join(data, "simulated.counts.tsv"),
               "--samples", os.path.join(data, sheet),
               "--truth", os.path.join(data, "simulated.truth.tsv"), "--fdr", f"{level:g}",
               "--threads", str(self.args.threads), "--outdir", out, *self.configs[name]]
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode == USAGE_ERROR:
            lines = done.stderr.strip().splitlines()
            self.mark_unusable(name, lines[0] if lines else "(no message)")
            return None
        if done.returncode != 0:
            tail = " / ".join(done.stderr.strip().splitlines()[-3:])
            self.note(f"{design} table {index}, {name} at {level:g}: exit {done.returncode}: {tail}")
            return self.row(design, index, level, name, f"failed-{done.returncode}",
                            changed=len(changed))
        with open(os.path.join(out, "discotune.summary.json")) as f:
            summary = json.load(f)
        truth = summary["truth"]
        declared, false = truth["declared"], truth["false_discoveries"]
        fdp, tpr = truth["realised_fdp"], truth["true_positive_rate"]
        if truth["changed"] != len(changed) or abs(fdp - fdp_of(declared, false)) > 1e-12 or (
                changed and abs(tpr - tpr_of(declared, false, len(changed))) > 1e-12):
            self.note(f"{design} table {index}, {name} at {level:g}: the summary's truth figures "
                      f"disagree with the truth table and the definitions: {truth}")
        if not changed:
            tpr = math.nan  # undefined with no changed unit (the summary holds null)
        if not self.args.keep:
            shutil.rmtree(out)
        return self.row(design, index, level, name, "ok", changed=len(changed), declared=declared,
                        false=false, fdp=fdp, tpr=tpr,
                        seconds=summary["timings_seconds"]["total"])

    def edger_rows(self, design, index, data, changed):
        groups = read_groups(os.path.join(data, "simulated.samples.csv"))
        done, seconds, padj = run_peer(EDGER_SCRIPT, os.path.join(data, "simulated.counts.tsv"),
                                       groups, self.args.levels[0],
                                       os.path.join(data, "edger.padj.tsv"))
        if done.returncode != 0:
            tail = " / ".join(done.stderr.strip().splitlines()[-3:])
            self.note(f"{design} table {index}, edgeR: exit {done.returncode}: {tail}")
            return [self.row(design, index, level, EDGER, f"failed-{done.returncode}",
                             changed=len(changed)) for level in self.args.levels]
        rows = []
        for level in self.args.levels:
            calls = [unit for unit, p in padj if p <= level]
            false = sum(1 for unit in calls if unit not in changed)
            rows.append(self.row(design, index, level, EDGER, "ok", changed=len(changed),
                                 declared=len(calls), false=false,
                                 fdp=fdp_of(len(calls), false),
                                 tpr=tpr_of(len(calls), false, len(changed)), seconds=seconds))
        return rows

    def table(self, design, index):
        """Simulates table `index` of `design` and runs every method on it: its rows."""
        data = os.path.join(self.args.work, f"{design}-{index:02d}")
        cmd = [PROGRAM, "simulate", "--outdir", data, "--units", str(self.args.units),
               "--seed", str(index), *DESIGNS[design]]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        changed = read_truth(os.path.join(data, "simulated.truth.tsv"))
        if self.args.computed_factors:
            with open(os.path.join(data, "simulated.samples.csv"), newline="") as f:
                sheet = [(row["sample"], row["group"]) for row in csv.DictReader(f)]
            with open(os.path.join(data, "simulated.groups.csv"), "w", newline="") as f:
                csv.writer(f, lineterminator="\n").writerows([("sample", "group"), *sheet])
        rows = []
        for level in self.args.levels:
            for name in self.configs:
                if name not in self.unusable:
                    row = self.analyze(design, index, data, level, name, changed)
                    if row is not None:
                        rows.append(row)
        if self.edger:
            rows.extend(self.edger_rows(design, index, data, changed))
        if not self.args.keep:
            shutil.rmtree(data)
        return rows


# ----- summaries -----

def number(text):
    return math.nan if text in ("", "NA") else float(text)


def mean(values):
    values = [v for v in values if not math.isnan(v)]
    return sum(values) / len(values) if values else math.nan


def percentile(values, share):
    values = sorted(v for v in values if not math.isnan(v))
    if not values:
        return math.nan
    position = share * (len(values) - 1)
    low = math.floor(position)
    high = min(low + 1, len(values) - 1)
    return values[low] + (position - low) * (values[high] - values[low])


def fmt(value, digits):
    return "NA" if math.isnan(value) else f"{value:.{digits}f}"


def write_tsv(path, rows, header_lines, columns=COLUMNS):
    with open(path, "w", newline="") as f:
        for line in header_lines:
            f.write(f"# {line}\n")
        f.write("\t".join(columns) + "\n")
        for row in rows:
            fields = []
            for column in columns:
                value = row.get(column, math.nan)
                if isinstance(value, float):
                    value = "NA" if math.isnan(value) else repr(value)
                fields.append(str(value))
            f.write("\t".join(fields) + "\n")


def read_tsv(path):
    header_lines, lines = [], []
    with open(path, newline="") as f:
        for line in f:
            if line.startswith("#"):
                header_lines.append(line[1:].strip())
            else:
                lines.append(line)
    return header_lines, list(csv.DictReader(lines, delimiter="\t"))


def grouped_rows(header_lines, rows, out):
    """Prints the header lines; returns the rows grouped by (design, level), then by method, in
    the rows' order, and the width of the widest method name (at least 6)."""
    for line in header_lines:
        print(line, file=out)
    groups = {}
    for row in rows:
        groups.setdefault((row["design"], row["level"]), {}).setdefault(row["method"], []).append(row)
    width = max([len(m) for methods in groups.values() for m in methods] + [6])
    return groups, width


def summarize(header_lines, rows, out=sys.stdout):
    """Prints one table per design and level, in the rows' order, one line per method."""
    groups, width = grouped_rows(header_lines, rows, out)
    for (design, level), methods in groups.items():
        every = [row for method_rows in methods.values() for row in method_rows]
        null = all(number(row["changed"]) == 0 for row in every)
        tables = len({row["table"] for row in every})
        changed = mean([number(row["changed"]) for row in every])
        what = "no changed unit" if null else f"{changed:.0f} changed"
        print(f"\n{design}, level {level}: {tables} tables of {every[0]['units']} units, {what}",
              file=out)
        if null:
            head = ["n", "mean FDP", "p90 FDP", "no call", "mean false", "mean decl", "mean s"]
        else:
            head = ["n", "mean FDP", "p90 FDP", "mean TPR", "mean decl", "mean s"]
        print(f"  {'method':<{width}} " + " ".join(f"{h:>10}" for h in head), file=out)
        for method, method_rows in methods.items():
            ok = [row for row in method_rows if row["status"] == "ok"]
            fdp = [number(row["fdp"]) for row in ok]
            declared = [number(row["declared"]) for row in ok]
            cells = [str(len(ok)), fmt(mean(fdp), 4), fmt(percentile(fdp, 0.9), 4)]
            if null:
                share = sum(1 for d in declared if d == 0) / len(ok) if ok else math.nan
                cells += [fmt(share, 2), fmt(mean([number(row["false"]) for row in ok]), 1)]
            else:
                cells.append(fmt(mean([number(row["tpr"]) for row in ok]), 4))
            cells += [fmt(mean(declared), 1), fmt(mean([number(row["seconds"]) for row in ok]), 2)]
            failed = len(method_rows) - len(ok)
            tail = f"   ({failed} failed)" if failed else ""
            print(f"  {method:<{width}} " + " ".join(f"{c:>10}" for c in cells) + tail, file=out)


# ----- the run -----

def r_package_version(package):
    """The R package's version when Rscript and the package are there, else None."""
    if shutil.which("Rscript") is None:
        return None
    done = subprocess.run(["Rscript", "-e", f'if (!requireNamespace("{package}", quietly = TRUE)) '
                           f'quit(status = 3); cat(as.character(packageVersion("{package}")))'],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def edger_version():
    """edgeR's version when Rscript and the package are there, else None."""
    return r_package_version("edgeR")


def parse_configs(values, defaults=CONFIGS, reserved=(EDGER,), prog="fdr_evaluation"):
    """The --config values as name: argument list; `defaults` when there are none."""
    if not values:
        return dict(defaults)
    configs = {}
    for value in values:
        name, sep, extra = value.partition("=")
        if not sep or not name or name in reserved or name in configs:
            sys.exit(f"{prog}: --config {value!r}: expected a new NAME='ARGS'")
        configs[name] = shlex.split(extra)
    return configs


def run_tasks(function, tasks, jobs, describe):
    """function(*task) for every task, `jobs` at once, with a progress line per finished task:
    task: its result. The first exception cancels the tasks not yet started and is raised."""
    start = time.monotonic()
    results = {}
    with cf.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(function, *task): task for task in tasks}
        try:
            for done, future in enumerate(cf.as_completed(futures), 1):
                task = futures[future]
                results[task] = future.result()
                print(f"[{done}/{len(tasks)}] {describe(task)} "
                      f"({time.monotonic() - start:.0f} s)", file=sys.stderr, flush=True)
        except BaseException:
            pool.shutdown(wait=True, cancel_futures=True)
            raise
    return results


def check_designs_and_levels(p, args, designs):
    """Splits args.designs at commas and rejects a name not in `designs` or a level outside
    (0, 1), through the parser `p`."""
    args.designs = [d for value in args.designs for d in value.split(",") if d]
    unknown = [d for d in args.designs if d not in designs]
    if unknown:
        p.error(f"unknown design(s) {', '.join(unknown)}; known: {', '.join(designs)}")
    if not all(0 < level < 1 for level in args.levels):
        p.error("every level must lie between 0 and 1")


def run_in_work(args, prog, extension, function, tasks, describe):
    """Makes the work folder args.work (inside --workdir when given), sets args.out's default
    (PROG.EXTENSION in --workdir, else a time-stamped file in the temporary folder), runs
    run_tasks there and removes the folder unless --keep: the results and the minutes taken."""
    if args.workdir:
        os.makedirs(args.workdir, exist_ok=True)
    args.work = tempfile.mkdtemp(prefix=prog.replace("_", "-") + "-", dir=args.workdir)
    if args.out is None:
        stamp = time.strftime("%Y%m%d-%H%M%S")
        args.out = (os.path.join(args.workdir, f"{prog}.{extension}") if args.workdir else
                    os.path.join(tempfile.gettempdir(), f"{prog}-{stamp}.{extension}"))
    start = time.monotonic()
    try:
        results = run_tasks(function, tasks, args.jobs, describe)
    finally:
        if args.keep:
            print(f"{prog}: data kept in {args.work}", file=sys.stderr)
        else:
            shutil.rmtree(args.work, ignore_errors=True)
    return results, (time.monotonic() - start) / 60


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--designs", nargs="+", default=list(DESIGNS),
                   help="designs to run (names, space- or comma-separated): " + ", ".join(DESIGNS))
    p.add_argument("--tables", type=int, default=10, help="tables per design (default 10)")
    p.add_argument("--units", type=int, default=10000, help="units per table (default 10000)")
    p.add_argument("--levels", type=float, nargs="+", default=[0.05, 0.10],
                   help="false discovery levels (default 0.05 0.10)")
    p.add_argument("--config", action="append", metavar="NAME='ARGS'",
                   help="a configuration of extra analyze arguments (repeatable)")
    p.add_argument("--no-edger", action="store_true", help="leave edgeR out")
    p.add_argument("--computed-factors", action="store_true",
                   help="a sheet without the simulation's scale factors: the program computes them")
    p.add_argument("--jobs", type=int, default=2, help="tables at once (default 2)")
    p.add_argument("--threads", type=int, default=3, help="threads per analysis (default 3)")
    p.add_argument("--workdir", help="folder for the data (default: a temporary folder)")
    p.add_argument("--keep", action="store_true", help="keep the data and the analyses' files")
    p.add_argument("--out", help="per-table TSV (default: fdr_evaluation.tsv in --workdir, else "
                   "a time-stamped file in the temporary folder)")
    p.add_argument("--summarize", metavar="FILE", help="print the tables of a saved TSV and stop")
    args = p.parse_args()
    check_designs_and_levels(p, args, DESIGNS)
    if args.tables < 1 or args.units < 1 or args.jobs < 1 or args.threads < 1:
        p.error("--tables, --units, --jobs and --threads must be positive")
    return args


def main():
    args = parse_args()
    if args.summarize:
        summarize(*read_tsv(args.summarize))
        return
    if not os.access(PROGRAM, os.X_OK):
        sys.exit(f"fdr_evaluation: {PROGRAM} is missing; build it first "
                 "(cmake --preset default && cmake --build --preset default)")
    configs = parse_configs(args.config)
    version = None if args.no_edger else edger_version()
    run = Run(args, configs, version is not None)
    if not args.no_edger and version is None:
        run.note("edgeR: Rscript or the R package edgeR is missing (Debian: r-bioc-edger); "
                 "the peer is skipped")
    program_version = subprocess.run([PROGRAM, "--version"], capture_output=True,
                                     text=True).stdout.strip()

    tasks = [(design, index) for design in args.designs for index in range(1, args.tables + 1)]
    results, minutes = run_in_work(args, "fdr_evaluation", "tsv", run.table, tasks,
                                   lambda task: f"{task[0]} table {task[1]}")

    order = {name: i for i, name in enumerate([*configs, EDGER])}
    rows = [row for task in tasks for row in results[task] if row["method"] not in run.unusable]
    rows.sort(key=lambda r: (args.designs.index(r["design"]), args.levels.index(r["level"]),
                             r["table"], order[r["method"]]))
    peer = f"edgeR {version} (quasi-likelihood)" if version else "no edgeR"
    header = [f"{program_version}; {peer}; {args.tables} tables per design, {args.units} units, "
              f"{args.jobs} jobs x {args.threads} threads; {minutes:.1f} min",
              "configurations: " + "; ".join(f"{name} = '{shlex.join(extra)}'"
                                             for name, extra in configs.items())]
    header += [f"note: {text}" for text in sorted(set(run.notes))]
    write_tsv(args.out, rows, header)
    summarize(*read_tsv(args.out))  # from the file, so that --summarize prints the same
    print(f"\nper-table rows: {args.out}")


if __name__ == "__main__":
    main()
