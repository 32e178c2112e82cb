#!/usr/bin/env bash
# The HTTP/2 end-to-end cases against a build whose frame watch sees nothing
# (the test-only option TARNWICK_H2WATCH_OFF on the default preset, in
# build-h2off; only the binary is built). Every reply must then be judged from
# libcurl's result alone, and come out as it does with the watch, save the
# causes only the frames tell (the cases marked "frames"). Extra arguments go
# to pytest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"

build=$top/build-h2off
cmake --preset default -B "$build" -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=OFF -DTARNWICK_H2WATCH_OFF=ON
cmake --build "$build" -j"$(nproc)" --target tarnwick
modules=()
for module in tests/e2e/test_*.py; do
  grep -q '"h2"\|\bH2\b' "$module" && modules+=("$module")
done
TARNWICK_BIN="$build/tarnwick" TARNWICK_SERVICE_URL=$(cache_value "$build" TARNWICK_SERVICE_URL) \
  tests/e2e/run.sh "${modules[@]}" -k "h2 or http2" -m "not frames" -q -p no:cacheprovider "$@"
