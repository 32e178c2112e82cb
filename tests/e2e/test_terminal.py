"""Styled output on a real pseudo-terminal, byte for byte."""

import errno
import os
import pty
import select
import time
import tty

import pytest

from harness import Running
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
    return b"".join(chunks), run.result(timeout=10)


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
