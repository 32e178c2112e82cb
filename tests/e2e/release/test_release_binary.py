"""What the release binary (fully static: glibc, libcurl, OpenSSL and the rest
linked in) carries and loads.

It has no program interpreter and names no shared library, holds no path of
the machine that built it, and runs no code from outside the program: a
provider module or engine planted where a build tree would put them, or named
by a configuration, is never loaded, and a request still succeeds with
OpenSSL's built-in provider. Registered for builds that link the bundled
libraries only."""

import ctypes
import os
import re
import subprocess
from pathlib import Path

import pytest

from support import BIN, KEY, b64, failure, reply

SOURCE_DIR = Path(os.environ.get("TARNWICK_SOURCE_DIR", ""))
BUILD_DIR = Path(os.environ.get("TARNWICK_BUILD_DIR", ""))
BODY = b'{"plan":"free"}'

# Runs as soon as the library is loaded, before anything could refuse it.
PLANTED_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void planted(void) {
  const char *marker = getenv("PLANTED_MARKER");
  FILE *file = marker ? fopen(marker, "w") : NULL;
  if (file) {
    fputs("loaded\n", file);
    fclose(file);
  }
}
int OSSL_provider_init(void) { return 0; }
int bind_engine(void) { return 0; }
"""


def test_no_build_machine_path(tmp_path):
    stripped = tmp_path / "tarnwick"
    subprocess.run(["strip", "-o", str(stripped), BIN], check=True, timeout=60)
    for binary in (Path(BIN), stripped):
        data = binary.read_bytes()
        for folder in (SOURCE_DIR, BUILD_DIR):
            assert str(folder).startswith("/") and len(str(folder)) > 1
            assert str(folder).encode() not in data, f"{binary} holds {folder}"


# What readelf shows of a fully static, position-independent program with
# full RELRO: (readelf option, pattern that must be there or not, whether it must).
STATIC_MARKS = [
    ("-lW", rb"\n\s+INTERP\s", False),
    ("-dW", rb"\(NEEDED\)", False),
    ("-hW", rb"\n\s+Type:\s+DYN ", True),
    ("-dW", rb"\(FLAGS_1\)\s+Flags:.*\bPIE\b", True),
    ("-dW", rb"\(FLAGS_1\)\s+Flags:.*\bNOW\b", True),
    ("-lW", rb"\n\s+GNU_RELRO\s", True),
]


def test_fully_static(tmp_path):
    """No program interpreter and no shared library named, static-pie with
    full RELRO, as built and as the packages ship it, stripped; and the
    stripped program runs."""
    stripped = tmp_path / "tarnwick"
    subprocess.run(["strip", "-o", str(stripped), BIN], check=True, timeout=60)
    for binary in (Path(BIN), stripped):
        for option, pattern, wanted in STATIC_MARKS:
            shown = subprocess.run(["readelf", option, str(binary)], check=True, capture_output=True,
                                   timeout=60).stdout
            assert bool(re.search(pattern, shown)) == wanted, f"{binary}: readelf {option} {pattern!r}"
    help_screen = subprocess.run([str(stripped)], capture_output=True, timeout=60)
    assert help_screen.returncode == 0 and help_screen.stdout.startswith(b"\nUsage:")


@pytest.fixture
def planted(tmp_path):
    """A shared library named planted.so in the folder a build-tree OpenSSL
    would search for modules, and where its engines would be; both removed
    afterwards."""
    source = tmp_path / "planted.c"
    source.write_text(PLANTED_SOURCE)
    places = [BUILD_DIR / "bundled-openssl/install/lib/ossl-modules",
              BUILD_DIR / "bundled-openssl/install/lib/engines-3"]
    made = []
    for folder in places:
        if not folder.exists():
            folder.mkdir(parents=True)
            made.append(folder)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", str(folder / "planted.so"), str(source)], check=True,
                       timeout=60)
    yield places[0] / "planted.so"
    for folder in places:
        (folder / "planted.so").unlink()
    for folder in reversed(made):
        folder.rmdir()


def test_planted_library_would_run_when_loaded(planted, tmp_path, monkeypatch):
    # The check below means something only if loading the library is seen.
    marker = tmp_path / "loaded-here"
    monkeypatch.setenv("PLANTED_MARKER", str(marker))
    ctypes.CDLL(str(planted))
    assert marker.read_text() == "loaded\n"


# OpenSSL configurations that ask for planted.so: a provider by name (looked
# for in the modules folder compiled in, or in OPENSSL_MODULES), a provider
# and an engine by path. A configuration whose only provider cannot be loaded
# leaves OpenSSL with no algorithms (it never falls back to another provider
# then), and the handshake fails; one that activates the default provider
# first works as it would without the planted one.
PROVIDERS = "providers = provider_sect\n[provider_sect]\n"
PLANTED = "planted = planted_sect\n[planted_sect]\nactivate = 1\n"
SERVED = (0, reply(b"200 OK", BODY), 1)
NO_ALGORITHMS = (1, failure("Get", "/v1/user/plan", "TLS handshake failed"), 0)
CASES = {
    "provider-by-name": (PROVIDERS + PLANTED, {}, NO_ALGORITHMS),
    "provider-by-name-in-OPENSSL_MODULES": (PROVIDERS + PLANTED, {"OPENSSL_MODULES": "{folder}"}, NO_ALGORITHMS),
    "provider-by-path": (PROVIDERS + PLANTED + "module = {module}\n", {}, NO_ALGORITHMS),
    "default-then-provider-by-name": (PROVIDERS + "default = default_sect\n" + PLANTED
                                      + "[default_sect]\nactivate = 1\n", {}, SERVED),
    "engine-by-path": ("engines = engine_sect\n[engine_sect]\nplanted = planted_engine\n"
                       "[planted_engine]\ndynamic_path = {module}\ndefault_algorithms = ALL\n", {}, SERVED),
}


@pytest.mark.parametrize("name", CASES)
def test_planted_module_is_never_loaded(serve, run_tarnwick, planted, tmp_path, name):
    sections, env, (status, out, requests) = CASES[name]
    server = serve({"routes": [{"body_b64": b64(BODY)}]})
    config = tmp_path / "openssl.cnf"
    config.write_text("openssl_conf = openssl_init\n[openssl_init]\n" + sections.format(module=planted))
    marker = tmp_path / "loaded"
    env = {variable: value.format(folder=planted.parent) for variable, value in env.items()}
    result = run_tarnwick(["plan", "-a", KEY],
                          env={"OPENSSL_CONF": str(config), "PLANTED_MARKER": str(marker), **env})

    assert not marker.exists(), f"the program loaded {planted}"
    assert (result.status, result.err, result.out) == (status, b"", out)
    assert len(server.requests()) == requests
