"""What reaches the wire: method, path, headers, body, the key, over HTTP/2 and HTTP/1.1."""

import base64
import re

import pytest

from support import ALPN, ENDPOINTS, KEY, SERVICE_HOST, body_of, failure, reply, split_headers

OK_BODY = '{"ok":true}'
USER_AGENT = re.compile(r"tarnwick/[0-9A-Za-z][0-9A-Za-z.+~-]*")

# (options after "-a KEY", endpoint, JSON text the body must be)
REQUESTS = [
    pytest.param(["logs"], "logs", None, id="logs"),
    pytest.param(["plan"], "plan", None, id="plan"),
    pytest.param(["profile"], "profile", None, id="profile"),
    pytest.param(["check", "-password", "hunter2"], "password", b'{"password":"hunter2"}', id="password"),
    pytest.param(["check", "-sha1_hex", "5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8"], "sha1_hex",
                 b'{"sha1_hex":"5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8"}', id="sha1_hex"),
    pytest.param(["check", "-sha512_30", "b109f3bbbc244eb82441917ed06d61"], "sha512_30",
                 b'{"sha512_30":"b109f3bbbc244eb82441917ed06d61"}', id="sha512_30"),
    # The JSON text escapes quote, backslash, <, & and >, and control characters;
    # keeps well-formed UTF-8 except U+2028.
    pytest.param(["check", "-password", 'a"b\\<&>\t\x01\u00e9\u2028z'], "password",
                 b'{"password":"a\\"b\\\\\\u003c\\u0026\\u003e\\t\\u0001\xc3\xa9\\u2028z"}',
                 id="password-escaped"),
    # Later inputs are not examined, not even for UTF-8: only the password goes.
    pytest.param(["check", "-password", "ok", "-sha1_hex", b"\xff"], "password",
                 b'{"password":"ok"}', id="precedence"),
    # Check inputs given to an account command are ignored.
    pytest.param(["logs", "-password", "ignored"], "logs", None, id="logs-ignores-input"),
]


def program_headers(request, protocol):
    """Checks the headers libcurl owns; returns the rest as an ordered list."""
    pseudo, regular = split_headers(request)
    names = [n.lower() for n, _ in regular]
    body = body_of(request)
    if protocol == "h2":
        assert pseudo[":scheme"] == "https"
        assert pseudo[":authority"] == SERVICE_HOST
        assert "host" not in names
    else:
        assert not pseudo
        assert [v for n, v in regular if n.lower() == "host"] == [SERVICE_HOST]
    lengths = [v for n, v in regular if n.lower() == "content-length"]
    assert lengths == ([str(len(body))] if request["method"] == "POST" else [])
    return [(n, v) for n, v in regular if n.lower() not in ("host", "content-length")]


@pytest.mark.windows
@pytest.mark.arm64
@pytest.mark.parametrize("protocol", ["h2", "http/1.1"])
@pytest.mark.parametrize("args,endpoint,json_text", REQUESTS)
def test_request_on_the_wire(serve, run_tarnwick, protocol, args, endpoint, json_text):
    server = serve({"alpn": ALPN[protocol], "routes": [{"status": 200, "body": OK_BODY}]})
    result = run_tarnwick([args[0], "-a", KEY, *args[1:]])

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", OK_BODY.encode()))
    request = server.only_request()
    method, path = ENDPOINTS[endpoint]
    assert (request["protocol"], request["sni"]) == (protocol, SERVICE_HOST)
    assert (request["method"], request["path"]) == (method, path)
    assert body_of(request) == (json_text or b"")

    headers = program_headers(request, protocol)
    expected = ([("Content-Type", "application/json")] if method == "POST" else []) + [
        ("Accept", "application/json"),
        ("X-Api-Key", KEY),
        ("Accept-Encoding", "gzip"),
    ]
    if protocol == "h2":
        expected = [(n.lower(), v) for n, v in expected]
    assert headers[:-1] == expected
    ua_name, ua_value = headers[-1]
    assert ua_name == ("user-agent" if protocol == "h2" else "User-Agent")
    assert USER_AGENT.fullmatch(ua_value), ua_value

    # The key shows nowhere but in its one header.
    assert KEY.encode() not in result.out + result.err
    assert [n.lower() for n, v in request["headers"] if KEY in v] == ["x-api-key"]
    assert KEY not in request["path"] and KEY.encode() not in body_of(request)


# (key as typed, value that must arrive)
KEY_FORMS = [
    pytest.param(" \t" + KEY + "\t  ", KEY, id="blanks-around"),
    pytest.param(KEY[:-3] + "\t" + KEY[-3:], KEY[:-3] + "\t" + KEY[-3:], id="tab-inside"),
]


@pytest.mark.parametrize("protocol", ["h2", "http/1.1"])
@pytest.mark.parametrize("typed,sent", KEY_FORMS)
def test_key_is_trimmed_of_blanks_and_tabs(serve, run_tarnwick, protocol, typed, sent):
    server = serve({"alpn": ALPN[protocol], "routes": [{"status": 200, "body": OK_BODY}]})
    result = run_tarnwick(["profile", "-a", typed])

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", OK_BODY.encode()))
    request = server.only_request()
    values = [v for n, v in request["headers"] if n.lower() == "x-api-key"]
    assert values == [sent]
    if protocol == "http/1.1":
        # The recorded value is stripped; the raw head shows what was on the wire.
        raw = base64.b64decode(request["raw_head_b64"])
        line = re.escape(sent.encode("latin-1"))
        assert re.search(rb"\r\nX-Api-Key: ?" + line + rb"\r\n", raw), raw


# TARNWICK_API_KEY gives the key when -a gives none (trimmed the same way);
# -a wins when both do.
@pytest.mark.parametrize("args,variable", [
    pytest.param(["plan"], KEY, id="variable-alone"),
    pytest.param(["plan"], " \t" + KEY + " ", id="variable-trimmed"),
    pytest.param(["plan", "-a", KEY], "tw_E2eSecretKey_not_this_one", id="option-wins"),
    pytest.param(["plan", "-a", "  "], KEY, id="blank-option"),
])
def test_key_from_the_environment(serve, run_tarnwick, args, variable):
    server = serve({"routes": [{"status": 200, "body": OK_BODY}]})
    result = run_tarnwick(args, env={"TARNWICK_API_KEY": variable})

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", OK_BODY.encode()))
    assert [v for n, v in server.only_request()["headers"] if n.lower() == "x-api-key"] == [KEY]


# A key beyond ASCII arrives as its UTF-8 bytes, from the environment as from
# -a: on Windows both are read in UTF-16, whatever the ANSI code page holds.
UNICODE_KEY = KEY + "-cl\u00e9-\u65e5\u672c"


@pytest.mark.windows
@pytest.mark.parametrize("args,env", [
    pytest.param(["plan"], {"TARNWICK_API_KEY": UNICODE_KEY}, id="environment"),
    pytest.param(["plan", "-a", UNICODE_KEY], {}, id="option"),
])
def test_key_beyond_ascii_arrives_as_utf8(serve, run_tarnwick, args, env):
    server = serve({"routes": [{"status": 200, "body": OK_BODY}]})
    result = run_tarnwick(args, env=env)

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", OK_BODY.encode()))
    # Header values are recorded as their bytes read as Latin-1.
    sent = [v.encode("latin-1") for n, v in server.only_request()["headers"] if n.lower() == "x-api-key"]
    assert sent == [UNICODE_KEY.encode()]


@pytest.mark.parametrize("variable", ["", " \t "], ids=["empty", "blank"])
def test_empty_key_variable_is_a_missing_key(serve, run_tarnwick, variable):
    server = serve({"routes": [{"status": 200, "body": OK_BODY}]})
    result = run_tarnwick(["plan"], env={"TARNWICK_API_KEY": variable})

    assert (result.status, result.err) == (1, b"")
    assert result.out.startswith(b"error: missing required -a <api-key>\n\nUsage:\n")
    assert server.events() == []


# A key holding a control character other than tab fails before any connection.
@pytest.mark.parametrize("command,endpoint,op", [
    (["logs"], "logs", "Get"),
    (["check", "-sha1_hex", "abc"], "sha1_hex", "Post"),
])
@pytest.mark.parametrize("char", ["\n", "\r", "\x01", "\x1b", "\x7f"], ids=repr)
def test_key_with_control_character_is_refused(serve, run_tarnwick, command, endpoint, op, char):
    server = serve({"routes": [{"status": 200, "body": OK_BODY}]})
    key = KEY[:-3] + char + KEY[-3:]
    result = run_tarnwick([command[0], "-a", key, *command[1:]])

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure(op, ENDPOINTS[endpoint][1], 'invalid value for header "X-Api-Key"')
    assert server.events() == []


def test_tls_key_log_is_never_written(serve, run_tarnwick, tmp_path):
    server = serve({"routes": [{"status": 200, "body": OK_BODY}]})
    keylog = tmp_path / "keys.log"
    result = run_tarnwick(["logs", "-a", KEY], env={"SSLKEYLOGFILE": str(keylog)})

    assert result.status == 0
    assert len(server.requests()) == 1
    assert not keylog.exists()
