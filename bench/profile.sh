#!/bin/bash
# Counts the instructions of one request made the way a user makes it (the
# system's trust store, no variable naming another) by tarnwick and by the
# reference client (bench/reference.cpp), under callgrind, and prints where
# tarnwick's go that the reference does not spend. Instruction counts do not
# depend on how busy the machine is: run it before and after a change.
# TRUST=testca profiles the request with the test CA alone trusted instead.
#
# Usage (as root, for the namespaces):
#   bench/profile.sh [TARNWICK_BINARY]     default: the `release` CMake preset, built
# Environment:
#   REQUEST=check       check (POST) or plan (GET)
#   TRUST=user          user (the system's trust store) or testca (SSL_CERT_FILE)
#   TOP=0               also list tarnwick's TOP costliest functions of each stage
#   PROFILE_OUT=DIR     keep the callgrind files there (for callgrind_annotate)
#   SERVICE_HOST=api.tarnwick.com   the host the binary was built for
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
trap 'echo "bench: $0 failed at line $LINENO" >&2' ERR

REQUEST=${REQUEST:-check}
TOP=${TOP:-0}
TRUST=${TRUST:-user}
benchStart profile
tarnwickBinary "${1:-}"
makeCertificates
makeTrustStore
makeNamespace
buildReference
startTimingServer

base=https://$SERVICE_HOST
json="{\"password\":\"$WORD\"}"
case $REQUEST in
  check)
    ours=("$TARNWICK" check -a "$KEY" -password "$WORD")
    theirs=("$work/reference" "$base/check/plain" "$KEY" "$USER_AGENT" "$json")
    ;;
  plan)
    ours=("$TARNWICK" plan -a "$KEY")
    theirs=("$work/reference" "$base/v1/user/plan" "$KEY" "$USER_AGENT")
    ;;
  *) benchFail "REQUEST must be check or plan" ;;
esac

for who in tarnwick reference; do
  if [[ $who == tarnwick ]]; then cmd=("${ours[@]}"); else cmd=("${theirs[@]}"); fi
  # Costs are kept apart by their 12 nearest callers, so that a function
  # shared by many stages (a lock, a table look-up) is charged to each stage
  # for what that stage made it do. System calls are counted too.
  profiled=(valgrind --tool=callgrind --separate-callers=12 --collect-systime=usec
    --callgrind-out-file="$work/$who.callgrind" "${cmd[@]}")
  case $TRUST in
    user) inUserTrust "${profiled[@]}" ;;
    testca) ip netns exec "$ns" env -u SSL_CERT_DIR SSL_CERT_FILE="$work/ca.pem" "${profiled[@]}" ;;
    *) benchFail "TRUST must be user or testca" ;;
  esac >"$work/$who.out" 2>"$work/$who.valgrind"
done
cmp -s "$work/tarnwick.out" "$work/reference.out" || benchFail "tarnwick and the reference printed different replies"
stopServers

/usr/bin/python3 "$here/profile_table.py" "$work/tarnwick.callgrind" "$work/reference.callgrind" "$TOP"
if [[ -n ${PROFILE_OUT:-} ]]; then
  mkdir -p "$PROFILE_OUT"
  cp "$work/tarnwick.callgrind" "$work/reference.callgrind" "$PROFILE_OUT/"
fi
