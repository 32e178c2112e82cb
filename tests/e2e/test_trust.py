"""The system's trust store, as a user has it: no variable names another.
The test CA is added to a copy of /etc/ssl/certs the way update-ca-certificates
adds one, and the copy is mounted over the original in a mount namespace of
the run's own; nothing on the machine changes."""

import shutil
import subprocess

import pytest

from harness import observe_output, tarnwick_env
from support import BIN, KEY, b64, reply

BODY = b'{"plan":"free"}'


def certificate_hash(pem):
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(pem)], check=True,
                          capture_output=True, text=True).stdout.strip()


def trust_store_copy(pki, directory, hashed):
    """/etc/ssl/certs with the test CA added; without its hashed names when hashed is False."""
    shutil.copytree("/etc/ssl/certs", directory, symlinks=True)
    if not hashed:
        for entry in directory.iterdir():
            if entry.is_symlink() and entry.name[:8].isalnum() and entry.name[8:9] == ".":
                entry.unlink()
    (directory / "tarnwick-e2e-ca.pem").write_bytes(pki.ca.cert.read_bytes())
    if hashed:
        (directory / f"{certificate_hash(pki.ca.cert)}.0").symlink_to("tarnwick-e2e-ca.pem")
    with open(directory / "ca-certificates.crt", "ab") as bundle:
        bundle.write(pki.ca.cert.read_bytes())
    return directory


def run_with_system_store(pki, store, args):
    env = tarnwick_env(pki, {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None})
    script = 'mount --bind "$0" /etc/ssl/certs && exec "$@"'
    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, str(store), BIN,
                           *args], env=env, capture_output=True, timeout=40, stdin=subprocess.DEVNULL)
    observe_output(f"stdout of {args!r}", proc.stdout)
    observe_output(f"stderr of {args!r}", proc.stderr)
    return proc


@pytest.mark.parametrize("hashed", [True, False], ids=["hashed-directory", "bundle-only"])
def test_system_trust_store(serve, pki, tmp_path, hashed):
    server = serve({"routes": [{"body_b64": b64(BODY)}]})
    store = trust_store_copy(pki, tmp_path / "certs", hashed)
    proc = run_with_system_store(pki, store, ["plan", "-a", KEY])

    assert (proc.returncode, proc.stderr, proc.stdout) == (0, b"", reply(b"200 OK", BODY))
    assert len(server.requests()) == 1


def test_system_trust_store_without_the_ca(serve, pki, tmp_path):
    server = serve({"routes": [{"body_b64": b64(BODY)}]})
    store = tmp_path / "certs"
    shutil.copytree("/etc/ssl/certs", store, symlinks=True)
    proc = run_with_system_store(pki, store, ["plan", "-a", KEY])

    assert (proc.returncode, proc.stderr) == (1, b"")
    assert proc.stdout.endswith(b": TLS certificate is not trusted\n")
    assert server.requests() == []
