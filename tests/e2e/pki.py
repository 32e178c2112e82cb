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


def make_cert(directory, name, dns_names, ca, days=30):
    """Issues a server certificate for the names (and 127.0.0.1); returns (cert, key)."""
    cert, key, csr, ext = (directory / f"{name}{s}" for s in (".pem", ".key", ".csr", ".ext"))
    sans = ",".join([f"DNS:{n}" for n in dns_names] + ["IP:127.0.0.1"])
    ext.write_text(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", f"/CN={dns_names[0]}", cwd=directory)
    openssl("x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial",
            str(int(time.time() * 1000)), "-days", str(days), "-extfile", ext, "-out", cert,
            cwd=directory)
    return cert, key
