"""Real peers for the end-to-end suite: proxies, each with a recording relay
in front, and web servers.

tinyproxy (an http proxy, optionally demanding Basic authorization), stunnel4
in front of tinyproxy (an https proxy) and microsocks (SOCKS5) run as separate
processes with configurations written here; Apache httpd and haproxy with the
configuration a test gives them, on the service's port. Each is wrapped in
`timeout`, so none outlives the run, and is stopped by its own pid. Between
the program (or stunnel) and a proxy sits a Capture: a TCP relay in this
process that keeps every byte the proxy was sent, so a test can show what
reached the proxy outside a TLS tunnel.
"""

import os
import signal
import socket
import subprocess
import threading
import time

LIFETIME = 120  # seconds any peer process may live


class Capture:
    """Relays 127.0.0.1:port to target_port, keeping what the client side sent."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self._sent = []
        self._lock = threading.Lock()
        self._sockets = []
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def sent(self):
        """Everything sent to the proxy, connection by connection."""
        with self._lock:
            return [bytes(b) for b in self._sent]

    def _accept(self):
        while not self._stop.is_set():
            try:
                client, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
            except OSError:
                client.close()
                continue
            record = bytearray()
            with self._lock:
                self.connections += 1
                self._sent.append(record)
                self._sockets += [client, upstream]
            for src, dst, rec in ((client, upstream, record), (upstream, client, None)):
                t = threading.Thread(target=self._pipe, args=(src, dst, rec), daemon=True)
                self._threads.append(t)
                t.start()

    def _pipe(self, src, dst, record):
        src.settimeout(60)
        try:
            while data := src.recv(65536):
                if record is not None:
                    with self._lock:
                        record += data
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self._stop.set()
        self.listener.close()
        with self._lock:
            for s in self._sockets:
                s.close()
        for t in self._threads:
            t.join(timeout=5)


def wait_for_port(port, proc, what, limit=10):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} exited with status {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on port {port} within {limit} s")


class Peer:
    """One proxy process, bounded by `timeout` and stopped by its pid."""

    def __init__(self, argv, port, log_path, what):
        self.log_path = log_path
        with open(log_path, "ab") as log:
            self.proc = subprocess.Popen(["timeout", str(LIFETIME), *argv], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log)
        try:
            wait_for_port(port, self.proc, what)
        except RuntimeError:
            self.stop()
            raise

    def stop(self):
        # timeout passes the signal on to the proxy it runs.
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)


def start_tinyproxy(directory, port, auth=None):
    """tinyproxy on port; auth = (user, password) makes it demand Basic authorization."""
    log = directory / f"tinyproxy-{port}.log"
    conf = directory / f"tinyproxy-{port}.conf"
    lines = [f"Port {port}", "Listen 127.0.0.1", "Timeout 30", "MaxClients 20", "LogLevel Info",
             f'LogFile "{log}"', "ConnectPort 443"]
    if auth:
        lines.append(f"BasicAuth {auth[0]} {auth[1]}")
    conf.write_text("\n".join(lines) + "\n")
    return Peer(["tinyproxy", "-d", "-c", str(conf)], port, directory / f"tinyproxy-{port}.out", "tinyproxy")


def start_stunnel(directory, port, target_port, cert, key):
    """stunnel4 taking TLS on port and passing the plain stream to target_port."""
    conf = directory / f"stunnel-{port}.conf"
    conf.write_text(f"foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:{port}\n"
                    f"connect = 127.0.0.1:{target_port}\ncert = {cert}\nkey = {key}\n")
    return Peer(["stunnel4", str(conf)], port, directory / f"stunnel-{port}.log", "stunnel4")


def start_microsocks(directory, port, auth=None):
    """microsocks on port; auth = (user, password) makes it demand them."""
    credentials = ["-u", auth[0], "-P", auth[1]] if auth else []
    return Peer(["microsocks", "-i", "127.0.0.1", "-p", str(port), *credentials], port,
                directory / f"microsocks-{port}.log", "microsocks")


def start_apache(directory, config):
    """Debian's Apache httpd in the foreground with the given configuration text."""
    conf = directory / "apache2.conf"
    conf.write_text(config)
    return Peer(["apache2", "-f", str(conf), "-DFOREGROUND"], 443, directory / "apache2.out", "apache2")


def start_haproxy(directory, config):
    """haproxy in the foreground with the given configuration text."""
    conf = directory / "haproxy.cfg"
    conf.write_text(config)
    return Peer(["haproxy", "-db", "-f", str(conf)], 443, directory / "haproxy.out", "haproxy")
