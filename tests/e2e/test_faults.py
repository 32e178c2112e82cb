"""Faults on the server's side and on the way: each ends with its documented message and status."""

import base64
import hashlib
import socket
import ssl

import pytest

from harness import observe_output
from support import ALPN, KEY, SERVICE_HOST, b64, failure, reply

H1, H2 = "http/1.1", "h2"
BODY = b'{"logs":[{"at":"2024-05-01T10:00:00Z","endpoint":"/check/plain"}]}'
GET_PLAN = (["plan", "-a", KEY], "Get", "/v1/user/plan")
POST_CHECK = (["check", "-a", KEY, "-password", "hunter2"], "Post", "/check/plain")
HEAD_TOO_LARGE = "reply head too large"


def fault(id, protocol, route, out, command=GET_PLAN, marks=()):
    """A scripted reply; out(op, path) is what the run prints, always with status 1."""
    return pytest.param(protocol, route, out, command, id=f"{protocol}-{id}", marks=marks)


def cut_body(partial, cause):
    return lambda op, path: reply(b"200 OK", partial) + failure(op, path, cause)


def no_reply(cause):
    return lambda op, path: failure(op, path, cause)


def headers(count, size, protocol):
    name = "X-Filler-%d" if protocol == H1 else "x-filler-%d"
    return [[name % i, "v" * size] for i in range(count)]


FAULTS = [
    # A TCP reset once the head and part of the body have been read (a reset
    # discards what the peer has not read yet, hence the pause before it).
    *[fault("tcp-reset-mid-body", p, {"body_b64": b64(BODY), "cut_after": 20, "cut_with": "tcp_reset",
                                      "cut_delay": 0.5},
            cut_body(BODY[:20], "connection lost while reading the reply body")) for p in (H1, H2)],
    fault("stream-reset-mid-body", H2, {"body_b64": b64(BODY), "cut_after": 20, "cut_with": "stream_reset",
                                        "reset_code": 2},
          cut_body(BODY[:20], "HTTP/2 stream was reset by the server")),
    # libcurl reports this reset as a failed read: only the frame tells it.
    fault("stream-reset-before-head", H2, {"action": "reset", "reset_code": 2},
          no_reply("HTTP/2 stream was reset by the server"), POST_CHECK, marks=pytest.mark.frames),
    # GOAWAY naming this stream as seen, then the end of the connection, and
    # no reply to it: whatever the error code, nothing came back.
    fault("goaway-no-error", H2, {"action": "goaway", "goaway_code": 0},
          no_reply("server closed the connection without a reply")),
    fault("goaway-internal-error", H2, {"action": "goaway", "goaway_code": 2},
          no_reply("server closed the connection without a reply")),
    # A switch of protocols nobody asked for, a transfer coding nobody offered.
    fault("switching-protocols", H1, {"action": "raw", "raw_b64": b64(b"HTTP/1.1 101 Switching Protocols\r\n"
                                                                     b"Upgrade: h2c\r\n\r\n" + BODY)},
          no_reply("malformed reply head")),
    fault("transfer-coding-gzip", H1, {"action": "raw", "raw_b64": b64(b"HTTP/1.1 200 OK\r\n"
                                                                      b"Transfer-Encoding: gzip\r\n\r\n" + BODY)},
          no_reply("malformed reply head")),
    # libcurl's limits on a reply head: one header line over 100 KiB, or a head
    # over 300 KiB in all.
    fault("head-line-too-long", H1, {"body_b64": b64(BODY), "headers": headers(1, 150_000, H1)},
          no_reply(HEAD_TOO_LARGE)),
    fault("head-too-large", H1, {"body_b64": b64(BODY), "headers": headers(400, 1000, H1)},
          no_reply(HEAD_TOO_LARGE)),
    # Over HTTP/2 libcurl takes 128 KiB of head; a single field over 64 KiB
    # nghttp2 refuses by ending the connection, which says no more than that.
    # A field larger than HPACK decoding takes: this side ends the connection.
    fault("head-field-too-long", H2, {"body_b64": b64(BODY), "headers": headers(1, 150_000, H2)},
          no_reply("HTTP/2 protocol error")),
    fault("head-too-large", H2, {"body_b64": b64(BODY), "headers": headers(400, 1000, H2)},
          no_reply(HEAD_TOO_LARGE)),
]


@pytest.mark.parametrize("protocol,route,out,command", FAULTS)
def test_fault_is_reported(serve, run_tarnwick, protocol, route, out, command):
    server = serve({"alpn": ALPN[protocol], "routes": [route], "hpack_huffman": False})
    args, op, path = command
    result = run_tarnwick(args)

    assert (result.status, result.err) == (1, b"")
    assert result.out == out(op, path)
    assert [r["protocol"] for r in server.requests()] == [protocol]


@pytest.mark.parametrize("protocol", [H1, H2])
def test_thousand_header_lines(serve, run_tarnwick, protocol):
    serve({"alpn": ALPN[protocol], "routes": [{"body_b64": b64(BODY), "headers": headers(1000, 20, protocol)}]})
    result = run_tarnwick(GET_PLAN[0])

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", BODY))


# A stream the server refuses (REFUSED_STREAM), or leaves out of its GOAWAY,
# was not processed: the request goes once more, on a connection of its own,
# and never a third time. The user sees the reply to the second attempt, or
# that the server did not process it.
REFUSED = {"action": "reset", "reset_code": 7}
NOT_SEEN = {"action": "goaway", "goaway_last_stream": 0}


@pytest.mark.parametrize("refuse,out,status", [
    pytest.param(dict(REFUSED, times=1), reply(b"200 OK", BODY), 0, id="refused-once"),
    pytest.param(REFUSED, failure("Post", "/check/plain", "server did not process the request"), 1,
                 id="refused-always"),
    pytest.param(dict(NOT_SEEN, times=1), reply(b"200 OK", BODY), 0, id="goaway-once"),
    pytest.param(NOT_SEEN, failure("Post", "/check/plain", "server did not process the request"), 1,
                 id="goaway-always"),
])
def test_refused_stream_is_tried_again_once(serve, run_tarnwick, refuse, out, status):
    server = serve({"alpn": ALPN[H2], "routes": [refuse, {"body_b64": b64(BODY)}]})
    result = run_tarnwick(POST_CHECK[0])

    assert (result.status, result.err, result.out) == (status, b"", out)
    requests = server.requests()
    assert len(requests) == 2
    assert {(r["method"], r["path"], r["body_b64"]) for r in requests} == {
        ("POST", "/check/plain", b64(b'{"password":"hunter2"}'))}
    assert len(server.connections()) == 2  # each attempt on a connection of its own


def test_plain_http_on_the_tls_port(serve, run_tarnwick):
    server = serve({"plain": True})
    args, op, path = GET_PLAN
    result = run_tarnwick(args)

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure(op, path, "TLS handshake failed")
    # What the plain server got was a TLS handshake record, never a request.
    (event,) = server.events()
    assert event["event"] == "tls_on_plain"
    assert base64.b64decode(event["received_b64"])[:2] == b"\x16\x03"


TLS11_ONLY = {"tls": {"min": "TLSv1_1", "max": "TLSv1_1", "ciphers": "DEFAULT:@SECLEVEL=0"}}


@pytest.mark.filterwarnings("ignore:ssl.TLSVersion.TLSv1_1 is deprecated:DeprecationWarning")
def test_tls11_only_server(serve, run_tarnwick, pki):
    server = serve(TLS11_ONLY)
    # The server really offers TLS 1.1: a client that allows it gets it.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.load_verify_locations(str(pki.ca.cert))
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname=SERVICE_HOST) as tls:
            assert tls.version() == "TLSv1.1"

    args, op, path = GET_PLAN
    result = run_tarnwick(args)

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure(op, path, "TLS handshake failed")
    assert server.requests() == []


# (certificate: names, validity window or None for 30 days from now; cause)
CERTIFICATES = [
    pytest.param([SERVICE_HOST], ("20200101000000Z", "20200201000000Z"), "TLS certificate has expired",
                 id="expired"),
    pytest.param([SERVICE_HOST], ("20400101000000Z", "20400201000000Z"), "TLS certificate is not yet valid",
                 id="not-yet-valid"),
    pytest.param(["elsewhere.test"], None, "TLS certificate is not valid for this host", id="other-host"),
]


@pytest.mark.windows
@pytest.mark.parametrize("names,validity,cause", CERTIFICATES)
def test_bad_certificate(serve, run_tarnwick, pki, request, names, validity, cause):
    cert, key = pki.make_cert(request.node.callspec.id, names, validity=validity)
    server = serve({"routes": [{"body_b64": b64(BODY)}]}, cert=cert, key=key)
    args, op, path = GET_PLAN
    result = run_tarnwick(args)

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure(op, path, cause)
    assert server.requests() == []


# Large and binary bodies go out byte for byte, to a pipe or a file.
HUNDRED_MB = 100 * 1024 * 1024
NUL_BODY = b"\x00" * 70_000 + b'{"a":"\x00b"}' + b"\x00\xff\x00" * 1000


@pytest.mark.parametrize("protocol", [H1, H2])
def test_hundred_megabyte_body(serve, run_tarnwick, tmp_path, protocol):
    pattern = bytes(range(256))
    serve({"alpn": ALPN[protocol], "routes": [{"body_fill": {"b64": b64(pattern), "length": HUNDRED_MB}}]})
    printed = tmp_path / "out"
    with open(printed, "wb") as out:
        result = run_tarnwick(GET_PLAN[0], stdout=out)

    assert (result.status, result.err) == (0, b"")
    body = pattern * (HUNDRED_MB // len(pattern))
    assert sha256_of(printed) == hashlib.sha256(reply(b"200 OK", body)).hexdigest()
    observe_output("the 100 MB reply", printed.read_bytes())


@pytest.mark.parametrize("gzip", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("protocol", [H1, H2])
def test_body_with_nul_bytes_to_a_file(serve, run_tarnwick, tmp_path, protocol, gzip):
    serve({"alpn": ALPN[protocol], "routes": [{"body_b64": b64(NUL_BODY), "gzip": gzip}]})
    printed = tmp_path / "out"
    with open(printed, "wb") as out:
        result = run_tarnwick(GET_PLAN[0], stdout=out)

    assert (result.status, result.err) == (0, b"")
    assert printed.read_bytes() == reply(b"200 OK", NUL_BODY)
    observe_output("the reply with NUL bytes", printed.read_bytes())


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()
