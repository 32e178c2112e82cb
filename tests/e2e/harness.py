"""Test PKI, the scripted server process and the binary process, for the e2e suite."""

import json
import os
import shlex
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from pki import make_ca, make_cert
from support import BIN, CERT_NAMES, SERVICE_URL

HERE = Path(__file__).resolve().parent
SERVER = HERE / "server.py"
SERVICE = HERE / "service.py"
PYTHON = "/usr/bin/python3"


# --- test PKI ----------------------------------------------------------------

class PKI:
    """A test CA with a server certificate for CERT_NAMES, and a CA nobody trusts."""

    def __init__(self, directory):
        self.dir = directory
        self.ca = make_ca(directory, "ca", "tarnwick e2e ca")
        self.rogue_ca = make_ca(directory, "rogue-ca", "tarnwick e2e rogue-ca")
        self.server_cert, self.server_key = self.make_cert("server", CERT_NAMES)

    def make_cert(self, name, dns_names, ca=None, days=30, validity=None):
        """Issues a server certificate for the given names; returns (cert, key)."""
        return make_cert(self.dir, name, dns_names, ca or self.ca, days, validity)


# --- what the suite saw, for conftest's check that the key never leaks ----------

OUTPUTS = []  # (description, bytes) the binary wrote, as tests collected them
SERVERS = []  # every scripted server and local service started
SERVICE_KEYS = []  # the demo keys of the local services started


def observe_output(description, data):
    OUTPUTS.append((description, data))


# --- the scripted server ---------------------------------------------------------

class Server:
    def __init__(self, proc, record, port):
        self.proc = proc
        self.record = record
        self.port = port
        self.facts = {}  # what the ready file said
        self.plain = False  # plain HTTP, no TLS

    def events(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def requests(self):
        return [e for e in self.events() if e["event"] == "request"]

    def connections(self):
        return [e for e in self.events() if e["event"] != "request"]

    def only_request(self):
        reqs = self.requests()
        assert len(reqs) == 1, f"expected exactly one request, the server got {reqs}"
        return reqs[0]

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait(timeout=10)


def start_server(pki, directory, script, port=443, host="127.0.0.1", cert=None, key=None, lifetime=120):
    """Starts server.py with a script and waits (bounded) until it listens."""
    directory.mkdir(parents=True, exist_ok=True)
    n = len(list(directory.glob("script*.json")))
    script_file = directory / f"script{n}.json"
    script_file.write_text(json.dumps(script))
    record, ready, log_path = (directory / f"{stem}{n}{ext}" for stem, ext in
                               (("record", ".jsonl"), ("ready", ".json"), ("server", ".log")))
    server = launch([str(SERVER), "--cert", str(cert or pki.server_cert), "--key", str(key or pki.server_key),
                     "--script", str(script_file)],
                    record, ready, log_path, host, port, lifetime)
    server.plain = bool(script.get("plain"))
    SERVERS.append(server)
    return server


def start_service(directory, port=443, host="127.0.0.1", lifetime=120):
    """Starts the local service (its CA kept in directory) and waits until it listens."""
    directory.mkdir(parents=True, exist_ok=True)
    service = launch([str(SERVICE), "--dir", str(directory), "--service-url", SERVICE_URL],
                     directory / "record.jsonl", directory / "ready.json", directory / "service.log",
                     host, port, lifetime)
    SERVERS.append(service)
    SERVICE_KEYS.extend(k for k in service.facts["keys"].values() if k not in SERVICE_KEYS)
    return service


def launch(args, record, ready, log_path, host, port, lifetime):
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            [PYTHON, *args, "--record", str(record), "--ready", str(ready), "--host", host,
             "--port", str(port), "--lifetime", str(lifetime)],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    server = Server(proc, record, port)
    limit = time.monotonic() + 20
    while not ready.exists():
        if proc.poll() is not None:
            pytest.fail(f"{args[0]} exited: {log_path.read_text()}")
        if time.monotonic() > limit:
            server.stop()
            pytest.fail(f"{args[0]} did not become ready within 20 s")
        time.sleep(0.02)
    server.facts = json.loads(ready.read_text())
    server.port = server.facts["port"]
    return server


# --- running the binary ------------------------------------------------------------

# A command put before the binary to run it, such as wine for a Windows build
# (tests/wine/e2e.sh); empty: the binary runs itself.
RUNNER = shlex.split(os.environ.get("TARNWICK_RUNNER", ""))
# How the binary comes to trust the test CA: "file", SSL_CERT_FILE names it;
# "system", it is in the system's CA bundle (conftest puts it there), from
# which wine makes the Windows root store.
TRUST = os.environ.get("TARNWICK_E2E_TRUST", "file")


@dataclass
class Result:
    out: bytes
    err: bytes
    status: int
    elapsed: float


# A sanitized build's settings (scripts/sanitize.sh) reach the binary; the
# program itself reads none of them.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH")


def tarnwick_env(pki, env=None):
    """A clean environment that trusts the test CA; a value of None removes an entry."""
    full = {"PATH": "/usr/bin:/bin"}
    if TRUST == "file":
        full["SSL_CERT_FILE"] = str(pki.ca.cert)
    full.update({n: os.environ[n] for n in SANITIZER_VARIABLES if n in os.environ})
    for name, value in (env or {}).items():
        if value is None:
            full.pop(name, None)
        else:
            full[name] = value
    return full


class Running:
    """The binary running in the background, its output collected when it ends."""

    def __init__(self, pki, args, env=None, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                 preexec_fn=None):
        self.args = args
        self.start = time.monotonic()
        self.proc = subprocess.Popen([*RUNNER, BIN, *args], env=tarnwick_env(pki, env), stdin=stdin,
                                     stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn)

    def result(self, timeout=40):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.communicate()
            pytest.fail(f"tarnwick did not end within {timeout} s")
        observe_output(f"stdout of {self.args!r}", out or b"")
        observe_output(f"stderr of {self.args!r}", err)
        return Result(out or b"", err, self.proc.returncode, time.monotonic() - self.start)

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.communicate()
