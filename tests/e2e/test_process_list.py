"""Secrets typed on the command line leave the process's argument strings once parsed."""

import time

import pytest

from harness import Running
from support import BIN, KEY, body_of

OLD_KEY = "tw_old=key"


def x(text):
    return "x" * len(text.encode())


# (arguments, what the process list shows while the request runs, the body sent)
CASES = [
    pytest.param(
        ["check", "-a", OLD_KEY, "-a=" + KEY, "--password", "overridden pw", "-password=pw=final\u00e9",
         "-sha1_hex", "5BAA61E4", "--sha512_30=b109f3bb"],
        ["check", "-a", x(OLD_KEY), "-a=" + x(KEY), "--password", x("overridden pw"),
         "-password=" + x("pw=final\u00e9"), "-sha1_hex", x("5BAA61E4"), "--sha512_30=" + x("b109f3bb")],
        '{"password":"pw=final\u00e9"}'.encode(),
        id="repeats-and-ignored-inputs"),
    # Only what the parser took as values: it stops at "--".
    pytest.param(
        ["logs", "--a", KEY, "-password=ignored", "--", "-sha1_hex", "kept"],
        ["logs", "--a", x(KEY), "-password=" + x("ignored"), "--", "-sha1_hex", "kept"],
        b"",
        id="account-command"),
]


@pytest.mark.parametrize("args,shown,body", CASES)
def test_values_are_blanked_while_the_request_runs(serve, pki, args, shown, body):
    server = serve({"routes": [{"delay_head": 2.0, "body": "{}"}]})
    run = Running(pki, args)
    try:
        # Once the request has arrived, parsing is long done.
        limit = time.monotonic() + 10
        while not server.requests() and time.monotonic() < limit:
            time.sleep(0.02)
        with open(f"/proc/{run.proc.pid}/cmdline", "rb") as f:
            cmdline = f.read()
    finally:
        result = run.result(timeout=30)

    assert cmdline.split(b"\0")[:-1] == [BIN.encode()] + [a.encode() for a in shown]
    assert (result.status, result.err) == (0, b"")
    # The values sent are the values typed.
    request = server.only_request()
    assert [v for n, v in request["headers"] if n.lower() == "x-api-key"] == [KEY]
    assert body_of(request) == body
