#!/usr/bin/python3
"""Programmable TLS test server for the tarnwick end-to-end suite.

One listening port serves HTTP/2 and HTTP/1.1, chosen by ALPN ("h2" or
"http/1.1"). What it answers is driven by a script (a JSON object), and every
connection and request it sees is appended to a JSONL record file, so a test
can compare both what the program printed and what reached the wire.

Usage:
    server.py --cert PEM --key PEM --record FILE --ready FILE
              (--script FILE | --script-json TEXT)
              [--host 127.0.0.1] [--port 443] [--lifetime 120]

When it is listening, the server writes {"pid": ..., "port": ...} to the
ready file (atomically, by rename). It exits by itself after --lifetime
seconds whatever it is doing, so a forgotten server cannot outlive a test run.

Script:
    {
      "alpn": ["h2", "http/1.1"],   # protocols the server accepts, in its order
                                     # of preference; ["http/1.1"] refuses h2
      "tls": {"min": "TLSv1_2",      # ssl.TLSVersion member names
              "max": "TLSv1_3",
              "ciphers": null},      # OpenSSL cipher string for TLS <= 1.2
      "hpack_huffman": true,         # false: h2 header strings sent as literals
      "initial_window": null,        # h2: the initial stream window the server
                                     # announces (0: once the client has read
                                     # it, it may send no body until the server
                                     # opens the window)
      "early": false,                # h2: answer each request as soon as its head
                                     # has arrived, before reading any of its body
                                     # (recorded with "early": true and the body
                                     # that had arrived: none)
      "plain": false,                # true: plain HTTP/1.1, no TLS at all (the
                                     # http addresses a redirect may lead to); a
                                     # TLS handshake arriving there is answered
                                     # with a plain 400 reply and the end
      "routes": [ROUTE, ...],        # first match wins
      "default": ROUTE,              # when nothing matches (else a 404)
      "connect": ["host:443", ...]   # also act as an HTTP proxy: a CONNECT to one
                                     # of these targets is answered 200 and the
                                     # tunnel leads into this same server; any
                                     # other proxy request is refused (403/405)
    }

ROUTE (every key optional):
    match:
      "path": "/v1/logs"             # exact request target, "*" (default) = any
      "method": "GET"
      "protocol": "h2" | "http/1.1"
      "host": "other.test"           # Host / :authority, port excluded
      "times": 1                     # the route serves only its first N matching
                                     # requests; later ones look further down
    action:
      "action": "reply"              # default: send the reply described below
              | "close"              # drop the connection, no reply at all
              | "hang"               # never answer, keep the connection open
              | "reset"              # h2: RST_STREAM with "reset_code" (default 2)
              | "goaway"             # h2: GOAWAY with "goaway_code" (default 0) and
                                     # "goaway_last_stream" (default: this stream)
                                     # (over HTTP/1.1 both drop the connection)
              | "raw"                # h1: write "raw_b64" bytes as the reply, then close
                                     # (with "stall_after" set: hold the connection
                                     # open for "stall_for" instead); "raw_then_b64":
                                     # bytes written after "raw_pause" seconds more
    reply:
      "status": 200
      "reason": "OK"                 # HTTP/1.1 phrase; null = none ("HTTP/1.1 200");
                                     # absent = the standard phrase ("Unknown" if none)
      "reason_b64": "..."            # phrase as raw bytes (wins over "reason")
      "interim": [{"status": 103, "reason": ..., "headers": [[n, v], ...]}, ...]
      "headers": [["Name", "value"], ...]   # in this order; h2 names are lower-cased
      "body": "text"                 # UTF-8 text, or
      "body_b64": "..."              # raw bytes, or
      "body_fill": {"b64": "...", "length": N}   # the bytes repeated to N bytes
      "gzip": true | N               # gzip the body (N > 1: as N concatenated
                                     # members); adds "Content-Encoding: gzip"
                                     # unless "headers" already label it
      "endless_gzip": false          # true: the body is a gzip stream of zeros
                                     # that never ends (about 1 KiB on the wire per
                                     # MiB of zeros), sent until the peer goes;
                                     # no Content-Length, HTTP/1.1 framing "close"
      "content_length": true         # add Content-Length (of the encoded body)
      "framing": "length"            # HTTP/1.1 body framing: "length" (Content-Length),
               | "chunked"           # chunked transfer coding,
               | "close"             # delimited by closing the connection (TLS
                                     # ends first with close_notify)
      "delay_head": 0.0              # seconds to wait before the reply head
      "chunk_size": 0                # send the body in pieces of this size ...
      "chunk_delay": 0.0             # ... with this pause before each piece
      "cut_after": null              # send only this many body bytes, then drop
                                     # the connection (an announced length or an
                                     # open chunk stays unfinished)
      "cut_with": "close"            # how the cut is made: "close" (orderly TCP
                                     # shutdown, no TLS close_notify), "tcp_reset"
                                     # (abortive close: the peer gets a TCP RST),
                                     # "stream_reset" (h2:
                                     # RST_STREAM with "reset_code", connection kept;
                                     # over HTTP/1.1 a TCP reset)
      "cut_delay": 0.0               # seconds between the last byte sent and the cut
                                     # (a TCP reset discards what the peer has not
                                     # yet read)
      "stall_after": null            # send only this many body bytes, then hold
                                     # the connection open without a word
      "stall_for": null              # how long to hold it (default: until exit)
      "inject_b64": null             # h2: raw bytes written to the connection after
                                     # the body pieces (a hand-made frame), the
                                     # stream left open; then the connection held
                                     # for a second and dropped
      "then_reset": null             # h2: after the whole reply, RST_STREAM with
                                     # this code (after an early answer: the
                                     # stream's end, as a server that will not
                                     # read the body sends it)

Record (one JSON object per line; header names and values, paths and methods
are the wire bytes decoded as Latin-1, so they round-trip exactly):
    {"event": "proxy", "method": ..., "target": ..., "headers": [[name, value], ...],
     "answer": 200 | 403 | 405 | null}           (null: no complete request head)
    {"event": "connection", "sni": ..., "alpn": ..., "tls_version": ...}
    {"event": "tls_error", "error": ...}
    {"event": "tls_on_plain", "received_b64": ...}   (a "plain" server's first read)
    {"event": "request", "protocol": "h2" | "http/1.1", "sni": ..., "method": ...,
     "path": ..., "authority": ..., "headers": [[name, value], ...],
     "body_b64": ..., "raw_head_b64": ... (HTTP/1.1 only), "early": true (h2, when
     answered at its head)}
HTTP/2 headers include the pseudo-headers, all in wire order and exactly as
received. HTTP/1.1 header names are exactly as received; values are stripped
of the blanks and tabs around them (raw_head_b64 keeps the exact bytes).
"""

import argparse
import base64
import gzip
import http
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import zlib

import h2.config
import h2.connection
import h2.events
import h2.exceptions

READ_TIMEOUT = 60.0
HANDSHAKE_TIMEOUT = 10.0


def latin1(data):
    return data.decode("latin-1") if isinstance(data, (bytes, bytearray)) else data


def to_bytes(text):
    return text.encode("latin-1") if isinstance(text, str) else bytes(text)


class Recorder:
    """Appends events to a JSONL file; with no path it keeps nothing."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None

    def write(self, entry):
        if self._file is None:
            return
        line = json.dumps(entry, ensure_ascii=True)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


class Server:
    def __init__(self, script, recorder, lifetime):
        self.script = script
        self.recorder = recorder
        self.deadline = time.monotonic() + lifetime
        self.lock = threading.Lock()
        self.served = {}  # route index -> requests it has served

    # --- routing -------------------------------------------------------

    def answer(self, request):
        """The route that answers a recorded request: the script's, here."""
        return self.route_for(request["protocol"], request["method"], request["path"], request["authority"])

    def route_for(self, protocol, method, path, authority):
        host = authority.rsplit(":", 1)[0] if authority and not authority.endswith("]") else authority
        for index, route in enumerate(self.script.get("routes", [])):
            if route.get("path", "*") not in ("*", path):
                continue
            if "method" in route and route["method"] != method:
                continue
            if "protocol" in route and route["protocol"] != protocol:
                continue
            if "host" in route and route["host"] != host:
                continue
            with self.lock:
                if "times" in route and self.served.get(index, 0) >= route["times"]:
                    continue
                self.served[index] = self.served.get(index, 0) + 1
            return route
        return self.script.get("default", {"status": 404, "body": "no route\n"})

    def remaining(self):
        return max(0.0, self.deadline - time.monotonic())

    def hold(self, seconds):
        time.sleep(self.remaining() if seconds is None else min(seconds, self.remaining()))

    # --- connections ---------------------------------------------------

    def accept(self, raw_sock, ctx):
        """Serves one accepted connection: TLS at once, or when the script
        names CONNECT targets and the client speaks plain HTTP first, a proxy
        request whose tunnel ends in this same server."""
        targets = [t.lower() for t in self.script.get("connect", [])]
        if targets:
            raw_sock.settimeout(HANDSHAKE_TIMEOUT)
            try:
                first = raw_sock.recv(1, socket.MSG_PEEK)
                # 0x16 opens a TLS handshake record; anything else is a proxy request.
                tunnel = first == b"\x16" or (first != b"" and self.proxy_request(raw_sock, targets))
            except OSError:
                tunnel = False
            if not tunnel:
                raw_sock.close()
                return
        self.handle(raw_sock, ctx)

    def proxy_request(self, sock, targets):
        """Reads a proxy request head; returns whether a tunnel was opened."""
        head = b""
        while b"\r\n\r\n" not in head and len(head) <= 65536:
            # The client waits for our answer before it sends more, so
            # reading past the head takes nothing from the tunnel.
            data = sock.recv(4096)
            if not data:
                break
            head += data
        head, blank, rest = head.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        method, target = (lines[0].split(b" ", 2) + [b"", b""])[:2]
        entry = {
            "event": "proxy",
            "method": latin1(method),
            "target": latin1(target),
            "headers": [[latin1(n), latin1(v.strip(b" \t"))] for n, _, v in
                        (line.partition(b":") for line in lines[1:])],
            "answer": None,
        }
        if blank and not rest:
            if method != b"CONNECT":
                entry["answer"] = 405
            else:
                entry["answer"] = 200 if latin1(target).lower() in targets else 403
        self.recorder.write(entry)
        if entry["answer"] is None:
            return False
        phrase = {200: b"Connection established", 403: b"Forbidden", 405: b"Method Not Allowed"}
        status = entry["answer"]
        extra = b"" if status == 200 else b"Content-Length: 0\r\nConnection: close\r\n"
        sock.sendall(b"HTTP/1.1 %d %s\r\n%s\r\n" % (status, phrase[status], extra))
        return status == 200

    def handle(self, raw_sock, ctx):
        if self.script.get("plain"):
            self.handle_plain(raw_sock)
            return
        raw_sock.settimeout(HANDSHAKE_TIMEOUT)
        try:
            sock = ctx.wrap_socket(raw_sock, server_side=True)
        except (ssl.SSLError, OSError) as exc:
            self.recorder.write({"event": "tls_error", "error": str(exc)})
            raw_sock.close()
            return
        sni_name = getattr(sock, "tw_sni", None)
        alpn = sock.selected_alpn_protocol()
        self.recorder.write({
            "event": "connection",
            "sni": sni_name,
            "alpn": alpn,
            "tls_version": sock.version(),
        })
        sock.settimeout(READ_TIMEOUT)
        try:
            if alpn == "h2":
                H2Handler(self, sock, sni_name).run()
            else:
                H1Handler(self, sock, sni_name).run()
        except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def handle_plain(self, sock):
        sock.settimeout(READ_TIMEOUT)
        try:
            if sock.recv(1, socket.MSG_PEEK) == b"\x16":  # a TLS handshake record
                self.refuse_tls(sock)
                return
            self.recorder.write({"event": "connection", "sni": None, "alpn": None, "tls_version": None})
            H1Handler(self, sock, None).run()
        except OSError:
            pass
        finally:
            sock.close()

    def refuse_tls(self, sock):
        """Answers as a plain HTTP server does bytes it cannot read as a request."""
        received = sock.recv(65536)
        self.recorder.write({"event": "tls_on_plain", "received_b64": base64.b64encode(received).decode("ascii")})
        sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def abort_connection(sock):
    """Closes so that the peer gets a TCP RST instead of an orderly end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def reply_body(route):
    """Returns (encoded body bytes, extra headers) for a route."""
    if "body_fill" in route:
        pattern, length = base64.b64decode(route["body_fill"]["b64"]), route["body_fill"]["length"]
        body = (pattern * (length // len(pattern) + 1))[:length]
    elif "body_b64" in route:
        body = base64.b64decode(route["body_b64"])
    else:
        body = route.get("body", "").encode("utf-8")
    extra = []
    members = route.get("gzip")
    if members:
        count = 1 if members is True else int(members)
        step = max(1, -(-len(body) // count)) if body else 1
        parts = [body[i:i + step] for i in range(0, len(body), step)] or [b""]
        while len(parts) < count:
            parts.append(b"")
        body = b"".join(gzip.compress(p, mtime=0) for p in parts)
        labelled = any(n.lower() == "content-encoding" for n, _ in route.get("headers", []))
        if not labelled:
            extra.append(("Content-Encoding", "gzip"))
    return body, extra


def endless_gzip():
    """Yields a gzip stream of zeros that never ends: each piece is a MiB of
    zeros compressed and flushed, the same bytes from the second piece on."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    zeros = bytes(1 << 20)
    yield compressor.compress(zeros) + compressor.flush(zlib.Z_SYNC_FLUSH)
    block = compressor.compress(zeros) + compressor.flush(zlib.Z_SYNC_FLUSH)
    while True:
        yield block


def reason_bytes(route_or_interim, status):
    if "reason_b64" in route_or_interim:
        return base64.b64decode(route_or_interim["reason_b64"])
    if "reason" in route_or_interim:
        reason = route_or_interim["reason"]
        return None if reason is None else to_bytes(reason)
    try:
        return http.HTTPStatus(status).phrase.encode("ascii")
    except ValueError:
        return b"Unknown"


def body_pieces(route, body):
    """Yields (delay, piece) for the part of the body that is sent."""
    limit = route.get("cut_after")
    if limit is None:
        limit = route.get("stall_after")
    sent = body if limit is None else body[:limit]
    size = route.get("chunk_size") or len(sent) or 1
    delay = route.get("chunk_delay", 0.0)
    for i in range(0, len(sent), size):
        yield delay, sent[i:i + size]


class H1Handler:
    def __init__(self, server, sock, sni):
        self.server = server
        self.sock = sock
        self.sni = sni
        self.reader = sock.makefile("rb")

    def run(self):
        while True:
            request = self.read_request()
            if request is None:
                return
            if not self.respond(request):
                return

    def read_request(self):
        line = self.reader.readline(65536)
        while line in (b"\r\n", b"\n"):
            line = self.reader.readline(65536)
        if not line:
            return None
        raw = line
        parts = line.rstrip(b"\r\n").split(b" ", 2)
        method, target = (parts + [b"", b""])[:2]
        headers = []
        while True:
            hline = self.reader.readline(65536)
            raw += hline
            if hline in (b"\r\n", b"\n", b""):
                break
            name, _, value = hline.rstrip(b"\r\n").partition(b":")
            headers.append((name, value.strip(b" \t")))
        lookup = {n.lower(): v for n, v in headers}
        body = b""
        if lookup.get(b"transfer-encoding", b"").lower() == b"chunked":
            while True:
                size = int(self.reader.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.reader.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                body += self.reader.read(size)
                self.reader.readline()
        elif b"content-length" in lookup:
            body = self.reader.read(int(lookup[b"content-length"]))
        request = {
            "event": "request",
            "protocol": "http/1.1",
            "sni": self.sni,
            "method": latin1(method),
            "path": latin1(target),
            "authority": latin1(lookup.get(b"host", b"")),
            "headers": [[latin1(n), latin1(v)] for n, v in headers],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "raw_head_b64": base64.b64encode(raw).decode("ascii"),
        }
        self.server.recorder.write(request)
        return request

    def send(self, data):
        self.sock.sendall(data)

    def respond(self, request):
        """Answers one request; returns whether the connection stays usable."""
        route = self.server.answer(request)
        action = route.get("action", "reply")
        self.server.hold(route.get("delay_head", 0.0))
        if action in ("close", "reset", "goaway"):
            return False
        if action == "hang":
            self.server.hold(None)
            return False
        if action == "raw":
            self.send(base64.b64decode(route.get("raw_b64", "")))
            if "raw_then_b64" in route:
                self.server.hold(route.get("raw_pause", 0.0))
                self.send(base64.b64decode(route["raw_then_b64"]))
            if route.get("stall_after") is not None:
                self.server.hold(route.get("stall_for"))
            return False

        for interim in route.get("interim", []):
            self.send(self.head(interim["status"], reason_bytes(interim, interim["status"]),
                                interim.get("headers", [])))
        status = route.get("status", 200)
        if route.get("endless_gzip"):
            headers = list(route.get("headers", [])) + [("Content-Encoding", "gzip"), ("Connection", "close")]
            self.send(self.head(status, reason_bytes(route, status), headers))
            for piece in endless_gzip():
                self.send(piece)
        body, extra = reply_body(route)
        framing = route.get("framing", "length")
        headers = list(route.get("headers", [])) + extra
        if framing == "length" and route.get("content_length", True):
            headers.append(("Content-Length", str(len(body))))
        elif framing == "chunked":
            headers.append(("Transfer-Encoding", "chunked"))
        elif framing == "close":
            headers.append(("Connection", "close"))
        self.send(self.head(status, reason_bytes(route, status), headers))

        for delay, piece in body_pieces(route, body):
            self.server.hold(delay)
            if framing == "chunked":
                # A cut keeps the full announced chunk size, so the chunk stays open.
                announced = len(body) if route.get("cut_after") is not None else len(piece)
                self.send(b"%x\r\n" % announced + piece)
                if route.get("cut_after") is None:
                    self.send(b"\r\n")
            else:
                self.send(piece)
        if route.get("cut_after") is not None:
            self.server.hold(route.get("cut_delay", 0.0))
            if route.get("cut_with", "close") == "close":
                self.sock.shutdown(socket.SHUT_RDWR)
            else:
                self.reader.close()  # else the socket's close waits for its file object
                abort_connection(self.sock)
            return False
        if route.get("stall_after") is not None:
            self.server.hold(route.get("stall_for"))
            return False
        if framing == "chunked":
            self.send(b"0\r\n\r\n")
        if framing == "close" and isinstance(self.sock, ssl.SSLSocket):
            # The end of the body: TLS's own end first, then the connection's.
            try:
                self.sock.unwrap()
            except (OSError, ssl.SSLError):
                pass
        return framing != "close"

    @staticmethod
    def head(status, reason, headers):
        line = b"HTTP/1.1 " + str(status).encode("ascii")
        if reason is not None:
            line += b" " + reason
        out = [line + b"\r\n"]
        for name, value in headers:
            out.append(to_bytes(name) + b": " + to_bytes(value) + b"\r\n")
        out.append(b"\r\n")
        return b"".join(out)


class H2Handler:
    def __init__(self, server, sock, sni):
        self.server = server
        self.sock = sock
        self.sni = sni
        config = h2.config.H2Configuration(
            client_side=False,
            header_encoding=None,
            validate_inbound_headers=False,
            normalize_inbound_headers=False,
            validate_outbound_headers=False,
            normalize_outbound_headers=False,
        )
        self.conn = h2.connection.H2Connection(config=config)
        if not server.script.get("hpack_huffman", True):
            # Literal header strings: Huffman-coding a very long value takes
            # the pure-Python encoder seconds.
            encode = self.conn.encoder.encode
            self.conn.encoder.encode = lambda headers, huffman=True: encode(headers, huffman=False)
        self.streams = {}
        self.closed = False

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def pump(self):
        """Reads once from the socket and handles what arrived."""
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
            return []
        events = self.conn.receive_data(data)
        for event in events:
            # A body the server answers early is never read: no window is given back for it.
            if isinstance(event, h2.events.DataReceived) and not self.server.script.get("early"):
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.closed = True
        self.flush()
        return events

    def run(self):
        self.conn.initiate_connection()
        self.flush()
        window = self.server.script.get("initial_window")
        if window is not None:
            # A SETTINGS frame of its own, written by hand: h2 itself keeps the
            # default window, so the body a client sends before it has read
            # this frame (as it may) is taken in without a flow-control error.
            self.sock.sendall(h2_frame(4, 0, 0, struct.pack(">HI", 4, window)))
        while not self.closed:
            for event in self.pump():
                if isinstance(event, h2.events.RequestReceived):
                    self.streams[event.stream_id] = {"headers": event.headers, "body": bytearray()}
                    if self.server.script.get("early") and event.stream_ended is None:
                        self.request_complete(event.stream_id, early=True)
                elif isinstance(event, h2.events.DataReceived):
                    if event.stream_id in self.streams:
                        self.streams[event.stream_id]["body"] += event.data
                elif isinstance(event, h2.events.StreamEnded):
                    if event.stream_id in self.streams:
                        self.request_complete(event.stream_id)
                if self.closed:
                    return

    def request_complete(self, stream_id, early=False):
        stream = self.streams.pop(stream_id)
        pseudo = {n: v for n, v in stream["headers"] if n.startswith(b":")}
        request = {
            "event": "request",
            "protocol": "h2",
            "sni": self.sni,
            "method": latin1(pseudo.get(b":method", b"")),
            "path": latin1(pseudo.get(b":path", b"")),
            "authority": latin1(pseudo.get(b":authority", b"")),
            "headers": [[latin1(n), latin1(v)] for n, v in stream["headers"]],
            "body_b64": base64.b64encode(bytes(stream["body"])).decode("ascii"),
        }
        if early:
            request["early"] = True
        self.server.recorder.write(request)
        self.respond(stream_id, request)

    def respond(self, stream_id, request):
        route = self.server.answer(request)
        action = route.get("action", "reply")
        self.server.hold(route.get("delay_head", 0.0))
        if action in ("close", "raw"):
            self.drop()
            return
        if action == "hang":
            self.server.hold(None)
            self.drop()
            return
        if action == "reset":
            self.conn.reset_stream(stream_id, error_code=route.get("reset_code", 2))
            self.flush()
            return
        if action == "goaway":
            self.conn.close_connection(error_code=route.get("goaway_code", 0),
                                       last_stream_id=route.get("goaway_last_stream"))
            self.flush()
            self.drop()
            return

        for interim in route.get("interim", []):
            self.conn.send_headers(stream_id, [(b":status", str(interim["status"]).encode())]
                                   + self.fields(interim.get("headers", [])))
            self.flush()
        status = route.get("status", 200)
        if route.get("endless_gzip"):
            fields = self.fields(list(route.get("headers", [])) + [("Content-Encoding", "gzip")])
            self.conn.send_headers(stream_id, [(b":status", str(status).encode())] + fields)
            self.flush()
            for piece in endless_gzip():
                self.send_data(stream_id, piece, False)
        body, extra = reply_body(route)
        headers = [(b":status", str(status).encode())] + self.fields(list(route.get("headers", [])) + extra)
        if route.get("content_length", True):
            headers.append((b"content-length", str(len(body)).encode()))
        pieces = list(body_pieces(route, body))
        unfinished = any(route.get(k) is not None for k in ("cut_after", "stall_after", "inject_b64"))
        self.conn.send_headers(stream_id, headers, end_stream=not pieces and not unfinished)
        self.flush()
        for index, (delay, piece) in enumerate(pieces):
            self.server.hold(delay)
            last = index == len(pieces) - 1 and not unfinished
            self.send_data(stream_id, piece, last)
        if route.get("inject_b64") is not None:
            self.sock.sendall(base64.b64decode(route["inject_b64"]))
            self.server.hold(1.0)
            self.drop()
        elif route.get("then_reset") is not None:
            # Written by hand: to h2 the stream is over and cannot be reset.
            self.sock.sendall(h2_frame(3, 0, stream_id, struct.pack(">I", route["then_reset"])))
        elif route.get("cut_after") is not None:
            self.server.hold(route.get("cut_delay", 0.0))
            cut_with = route.get("cut_with", "close")
            if cut_with == "stream_reset":
                self.conn.reset_stream(stream_id, error_code=route.get("reset_code", 2))
                self.flush()
            elif cut_with == "tcp_reset":
                self.closed = True
                abort_connection(self.sock)
            else:
                self.drop()
        elif route.get("stall_after") is not None:
            self.server.hold(route.get("stall_for"))
            self.drop()

    @staticmethod
    def fields(pairs):
        return [(to_bytes(n).lower(), to_bytes(v)) for n, v in pairs]

    def send_data(self, stream_id, data, end_stream):
        view = memoryview(data)
        while True:
            window = min(self.conn.local_flow_control_window(stream_id), self.conn.max_outbound_frame_size)
            if len(view) and window <= 0:
                self.pump()
                if self.closed:
                    raise OSError("connection closed while sending")
                continue
            size = min(len(view), window)
            last = size == len(view)
            self.conn.send_data(stream_id, bytes(view[:size]), end_stream=end_stream and last)
            self.flush()
            view = view[size:]
            if last:
                return

    def drop(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def h2_frame(frame_type, flags, stream_id, payload):
    """One HTTP/2 frame, as bytes on the wire."""
    return struct.pack(">I", len(payload))[1:] + bytes([frame_type, flags]) + struct.pack(">I", stream_id) + payload


def make_context(script, cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    tls = script.get("tls", {})
    ctx.minimum_version = getattr(ssl.TLSVersion, tls.get("min", "TLSv1_2"))
    ctx.maximum_version = getattr(ssl.TLSVersion, tls.get("max", "TLSv1_3"))
    if tls.get("ciphers"):
        ctx.set_ciphers(tls["ciphers"])
    alpn = script.get("alpn", ["h2", "http/1.1"])
    if alpn:
        ctx.set_alpn_protocols(alpn)

    def remember_sni(sock, name, _ctx):
        sock.tw_sni = name

    ctx.sni_callback = remember_sni
    return ctx


def write_ready(path, facts):
    """Writes the ready file atomically, so a reader never sees half of it."""
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(facts, f)
    os.replace(tmp, path)


def serve_forever(server, ctx, host, port, lifetime, listening):
    """Listens, calls listening(port) and serves until the lifetime ends the process."""
    # Whatever happens, this process ends by itself.
    timer = threading.Timer(lifetime, os._exit, (3,))
    timer.daemon = True
    timer.start()
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.create_server((host, port), family=family, backlog=64)
    listening(listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=server.accept, args=(conn, ctx), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--script")
    parser.add_argument("--script-json")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()

    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    else:
        script = json.loads(args.script_json or "{}")

    server = Server(script, Recorder(args.record), args.lifetime)
    ctx = make_context(script, args.cert, args.key)
    serve_forever(server, ctx, args.host, args.port, args.lifetime,
                  lambda port: write_ready(args.ready, {"pid": os.getpid(), "port": port}))


if __name__ == "__main__":
    sys.exit(main())
