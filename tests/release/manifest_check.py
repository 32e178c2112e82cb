"""Checks of a release folder (scripts/release-manifest.py): its SPDX documents
against the SPDX 2.3 rules a reader relies on, SHA256SUMS against the files,
and each document's versions against the program inside its artifact.

Every check returns a list of problems, empty when all holds."""

import functools
import hashlib
import io
import re
import struct
import subprocess
import tarfile
import zipfile
from datetime import datetime
from pathlib import Path
from urllib.parse import urlparse

SUMS = "SHA256SUMS"
SBOM_SUFFIX = ".spdx.json"

# The SPDX licence and exception identifiers the documents may use.
LICENSE_IDS = {"Apache-2.0", "BSD-3-Clause", "CC0-1.0", "curl", "GPL-3.0-or-later", "LGPL-2.1-or-later", "MIT",
               "Zlib"}
EXCEPTION_IDS = {"GCC-exception-3.1"}
RELATIONSHIP_TYPES = {"DESCRIBES", "DESCRIBED_BY", "CONTAINS", "CONTAINED_BY", "DEPENDS_ON", "DEPENDENCY_OF",
                      "STATIC_LINK", "DYNAMIC_LINK", "GENERATED_FROM", "GENERATES", "BUILD_DEPENDENCY_OF",
                      "RUNTIME_DEPENDENCY_OF"}
CHECKSUM_LENGTHS = {"SHA1": 40, "SHA256": 64, "SHA512": 128}
SPDX_ID = re.compile(r"SPDXRef-[A-Za-z0-9.-]+")
CREATOR = re.compile(r"(Tool|Organization|Person): \S.*")


def artifacts(folder):
    """The artifacts of a release folder: every file but the sums and documents."""
    return sorted(p for p in Path(folder).iterdir()
                  if p.is_file() and p.name != SUMS and not p.name.endswith(SBOM_SUFFIX))


def valid_license(expression):
    """Whether an SPDX licence expression uses only known identifiers, with
    AND, OR, WITH and parentheses in their places."""
    if expression in ("NOASSERTION", "NONE"):
        return True
    tokens = re.findall(r"\(|\)|[^\s()]+", expression)
    position = 0

    def take(token=None):
        nonlocal position
        if position < len(tokens) and (token is None or tokens[position] == token):
            position += 1
            return tokens[position - 1]
        return None

    def term():
        if take("("):
            return compound() and take(")") is not None
        if take() not in LICENSE_IDS:
            return False
        return take() in EXCEPTION_IDS if take("WITH") else True

    def compound():
        if not term():
            return False
        while take("AND") or take("OR"):
            if not term():
                return False
        return True

    return compound() and position == len(tokens)


def check_document(doc):
    """The SPDX 2.3 rules: the document's required fields, each package's,
    unique identifiers, relationships between elements that exist, and one
    element described."""
    problems = []
    for field, wanted in (("spdxVersion", "SPDX-2.3"), ("dataLicense", "CC0-1.0"), ("SPDXID", "SPDXRef-DOCUMENT")):
        if doc.get(field) != wanted:
            problems.append(f"{field} is {doc.get(field)!r}, not {wanted}")
    if not isinstance(doc.get("name"), str) or not doc["name"]:
        problems.append("the document has no name")
    namespace = urlparse(str(doc.get("documentNamespace", "")))
    if not namespace.scheme or not (namespace.netloc or namespace.path) or namespace.fragment or "#" in str(
            doc.get("documentNamespace")):
        problems.append(f"documentNamespace {doc.get('documentNamespace')!r} is not a URI without a fragment")
    info = doc.get("creationInfo", {})
    try:
        datetime.strptime(str(info.get("created")), "%Y-%m-%dT%H:%M:%SZ")
    except ValueError:
        problems.append(f"creationInfo.created {info.get('created')!r} is not YYYY-MM-DDThh:mm:ssZ")
    creators = info.get("creators")
    if not creators or not all(isinstance(c, str) and CREATOR.fullmatch(c) for c in creators):
        problems.append(f"creationInfo.creators {creators!r} is not a list of Tool:/Organization:/Person: entries")

    ids = ["SPDXRef-DOCUMENT"]
    for package in doc.get("packages", []):
        label = f"package {package.get('name') or package.get('SPDXID')!r}"
        for field in ("name", "SPDXID", "versionInfo", "downloadLocation", "licenseConcluded", "licenseDeclared"):
            if not isinstance(package.get(field), str) or not package[field]:
                problems.append(f"{label} has no {field}")
        if not SPDX_ID.fullmatch(str(package.get("SPDXID"))):
            problems.append(f"{label}: SPDXID {package.get('SPDXID')!r} is not SPDXRef-[A-Za-z0-9.-]+")
        ids.append(package.get("SPDXID"))
        for field in ("licenseConcluded", "licenseDeclared"):
            if isinstance(package.get(field), str) and not valid_license(package[field]):
                problems.append(f"{label}: {field} {package[field]!r} is not a valid SPDX licence expression")
        location = str(package.get("downloadLocation"))
        if location not in ("NOASSERTION", "NONE") and not urlparse(location).scheme:
            problems.append(f"{label}: downloadLocation {location!r} is neither a URL nor NOASSERTION/NONE")
        for checksum in package.get("checksums", []):
            length = CHECKSUM_LENGTHS.get(checksum.get("algorithm"))
            if not length or not re.fullmatch(rf"[0-9a-f]{{{length}}}", str(checksum.get("checksumValue"))):
                problems.append(f"{label}: checksum {checksum} is not a known algorithm's lower-case hex value")
        if package.get("filesAnalyzed", True) is not False:
            problems.append(f"{label}: filesAnalyzed is not false, yet no package verification code is given")
    if not doc.get("packages"):
        problems.append("the document lists no package")
    duplicates = sorted({i for i in ids if ids.count(i) > 1})
    if duplicates:
        problems.append(f"SPDXIDs used more than once: {duplicates}")

    described = 0
    for relation in doc.get("relationships", []):
        kind = relation.get("relationshipType")
        if kind not in RELATIONSHIP_TYPES:
            problems.append(f"relationship type {kind!r} is not one of SPDX's")
        for end in ("spdxElementId", "relatedSpdxElement"):
            if relation.get(end) not in ids:
                problems.append(f"relationship {kind}: {end} {relation.get(end)!r} is no element of the document")
        if kind == "DESCRIBES" and relation.get("spdxElementId") == "SPDXRef-DOCUMENT":
            described += 1
    if described != 1:
        problems.append(f"the document DESCRIBES {described} elements, not one")
    return problems


def check_sums(folder):
    """SHA256SUMS names every artifact once, with its right checksum."""
    folder = Path(folder)
    problems = []
    listed = {}
    for line in (folder / SUMS).read_text().splitlines():
        found = re.fullmatch(r"([0-9a-f]{64})  ([^/]+)", line)
        if not found:
            problems.append(f"{SUMS}: line {line!r} is not '<sha256>  <file name>'")
            continue
        digest, name = found.groups()
        if name in listed:
            problems.append(f"{SUMS} names {name} twice")
        listed[name] = digest
        path = folder / name
        if not path.is_file():
            problems.append(f"{SUMS} names {name}, which is missing")
        elif hashlib.sha256(path.read_bytes()).hexdigest() != digest:
            problems.append(f"{SUMS}: the checksum of {name} is wrong")
    for path in artifacts(folder):
        if path.name not in listed:
            problems.append(f"{SUMS} does not name {path.name}")
    return problems


@functools.lru_cache(maxsize=None)
def program_bytes(artifact):
    """The program inside an artifact, and the artifact's kind."""
    data = Path(artifact).read_bytes()
    name = Path(artifact).name
    if name.endswith(".zip"):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            found = [archive.read(n) for n in archive.namelist() if re.fullmatch(r"[^/]+/tarnwick\.exe", n)]
        kind = "zip"
    else:
        if name.endswith(".deb"):
            data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(artifact)], capture_output=True,
                                  check=True).stdout
            pattern, kind = r"(\./)?usr/bin/tarnwick", "deb"
        else:
            pattern, kind = r"[^/]+/bin/tarnwick", "tar"
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            found = [archive.extractfile(e).read() for e in archive if e.isfile() and re.fullmatch(pattern, e.name)]
    if len(found) != 1:
        raise AssertionError(f"{name} holds {len(found)} programs, not one")
    return found[0], kind


# What a program says about the libraries in it: for each package name a
# document may list, the bytes that carry its version (one group), from the
# version the document gives; and the kinds of artifact whose program must
# hold them. Elsewhere a version text found must still be the document's.
# Every build keeps one line of what it was compiled with
# ("tarnwick/0.1.0 libcurl/8.14.1 OpenSSL/3.5.7 nghttp2/1.64.0 zlib/1.3.1");
# OpenSSL, and in some builds nghttp2 and zlib, keep texts of their own.
# A version text counts only where a space, NUL or newline ends it: a text
# kept without its NUL (the User-Agent header is one) may be followed by any
# byte, a digit included, which would read as part of the version.
VERSION_MARKS = [
    # package, patterns of its version text, required in
    ("tarnwick", lambda v: [rb"tarnwick/([0-9]+(?:\.[0-9]+)+)(?=[ \0\n])"], ("tar", "deb", "zip")),
    ("openssl", lambda v: [rb"OpenSSL ([0-9]+\.[0-9]+\.[0-9]+[a-z0-9-]*) [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4}",
                           rb" OpenSSL/([0-9]+\.[0-9]+\.[0-9]+[a-z0-9-]*) "], ("tar", "zip")),
    ("curl", lambda v: [rb"libcurl/([0-9]+\.[0-9]+\.[0-9]+)(?=[ \0\n])"], ("tar", "zip")),
    ("zlib", lambda v: [rb" (?:in|de)flate ([0-9][0-9.]*[0-9]) Copyright", rb" zlib/([0-9][0-9.]*[0-9])\0"],
     ("tar", "zip")),
    # A bare string only where it is the document's own version.
    ("nghttp2", lambda v: [rb"(?<![0-9.])(" + re.escape(v.encode()) + rb")\0", rb" nghttp2/([0-9][0-9.]*[0-9]) "],
     ("tar", "zip")),
]


def has_interpreter(program):
    """Whether an ELF program (64-bit, little-endian) names a program
    interpreter: a PT_INTERP entry among its program headers."""
    if program[:5] != b"\x7fELF\x02" or program[5] != 1:
        raise AssertionError("not a 64-bit little-endian ELF program")
    phoff, = struct.unpack_from("<Q", program, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", program, 0x36)
    return any(struct.unpack_from("<I", program, phoff + i * phentsize)[0] == 3 for i in range(phnum))


def version_tuple(text):
    return tuple(int(n) for n in re.findall(r"[0-9]+", text))


def check_artifact(doc, artifact):
    """The document describes this artifact (its name and checksum), and its
    versions are those in the program inside: tarnwick's and each static
    library's version texts, the newest C library symbol version against the
    C library listed, and the Debian package's Depends entries."""
    artifact = Path(artifact)
    problems = []
    packages = {p.get("SPDXID"): p for p in doc.get("packages", [])}
    described = [r["relatedSpdxElement"] for r in doc.get("relationships", [])
                 if r.get("relationshipType") == "DESCRIBES" and r.get("spdxElementId") == "SPDXRef-DOCUMENT"]
    top = packages.get(described[0]) if described else None
    if not top:
        return [f"{artifact.name}: the document describes no package"]
    digest = hashlib.sha256(artifact.read_bytes()).hexdigest()
    if top.get("name") != artifact.name:
        problems.append(f"the document describes {top.get('name')!r}, not {artifact.name}")
    sums = [c.get("checksumValue") for c in top.get("checksums", []) if c.get("algorithm") == "SHA256"]
    if sums != [digest]:
        problems.append(f"{artifact.name}: the document's SHA-256 {sums} is not the file's {digest}")

    program, kind = program_bytes(str(artifact))
    by_name = {}
    for package in packages.values():
        # A library, not the Debian source package of the same name it was built from.
        if package.get("primaryPackagePurpose") != "SOURCE":
            by_name.setdefault(package.get("name"), package)
    for name, pattern, required_in in VERSION_MARKS:
        required = kind in required_in
        listed = by_name.get(name)
        if not listed and name != "tarnwick" and kind == "deb":
            continue
        version = listed.get("versionInfo", "") if listed else ""
        found = {m.decode() for each in pattern(version) for m in re.findall(each, program)}
        if not listed:
            if found:
                problems.append(f"{artifact.name}: the program holds {name} {sorted(found)}, the document lists none")
        elif required and not found:
            problems.append(f"{artifact.name}: the program holds no version text of {name} {version}")
        elif found and found != {version}:
            problems.append(f"{artifact.name}: the document lists {name} {version}, the program holds {sorted(found)}")

    # A program linked against the GNU C library names the symbol versions it
    # needs; the C library listed must be at least the newest of them.
    needed = {m.decode() for m in re.findall(rb"GLIBC_([0-9]+\.[0-9]+(?:\.[0-9]+)?)\0", program)}
    if kind != "zip" and needed:
        newest = max(needed, key=version_tuple)
        libc = [p for p in packages.values() if re.fullmatch(r"libc6(-[a-z0-9]+-cross)?", str(p.get("name")))]
        if not libc:
            problems.append(f"{artifact.name}: the program needs GLIBC_{newest}, the document lists no C library")
        elif version_tuple(libc[0].get("versionInfo", "").split("-")[0]) < version_tuple(newest):
            problems.append(f"{artifact.name}: the program needs GLIBC_{newest}, "
                            f"the document lists {libc[0]['name']} {libc[0].get('versionInfo')}")

    # A program with no interpreter has the C library linked in: the document
    # lists it, linked statically.
    if kind == "tar" and not has_interpreter(program):
        static = {r.get("relatedSpdxElement") for r in doc.get("relationships", [])
                  if r.get("relationshipType") == "STATIC_LINK"}
        if not any(re.fullmatch(r"libc6-dev(-[a-z0-9]+-cross)?", str(p.get("name"))) and p.get("SPDXID") in static
                   for p in packages.values()):
            problems.append(f"{artifact.name}: the program is static, the document lists no C library linked in")

    if kind == "deb":
        problems += check_depends(doc, artifact, packages)
    return problems


DPKG_RELATIONS = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}


def check_depends(doc, artifact, packages):
    """Each Depends entry of the package is a DEPENDS_ON of the document, whose
    version satisfies it; and the document depends on nothing else."""
    problems = []
    depends = subprocess.run(["dpkg-deb", "-f", str(artifact), "Depends"], capture_output=True, text=True,
                             check=True).stdout.strip()
    entries = [e.strip() for e in depends.split(",") if e.strip()]
    relations = {r.get("comment"): packages.get(r.get("relatedSpdxElement"))
                 for r in doc.get("relationships", []) if r.get("relationshipType") == "DEPENDS_ON"}
    for entry in entries:
        target = relations.pop(f"Depends: {entry}", None)
        name = entry.split("|")[0].split("(")[0].strip()
        if not target or target.get("name") != name:
            problems.append(f"{artifact.name}: Depends entry {entry!r} is not a dependency in the document")
            continue
        constraint = re.search(r"\((<<|<=|=|>=|>>)\s*([^)\s]+)\)", entry.split("|")[0])
        if constraint:
            relation = DPKG_RELATIONS[constraint.group(1)]
            satisfied = subprocess.run(["dpkg", "--compare-versions", target.get("versionInfo", ""), relation,
                                        constraint.group(2)]).returncode == 0
            if not satisfied:
                problems.append(f"{artifact.name}: {name} {target.get('versionInfo')} does not satisfy {entry!r}")
    for comment in relations:
        problems.append(f"{artifact.name}: the document depends on {comment!r}, which the package does not")
    return problems
