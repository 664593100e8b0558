#!/usr/bin/env bash
# The habits the machine keeps: clang-tidy (checks in .clang-tidy) and cppcheck on the non-test
# sources, and clang-format on every tracked C and C++ file. Prints each finding once and exits
# non-zero when there is any.
#
#   scripts/lint.sh [PRESET]      (default: default; reads build/PRESET/compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang-tidy cppcheck clang-format

preset=${1:-default}
build=build/$preset
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset "$preset" >/dev/null
fi
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()

# clang-tidy, one process per source; the project's headers are checked through the sources
# that include them, so a finding in a header is printed once however many include it.
# -Wno-unknown-warning-option: the compile commands carry GCC-only options (-Wno-restrict).
echo "lint: clang-tidy on core/, shims/, io/, analysis/, report/, app/ and libraries/" >&2
mkdir "$work/tidy"
tidy_one() {  # SOURCE OUTPUT: one source, its findings (and any failure to run) in OUTPUT
  clang-tidy-14 -p "$build" --quiet --warnings-as-errors='*' \
    --extra-arg=-Wno-unknown-warning-option "$1" >"$2" 2>&1
}
export -f tidy_one
export build
if ! git ls-files -z 'core/*.cpp' 'shims/*.cpp' 'io/*.cpp' 'analysis/*.cpp' 'report/*.cpp' \
    'app/*.cpp' 'libraries/*.cpp' |
    xargs -0 -P "$jobs" -I{} bash -c 'tidy_one "$1" "$2/$(echo "$1" | tr / _)"' _ {} "$work/tidy"; then
  if ! cat "$work"/tidy/* | grep -E '^[^ ].*: (warning|error): ' | sed "s|^$PWD/||" | sort -u; then
    cat "$work"/tidy/* >&2  # clang-tidy failed without a finding: show what it said
  fi
  failed+=(clang-tidy)
fi

# cppcheck on the sources the build compiles outside tests/ and bench/ (their GoogleTest and
# Google Benchmark macros are not visible to it). No suppressions are needed today; one would
# go inline (`// cppcheck-suppress id`), its reason in a comment beside it.
echo "lint: cppcheck on core/, shims/, io/, analysis/, report/, app/, libraries/ and examples/" >&2
if ! cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --quiet -j "$jobs" --project="$build/compile_commands.json" \
    --file-filter='core/*' --file-filter='shims/*' --file-filter='io/*' \
    --file-filter='analysis/*' --file-filter='report/*' --file-filter='app/*' \
    --file-filter='libraries/*' \
    --file-filter='examples/*' 2>"$work/cppcheck"; then
  cat "$work/cppcheck"
  failed+=(cppcheck)
fi

# clang-format: the tracked tree as .clang-format would write it.
echo "lint: clang-format on every tracked C and C++ file" >&2
if ! git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' |
    xargs -0 clang-format-14 --dry-run -Werror >/dev/null 2>"$work/format"; then
  grep -E '^[^ ].*: error: ' "$work/format" | cut -d: -f1 | sort -u |
    sed 's/$/: not formatted (clang-format -i fixes it)/'
  failed+=(clang-format)
fi

if ((${#failed[@]} > 0)); then
  echo "lint: findings from ${failed[*]}" >&2
  exit 1
fi
echo "lint: clean" >&2
