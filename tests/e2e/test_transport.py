"""Transport failures: refused connection, untrusted certificate, no reply, the 20-second limit."""

import gzip
import shutil
import socket

import pytest

from harness import Running, start_server
from support import ALPN, BOUND, CERT_NAMES, ENDPOINTS, KEY, LIMIT, SERVICE_HOST, b64, failure, reply

REQUESTS = {
    "logs": (["logs", "-a", KEY], "Get", ENDPOINTS["logs"][1]),
    "check": (["check", "-a", KEY, "-sha1_hex", "abc"], "Post", ENDPOINTS["sha1_hex"][1]),
}


@pytest.mark.parametrize("request_name", REQUESTS)
def test_refused_connection(run_tarnwick, request_name):
    args, op, path = REQUESTS[request_name]
    result = run_tarnwick(args)

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure(op, path, "could not connect: Connection refused")


# A name that neither the hosts file nor a name server knows (nothing answers
# on 127.0.0.1:53, so the look-up fails at once), as the host a redirect
# points to: the service answered the first request, the second never left.
UNKNOWN_HOST = "unknown.test"


@pytest.mark.arm64
@pytest.mark.parametrize("request_name", REQUESTS)
def test_unresolved_host(serve, run_tarnwick, request_name):
    args, op, path = REQUESTS[request_name]
    server = serve({"routes": [{"path": path, "status": 302,
                                "headers": [["Location", f"https://{UNKNOWN_HOST}/next"]]}]})
    result = run_tarnwick(args)

    assert (result.status, result.err) == (1, b"")
    assert result.out == f'Request failed: {op} "https://{UNKNOWN_HOST}/next": could not resolve host\n'.encode()
    assert [r["path"] for r in server.requests()] == [path]


# other-ca: SSL_CERT_FILE names a CA other than the server's, and takes the
# place of the system's store. system-store: SSL_CERT_FILE is not set, and the
# server's certificate is from a CA that the system's store does not hold,
# whether or not the store holds the test CA.
@pytest.mark.windows
@pytest.mark.arm64
@pytest.mark.parametrize("trust", ["other-ca", "system-store"])
@pytest.mark.parametrize("request_name", REQUESTS)
def test_untrusted_certificate(serve, run_tarnwick, pki, trust, request_name):
    if trust == "other-ca":
        cert, key = pki.server_cert, pki.server_key
    else:
        cert, key = pki.make_cert(f"rogue-{request_name}", CERT_NAMES, ca=pki.rogue_ca)
    server = serve({"routes": [{"status": 200, "body": "{}"}]}, cert=cert, key=key)
    args, op, path = REQUESTS[request_name]
    env = {"SSL_CERT_FILE": str(pki.rogue_ca.cert) if trust == "other-ca" else None}
    result = run_tarnwick(args, env=env)

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure(op, path, "TLS certificate is not trusted")
    assert server.requests() == []


# SSL_CERT_FILE naming a CA under a folder named beyond ASCII: that CA is the
# one trusted (the server's certificate comes from no other store). On Windows
# the variable is read in UTF-16 and the file looked up by its wide name,
# whatever the ANSI code page can hold.
@pytest.mark.windows
def test_trust_store_under_a_folder_named_beyond_ascii(serve, run_tarnwick, pki, tmp_path):
    folder = tmp_path / "\u65e5\u672c"
    folder.mkdir()
    shutil.copyfile(pki.rogue_ca.cert, folder / "ca.pem")
    cert, key = pki.make_cert("rogue-beyond-ascii", CERT_NAMES, ca=pki.rogue_ca)
    server = serve({"routes": [{"status": 200, "body": "{}"}]}, cert=cert, key=key)
    args, _, _ = REQUESTS["logs"]
    result = run_tarnwick(args, env={"SSL_CERT_FILE": str(folder / "ca.pem")})

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", b"{}"))
    assert len(server.requests()) == 1


@pytest.mark.parametrize("protocol,route", [
    ("http/1.1", {"action": "close"}),
    ("h2", {"action": "close"}),
    # An interim head, then the end: still no reply.
    ("http/1.1", {"action": "raw", "raw_b64": b64(b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n")}),
], ids=["http/1.1", "h2", "early-hints-then-close"])
def test_connection_closed_without_reply(serve, run_tarnwick, protocol, route):
    server = serve({"alpn": ALPN[protocol], "routes": [route]})
    args, op, path = REQUESTS["logs"]
    result = run_tarnwick(args)

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure(op, path, "server closed the connection without a reply")
    assert len(server.requests()) == 1


# The slow cases share one server and run side by side, so the module costs
# one 20-second wait, not one per case.
LOOKUP_HOST = "lookup." + SERVICE_HOST  # not in the namespace's hosts file
HEAD_TIMEOUT = "deadline exceeded (the overall time limit ran out while awaiting the reply headers)"
BODY_TIMEOUT = "deadline exceeded while reading the reply body"
SLOW_BODY = b'{"first":"part",' + b'"rest":"never comes"}'
FIRST_MEMBER, SECOND_MEMBER = gzip.compress(b"decoded so far;", mtime=0), gzip.compress(b"never", mtime=0)
SLOW = {
    # name: (arguments, route, expected stdout)
    "head-get": (["logs", "-a", KEY], {"path": "/v1/logs", "action": "hang"},
                 failure("Get", "/v1/logs", HEAD_TIMEOUT)),
    "head-post": (["check", "-a", KEY, "-password", "pw"], {"path": "/check/plain", "action": "hang"},
                  failure("Post", "/check/plain", HEAD_TIMEOUT)),
    "body": (["plan", "-a", KEY], {"path": "/v1/user/plan", "body_b64": b64(SLOW_BODY), "stall_after": 16},
             reply(b"200 OK", SLOW_BODY[:16]) + failure("Get", "/v1/user/plan", BODY_TIMEOUT)),
    "body-gzip": (["profile", "-a", KEY],
                  {"path": "/v1/user/profile", "body_b64": b64(FIRST_MEMBER + SECOND_MEMBER),
                   "headers": [["Content-Encoding", "gzip"]], "stall_after": len(FIRST_MEMBER)},
                  reply(b"200 OK", b"decoded so far;") + failure("Get", "/v1/user/profile", BODY_TIMEOUT)),
    # A redirect to a name only DNS knows, and a name server that never
    # answers (its one attempt may take 30 s): the look-up is abandoned at
    # the limit.
    "name-lookup": (["check", "-a", KEY, "-sha1_hex", "abc"],
                    {"path": "/check/sha1", "status": 302, "headers": [["Location", f"https://{LOOKUP_HOST}/next"]]},
                    f'Request failed: Post "https://{LOOKUP_HOST}/next": {HEAD_TIMEOUT}\n'.encode()),
}


@pytest.fixture(scope="module")
def slow_runs(pki, tmp_path_factory):
    server = start_server(pki, tmp_path_factory.mktemp("slow"),
                          {"alpn": ALPN["h2"], "routes": [route for _, route, _ in SLOW.values()]})
    # The name server the namespace's resolv.conf names: it takes queries and
    # answers none.
    name_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    name_server.bind(("127.0.0.1", 53))
    running = {name: Running(pki, args) for name, (args, _, _) in SLOW.items()}
    try:
        yield {name: run.result(timeout=40) for name, run in running.items()}, server
    finally:
        for run in running.values():
            run.kill()
        server.stop()
        name_server.close()


@pytest.mark.parametrize("name", SLOW)
def test_twenty_second_limit(slow_runs, name):
    results, server = slow_runs
    result = results[name]

    assert (result.status, result.err) == (1, b"")
    assert result.out == SLOW[name][2]
    assert LIMIT - 0.2 <= result.elapsed < BOUND, result.elapsed
    assert SLOW[name][1]["path"] in {r["path"] for r in server.requests()}
