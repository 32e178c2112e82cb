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
       defer-relocations.py --check EXECUTABLE   (a processed file, stripped or not)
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
PT_GNU_RELRO = 0x6474E552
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


def descriptor(data, headers):
    """The descriptor's address and size: by its symbol, or in a stripped
    file by its first word, which must then occur once in .rodata."""
    for table in (h for h in headers if h["kind"] == SHT_SYMTAB):
        strings = headers[table["link"]]
        for at in range(table["offset"], table["offset"] + table["size"], table["entsize"]):
            st_name, _, _, _, st_value, st_size = struct.unpack_from("<IBBHQQ", data, at)
            start = strings["offset"] + st_name
            if data[start : start + len(DESCRIPTOR) + 1] == DESCRIPTOR + b"\0":
                return st_value, st_size
    rodata = one(headers, b".rodata")
    text = bytes(data[rodata["offset"] : rodata["offset"] + rodata["size"]])
    word = struct.pack("<Q", MAGIC)
    found = [i for i in range(0, len(text) - 7, 8) if text[i : i + 8] == word]
    if len(found) != 1:
        raise Refused(f"no symbol {DESCRIPTOR.decode()}, and its first word is in .rodata {len(found)} times")
    return rodata["addr"] + found[0], 7 * 8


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


def layout(data):
    """The sections, the deferred ranges (the read-only one first) and the
    dynamic tags (tag: (file offset, value))."""
    headers = sections(data)
    # The read-only tables, which the program makes writable while it
    # relocates them, and the libraries' writable data.
    protected = one(headers, SECTION)
    ranges = [(protected["addr"], protected["addr"] + protected["size"])]
    if ranges[0][0] % 4096 or ranges[0][1] % 4096:
        raise Refused(f"{SECTION.decode()} is not whole pages ({ranges[0][0]:#x}-{ranges[0][1]:#x})")
    for name in WRITABLE:
        h = one(headers, name)
        ranges.append((h["addr"], h["addr"] + h["size"]))
    # The tables must lie in the part the loader makes read-only after
    # relocation, the writable data outside it.
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    relro = None
    for i in range(phnum):
        p_type, _, _, p_vaddr, _, _, p_memsz, _ = struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize)
        if p_type == PT_GNU_RELRO:
            relro = (p_vaddr, p_vaddr + p_memsz)
    if relro is None:
        raise Refused("no read-only-after-relocation segment (PT_GNU_RELRO)")
    if not relro[0] <= ranges[0][0] < ranges[0][1] <= relro[1]:
        raise Refused(f"{SECTION.decode()} is not in the read-only-after-relocation segment")
    if any(lo < relro[1] and relro[0] < hi for lo, hi in ranges[1:]):
        raise Refused("the libraries' writable data is in the read-only-after-relocation segment")
    dynamic = one(headers, b".dynamic")
    tags = {}
    for at in range(dynamic["offset"], dynamic["offset"] + dynamic["size"], 16):
        tag, value = struct.unpack_from("<qQ", data, at)
        if tag == DT_NULL:
            break
        tags[tag] = (at, value)
    if DT_RELR not in tags or DT_RELRSZ not in tags:
        raise Refused("no packed relative relocations (DT_RELR)")
    return headers, ranges, tags


def addresses(entries):
    return [a for covered_by_entry in covered(entries) for a in covered_by_entry]


def check(data, headers, ranges, tags, expected=None):
    """What the loader and the program will relocate, read back from the
    file: together exactly .relr.dyn's entries, apart from each other, the
    program's all in the deferred sections and the loader's none; with
    expected, the same addresses as before."""
    relr_section = one(headers, b".relr.dyn")
    relr, loader_bytes = tags[DT_RELR][1], tags[DT_RELRSZ][1]
    value, size = descriptor(data, headers)
    magic, deferred, deferred_bytes, start, end, data_start, data_end = struct.unpack_from(
        "<7Q", data, file_offset(headers, value, size))
    if magic != MAGIC or deferred_bytes == 0:
        raise Refused(f"{DESCRIPTOR.decode()} is not filled in")
    if [(start, end), (data_start, data_end)] != ranges:
        raise Refused(f"{DESCRIPTOR.decode()} names other pages than the deferred sections'")
    if relr != relr_section["addr"] or deferred != relr + loader_bytes:
        raise Refused("the two parts of the relocations are not .relr.dyn in two")
    if loader_bytes + deferred_bytes != relr_section["size"]:
        raise Refused("the two parts of the relocations are not all of .relr.dyn")

    def read(addr, count):
        at = file_offset(headers, addr, count)
        return list(struct.unpack_from(f"<{count // 8}Q", data, at))

    loader, program = addresses(read(relr, loader_bytes)), addresses(read(deferred, deferred_bytes))
    inside = lambda a: any(lo <= a < hi for lo, hi in ranges)  # noqa: E731
    if any(inside(a) for a in loader):
        raise Refused("the loader would relocate a word in the deferred sections")
    if not all(inside(a) for a in program):
        raise Refused("the program would relocate a word outside the deferred sections")
    if len(set(loader + program)) != len(loader) + len(program):
        raise Refused("a word would be relocated twice")
    if expected is not None and sorted(loader + program) != sorted(expected):
        raise Refused("the relocations are not the ones the linker made")
    return len(loader), len(program)


def defer(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    headers, ranges, tags = layout(data)
    relr_section = one(headers, b".relr.dyn")
    relr, relr_bytes = tags[DT_RELR][1], tags[DT_RELRSZ][1]
    if relr != relr_section["addr"] or relr_bytes != relr_section["size"]:
        raise Refused("DT_RELR does not name all of .relr.dyn: has this file been processed already?")

    at = file_offset(headers, relr, relr_bytes)
    entries = list(struct.unpack_from(f"<{relr_bytes // 8}Q", data, at))
    if entries and entries[0] & 1:
        raise Refused("the packed relocations start with a bitmap")
    inside = []
    for i, addresses_of_entry in enumerate(covered(entries)):
        ins = [any(a <= x < b for a, b in ranges) for x in addresses_of_entry]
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

    moved = [e for e, yes in zip(entries, inside) if yes]
    kept = [e for e, yes in zip(entries, inside) if not yes]
    struct.pack_into(f"<{len(entries)}Q", data, at, *(kept + moved))
    struct.pack_into("<Q", data, tags[DT_RELRSZ][0] + 8, 8 * len(kept))
    tags[DT_RELRSZ] = (tags[DT_RELRSZ][0], 8 * len(kept))

    value, size = descriptor(data, headers)
    if size != 7 * 8:
        raise Refused(f"{DESCRIPTOR.decode()} is {size} bytes, not 56")
    where = file_offset(headers, value, size)
    if struct.unpack_from("<7Q", data, where) != (MAGIC, 0, 0, 0, 0, 0, 0):
        raise Refused(f"{DESCRIPTOR.decode()} is not the empty descriptor")
    struct.pack_into("<7Q", data, where, MAGIC, relr + 8 * len(kept), 8 * len(moved), *ranges[0], *ranges[1])

    _, deferred_count = check(data, headers, ranges, tags, expected=addresses(entries))
    with open(path, "r+b") as f:
        f.write(data)
    pages = sum(hi - lo for lo, hi in ranges) // 4096
    print(f"defer-relocations: {path}: {deferred_count} relocations in {pages} pages left for the program")


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], "rb") as f:
            data = f.read()
        headers, ranges, tags = layout(data)
        loader, program = check(data, headers, ranges, tags)
        print(f"defer-relocations: {argv[2]}: {loader} relocations by the loader, {program} by the program")
    elif len(argv) == 2:
        defer(argv[1])
    else:
        sys.exit("usage: defer-relocations.py EXECUTABLE | --check EXECUTABLE")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Refused as why:
        sys.exit(f"defer-relocations: {sys.argv[-1]}: {why}")
