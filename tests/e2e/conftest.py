"""Fixtures for the end-to-end suite: test PKI, the scripted server, running the binary.

The suite runs inside a network namespace made by run.sh, whose hosts file maps
the built-in service host (and a few test names) to 127.0.0.1, so the binary
reaches our server at its built-in address with nothing changed.
"""

import base64
import contextlib
import json
import os
import subprocess
from pathlib import Path

import pytest

import harness
from harness import PKI, TRUST, Running, start_server, start_service
from support import BIN, KEY_MARKER, SERVICE_HOST

SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")


def pytest_configure(config):
    config.addinivalue_line("markers", "windows: also run against a Windows build under wine (tests/wine/e2e.sh)")
    config.addinivalue_line("markers", "arm64: also run against the arm64 cross-build under qemu (the arm64 preset)")
    config.addinivalue_line("markers", "frames: a cause only the HTTP/2 frames tell; left out against a build whose "
                                       "frame watch is off (scripts/h2watch-off.sh)")
    problems = []
    if not BIN or not os.access(BIN, os.X_OK):
        problems.append("TARNWICK_BIN must name the built tarnwick binary")
    if not os.environ.get("TARNWICK_E2E_NETNS"):
        problems.append("run the suite through tests/e2e/run.sh (it needs its own network namespace)")
    elif not hosts_map_to_loopback(SERVICE_HOST):
        problems.append(f"/etc/hosts in this namespace does not map {SERVICE_HOST} to 127.0.0.1")
    if TRUST not in ("file", "system"):
        problems.append(f"TARNWICK_E2E_TRUST must be file or system, got {TRUST!r}")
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


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    pki = PKI(tmp_path_factory.mktemp("pki"))
    with trusted_by_the_system(pki.ca.cert) if TRUST == "system" else contextlib.nullcontext():
        yield pki


@contextlib.contextmanager
def trusted_by_the_system(ca):
    """Adds the CA to the system's CA bundle for this run: a copy that holds it
    is mounted over the bundle, in the mount namespace of this process and its
    children only (ip netns exec gave them one of their own). Wine builds the
    Windows root store from that bundle in each process it starts."""
    # run.sh, the parent, stays in the namespace it was started in.
    if os.readlink("/proc/self/ns/mnt") == os.readlink(f"/proc/{os.getppid()}/ns/mnt"):
        raise pytest.UsageError("TARNWICK_E2E_TRUST=system needs a mount namespace of its own (run through run.sh)")
    bundle = ca.parent / "system-bundle.pem"
    bundle.write_bytes(SYSTEM_BUNDLE.read_bytes() + b"\n" + ca.read_bytes())
    subprocess.run(["mount", "--bind", str(bundle), str(SYSTEM_BUNDLE)], check=True, timeout=10)
    try:
        yield
    finally:
        subprocess.run(["umount", str(SYSTEM_BUNDLE)], check=True, timeout=10)


@pytest.fixture
def serve(pki, tmp_path):
    """serve(script, ...) starts a scripted server, stopped by its pid after the test."""
    started = []

    def start(script, **options):
        server = start_server(pki, tmp_path / "server", script, **options)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def local_service(tmp_path):
    """The local service on the built-in host's port 443 (and as a proxy there),
    stopped by its pid after the test."""
    service = start_service(tmp_path / "service")
    yield service
    service.stop()


@pytest.fixture
def run_tarnwick(pki):
    """run_tarnwick(args, env=None, timeout=40, stdout=PIPE, ...) -> Result."""

    def run(args, env=None, timeout=40, **options):
        return Running(pki, args, env, **options).result(timeout)

    return run


def pytest_assertrepr_compare(op, left, right):
    # Output comparisons are byte-exact; show both sides whole, not an elided diff.
    if op == "==" and isinstance(left, bytes) and isinstance(right, bytes):
        return ["byte strings differ:", f"got:      {left!r}", f"expected: {right!r}"]
    return None


# --- the key never leaks ---------------------------------------------------------
# Whatever a test checks itself, after each one everything the binary printed
# and everything the servers recorded since is searched for the keys (the
# suite's recognisable one, and the local service's demo keys): a key may
# appear only as the value of an X-Api-Key header of an https request to the
# service host or one of its subdomains.

def allowed_host(authority):
    host = authority.rsplit(":", 1)[0] if authority and not authority.endswith("]") else authority
    host = (host or "").lower()
    return host == SERVICE_HOST or host.endswith("." + SERVICE_HOST)


def wire_leaks(event, plain, keys):
    """Where an event recorded by a server holds a key, other than where it may."""
    def holds(text):
        data = text if isinstance(text, bytes) else (text or "").encode("latin-1")
        return any(k.encode() in data for k in keys)

    if event["event"] == "tls_on_plain":
        return ["bytes sent to a plain server"] if holds(base64.b64decode(event["received_b64"])) else []
    if event["event"] != "request":
        return [f"server record {event}"] if holds(json.dumps(event)) else []
    where = f"{event['method']!r} {event['path']!r} to {event['authority']!r}"
    found = [f"{where}: {field}" for field in ("method", "path", "authority", "sni") if holds(event.get(field))]
    found += [f"{where}: header {name!r}" for name, value in event["headers"]
              if holds(name) or (holds(value) and name.lower() != "x-api-key")]
    if holds(base64.b64decode(event["body_b64"])):
        found.append(f"{where}: body")
    if "raw_head_b64" in event:
        lines = base64.b64decode(event["raw_head_b64"]).split(b"\n")
        if any(holds(line) for line in lines if not line.lower().startswith(b"x-api-key:")):
            found.append(f"{where}: raw head outside X-Api-Key")
    sent = any(holds(value) for name, value in event["headers"] if name.lower() == "x-api-key")
    if sent and not (allowed_host(event["authority"]) and allowed_host(event.get("sni") or SERVICE_HOST)):
        found.append(f"{where}: X-Api-Key to a host other than {SERVICE_HOST}")
    if sent and plain:
        found.append(f"{where}: X-Api-Key over plain HTTP")
    return found


_checked_events = {}  # server -> number of its record lines already searched


def key_leaks():
    keys = [KEY_MARKER, *harness.SERVICE_KEYS]
    found = [f"{what} shows a key" for what, data in harness.OUTPUTS if any(k.encode() in data for k in keys)]
    harness.OUTPUTS.clear()
    for server in harness.SERVERS:
        events = server.events()
        for event in events[_checked_events.get(server, 0):]:
            found += wire_leaks(event, server.plain, keys)
        _checked_events[server] = len(events)
    return found


@pytest.fixture(autouse=True)
def key_never_leaks():
    yield
    found = key_leaks()
    assert not found, "a key leaked:\n" + "\n".join(found)


def pytest_sessionfinish(session):
    # What module-scoped fixtures did after their last test.
    found = key_leaks()
    if found:
        print("\na key leaked:\n" + "\n".join(found))
        session.exitstatus = 1
