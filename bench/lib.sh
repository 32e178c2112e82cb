# shellcheck shell=bash
# (here and repo are set by the sourcing script; what is set here is used there)
# shellcheck disable=SC2154,SC2034
#
# Set-up shared by bench/run.sh and bench/profile.sh (sourced, not run): the
# test CA and the server certificate, the system's trust store with that CA
# added, the programs tarnwick is measured against, the network namespace and
# the servers in it. Everything made here is undone by benchCleanup, which
# benchStart installs as the EXIT trap.
#
# Expects `here` (bench/) and `repo` to be set; sets `work` and `ns`.

SERVICE_HOST=${SERVICE_HOST:-api.tarnwick.com}
SERVER_LIFETIME=${SERVER_LIFETIME:-1800}
# The servers and the timed processes run ahead of other work on the machine,
# both sides alike, so that a busy machine disturbs the timings less.
PRIORITY=${PRIORITY:--20}
KEY=tw_bench_0123456789abcdef
WORD='P@ssw0rd1'

benchFail() {
  echo "bench: $*" >&2
  exit 1
}

# benchStart NAME: checks for root, installs the bench packages, makes the
# work folder and installs the cleanup.
benchStart() {
  [[ $(id -u) -eq 0 ]] || benchFail "run as root (it makes a network and a mount namespace)"
  "$repo/scripts/deps.sh" bench
  local tool
  for tool in nghttpd nginx curl hyperfine openssl c++ ip unshare mount prlimit valgrind callgrind_annotate \
    /usr/bin/time /usr/bin/python3; do
    command -v "$tool" >/dev/null || benchFail "$tool is missing"
  done
  work=$(mktemp -d "/tmp/tarnwick-$1.XXXXXX")
  ns=tarnwick-$1-$$
  server_pids=()
  trap benchCleanup EXIT
  trap 'exit 130' INT TERM
}

benchCleanup() {
  stopServers
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns" "$work"
}

# tarnwickBinary [PATH]: the binary under test. Without a path, the release
# build (CMake preset `release`) is configured and built from the repository.
tarnwickBinary() {
  local binary=${1:-}
  if [[ -z $binary ]]; then
    echo "bench: building the release preset" >&2
    "$repo/scripts/fetch-sources.sh" >&2
    local dir
    dir=$(cd "$repo" && cmake --preset release | sed -n 's/^-- Build files have been written to: //p')
    [[ -n $dir ]] || benchFail "cmake --preset release did not say where it builds"
    (cd "$repo" && cmake --build --preset release --parallel 2 >&2)
    binary=$dir/tarnwick
  fi
  [[ -x $binary ]] || benchFail "$binary is not an executable"
  TARNWICK=$(realpath "$binary")
  USER_AGENT=$(grep -a -o -m 1 'tarnwick/[0-9][0-9.]*' "$TARNWICK" | head -1)
}

# A test CA and a server certificate for the service name (ECDSA P-256).
makeCertificates() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=tarnwick bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=$SERVICE_HOST" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$SERVICE_HOST" \
    >"$work/ext.cnf"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null
}

# A copy of the system's trust store with the test CA added the way
# update-ca-certificates adds a local CA: its PEM file in the directory, the
# <subject hash>.N link to it, and the PEM appended to the bundle. Mounted over
# /etc/ssl/certs by inUserTrust.
makeTrustStore() {
  local store=$work/certs hash n=0
  cp -a /etc/ssl/certs "$store"
  cp "$work/ca.pem" "$store/tarnwick-bench-ca.pem"
  hash=$(openssl x509 -hash -noout -in "$work/ca.pem")
  while [[ -e $store/$hash.$n ]]; do n=$((n + 1)); done
  ln -s tarnwick-bench-ca.pem "$store/$hash.$n"
  cat "$work/ca.pem" >>"$store/ca-certificates.crt"
}

# inUserTrust COMMAND...: runs the command (inside the namespace) in a mount
# namespace of its own where /etc/ssl/certs is the store makeTrustStore made,
# and with no variable that names another trust store.
inUserTrust() {
  # shellcheck disable=SC2016 # (expanded by that shell)
  ip netns exec "$ns" unshare --mount --propagation private -- \
    env -u SSL_CERT_FILE -u SSL_CERT_DIR -u CURL_CA_BUNDLE \
    sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$work/certs" "$@"
}

# The compiler line of the programs built here: linked as the release build
# links tarnwick (the C++ runtime static, PIE, packed relative relocations).
floorCompile() {
  c++ -std=c++20 -O2 -Wall -Wextra -fPIE -pie -static-libstdc++ -static-libgcc -Wl,-z,pack-relative-relocs "$@"
}

# The reference client, with OpenSSL linked statically: the one built into
# tarnwick where its build tree has it (the release build's), else Debian's
# libssl-dev.
buildReference() {
  local openssl
  openssl=$(dirname "$TARNWICK")/bundled-openssl/install
  if [[ -f $openssl/lib/libssl.a ]]; then
    floorCompile -o "$work/reference" -I"$openssl/include" "$here/reference.cpp" \
      "$openssl/lib/libssl.a" "$openssl/lib/libcrypto.a" -pthread -ldl
  else
    # Not the OpenSSL in tarnwick: the two then differ in more than the client.
    echo "bench: no OpenSSL build beside $TARNWICK: the reference links Debian's libssl-dev" >&2
    floorCompile -o "$work/reference" "$here/reference.cpp" -Wl,-Bstatic -lssl -lcrypto -Wl,-Bdynamic -pthread
  fi
}

# The namespace: loopback only, the service name mapped onto it.
makeNamespace() {
  ip netns add "$ns"
  ip netns exec "$ns" ip link set lo up
  mkdir -p "/etc/netns/$ns"
  printf '127.0.0.1 localhost\n::1 localhost\n127.0.0.1 %s\n' "$SERVICE_HOST" >"/etc/netns/$ns/hosts"
}

# startServer LOG COMMAND...: starts a server inside the namespace, bounded by
# SERVER_LIFETIME; its pid is recorded for stopServers and the cleanup.
startServer() {
  local log=$1
  shift
  ip netns exec "$ns" nice -n "$PRIORITY" timeout "$SERVER_LIFETIME" "$@" >"$log" 2>&1 &
  server_pids+=($!)
}

# waitReady PATH LOG: waits (at most 10 s) until https://SERVICE_HOST/PATH answers.
waitReady() {
  local i
  for ((i = 0; i < 100; i++)); do
    if ip netns exec "$ns" curl -q -sS -o /dev/null --noproxy '*' --cacert "$work/ca.pem" \
      "https://$SERVICE_HOST/$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  cat "$2" >&2
  benchFail "the server did not come up"
}

stopServers() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  server_pids=()
}

# The HTTP/2 TLS server of the timed cases: a small JSON reply for the
# account path, the request body echoed for the check path, a large body for
# the logs.
startTimingServer() {
  local root=$work/docroot
  mkdir -p "$root/v1/user" "$root/check"
  printf '{"plan":"free","quota":1000,"used":12}' >"$root/v1/user/plan"
  printf '{}' >"$root/check/plain"
  if [[ -n ${BODY_BYTES:-} ]]; then
    # (yes ends by SIGPIPE once head has enough: not a failure)
    (yes '{"time":"2024-05-01T12:00:00Z","path":"/check/plain","status":200},' || true) |
      head -c "$BODY_BYTES" >"$root/v1/logs"
  fi
  startServer "$work/nghttpd.log" nghttpd --echo-upload -a 127.0.0.1 -d "$root" 443 "$work/server.key" "$work/server.pem"
  waitReady v1/user/plan "$work/nghttpd.log"
}
