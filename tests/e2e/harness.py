"""Test PKI, the scripted server process and the binary process, for the e2e suite."""

import json
import os
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from support import BIN, CERT_NAMES

HERE = Path(__file__).resolve().parent
SERVER = HERE / "server.py"
PYTHON = "/usr/bin/python3"


# --- test PKI ----------------------------------------------------------------

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=30)


@dataclass
class CA:
    cert: Path
    key: Path


class PKI:
    """A test CA with a server certificate for CERT_NAMES, and a CA nobody trusts."""

    def __init__(self, directory):
        self.dir = directory
        self.ca = self.make_ca("ca")
        self.rogue_ca = self.make_ca("rogue-ca")
        self.server_cert, self.server_key = self.make_cert("server", CERT_NAMES)

    def make_ca(self, name):
        cert, key = self.dir / f"{name}.pem", self.dir / f"{name}.key"
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", key, "-out", cert, "-days", "3650",
                "-subj", f"/CN=tarnwick e2e {name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.dir)
        return CA(cert, key)

    def make_cert(self, name, dns_names, ca=None, days=30, validity=None):
        """Issues a server certificate for the given names; returns (cert, key).

        validity=(not_before, not_after), as YYYYMMDDHHMMSSZ, sets the window
        outright instead of "days" from now.
        """
        ca = ca or self.ca
        cert, key, csr, ext = (self.dir / f"{name}{s}" for s in (".pem", ".key", ".csr", ".ext"))
        sans = ",".join([f"DNS:{n}" for n in dns_names] + ["IP:127.0.0.1"])
        ext.write_text(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", csr, "-subj", f"/CN={dns_names[0]}", cwd=self.dir)
        serial = str(int(time.time() * 1000))
        if validity is None:
            openssl("x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial", serial,
                    "-days", str(days), "-extfile", ext, "-out", cert, cwd=self.dir)
        else:
            # Only "openssl ca" takes both ends of the window; it wants a
            # database and a policy of its own.
            db = self.dir / f"{name}-ca"
            db.mkdir()
            (db / "index.txt").touch()
            (db / "serial").write_text(f"{int(serial):x}".rjust(16, "0") + "\n")
            conf = db / "ca.cnf"
            conf.write_text(f"[ca]\ndefault_ca = d\n[d]\ndatabase = {db}/index.txt\nnew_certs_dir = {db}\n"
                            f"serial = {db}/serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n")
            openssl("ca", "-batch", "-notext", "-config", conf, "-cert", ca.cert, "-keyfile", ca.key,
                    "-in", csr, "-out", cert, "-startdate", validity[0], "-enddate", validity[1],
                    "-extfile", ext, cwd=self.dir)
        return cert, key


# --- what the suite saw, for conftest's check that the key never leaks ----------

OUTPUTS = []  # (description, bytes) the binary wrote, as tests collected them
SERVERS = []  # every scripted server started


def observe_output(description, data):
    OUTPUTS.append((description, data))


# --- the scripted server ---------------------------------------------------------

class Server:
    def __init__(self, proc, record, port, plain=False):
        self.proc = proc
        self.record = record
        self.port = port
        self.plain = plain  # plain HTTP, no TLS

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
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            [PYTHON, str(SERVER), "--cert", str(cert or pki.server_cert),
             "--key", str(key or pki.server_key), "--record", str(record), "--ready", str(ready),
             "--script", str(script_file), "--host", host, "--port", str(port),
             "--lifetime", str(lifetime)],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    server = Server(proc, record, port, plain=bool(script.get("plain")))
    SERVERS.append(server)
    limit = time.monotonic() + 10
    while not ready.exists():
        if proc.poll() is not None:
            pytest.fail(f"test server exited: {log_path.read_text()}")
        if time.monotonic() > limit:
            server.stop()
            pytest.fail("test server did not become ready within 10 s")
        time.sleep(0.02)
    server.port = json.loads(ready.read_text())["port"]
    return server


# --- running the binary ------------------------------------------------------------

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
    full = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(pki.ca.cert)}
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
        self.proc = subprocess.Popen([BIN, *args], env=tarnwick_env(pki, env), stdin=stdin,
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
