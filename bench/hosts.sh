#!/bin/bash
# A large /etc/hosts: what the name's look-up costs the static program
# against the shared build (glibc's getaddrinfo, Debian's libcurl), both
# making the same request to a local server, in a network namespace whose
# hosts file is HOSTS_MB megabytes of other names with the service's name on
# its last line, and whose host.conf says "multi on" (Debian's own), so both
# read the whole file. A benchmark, not a test: the figures depend on the
# machine.
#
# Usage (as root, for the namespace):
#   bench/hosts.sh STATIC_TARNWICK SHARED_TARNWICK
# Environment:
#   HOSTS_MB=5       size of the hosts file
#   PAIRS=20         timed rounds, the two sides alternating
#   PRIORITY=-20     nice value of the server and the timed processes
#   SERVICE_HOST=api.tarnwick.com
# Targets: the static program's median wall time at most 1.5 x the shared
# build's; its peak resident memory at most 16 MiB.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

[[ $# -eq 2 ]] || benchFail "usage: bench/hosts.sh STATIC_TARNWICK SHARED_TARNWICK"
static=$(realpath "$1")
shared=$(realpath "$2")
HOSTS_MB=${HOSTS_MB:-5}
PAIRS=${PAIRS:-20}
KEY=tw_bench_hosts_key

benchStart hosts
makeCertificates
makeNamespace
/usr/bin/python3 - "/etc/netns/$ns/hosts" "$HOSTS_MB" "$SERVICE_HOST" <<'PY'
import sys
path, megabytes, host = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "w") as f:
    f.write("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n")
    n = 0
    while f.tell() < megabytes * 1000 * 1000:
        f.write(f"0.0.0.0 ads-{n}.tracker-{n % 977}.example\n")
        n += 1
    f.write(f"127.0.0.1 {host}\n")
PY
printf 'multi on\n' >"/etc/netns/$ns/host.conf"
printf 'nameserver 127.0.0.1\n' >"/etc/netns/$ns/resolv.conf"
startTimingServer
echo "bench: $(wc -c <"/etc/netns/$ns/hosts") bytes of /etc/hosts; $PAIRS rounds of the static and the shared program" >&2

run() { printf 'env SSL_CERT_FILE=%q %q plan -a %q' "$work/ca.pem" "$1" "$KEY"; }
args=()
for ((i = 0; i < PAIRS; i++)); do
  if ((i % 2)); then args+=(-n shared "$(run "$shared")" -n static "$(run "$static")")
  else args+=(-n static "$(run "$static")" -n shared "$(run "$shared")"); fi
done
for side in static shared; do
  [[ $(ip netns exec "$ns" env SSL_CERT_FILE="$work/ca.pem" "${!side}" plan -a "$KEY" | head -2 | tail -1) == *"200 OK"* ]] ||
    benchFail "the $side program did not reach the server"
done
ip netns exec "$ns" nice -n "$PRIORITY" hyperfine --shell=none --warmup 1 --runs 1 --style none \
  --export-json "$work/hosts.json" "${args[@]}" >/dev/null 2>"$work/hyperfine.log" ||
  { cat "$work/hyperfine.log" >&2; benchFail "hyperfine failed"; }
for side in static shared; do
  for ((i = 0; i < PAIRS; i++)); do
    ip netns exec "$ns" /usr/bin/time -q -f %M -a -o "$work/$side.rss" \
      env SSL_CERT_FILE="$work/ca.pem" "${!side}" plan -a "$KEY" >/dev/null 2>&1 || true
  done
done

/usr/bin/python3 - "$work" <<'PY'
import json, statistics, sys
work = sys.argv[1]
runs = {}
for r in json.load(open(f"{work}/hosts.json"))["results"]:
    runs.setdefault(r["command"], []).extend(r["times"])
wall = {side: statistics.median(times) for side, times in runs.items()}
peak = {side: statistics.median(int(x) for x in open(f"{work}/{side}.rss").read().split()) / 1024
        for side in ("static", "shared")}
print("| side | median wall | median peak RSS |\n|---|---|---|")
for side in ("static", "shared"):
    print(f"| {side} | {wall[side] * 1000:.1f} ms | {peak[side]:.1f} MiB |")
ratio = wall["static"] / wall["shared"]
print(f"\nwall static / shared: {ratio:.2f} (target <= 1.5: {'met' if ratio <= 1.5 else 'MISSED'})")
print(f"peak static: {peak['static']:.1f} MiB (target <= 16 MiB: {'met' if peak['static'] <= 16 else 'MISSED'})")
PY
