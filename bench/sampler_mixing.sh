#!/bin/sh
# The per-unit model's mixing under its three samplers (--unit-sampler augmented, joint and
# marginal, the default): one run each per table and seed, one after another, each
# with --threads T. Tables: the bundled example and simulated ones (het designs of
# bench/fdr_evaluation.py, 10000 units, table seed 1).
#   bench/sampler_mixing.sh WORKDIR [THREADS] [SEEDS...]
# Then: python3 bench/sampler_mixing.py WORKDIR. SAMPLERS='a b' runs only those.
set -eu
work=$1; threads=${2:-4}; shift 2 || shift $#
seeds=${*:-"1 2"}
bin=$(dirname "$0")/../build/default/bin/discotune
ex=$(dirname "$0")/../examples
mkdir -p "$work"
for design in "het-3+3:3 3" "het-2+2:2 2" "het-10+11:10 11"; do
  name=${design%%:*}; reps=${design#*:}
  [ -d "$work/sim_$name" ] || "$bin" simulate --outdir "$work/sim_$name" --units 10000 --seed 1 \
    --reps $reps --dispersion-model trend --abundance real-like --fold 3 --changed 0.1 >/dev/null
done
run() {  # table counts samples truth sampler seed
  out="$work/run_$1_$5_s$6"
  "$bin" analyze -q --unit-sampler "$5" --counts "$2" --samples "$3" --truth "$4" \
    --outdir "$out" --seed "$6" --threads "$threads" >/dev/null 2>&1 || echo "failed: $out"
}
for seed in $seeds; do
  for sampler in ${SAMPLERS:-augmented joint marginal}; do
    run example "$ex/example.counts.tsv" "$ex/example.samples.csv" "$ex/example.truth.tsv" $sampler $seed
    for name in het-3+3 het-2+2 het-10+11; do
      d="$work/sim_$name"
      run $name "$d/simulated.counts.tsv" "$d/simulated.samples.csv" "$d/simulated.truth.tsv" $sampler $seed
    done
  done
done
