#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang 14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays each target's regression inputs, then fuzzes every target
# at once for a bounded time from its committed seed corpus. Any finding fails the run: a crash,
# a sanitizer report, a leak, an input that runs longer than the time limit or asks for more
# memory than the limit, an exception other than the program's own failures, a broken promise
# (see each target's source). The input behind a finding is left in
# build/fuzz/findings/<target>/; once the fault is fixed it goes to fuzz/regressions/<target>/,
# which every test build replays.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   (default: 60 s each, all targets, run side by side)
#
# The corpus a run grows is kept in build/fuzz/corpus/<target>/ (the committed seeds are only
# read), so that later runs on the same machine start from it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang-14 libfuzzer-14-dev

seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(count_matrix sample_sheet c_interface report svg); fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
build=build/fuzz

# Every regression input once: a fault that came back fails at once, with its input named.
for target in "${targets[@]}"; do
  regressions=(fuzz/regressions/"$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "fuzz: $target: replaying ${#regressions[@]} regression inputs" >&2
    "$build/fuzz/fuzz_$target" -close_fd_mask=1 "${regressions[@]}" >"$build/$target.replay.log" 2>&1 ||
      { tail -n 60 "$build/$target.replay.log"; echo "fuzz: $target: a regression input fails" >&2; exit 1; }
  fi
done

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
           -artifact_prefix="$build/findings/$target/" -print_final_stats=1)
  if [ -f "fuzz/$target.dict" ]; then options+=(-dict="fuzz/$target.dict"); fi
  echo "fuzz: $target: ${seconds} s from $(find "fuzz/corpus/$target" -type f | wc -l) seeds" >&2
  "$build/fuzz/fuzz_$target" "${options[@]}" "$build/corpus/$target" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$build/$target.log" | sed "s/^/fuzz: $target: /" >&2 || true
  else
    tail -n 80 "$build/$target.log"
    echo "fuzz: $target: finding, input in $build/findings/$target/:" >&2
    ls "$build/findings/$target" >&2
    failed+=("$target")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no finding" >&2
