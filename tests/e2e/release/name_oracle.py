"""The name rows of the bare-root table (test_roots.py): a scripted DNS server
(dns_server.py) started for a row and stopped by its pid, and the shared build,
the oracle, run on the same root as the static program: in a mount namespace
of its own whose /etc is the root's /etc, so glibc's getaddrinfo reads the
root's hosts, resolv.conf and nsswitch.conf (and no host.conf or gai.conf: the
root has none), and Debian's libcurl does the rest. The shared build comes
from TARNWICK_SHARED_BIN (tests/CMakeLists.txt names the default preset's)."""

import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from harness import observe_output, tarnwick_env

PYTHON = "/usr/bin/python3"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
UNSHARE = shutil.which("unshare", path=SYSTEM_PATH)
SHARED_BIN = os.environ.get("TARNWICK_SHARED_BIN", "")
DNS_SERVER = Path(__file__).with_name("dns_server.py")


def shared_bin():
    """The shared build's program; a failure under CI=true when it is missing,
    a skip elsewhere."""
    if SHARED_BIN and os.access(SHARED_BIN, os.X_OK):
        return SHARED_BIN
    message = f"the name rows need the shared build's program (TARNWICK_SHARED_BIN={SHARED_BIN!r})"
    if os.environ.get("CI") == "true":
        pytest.fail(message)
    pytest.skip(message)


class DNSServer:
    """dns_server.py with a script, at most `lifetime` seconds (timeout passes
    the stop on), stopped by its pid."""

    def __init__(self, folder, script, lifetime=60):
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "script.json").write_text(json.dumps(script))
        self.log = folder / "queries.log"
        self.log.write_text("")
        ready = folder / "ready.json"
        self.output = open(folder / "server.out", "wb")
        self.proc = subprocess.Popen(
            ["timeout", "-k", "5", str(lifetime + 10), PYTHON, str(DNS_SERVER), "--script", str(folder / "script.json"),
             "--log", str(self.log), "--ready", str(ready), "--lifetime", str(lifetime)],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output)
        limit = time.monotonic() + 20
        while not ready.exists():
            if self.proc.poll() is not None or time.monotonic() > limit:
                self.stop()
                pytest.fail(f"the DNS server did not start: {(folder / 'server.out').read_text()}")
            time.sleep(0.02)

    def queries(self):
        """Each query so far: (address, transport, name, type)."""
        return [tuple(line.split(" ")) for line in self.log.read_text().splitlines()]

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=15)
        self.output.close()


def run_oracle(pki, root, args):
    """The shared build with the root's /etc as its /etc, in a mount namespace
    of its own; the trust store is the test CA's file."""
    program = shared_bin()
    env = tarnwick_env(pki, {"SSL_CERT_FILE": str(pki.ca.cert), "SSL_CERT_DIR": None})
    script = 'mount --make-rprivate / && mount --bind "$1" /etc && shift && exec "$@"'
    proc = subprocess.run([UNSHARE, "--mount", "/bin/sh", "-c", script, "sh", str(root / "etc"), program, *args],
                          env=env, capture_output=True, timeout=40, stdin=subprocess.DEVNULL)
    observe_output(f"stdout of the shared build {args!r} on {root}", proc.stdout)
    observe_output(f"stderr of the shared build {args!r} on {root}", proc.stderr)
    return proc
