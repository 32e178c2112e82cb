"""Constants and expected-output builders shared by the end-to-end tests."""

import base64
import os
import re
from urllib.parse import urlsplit

BIN = os.environ.get("TARNWICK_BIN", "")
SERVICE_URL = os.environ.get("TARNWICK_SERVICE_URL", "https://api.tarnwick.com").rstrip("/")
SERVICE_HOST = urlsplit(SERVICE_URL).hostname or ""
# Names in the server certificate; run.sh maps them (and UNLISTED_HOST, which
# the certificate leaves out) to 127.0.0.1 inside the namespace.
CERT_NAMES = [SERVICE_HOST, "*." + SERVICE_HOST, "other.test", "localhost"]
UNLISTED_HOST = "unlisted.test"

# Recognisable, so a leak anywhere (output, path, body, other headers) shows.
# Every key the suite types holds KEY_MARKER whole, variants included, and
# conftest checks after each test that it showed nowhere it must not.
KEY = "tw_E2eSecretKey_7Qx9Zr4mW"
KEY_MARKER = "E2eSecretKey"

# The program's overall limit and the grace after it (kDeadlineGrace,
# src/transport/watchdog.h), in seconds. A bound on a run's duration only tells
# which of the program's limits ended it, never how fast it went (that is the
# benchmark's): BOUND is the limit and the grace plus SLACK, what a loaded
# machine, emulated or not, may add to starting the process and seeing it end;
# PROMPT, well before the limit, is a run that ended without waiting for it.
LIMIT = 20.0
GRACE = 1.0
SLACK = 5.0
BOUND = LIMIT + GRACE + SLACK
PROMPT = LIMIT / 2

# ALPN lists for the server: offering only http/1.1 refuses h2.
ALPN = {"h2": ["h2", "http/1.1"], "http/1.1": ["http/1.1"]}

ENDPOINTS = {
    "logs": ("GET", "/v1/logs"),
    "plan": ("GET", "/v1/user/plan"),
    "profile": ("GET", "/v1/user/profile"),
    "password": ("POST", "/check/plain"),
    "sha1_hex": ("POST", "/check/sha1"),
    "sha512_30": ("POST", "/check/sha512_30"),
}

GREEN, RED, YELLOW, RESET = b"\x1b[32m", b"\x1b[31m", b"\x1b[33m", b"\x1b[0m"
HEADING_ON, HEADING_OFF = b"\x1b[97;1m", b"\x1b[0;22m"


def b64(data):
    return base64.b64encode(data).decode("ascii")


def body_of(request):
    return base64.b64decode(request["body_b64"])


def reply(status_text, body, success=True):
    """What a delivered reply prints with styling off: status line, body, line break."""
    mark = "\u2705" if success else "\u274c"
    return b"\n" + mark.encode() + b" " + status_text + b"\n" + body + b"\n"


def failure(op, path, cause):
    """The transport-failure line for a request to the service at path."""
    return f'Request failed: {op} "{SERVICE_URL}{path}": {cause}\n'.encode()


def _heading(text, styled):
    return b"\n" + (HEADING_ON + text + HEADING_OFF if styled else text) + b"\n"


def help_pattern(styled=False):
    """The help screen as a regular expression; only the sample values vary."""
    lit = lambda b: re.escape(b)  # noqa: E731
    pw, hexp = rb'"[\x21\x23-\x7e]{9}"', rb'"[0-9a-fA-F]{8}\.\.\."'
    key = rb'"tw_xxx"'
    parts = [
        lit(_heading(b"Usage:", styled)),
        lit(b"  tarnwick [command] [options]\n"),
        lit(_heading(b"Commands:", styled)),
        lit(b"  check     Perform a password or hash breach check\n"
            b"  logs      View your recent API usage logs\n"
            b"  plan      Display your account plan & quota\n"
            b"  profile   Display your account profile information\n"),
        lit(_heading(b"Options:", styled)),
        lit(b"  -a <api-key>        Your Tarnwick API key\n"
            b"  -password <text>    Check plain password breach\n"
            b"  -sha1_hex <hash>    Check SHA1 hash breach\n"
            b"  -sha512_30 <hash>   Check SHA512 (30-char prefix)\n"),
        lit(_heading(b"Examples:", styled)),
        lit(b"  tarnwick check -a ") + key + lit(b" -password ") + pw + b"\n",
        lit(b"  tarnwick check -a ") + key + lit(b" -sha1_hex ") + hexp + b"\n",
        lit(b"  tarnwick check -a ") + key + lit(b" -sha512_30 ") + hexp + b"\n",
        lit(b"  tarnwick logs -a ") + key + b"\n",
        lit(b"  tarnwick plan -a ") + key + b"\n",
        lit(b"  tarnwick profile -a ") + key + b"\n",
        lit(_heading(b"Note:", styled)),
        lit(b"  Each 'check' request counts against your account usage quota.\n\n"),
    ]
    return re.compile(b"".join(parts))


def assert_message_then_help(out, message, styled=False):
    assert out[:len(message)] == message, out
    assert help_pattern(styled).fullmatch(out[len(message):]), out


def split_headers(request):
    """Returns (pseudo-header dict, ordered list of the other (name, value) pairs)."""
    pseudo = {n: v for n, v in request["headers"] if n.startswith(":")}
    regular = [(n, v) for n, v in request["headers"] if not n.startswith(":")]
    return pseudo, regular
