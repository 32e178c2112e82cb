"""The local service, through the unchanged binary at its built-in host: the
six endpoints, demo keys, the breach list, quota and logs; and its proxy door."""

import hashlib
import json
import subprocess

import pytest

from harness import start_service
from service import load_breaches
from support import SERVICE_HOST

PASSWORD = "P@ssw0rd1"  # in the shipped list
UNKNOWN = "Tarnwick-e2e-unlisted-9v4Q"  # in no list
OK, BAD_REQUEST = b"\xe2\x9c\x85 200 OK", b"\xe2\x9d\x8c 400 Bad Request"


def sha1(text):
    return hashlib.sha1(text.encode()).hexdigest()


def sha512_30(text):
    return hashlib.sha512(text.encode()).hexdigest()[:30]


def keys(service):
    return service.facts["keys"]


def call(run_tarnwick, service, args, env=None):
    """Runs tarnwick against the service; returns (status line, JSON reply)."""
    result = run_tarnwick(args, env={"SSL_CERT_FILE": service.facts["ca"], **(env or {})})
    assert (result.status, result.err) == (0, b""), result
    assert result.out.startswith(b"\n") and result.out.endswith(b"\n"), result.out
    status_line, _, body = result.out[1:-1].partition(b"\n")
    return status_line, json.loads(body)


ENTRY = load_breaches()["password"][PASSWORD]
CHECKS = [
    # (option, value, status line, reply)
    pytest.param("password", PASSWORD, OK, {"found": True, **ENTRY}, id="plain"),
    pytest.param("sha1_hex", sha1(PASSWORD), OK, {"found": True, **ENTRY}, id="sha1"),
    pytest.param("sha1_hex", sha1(PASSWORD).upper(), OK, {"found": True, **ENTRY}, id="sha1-upper-case"),
    pytest.param("sha512_30", sha512_30(PASSWORD), OK, {"found": True, **ENTRY}, id="sha512_30"),
    pytest.param("sha512_30", sha512_30(PASSWORD).upper(), OK, {"found": True, **ENTRY}, id="sha512_30-upper-case"),
    pytest.param("password", UNKNOWN, OK, {"found": False, "occurrences": 0}, id="plain-unlisted"),
    pytest.param("sha1_hex", sha1(UNKNOWN), OK, {"found": False, "occurrences": 0}, id="sha1-unlisted"),
    pytest.param("sha512_30", sha512_30(UNKNOWN), OK, {"found": False, "occurrences": 0}, id="sha512_30-unlisted"),
    pytest.param("password", PASSWORD.lower(), OK, {"found": False, "occurrences": 0}, id="plain-is-exact"),
    pytest.param("sha1_hex", sha1(PASSWORD)[:39], BAD_REQUEST, {"code": "invalid_hash"}, id="sha1-short"),
    pytest.param("sha512_30", "g" * 30, BAD_REQUEST, {"code": "invalid_hash"}, id="sha512_30-not-hex"),
]


@pytest.mark.parametrize("option,value,status_line,expected", CHECKS)
def test_check(local_service, run_tarnwick, option, value, status_line, expected):
    got_status, reply = call(run_tarnwick, local_service, ["check", "-a", keys(local_service)["free"],
                                                           "-" + option, value])

    assert got_status == status_line
    if status_line == OK:
        assert reply == {**expected, "checks_remaining": 99}
    else:
        assert reply["error"]["code"] == expected["code"]


def test_quota_plan_and_logs(local_service, run_tarnwick):
    key = keys(local_service)["trial"]
    inputs = [["-password", PASSWORD], ["-sha1_hex", sha1(UNKNOWN)], ["-sha512_30", sha512_30(PASSWORD)]]
    remaining = [call(run_tarnwick, local_service, ["check", "-a", key, *i])[1]["checks_remaining"]
                 for i in inputs]
    refused = call(run_tarnwick, local_service, ["check", "-a", key, "-password", UNKNOWN])
    plan = call(run_tarnwick, local_service, ["plan", "-a", key])
    logs = call(run_tarnwick, local_service, ["logs", "-a", key])

    assert remaining == [2, 1, 0]
    assert refused[0] == b"\xe2\x9d\x8c 429 Too Many Requests"
    assert refused[1]["error"]["code"] == "quota_exceeded"
    assert plan == (OK, {"plan": "trial", "checks_per_month": 3, "checks_used": 3, "checks_remaining": 0,
                         "renews": plan[1]["renews"]})
    # Newest first; the logs call itself is not yet among them.
    assert logs[0] == OK
    assert [(e["method"], e["endpoint"], e["status"]) for e in logs[1]["logs"]] == [
        ("GET", "/v1/user/plan", 200),
        ("POST", "/check/plain", 429),
        ("POST", "/check/sha512_30", 200),
        ("POST", "/check/sha1", 200),
        ("POST", "/check/plain", 200),
    ]
    logged = json.dumps(logs[1])
    for secret in [key, PASSWORD, sha1(UNKNOWN), sha512_30(PASSWORD), UNKNOWN]:
        assert secret not in logged


def test_profile(local_service, run_tarnwick):
    key = keys(local_service)["free"]
    status_line, profile = call(run_tarnwick, local_service, ["profile", "-a", key])

    assert status_line == OK
    assert profile["plan"] == "free"
    assert {"account_id", "name", "email", "created"} <= profile.keys()
    assert key not in json.dumps(profile)


# A key the service does not know.
WRONG_KEYS = [
    pytest.param("tw_not_a_demo_key_0000000000", "invalid_api_key", id="unknown"),
]


@pytest.mark.parametrize("key,code", WRONG_KEYS)
@pytest.mark.parametrize("command", [["plan"], ["check", "-password", PASSWORD]])
def test_wrong_key_is_refused_and_leaves_no_trace(local_service, run_tarnwick, key, code, command):
    status_line, reply = call(run_tarnwick, local_service, [command[0], "-a", key, *command[1:]])
    free = keys(local_service)["free"]

    assert status_line == b"\xe2\x9d\x8c 401 Unauthorized"
    assert reply["error"]["code"] == code
    assert call(run_tarnwick, local_service, ["logs", "-a", free])[1] == {"total_calls": 0, "logs": []}
    assert call(run_tarnwick, local_service, ["plan", "-a", free])[1]["checks_used"] == 0


def test_binary_reaches_the_service_through_its_proxy_door(tmp_path, run_tarnwick):
    # Not on port 443: only the proxy leads to the service.
    service = start_service(tmp_path / "service", port=0)
    try:
        key = keys(service)["free"]
        status_line, plan = call(run_tarnwick, service, ["plan", "-a", key],
                                 env={"HTTPS_PROXY": f"http://127.0.0.1:{service.port}"})
        events = service.events()
    finally:
        service.stop()

    assert (status_line, plan["plan"]) == (OK, "free")
    connect = events[0]
    assert (connect["event"], connect["method"], connect["target"], connect["answer"]) == (
        "proxy", "CONNECT", f"{SERVICE_HOST}:443", 200)
    assert key not in json.dumps(connect)
    assert [e["path"] for e in events if e["event"] == "request"] == ["/v1/user/plan"]


# The proxy door, with curl as the client: a CONNECT to the service host leads
# into the service over either protocol; anything else is refused.
def curl(service, *args):
    proc = subprocess.run(
        ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{http_version} %{http_connect}",
         "--max-time", "10", "--proxy", f"http://127.0.0.1:{service.port}", "--cacert", service.facts["ca"],
         *args], capture_output=True, timeout=20)
    return proc.stdout.decode()


@pytest.mark.parametrize("protocol,flag", [("h2", "--http2"), ("http/1.1", "--http1.1")])
def test_proxy_tunnel_leads_into_the_service(local_service, protocol, flag):
    written = curl(local_service, flag, "-H", f"X-Api-Key: {keys(local_service)['free']}",
                   f"https://{SERVICE_HOST}/v1/user/plan")
    events = local_service.events()

    assert written == f"200 {'2' if protocol == 'h2' else '1.1'} 200"
    assert [(e["event"], e.get("answer"), e.get("alpn")) for e in events[:2]] == [
        ("proxy", 200, None), ("connection", None, protocol)]
    assert events[0]["target"] == f"{SERVICE_HOST}:443"


@pytest.mark.parametrize("target,answer", [
    pytest.param("https://other.test/v1/user/plan", 403, id="connect-elsewhere"),
    pytest.param(f"http://{SERVICE_HOST}/v1/user/plan", 405, id="plain-http-request"),
])
def test_proxy_refuses_other_requests(local_service, target, answer):
    written = curl(local_service, target)

    assert written.split()[0 if answer == 405 else 2] == str(answer)
    assert [(e["event"], e["answer"]) for e in local_service.events()] == [("proxy", answer)]
