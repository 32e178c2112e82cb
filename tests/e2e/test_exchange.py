"""The exchange under pressure: a reply streamed as it arrives, HTTP/2 that
breaks off or ends oddly, a trust store that cannot be used, a request too
large to send, and a process whose memory holds the key."""

import os
import select
import socket
import struct
import time

import pytest

from harness import Running, observe_output
from support import ALPN, KEY, PROMPT, b64, failure, reply

BODY = b'{"logs":[{"at":"2024-05-01T10:00:00Z","endpoint":"/check/plain"}]}'
GET_PLAN = ["plan", "-a", KEY]


def frame(frame_type, flags, stream_id, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([frame_type, flags]) + struct.pack(">I", stream_id) + payload


# The status line is out as soon as the head is complete, and the body as it
# comes: read from the pipe while the server is still sending.
@pytest.mark.parametrize("protocol", ["h2", "http/1.1"])
def test_reply_streams_as_it_arrives(serve, pki, protocol):
    body = b"x" * 40
    serve({"alpn": ALPN[protocol], "routes": [{"body_b64": b64(body), "chunk_size": 10, "chunk_delay": 1.0}]})
    run = Running(pki, GET_PLAN)
    seen, deadline = b"", time.monotonic() + 3
    while time.monotonic() < deadline and b"x" not in seen:
        ready, _, _ = select.select([run.proc.stdout], [], [], 0.1)
        if ready:
            seen += os.read(run.proc.stdout.fileno(), 4096)
    still_running = run.proc.poll() is None
    observe_output("stdout while streaming", seen)
    result = run.result()

    assert seen.startswith(b"\n\xe2\x9c\x85 200 OK\nx"), seen
    assert still_running, "the status line and the body's start came only at the end"
    assert (result.status, seen + result.out) == (0, reply(b"200 OK", body))


# HTTP/2 frames that break the protocol in the middle of the body: the reply is
# cut short, whether or not its length was announced.
H2_VIOLATIONS = [
    pytest.param(frame(0, 0, 0, b"abc"), id="data-on-stream-0"),
    pytest.param(frame(4, 0, 0, b"\x00\x01\x00"), id="bad-settings"),
    pytest.param(frame(0, 0, 1, b"x" * 20000), id="oversized-frame"),
]


@pytest.mark.parametrize("length", [True, False], ids=["length", "no-length"])
@pytest.mark.parametrize("bad", H2_VIOLATIONS)
def test_http2_protocol_error_mid_body(serve, run_tarnwick, bad, length):
    serve({"alpn": ALPN["h2"], "routes": [{"body_b64": b64(BODY), "stall_after": 20, "content_length": length,
                                           "inject_b64": b64(bad)}]})
    result = run_tarnwick(GET_PLAN)

    assert (result.status, result.err) == (1, b"")
    assert result.out == reply(b"200 OK", BODY[:20]) + failure("Get", "/v1/user/plan", "HTTP/2 protocol error")


# How an HTTP/2 stream ends after (or before) the reply's last frame.
STREAM_ENDS = [
    pytest.param({"then_reset": 0}, 0, b"", id="reset-no-error-after-the-reply"),
    pytest.param({"then_reset": 8}, 0, b"", id="reset-cancel-after-the-reply"),
    pytest.param({"body_b64": b64(BODY), "cut_after": 20, "cut_with": "stream_reset", "reset_code": 0,
                  "content_length": False}, 1,
                 failure("Get", "/v1/user/plan", "HTTP/2 stream was reset by the server"),
                 id="reset-no-error-before-the-end", marks=pytest.mark.frames),  # libcurl calls it complete
]


@pytest.mark.parametrize("route,status,message", STREAM_ENDS)
def test_how_an_http2_stream_ends(serve, run_tarnwick, route, status, message):
    serve({"alpn": ALPN["h2"], "routes": [{"body_b64": b64(BODY), **route}]})
    result = run_tarnwick(GET_PLAN)

    body = BODY if status == 0 else BODY[:20]
    assert (result.status, result.err, result.out) == (status, b"", reply(b"200 OK", body) + message)


# The trust store the environment names must be usable: anything else fails at
# once, naming the variable and the path, with nothing sent.
@pytest.fixture
def odd_paths(tmp_path):
    fifo = tmp_path / "fifo.pem"
    os.mkfifo(fifo)
    empty = tmp_path / "empty.pem"
    empty.write_bytes(b"")
    junk = tmp_path / "junk.pem"
    junk.write_bytes(b"not a certificate\n")
    hashed = tmp_path / "hashed"
    hashed.mkdir()
    os.mkfifo(hashed / "1a2b3c4d.0")
    return {"fifo": fifo, "empty": empty, "junk": junk, "dir": tmp_path, "missing": tmp_path / "missing.pem",
            "hashed": hashed, "dirs": f"{tmp_path}:{hashed}"}


TRUST = [
    pytest.param("SSL_CERT_FILE", "fifo", "not a regular file", id="file-is-a-fifo"),
    pytest.param("SSL_CERT_FILE", "dir", "not a regular file", id="file-is-a-directory"),
    pytest.param("SSL_CERT_FILE", "missing", "no such file", id="file-missing"),
    pytest.param("SSL_CERT_FILE", "empty", "no certificate could be read from it", id="file-empty"),
    pytest.param("SSL_CERT_FILE", "junk", "no certificate could be read from it", id="file-not-pem"),
    pytest.param("SSL_CERT_DIR", "fifo", "not a directory", id="dir-is-a-fifo"),
    pytest.param("SSL_CERT_DIR", "missing", "no such directory", id="dir-missing"),
    pytest.param("SSL_CERT_DIR", "hashed", '"1a2b3c4d.0" is not a regular file', id="dir-holds-a-fifo"),
    # OpenSSL reads the value as directories separated by ':'.
    pytest.param("SSL_CERT_DIR", "dirs", '"{hashed}": "1a2b3c4d.0" is not a regular file',
                 id="second-dir-holds-a-fifo"),
    pytest.param("OPENSSL_CONF", "fifo", "not a regular file", id="openssl-config-is-a-fifo"),
]


@pytest.mark.parametrize("variable,path,problem", TRUST)
def test_unusable_trust_store(serve, run_tarnwick, odd_paths, variable, path, problem):
    server = serve({"routes": [{"body_b64": b64(BODY)}]})
    named = str(odd_paths[path])
    env = {variable: named} if variable == "OPENSSL_CONF" else {"SSL_CERT_FILE": None, variable: named}
    result = run_tarnwick(GET_PLAN, env=env, timeout=10)

    assert (result.status, result.err) == (1, b"")
    what = "OpenSSL configuration" if variable == "OPENSSL_CONF" else "trust store"
    problem = problem.format(hashed=odd_paths["hashed"])
    assert result.out == failure("Get", "/v1/user/plan", f'{what} unusable: {variable} "{named}": {problem}')
    assert result.elapsed < PROMPT
    assert server.requests() == []


# A request head too large to send fails at once; nothing reaches the server.
@pytest.mark.parametrize("protocol", ["h2", "http/1.1"])
def test_request_head_too_large(serve, run_tarnwick, protocol):
    server = serve({"alpn": ALPN[protocol], "routes": [{"body_b64": b64(BODY)}]})
    result = run_tarnwick(["plan", "-a", KEY + "k" * 70_000], timeout=10)

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure("Get", "/v1/user/plan", "request head too large")
    assert result.elapsed < PROMPT
    assert server.events() == []


# The process holds the key: it makes itself non-dumpable, so no core file is
# written and nothing running as the same user can read its memory. The kernel
# shows that as /proc/<pid> files owned by root. The run, as an unprivileged
# user, waits on a listener that never answers its TLS handshake.
def test_process_is_not_dumpable(pki):
    nobody = 65534

    def become_nobody():
        os.setgid(nobody)
        os.setuid(nobody)

    with socket.create_server(("127.0.0.1", 443)) as listener:
        run = Running(pki, GET_PLAN, env={"SSL_CERT_FILE": None}, preexec_fn=become_nobody)
        try:
            pid = run.proc.pid
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not os.readlink(f"/proc/{pid}/exe").endswith("tarnwick"):
                time.sleep(0.02)
            listener.settimeout(5)
            connection, _ = listener.accept()  # the program is past its start-up now
            with connection:
                owner = os.stat(f"/proc/{pid}/mem").st_uid
                uid = int(open(f"/proc/{pid}/status").read().split("Uid:")[1].split()[0])
        finally:
            run.kill()
    assert (uid, owner) == (nobody, 0)
