"""A scripted DNS server for the name rows of the bare-root table:

  dns_server.py --script FILE --log FILE --ready FILE [--lifetime 120]

The script (JSON) maps each address the server listens on (UDP and TCP port
53) to what it does there:
  {"127.0.0.53": {"silent": false,         # true: never answers
                  "names": {"api.tarnwick.com": {
                      "A": ["127.0.0.5"], "AAAA": ["::1"],
                      "rcode": 0,          # 2 SERVFAIL, 3 NXDOMAIN, 5 REFUSED
                      "silent": false,     # this name is never answered
                      "drop": 0,           # the first this many queries of each type unanswered
                      "cname": "next.lan", # answered with a CNAME, followed
                      "owner": "evil.example",  # the records' owner, not the question's
                      "truncate": false}}}}     # over UDP a truncated empty answer
A name not in the script is NXDOMAIN. Each query is logged as a line
"<address> <transport> <name> <type>". Ends by itself after the lifetime; the
test stops it by its pid."""

import argparse
import ipaddress
import json
import os
import socket
import struct
import sys
import threading
import time

TYPES = {1: "A", 28: "AAAA", 5: "CNAME"}


def parse_query(data):
    ident, flags, qdcount = struct.unpack(">HHH", data[:6])
    at, labels = 12, []
    while data[at]:
        labels.append(data[at + 1:at + 1 + data[at]].decode("ascii", "replace"))
        at += 1 + data[at]
    qtype, qclass = struct.unpack(">HH", data[at + 1:at + 5])
    return ident, flags, ".".join(labels), qtype, data[12:at + 5]


def encode_name(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".") if p) + b"\0"


def record(owner, rtype, rdata):
    return encode_name(owner) + struct.pack(">HHIH", rtype, 1, 60, len(rdata)) + rdata


def answer(names, qname, qtype, tcp):
    """The reply's rcode, answer records and truncation, or None for no reply."""
    records, seen, name = [], set(), qname.lower()
    while True:
        entry = names.get(name)
        if entry is None:
            return (3, records, False) if not records else (0, records, False)
        if entry.get("silent"):
            return None
        if entry.get("truncate") and not tcp:
            return (0, [], True)
        if entry.get("rcode"):
            return (entry["rcode"], records, False)
        owner = entry.get("owner", name)
        if "cname" in entry:
            records.append(record(owner, 5, encode_name(entry["cname"])))
            if name in seen or len(records) > 16:
                return (0, records, False)
            seen.add(name)
            name = entry["cname"].lower()
            continue
        rtype = {1: "A", 28: "AAAA"}.get(qtype)
        family = socket.AF_INET if qtype == 1 else socket.AF_INET6
        for address in entry.get(rtype, []) if rtype else []:
            records.append(record(owner, qtype, socket.inet_pton(family, address)))
        return (0, records, False)


DROPPED = {}


def reply(behaviour, data, tcp):
    ident, flags, qname, qtype, question = parse_query(data)
    if behaviour.get("silent"):
        return qname, qtype, None
    key = (qname.lower(), qtype)
    if DROPPED.get(key, 0) < behaviour.get("names", {}).get(qname.lower(), {}).get("drop", 0):
        DROPPED[key] = DROPPED.get(key, 0) + 1
        return qname, qtype, None
    result = answer(behaviour.get("names", {}), qname, qtype, tcp)
    if result is None:
        return qname, qtype, None
    rcode, records, truncated = result
    out_flags = 0x8400 | (flags & 0x0100) | 0x0080 | (0x0200 if truncated else 0) | rcode
    head = struct.pack(">HHHHHH", ident, out_flags, 1, len(records), 0, 0)
    return qname, qtype, head + question + b"".join(records)


def udp_socket(address):
    sock = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    return sock


def tcp_socket(address):
    return socket.create_server((address, 53), family=socket.AF_INET6 if ":" in address else socket.AF_INET)


def serve_udp(sock, address, behaviour, log):
    while True:
        data, peer = sock.recvfrom(4096)
        qname, qtype, out = reply(behaviour, data, False)
        log(f"{address} udp {qname} {TYPES.get(qtype, qtype)}")
        if out is not None:
            sock.sendto(out, peer)


def serve_tcp(listener, address, behaviour, log):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=tcp_client, args=(conn, address, behaviour, log), daemon=True).start()


def tcp_client(conn, address, behaviour, log):
    with conn:
        conn.settimeout(30)
        try:
            while True:
                head = conn.recv(2, socket.MSG_WAITALL)
                if len(head) < 2:
                    return
                data = conn.recv(struct.unpack(">H", head)[0], socket.MSG_WAITALL)
                qname, qtype, out = reply(behaviour, data, True)
                log(f"{address} tcp {qname} {TYPES.get(qtype, qtype)}")
                if out is not None:
                    conn.sendall(struct.pack(">H", len(out)) + out)
        except OSError:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    with open(args.script) as f:
        script = json.load(f)
    lock = threading.Lock()
    log_file = open(args.log, "a", buffering=1)

    def log(line):
        with lock:
            log_file.write(line + "\n")

    for address, behaviour in script.items():
        ipaddress.ip_address(address)
        for serve, sock in ((serve_udp, udp_socket(address)), (serve_tcp, tcp_socket(address))):
            threading.Thread(target=serve, args=(sock, address, behaviour, log), daemon=True).start()
    with open(args.ready + ".tmp", "w") as f:
        json.dump({"pid": os.getpid()}, f)
    os.rename(args.ready + ".tmp", args.ready)
    time.sleep(args.lifetime)
    sys.exit(0)


if __name__ == "__main__":
    main()
