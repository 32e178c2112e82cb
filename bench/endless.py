#!/usr/bin/python3
"""A plain HTTP/1.1 server whose reply body never ends: the upstream behind
the benchmark's nginx for the endless-body case. Every request gets a 200
head and then chunks of JSON lines until the peer goes away; each connection
has its own thread. It runs until it is stopped (run.sh bounds it with
timeout and stops it by its pid).

Usage: endless.py PORT
"""

import socket
import socketserver
import sys

LINE = b'{"time":"2024-05-01T12:00:00Z","path":"/check/plain","status":200},\n'
PAYLOAD = LINE * (256 * 1024 // len(LINE))
CHUNK = b"%x\r\n" % len(PAYLOAD) + PAYLOAD + b"\r\n"
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"


class Endless(socketserver.BaseRequestHandler):
    def handle(self):
        seen = b""
        while b"\r\n\r\n" not in seen:
            data = self.request.recv(65536)
            if not data:
                return
            seen += data
        try:
            self.request.sendall(HEAD)
            while True:
                self.request.sendall(CHUNK)
        except OSError:
            pass  # the peer went away: the only way a reply ends here


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    address_family = socket.AF_INET


def main():
    with Server(("127.0.0.1", int(sys.argv[1])), Endless) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
