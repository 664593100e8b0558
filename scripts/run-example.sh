#!/usr/bin/env bash
# Builds the libraries and the analysis program, then runs the whole analysis on the bundled
# example (2,000 simulated units, 3 + 3 replicates, 10 % changed) and prints a short summary,
# including the realised false discovery proportion against the known truth. Extra arguments
# go to `discotune analyze`; the results, with the HTML report, land in example-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target discotune_cli >/dev/null
exec build/default/bin/discotune analyze \
  --counts examples/example.counts.tsv \
  --samples examples/example.samples.csv \
  --truth examples/example.truth.tsv \
  --report \
  --outdir example-results "$@"
