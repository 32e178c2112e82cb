"""Usage errors, refused input and lost output, from the outside."""

import os
import signal
import time

import pytest

from harness import Running
from support import KEY, assert_message_then_help, b64, reply

MISSING_KEY = b"error: missing required -a <api-key>\n"
MISSING_INPUT = b"Missing check input: use one of -password, -sha1_hex, or -sha512_30\n"

# (arguments, message before the help screen, exit status)
USAGE = [
    pytest.param([], b"", 0, id="no-command"),
    pytest.param(["frob", "-a", KEY], b"Unknown command: frob\n", 2, id="unknown"),
    pytest.param(["", "-a", KEY], b"Unknown command: \n", 2, id="empty-command"),
    pytest.param(["help", "-a", KEY], b"Unknown command: help\n", 2, id="help-word"),
    pytest.param(["LOGS", "-a", KEY], b"Unknown command: LOGS\n", 2, id="wrong-case"),
    pytest.param(["check", "-a", KEY], MISSING_INPUT, 2, id="check-without-input"),
    pytest.param(["check", "-a", KEY, "-password", "", "-sha1_hex="], MISSING_INPUT, 2,
                 id="check-empty-inputs"),
    pytest.param(["logs"], MISSING_KEY, 1, id="missing-key"),
    pytest.param(["logs", "-a", " \t "], MISSING_KEY, 1, id="blank-key"),
    pytest.param(["frob", "-a="], MISSING_KEY, 1, id="empty-key-before-command"),
]


@pytest.mark.windows
@pytest.mark.arm64
@pytest.mark.parametrize("args,message,status", USAGE)
def test_usage_errors_show_help(run_tarnwick, args, message, status):
    result = run_tarnwick(args)

    assert (result.status, result.err) == (status, b"")
    assert_message_then_help(result.out, message)
    assert KEY.encode() not in result.out


def option_listing(command):
    return (f"Usage of {command}:\n"
            "  -a string\n    \tYour Tarnwick API key\n"
            "  -password string\n    \tPlain password\n"
            "  -sha1_hex string\n    \tSHA1 hex hash\n"
            "  -sha512_30 string\n    \tFirst 30 chars of SHA512 hash\n").encode()


# An option the command's set cannot parse: the reason and the set's listing
# on standard error, nothing on standard output, status 2.
PARSE_ERRORS = [
    pytest.param(["check", "-x"], b"flag provided but not defined: -x\n", id="undefined-flag"),
    pytest.param(["logs", "-a", KEY, "---x"], b"bad flag syntax: ---x\n", id="bad-syntax"),
    pytest.param(["plan", "-a", KEY, "-password"], b"flag needs an argument: -password\n", id="missing-argument"),
]


@pytest.mark.arm64
@pytest.mark.parametrize("args,message", PARSE_ERRORS)
def test_parse_error_shows_the_option_listing(run_tarnwick, args, message):
    result = run_tarnwick(args)

    assert (result.status, result.out) == (2, b"")
    assert result.err == message + option_listing(args[0])


# A check input that is not UTF-8 is refused by name, before the key is looked
# at and before anything is sent.
NOT_UTF8 = [
    pytest.param("password", b"\xff", KEY, id="password-ff"),
    pytest.param("sha1_hex", b"5baa\xc3", KEY, id="sha1-cut-sequence"),
    pytest.param("sha512_30", b"\xed\xa0\x80abc", KEY, id="sha512-surrogate"),
    pytest.param("password", b"\xc0\xafx", KEY, id="password-overlong"),
    pytest.param("password", b"\xff", KEY + "\n", id="before-key-check"),
]


@pytest.mark.parametrize("option,value,key", NOT_UTF8)
def test_non_utf8_check_input_is_refused(serve, run_tarnwick, option, value, key):
    server = serve({"routes": [{"status": 200, "body": "{}"}]})
    result = run_tarnwick(["check", "-a", key, "-" + option, value])

    assert (result.status, result.err) == (2, b"")
    assert result.out == f"error: -{option} is not valid UTF-8 text\n".encode()
    assert server.events() == []


# Output that cannot be written turns a status 0 into 1 with one message on
# stderr; runs that already fail keep their status and add nothing.
LOST = [
    pytest.param(["logs", "-a", KEY], True, 1, b"tarnwick: cannot write output: No space left on device\n",
                 id="reply"),
    pytest.param([], False, 1, b"tarnwick: cannot write output: No space left on device\n", id="help"),
    pytest.param(["frob", "-a", KEY], False, 2, b"", id="unknown-command"),
    pytest.param(["logs"], False, 1, b"", id="missing-key"),
    pytest.param(["plan", "-a", KEY], False, 1, b"", id="refused-connection"),
]


@pytest.mark.parametrize("args,with_server,status,err", LOST)
def test_lost_output_is_not_success(serve, run_tarnwick, args, with_server, status, err):
    server = serve({"routes": [{"status": 200, "body": "{}"}]}) if with_server else None
    with open("/dev/full", "wb") as full:
        result = run_tarnwick(args, stdout=full)

    assert (result.status, result.err) == (status, err)
    if server:
        assert len(server.requests()) == 1


# A reader that has gone away is lost output like any other: status 1 and no
# words, whatever the parent did with SIGPIPE (the program ignores it, as
# there is none on Windows).
@pytest.mark.parametrize("sigpipe", ["default", "ignored"])
def test_closed_pipe(run_tarnwick, sigpipe):
    read_end, write_end = os.pipe()
    os.close(read_end)
    ignore = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if sigpipe == "ignored" else None
    try:
        result = run_tarnwick([], stdout=write_end, preexec_fn=ignore)
    finally:
        os.close(write_end)

    assert (result.status, result.err) == (1, b"")


# tarnwick logs | head -c 100: the reader takes the first bytes of a reply
# larger than a pipe holds and goes away; the transfer stops there.
def test_reader_gone_mid_reply(serve, pki):
    body = b"x" * (4 << 20)
    server = serve({"routes": [{"status": 200, "body_b64": b64(body)}]})
    read_end, write_end = os.pipe()
    try:
        running = Running(pki, ["logs", "-a", KEY], stdout=write_end)
        os.close(write_end)
        write_end = None
        with os.fdopen(read_end, "rb") as reader:
            read_end = None
            head = reader.read(100)
        result = running.result(timeout=30)
    finally:
        for fd in (read_end, write_end):
            if fd is not None:
                os.close(fd)

    assert head == reply(b"200 OK", body)[:100]
    assert (result.status, result.err) == (1, b"")
    assert len(server.requests()) == 1


# The option listing asked for with -h goes to standard error: when it cannot
# be written there, the run has not done its job either.
@pytest.mark.parametrize("args,status", [
    pytest.param(["logs", "-h"], 1, id="listing"),
    pytest.param(["logs", "-x"], 2, id="parse-error-keeps-its-status"),
])
def test_unwritable_standard_error(run_tarnwick, args, status):
    full = lambda: os.dup2(os.open("/dev/full", os.O_WRONLY), 2)  # noqa: E731
    result = run_tarnwick(args, preexec_fn=full)

    assert (result.status, result.out, result.err) == (status, b"", b"")


# Standard descriptors closed at start are held by /dev/null before anything
# opens a file or socket: the connection and libcurl's own descriptors get
# other numbers, so nothing meant for standard output or error goes into
# them. The output that could not be written still makes the run fail.
@pytest.mark.parametrize("closed,err", [
    pytest.param((1,), b"tarnwick: cannot write output: Bad file descriptor\n", id="stdout"),
    pytest.param((0, 1, 2), b"", id="all-three"),
])
def test_closed_standard_descriptors_are_not_reused(serve, pki, closed, err):
    body = b'{"logs":[]}'
    server = serve({"routes": [{"status": 200, "body_b64": b64(body), "delay_head": 2}]})
    running = Running(pki, ["logs", "-a", KEY], preexec_fn=lambda: [os.close(fd) for fd in closed])
    # While the reply is awaited, the connection is open: what each descriptor is.
    descriptors = {}
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not any(t.startswith("socket:") for t in descriptors.values()):
        time.sleep(0.05)
        try:
            descriptors = {int(n): os.readlink(f"/proc/{running.proc.pid}/fd/{n}")
                           for n in os.listdir(f"/proc/{running.proc.pid}/fd")}
        except FileNotFoundError:  # a descriptor closed between listing and reading
            continue
    result = running.result()

    assert [descriptors.get(fd) for fd in closed] == ["/dev/null"] * len(closed)
    assert [fd for fd, target in descriptors.items() if target.startswith("socket:") and fd <= 2] == []
    assert (result.status, result.out, result.err) == (1, b"", err)
    # The server saw one request and nothing else: no reply text, no message.
    assert [e["event"] for e in server.events()] == ["connection", "request"]
