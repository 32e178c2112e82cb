"""Against a real server none of us wrote: nginx from Debian's package,
configured and started here inside the namespace. It answers a POST before it
has read the body (over HTTP/2 it then resets the stream with NO_ERROR, as the
protocol allows) and serves a gzip-encoded body."""

import json
import shutil
import socket
import subprocess
import time

import pytest

from support import KEY, SERVICE_HOST, reply

LOGS_BODY = json.dumps({"logs": [{"at": f"2024-05-01T10:{i:02d}:00Z", "endpoint": "/check/plain"}
                                 for i in range(60)]}, indent=2).encode() + b"\n"

CONFIG = """
daemon off;
master_process off;
pid {dir}/nginx.pid;
error_log {dir}/error.log info;
events {{ worker_connections 64; }}
http {{
  log_format record '$server_protocol $request_method $uri $status $sent_http_content_encoding';
  access_log {dir}/access.log record;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:443 ssl{http2};
    server_name {host};
    ssl_certificate {cert};
    ssl_certificate_key {key};
    location = /check/plain {{ return 200; }}
    location = /check/sha1 {{ default_type application/json; return 200 '{{"found":false}}'; }}
    location /v1/ {{
      root {dir}/root;
      default_type application/json;
      gzip on;
      gzip_min_length 1;
      gzip_types application/json;
    }}
  }}
}}
"""


@pytest.fixture(params=["h2", "http/1.1"])
def nginx(request, pki, tmp_path):
    if shutil.which("nginx") is None:
        pytest.fail("nginx is not installed (Debian package nginx-light)")
    (tmp_path / "root" / "v1").mkdir(parents=True)
    (tmp_path / "root" / "v1" / "logs").write_bytes(LOGS_BODY)
    config = tmp_path / "nginx.conf"
    config.write_text(CONFIG.format(dir=tmp_path, host=SERVICE_HOST, cert=pki.server_cert, key=pki.server_key,
                                    http2=" http2" if request.param == "h2" else ""))
    proc = subprocess.Popen(["timeout", "120", "nginx", "-e", str(tmp_path / "error.log"), "-c", str(config)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", 443), timeout=1).close()
            break
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                pytest.fail("nginx did not start: " + (tmp_path / "error.log").read_text())
            time.sleep(0.05)
    yield request.param, tmp_path / "access.log"
    proc.terminate()
    proc.wait(timeout=10)


def logged(access_log, count=1):
    """The access log's lines, once it holds count of them (nginx writes a line
    only when it has dealt with the request body too), within 10 s."""
    deadline = time.monotonic() + 10
    while True:
        lines = [line.split() for line in access_log.read_text().splitlines()] if access_log.exists() else []
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.05)


def test_post_answered_early(nginx, run_tarnwick):
    protocol, access_log = nginx
    # Over HTTP/2 the reset races the end of the upload; every run must see the reply whole.
    for _ in range(10):
        result = run_tarnwick(["check", "-a", KEY, "-password", "hunter2"])
        assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", b""))
    version = "HTTP/2.0" if protocol == "h2" else "HTTP/1.1"
    assert logged(access_log, 10) == [[version, "POST", "/check/plain", "200", "-"]] * 10


def test_post_answered_early_with_a_body(nginx, run_tarnwick):
    _, access_log = nginx
    result = run_tarnwick(["check", "-a", KEY, "-sha1_hex", "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8"])
    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", b'{"found":false}'))


def test_gzip_encoded_body(nginx, run_tarnwick):
    _, access_log = nginx
    result = run_tarnwick(["logs", "-a", KEY])

    assert (result.status, result.err, result.out) == (0, b"", reply(b"200 OK", LOGS_BODY))
    assert logged(access_log)[-1][-2:] == ["200", "gzip"]
