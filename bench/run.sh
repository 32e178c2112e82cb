#!/bin/bash
# Times tarnwick, as whole processes, against the curl command sending the
# same requests and against a bare program printing the same help screen.
#
# One local HTTP/2 TLS server (nghttpd, with a test CA made here) answers
# under the built-in service name inside a network namespace of its own, so
# tarnwick runs unchanged and curl uses the very same name. Every case runs in
# alternating pairs after a warm-up; the table gives each side's median wall
# time, CPU time (user + system) and peak resident memory, and the ratio
# tarnwick / reference.
#
# Usage (as root, for the namespace):
#   bench/run.sh [TARNWICK_BINARY]      default: build/tarnwick, built if missing
# Environment:
#   PAIRS=25          timed pairs per case (at least 20)
#   WARMUP=1          untimed runs before each timed one
#   BODY_BYTES=...    size of the large reply body (default 100 MiB)
#   SERVICE_HOST=api.tarnwick.com   the host the binary was built for
#   PRIORITY=-20      nice value of the server and the timed processes
#
# Needs: nghttpd (nghttp2-server), curl, hyperfine, time, openssl, a C++
# compiler, iproute2, and Debian's /usr/bin/python3 for the table.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

# ---------------------------------------------------------------- measuring
# This part runs inside the namespace (see the end of the file): the timed
# processes must not pay for entering it.

# timeCase NAME: PAIRS pairs of the commands in the arrays A (tarnwick) and
# B (the reference), timed by one hyperfine run in alternating order (A B,
# B A, A B, ...), each timed run right after an untimed one of the same
# command; then as many pairs again under GNU time for the peak resident set
# (KiB), which hyperfine does not report.
timeCase() {
  local name=$1 i a b
  a=$(printf '%q ' "${A[@]}")
  b=$(printf '%q ' "${B[@]}")
  local -a args=()
  for ((i = 0; i < PAIRS; i++)); do
    if ((i % 2 == 0)); then
      args+=(-n tarnwick "$a" -n reference "$b")
    else
      args+=(-n reference "$b" -n tarnwick "$a")
    fi
  done
  echo "  $name: $PAIRS timed pairs" >&2
  hyperfine --shell=none --warmup "$WARMUP" --runs 1 --style none \
    --export-json "$work/$name.json" "${args[@]}" >/dev/null
  : >"$work/$name.tarnwick.rss"
  : >"$work/$name.reference.rss"
  for ((i = 0; i < PAIRS; i++)); do
    /usr/bin/time -f '%M' -a -o "$work/$name.tarnwick.rss" "${A[@]}" >/dev/null
    /usr/bin/time -f '%M' -a -o "$work/$name.reference.rss" "${B[@]}" >/dev/null
  done
}

measure() {
  local base=https://$SERVICE_HOST
  local -a curlCommon=(curl -q -sS --fail-with-body --http2 --tlsv1.3 --cacert "$work/ca.pem"
    -H "Accept: application/json" -H "X-Api-Key: $KEY" -H "Accept-Encoding: gzip" -A "$USER_AGENT")

  # The same request on the wire: check the echoed JSON text once.
  local ours theirs
  ours=$("$TARNWICK" check -a "$KEY" -password "$WORD" | tail -n 1)
  theirs=$("${curlCommon[@]}" -H "Content-Type: application/json" --data-binary "{\"password\":\"$WORD\"}" "$base/check/plain")
  if [[ "$ours" != "$theirs" ]]; then
    echo "bench: the two POST bodies differ: '$ours' vs '$theirs'" >&2
    exit 1
  fi
  local got
  got=$("$TARNWICK" logs -a "$KEY" | wc -c)
  if ((got < BODY_BYTES)); then
    echo "bench: the large body arrived short ($got bytes)" >&2
    exit 1
  fi

  A=("$TARNWICK" check -a "$KEY" -password "$WORD")
  B=("${curlCommon[@]}" -H "Content-Type: application/json" --data-binary "{\"password\":\"$WORD\"}" "$base/check/plain")
  timeCase check
  A=("$TARNWICK" plan -a "$KEY")
  B=("${curlCommon[@]}" "$base/v1/user/plan")
  timeCase plan
  A=("$TARNWICK")
  B=("$work/bare_help")
  timeCase help
  A=("$TARNWICK" logs -a "$KEY")
  B=("${curlCommon[@]}" "$base/v1/logs")
  timeCase body
}

if [[ "${1:-}" == "--measure" ]]; then
  work=$2
  # shellcheck source=/dev/null
  source "$work/settings"
  # The same trust store for both, and nothing else from the environment:
  # tarnwick reads SSL_CERT_FILE (and SSL_CERT_DIR), curl gets --cacert and
  # would read CURL_CA_BUNDLE; a proxy variable would send either elsewhere.
  unset SSL_CERT_DIR CURL_CA_BUNDLE http_proxy HTTP_PROXY https_proxy HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
  export SSL_CERT_FILE=$work/ca.pem
  measure
  exit 0
fi

# ---------------------------------------------------------------- set-up
if [[ $(id -u) -ne 0 ]]; then
  echo "bench: run as root (it makes a network namespace)" >&2
  exit 1
fi
"$repo/scripts/deps.sh" bench
for tool in nghttpd curl hyperfine openssl c++ ip /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || {
    echo "bench: $tool is missing" >&2
    exit 1
  }
done

PAIRS=${PAIRS:-25}
WARMUP=${WARMUP:-1}
BODY_BYTES=${BODY_BYTES:-104857600}
SERVICE_HOST=${SERVICE_HOST:-api.tarnwick.com}
SERVER_LIFETIME=${SERVER_LIFETIME:-1800}
# The server and the timed processes run ahead of other work on the machine,
# both sides alike, so that a busy machine disturbs the timings less.
PRIORITY=${PRIORITY:--20}
if ((PAIRS < 20)); then
  echo "bench: PAIRS must be at least 20" >&2
  exit 1
fi

TARNWICK=${1:-$repo/build/tarnwick}
if [[ $# -eq 0 && ! -x $TARNWICK ]]; then
  echo "bench: building tarnwick in $repo/build" >&2
  cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$repo/build" --parallel 2 --target tarnwick >/dev/null
fi
TARNWICK=$(realpath "$TARNWICK")
USER_AGENT=$(grep -a -o -m 1 'tarnwick/[0-9][0-9.]*' "$TARNWICK" | head -1)

work=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
ns=tarnwick-bench-$$
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A test CA and a server certificate for the service name.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=tarnwick bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/CN=$SERVICE_HOST" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$SERVICE_HOST" >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

# What the server answers: a small JSON reply for the account path, the
# request body echoed for the check path, and the large body for the logs.
mkdir -p "$work/docroot/v1/user" "$work/docroot/check"
printf '{"plan":"free","quota":1000,"used":12}' >"$work/docroot/v1/user/plan"
printf '{}' >"$work/docroot/check/plain"
# (yes ends by SIGPIPE once head has enough: not a failure)
(yes '{"time":"2024-05-01T12:00:00Z","path":"/check/plain","status":200},' || true) | head -c "$BODY_BYTES" >"$work/docroot/v1/logs"

# The bare program prints exactly the bytes of tarnwick's help screen.
"$TARNWICK" >"$work/help.txt"
{
  printf 'constexpr char kHelpBytes[] = "'
  od -An -v -tx1 "$work/help.txt" | tr -d ' \n' | sed 's/\(..\)/\\x\1/g'
  printf '";\n'
} >"$work/help_bytes.h"
c++ -std=c++20 -O2 -I"$work" -o "$work/bare_help" "$here/bare_help.cpp"
cmp -s <("$work/bare_help") "$work/help.txt" || {
  echo "bench: bare_help does not print the help screen's bytes" >&2
  exit 1
}

# The namespace: loopback only, the service name mapped onto it.
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
mkdir -p "/etc/netns/$ns"
printf '127.0.0.1 localhost\n::1 localhost\n127.0.0.1 %s\n' "$SERVICE_HOST" >"/etc/netns/$ns/hosts"

ip netns exec "$ns" nice -n "$PRIORITY" timeout "$SERVER_LIFETIME" nghttpd --echo-upload -a 127.0.0.1 -d "$work/docroot" \
  443 "$work/server.key" "$work/server.pem" >"$work/server.log" 2>&1 &
server_pid=$!
ready=
for ((i = 0; i < 100; i++)); do
  if ip netns exec "$ns" curl -q -sS -o /dev/null --noproxy '*' --cacert "$work/ca.pem" "https://$SERVICE_HOST/v1/user/plan" 2>/dev/null; then
    ready=1
    break
  fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $ready ]]; then
  echo "bench: the server did not come up" >&2
  cat "$work/server.log" >&2
  exit 1
fi

cat >"$work/settings" <<EOF
TARNWICK=$(printf '%q' "$TARNWICK")
USER_AGENT=$(printf '%q' "$USER_AGENT")
SERVICE_HOST=$(printf '%q' "$SERVICE_HOST")
KEY=tw_bench_0123456789abcdef
WORD=$(printf '%q' 'P@ssw0rd1')
PAIRS=$PAIRS
WARMUP=$WARMUP
BODY_BYTES=$BODY_BYTES
EOF

echo "bench: $TARNWICK ($USER_AGENT) against $(curl --version | head -1 | cut -d' ' -f1-2), $PAIRS pairs" >&2
ip netns exec "$ns" nice -n "$PRIORITY" "$here/run.sh" --measure "$work"

/usr/bin/python3 "$here/table.py" "$work" "$BODY_BYTES"
