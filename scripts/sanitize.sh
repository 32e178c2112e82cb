#!/usr/bin/env bash
# Builds tarnwick and its unit tests with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (the sanitize preset: clang, the system's shared
# libcurl and zlib) in build-sanitize/, and runs the whole ctest suite, unit
# and end-to-end, against that build, its tests side by side (each end-to-end
# area in a network namespace of its own). Any sanitizer report fails
# the run: reports are written to build-sanitize/sanitizer-reports/ (not to
# standard error, which the tests compare byte for byte), the process ends
# with status 86, and every report is printed here.
#
# Usage: scripts/sanitize.sh [ctest args]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build="$top/build-sanitize"
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j2 >/dev/null

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:exitcode=86:print_stacktrace=1"
# No leak is suppressed: libcurl's and OpenSSL's process-wide allocations stay
# reachable to the end and are not reported.
symbolizer=$(cache_value "$build" TARNWICK_LLVM_SYMBOLIZER)
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

status=0
ctest --preset sanitize --parallel "$(nproc)" "$@" || status=$?
shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    echo "--- sanitizer report $f" >&2
    cat "$f" >&2
  done
  status=1
fi
exit "$status"
