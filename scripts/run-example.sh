#!/usr/bin/env bash
# Builds the libraries and the analysis program, then runs the whole analysis on the bundled
# example (2,000 simulated units, 3 + 3 replicates, 10 % changed) and prints a short summary,
# including the realised false discovery proportion against the known truth. Extra arguments
# go to `discotune analyze`; the results, with the HTML report, land in example-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --program
# One status line while the build runs; its whole output goes to a log shown when it fails.
mkdir -p build
log=build/run-example.log
echo "run-example: building discotune in build/program (a minute or two the first time; log: $log)" >&2
if ! { cmake --preset program && cmake --build --preset program --target discotune_cli; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run-example: the build failed; the whole log is $log" >&2
  exit 1
fi
exec build/program/bin/discotune analyze \
  --counts examples/example.counts.tsv \
  --samples examples/example.samples.csv \
  --truth examples/example.truth.tsv \
  --report \
  --outdir example-results "$@"
