"""Styled output on a real pseudo-terminal, byte for byte."""

import errno
import os
import pty
import select
import time
import tty

import pytest

from harness import Running, observe_output
from support import GREEN, KEY, RED, RESET, YELLOW, assert_message_then_help, b64, failure, reply

BODY = b'{"email":"a@example.test","plan":"free"}'
MISSING_INPUT = b"Missing check input: use one of -password, -sha1_hex, or -sha512_30\n"


def run_on_terminal(pki, args, env, timeout=40):
    """Runs the binary with stdout on a pty; returns (bytes the terminal got, Result)."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no output processing: "\n" reaches us as "\n", not "\r\n"
    try:
        run = Running(pki, args, env, stdout=slave)
    finally:
        os.close(slave)
    chunks, deadline = [], time.monotonic() + timeout
    try:
        while True:
            ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                run.kill()
                pytest.fail(f"no end of output within {timeout} s")
            try:
                data = os.read(master, 65536)
            except OSError as exc:  # EIO: the child closed the terminal
                if exc.errno != errno.EIO:
                    raise
                break
            if not data:
                break
            chunks.append(data)
    finally:
        os.close(master)
    shown = b"".join(chunks)
    observe_output(f"terminal output of {args!r}", shown)
    return shown, run.result(timeout=10)


def styled_reply(style, status_text, body, success=True):
    # The style wraps the status line; its reset opens the body's line.
    plain = reply(status_text, b"", success)[:-1]
    return style + plain + RESET + body + b"\n"


def route(status, **extra):
    return {"status": status, "body_b64": b64(BODY), **extra}


# (server reply route, environment, what the terminal shows, exit status)
REPLIES = [
    pytest.param(route(200), {"TERM": "xterm-256color"}, styled_reply(GREEN, b"200 OK", BODY), 0, id="success"),
    pytest.param(route(404), {"TERM": "xterm-256color"},
                 styled_reply(RED, b"404 Not Found", BODY, success=False), 0, id="failure"),
    pytest.param(route(200), {}, styled_reply(GREEN, b"200 OK", BODY), 0, id="no-TERM"),
    pytest.param(route(200), {"TERM": "xterm", "NO_COLOR": ""}, styled_reply(GREEN, b"200 OK", BODY), 0,
                 id="NO_COLOR-empty"),
    pytest.param(route(200), {"TERM": "xterm", "NO_COLOR": "1"}, reply(b"200 OK", BODY), 0, id="NO_COLOR-set"),
    pytest.param(route(200), {"TERM": "dumb"}, reply(b"200 OK", BODY), 0, id="TERM-dumb"),
    pytest.param(route(200, cut_after=9), {"TERM": "xterm"},
                 styled_reply(GREEN, b"200 OK", BODY[:9])
                 + RED + failure("Get", "/v1/user/profile", "reply body ended before its announced length") + RESET,
                 1, id="truncated"),
]


@pytest.mark.parametrize("route,env,expected,status", REPLIES)
def test_reply_on_terminal(serve, pki, route, env, expected, status):
    serve({"routes": [route]})
    shown, result = run_on_terminal(pki, ["profile", "-a", KEY], env)

    assert (result.status, result.err) == (status, b"")
    assert shown == expected


# (arguments, style, message, whether the help screen follows, exit status)
MESSAGES = [
    pytest.param(["frob", "-a", KEY], RED, b"Unknown command: frob\n", True, 2, id="unknown-command"),
    pytest.param(["check", "-a", KEY], YELLOW, MISSING_INPUT, True, 2, id="missing-input"),
    pytest.param(["logs"], RED, b"error: missing required -a <api-key>\n", True, 1, id="missing-key"),
    pytest.param(["logs", "-a", KEY], RED, failure("Get", "/v1/logs", "could not connect: Connection refused"),
                 False, 1, id="transport-failure"),
]


@pytest.mark.parametrize("args,style,message,with_help,status", MESSAGES)
def test_message_on_terminal(pki, args, style, message, with_help, status):
    shown, result = run_on_terminal(pki, args, {"TERM": "xterm"})

    assert (result.status, result.err) == (status, b"")
    # The message's line break stands inside the styled span; the reset opens the next line.
    if with_help:
        assert_message_then_help(shown, style + message + RESET, styled=True)
    else:
        assert shown == style + message + RESET


# Server text that would drive a terminal: set the title, clear the screen,
# write the clipboard, a C1 control sequence introducer, a bare carriage
# return, DEL, NUL and bytes that are not UTF-8. On a terminal it is shown,
# not obeyed, whatever NO_COLOR and TERM say; through a pipe it is exact.
HOSTILE_PHRASE = b"OK \x1b]0;pwned\x07\x1b[2J\xc2\x9b31m\rdone"
HOSTILE_BODY = (b'{"a":"\x1b]52;c;aGk=\x07"}\r\nline one\roverwritten\t\xff\xfe\x7f\x00 \xc3\xa9 '
                b"\xe2\x80\xa8 \xc2\x85\xc2\xa0\n")
SHOWN_PHRASE = b"OK \\x1b]0;pwned\\x07\\x1b[2J\\xc2\\x9b31m\\x0ddone"
SHOWN_BODY = (b'{"a":"\\x1b]52;c;aGk=\\x07"}\r\nline one\\x0doverwritten\t\\xff\\xfe\\x7f\\x00 \xc3\xa9 '
              b"\xe2\x80\xa8 \\xc2\\x85\xc2\xa0\n")
HOSTILE_ROUTE = {"status": 200, "reason_b64": b64(HOSTILE_PHRASE), "body_b64": b64(HOSTILE_BODY)}


@pytest.mark.parametrize("env,styled", [
    pytest.param({"TERM": "xterm"}, True, id="styled"),
    pytest.param({"TERM": "xterm", "NO_COLOR": "1"}, False, id="NO_COLOR"),
    pytest.param({"TERM": "dumb"}, False, id="TERM-dumb"),
])
def test_server_text_is_shown_not_obeyed_on_a_terminal(serve, pki, env, styled):
    serve({"alpn": ["http/1.1"], "routes": [HOSTILE_ROUTE]})
    shown, result = run_on_terminal(pki, ["logs", "-a", KEY], env)

    assert (result.status, result.err) == (0, b"")
    plain = reply(b"200 " + SHOWN_PHRASE, SHOWN_BODY)
    assert shown == (styled_reply(GREEN, b"200 " + SHOWN_PHRASE, SHOWN_BODY) if styled else plain)


# A body that arrives a byte at a time is judged as a whole: a sequence, an
# escape or a carriage return cut by the pieces is shown as it would be in one
# piece; a carriage return at the very end passes, since the program's own
# line feed follows it.
@pytest.mark.parametrize("protocol", ["h2", "http/1.1"])
def test_body_in_pieces_on_a_terminal(serve, pki, protocol):
    body = b"a\x1b[2J\xc3\xa9\r\nb\xe2\x80\xa8\xc2\x9bc\r"
    serve({"alpn": [protocol], "routes": [{"status": 200, "body_b64": b64(body), "chunk_size": 1,
                                           "chunk_delay": 0.02}]})
    shown, result = run_on_terminal(pki, ["logs", "-a", KEY], {"TERM": "xterm", "NO_COLOR": "1"})

    assert (result.status, result.err) == (0, b"")
    assert shown == reply(b"200 OK", b"a\\x1b[2J\xc3\xa9\r\nb\xe2\x80\xa8\\xc2\\x9bc\r")


def test_server_text_is_exact_through_a_pipe(serve, run_tarnwick):
    serve({"alpn": ["http/1.1"], "routes": [HOSTILE_ROUTE]})
    result = run_tarnwick(["logs", "-a", KEY], env={"TERM": "xterm"})

    assert (result.status, result.err) == (0, b"")
    assert result.out == reply(b"200 " + HOSTILE_PHRASE, HOSTILE_BODY)
