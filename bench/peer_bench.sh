#!/usr/bin/env bash
# Wall time and peak memory of `discotune analyze` with its default settings beside edgeR's
# quasi-likelihood pipeline (bench/peers/edger_ql.R) and DESeq2's standard pipeline
# (bench/peers/deseq2.R), per table and core count, with the ratios discotune/peer and, beside
# each discotune row, its convergence figures from the summary JSON.
#
#   bench/peer_bench.sh [--tables "NAME ..."] [--cores "N M ..."] [--first-core C] [--repeats R]
#
# Tables (default: all): pasilla and bottomly (the real tables of the shared data), 10k, 100k
# and 300k (simulated, that many units, 3 v 3) and 50v50 (simulated, 20,000 units, 50 v 50);
# the simulated ones come from `discotune simulate --seed 1`, untimed. --cores (default "2"):
# each run is pinned with `taskset -c` to that many cores, C to C+N-1 (--first-core, default 0),
# and discotune gets --threads N; the R pipelines run on the same cores (they use one thread,
# bar what R's BLAS does). Every figure is the median of --repeats runs (default 3), measured
# by `/usr/bin/time -f "%e %M"` around the whole process (R's start-up and package loading
# included). discotune's groups are given as --group1/--group2, so it computes its own scale
# factors as the peers do. Convergence: the largest R-hat and the smallest bulk and tail ESS
# over diagnostics.parameters, the largest share_above_rhat over diagnostics.units, and whether
# the summary has warnings (they are the same in every repeat: the seed fixes the numbers).
# When Rscript or a peer's package is missing the script says so and prints the other rows.
#
# Environment: DISCOTUNE (the program; default build/default/bin/discotune), SHARED_DATA
# (default: the default build's DISCOTUNE_SHARED_DATA, else ../shared/data beside the project).
set -euo pipefail
cd "$(dirname "$0")/.."

all_tables="pasilla bottomly 10k 100k 300k 50v50"
tables=$all_tables
core_counts=2
first_core=0
repeats=3
while (($# > 0)); do
  case $1 in
    --tables | --cores | --first-core | --repeats)
      if (($# < 2)); then echo "peer_bench.sh: $1 needs a value" >&2; exit 64; fi
      case $1 in
        --tables) tables=$2 ;;
        --cores) core_counts=$2 ;;
        --first-core) first_core=$2 ;;
        --repeats) repeats=$2 ;;
      esac
      shift ;;
    *) echo "peer_bench.sh: unknown argument $1" >&2; exit 64 ;;
  esac
  shift
done
for name in $tables; do
  if [[ " $all_tables " != *" $name "* ]]; then
    echo "peer_bench.sh: unknown table $name (known: $all_tables)" >&2; exit 64
  fi
done
if [[ ! $first_core =~ ^[0-9]+$ || ! $repeats =~ ^[1-9][0-9]*$ ]]; then
  echo "peer_bench.sh: --first-core needs a whole number, --repeats a positive one" >&2; exit 64
fi
for n in $core_counts; do
  if [[ ! $n =~ ^[1-9][0-9]*$ ]] || ((first_core + n > $(nproc --all))); then
    echo "peer_bench.sh: $n cores from core $first_core do not fit in $(nproc --all) CPUs" >&2
    exit 64
  fi
done
for tool in /usr/bin/time taskset python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "peer_bench.sh: $tool is missing" >&2; exit 1
  fi
done
program=${DISCOTUNE:-build/default/bin/discotune}
if [[ ! -x "$program" ]]; then
  echo "peer_bench.sh: $program is not built (cmake --preset default && cmake --build" \
    "--preset default, or set DISCOTUNE)" >&2
  exit 1
fi
configured=$(sed -n 's/^DISCOTUNE_SHARED_DATA:PATH=//p' build/default/CMakeCache.txt 2>/dev/null || true)
shared=${SHARED_DATA:-${configured:-../shared/data}}
work=$(mktemp -d "${TMPDIR:-/tmp}/discotune-peer-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The peers R can run: label, script, package.
peers=()
declare -A peer_script=([edgeR]=bench/peers/edger_ql.R [DESeq2]=bench/peers/deseq2.R)
declare -A peer_label=([edgeR]="edgeR QL" [DESeq2]="DESeq2")
for package in edgeR DESeq2; do
  if ! command -v Rscript >/dev/null; then
    echo "peer_bench.sh: Rscript is not installed (Debian: r-base-core); discotune alone" >&2
    break
  fi
  if Rscript -e "quit(status = !requireNamespace('$package', quietly = TRUE))" 2>/dev/null; then
    peers+=("$package")
  else
    echo "peer_bench.sh: the R package $package is not installed" \
      "(Debian: r-bioc-${package,,}); its rows are left out" >&2
  fi
done

# The tables: counts file and the two groups.
declare -A counts group1 group2
sim_groups() {  # NAME REPS: control_1..REPS and treated_1..REPS
  group1[$1]=$(seq -f "control_%g" "$2" | paste -sd,)
  group2[$1]=$(seq -f "treated_%g" "$2" | paste -sd,)
}
prepare() {  # NAME: fills counts/group1/group2, or says why the table is skipped
  local name=$1 units reps
  case $name in
    pasilla)
      counts[$name]=$shared/pasilla/pasilla_gene_counts.tsv
      group1[$name]=untreated1,untreated2,untreated3,untreated4
      group2[$name]=treated1,treated2,treated3 ;;
    bottomly)
      counts[$name]=$shared/bottomly/bottomly_count_table.tsv
      local pheno=$shared/bottomly/bottomly_phenodata.tsv
      [[ -f $pheno ]] || { echo "bottomly: $pheno is not present; skipped"; return 1; }
      group1[$name]=$(awk -F'\t' 'NR > 1 && $3 == "C57BL/6J" {print $1}' "$pheno" | paste -sd,)
      group2[$name]=$(awk -F'\t' 'NR > 1 && $3 == "DBA/2J" {print $1}' "$pheno" | paste -sd,) ;;
    *)
      case $name in
        50v50) units=20000 reps=50 ;;
        *) units=$((${name%k} * 1000)) reps=3 ;;
      esac
      taskset -c "$first_core" "$program" simulate --outdir "$work/table-$name" --units "$units" \
        --reps "$reps" "$reps" --seed 1 >/dev/null
      counts[$name]=$work/table-$name/simulated.counts.tsv
      sim_groups "$name" "$reps" ;;
  esac
  [[ -f ${counts[$name]} ]] || { echo "$name: ${counts[$name]} is not present; skipped"; return 1; }
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# measure TAG CORES COMMAND...: runs COMMAND --repeats times pinned to CORES cores; sets
# $wall (s) and $peak (MiB), the medians, or returns 1 with the failing run's error shown.
measure() {
  local tag=$1 n=$2 i
  shift 2
  local cpus=$first_core-$((first_core + n - 1))
  for ((i = 1; i <= repeats; i++)); do
    if ! /usr/bin/time -f "%e %M" -o "$work/$tag.$i.time" taskset -c "$cpus" "$@" \
      >"$work/$tag.$i.out" 2>"$work/$tag.$i.err"; then
      echo "$tag: the run failed:" >&2
      tail -n 5 "$work/$tag.$i.err" >&2
      return 1
    fi
  done
  wall=$(for ((i = 1; i <= repeats; i++)); do tail -n 1 "$work/$tag.$i.time"; done |
    cut -d' ' -f1 | median)
  peak=$(for ((i = 1; i <= repeats; i++)); do tail -n 1 "$work/$tag.$i.time"; done |
    cut -d' ' -f2 | median | awk '{printf "%.0f", $1 / 1024}')
}

# The convergence figures of one discotune summary, as one text column.
convergence() {
  python3 - "$1" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
p = d["diagnostics"]["parameters"]
u = d["diagnostics"]["units"].values()
print("%.4f %6.0f %6.0f %7.4f  %s" % (
    max(x["rhat"] for x in p), min(x["bulk_ess"] for x in p), min(x["tail_ess"] for x in p),
    max(x["share_above_rhat"] for x in u), "yes" if d["warnings"] else "no"))
EOF
}

row() { printf '%-9s %5s  %-9s %8s %9s  %7s %7s  %s\n' "$@" | sed 's/ *$//'; }
echo "discotune $("$program" --version | cut -d' ' -f2), analyze with default settings;" \
  "median of $repeats runs; cores from $first_core; $(nproc --all) CPUs"
if ((${#peers[@]} > 0)); then
  Rscript -e "cat(R.version.string, sapply(commandArgs(TRUE), function(p)
    paste(p, packageVersion(p))), sep = ', '); cat('\n')" "${peers[@]}" 2>/dev/null
fi
echo "ratio = discotune / peer (wall, memory); convergence of discotune: largest R-hat," \
  "smallest bulk and tail ESS (parameters), largest share of units above the R-hat bound," \
  "warned"
row table cores tool "wall s" "peak MiB" "t ratio" "m ratio" \
  "R-hat   bulk   tail  share   warned"
for name in $tables; do
  prepare "$name" || continue
  for n in $core_counts; do
    if measure "$name-discotune-$n" "$n" "$program" analyze --quiet --threads "$n" \
      --counts "${counts[$name]}" --group1 "${group1[$name]}" --group2 "${group2[$name]}" \
      --outdir "$work/$name-out-$n"; then
      dt_wall=$wall dt_peak=$peak
      row "$name" "$n" discotune "$wall" "$peak" "" "" \
        "$(convergence "$work/$name-out-$n/discotune.summary.json")"
    else
      dt_wall="" dt_peak=""
      row "$name" "$n" discotune failed "" "" "" ""
    fi
    for package in "${peers[@]}"; do
      label=${peer_label[$package]}
      if measure "$name-$package-$n" "$n" Rscript "${peer_script[$package]}" \
        "${counts[$name]}" "${group1[$name]}" "${group2[$name]}"; then
        ratios=("" "")
        if [[ -n $dt_wall ]]; then
          ratios=("$(awk -v a="$dt_wall" -v b="$wall" 'BEGIN {printf "%.2f", a / b}')"
            "$(awk -v a="$dt_peak" -v b="$peak" 'BEGIN {printf "%.2f", a / b}')")
        fi
        row "$name" "$n" "$label" "$wall" "$peak" "${ratios[0]}" "${ratios[1]}" ""
      else
        row "$name" "$n" "$label" failed "" "" "" ""
      fi
    done
  done
  rm -rf "$work/$name"-out-* "$work/table-$name"
done
