"""How a reply is printed: status line, mark, body bytes, decoding, and cut-off bodies."""

import gzip
import zlib

import pytest

from support import ALPN, KEY, b64, failure, reply

H1, H2 = "http/1.1", "h2"
JSON = b'{"breached":false,"count":0}'
BINARY = b"a\x00b\xff\xfe%s%v%d\r\n\x1b]0;x\x07" * 3
LARGE = bytes(range(256)) * 1200  # 300 KiB, every byte value, past any single read
TEXT = b'{"line":"' + b"tarnwick " * 100_000 + b'"}'  # compresses well, ~900 KiB
BROTLI_LIKE = b"\x8b\x03\x80hello\x03"


def case(id, protocol, route, out):
    return pytest.param(protocol, route, out, id=f"{protocol}-{id}")


STATUS_LINES = [
    case("200-default-phrase", H1, {"status": 200, "body_b64": b64(JSON)}, reply(b"200 OK", JSON)),
    case("200-fine", H1, {"status": 200, "reason": "Fine", "body_b64": b64(JSON)}, reply(b"200 Fine", JSON)),
    case("no-phrase", H1, {"status": 200, "reason": None, "body": "x"}, reply(b"200", b"x")),
    case("empty-phrase", H1, {"status": 200, "reason": "", "body": "x"}, reply(b"200 ", b"x")),
    case("phrase-bytes", H1, {"status": 200, "reason_b64": b64(b"Tr\xe8s  bien\x01"), "body": "x"},
         reply(b"200 Tr\xe8s  bien\x01", b"x")),
    case("phrase-placeholders", H1, {"status": 200, "reason": "100%s %v %d%%", "body": "x"},
         reply(b"200 100%s %v %d%%", b"x")),
    case("299", H1, {"status": 299, "reason": "Odd But Fine", "body": "x"}, reply(b"299 Odd But Fine", b"x")),
    case("300", H1, {"status": 300, "body": "x"}, reply(b"300 Multiple Choices", b"x", success=False)),
    case("301-no-location", H1, {"status": 301, "reason": "Gone Away", "body": "x"},
         reply(b"301 Gone Away", b"x", success=False)),
    case("404", H1, {"status": 404, "reason": "Nope", "body_b64": b64(JSON)}, reply(b"404 Nope", JSON, False)),
    case("500", H1, {"status": 500, "body": "x"}, reply(b"500 Internal Server Error", b"x", success=False)),
    # Header lines may end in a bare line feed.
    case("bare-line-feeds", H1, {"action": "raw", "raw_b64": b64(b"HTTP/1.1 200 OK\nContent-Length: 2\n\nok")},
         reply(b"200 OK", b"ok")),
    case("after-interim", H1, {"interim": [{"status": 100}, {"status": 103, "reason": "Hints",
                                                           "headers": [["Link", "</s.css>; rel=preload"]]}],
                                "status": 200, "reason": "Final", "body": "x"}, reply(b"200 Final", b"x")),
    case("200", H2, {"status": 200, "body_b64": b64(JSON)}, reply(b"200 OK", JSON)),
    case("201", H2, {"status": 201, "body": "x"}, reply(b"201 Created", b"x")),
    case("299", H2, {"status": 299, "body": "x"}, reply(b"299 ", b"x")),
    case("300", H2, {"status": 300, "body": "x"}, reply(b"300 Multiple Choices", b"x", success=False)),
    case("301-no-location", H2, {"status": 301, "body": "x"}, reply(b"301 Moved Permanently", b"x", False)),
    case("306", H2, {"status": 306, "body": "x"}, reply(b"306 ", b"x", success=False)),
    case("404", H2, {"status": 404, "body_b64": b64(JSON)}, reply(b"404 Not Found", JSON, success=False)),
    case("413", H2, {"status": 413, "body": "x"}, reply(b"413 Request Entity Too Large", b"x", False)),
    case("418", H2, {"status": 418, "body": "x"}, reply(b"418 I'm a teapot", b"x", success=False)),
    case("500", H2, {"status": 500, "body": "x"}, reply(b"500 Internal Server Error", b"x", False)),
    case("after-interim", H2, {"interim": [{"status": 103, "headers": [["link", "</s.css>"]]}],
                               "status": 200, "body": "x"}, reply(b"200 OK", b"x")),
]

CHUNKED_HEAD = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"


def chunked_as_is(body):
    """A head announcing chunked framing, then body bytes exactly as given."""
    return {"action": "raw", "raw_b64": b64(CHUNKED_HEAD + body)}


def chunked_edge(edge, rest):
    """A chunked body that takes both readers of the framing (the program's
    and libcurl's) to an edge: the bytes up to it, a pause, so that both have
    read them before the rest comes, then the rest. A libcurl that refused the
    edge would end the transfer before the body's end."""
    return {"action": "raw", "raw_b64": b64(CHUNKED_HEAD + edge), "raw_pause": 0.2, "raw_then_b64": b64(rest)}


LONGEST_TRAILER = b"A:" + b"v" * 4091  # 4,093 bytes, the most libcurl holds

BODIES = []
for proto in (H1, H2):
    BODIES += [
        case("empty", proto, {"body": ""}, reply(b"200 OK", b"")),
        case("ends-in-newline", proto, {"body": '{"a":1}\n'}, reply(b"200 OK", b'{"a":1}\n')),
        case("bytes-unchanged", proto, {"body_b64": b64(BINARY)}, reply(b"200 OK", BINARY)),
        case("large", proto, {"body_b64": b64(LARGE)}, reply(b"200 OK", LARGE)),
        case("slow-pieces", proto, {"body_b64": b64(JSON), "chunk_size": 7, "chunk_delay": 0.05},
             reply(b"200 OK", JSON)),
        case("gzip", proto, {"body_b64": b64(JSON), "gzip": True}, reply(b"200 OK", JSON)),
        case("gzip-label-upper", proto, {"body_b64": b64(JSON), "gzip": True,
                                         "headers": [["Content-Encoding", "GZIP"]]}, reply(b"200 OK", JSON)),
        case("gzip-members", proto, {"body_b64": b64(JSON), "gzip": 3}, reply(b"200 OK", JSON)),
        case("gzip-large", proto, {"body_b64": b64(TEXT), "gzip": True, "chunk_size": 1000},
             reply(b"200 OK", TEXT)),
        case("gzip-on-404", proto, {"status": 404, "body_b64": b64(JSON), "gzip": True},
             reply(b"404 Not Found", JSON, success=False)),
        case("gzip-label-empty-body", proto, {"body": "", "headers": [["Content-Encoding", "gzip"]]},
             reply(b"200 OK", b"")),
        case("br-printed-raw", proto, {"body_b64": b64(BROTLI_LIKE), "headers": [["Content-Encoding", "br"]]},
             reply(b"200 OK", BROTLI_LIKE)),
        case("deflate-printed-raw", proto, {"body_b64": b64(zlib.compress(JSON)),
                                            "headers": [["Content-Encoding", "deflate"]]},
             reply(b"200 OK", zlib.compress(JSON))),
        case("x-gzip-printed-raw", proto, {"body_b64": b64(gzip.compress(JSON, mtime=0)),
                                           "headers": [["Content-Encoding", "x-gzip"]]},
             reply(b"200 OK", gzip.compress(JSON, mtime=0))),
    ]
BODIES += [
    case("chunked", H1, {"body_b64": b64(JSON), "framing": "chunked", "chunk_size": 5}, reply(b"200 OK", JSON)),
    case("close-delimited", H1, {"body_b64": b64(JSON), "framing": "close"}, reply(b"200 OK", JSON)),
    case("gzip-chunked", H1, {"body_b64": b64(TEXT), "gzip": 2, "framing": "chunked", "chunk_size": 4096},
         reply(b"200 OK", TEXT)),
    case("no-content-length", H2, {"body_b64": b64(JSON), "content_length": False}, reply(b"200 OK", JSON)),
    # Nothing after the framing's end is shown, on a connection that stays.
    case("chunked-then-more-held-open", H1, {"action": "raw", "stall_after": 0, "raw_b64": b64(
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nnot the body")},
         reply(b"200 OK", b"hello")),
    # The edges of chunked framing that both readers take.
    case("chunked-longest-trailer-line-crlf", H1, chunked_edge(b"5\r\nhello\r\n0\r\n" + LONGEST_TRAILER + b"\r\n",
                                                               b"\r\n"), reply(b"200 OK", b"hello")),
    case("chunked-longest-trailer-line-lf", H1, chunked_edge(b"5\r\nhello\r\n0\r\n" + LONGEST_TRAILER + b"\n", b"\n"),
         reply(b"200 OK", b"hello")),
    case("chunked-size-of-16-digits", H1, chunked_edge(b"0000000000000005\r\n", b"hello\r\n0\r\n\r\n"),
         reply(b"200 OK", b"hello")),
    case("chunked-size-line-of-4096-bytes", H1, chunked_edge(b"5;" + b"e" * 4094 + b"\r\n", b"hello\r\n0\r\n\r\n"),
         reply(b"200 OK", b"hello")),
]


@pytest.mark.windows
@pytest.mark.arm64
@pytest.mark.parametrize("protocol,route,out", STATUS_LINES + BODIES)
def test_reply_is_printed_exactly(serve, run_tarnwick, protocol, route, out):
    server = serve({"alpn": ALPN[protocol], "routes": [route]})
    result = run_tarnwick(["logs", "-a", KEY])

    assert (result.status, result.err) == (0, b"")
    assert result.out == out
    assert server.only_request()["protocol"] == protocol


# A body that breaks off is printed as far as it came, then reported.
GZIP_HEAD = gzip.compress(b"", mtime=0)[:10]
CUT_BODY = b'{"partial":"reply","more":"never arrives"}'
CUT_GZIP = gzip.compress(CUT_BODY, mtime=0)
GET_PLAN, POST_SHA512 = ("plan",), ("check", "-sha512_30", "abc")
OPERATIONS = {"plan": ("Get", "/v1/user/plan"), "check": ("Post", "/check/sha512_30")}


def broken(id, protocol, route, partial, cause, command=GET_PLAN):
    return pytest.param(protocol, route, partial, cause, command, id=f"{protocol}-{id}")


def gzip_labelled(data):
    return {"body_b64": b64(data), "headers": [["Content-Encoding", "gzip"]]}


# Chunked framing that breaks after a whole first chunk ("hello").
BAD_CHUNKS = [
    ("bad-hex-size", b"5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n"),
    ("size-too-long", b"5\r\nhello\r\n" + b"f" * 20 + b"\r\nworld\r\n0\r\n\r\n"),
    ("trailer-without-colon", b"5\r\nhello\r\n0\r\nnot a trailer\r\n\r\n"),
    ("no-crlf-after-data", b"5\r\nhello5\r\nworld\r\n0\r\n\r\n"),
    # A trailer line longer than libcurl holds, on a connection that stays.
    ("trailer-line-200kb", b"5\r\nhello\r\n0\r\nX-Long: " + b"v" * 200_000 + b"\r\n\r\n"),
]


def chunked_held_open(body):
    """chunked_as_is, the connection then held open without a word: the
    verdict must come from the bytes, not from the connection's end."""
    return {**chunked_as_is(body), "stall_after": 0}


# Sizes of 16 hex digits that no signed 64-bit count holds.
HUGE_CHUNKS = [
    ("size-2^63", b"8000000000000000\r\nabc"),
    ("size-2^64-1", b"ffffffffffffffff\r\nabc"),
]


TRUNCATED = [
    broken("cut-with-length", H1, {"body_b64": b64(CUT_BODY), "cut_after": 12},
           CUT_BODY[:12], "reply body ended before its announced length"),
    broken("cut-with-length", H2, {"body_b64": b64(CUT_BODY), "cut_after": 12},
           CUT_BODY[:12], "reply body ended before its announced length"),
    broken("cut-post", H1, {"body_b64": b64(CUT_BODY), "cut_after": 3},
           CUT_BODY[:3], "reply body ended before its announced length", POST_SHA512),
    broken("cut-chunked", H1, {"body_b64": b64(CUT_BODY), "cut_after": 12, "framing": "chunked"},
           CUT_BODY[:12], "connection lost while reading the reply body"),
    *[broken(f"chunked-{name}", H1, chunked_as_is(body), b"hello", "malformed chunked framing")
      for name, body in BAD_CHUNKS],
    *[broken(f"chunked-{name}-held-open", H1, chunked_held_open(body), b"hello", "malformed chunked framing")
      for name, body in BAD_CHUNKS],
    *[broken(f"chunked-{name}-held-open", H1, chunked_held_open(body), b"", "malformed chunked framing")
      for name, body in HUGE_CHUNKS],
    # A close inside the framing: what came is shown, then the cut.
    broken("chunked-closed-inside-a-chunk", H1, chunked_as_is(b"a\r\nhello"), b"hello",
           "connection lost while reading the reply body"),
    broken("chunked-closed-inside-a-size-line", H1, chunked_as_is(b"5\r\nhello\r\n1"), b"hello",
           "connection lost while reading the reply body"),
    # The largest size both readers count: the data begins, then the close.
    broken("chunked-largest-size-then-closed", H1, chunked_edge(b"7fffffffffffffff\r\n", b"abc"), b"abc",
           "connection lost while reading the reply body"),
    broken("cut-without-length", H2, {"body_b64": b64(CUT_BODY), "cut_after": 12, "content_length": False},
           CUT_BODY[:12], "connection lost while reading the reply body"),
    # The connection ends in order, but TLS does not (no close_notify).
    broken("cut-close-delimited", H1, {"body_b64": b64(CUT_BODY), "cut_after": 12, "framing": "close"},
           CUT_BODY[:12], "connection lost while reading the reply body"),
    # An invalid deflate block type right after a valid gzip header.
    broken("gzip-corrupt", H1, gzip_labelled(GZIP_HEAD + b"\x07garbage"),
           b"", "gzip: corrupt compressed data in the reply body"),
    broken("gzip-corrupt", H2, gzip_labelled(GZIP_HEAD + b"\x07garbage"),
           b"", "gzip: corrupt compressed data in the reply body"),
    # Everything but the 8-byte trailer: all of the text decodes, the stream never ends.
    broken("gzip-truncated", H1, gzip_labelled(CUT_GZIP[:-8]),
           CUT_BODY, "gzip: the reply body ends inside a compressed stream"),
    broken("gzip-truncated", H2, gzip_labelled(CUT_GZIP[:-8]),
           CUT_BODY, "gzip: the reply body ends inside a compressed stream", POST_SHA512),
    # The whole text decodes before the trailer's checksum (zeroed here) shows it wrong.
    broken("gzip-bad-checksum", H1, gzip_labelled(CUT_GZIP[:-8] + b"\0\0\0\0" + CUT_GZIP[-4:]),
           CUT_BODY, "gzip: corrupt compressed data in the reply body"),
    # A whole member, then bytes that start no other.
    broken("gzip-trailing-garbage", H2, gzip_labelled(CUT_GZIP + b"not gzip"),
           CUT_BODY, "gzip: corrupt compressed data in the reply body"),
]


@pytest.mark.windows
@pytest.mark.arm64
@pytest.mark.parametrize("protocol,route,partial,cause,command", TRUNCATED)
def test_broken_body_is_printed_then_reported(serve, run_tarnwick, protocol, route, partial, cause, command):
    server = serve({"alpn": ALPN[protocol], "routes": [{"status": 200, **route}]})
    result = run_tarnwick([command[0], "-a", KEY, *command[1:]])

    assert (result.status, result.err) == (1, b"")
    assert result.out == reply(b"200 OK", partial) + failure(*OPERATIONS[command[0]], cause)
    assert server.only_request()["protocol"] == protocol


# Whitespace between a field name and its colon makes the reply malformed,
# whichever the field: nothing of it is shown.
@pytest.mark.parametrize("field", [
    pytest.param(b"Content-Length : 2", id="length-blank"),
    pytest.param(b"Content-Length\t: 2", id="length-tab"),
    pytest.param(b"Transfer-Encoding : chunked", id="coding-blank"),
    pytest.param(b"X-Other : 1", id="other-blank"),
])
def test_blank_before_a_field_colon_is_a_malformed_head(serve, run_tarnwick, field):
    raw = b"HTTP/1.1 200 OK\r\n" + field + b"\r\n\r\n" + JSON
    server = serve({"alpn": ALPN[H1], "routes": [{"action": "raw", "raw_b64": b64(raw)}]})
    result = run_tarnwick(["plan", "-a", KEY])

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure("Get", "/v1/user/plan", "malformed reply head")
    assert server.only_request()["protocol"] == H1
