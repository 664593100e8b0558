#!/usr/bin/env bash
# Do two builds of the analysis program write the same bytes? Runs both programs on the same
# inputs, each in its own temporary folder, and compares every file they write, so that a
# restructuring can show that every number of both engines stayed byte-identical.
#
#   bench/outputs_identical.sh REFERENCE_PROGRAM CANDIDATE_PROGRAM [--quick]
#
# Each program is a built `discotune`. The cases (--quick: the example's alone):
#   - the bundled example: the fast engine's defaults with --report and the draws of two units;
#     --engine exact (with --report); the fast engine with --dispersion common, with
#     --calibration search, and with --chains 1;
#   - pasilla and bottomly from the shared data folder (skipped with a note when absent): the
#     fast engine's defaults, and on pasilla the exact engine with a shorter calibration
#     (--n-sim 2000 --calibration-keep 50 --calibration-burnin 50: its defaults take some four
#     minutes there);
#   - tables written by `discotune simulate` (designs and seeds as in bench/fdr_evaluation.py,
#     2,000 units): each program's simulate files are compared, and the reference's tables are
#     analysed by both with the fast engine's defaults and with the exact engine;
#   - `discotune report --summary` rebuilding the report of the example's runs from their files:
#     compared across the programs and with the report analyze wrote;
#   - the example's first case again with the candidate at --threads 1, against its run at
#     the usual thread count.
# Every analysis runs with -q and --threads $THREADS. Compared are each case's output files,
# its standard output and error, and its exit status (which must be 0).
#
# Masked, and nothing else (every other byte is compared as written):
#   - in PREFIX.summary.json, the values of timings_seconds.reading,
#     timings_seconds.two_group_means, timings_seconds.pooled_means,
#     timings_seconds.calibration and timings_seconds.total (wall times: they differ between
#     two runs of the same program); in the thread-count check also settings.threads;
#   - in the standard output of analyze, the run's time in the summary line, "(0.5 s in all)";
#   - in the thread-count check alone, the report's settings row "<tr><th>threads</th>...".
# The HTML report embeds no timings, so it is otherwise compared unmasked. The summary names
# its outputs by the relative paths given, the same in every folder, and its inputs by absolute
# paths, the same for both programs.
#
# Environment: THREADS (default 8), SHARED_DATA (default ../shared/data beside the project),
# CANDIDATE_ARGS (extra arguments of every `analyze` of the candidate, e.g. "--seed 7" to see
# the check fail), KEEP_WORK=1 (keep the temporary folder and print its path).
# Prints one line per compared file, then "N passed, N failed"; exits 1 on any difference.
# About two minutes in all at 8 threads (--quick: half a minute); not part of ctest or CI.
set -euo pipefail

usage() {
  echo "usage: bench/outputs_identical.sh REFERENCE_PROGRAM CANDIDATE_PROGRAM [--quick]" >&2
  exit 64
}
quick=0
programs=()
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    -*) usage ;;
    *) programs+=("$arg") ;;
  esac
done
((${#programs[@]} == 2)) || usage
for program in "${programs[@]}"; do
  if [[ ! -x $program ]]; then
    echo "outputs_identical.sh: $program is not an executable program" >&2
    exit 64
  fi
done
reference=$(realpath "${programs[0]}")
candidate=$(realpath "${programs[1]}")
root=$(realpath "$(dirname "$0")/..")
shared=${SHARED_DATA:-$root/../shared/data}
threads=${THREADS:-8}
read -r -a candidate_args <<<"${CANDIDATE_ARGS:-}"

work=$(mktemp -d "${TMPDIR:-/tmp}/discotune-identical-XXXXXX")
if [[ ${KEEP_WORK:-0} == 1 ]]; then
  echo "outputs_identical.sh: the runs are kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/reference" "$work/candidate" "$work/candidate-threads"
log=$work/comparisons.txt
: >"$log"

# The comparison of two files or folders (recursively, by relative name): one line each.
cat >"$work/compare.py" <<'PYTHON'
import json
import os
import re
import sys

TIMINGS = ["timings_seconds/" + key for key in
           ("reading", "two_group_means", "pooled_means", "calibration", "total")]
MASK = '"<masked>"'
ENTRY = re.compile(r'^(\s*)(?:"((?:[^"\\]|\\.)*)":\s*)?(.*?)(,?)$')


def mask_json(text, paths):
    """The pretty-printed JSON text with the values at the slash-separated paths replaced."""
    stack, lines = [], []
    for line in text.split("\n"):
        indent, key, value, comma = ENTRY.match(line).groups()
        if value in ("}", "]"):
            stack.pop()
        elif key is not None and "/".join(stack[1:] + [key]) in paths and value not in ("{", "["):
            line = f'{indent}"{key}": {MASK}{comma}'
        elif value in ("{", "["):
            stack.append(key if key is not None else "[]")
        lines.append(line)
    masked = "\n".join(lines)
    check_masked(json.loads(text), json.loads(masked), paths)
    return masked


def check_masked(original, masked, paths):
    """Fails unless every masked path that the original holds now holds the mask alone."""
    for path in paths:
        before, after = original, masked
        for key in path.split("/"):
            if not isinstance(before, dict) or key not in before:
                break
            before, after = before[key], after[key]
        else:
            if after != "<masked>":
                raise SystemExit(f"compare.py: could not mask {path}")


def masked(path, extra):
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)
    if name.endswith(".summary.json"):
        return mask_json(data.decode(), set(TIMINGS + extra)).encode()
    if name.endswith(".html") and "settings/threads" in extra:
        return re.sub(rb"^<tr><th>threads</th><td>[0-9]+</td></tr>$",
                      b"<tr><th>threads</th><td>&lt;masked&gt;</td></tr>", data, flags=re.M)
    if name == "stdout":
        return re.sub(rb"^(summary: .*) \([0-9.]+ s in all\)$", rb"\1 (<masked> s in all)", data,
                      flags=re.M)
    return data


def excerpt(line, column):
    start = max(0, column - 40)
    text = line[start:start + 100].decode(errors="replace")
    return ("..." if start else "") + repr(text)[1:-1]


def first_difference(a, b):
    lines_a, lines_b = a.split(b"\n"), b.split(b"\n")
    for number, (line_a, line_b) in enumerate(zip(lines_a, lines_b), 1):
        if line_a != line_b:
            column = next((i for i, (x, y) in enumerate(zip(line_a, line_b)) if x != y),
                          min(len(line_a), len(line_b)))
            return (f"line {number}, column {column + 1}: {excerpt(line_a, column)} | "
                    f"{excerpt(line_b, column)}")
    return f"line {min(len(lines_a), len(lines_b)) + 1}: one file ends there"


def compare_file(label, a, b, extra):
    if os.path.basename(a) == "exit":
        codes = [open(p).read().strip() for p in (a, b)]
        if codes != ["0", "0"]:
            tails = [" / ".join(open(os.path.join(os.path.dirname(p), "stderr")).read()
                                .strip().splitlines()[-2:]) or "no message" for p in (a, b)]
            return f"FAILED   {label}: exit {codes[0]} ({tails[0]}) | {codes[1]} ({tails[1]})"
    data_a, data_b = masked(a, extra), masked(b, extra)
    if data_a == data_b:
        return f"same     {label}"
    return f"DIFFERS  {label}: {first_difference(data_a, data_b)}"


def files(folder):
    found = set()
    for parent, _, names in os.walk(folder):
        found.update(os.path.relpath(os.path.join(parent, n), folder) for n in names)
    return found


def main():
    args = sys.argv[1:]
    extra, names = [], ["reference", "candidate"]
    while args[0].startswith("--"):
        if args[0] == "--mask-threads":
            extra = ["settings/threads"]
        elif args[0] == "--names":
            names, args = args[1].split(","), args[1:]
        args = args[1:]
    label, a, b = args
    if os.path.isfile(a) and os.path.isfile(b):
        print(compare_file(label, a, b, extra))
        return
    in_a, in_b = files(a), files(b)
    for name in sorted(in_a | in_b):
        where = os.path.join(label, name)
        if name not in in_b:
            print(f"DIFFERS  {where}: only in the {names[0]} run")
        elif name not in in_a:
            print(f"DIFFERS  {where}: only in the {names[1]} run")
        else:
            print(compare_file(where, os.path.join(a, name), os.path.join(b, name), extra))


main()
PYTHON

# compare [--mask-threads] [--names NAME,NAME] LABEL A B: prints and logs one line per file.
compare() {
  python3 "$work/compare.py" "$@" | tee -a "$log"
}

# run SIDE PROGRAM NAME COMMAND ARGS...: one run of PROGRAM inside SIDE/NAME, its standard
# output, error and exit status beside its files (outdir "out").
run() {
  local side=$1 program=$2 name=$3
  shift 3
  local dir=$work/$side/$name
  mkdir -p "$dir"
  local status=0
  (cd "$dir" && "$program" "$@" >stdout 2>stderr) || status=$?
  echo "$status" >"$dir/exit"
}

analyze_in() {  # SIDE PROGRAM NAME THREADS ARGS...: one analysis, quiet, outdir "out"
  local side=$1 program=$2 name=$3 count=$4
  shift 4
  local extra=()
  [[ $side == candidate* ]] && extra=("${candidate_args[@]}")
  run "$side" "$program" "$name" analyze -q --threads "$count" --outdir out "$@" "${extra[@]}"
}

# analyze NAME ARGS...: the case with both programs, then the comparison of their folders.
# The exact engine's runs go at once (its calibration runs on one core), the others in turn.
analyze() {
  local name=$1
  shift
  if [[ " $* " == *" --engine exact "* ]]; then
    analyze_in reference "$reference" "$name" "$threads" "$@" &
    analyze_in candidate "$candidate" "$name" "$threads" "$@" &
    wait
  else
    analyze_in reference "$reference" "$name" "$threads" "$@"
    analyze_in candidate "$candidate" "$name" "$threads" "$@"
  fi
  compare "$name" "$work/reference/$name" "$work/candidate/$name"
}

# rebuilt NAME: `report --summary` on the case's files, with both programs; compared across
# them and with the report analyze wrote.
rebuilt() {
  local name=$1 side program
  for side in reference candidate; do
    program=$reference
    [[ $side == candidate ]] && program=$candidate
    run "$side" "$program" "$name-report" report --summary "../$name/out/discotune.summary.json" \
      --output rebuilt.html
  done
  compare "$name-report" "$work/reference/$name-report" "$work/candidate/$name-report"
  for side in reference candidate; do
    compare "$side: $name report rebuilt vs written" "$work/$side/$name-report/rebuilt.html" \
      "$work/$side/$name/out/discotune.report.html"
  done
}

example=(--counts "$root/examples/example.counts.tsv" --samples "$root/examples/example.samples.csv"
  --truth "$root/examples/example.truth.tsv")
first=(--report --draws-units "unit000001,unit000003")

analyze example-fast "${example[@]}" "${first[@]}"
analyze example-exact "${example[@]}" --engine exact --report
analyze example-common "${example[@]}" --dispersion common
analyze example-search "${example[@]}" --calibration search
analyze example-chains-1 "${example[@]}" --chains 1
rebuilt example-fast
rebuilt example-exact

# The thread count: the candidate's first case at one thread against its run above.
analyze_in candidate-threads "$candidate" example-fast 1 "${example[@]}" "${first[@]}"
compare --mask-threads --names "threads 1,threads $threads" "threads 1 vs $threads: example-fast" \
  "$work/candidate-threads/example-fast" "$work/candidate/example-fast"

if ((quick == 0)); then
  pasilla=$shared/pasilla/pasilla_gene_counts.tsv
  if [[ -f $pasilla ]]; then
    pasilla_args=(--counts "$pasilla" --group1 "untreated1,untreated2,untreated3,untreated4"
      --group2 "treated1,treated2,treated3")
    analyze pasilla-fast "${pasilla_args[@]}"
    analyze pasilla-exact "${pasilla_args[@]}" --engine exact --n-sim 2000 \
      --calibration-keep 50 --calibration-burnin 50
  else
    echo "note: pasilla: $pasilla is not present; skipped"
  fi
  bottomly=$shared/bottomly/bottomly_count_table.tsv
  if [[ -f $bottomly ]]; then
    # The strain of each sample, from the phenotype table.
    pheno=$shared/bottomly/bottomly_phenodata.tsv
    group1=$(awk -F'\t' 'NR > 1 && $3 == "C57BL/6J" {print $1}' "$pheno" | paste -sd,)
    group2=$(awk -F'\t' 'NR > 1 && $3 == "DBA/2J" {print $1}' "$pheno" | paste -sd,)
    analyze bottomly-fast --counts "$bottomly" --group1 "$group1" --group2 "$group2"
  else
    echo "note: bottomly: $bottomly is not present; skipped"
  fi

  # Simulated tables: NAME, then the simulate arguments (heterogeneous dispersions, as the
  # false discovery evaluation draws them).
  heterogeneous=(--dispersion-model trend --abundance real-like --fold 3)
  declare -A designs=(
    [het-2+2-seed1]="--seed 1 --reps 2 2 --changed 0.1"
    [het-3+3-seed2]="--seed 2 --reps 3 3 --changed 0.1"
    [het-10+11-seed3]="--seed 3 --reps 10 11 --changed 0.1"
    [null-3+3-seed1]="--seed 1 --reps 3 3 --changed 0"
  )
  for design in $(printf '%s\n' "${!designs[@]}" | sort); do
    read -r -a design_args <<<"${designs[$design]}"
    run reference "$reference" "simulate-$design" simulate --outdir out "${design_args[@]}" \
      "${heterogeneous[@]}"
    run candidate "$candidate" "simulate-$design" simulate --outdir out "${design_args[@]}" \
      "${heterogeneous[@]}"
    compare "simulate-$design" "$work/reference/simulate-$design" \
      "$work/candidate/simulate-$design"
    data=$work/reference/simulate-$design/out
    table=(--counts "$data/simulated.counts.tsv" --samples "$data/simulated.samples.csv"
      --truth "$data/simulated.truth.tsv")
    analyze "$design-fast" "${table[@]}"
    analyze "$design-exact" "${table[@]}" --engine exact
  done
fi

passed=$(grep -c '^same ' "$log" || true)
failed=$(grep -vc '^same ' "$log" || true)
echo "$passed passed, $failed failed"
((failed == 0))
