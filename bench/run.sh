#!/bin/bash
# Measures tarnwick, as whole processes, the way a user meets it: against the
# curl command sending the same requests, against a reference client at the
# physical limit of the same request (bench/reference.cpp), against a bare
# program printing the same help screen and parse error, and, for its peak
# memory, with a large, an endless and a compressed body.
#
# A network namespace of its own maps the built-in service name onto
# loopback, so tarnwick runs unchanged and curl uses the very same name. The
# requests are measured in two modes:
#   test CA    the test CA alone is trusted: SSL_CERT_FILE for tarnwick and the
#              reference, --cacert for curl;
#   user       the system's trust store with the test CA added, mounted over
#              /etc/ssl/certs in a mount namespace of its own; no variable or
#              option names a trust store, as on a user's machine.
# Every timed case runs in alternating rounds after a warm-up; the table gives
# each side's median wall time, CPU time (user + system) and peak resident
# memory, the ratios, and whether the targets hold.
#
# Usage (as root, for the namespaces):
#   bench/run.sh [TARNWICK_BINARY]      default: the `release` CMake preset, built
# Environment:
#   PAIRS=25            timed rounds per case (at least 20)
#   WARMUP=1            untimed runs before each timed one
#   BODY_BYTES=...      the large body of the timed case (default 100 MiB)
#   MEMORY_RUNS=3       runs per side of each memory case
#   MEMORY_CAP_MIB=512  address space each memory run may use
#   COUNT_RUNS=200      runs per side of the start-up counts (perf stat)
#   SERVICE_HOST=api.tarnwick.com   the host the binary was built for
#   PRIORITY=-20        nice value of the servers and the timed processes
#   KEEP_RESULTS=DIR    keep the raw results (hyperfine's JSON, GNU time's peaks) there
#
# Needs (scripts/deps.sh bench installs them): nghttpd, nginx, curl,
# hyperfine, GNU time, openssl, libssl-dev, a C++ compiler, iproute2,
# util-linux, valgrind (profile.sh), perf (the start-up counts), Debian's
# /usr/bin/python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
trap 'echo "bench: $0 failed at line $LINENO" >&2' ERR

# ---------------------------------------------------------------- measuring
# This part runs inside the namespaces (see below): the timed processes must
# not pay for entering them.

declare -A CMD

# side NAME COMMAND...: the command one side of the next cases runs.
side() {
  local name=$1
  shift
  CMD[$name]=$(printf '%q ' "$@")
}

# timeCase CASE [-i] SIDE...: PAIRS rounds of the sides' commands, timed by one
# hyperfine run, the order rotated each round (A B C, B C A, C A B, ...), each
# timed run right after an untimed one of the same command; then as many
# rounds again under GNU time for the peak resident set (KiB), which
# hyperfine does not report. -i: the commands end with a failure status.
timeCase() {
  local name=$1 ignore='' i j
  shift
  if [[ $1 == -i ]]; then
    ignore=--ignore-failure
    shift
  fi
  local -a sides=("$@") args=()
  local n=${#sides[@]}
  for ((i = 0; i < PAIRS; i++)); do
    for ((j = 0; j < n; j++)); do
      local s=${sides[(i + j) % n]}
      args+=(-n "$s" "${CMD[$s]}")
    done
  done
  echo "  $name: $PAIRS rounds of ${sides[*]}" >&2
  # (its words go to a file: with -i it warns of every failure status)
  hyperfine --shell=none $ignore --warmup "$WARMUP" --runs 1 --style none \
    --export-json "$results/$name.json" "${args[@]}" >/dev/null 2>"$work/hyperfine.log" || {
    cat "$work/hyperfine.log" >&2
    benchFail "$name: hyperfine failed"
  }
  for s in "${sides[@]}"; do : >"$results/$name.$s.rss"; done
  for ((i = 0; i < PAIRS; i++)); do
    for ((j = 0; j < n; j++)); do
      local s=${sides[(i + j) % n]}
      eval "/usr/bin/time -q -f %M -a -o \"\$results/\$name.\$s.rss\" ${CMD[$s]}" >/dev/null 2>&1 || true
    done
  done
}

# memoryCase CASE SIDE...: MEMORY_RUNS rounds, each run under GNU time with its
# address space capped at MEMORY_CAP_MIB; one line per run: exit status, peak
# resident set (KiB), the last line the run wrote (tarnwick reports a failure
# on standard output, curl on standard error).
memoryCase() {
  local name=$1 i s status last
  shift
  echo "  $name: $MEMORY_RUNS rounds of $*" >&2
  for s in "$@"; do : >"$results/$name.$s.mem"; done
  for ((i = 0; i < MEMORY_RUNS; i++)); do
    for s in "$@"; do
      set +e
      eval "/usr/bin/time -q -f %M -o \"\$work/rss\" prlimit --as=$((MEMORY_CAP_MIB << 20)) -- ${CMD[$s]}" \
        2>"$work/stderr" | tail -c 4096 >"$work/stdout"
      status=${PIPESTATUS[0]}
      set -e
      last=$(cat "$work/stdout" "$work/stderr" | tr -d '\000\t' | grep -a -v '^$' | tail -n 1 | cut -c 1-200 || true)
      printf '%s\t%s\t%s\n' "$status" "$(tail -n 1 "$work/rss")" "$last" >>"$results/$name.$s.mem"
    done
  done
}

# countCase CASE SIDE...: where each side's time goes, counted rather than
# timed: perf stat over COUNT_RUNS runs (page faults, CPU time, and
# instructions and cycles where the machine counts them), and the loader's own
# statistics of one run (relocations processed, its cycles before main).
countCase() {
  local name=$1 s
  shift
  ((COUNTS)) || return 0
  mkdir -p "$results/counts"
  echo "  $name: counts of $*" >&2
  for s in "$@"; do
    eval "perf stat -x, -r $COUNT_RUNS -e page-faults,task-clock,instructions,cycles -o \"\$results/counts/\$name.\$s.perf\" -- ${CMD[$s]}" >/dev/null 2>&1 || true
    rm -f "$work/ld-statistics".*
    eval "LD_DEBUG=statistics LD_DEBUG_OUTPUT=\"\$work/ld-statistics\" ${CMD[$s]}" >/dev/null 2>&1 || true
    cat "$work/ld-statistics".* >"$results/counts/$name.$s.ld" 2>/dev/null || true
  done
}

# sameReply CASE FILE_A FILE_B: the two outputs must be the same bytes.
sameReply() {
  cmp -s "$2" "$3" || {
    diff <(od -c "$2") <(od -c "$3") | head -20 >&2
    benchFail "$1: tarnwick and the reference printed different replies"
  }
}

measureRequests() {
  local mode=$1 base=https://$SERVICE_HOST
  local json="{\"password\":\"$WORD\"}"
  local -a curl=(curl -q -sS --fail-with-body --http2 --tlsv1.2 --tls-max 1.3
    -H "Accept: application/json" -H "X-Api-Key: $KEY" -H "Accept-Encoding: gzip" -A "$USER_AGENT")
  [[ $mode == testca ]] && curl+=(--cacert "$work/ca.pem")
  local -a post=(-H "Content-Type: application/json" --data-binary "$json")

  # The same request on the wire (curl's echoed JSON text) and the same reply
  # from the reference, once per mode.
  "$TARNWICK" check -a "$KEY" -password "$WORD" >"$work/tarnwick.out"
  "$work/reference" "$base/check/plain" "$KEY" "$USER_AGENT" "$json" >"$work/reference.out"
  sameReply "$mode check" "$work/tarnwick.out" "$work/reference.out"
  local theirs
  theirs=$("${curl[@]}" "${post[@]}" "$base/check/plain")
  [[ $(tail -n 1 "$work/tarnwick.out") == "$theirs" ]] ||
    benchFail "the two POST bodies differ: '$(tail -n 1 "$work/tarnwick.out")' vs '$theirs'"
  "$TARNWICK" plan -a "$KEY" >"$work/tarnwick.out"
  "$work/reference" "$base/v1/user/plan" "$KEY" "$USER_AGENT" >"$work/reference.out"
  sameReply "$mode plan" "$work/tarnwick.out" "$work/reference.out"

  side tarnwick "$TARNWICK" check -a "$KEY" -password "$WORD"
  side curl "${curl[@]}" "${post[@]}" "$base/check/plain"
  side reference "$work/reference" "$base/check/plain" "$KEY" "$USER_AGENT" "$json"
  timeCase "$mode.check" tarnwick curl reference
  [[ $mode == user ]] && countCase check tarnwick reference
  side tarnwick "$TARNWICK" plan -a "$KEY"
  side curl "${curl[@]}" "$base/v1/user/plan"
  side reference "$work/reference" "$base/v1/user/plan" "$KEY" "$USER_AGENT"
  timeCase "$mode.plan" tarnwick curl reference

  [[ $mode == testca ]] || return 0
  side tarnwick "$TARNWICK"
  side bare "$work/bare_help"
  timeCase help tarnwick bare
  countCase help tarnwick bare
  side tarnwick "$TARNWICK" check -x
  side bare "$work/bare_help" check -x
  timeCase parse -i tarnwick bare
  countCase parse tarnwick bare
  local got
  got=$("$TARNWICK" logs -a "$KEY" | wc -c)
  ((got >= BODY_BYTES)) || benchFail "the large body arrived short ($got bytes)"
  side tarnwick "$TARNWICK" logs -a "$KEY"
  side curl "${curl[@]}" "$base/v1/logs"
  timeCase body tarnwick curl
}

measureMemory() {
  local base=https://$SERVICE_HOST
  local -a curl=(curl -q -sS --http2 --tlsv1.2 --tls-max 1.3 --max-time 20 -o /dev/null
    -H "Accept: application/json" -H "X-Api-Key: $KEY" -H "Accept-Encoding: gzip" -A "$USER_AGENT")
  side tarnwick "$TARNWICK" logs -a "$KEY"
  side curl "${curl[@]}" "$base/v1/logs"
  memoryCase mem.large tarnwick curl
  # curl decodes the body as tarnwick does (its own header stays the one sent).
  side tarnwick "$TARNWICK" profile -a "$KEY"
  side curl "${curl[@]}" --compressed "$base/v1/user/profile"
  memoryCase mem.bomb tarnwick curl
  side tarnwick "$TARNWICK" plan -a "$KEY"
  side curl "${curl[@]}" "$base/v1/user/plan"
  memoryCase mem.endless tarnwick curl
}

if [[ "${1:-}" == "--measure" ]]; then
  work=$3
  results=$work/results
  # shellcheck source=/dev/null
  source "$work/settings"
  # Nothing from the environment: a proxy variable would send either client
  # elsewhere, CURL_CA_BUNDLE would give curl another trust store.
  unset CURL_CA_BUNDLE http_proxy HTTP_PROXY https_proxy HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
  case $2 in
    testca)
      unset SSL_CERT_DIR
      export SSL_CERT_FILE=$work/ca.pem
      measureRequests testca
      ;;
    user) measureRequests user ;;
    memory) measureMemory ;;
  esac
  exit 0
fi

# ---------------------------------------------------------------- set-up
PAIRS=${PAIRS:-25}
WARMUP=${WARMUP:-1}
BODY_BYTES=${BODY_BYTES:-104857600}
MEMORY_RUNS=${MEMORY_RUNS:-3}
MEMORY_CAP_MIB=${MEMORY_CAP_MIB:-512}
COUNT_RUNS=${COUNT_RUNS:-200}
# The counts need perf (linux-perf) and a kernel that lets it count.
COUNTS=0
if perf stat -e page-faults true >/dev/null 2>&1; then
  COUNTS=1
else
  echo "bench: perf cannot count here: no start-up counts" >&2
fi
((PAIRS >= 20)) || benchFail "PAIRS must be at least 20"
started=$SECONDS

benchStart bench
tarnwickBinary "${1:-}"
results=$work/results
mkdir -p "$results"
makeCertificates
makeTrustStore
makeNamespace

# The floors: the reference client, and the bare program that prints exactly
# the bytes of tarnwick's help screen and of its parse error.
buildReference
"$TARNWICK" >"$work/help.txt"
status=0
"$TARNWICK" check -x 2>"$work/parse.txt" || status=$?
((status == 2)) || benchFail "tarnwick check -x ended with status $status, not 2"
{
  for pair in kHelpBytes:help kParseErrorBytes:parse; do
    printf 'constexpr char %s[] = "' "${pair%%:*}"
    od -An -v -tx1 "$work/${pair#*:}.txt" | tr -d ' \n' | sed 's/\(..\)/\\x\1/g'
    printf '";\n'
  done
} >"$work/floor_bytes.h"
floorCompile -I"$work" -o "$work/bare_help" "$here/bare_help.cpp"
cmp -s <("$work/bare_help") "$work/help.txt" || benchFail "bare_help does not print the help screen's bytes"
cmp -s <("$work/bare_help" check -x 2>&1 >/dev/null || true) "$work/parse.txt" ||
  benchFail "bare_help does not print the parse error's bytes"

cat >"$work/settings" <<EOF
TARNWICK=$(printf '%q' "$TARNWICK")
USER_AGENT=$(printf '%q' "$USER_AGENT")
SERVICE_HOST=$(printf '%q' "$SERVICE_HOST")
PAIRS=$PAIRS
WARMUP=$WARMUP
BODY_BYTES=$BODY_BYTES
MEMORY_RUNS=$MEMORY_RUNS
MEMORY_CAP_MIB=$MEMORY_CAP_MIB
COUNT_RUNS=$COUNT_RUNS
COUNTS=$COUNTS
EOF

echo "bench: $TARNWICK ($USER_AGENT) against $(curl --version | head -1 | cut -d' ' -f1-2)," \
  "the reference and the bare program; $PAIRS rounds" >&2
startTimingServer
ip netns exec "$ns" nice -n "$PRIORITY" "$here/run.sh" --measure testca "$work"
inUserTrust nice -n "$PRIORITY" "$here/run.sh" --measure user "$work"
stopServers

# The memory cases, with the system's trust store as a user has it: nginx
# serves a 1 GiB body and a gzip body of 10 GiB of zeros (gzip_static), and
# passes on the reply of a local upstream that never ends its body.
mem=$work/memroot
mkdir -p "$mem/v1/user" "$work/nginx"
(yes '{"time":"2024-05-01T12:00:00Z","path":"/check/plain","status":200},' || true) | head -c 1G >"$mem/v1/logs"
/usr/bin/python3 "$here/gzip_bomb.py" 10240 "$mem/v1/user/profile.gz"
printf 'ready' >"$mem/ready"
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:443 ssl http2;
    server_name $SERVICE_HOST;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $mem;
    location = /v1/user/profile { gzip_static always; }
    location = /v1/user/plan {
      proxy_pass http://127.0.0.1:8080;
      proxy_http_version 1.1;
      proxy_buffering off;
      proxy_buffer_size 64k;
      proxy_buffers 8 64k;
      proxy_busy_buffers_size 128k;
    }
  }
}
EOF
startServer "$work/endless.log" /usr/bin/python3 "$here/endless.py" 8080
startServer "$work/nginx.log" nginx -c "$work/nginx.conf" -p "$work/nginx"
waitReady ready "$work/nginx.log"
inUserTrust nice -n "$PRIORITY" "$here/run.sh" --measure memory "$work"
stopServers

/usr/bin/python3 "$here/table.py" "$work"
if [[ -n ${KEEP_RESULTS:-} ]]; then
  mkdir -p "$KEEP_RESULTS"
  cp -r "$results" "$work/settings" "$KEEP_RESULTS/"
fi
echo "bench: the whole run took $((SECONDS - started)) s" >&2
