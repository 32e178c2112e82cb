"""Fixtures for the end-to-end suite: test PKI, the scripted server, running the binary.

The suite runs inside a network namespace made by run.sh, whose hosts file maps
the built-in service host (and a few test names) to 127.0.0.1, so the binary
reaches our server at its built-in address with nothing changed.
"""

import os
from pathlib import Path

import pytest

from harness import PKI, Running, start_server, start_service
from support import BIN, SERVICE_HOST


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


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    return PKI(tmp_path_factory.mktemp("pki"))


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
