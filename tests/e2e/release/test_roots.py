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
import stat
import struct
import subprocess
import time

import pytest

from harness import RUNNER, observe_output, tarnwick_env
from name_oracle import DNSServer, run_oracle, shared_bin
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
    root.mkdir(exist_ok=True)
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


def run_in_root(pki, root, args, user=None):
    """The program, copied to the root's top, run there by chroot (under the
    emulator, copied beside it; as user, "uid:gid", when given); neither
    SSL_CERT_FILE nor SSL_CERT_DIR."""
    shutil.copy(BIN, root / "tarnwick")
    command = ["/tarnwick", *args]
    if RUNNER:
        shutil.copy(RUNNER[0], root / "emulator")
        command.insert(0, "/emulator")
    env = tarnwick_env(pki, {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None})
    userspec = [f"--userspec={user}"] if user else []
    proc = subprocess.run([CHROOT, *userspec, str(root), *command], env=env, capture_output=True, timeout=40,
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


# ---------------------------------------------------------------- trust store
# The system's store as the distribution's libcurl reads it, in bare Debian
# roots whose bundle and hashed names disagree: Debian's libcurl (the shared
# build's, and curl's) reads its bundle and its hashed directory both, so the
# same files must give the static program the outcome Debian's curl gets with
# its defaults. Then what the static program refuses at once, naming the
# place: a FIFO or device under a hashed name, a place another user may
# write, a bundle it may not read.
CERTS = "etc/ssl/certs"
BUNDLE = f"{CERTS}/ca-certificates.crt"
SYSTEM_CURL = shutil.which("curl", path=SYSTEM_PATH)
NOBODY = "65534:65534"


def subject_hash(cert):
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(cert)], check=True, capture_output=True,
                          text=True, timeout=30).stdout.strip()


def debian_store(root, pki, bundle, hashed=(), dangling=(), odd=None):
    """A Debian store in root: the bundle holding the certificates of the CAs
    named ("ca", "rogue"), each CA of hashed under its hashed name, hashed
    names of dangling leading nowhere (as after /usr/share/ca-certificates was
    deleted), and odd: a FIFO or a device ("fifo", "device") under a hashed
    name of its own."""
    cas = {"ca": pki.ca.cert, "rogue": pki.rogue_ca.cert}
    certs = root / CERTS
    certs.mkdir(parents=True)
    (root / BUNDLE).write_bytes(b"".join(cas[ca].read_bytes() for ca in bundle))
    for ca in hashed:
        (certs / f"{subject_hash(cas[ca])}.0").write_bytes(cas[ca].read_bytes())
    for ca in dangling:
        (certs / f"{subject_hash(cas[ca])}.0").symlink_to(f"/usr/share/ca-certificates/gone/{ca}.crt")
    if odd == "fifo":
        os.mkfifo(certs / "0badf1f0.0")
    elif odd == "device":
        os.mknod(certs / "0badde71.0", 0o644 | stat.S_IFCHR, os.makedev(1, 3))


def debian_curl_status(root):
    """Whether Debian's curl, with its libcurl's defaults, trusts the service
    with root's /etc/ssl/certs mounted over the system's, in a mount namespace
    of its own: curl's exit status (0: the reply came; 60: not trusted)."""
    proc = subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount --bind "$0" /etc/ssl/certs && exec "$@"', str(root / CERTS),
         SYSTEM_CURL, "-q", "-sS", "-o", "/dev/null", "--max-time", "15", "--noproxy", "*",
         f"https://{SERVICE_HOST}/v1/user/plan"],
        env={"PATH": SYSTEM_PATH}, capture_output=True, timeout=40, stdin=subprocess.DEVNULL)
    return proc.returncode


def refused(cause):
    return (1, b"", failure("Get", "/v1/user/plan", f"trust store unusable: {cause}"))


# name: the store (bundle, hashed, dangling, odd), how the root is changed
# after ("bundle-0666", "certs-1777", "bundle-000"), who runs the program, what
# the run gives; for the rows of bundle and hashed names, Debian's curl must
# agree.
TRUST_CASES = {
    # A company CA appended to the bundle, the hashed names the public roots.
    "bundle-adds-ca": ((["rogue", "ca"], ["rogue"], [], None), None, None, SERVED),
    # The hashed names lead nowhere, the bundle holds the CA.
    "hashed-dangling": ((["ca"], [], ["ca", "rogue"], None), None, None, SERVED),
    # The CA hashed into the directory by hand, not in the bundle.
    "ca-hashed-by-hand": ((["rogue"], ["ca"], [], None), None, None, SERVED),
    # Neither holds it.
    "ca-in-neither": ((["rogue"], ["rogue"], [], None), None, None, UNTRUSTED),
    "hashed-fifo": ((["rogue"], ["ca"], [], "fifo"), None, None,
                    refused('"/etc/ssl/certs": "0badf1f0.0" is not a regular file')),
    "hashed-device": ((["ca"], [], [], "device"), None, None,
                      refused('"/etc/ssl/certs": "0badde71.0" is not a regular file')),
    "bundle-0666": ((["ca"], [], [], None), "bundle-0666", None,
                    refused('"/etc/ssl/certs/ca-certificates.crt": writable by other users')),
    "certs-1777": ((["ca"], [], [], None), "certs-1777", None,
                   refused('"/etc/ssl/certs/ca-certificates.crt": "/etc/ssl/certs" is writable by other users')),
    "bundle-000": ((["ca"], ["ca"], [], None), "bundle-000", NOBODY,
                   refused('"/etc/ssl/certs/ca-certificates.crt": permission denied')),
}
# What each change does to the root.
CHANGES = {
    "bundle-0666": (BUNDLE, 0o666),
    "certs-1777": (CERTS, 0o1777),
    "bundle-000": (BUNDLE, 0o000),
}


@pytest.mark.parametrize("name", TRUST_CASES)
def test_trust_store(serve, pki, tmp_path, name):
    store, change, user, expected = TRUST_CASES[name]
    if SYSTEM_CURL is None:
        pytest.fail("needs curl (scripts/deps.sh test installs it)")
    server = serve({"routes": [{"body_b64": b64(BODY)}]})
    root = tmp_path / "root"
    root.mkdir()
    debian_store(root, pki, *store)
    root = bare_root(root, pki, "none", "hosts")
    if change:
        path, mode = CHANGES[change]
        os.chmod(root / path, mode)
    proc = run_in_root(pki, root, ["plan", "-a", KEY], user=user)

    assert_served(server, proc, expected)
    if store[3] is None and change is None:
        assert debian_curl_status(root) == (0 if expected == SERVED else 60)


# Names: the static program against the shared build (glibc's getaddrinfo and
# Debian's libcurl, name_oracle.py) on the same root and the same scripted DNS
# server; both must reach the same address, or fail alike, having asked DNS
# for the same names. Small timeouts keep the silent cases short.
# Beside the dnsmasq of the rows above, on 127.0.0.53.
NS1, NS2, NS3 = "127.0.0.63", "127.0.0.64", "127.0.0.65"
SHORT = "options timeout:1 attempts:1\n"
ANSWER = {SERVICE_HOST: {"A": ["127.0.0.5"]}}
DOMAINS = [f"d{n}.example" for n in range(6)]
LONG_SEARCH = [f"domain-{n:02}.example" for n in range(50)]
NO_RESOLVE = "could not resolve host"


def name_row(hosts=None, resolv=None, dns=None, listen=("127.0.0.5", "127.0.0.2"), reached=None, oracle=True):
    """A row: the root's hosts file (text, or "missing", "directory", "fifo"),
    its resolv.conf, the DNS script (by server address), the addresses where a
    service listens, and the address the request must reach (None: could not
    resolve host). oracle=False: glibc is at fault there (the row says why),
    and the static program's sound outcome alone is checked."""
    return {"hosts": hosts if hosts is not None else "127.0.0.1 localhost\n",
            "resolv": resolv if resolv is not None else f"nameserver {NS1}\n{SHORT}",
            "dns": dns if dns is not None else {NS1: {"names": ANSWER}},
            "listen": listen, "reached": reached, "oracle": oracle}


NAME_ROWS = {
    # The name on the last of many lines.
    "hosts-long-file": name_row(hosts="".join(f"10.9.{n // 250}.{n % 250} filler-{n}.lan\n" for n in range(20000))
                                + f"127.0.0.5 {SERVICE_HOST}\n", reached="127.0.0.5"),
    # Only the addresses of the lines that name the host.
    "hosts-alias-shared": name_row(hosts=f"127.0.0.5 {SERVICE_HOST} alias.lan\n127.0.0.2 alias.lan\n",
                                   reached="127.0.0.5"),
    "hosts-address-shared": name_row(hosts=f"127.0.0.5 {SERVICE_HOST}\n127.0.0.5 shared.lan\n127.0.0.2 shared.lan\n",
                                     reached="127.0.0.5"),
    "hosts-ipv6-beside-localhost": name_row(hosts=f"127.0.0.1 localhost\n::1 {SERVICE_HOST}\n",
                                            listen=("127.0.0.1", "::1"), reached="::1"),
    "hosts-localhost-both-families": name_row(
        hosts=f"127.0.0.1 localhost\n::1 localhost ip6-localhost\n127.0.0.5 {SERVICE_HOST.upper()}  # the service\n",
        listen=("127.0.0.5", "::1"), reached="127.0.0.5"),
    # Without host.conf's "multi on", the first line that names the host.
    "hosts-first-line": name_row(hosts=f"127.0.0.5 {SERVICE_HOST}\n::1 {SERVICE_HOST}\n127.0.0.2 {SERVICE_HOST}\n",
                                 listen=("127.0.0.2", "::1", "127.0.0.5"), reached="127.0.0.5"),
    # The hosts file absent or no file: DNS.
    "hosts-missing": name_row(hosts="missing", reached="127.0.0.5"),
    "hosts-directory": name_row(hosts="directory", reached="127.0.0.5"),
    # glibc opens a FIFO in the hosts file's place and waits for a writer until
    # the run's limit; the static program reads only a regular file.
    "hosts-fifo": name_row(hosts="fifo", reached="127.0.0.5", oracle=False),
    # An answer whose records belong to another name.
    "dns-other-name": name_row(dns={NS1: {"names": {SERVICE_HOST: {"A": ["127.0.0.2"], "owner": "evil.example"}}}}),
    # Search domains whose server never answers end the list, not the look-up.
    "dns-search-silent": name_row(
        resolv=f"nameserver {NS1}\nsearch {' '.join(DOMAINS)}\noptions ndots:5 timeout:1 attempts:1\n",
        dns={NS1: {"names": {**ANSWER, **{f"{SERVICE_HOST}.{d}": {"silent": True} for d in DOMAINS}}}},
        reached="127.0.0.5"),
    # A search line of 50 domains (longer than 511 bytes), the name known
    # only under the last.
    "dns-search-long": name_row(
        resolv=f"nameserver {NS1}\nsearch {' '.join(LONG_SEARCH)}\noptions ndots:5 timeout:1 attempts:1\n",
        dns={NS1: {"names": {f"{SERVICE_HOST}.{LONG_SEARCH[-1]}": {"A": ["127.0.0.5"]}}}}, reached="127.0.0.5"),
    "dns-three-servers-two-silent": name_row(
        resolv=f"nameserver {NS1}\nnameserver {NS2}\nnameserver {NS3}\n{SHORT}",
        dns={NS1: {"silent": True}, NS2: {"silent": True}, NS3: {"names": ANSWER}}, reached="127.0.0.5"),
    "dns-truncated-then-tcp": name_row(dns={NS1: {"names": {SERVICE_HOST: {"A": ["127.0.0.5"], "truncate": True}}}},
                                       reached="127.0.0.5"),
    "dns-rotate": name_row(resolv=f"nameserver {NS1}\nnameserver {NS2}\noptions rotate timeout:1 attempts:1\n",
                           dns={NS1: {"names": ANSWER}, NS2: {"names": ANSWER}}, reached="127.0.0.5"),
    "dns-timeout": name_row(dns={NS1: {"silent": True}}),
    # A server that drops the first query of each kind: a second attempt
    # gets the answer, one attempt does not.
    "dns-attempts-2": name_row(resolv=f"nameserver {NS1}\noptions timeout:1 attempts:2\n",
                               dns={NS1: {"names": {SERVICE_HOST: {"A": ["127.0.0.5"], "drop": 1}}}},
                               reached="127.0.0.5"),
    "dns-attempts-1": name_row(dns={NS1: {"names": {SERVICE_HOST: {"A": ["127.0.0.5"], "drop": 1}}}}),
    "dns-ipv6-only": name_row(dns={NS1: {"names": {SERVICE_HOST: {"AAAA": ["::1"]}}}}, listen=("127.0.0.1", "::1"),
                              reached="::1"),
    "dns-cname-chain": name_row(dns={NS1: {"names": {SERVICE_HOST: {"cname": "first.lan"},
                                                     "first.lan": {"cname": "second.lan"},
                                                     "second.lan": {"A": ["127.0.0.5"]}}}}, reached="127.0.0.5"),
    "dns-cname-loop": name_row(dns={NS1: {"names": {SERVICE_HOST: {"cname": "loop.lan"},
                                                    "loop.lan": {"cname": SERVICE_HOST}}}}),
    "dns-nxdomain": name_row(dns={NS1: {"names": {}}}),
    "dns-servfail": name_row(dns={NS1: {"names": {SERVICE_HOST: {"rcode": 2}}}}),
    "dns-refused": name_row(dns={NS1: {"names": {SERVICE_HOST: {"rcode": 5}}}}),
}


def name_root(root, pki, row):
    """A Debian-layout root whose /etc holds the row's hosts file and
    resolv.conf."""
    bare_root(root, pki, "debian", "dns")
    hosts = root / "etc/hosts"
    hosts.unlink()
    if row["hosts"] == "directory":
        hosts.mkdir()
    elif row["hosts"] == "fifo":
        os.mkfifo(hosts)
    elif row["hosts"] != "missing":
        hosts.write_text(row["hosts"])
    (root / "etc/resolv.conf").write_text(row["resolv"])
    return root


def name_outcome(run, servers, row, folder):
    """What a run gave, against a DNS server of its own that starts afresh:
    its status and output, the addresses whose service got a request, and
    the names DNS was asked for."""
    before = {address: len(server.requests()) for address, server in servers.items()}
    dns = DNSServer(folder, row["dns"])
    try:
        proc = run()
    finally:
        dns.stop()
    reached = sorted(address for address, server in servers.items() if len(server.requests()) > before[address])
    asked = sorted({(name.lower(), kind) for _, _, name, kind in dns.queries()})
    return (proc.returncode, proc.stdout, proc.stderr, reached), asked


@pytest.mark.parametrize("name", list(NAME_ROWS))
def test_names_as_glibc(serve, pki, tmp_path, name):
    row = NAME_ROWS[name]
    if row["oracle"]:
        shared_bin()
    servers = {address: serve({"routes": [{"body_b64": b64(BODY)}]}, host=address) for address in row["listen"]}
    root = name_root(tmp_path / "root", pki, row)
    args = ["plan", "-a", KEY]
    static, static_asked = name_outcome(lambda: run_in_root(pki, root, args), servers, row, tmp_path / "dns-static")
    if row["oracle"]:
        shared, shared_asked = name_outcome(lambda: run_oracle(pki, root, args), servers, row, tmp_path / "dns-shared")

    expected = (0, reply(b"200 OK", BODY), b"", [row["reached"]]) if row["reached"] else (
        1, failure("Get", "/v1/user/plan", NO_RESOLVE), b"", [])
    assert static == expected
    if row["oracle"]:
        assert shared == static
        assert shared_asked == static_asked
