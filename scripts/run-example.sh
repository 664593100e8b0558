#!/usr/bin/env bash
# Builds the libraries and runs the example host: it loads libdiscotune.so, seeds it and prints
# draws. Arguments are passed on: [SEED [COUNT]].
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target discotune-draws >/dev/null
exec build/default/discotune-draws "$@"
