"""The static program where its users are: run by chroot, inside the suite's
network namespace, in roots that hold nothing but the program, /etc/hosts,
/etc/resolv.conf, /etc/nsswitch.conf and the test CA where a family of
distributions keeps its trust store; no variable names the store. The
service's name comes from the root's /etc/hosts, or from a DNS server
(dnsmasq, on a loopback address the root's resolv.conf names) when the hosts
file lacks it. A cross-build's emulator (TARNWICK_RUNNER, the arm64 run) is
copied into the root beside the program and runs it there, so the root's
/etc is the one read. In a copy of a Debian 11 root made by debootstrap
(TARNWICK_DEBIAN11_ROOT; .ci/debian11.sh selects that case with -k debian11,
ctest's e2e.roots the others), the test CA added as its administrator would
add it. Registered for the static builds only."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import time

import pytest

from harness import RUNNER, observe_output, tarnwick_env
from support import BIN, KEY, SERVICE_HOST, b64, failure, reply

BODY = b'{"plan":"free"}'
# The DNS server's address, which every root's resolv.conf names.
DNS_ADDRESS = "127.0.0.53"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
DNSMASQ = shutil.which("dnsmasq", path=SYSTEM_PATH)
CHROOT = shutil.which("chroot", path=SYSTEM_PATH)
DEBIAN11_ROOT = os.environ.get("TARNWICK_DEBIAN11_ROOT", "")

# Where each family keeps its store: the bundles, each holding the test CA
# ("ca") or one the server's certificate does not come from ("rogue"), and
# the links beside them, as the family's packages make them.
LAYOUTS = {
    "debian": ({"etc/ssl/certs/ca-certificates.crt": "ca"}, {}),
    "fedora": ({"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem": "ca"},
               {"etc/pki/tls/certs/ca-bundle.crt": "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                "etc/pki/tls/cert.pem": "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                "etc/ssl/certs": "../pki/tls/certs"}),
    "opensuse": ({"var/lib/ca-certificates/ca-bundle.pem": "ca"},
                 {"etc/ssl/ca-bundle.pem": "../../var/lib/ca-certificates/ca-bundle.pem"}),
    "alpine": ({"etc/ssl/certs/ca-certificates.crt": "ca"}, {"etc/ssl/cert.pem": "certs/ca-certificates.crt"}),
    # The first place that holds a store is the store: a later one is not read.
    "first-wins": ({"etc/pki/tls/certs/ca-bundle.crt": "rogue", "etc/ssl/cert.pem": "ca"}, {}),
    "none": ({}, {}),
}
# The hosts file: with the service's name (read first: DNS is not asked), or
# without it (then only DNS has it).
LOOPBACK = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"
HOSTS = {
    "hosts": f"{LOOPBACK}127.0.0.1 {SERVICE_HOST}\n",
    "dns": LOOPBACK,
}
SERVED = (0, b"", reply(b"200 OK", BODY))
UNTRUSTED = (1, b"", failure("Get", "/v1/user/plan", "TLS certificate is not trusted"))
NO_STORE = (1, b"", failure("Get", "/v1/user/plan", 'trust store unusable: "/etc/ssl/certs": no such directory'))

# layout, where the name comes from, what the run gives (status, stderr, stdout)
CASES = {
    "debian-hosts": ("debian", "hosts", SERVED),
    "debian-dns": ("debian", "dns", SERVED),
    "fedora-hosts": ("fedora", "hosts", SERVED),
    "fedora-dns": ("fedora", "dns", SERVED),
    "opensuse-hosts": ("opensuse", "hosts", SERVED),
    "opensuse-dns": ("opensuse", "dns", SERVED),
    "alpine-hosts": ("alpine", "hosts", SERVED),
    "alpine-dns": ("alpine", "dns", SERVED),
    "first-wins": ("first-wins", "hosts", UNTRUSTED),
    "no-store": ("none", "hosts", NO_STORE),
}
# The cases the arm64 program runs under its emulator.
ARM64 = {"debian-hosts", "fedora-dns"}


def dns_query(name):
    """A DNS query for name's IPv4 address."""
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    return struct.pack(">HHHHHH", 1, 0x0100, 1, 0, 0, 0) + question + struct.pack(">HH", 1, 1)


@pytest.fixture(scope="module")
def dns_server(tmp_path_factory):
    """dnsmasq on DNS_ADDRESS, answering the service's name with 127.0.0.1
    (and no IPv6 address: NODATA) and logging each query; at most 300 s
    (timeout passes the stop on to it), stopped by its pid after the module."""
    if DNSMASQ is None:
        pytest.fail("needs dnsmasq (Debian's dnsmasq-base; scripts/deps.sh test installs it)")
    folder = tmp_path_factory.mktemp("dns")
    log = folder / "dnsmasq.log"
    with open(folder / "dnsmasq.out", "wb") as out:
        proc = subprocess.Popen(
            ["timeout", "-k", "5", "300", DNSMASQ, "--keep-in-foreground", "--conf-file=/dev/null", "--no-hosts",
             "--no-resolv", "--bind-interfaces", f"--listen-address={DNS_ADDRESS}", "--port=53", "--user=root",
             "--pid-file=", f"--host-record={SERVICE_HOST},127.0.0.1",
             f"--local=/{SERVICE_HOST}/", "--log-queries", f"--log-facility={log}"],
            stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        wait_for_answer(proc, folder / "dnsmasq.out")
        yield log
    finally:
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout=15)


def wait_for_answer(proc, output):
    """Until the server answers a query (at most 20 s)."""
    limit = time.monotonic() + 20
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.settimeout(0.2)
        while True:
            if proc.poll() is not None:
                pytest.fail(f"dnsmasq exited: {output.read_text()}")
            if time.monotonic() > limit:
                pytest.fail("dnsmasq did not answer within 20 s")
            try:
                probe.sendto(dns_query("ready.test"), (DNS_ADDRESS, 53))
                probe.recv(512)
                return
            except OSError:
                time.sleep(0.05)


def bare_root(root, pki, layout, names):
    """A root holding the layout's trust store, a hosts file with the service's
    name or without it, and the resolv.conf and nsswitch.conf that name the
    DNS server after the hosts file."""
    bundles, links = LAYOUTS[layout]
    root.mkdir()
    for bundle, ca in bundles.items():
        (root / bundle).parent.mkdir(parents=True, exist_ok=True)
        (root / bundle).write_bytes((pki.ca if ca == "ca" else pki.rogue_ca).cert.read_bytes())
    for link, target in links.items():
        (root / link).parent.mkdir(parents=True, exist_ok=True)
        (root / link).symlink_to(target)
    etc = root / "etc"
    etc.mkdir(exist_ok=True)
    (etc / "hosts").write_text(HOSTS[names])
    (etc / "resolv.conf").write_text(f"nameserver {DNS_ADDRESS}\n")
    (etc / "nsswitch.conf").write_text("hosts: files dns\n")
    return root


def run_in_root(pki, root, args):
    """The program, copied to the root's top, run there by chroot (under the
    emulator, copied beside it); neither SSL_CERT_FILE nor SSL_CERT_DIR."""
    shutil.copy(BIN, root / "tarnwick")
    command = ["/tarnwick", *args]
    if RUNNER:
        shutil.copy(RUNNER[0], root / "emulator")
        command.insert(0, "/emulator")
    env = tarnwick_env(pki, {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None})
    proc = subprocess.run([CHROOT, str(root), *command], env=env, capture_output=True, timeout=40,
                          stdin=subprocess.DEVNULL)
    observe_output(f"stdout of {args!r} in {root}", proc.stdout)
    observe_output(f"stderr of {args!r} in {root}", proc.stderr)
    return proc


def assert_served(server, proc, expected):
    assert (proc.returncode, proc.stderr, proc.stdout) == expected
    if expected == SERVED:
        request = server.only_request()
        assert (request["method"], request["path"], request["authority"]) == ("GET", "/v1/user/plan", SERVICE_HOST)
        assert [value for name, value in request["headers"] if name.lower() == "x-api-key"] == [KEY]
    else:
        assert server.requests() == []


def queries_for(log, name):
    return [line for line in log.read_text().splitlines() if f"query[A] {name} " in line]


@pytest.mark.parametrize("name", [pytest.param(n, marks=[pytest.mark.arm64] if n in ARM64 else []) for n in CASES])
def test_bare_root(serve, pki, dns_server, tmp_path, name):
    layout, names, expected = CASES[name]
    server = serve({"routes": [{"body_b64": b64(BODY)}]})
    root = bare_root(tmp_path / "root", pki, layout, names)
    before = len(queries_for(dns_server, SERVICE_HOST))
    proc = run_in_root(pki, root, ["plan", "-a", KEY])

    assert_served(server, proc, expected)
    asked = len(queries_for(dns_server, SERVICE_HOST)) - before
    assert asked > 0 if names == "dns" else asked == 0


@pytest.fixture
def debian11_root(pki, tmp_path):
    """A copy of the Debian 11 root, the test CA added by update-ca-certificates
    as a local CA, the service's name in its hosts file; removed afterwards."""
    if not DEBIAN11_ROOT:
        pytest.fail("TARNWICK_DEBIAN11_ROOT must name a Debian 11 root (.ci/debian11.sh makes one)")
    root = tmp_path / "debian11"
    subprocess.run(["cp", "-a", DEBIAN11_ROOT, str(root)], check=True, timeout=300)
    release = (root / "etc/os-release").read_text()
    assert 'VERSION_ID="11"' in release, release
    shutil.copy(pki.ca.cert, root / "usr/local/share/ca-certificates/tarnwick-e2e-ca.crt")
    subprocess.run([CHROOT, str(root), "update-ca-certificates"], check=True, capture_output=True, timeout=120,
                   env={"PATH": SYSTEM_PATH})
    (root / "etc/hosts").write_text(HOSTS["hosts"])
    yield root
    shutil.rmtree(root)


def test_debian11_root(serve, pki, debian11_root):
    server = serve({"routes": [{"body_b64": b64(BODY)}]})
    proc = run_in_root(pki, debian11_root, ["plan", "-a", KEY])

    assert_served(server, proc, SERVED)
