#!/usr/bin/python3
"""Takes the relocation of the TLS and HTTP libraries' pointer tables out of
the loader's start-up work, for the program to do when it first needs them.

A position-independent executable has every pointer in its tables fixed up by
the loader before main, page by page: with OpenSSL, libcurl and nghttp2 linked
in, that is some ninety pages copied and written at every start, the help
screen's and a mistyped option's included, although neither uses the libraries.
The link (cmake/deferred_start.ld) gathers those tables, and only them,
into the section .data.rel.ro.deferred, in the read-only-after-relocation
(RELRO) part of the image, and the libraries' writable data into
.data.deferred, each in whole pages with no relocation near either end. This
tool then reorders the packed relative relocations (DT_RELR) so that the two
sections' come last, leaves them out of the count the loader reads
(DT_RELRSZ), and records where they are in the program's descriptor
(tarnwick_deferred_relocations, src/platform): before its first request, the
program makes the read-only section writable, applies them, and makes it
read-only again (platform::relocateDeferredTables).

Nothing is added or removed: the same relocations, the same bytes of the
relocation table in another order, two numbers changed in .dynamic and the
descriptor filled. It refuses (and leaves the file as it was) whatever it does
not expect: another file format, no packed relocations, a packed entry that
covers addresses on both sides of a section's edges.

Usage: defer-relocations.py EXECUTABLE
"""

import struct
import sys

SECTION = b".data.rel.ro.deferred"
WRITABLE = [b".data.deferred"]
DESCRIPTOR = b"tarnwick_deferred_relocations"
# "twdefrel" in the descriptor's first word: the object was found; the
# following four words are zero until this tool fills them.
MAGIC = int.from_bytes(b"twdefrel", "little")
DT_NULL, DT_RELRSZ, DT_RELR = 0, 35, 36
SHT_SYMTAB = 2
WORD_BITS = 64


class Refused(Exception):
    pass


def sections(data):
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise Refused("not a 64-bit little-endian ELF file")
    (e_type,) = struct.unpack_from("<H", data, 16)
    if e_type != 3:
        raise Refused("not a position-independent executable (ET_DYN)")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = []
    for i in range(shnum):
        name, kind, flags, addr, offset, size, link, info, align, entsize = struct.unpack_from(
            "<IIQQQQIIQQ", data, shoff + i * shentsize
        )
        headers.append(dict(name=name, kind=kind, addr=addr, offset=offset, size=size, link=link, entsize=entsize))
    names = headers[shstrndx]
    for h in headers:
        end = data.index(b"\0", names["offset"] + h["name"])
        h["name"] = bytes(data[names["offset"] + h["name"] : end])
    return headers


def one(headers, name):
    found = [h for h in headers if h["name"] == name]
    if len(found) != 1:
        raise Refused(f"{len(found)} sections named {name.decode()}")
    return found[0]


def file_offset(headers, addr, size):
    for h in headers:
        if h["kind"] != 8 and h["addr"] <= addr and addr + size <= h["addr"] + h["size"] and h["addr"]:
            return h["offset"] + addr - h["addr"]
    raise Refused(f"no section holds address {addr:#x}")


def symbol(data, headers, name):
    for table in (h for h in headers if h["kind"] == SHT_SYMTAB):
        strings = headers[table["link"]]
        for at in range(table["offset"], table["offset"] + table["size"], table["entsize"]):
            st_name, _, _, _, st_value, st_size = struct.unpack_from("<IBBHQQ", data, at)
            start = strings["offset"] + st_name
            if data[start : start + len(name) + 1] == name + b"\0":
                return st_value, st_size
    raise Refused(f"no symbol {name.decode()} (a stripped file?)")


def covered(entries):
    """For each RELR entry, the addresses it relocates."""
    out, where = [], None
    for entry in entries:
        if entry & 1 == 0:
            out.append([entry])
            where = entry + 8
        else:
            if where is None:
                raise Refused("the packed relocations start with a bitmap")
            out.append([where + 8 * i for i in range(WORD_BITS - 1) if entry >> (i + 1) & 1])
            where += 8 * (WORD_BITS - 1)
    return out


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    headers = sections(data)
    # The read-only tables, which the program makes writable while it
    # relocates them, and the libraries' writable data.
    protected = one(headers, SECTION)
    start, end = protected["addr"], protected["addr"] + protected["size"]
    ranges = [(start, end)]
    if start % 4096 or end % 4096:
        raise Refused(f"{SECTION.decode()} is not whole pages ({start:#x}-{end:#x})")
    for name in WRITABLE:
        h = one(headers, name)
        ranges.append((h["addr"], h["addr"] + h["size"]))
    relr_section = one(headers, b".relr.dyn")
    dynamic = one(headers, b".dynamic")

    tags = {}
    for at in range(dynamic["offset"], dynamic["offset"] + dynamic["size"], 16):
        tag, value = struct.unpack_from("<qQ", data, at)
        if tag == DT_NULL:
            break
        tags[tag] = (at, value)
    if DT_RELR not in tags or DT_RELRSZ not in tags:
        raise Refused("no packed relative relocations (DT_RELR)")
    relr, relr_bytes = tags[DT_RELR][1], tags[DT_RELRSZ][1]
    if relr != relr_section["addr"] or relr_bytes != relr_section["size"]:
        raise Refused("DT_RELR does not name all of .relr.dyn: has this file been processed already?")

    at = file_offset(headers, relr, relr_bytes)
    entries = list(struct.unpack_from(f"<{relr_bytes // 8}Q", data, at))
    inside = []
    for i, addresses in enumerate(covered(entries)):
        ins = [any(a <= x < b for a, b in ranges) for x in addresses]
        if any(ins) and not all(ins):
            raise Refused(f"relocation entry {i} covers addresses on both sides of a deferred section's edges")
        inside.append(any(ins))
    if not any(inside):
        raise Refused("no relocation in the deferred sections")
    # Each run of moved entries, and each run of kept ones, must start with
    # an address entry: a bitmap continues the entry before it.
    for i in range(1, len(entries)):
        if inside[i] != inside[i - 1] and entries[i] & 1:
            raise Refused(f"relocation entry {i}, a bitmap, starts a run of the other kind")
    if entries[0] & 1:
        raise Refused("the packed relocations start with a bitmap")

    moved = [e for e, yes in zip(entries, inside) if yes]
    kept = [e for e, yes in zip(entries, inside) if not yes]
    struct.pack_into(f"<{len(entries)}Q", data, at, *(kept + moved))
    struct.pack_into("<Q", data, tags[DT_RELRSZ][0] + 8, 8 * len(kept))

    value, size = symbol(data, headers, DESCRIPTOR)
    if size != 5 * 8:
        raise Refused(f"{DESCRIPTOR.decode()} is {size} bytes, not 40")
    where = file_offset(headers, value, size)
    words = struct.unpack_from("<5Q", data, where)
    if words != (MAGIC, 0, 0, 0, 0):
        raise Refused(f"{DESCRIPTOR.decode()} is not the empty descriptor")
    struct.pack_into("<5Q", data, where, MAGIC, relr + 8 * len(kept), 8 * len(moved), start, end)

    with open(path, "r+b") as f:
        f.write(data)
    print(
        f"defer-relocations: {path}: {sum(len(a) for a in covered(moved))} relocations in "
        f"{sum(b - a for a, b in ranges) // 4096} pages of the libraries' tables and data left for the program"
    )


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    try:
        main(sys.argv[1])
    except Refused as why:
        sys.exit(f"defer-relocations: {sys.argv[1]}: {why}")
