#!/usr/bin/python3
"""The local Tarnwick service: the six endpoints of the real one, with demo
accounts, for demonstrations, for trying scripts without spending quota, and
for the tests.

It runs on the end-to-end test server (server.py): one port speaks TLS with
HTTP/2 and HTTP/1.1, and the same port works as an HTTP proxy whose CONNECT to
the service host tunnels into the service itself. So the unchanged tarnwick
reaches it, without root, with two variables:

    HTTPS_PROXY=http://127.0.0.1:PORT SSL_CERT_FILE=DIR/ca.pem tarnwick plan -a KEY

Usage:
    service.py --dir DIR [--service-url URL] [--host 127.0.0.1] [--port 0]
               [--ready FILE] [--record FILE] [--lifetime 3600]

DIR keeps the service's own CA (ca.pem and ca.key, made on the first start and
kept, so a trust setting outlives restarts) and a server certificate for the
service host, issued afresh at each start. URL is tarnwick's built-in service
address (default: $TARNWICK_SERVICE_URL). Once listening, the service writes
{"pid", "port", "ca", "keys"} to the ready file, or without --ready prints how
to reach it. It ends by itself after --lifetime seconds. Quotas and call logs
live in memory and start afresh with every run.

Replies are JSON. Unknown paths get 404, a wrong method 405; a missing or
unknown X-Api-Key 401; a check beyond the account's quota 429 (with
Retry-After). Every other check counts against the quota, and every call made
with a known key, whatever its answer, appears in that account's logs.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import sys
import threading
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import urlsplit

from pki import CA, make_ca, make_cert
from server import Recorder, Server, make_context, serve_forever, write_ready

HERE = Path(__file__).resolve().parent
BREACHES = HERE / "breached-passwords.txt"
LOGS_SHOWN = 20

GET, POST = "GET", "POST"
ENDPOINTS = {
    "/v1/logs": GET,
    "/v1/user/plan": GET,
    "/v1/user/profile": GET,
    "/check/plain": POST,
    "/check/sha1": POST,
    "/check/sha512_30": POST,
}
# Check path: (the one member the body holds, hex digits it must have or None)
CHECKS = {
    "/check/plain": ("password", None),
    "/check/sha1": ("sha1_hex", 40),
    "/check/sha512_30": ("sha512_30", 30),
}


@dataclass
class Account:
    key: str
    plan: str
    quota: int  # checks per calendar month
    profile: dict
    used: int = 0
    calls: list = field(default_factory=list)


def demo_accounts():
    """The demo accounts, by key. Keys exist here and in the tests, nowhere else."""
    accounts = [
        Account("tw_demo_free_7Kq2mX9pLr4Vn8Tz", "free", 100, {
            "account_id": "acct_5f3c9e21",
            "name": "Demo Account",
            "email": "demo@example.com",
            "created": "2024-03-18T09:12:44Z",
        }),
        Account("tw_demo_trial_3Hb6Wc1Yd5Fg0Js", "trial", 3, {
            "account_id": "acct_8a17d4b0",
            "name": "Trial Account",
            "email": "trial@example.com",
            "created": "2026-11-30T16:05:09Z",
        }),
    ]
    return {a.key: a for a in accounts}


def load_breaches(path=BREACHES):
    """Indexes the breach list by each check input: the plain password, its
    SHA-1 and the first 30 digits of its SHA-512 (hex in lower case), all
    leading to the same entry."""
    index = {"password": {}, "sha1_hex": {}, "sha512_30": {}}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        count, first_seen, password = line.split("\t", 2)
        entry = {"occurrences": int(count), "first_seen": first_seen}
        data = password.encode("utf-8")
        index["password"][password] = entry
        index["sha1_hex"][hashlib.sha1(data).hexdigest()] = entry
        index["sha512_30"][hashlib.sha512(data).hexdigest()[:30]] = entry
    return index


def header(request, name):
    """The first value of a request header, by case-insensitive name, or None."""
    for n, v in request["headers"]:
        if n.lower() == name:
            return v
    return None


def accepts_gzip(request):
    """Whether Accept-Encoding lists gzip with a weight above zero."""
    for item in (header(request, "accept-encoding") or "").split(","):
        coding, *params = (p.strip().lower() for p in item.split(";"))
        if coding != "gzip":
            continue
        weights = [p[2:] for p in params if p.startswith("q=")]
        try:
            return not weights or float(weights[0]) > 0
        except ValueError:
            return False
    return False


def iso(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def period_end(now):
    """Quotas renew at the start of each calendar month (UTC)."""
    year, month = (now.year + 1, 1) if now.month == 12 else (now.year, now.month + 1)
    return datetime(year, month, 1, tzinfo=timezone.utc)


def error(status, code, message, headers=()):
    return status, {"error": {"code": code, "message": message}}, list(headers)


class Service(Server):
    """The test server with the service's answers in place of a script."""

    def __init__(self, service_host, recorder, lifetime, accounts=None, breaches=None):
        super().__init__({"connect": [f"{service_host}:443"]}, recorder, lifetime)
        self.accounts = accounts if accounts is not None else demo_accounts()
        self.breaches = breaches if breaches is not None else load_breaches()
        self.lock = threading.Lock()

    def answer(self, request):
        status, body, headers = self.reply(request, datetime.now(timezone.utc))
        route = {
            "status": status,
            "headers": [["Content-Type", "application/json"], ["Cache-Control", "no-store"], *headers],
            "body": json.dumps(body, indent=2, ensure_ascii=False),
        }
        if accepts_gzip(request):
            route["gzip"] = True
            route["headers"].append(["Vary", "Accept-Encoding"])
        return route

    def reply(self, request, now):
        """(status, JSON value, extra headers) for one request."""
        path, method = request["path"], request["method"]
        if path not in ENDPOINTS:
            return error(404, "not_found", "There is no such endpoint.")
        if method != ENDPOINTS[path]:
            return error(405, "method_not_allowed", f"{path} takes {ENDPOINTS[path]} only.",
                         [["Allow", ENDPOINTS[path]]])
        key = header(request, "x-api-key")
        with self.lock:
            account = self.accounts.get(key)
            if account is None:
                if not key:
                    return error(401, "missing_api_key", "Send your API key in the X-Api-Key header.")
                return error(401, "invalid_api_key", "The API key is not valid.")
            status, body, headers = self.account_reply(account, request, now)
            account.calls.append({"time": iso(now), "method": method, "endpoint": path, "status": status})
            return status, body, headers

    def account_reply(self, account, request, now):
        path = request["path"]
        remaining = account.quota - account.used
        if path in CHECKS:
            if remaining <= 0:
                renew = period_end(now)
                return error(429, "quota_exceeded",
                             f"The {account.quota} checks of the {account.plan} plan for this month are used up; "
                             f"the quota renews at {iso(renew)}.",
                             [["Retry-After", str(int((renew - now).total_seconds()))]])
            account.used += 1
            status, body, headers = self.check(path, request)
            if status == 200:
                body["checks_remaining"] = remaining - 1
            return status, body, headers
        if path == "/v1/logs":
            shown = account.calls[-LOGS_SHOWN:][::-1]
            return 200, {"total_calls": len(account.calls), "logs": shown}, []
        if path == "/v1/user/plan":
            return 200, {
                "plan": account.plan,
                "checks_per_month": account.quota,
                "checks_used": account.used,
                "checks_remaining": remaining,
                "renews": iso(period_end(now)),
            }, []
        return 200, {**account.profile, "plan": account.plan, "key_hint": "tw_…" + account.key[-4:]}, []

    def check(self, path, request):
        member, digits = CHECKS[path]
        try:
            data = json.loads(request_body(request))
        except ValueError:
            return error(400, "invalid_json", "The request body is not valid JSON.")
        if not isinstance(data, dict) or list(data) != [member] or not isinstance(data[member], str):
            return error(400, "invalid_request", f'Send a JSON object with the one text member "{member}".')
        value = data[member]
        if not value:
            return error(400, "invalid_request", f'"{member}" must not be empty.')
        if digits is not None:
            if not re.fullmatch(f"[0-9A-Fa-f]{{{digits}}}", value):
                return error(400, "invalid_hash", f'"{member}" must be {digits} hexadecimal digits.')
            value = value.lower()
        entry = self.breaches[member].get(value)
        if entry is None:
            return 200, {"found": False, "occurrences": 0}, []
        return 200, {"found": True, **entry}, []


def request_body(request):
    return base64.b64decode(request["body_b64"]).decode("utf-8")


def prepare_pki(directory, host):
    """Keeps the CA across runs; issues a fresh server certificate."""
    directory.mkdir(mode=0o700, parents=True, exist_ok=True)
    ca_cert, ca_key = directory / "ca.pem", directory / "ca.key"
    if ca_cert.exists() and ca_key.exists():
        ca = CA(ca_cert, ca_key)
    else:
        ca = make_ca(directory, "ca", "tarnwick local service CA")
    cert, key = make_cert(directory, "service", [host], ca)
    return ca.cert, cert, key


def main():
    parser = argparse.ArgumentParser(description="The local Tarnwick service.")
    parser.add_argument("--dir", required=True, type=Path, help="where the CA and certificate are kept")
    parser.add_argument("--service-url", default=os.environ.get("TARNWICK_SERVICE_URL"),
                        help="tarnwick's built-in service address (default: $TARNWICK_SERVICE_URL)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--ready", help="file to write pid, port, CA and demo keys to")
    parser.add_argument("--record", help="file to record connections and requests in (JSONL)")
    parser.add_argument("--lifetime", type=float, default=3600.0)
    args = parser.parse_args()

    url = urlsplit(args.service_url or "")
    if url.scheme != "https" or not url.hostname or url.port or url.path not in ("", "/"):
        parser.error("--service-url (or TARNWICK_SERVICE_URL) must be an https origin")
    host = url.hostname

    ca_cert, cert, key = prepare_pki(args.dir.resolve(), host)
    service = Service(host, Recorder(args.record), args.lifetime)
    ctx = make_context({}, str(cert), str(key))
    keys = {a.plan: a.key for a in service.accounts.values()}

    def listening(port):
        facts = {"pid": os.getpid(), "port": port, "ca": str(ca_cert), "keys": keys}
        if args.ready:
            write_ready(args.ready, facts)
            return
        print(f"Local Tarnwick service for https://{host} on {args.host}:{port}, "
              f"ending after {args.lifetime:g} s (Ctrl-C ends it now).\n"
              f"Point tarnwick at it with:\n"
              f"  export HTTPS_PROXY=http://{args.host}:{port} SSL_CERT_FILE={ca_cert}\n"
              f"Demo keys:", flush=True)
        for account in service.accounts.values():
            print(f"  {account.key}  {account.plan} plan, {account.quota} checks a month", flush=True)

    try:
        serve_forever(service, ctx, args.host, args.port, args.lifetime, listening)
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main())
