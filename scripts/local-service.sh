# shellcheck shell=bash
# Sourced by the scripts that run tarnwick against the local service
# (tests/e2e/service.py, reached through its proxy door on loopback).

# shellcheck source=scripts/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# service_url BUILD-DIR: the service address built into that build's binary.
service_url() {
  cache_value "$1" TARNWICK_SERVICE_URL
}

# start_service STATE-DIR URL LIFETIME: starts the service in the background
# and waits (at most 20 s) until it listens. Sets service_pid, and exports
# HTTPS_PROXY and SSL_CERT_FILE pointing at it; sets service_key to the demo
# key of the free plan and service_trial_key to the trial one.
start_service() {
  local dir=$1 url=$2 lifetime=$3 top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$dir"
  rm -f "$dir/ready.json"
  /usr/bin/python3 "$top/tests/e2e/service.py" --dir "$dir" --service-url "$url" \
    --ready "$dir/ready.json" --lifetime "$lifetime" >"$dir/service.log" 2>&1 &
  service_pid=$!
  local waited=0
  until [ -s "$dir/ready.json" ]; do
    if ! kill -0 "$service_pid" 2>/dev/null || [ "$waited" -ge 200 ]; then
      echo "local service did not start:" >&2
      cat "$dir/service.log" >&2
      stop_service
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  local port ca
  read -r port ca service_key service_trial_key < <(/usr/bin/python3 -c '
import json, sys
f = json.load(open(sys.argv[1]))
print(f["port"], f["ca"], f["keys"]["free"], f["keys"]["trial"])' "$dir/ready.json")
  export HTTPS_PROXY="http://127.0.0.1:$port" SSL_CERT_FILE="$ca"
  # Nothing else may decide where the request goes.
  unset https_proxy NO_PROXY no_proxy
}

# stop_service: stops the service started above, by its pid.
stop_service() {
  if [ -n "${service_pid:-}" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}
