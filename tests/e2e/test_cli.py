"""Usage errors, refused input and lost output, from the outside."""

import ctypes
import os
import resource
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


# Output the system refuses with a signal by default is lost output like any
# other: status 1, never the signal, whatever the parent did with it (the
# program ignores both; there are none on Windows). A reader gone away needs
# no words; a file-size limit reached (ulimit -f) is said. Under a limit the
# file holds what fitted, the start of the reply.
BIG = b"x" * (1 << 20)
TOO_LARGE = b"tarnwick: cannot write output: File too large\n"
REFUSED_OUTPUT = [
    pytest.param("pipe", signal.SIGPIPE, signal.SIG_DFL, [], b"", id="closed-pipe"),
    pytest.param("pipe", signal.SIGPIPE, signal.SIG_IGN, [], b"", id="closed-pipe-sigpipe-ignored"),
    pytest.param(0, signal.SIGXFSZ, signal.SIG_DFL, [], TOO_LARGE, id="file-size-limit-0"),
    pytest.param(100 << 10, signal.SIGXFSZ, signal.SIG_DFL, ["logs", "-a", KEY], TOO_LARGE,
                 id="file-size-limit-mid-reply"),
    pytest.param(100 << 10, signal.SIGXFSZ, signal.SIG_IGN, ["logs", "-a", KEY], TOO_LARGE,
                 id="file-size-limit-sigxfsz-ignored"),
]


@pytest.mark.parametrize("limit,signum,disposition,args,err", REFUSED_OUTPUT)
def test_output_refused_with_a_signal(serve, run_tarnwick, tmp_path, limit, signum, disposition, args, err):
    server = serve({"routes": [{"status": 200, "body_b64": b64(BIG)}]}) if args else None

    def child():
        signal.signal(signum, disposition)
        if limit != "pipe":
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    if limit == "pipe":
        read_end, stdout = os.pipe()
        os.close(read_end)
    else:
        stdout = os.open(tmp_path / "out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        result = run_tarnwick(args, stdout=stdout, preexec_fn=child)
    finally:
        os.close(stdout)

    assert (result.status, result.err) == (1, err)
    if limit != "pipe":
        assert (tmp_path / "out").read_bytes() == reply(b"200 OK", BIG)[:limit]
    if server:
        assert len(server.requests()) == 1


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


# Standard descriptors closed at start are held by pipes before anything
# opens a file or socket: the connection and libcurl's own descriptors get
# other numbers, so nothing meant for standard output or error goes into
# them. The output that could not be written still makes the run fail.
@pytest.mark.parametrize("closed,err", [
    pytest.param((1,), b"tarnwick: cannot write output: Bad file descriptor\n", id="stdout"),
    pytest.param((0, 1, 2), b"", id="all-three"),
])
def test_closed_standard_descriptors_are_not_reused(serve, pki, closed, err):
    body = b'{"logs":[]}'
    server = serve({"routes": [{"status": 200, "body_b64": b64(body), "delay_head": 3}]})
    running = Running(pki, ["logs", "-a", KEY], preexec_fn=lambda: [os.close(fd) for fd in closed])
    # While the reply is awaited, the connection is open: what each descriptor is.
    descriptors = {}
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not any(t.startswith("socket:") for t in descriptors.values()):
        time.sleep(0.05)
        try:
            descriptors = {int(n): os.readlink(f"/proc/{running.proc.pid}/fd/{n}")
                           for n in os.listdir(f"/proc/{running.proc.pid}/fd")}
        except FileNotFoundError:  # a descriptor closed between listing and reading
            continue
    result = running.result()

    assert [descriptors.get(fd, "")[:5] for fd in closed] == ["pipe:"] * len(closed)
    assert [fd for fd, target in descriptors.items() if target.startswith("socket:") and fd <= 2] == []
    assert (result.status, result.out, result.err) == (1, b"", err)
    # The server saw one request and nothing else: no reply text, no message.
    assert [e["event"] for e in server.events()] == ["connection", "request"]


# Nothing before the watchdog opens a file for a closed stream, so nothing
# there can block: a /dev/null that is a FIFO (a broken container's or
# chroot's /dev), another device or missing changes nothing. Each run has a
# mount namespace of its own with /dev/null so replaced (needs root, as the
# whole suite does).
LIBC = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS, MS_BIND, MS_REC, MS_PRIVATE = 0x20000, 0x1000, 0x4000, 0x40000


def mount(source, target, kind, flags):
    if LIBC.mount(source, target, kind, flags, None) != 0:
        os._exit(120 + ctypes.get_errno() % 100)


NULL_REPLACED = {
    "fifo": lambda fifo: mount(fifo, b"/dev/null", None, MS_BIND),
    "device": lambda fifo: mount(b"/dev/zero", b"/dev/null", None, MS_BIND),
    "missing": lambda fifo: mount(b"none", b"/dev", b"tmpfs", 0),
}
CLOSED_AT_START = [
    pytest.param((0,), 0, b"", id="stdin"),
    pytest.param((1,), 1, b"tarnwick: cannot write output: Bad file descriptor\n", id="stdout"),
    pytest.param((0, 1, 2), 1, b"", id="all-three"),
]


@pytest.mark.parametrize("null", NULL_REPLACED)
@pytest.mark.parametrize("closed,status,err", CLOSED_AT_START)
def test_closed_streams_whatever_dev_null_is(serve, pki, tmp_path, null, closed, status, err):
    body = b'{"logs":[]}'
    server = serve({"routes": [{"status": 200, "body_b64": b64(body)}]})
    fifo = bytes(tmp_path / "fifo")
    os.mkfifo(fifo)

    def child():
        if LIBC.unshare(CLONE_NEWNS) != 0:
            os._exit(119)
        mount(None, b"/", None, MS_REC | MS_PRIVATE)
        NULL_REPLACED[null](fifo)
        for fd in closed:
            os.close(fd)

    result = Running(pki, ["logs", "-a", KEY], preexec_fn=child).result(timeout=60)

    assert (result.status, result.out, result.err) == (status, b"" if 1 in closed else reply(b"200 OK", body), err)
    assert len(server.requests()) == 1
