#!/usr/bin/env bash
# Installs, on a Debian machine, whatever the build and the tests need and the machine lacks,
# and the packages named as arguments (scripts/lint.sh and fuzz/run.sh name their tools, .ci/run
# those of the hosts' tests: snakemake for the workflow's). With --program first, the test and
# benchmark frameworks are left out.
# Shared by the quick-start commands and by CI.
set -euo pipefail

# --program: only what the program and the libraries need to build (no test or benchmark
# frameworks), as the example's script asks.
program=(g++ cmake ninja-build binutils libboost-math-dev libcli11-dev nlohmann-json3-dev
         librandom123-dev libtbb-dev zlib1g-dev pkg-config)
if [ "${1:-}" = "--program" ]; then
  shift
  packages=("${program[@]}" "$@")
else
  packages=("${program[@]}" libgtest-dev libgmock-dev libbenchmark-dev "$@")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
