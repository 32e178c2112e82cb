"""A check answered before its body was read. Real servers none of us wrote,
Debian's Apache httpd (mod_http2) and haproxy, configured and started here
inside the namespace, answer the POST (or redirect it) while the upload is
still under way, then end the stream without reading the rest, as HTTP/2
allows (RST_STREAM with NO_ERROR from Apache, CANCEL from haproxy), or over
HTTP/1.1 answer and close the connection. The body is larger than HTTP/2's
initial window, so the answer comes before the upload ends. Every run must
show the reply whole: a race may not lose it even once."""

import os
import shutil
import tempfile
import time
from collections import Counter
from pathlib import Path

import pytest

from peers import start_apache, start_haproxy
from support import ALPN, KEY, PROMPT, SERVICE_HOST, b64, reply

# The largest value one argument can carry is 128 KiB; this one makes a body
# of about 100 KB, past HTTP/2's initial 64 KiB window.
PASSWORD = "early-" + "p" * 100_000
CHECK = ["check", "-a", KEY, "-password", PASSWORD]
RUNS = 20
REDIRECT_RUNS = 10
WINDOW_RUNS = 5  # the same every time: a few runs show it

FOUND = b'{"found":false}'
TOO_LARGE = b'{"error":"check too large"}'
OK_BODY = b'{"ok":true}'

# Each server answers POST /check/plain itself, or redirects it to /answered
# ({check_plain}); there a POST is answered before its body is read too, and a
# GET gets OK_BODY.
APACHE = """
ServerRoot {dir}
ServerName {host}
PidFile {dir}/apache2.pid
DefaultRuntimeDir {dir}
ErrorLog {dir}/error.log
LogLevel warn
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule socache_shmcb_module /usr/lib/apache2/modules/mod_socache_shmcb.so
LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so
LoadModule http2_module /usr/lib/apache2/modules/mod_http2.so
LoadModule rewrite_module /usr/lib/apache2/modules/mod_rewrite.so
StartServers 1
ServerLimit 1
ThreadsPerChild 16
MaxRequestWorkers 16
LogFormat "%H %m %U %>s" record
CustomLog {dir}/access.log record
Listen 127.0.0.1:443
<VirtualHost 127.0.0.1:443>
  ServerName {host}
  Protocols {protocols}
  SSLEngine on
  SSLCertificateFile {cert}
  SSLCertificateKeyFile {key}
  DocumentRoot {root}
  <Directory {root}>
    Require all granted
  </Directory>
  ErrorDocument 413 '{too_large}'
  RewriteEngine on
  {check_plain}
  RewriteCond %{{REQUEST_METHOD}} =POST
  RewriteRule ^/answered$ - [R=413,L]
</VirtualHost>
"""
# An answer with a status that ends the connection (413 here) is the one
# Apache sends over HTTP/1.1 without reading the body first; an error document
# that names an address turns it into a 302. A 307 it sends over HTTP/1.1 only
# once it has read the body (over HTTP/2, at once).
APACHE_CHECK = {
    "answer": "RewriteRule ^/check/plain$ - [R=413,L]",
    "302": "<Location /check/plain>\n    ErrorDocument 413 https://{host}/answered\n  </Location>\n"
           "  RewriteRule ^/check/plain$ - [R=413,L]",
    "307": "RewriteRule ^/check/plain$ /answered [R=307,L]",
}

HAPROXY = """
global
  log stdout format raw local0
defaults
  mode http
  log global
  timeout client 30s
  timeout server 30s
  timeout connect 5s
frontend service
  bind 127.0.0.1:443 ssl crt {pem} alpn {alpn}
  log-format "%HV %HM %HPO %ST"
  {check_plain}
  http-request return status 200 content-type application/json string '{found}' if {{ path /answered }} METH_POST
  http-request return status 200 content-type application/json string '{ok}' if {{ path /answered }} METH_GET
  http-request return status 404 content-type text/plain string 'no route' if TRUE
"""
HAPROXY_CHECK = {
    "answer": "http-request return status 200 content-type application/json string '{found}' "
              "if {{ path /check/plain }}",
    "302": "http-request redirect location https://{host}/answered code 302 if {{ path /check/plain }}",
    "307": "http-request redirect location https://{host}/answered code 307 if {{ path /check/plain }}",
}

# What each server's early answer prints, and the status it logs.
EARLY = {
    "apache": (reply(b"413 Request Entity Too Large", TOO_LARGE, success=False), "413"),
    "haproxy": (reply(b"200 OK", FOUND), "200"),
}


def start(server, protocol, mode, pki, directory, root):
    """Starts server (apache or haproxy) answering POST /check/plain as mode
    says; returns the peer and where it logs one line per request. Apache's
    workers serve files from root (they do not run as root)."""
    if shutil.which({"apache": "apache2", "haproxy": "haproxy"}[server]) is None:
        pytest.fail(f"{server} is not installed (Debian package {'apache2' if server == 'apache' else 'haproxy'})")
    if server == "apache":
        (root / "answered").write_bytes(OK_BODY)
        config = APACHE.format(dir=directory, root=root, host=SERVICE_HOST, cert=pki.server_cert, key=pki.server_key,
                               protocols="h2 http/1.1" if protocol == "h2" else "http/1.1",
                               too_large=TOO_LARGE.decode(), check_plain=APACHE_CHECK[mode].format(host=SERVICE_HOST))
        return start_apache(directory, config), directory / "access.log"
    pem = directory / "server.pem"
    pem.write_bytes(pki.server_cert.read_bytes() + pki.server_key.read_bytes())
    check_plain = HAPROXY_CHECK[mode].format(found=FOUND.decode(), host=SERVICE_HOST)
    config = HAPROXY.format(pem=pem, alpn=",".join(ALPN[protocol]), found=FOUND.decode(), ok=OK_BODY.decode(),
                            check_plain=check_plain)
    peer = start_haproxy(directory, config)
    return peer, peer.log_path


def logged(log, count):
    """The request lines of a server's log ("version method path status"),
    once it holds count of them, within 10 s."""
    deadline = time.monotonic() + 10
    while True:
        lines = [line.split() for line in log.read_text(errors="replace").splitlines()] if log.exists() else []
        lines = [fields for fields in lines if len(fields) == 4 and fields[0].startswith("HTTP/")]
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.05)


# haproxy over HTTP/1.1 answers and closes at once, without reading the
# upload that is still coming: its kernel then resets the connection, which
# may discard the answer before the client reads it (RFC 9112 §9.6 asks a
# server to close in stages for that reason). Only HTTP/2 ends the stream
# alone, so haproxy is tried over HTTP/2.
SERVERS = [
    pytest.param("apache", "h2", id="h2-apache"),
    pytest.param("apache", "http/1.1", id="http/1.1-apache"),
    pytest.param("haproxy", "h2", id="h2-haproxy"),
]


@pytest.fixture
def peer(pki, tmp_path, protocol):
    """peer(server, mode) starts a real server, stopped by its pid after the test."""
    started = []
    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)

        def begin(server, mode):
            proc, log = start(server, protocol, mode, pki, tmp_path, Path(root))
            started.append(proc)
            return log

        yield begin
        for proc in started:
            proc.stop()


# A run that has its answer ends well before the program's 20-second limit
# (PROMPT).
def outcomes(run_tarnwick, runs):
    """Runs the check runs times; returns how often each (status, stderr,
    stdout, whether it ended within PROMPT seconds) came out."""
    results = (run_tarnwick(CHECK) for _ in range(runs))
    return dict(Counter((r.status, r.err, r.out, r.elapsed < PROMPT) for r in results))


def version(protocol):
    return "HTTP/2.0" if protocol == "h2" else "HTTP/1.1"


@pytest.mark.parametrize("server,protocol", SERVERS)
def test_post_answered_early(peer, run_tarnwick, protocol, server):
    log = peer(server, "answer")
    out, status = EARLY[server]
    assert outcomes(run_tarnwick, RUNS) == {(0, b"", out, True): RUNS}
    assert logged(log, RUNS) == [[version(protocol), "POST", "/check/plain", status]] * RUNS


@pytest.mark.parametrize("server,protocol", SERVERS)
@pytest.mark.parametrize("code", ["302", "307"])
def test_post_redirected_early(peer, run_tarnwick, protocol, server, code):
    log = peer(server, code)
    # A 302 turns the POST into a GET; a 307 sends the POST again, answered early there too.
    out, status = (reply(b"200 OK", OK_BODY), "200") if code == "302" else EARLY[server]
    method = "GET" if code == "302" else "POST"
    assert outcomes(run_tarnwick, REDIRECT_RUNS) == {(0, b"", out, True): REDIRECT_RUNS}
    # A request's line may follow the next one's: sorted, each run's two requests.
    assert sorted(logged(log, 2 * REDIRECT_RUNS)) == sorted([[version(protocol), "POST", "/check/plain", code],
                                                             [version(protocol), method, "/answered", status]]
                                                            * REDIRECT_RUNS)


def test_post_answered_early_with_the_stream_window_closed(serve, run_tarnwick):
    # The server announces a stream window of 0, answers at the request's head
    # and ends the stream with NO_ERROR: the body can never be sent whole.
    server = serve({"alpn": ALPN["h2"], "initial_window": 0, "early": True,
                    "routes": [{"path": "/check/plain", "body_b64": b64(FOUND), "then_reset": 0}]},
                   lifetime=240)  # outlives WINDOW_RUNS runs that each wait out the time limit
    assert outcomes(run_tarnwick, WINDOW_RUNS) == {(0, b"", reply(b"200 OK", FOUND), True): WINDOW_RUNS}
    requests = server.requests()
    assert [(r["protocol"], r["method"], r["path"], r.get("early"), r["body_b64"]) for r in requests] == [
        ("h2", "POST", "/check/plain", True, "")] * WINDOW_RUNS
    # The body the program would have sent is over 64 KiB.
    assert all(int(dict(r["headers"])["content-length"]) > 65536 for r in requests)
