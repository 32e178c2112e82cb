"""Fixtures for the end-to-end suite: test PKI, the scripted server, running the binary.

The suite runs inside a network namespace made by run.sh, whose hosts file maps
the built-in service host (and a few test names) to 127.0.0.1, so the binary
reaches our server at its built-in address with nothing changed.
"""

import json
import os
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from support import BIN, CERT_NAMES, SERVICE_HOST

HERE = Path(__file__).resolve().parent
SERVER = HERE / "server.py"
PYTHON = "/usr/bin/python3"


def pytest_configure(config):
    problems = []
    if not BIN or not os.access(BIN, os.X_OK):
        problems.append("TARNWICK_BIN must name the built tarnwick binary")
    if not os.environ.get("TARNWICK_E2E_NETNS"):
        problems.append("run the suite through tests/e2e/run.sh (it needs its own network namespace)")
    elif not hosts_map_to_loopback(SERVICE_HOST):
        problems.append(f"/etc/hosts in this namespace does not map {SERVICE_HOST} to 127.0.0.1")
    if problems:
        raise pytest.UsageError("; ".join(problems))


def hosts_map_to_loopback(host):
    # Read the file rather than resolving: outside the namespace a look-up
    # could leave this machine.
    for line in Path("/etc/hosts").read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if fields and fields[0] == "127.0.0.1" and host in fields[1:]:
            return True
    return False


# --- test PKI ----------------------------------------------------------------

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=30)


@dataclass
class CA:
    cert: Path
    key: Path


@dataclass
class PKI:
    dir: Path
    ca: CA
    rogue_ca: CA  # a CA nobody trusts, for the untrusted-certificate cases
    server_cert: Path
    server_key: Path

    def make_ca(self, name):
        cert, key = self.dir / f"{name}.pem", self.dir / f"{name}.key"
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", key, "-out", cert, "-days", "3650",
                "-subj", f"/CN=tarnwick e2e {name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.dir)
        return CA(cert, key)

    def make_cert(self, name, dns_names, ca=None, days=30):
        """Issues a server certificate for the given names; returns (cert, key)."""
        ca = ca or self.ca
        cert, key, csr, ext = (self.dir / f"{name}{s}" for s in (".pem", ".key", ".csr", ".ext"))
        sans = ",".join([f"DNS:{n}" for n in dns_names] + ["IP:127.0.0.1"])
        ext.write_text(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", csr, "-subj", f"/CN={dns_names[0]}", cwd=self.dir)
        openssl("x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial",
                str(int(time.time() * 1000)), "-days", str(days), "-extfile", ext, "-out", cert,
                cwd=self.dir)
        return cert, key


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    d = tmp_path_factory.mktemp("pki")
    p = PKI(d, None, None, None, None)
    p.ca = p.make_ca("ca")
    p.rogue_ca = p.make_ca("rogue-ca")
    p.server_cert, p.server_key = p.make_cert("server", CERT_NAMES)
    return p


# --- the scripted server ---------------------------------------------------------

class Server:
    def __init__(self, proc, record, port):
        self.proc = proc
        self.record = record
        self.port = port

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


@pytest.fixture
def serve(pki, tmp_path):
    """Starts a scripted server: serve(script, port=443, cert=..., key=...)."""
    started = []

    def start(script, port=443, host="127.0.0.1", cert=None, key=None, lifetime=120):
        n = len(started)
        script_file = tmp_path / f"script{n}.json"
        script_file.write_text(json.dumps(script))
        record, ready = tmp_path / f"record{n}.jsonl", tmp_path / f"ready{n}.json"
        log = open(tmp_path / f"server{n}.log", "wb")
        proc = subprocess.Popen(
            [PYTHON, str(SERVER), "--cert", str(cert or pki.server_cert),
             "--key", str(key or pki.server_key), "--record", str(record), "--ready", str(ready),
             "--script", str(script_file), "--host", host, "--port", str(port),
             "--lifetime", str(lifetime)],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        server = Server(proc, record, port)
        started.append(server)
        limit = time.monotonic() + 10
        while not ready.exists():
            if proc.poll() is not None:
                pytest.fail(f"test server exited: {(tmp_path / f'server{n}.log').read_text()}")
            if time.monotonic() > limit:
                pytest.fail("test server did not become ready within 10 s")
            time.sleep(0.02)
        server.port = json.loads(ready.read_text())["port"]
        return server

    yield start
    for server in started:
        server.stop()


# --- running the binary ------------------------------------------------------------

@dataclass
class Result:
    out: bytes
    err: bytes
    status: int
    elapsed: float


@pytest.fixture
def run_tarnwick(pki):
    """Runs the binary with a clean environment that trusts the test CA.

    env entries are added to that environment; a value of None removes one.
    """

    def run(args, env=None, timeout=40, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
            preexec_fn=None):
        full_env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(pki.ca.cert)}
        for name, value in (env or {}).items():
            if value is None:
                full_env.pop(name, None)
            else:
                full_env[name] = value
        start = time.monotonic()
        proc = subprocess.run([BIN, *args], env=full_env, stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn)
        return Result(proc.stdout or b"", proc.stderr, proc.returncode, time.monotonic() - start)

    return run

