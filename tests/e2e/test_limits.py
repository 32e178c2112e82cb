"""The overall limit of 20 seconds, kept whatever the time goes on: a gzip body
that decodes without end (read fast or slowly), an OpenSSL configuration or a
trust store that would hold the run. Each case asserts what the run wrote, its
status and that it kept the limit: an upper bound on its duration, the limit
plus the watchdog's grace plus what a loaded machine may add (support.BOUND)."""

# ctest-timeout: 240

import os
import subprocess
import threading
import time

import pytest

import harness
from harness import Running
from support import BOUND, GRACE, KEY, LIMIT, SERVICE_HOST, failure, reply

PLAIN_PORT = 8080  # the plain-HTTP server an http Location leads to
BODY_DEADLINE = "deadline exceeded while reading the reply body"
HEAD_DEADLINE = "deadline exceeded (the overall time limit ran out while awaiting the reply headers)"
STATUS_LINE = "\n\u2705 200 OK\n".encode()


class Drain:
    """Reads standard output of the run as it comes, in pieces of `piece`
    bytes with `pause` seconds after each, keeping its start and end and a
    count of the bytes that are not NUL (the body is zeros)."""

    def __init__(self, fd, piece, pause):
        self.fd, self.piece, self.pause = fd, piece, pause
        self.head, self.tail, self.total, self.not_nul = b"", b"", 0, 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while data := os.read(self.fd, self.piece):
            if len(self.head) < 64:
                self.head += data[:64 - len(self.head)]
            self.tail = (self.tail + data)[-4096:]
            self.total += len(data)
            self.not_nul += len(data) - data.count(0)
            if self.pause:
                time.sleep(self.pause)
        os.close(self.fd)

    def join(self):
        self.thread.join(timeout=30)
        assert not self.thread.is_alive(), "standard output was not closed"


def run_draining(pki, args, piece, pause, env=None):
    """Runs the binary with standard output read by a Drain; (Result, Drain)."""
    read_end, write_end = os.pipe()
    try:
        running = Running(pki, args, env, stdout=write_end)
    finally:
        os.close(write_end)
    drain = Drain(read_end, piece, pause)
    result = running.result(timeout=60)
    drain.join()
    harness.observe_output(f"stdout of {args!r} (start and end)", drain.head + drain.tail)
    return result, drain


ENDLESS = {"endless_gzip": True}


@pytest.mark.parametrize("hops, address, piece, pause", [
    # A host the service redirects to over plain http, read as fast as it comes.
    pytest.param([{"path": "/v1/logs", "status": 302,
                   "headers": [["Location", f"http://{SERVICE_HOST}:{PLAIN_PORT}/zeros"]]}],
                 f"http://{SERVICE_HOST}:{PLAIN_PORT}/zeros", 1 << 20, 0, id="plain-http-after-redirect"),
    # Straight from the service (HTTP/2), into a reader that takes 16 KiB
    # every 10 ms: each piece the program writes waits for it.
    pytest.param([{"path": "/v1/logs", **ENDLESS}], None, 16 << 10, 0.01, id="https-into-slow-reader"),
])
def test_endless_gzip_body_ends_at_the_limit(pki, serve, hops, address, piece, pause):
    serve({"routes": hops})
    if address:
        serve({"plain": True, "routes": [{"path": "/zeros", **ENDLESS}]}, port=PLAIN_PORT)
    result, out = run_draining(pki, ["logs", "-a", KEY], piece, pause)
    print(f"duration: {result.elapsed:.2f} s, {out.total} bytes shown")
    end = b"\n" + (failure("Get", "/v1/logs", BODY_DEADLINE) if address is None else
                   f'Request failed: Get "{address}": {BODY_DEADLINE}\n'.encode())
    assert result.status == 1
    assert out.head.startswith(STATUS_LINE) and out.tail.endswith(end)
    # Between the two, zeros only: the decoded body, cut at the limit.
    expected_not_nul = len(STATUS_LINE) + len(end)
    assert (out.not_nul, out.total > expected_not_nul) == (expected_not_nul, True)
    assert result.err == b""
    assert LIMIT - 0.5 < result.elapsed < BOUND


def test_output_nobody_reads_ends_after_the_grace(pki, serve):
    # Standard output is a pipe nobody reads: the run blocks writing the body
    # and the ending can never be written. The process ends with status 1 when
    # the grace after the limit is over, whatever the main thread is doing.
    serve({"routes": [{"path": "/v1/logs", **ENDLESS}]})
    read_end, write_end = os.pipe()
    try:
        running = Running(pki, ["logs", "-a", KEY], stdout=write_end)
    finally:
        os.close(write_end)
    try:
        result = running.result(timeout=60)
    finally:
        os.close(read_end)
    print(f"duration: {result.elapsed:.2f} s")
    assert (result.status, result.err) == (1, b"")
    assert LIMIT + GRACE - 0.2 < result.elapsed < BOUND


def openssl_configurations(directory, fifo):
    """Configurations that would hold the run while OpenSSL reads them, by name."""
    fifo_dir = directory / "conf.d"
    fifo_dir.mkdir()
    os.mkfifo(fifo_dir / "held.cnf")
    sections = "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nextra = extra\n"
    huge = directory / "huge.cnf"
    with open(huge, "w") as f:
        f.write("[filler]\n")
        for block in range(100):
            f.write("".join(f"key{block}_{n} = value\n" for n in range(50_000)))
    texts = {
        "include-fifo": f".include {fifo}\n",
        "include-directory-with-fifo": f".include {fifo_dir}\n",
        "provider-module-fifo": sections + f"[extra]\nmodule = {fifo}\nactivate = 1\n",
    }
    paths = {}
    for name, text in texts.items():
        paths[name] = directory / f"{name}.cnf"
        paths[name].write_text(text)
    paths["huge-configuration"] = huge
    return paths


def test_environment_that_would_hold_the_run_ends_at_the_limit(pki, serve, tmp_path):
    # The runs go side by side: each one's bound is its own.
    server = serve({"routes": [{"path": "/v1/logs", "body": "{}"}]})
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    cases = {name: {"OPENSSL_CONF": str(path)} for name, path in openssl_configurations(tmp_path, fifo).items()}
    huge_bundle = tmp_path / "huge-bundle.pem"
    with open(huge_bundle, "wb") as f:
        ca = pki.ca.cert.read_bytes()
        for _ in range(300):
            f.write(ca * ((1 << 20) // len(ca)))
    cases["huge-trust-bundle"] = {"SSL_CERT_FILE": str(huge_bundle)}
    running = {}
    try:
        running = {name: Running(pki, ["logs", "-a", KEY], env) for name, env in cases.items()}
        # Each run's own end, noted as it comes: collected one after another,
        # their results would all wait for the slowest.
        ended = {}
        stop = time.monotonic() + 60
        while len(ended) < len(running) and time.monotonic() < stop:
            for name, r in running.items():
                if name not in ended and r.proc.poll() is not None:
                    ended[name] = time.monotonic() - r.start
            time.sleep(0.01)
        results = {name: r.result(timeout=5) for name, r in running.items()}
        elapsed = {name: ended.get(name, float("inf")) for name in running}
    finally:
        for r in running.values():
            r.kill()
        for path in (huge_bundle, tmp_path / "huge.cnf"):
            path.unlink(missing_ok=True)
    print("durations: " + ", ".join(f"{name} {elapsed[name]:.2f} s" for name in results))
    deadline = (1, failure("Get", "/v1/logs", HEAD_DEADLINE), b"")
    answered = (0, reply(b"200 OK", b"{}"), b"")
    refused = failure("Get", "/v1/logs", "")
    # Runs whose outcome depends on how fast the machine reads a huge file.
    timed = {name for name in results if name.startswith("huge-") or name == "provider-module-fifo"}
    for name, result in results.items():
        outcome = (result.status, result.out, result.err)
        took = f"{name}: {elapsed[name]:.2f} s"
        if name in timed:
            # How long a huge file takes to read depends on the machine; read
            # in time, the run goes on with it, as it does where the build
            # loads no modules at all and so never opens the FIFO. Whatever
            # the outcome, the run keeps the limit.
            assert outcome == deadline or outcome == answered or (
                result.status == 1 and result.err == b"" and result.out.startswith(refused.rstrip(b"\n"))), name
            assert elapsed[name] < BOUND, took
        else:
            assert outcome == deadline, name
            assert LIMIT - 0.5 < elapsed[name] < BOUND, took
    # Only a run that read its huge file in time got as far as a request; one
    # that read it just in time may have sent its request and met the
    # deadline before the answer came.
    answered_runs = sum((r.status, r.out, r.err) == answered for r in results.values())
    late_runs = sum((results[name].status, results[name].out, results[name].err) == deadline for name in timed)
    assert answered_runs <= len(server.requests()) <= answered_runs + late_runs
