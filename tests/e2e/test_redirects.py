"""Redirects, followed by the program itself: method and body, which headers go
where (the key above all, proven by what each server recorded), Referer, the
10-request bound, unusable Location values, and one deadline for the chain."""

import pytest

from support import (ALPN, BOUND, KEY, LIMIT, PROMPT, SERVICE_HOST, SERVICE_URL, body_of, failure, reply,
                     split_headers)

OK_BODY = b'{"ok":true}'
PLAIN_PORT = 8080  # the plain-HTTP server an http Location leads to
CHECK = ["check", "-a", KEY, "-password", "hunter2"]
CHECK_BODY = b'{"password":"hunter2"}'


def headers_of(request):
    """The regular headers as {lower-case name: [values]}."""
    found = {}
    for name, value in split_headers(request)[1]:
        found.setdefault(name.lower(), []).append(value)
    return found


def key_anywhere(request):
    return KEY in repr(request["headers"]) or KEY in request["path"] or KEY.encode() in body_of(request)


@pytest.mark.parametrize("protocol", ["h2", "http/1.1"])
@pytest.mark.parametrize("status,method", [(301, "GET"), (302, "GET"), (303, "GET"), (307, "POST"), (308, "POST")])
def test_post_redirected_on_the_same_host(serve, run_tarnwick, protocol, status, method):
    server = serve({"alpn": ALPN[protocol], "routes": [
        {"path": "/check/plain", "status": status, "headers": [["Location", "/next?n=1"]], "body": "moved\n"},
        {"path": "/next?n=1", "status": 200, "body": OK_BODY.decode()},
    ]})
    result = run_tarnwick(CHECK)

    # Only the final reply is shown; the redirect's body is not.
    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", OK_BODY))
    first, second = server.requests()
    assert (second["method"], second["path"]) == (method, "/next?n=1")
    headers = headers_of(second)
    if method == "POST":
        assert body_of(second) == CHECK_BODY
        assert headers["content-length"] == [str(len(CHECK_BODY))]
    else:
        assert body_of(second) == b""
        assert "content-length" not in headers
    assert headers["content-type"] == ["application/json"]
    assert headers["accept"] == ["application/json"]
    assert headers["x-api-key"] == [KEY]
    assert headers["referer"] == [f"{SERVICE_URL}/check/plain"]


# Location -> whether the key and which Referer arrive with the redirected request.
KEY_CASES = [
    pytest.param(f"https://sub.{SERVICE_HOST}/next", True, id="subdomain"),
    pytest.param(f"https://www.{SERVICE_HOST.upper()}:443/next", True, id="subdomain-upper-case-port"),
    pytest.param(f"https://{SERVICE_HOST}/next", True, id="same-host"),
    pytest.param("https://other.test/next", False, id="other-host"),
    pytest.param(f"http://{SERVICE_HOST}:{PLAIN_PORT}/next", False, id="https-to-http"),
]


@pytest.mark.windows
@pytest.mark.arm64
@pytest.mark.parametrize("location,key", KEY_CASES)
def test_key_only_to_the_first_host_and_its_subdomains_over_https(serve, run_tarnwick, location, key):
    tls = serve({"routes": [
        {"path": "/v1/logs", "status": 302, "headers": [["Location", location]]},
        {"path": "/next", "status": 200, "body": OK_BODY.decode()},
    ]})
    plain = serve({"plain": True, "routes": [{"path": "/next", "status": 200, "body": OK_BODY.decode()}]},
                  port=PLAIN_PORT)
    result = run_tarnwick(["logs", "-a", KEY])

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", OK_BODY))
    followed = (plain.requests() if location.startswith("http:") else tls.requests()[1:])
    assert len(followed) == 1
    request = followed[0]
    assert request["method"] == "GET" and request["path"] == "/next"
    headers = headers_of(request)
    assert headers.get("x-api-key") == ([KEY] if key else None)
    assert key or not key_anywhere(request)
    # No Referer from https to http; the previous address otherwise.
    assert headers.get("referer") == (None if location.startswith("http:") else [f"{SERVICE_URL}/v1/logs"])
    assert headers["accept"] == ["application/json"]


def test_nine_redirects_are_followed_and_a_tenth_stops(serve, run_tarnwick):
    hops = [{"path": f"/hop{i}", "status": 307, "headers": [["Location", f"/hop{i + 1}"]]} for i in range(1, 10)]
    server = serve({"routes": [
        {"path": "/v1/logs", "status": 302, "headers": [["Location", "/hop1"]]},
        *hops[:8],
        {"path": "/hop9", "status": 200, "body": OK_BODY.decode()},
    ]})
    result = run_tarnwick(["logs", "-a", KEY])
    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert [r["path"] for r in server.requests()] == ["/v1/logs"] + [f"/hop{i}" for i in range(1, 10)]
    server.stop()

    # The tenth request is answered by a redirect too: the Location is shown as sent.
    raw = "../hop11?x=1"
    server = serve({"routes": [
        {"path": "/check/plain", "status": 302, "headers": [["Location", "/hop1"]]},
        *hops[:8],
        {"path": "/hop9", "status": 308, "headers": [["Location", raw]]},
    ]})
    result = run_tarnwick(CHECK)
    assert result.status == 1
    assert result.out == 'Request failed: Post "../hop11?x=1": stopped after 10 redirects\n'.encode()
    assert len(server.requests()) == 10


@pytest.mark.parametrize("headers", [[], [["Location", ""]]], ids=["no-location", "empty-location"])
def test_redirect_without_location_is_the_reply(serve, run_tarnwick, headers):
    server = serve({"routes": [{"status": 301, "headers": headers, "body": "gone\n"}]})
    result = run_tarnwick(["plan", "-a", KEY])
    assert (result.status, result.out) == (0, reply(b"301 Moved Permanently", b"gone\n", success=False))
    assert len(server.requests()) == 1


@pytest.mark.parametrize("location,reason", [
    pytest.param("file:///etc/passwd", 'unsupported scheme "file"', id="file"),
    pytest.param("gopher://other.test/x", 'unsupported scheme "gopher"', id="gopher"),
    pytest.param(f"https://{SERVICE_HOST}:99999/x", "invalid port", id="bad-port"),
    pytest.param("https://[::1/x", "invalid host", id="bad-host"),
    pytest.param("https:///x", "missing host", id="empty-host"),
    # A "%" that does not begin a percent-escape, in each part of an address.
    pytest.param("/r/%zz", "invalid percent-escape", id="escape-path"),
    pytest.param("/r?q=%4", "invalid percent-escape", id="escape-query"),
    pytest.param("/r#%", "invalid percent-escape", id="escape-fragment"),
    pytest.param("https://%zz/x", "invalid percent-escape", id="escape-host"),
    pytest.param(f"https://u%zz@{SERVICE_HOST}/x", "invalid percent-escape", id="escape-userinfo"),
])
def test_unusable_location_ends_the_run(serve, run_tarnwick, location, reason):
    server = serve({"routes": [
        {"path": "/v1/logs", "status": 302, "headers": [["Location", "/moved"]]},
        {"path": "/moved", "status": 302, "headers": [["Location", location]]},
    ]})
    result = run_tarnwick(["logs", "-a", KEY])
    quoted = location.replace("\\", "\\\\").replace('"', '\\"')
    # The address is the one that received the unusable Location.
    assert (result.status, result.out) == (1, failure(
        "Get", "/moved", f'failed to parse Location header "{quoted}": {reason}'))
    assert len(server.requests()) == 2


# The check input goes again only where the key may go: a 307 or 308 that
# points anywhere else ends the run before anything is sent there.
@pytest.mark.parametrize("status,location", [
    pytest.param(307, "https://other.test/next", id="307-other-host"),
    pytest.param(308, f"http://{SERVICE_HOST}:{PLAIN_PORT}/next", id="308-to-http"),
    pytest.param(307, "https://user:pw@other.test/next", id="307-other-host-with-credentials"),
])
def test_check_input_is_not_resent_outside_the_service(serve, run_tarnwick, status, location):
    tls = serve({"routes": [
        {"path": "/check/plain", "status": status, "headers": [["Location", location]]},
        {"path": "/next", "status": 200, "body": OK_BODY.decode()},
    ]})
    plain = serve({"plain": True, "routes": [{"path": "/next", "status": 200, "body": OK_BODY.decode()}]},
                  port=PLAIN_PORT)
    result = run_tarnwick(CHECK)

    shown = location.replace("user:pw@", "")
    assert (result.status, result.err) == (1, b"")
    assert result.out == (f'Request failed: Post "{shown}": '
                          "redirect would resend the check input to an address outside the service\n").encode()
    assert [r["path"] for r in tls.requests()] == ["/check/plain"]
    assert plain.events() == []


def test_307_within_the_service_resends_the_check_input(serve, run_tarnwick):
    server = serve({"routes": [
        {"path": "/check/plain", "status": 307, "headers": [["Location", f"https://sub.{SERVICE_HOST}/next"]]},
        {"path": "/next", "status": 200, "body": OK_BODY.decode()},
    ]})
    result = run_tarnwick(CHECK)

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert [(r["method"], body_of(r)) for r in server.requests()] == [("POST", CHECK_BODY), ("POST", CHECK_BODY)]


# A user name and password in a Location are no part of the address requested:
# no Authorization goes anywhere.
@pytest.mark.parametrize("protocol", ["h2", "http/1.1"])
def test_credentials_in_location_are_dropped(serve, run_tarnwick, protocol):
    server = serve({"alpn": ALPN[protocol], "routes": [
        {"path": "/v1/logs", "status": 302, "headers": [["Location", "https://alice:s3cret@other.test/next"]]},
        {"path": "/next", "status": 200, "body": OK_BODY.decode()},
    ]})
    result = run_tarnwick(["logs", "-a", KEY])

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    first, second = server.requests()
    assert second["authority"].split(":")[0] == "other.test"
    assert "authorization" not in headers_of(second)
    assert all("s3cret" not in repr(r) for r in server.requests())


def test_redirect_body_is_not_waited_for(serve, run_tarnwick):
    # A redirect whose body never ends: the next request goes out at once.
    server = serve({"routes": [
        {"path": "/v1/logs", "status": 302, "headers": [["Location", "/next"]], "body": "x" * 1000,
         "content_length": True, "stall_after": 10},
        {"path": "/next", "status": 200, "body": OK_BODY.decode()},
    ]})
    result = run_tarnwick(["logs", "-a", KEY])
    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert result.elapsed < PROMPT
    assert len(server.requests()) == 2


def test_one_deadline_for_the_whole_chain(serve, run_tarnwick):
    # Each hop alone would fit in 20 s; the two together do not.
    server = serve({"routes": [
        {"path": "/v1/logs", "status": 302, "headers": [["Location", "/slow"]], "delay_head": 12},
        {"path": "/slow", "status": 200, "body": OK_BODY.decode(), "delay_head": 12},
    ]})
    result = run_tarnwick(["logs", "-a", KEY])
    assert (result.status, result.out) == (1, failure(
        "Get", "/slow", "deadline exceeded (the overall time limit ran out while awaiting the reply headers)"))
    assert LIMIT - 0.5 < result.elapsed < BOUND
    assert len(server.requests()) == 2
