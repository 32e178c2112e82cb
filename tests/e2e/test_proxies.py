"""Proxies chosen from the environment, against real ones: tinyproxy (CONNECT,
with and without Basic authorization), stunnel4 in front of tinyproxy (an https
proxy), microsocks (socks5 and socks5h). A recording relay in front of each
proxy shows what reached it outside the TLS tunnel: never the key."""

import base64
import random
import socket
import threading

import pytest

from peers import Capture, start_microsocks, start_stunnel, start_tinyproxy
from support import KEY, SERVICE_HOST, failure, reply, split_headers

OK_BODY = b'{"ok":true}'
PLAIN_PORT = 8080
CONNECT_LINE = f"CONNECT {SERVICE_HOST}:443 HTTP/1.1\r\n".encode()


@pytest.fixture
def peers(tmp_path):
    """Starts proxies with captures in front; all are stopped after the test."""
    started = []

    class Peers:
        def tinyproxy(self, port=3128, auth=None):
            started.append(start_tinyproxy(tmp_path, port, auth))
            started.append(Capture(port))
            return started[-1]

        def stunnel(self, port, target_port, cert, key):
            started.append(start_stunnel(tmp_path, port, target_port, cert, key))

        def microsocks(self, port=1080, auth=None):
            started.append(start_microsocks(tmp_path, port, auth))
            started.append(Capture(port))
            return started[-1]

    yield Peers()
    for peer in reversed(started):
        peer.close() if isinstance(peer, Capture) else peer.stop()


@pytest.fixture
def service(serve):
    return serve({"routes": [{"status": 200, "body": OK_BODY.decode()}]})


def connect_head(data):
    """The CONNECT request's head: (request line, {lower-case header name: value})."""
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    return head[0], {n.strip().lower(): v.strip() for n, _, v in (line.partition(":") for line in head[1:])}


def assert_key_arrived_through_the_tunnel(service, capture):
    request = service.only_request()
    assert [v for n, v in split_headers(request)[1] if n.lower() == "x-api-key"] == [KEY]
    assert capture.connections == 1
    assert KEY.encode() not in b"".join(capture.sent())


@pytest.mark.windows
@pytest.mark.arm64
@pytest.mark.parametrize("value", ["127.0.0.1:{port}", "http://127.0.0.1:{port}", "http://localhost:{port}/"],
                         ids=["bare-host-port", "http-url", "localhost-url"])
def test_connect_tunnel_through_tinyproxy(service, peers, run_tarnwick, value):
    capture = peers.tinyproxy()
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTPS_PROXY": value.format(port=capture.port)})

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert_key_arrived_through_the_tunnel(service, capture)
    line, headers = connect_head(capture.sent()[0])
    # The CONNECT request carries none of the program's headers.
    assert line + "\r\n" == CONNECT_LINE.decode()
    assert set(headers) <= {"host", "proxy-connection"}, headers


# Environment -> whether the request goes through the proxy ("{proxy}" is its address).
CHOICE_CASES = [
    pytest.param({"https_proxy": "{proxy}"}, True, id="lower-case"),
    pytest.param({"HTTPS_PROXY": "", "https_proxy": "{proxy}"}, True, id="empty-upper-case"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "https_proxy": "127.0.0.1:1"}, True, id="upper-case-wins"),
    pytest.param({"HTTP_PROXY": "{proxy}", "http_proxy": "{proxy}"}, False, id="http-setting-not-for-https"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "NO_PROXY": "*"}, False, id="no-proxy-star"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "no_proxy": "other.test, " + SERVICE_HOST.upper()}, False,
                 id="no-proxy-host"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "NO_PROXY": f"{SERVICE_HOST}:443"}, False, id="no-proxy-host-port"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "NO_PROXY": f"{SERVICE_HOST}:8443"}, True, id="no-proxy-other-port"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "NO_PROXY": "." + SERVICE_HOST}, True, id="no-proxy-subdomains-only"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "NO_PROXY": "127.0.0.0/8"}, True, id="no-proxy-range-not-a-name"),
    pytest.param({"HTTPS_PROXY": "http://{proxy}/a/path?q#f"}, True, id="value-with-a-path"),
    pytest.param({"HTTPS_PROXY": "{proxy}", "REQUEST_METHOD": "GET"}, True, id="request-method-keeps-https-proxy"),
]


@pytest.mark.parametrize("env,proxied", CHOICE_CASES)
def test_choice_of_variable(service, peers, run_tarnwick, env, proxied):
    capture = peers.tinyproxy()
    proxy = f"127.0.0.1:{capture.port}"
    result = run_tarnwick(["plan", "-a", KEY], env={n: v.format(proxy=proxy) for n, v in env.items()})

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert capture.connections == (1 if proxied else 0)
    assert len(service.requests()) == 1


# A proxy setting that applies and cannot be read is never bypassed: nothing
# is sent, and the message names the variable, not the value (it may hold a
# password).
@pytest.mark.parametrize("name,value", [
    ("HTTPS_PROXY", "http://user:s3cret@127.0.0.1:99999"),
    ("https_proxy", "http://[::1"),
    ("HTTPS_PROXY", "http://:3128"),
], ids=["bad-port", "lower-case-bad-host", "no-host"])
def test_unreadable_proxy_setting_fails(service, run_tarnwick, name, value):
    result = run_tarnwick(["plan", "-a", KEY], env={name: value})

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure("Get", "/v1/user/plan", f"the proxy setting {name} cannot be read as an address")
    assert service.events() == []


def test_unreadable_proxy_setting_for_an_exempt_host(service, run_tarnwick):
    result = run_tarnwick(["plan", "-a", KEY], env={"HTTPS_PROXY": "http://:0", "NO_PROXY": SERVICE_HOST})

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert len(service.requests()) == 1


def test_basic_proxy_authorization(service, peers, run_tarnwick):
    capture = peers.tinyproxy(port=3129, auth=("alice", "s3cr3t"))
    # The password is percent-decoded from the address ("%33" is "3").
    url = f"http://alice:s3cr%33t@127.0.0.1:{capture.port}"
    result = run_tarnwick(["profile", "-a", KEY], env={"HTTPS_PROXY": url})

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert_key_arrived_through_the_tunnel(service, capture)
    _, headers = connect_head(capture.sent()[0])
    assert headers["proxy-authorization"] == "Basic " + base64.b64encode(b"alice:s3cr3t").decode()
    assert set(headers) <= {"host", "proxy-connection", "proxy-authorization"}, headers


# tinyproxy answers a wrong password with 401, missing credentials with 407.
@pytest.mark.parametrize("userinfo,status", [("alice:wrong@", 401), ("", 407)], ids=["wrong-password", "no-credentials"])
def test_proxy_refusing_the_tunnel(service, peers, run_tarnwick, userinfo, status):
    capture = peers.tinyproxy(port=3129, auth=("alice", "s3cr3t"))
    result = run_tarnwick(["profile", "-a", KEY], env={"HTTPS_PROXY": f"http://{userinfo}127.0.0.1:{capture.port}"})

    assert (result.status, result.out) == (1, failure("Get", "/v1/user/profile",
                                                      f"proxy refused the tunnel with status {status}"))
    assert service.requests() == []
    assert KEY.encode() not in b"".join(capture.sent())


@pytest.mark.windows
def test_https_proxy(service, peers, run_tarnwick, pki):
    # The program speaks TLS to stunnel, which hands the plain stream to tinyproxy
    # through the capture: what the capture holds is what the proxy saw.
    capture = peers.tinyproxy()
    peers.stunnel(8443, capture.port, pki.server_cert, pki.server_key)
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTPS_PROXY": "https://localhost:8443"})

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert_key_arrived_through_the_tunnel(service, capture)
    assert capture.sent()[0].startswith(CONNECT_LINE)


@pytest.mark.windows
def test_https_proxy_is_held_to_the_trust_store(service, peers, run_tarnwick, pki):
    cert, key = pki.make_cert("rogue-proxy", ["localhost"], ca=pki.rogue_ca)
    capture = peers.tinyproxy()
    peers.stunnel(8443, capture.port, cert, key)
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTPS_PROXY": "https://localhost:8443"})

    assert (result.status, result.out) == (1, failure("Get", "/v1/logs", "proxy TLS certificate is not trusted"))
    assert capture.connections == 0
    assert service.requests() == []


# The service's own certificate behind an https proxy, from a CA nobody trusts:
# named as it would be without the proxy.
def test_service_certificate_behind_an_https_proxy(serve, peers, run_tarnwick, pki):
    cert, key = pki.make_cert("rogue-service", [SERVICE_HOST], ca=pki.rogue_ca)
    service = serve({"routes": [{"status": 200, "body": OK_BODY.decode()}]}, cert=cert, key=key)
    capture = peers.tinyproxy()
    peers.stunnel(8443, capture.port, pki.server_cert, pki.server_key)
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTPS_PROXY": "https://localhost:8443"})

    assert (result.status, result.out) == (1, failure("Get", "/v1/logs", "TLS certificate is not trusted"))
    assert service.requests() == []


@pytest.mark.parametrize("scheme", ["socks5", "socks5h"])
def test_socks5_proxy(service, peers, run_tarnwick, scheme):
    capture = peers.microsocks()
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTPS_PROXY": f"{scheme}://127.0.0.1:{capture.port}"})

    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert_key_arrived_through_the_tunnel(service, capture)
    # Greeting (no authentication offered but "none"), then the CONNECT
    # request: with socks5h the proxy resolves the name, with socks5 the
    # program does and hands over the address.
    if scheme == "socks5h":
        target = bytes([3, len(SERVICE_HOST)]) + SERVICE_HOST.encode()
    else:
        target = bytes([1, 127, 0, 0, 1])
    socks = b"\x05\x01\x00" + b"\x05\x01\x00" + target + (443).to_bytes(2, "big")
    assert capture.sent()[0][:len(socks)] == socks


@pytest.mark.parametrize("userinfo,cause", [
    ("alice:s3cr3t@", None),
    ("alice:wrong@", "SOCKS proxy refused the user name or password"),
    ("", "SOCKS proxy demands another kind of authentication"),
], ids=["right-password", "wrong-password", "no-credentials"])
def test_socks5_proxy_with_user_and_password(service, peers, run_tarnwick, userinfo, cause):
    capture = peers.microsocks(port=1081, auth=("alice", "s3cr3t"))
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTPS_PROXY": f"socks5h://{userinfo}127.0.0.1:{capture.port}"})

    assert KEY.encode() not in b"".join(capture.sent())
    if cause:
        assert (result.status, result.out) == (1, failure("Get", "/v1/logs", cause))
        assert service.requests() == []
        return
    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    assert_key_arrived_through_the_tunnel(service, capture)
    # Methods "none" and "user name and password", then that pair.
    assert capture.sent()[0].startswith(b"\x05\x02\x00\x02" + b"\x01\x05alice\x06s3cr3t")


@pytest.mark.parametrize("value", ["127.0.0.1:9", "https://127.0.0.1:9", "socks5://127.0.0.1:9",
                                   "socks5h://127.0.0.1:9"], ids=["http", "https", "socks5", "socks5h"])
def test_refused_proxy(service, run_tarnwick, value):
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTPS_PROXY": value})
    assert (result.status, result.out) == (1, failure(
        "Get", "/v1/logs", "could not connect to the proxy: Connection refused"))
    assert service.requests() == []


@pytest.mark.parametrize("request_method", [None, "GET"], ids=["plain-forwarding", "refused-under-request-method"])
def test_http_address_through_the_http_proxy(serve, peers, run_tarnwick, request_method):
    http_url = f"http://{SERVICE_HOST}:{PLAIN_PORT}/plain"
    tls = serve({"routes": [{"status": 302, "headers": [["Location", http_url]]}]})
    plain = serve({"plain": True, "routes": [{"status": 200, "body": OK_BODY.decode()}]}, port=PLAIN_PORT)
    capture = peers.tinyproxy()
    env = {"HTTP_PROXY": f"127.0.0.1:{capture.port}", "REQUEST_METHOD": request_method}
    result = run_tarnwick(["logs", "-a", KEY], env=env)

    assert len(tls.requests()) == 1
    if request_method:
        assert result.status == 1
        assert result.out == (f'Request failed: Get "{http_url}": '
                              "refusing the http proxy setting because REQUEST_METHOD is set\n").encode()
        assert (capture.connections, plain.requests()) == (0, [])
        return
    assert (result.status, result.out) == (0, reply(b"200 OK", OK_BODY))
    # The request went to the proxy in the clear, as http does, and without the key.
    sent = b"".join(capture.sent())
    assert sent.startswith(f"GET {http_url} HTTP/1.1\r\n".encode())
    assert KEY.encode() not in sent
    request = plain.only_request()
    assert request["path"] == "/plain"
    assert KEY not in repr(request)


def closing_proxy(answer=b""):
    """A proxy that reads one request head, writes answer, then waits for the
    client to close (at most 30 seconds) and closes without another word (read
    first, so that the close is an orderly one, not a reset). Returns its port
    and the thread, which ends within 30 seconds whatever happens."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(30)
    heads = []

    def serve():
        try:
            conn, _ = listener.accept()
            with conn:
                conn.settimeout(30)
                data = b""
                while b"\r\n\r\n" not in data:
                    piece = conn.recv(4096)
                    if not piece:
                        break
                    data += piece
                heads.append(data)
                if answer:
                    conn.sendall(answer)
                    while conn.recv(4096):
                        pass
        except OSError:
            pass
        finally:
            listener.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return listener.getsockname()[1], thread, heads


# Answers to CONNECT that open no tunnel; the proxy keeps the connection
# until the program ends it, so the cause comes from what it said.
HOSTILE_ANSWERS = [
    pytest.param(bytes(random.Random(7).randbytes(4096)), id="random-bytes"),
    # An SSH server's banner, then its word on the request it read.
    pytest.param(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\nInvalid SSH identification string.\r\n", id="ssh-banner"),
    # About 400 KB of header lines, more than libcurl takes in a head.
    pytest.param(b"HTTP/1.1 200 Connection established\r\n" + (b"X-Pad: " + b"p" * 91 + b"\r\n") * 4000,
                 id="huge-head"),
    # An interim answer first: libcurl takes no tunnel after it.
    pytest.param(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\n", id="interim"),
]


@pytest.mark.parametrize("answer", HOSTILE_ANSWERS)
def test_proxy_that_breaks_the_protocol_failed(service, run_tarnwick, answer):
    port, thread, heads = closing_proxy(answer)
    result = run_tarnwick(["profile", "-a", KEY], env={"HTTPS_PROXY": f"http://127.0.0.1:{port}"})
    thread.join(35)

    assert [h.split(b"\r\n", 1)[0] for h in heads] == [CONNECT_LINE.rstrip(b"\r\n")]
    assert (result.status, result.err) == (1, b"")
    assert result.out == failure("Get", "/v1/user/profile", "proxy failed")
    assert service.requests() == []


# Proxies whose own name nobody resolves: a name too long for any resolver,
# and SOCKS5 proxies by a name neither the hosts file nor DNS knows (whether
# the service's name is looked up here or by the proxy).
UNRESOLVED_PROXIES = {
    "http, a name too long": f"http://{'a' * 131_000}:3128",
    "socks5": "socks5://noproxy.test:1080",
    "socks5h": "socks5h://noproxy.test:1080",
}


@pytest.mark.parametrize("proxy", UNRESOLVED_PROXIES.values(), ids=UNRESOLVED_PROXIES.keys())
def test_proxy_name_not_resolved(service, run_tarnwick, proxy):
    """The name that failed is the proxy's, whatever the resolver."""
    result = run_tarnwick(["profile", "-a", KEY], env={"HTTPS_PROXY": proxy})

    assert (result.status, result.err) == (1, b"")
    assert result.out == failure("Get", "/v1/user/profile", "could not resolve proxy host")
    assert service.requests() == []


def test_http_address_through_an_http_proxy_that_closes(serve, run_tarnwick):
    """Plain http through a proxy is a request to the proxy, not a tunnel."""
    http_url = f"http://{SERVICE_HOST}:{PLAIN_PORT}/plain"
    tls = serve({"routes": [{"status": 302, "headers": [["Location", http_url]]}]})
    port, thread, heads = closing_proxy()
    result = run_tarnwick(["logs", "-a", KEY], env={"HTTP_PROXY": f"127.0.0.1:{port}"})
    thread.join(35)

    assert len(tls.requests()) == 1
    assert [h.split(b"\r\n", 1)[0] for h in heads] == [f"GET {http_url} HTTP/1.1".encode()]
    assert (result.status, result.out) == (1, f'Request failed: Get "{http_url}": '
                                              "proxy closed the connection without a reply\n".encode())
