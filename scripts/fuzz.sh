#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer, with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/ and runs each
# for FUZZ_SECONDS (default 60), FUZZ_JOBS of them at a time (default 2).
# Fails on any crash, leak, time-out or failed property; prints each target's
# executions and coverage from libFuzzer's final statistics.
#
# Usage: scripts/fuzz.sh [target...]     (default: every target)
# The seeds in tests/fuzz/corpus/<target>/ are read, never written: inputs
# found along the way go to build-fuzz/corpus/<target>/, and an input that
# fails is kept as build-fuzz/artifacts/<target>-crash-... (or leak-, timeout-).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build="$top/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in "$top"/tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
for t in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/fuzz_$t" ] || { echo "fuzz: no target fuzz_$t" >&2; exit 2; }
done

symbolizer=$(cache_value "$build" TARNWICK_LLVM_SYMBOLIZER)
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
rm -rf "$build/artifacts" "$build/logs"
mkdir -p "$build/artifacts" "$build/logs"

run_target() {
  local t=$1
  mkdir -p "$build/corpus/$t"
  # -timeout: one input running this long is a hang; -rss_limit_mb: so is
  # unbounded memory. Leaks are reported by LeakSanitizer at each input's end.
  "$build/tests/fuzz/fuzz_$t" "$build/corpus/$t" "$top/tests/fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    >"$build/logs/$t.log" 2>&1
}

declare -A pid_of=() status_of=()
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  pid_of[$t]=$!
  running=$((running + 1))
done
for t in "${targets[@]}"; do
  if wait "${pid_of[$t]}"; then status_of[$t]=0; else status_of[$t]=$?; fi
done

failed=0
printf '%-10s %-6s %12s %8s %7s %7s %7s\n' target result executions exec/s cov ft corpus
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  field() { sed -nE "s/.* $1: ([0-9]+).*/\\1/p" <<<"$done_line"; }
  runs=$(sed -nE 's/^stat::number_of_executed_units:[[:space:]]+([0-9]+)$/\1/p' "$log" | tail -n 1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec:[[:space:]]+([0-9]+)$/\1/p' "$log" | tail -n 1)
  result=ok
  if [ "${status_of[$t]}" -ne 0 ] || [ -z "$done_line" ]; then
    result=FAILED
    failed=1
  fi
  printf '%-10s %-6s %12s %8s %7s %7s %7s\n' "$t" "$result" "${runs:--}" "${rate:--}" \
    "$(field cov)" "$(field ft)" "$(field corp)"
done
if [ "$failed" -ne 0 ]; then
  for t in "${targets[@]}"; do
    if [ "${status_of[$t]}" -ne 0 ] || ! grep -qE '^#[0-9]+[[:space:]]+DONE' "$build/logs/$t.log"; then
      echo "--- fuzz_$t (exit ${status_of[$t]}), end of $build/logs/$t.log:" >&2
      tail -n 60 "$build/logs/$t.log" >&2
    fi
  done
  exit 1
fi
