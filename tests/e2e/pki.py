"""A throw-away certificate authority made with the openssl command.

Used by the end-to-end suite and by the local service; needs nothing but the
standard library and openssl.
"""

import subprocess
import time
from dataclasses import dataclass
from pathlib import Path


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=30)


@dataclass
class CA:
    cert: Path
    key: Path


def make_ca(directory, name, common_name):
    """A self-signed CA whose certificate and key are <name>.pem and <name>.key."""
    cert, key = directory / f"{name}.pem", directory / f"{name}.key"
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", key, "-out", cert, "-days", "3650",
            "-subj", f"/CN={common_name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    return CA(cert, key)


def make_cert(directory, name, dns_names, ca, days=30, validity=None):
    """Issues a server certificate for the names (and 127.0.0.1); returns (cert, key).

    validity=(not_before, not_after), as YYYYMMDDHHMMSSZ, sets the window
    outright instead of "days" from now.
    """
    cert, key, csr, ext = (directory / f"{name}{s}" for s in (".pem", ".key", ".csr", ".ext"))
    sans = ",".join([f"DNS:{n}" for n in dns_names] + ["IP:127.0.0.1"])
    ext.write_text(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", f"/CN={dns_names[0]}", cwd=directory)
    serial = str(int(time.time() * 1000))
    if validity is None:
        openssl("x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial", serial,
                "-days", str(days), "-extfile", ext, "-out", cert, cwd=directory)
        return cert, key
    # Only "openssl ca" takes both ends of the window; it wants a database and
    # a policy of its own.
    db = directory / f"{name}-ca"
    db.mkdir()
    (db / "index.txt").touch()
    (db / "serial").write_text(f"{int(serial):x}".rjust(16, "0") + "\n")
    conf = db / "ca.cnf"
    conf.write_text(f"[ca]\ndefault_ca = d\n[d]\ndatabase = {db}/index.txt\nnew_certs_dir = {db}\n"
                    f"serial = {db}/serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n")
    openssl("ca", "-batch", "-notext", "-config", conf, "-cert", ca.cert, "-keyfile", ca.key,
            "-in", csr, "-out", cert, "-startdate", validity[0], "-enddate", validity[1],
            "-extfile", ext, cwd=directory)
    return cert, key
