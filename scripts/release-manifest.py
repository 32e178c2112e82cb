#!/usr/bin/python3
"""The release manifest: the artifacts, their checksums and a bill of materials each.

    scripts/release-manifest.py [--out DIR] ARTIFACT...

Each ARTIFACT is a package a build made in its own build tree (the folder
holding it has the build's CMakeCache.txt): a static tarball
(tarnwick-<version>-linux-<arch>.tar.gz), the Windows zip or the Debian
package. DIR (default build-dist) receives, and holds nothing else:

  - each artifact (a hard link where the file system allows, else a copy);
  - SHA256SUMS, one line per artifact, as sha256sum -c reads it;
  - <artifact>.spdx.json: an SPDX 2.3 document describing the artifact
    (its SHA-256), tarnwick in it, and each library built into it (static
    builds: the libraries compiled from the fetched Debian sources, the
    compiler's runtime libraries and, in the fully static Linux programs, the
    C library linked statically; a C library loaded at run time where the
    program names one) or depended on by it (the Debian package's Depends).

Every version is read from what the build used: the fetched sources
(.debian-version, .debian-dsc and the version in each library's own source),
the build's CMake cache and licence manifest, dpkg's record of the packages
the build's compiler took its libraries from, and the Debian package's own
control fields. The documents hold no time but SOURCE_DATE_EPOCH (when unset:
the date of the newest entry of packaging/changelog), and their namespaces
derive from the artifacts' checksums, so the same artifacts give the same
bytes.
"""

import argparse
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import quote

TOOL = "tarnwick-release-manifest"
CREATOR_ORGANIZATION = "The tarnwick authors"
NAMESPACE_BASE = "https://tarnwick.invalid/spdx/"


def fail(message):
    print(f"release-manifest: {message}", file=sys.stderr)
    sys.exit(1)


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done.stdout


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read_text(path):
    try:
        return Path(path).read_text()
    except OSError as error:
        fail(f"cannot read {path}: {error.strerror}")


def match(pattern, text, what):
    found = re.search(pattern, text, re.MULTILINE)
    if not found:
        fail(f"no {what}")
    return found.group(1)


# The libraries the static builds compile from the fetched Debian sources:
# each one's licence, and where its own source states its version.
def openssl_version(source):
    data = read_text(source / "VERSION.dat")
    field = lambda name: match(rf"^{name}=(.*)$", data, f"{name} in {source}/VERSION.dat").strip('"')
    version = f"{field('MAJOR')}.{field('MINOR')}.{field('PATCH')}"
    tag = field("PRE_RELEASE_TAG")
    return f"{version}-{tag}" if tag else version


SOURCE_LIBRARIES = [
    # name, SPDX licence, version reader
    ("c-ares", "MIT", lambda s: match(r'^#define ARES_VERSION_STR "([^"]+)"', read_text(s / "include/ares_version.h"),
                                      "ARES_VERSION_STR in ares_version.h")),
    ("openssl", "Apache-2.0", openssl_version),
    ("curl", "curl", lambda s: match(r'^#define LIBCURL_VERSION "([^"]+)"', read_text(s / "include/curl/curlver.h"),
                                     "LIBCURL_VERSION in curlver.h")),
    ("nghttp2", "MIT", lambda s: match(r"^project\(nghttp2 VERSION ([0-9.]+)", read_text(s / "CMakeLists.txt"),
                                       "project version in nghttp2's CMakeLists.txt")),
    ("zlib", "Zlib", lambda s: match(r'^#define ZLIB_VERSION "([^"]+)"', read_text(s / "zlib.h"),
                                     "ZLIB_VERSION in zlib.h")),
]

# Licences of the Debian source packages whose libraries reach an artifact
# from the build machine (the compiler's runtime, the C library), by source
# package name; others are NOASSERTION.
DEBIAN_LICENSES = [
    (r"gcc(-\d+)?(-cross)?|gcc-mingw-w64", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    (r"glibc|cross-toolchain-base(-ports)?", "LGPL-2.1-or-later"),
    (r"curl", "curl"),
    (r"openssl", "Apache-2.0"),
    (r"nghttp2", "MIT"),
    (r"zlib", "Zlib"),
    (r"c-ares", "MIT"),
]

# The first line of LICENSE and its SPDX identifier.
LICENSE_TITLES = {
    "MIT License": "MIT",
    "Apache License": "Apache-2.0",
    "BSD 3-Clause License": "BSD-3-Clause",
}


def debian_license(source_package):
    for pattern, license in DEBIAN_LICENSES:
        if re.fullmatch(pattern, source_package):
            return license
    return "NOASSERTION"


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def purl_deb(name, version, arch):
    return f"pkg:deb/debian/{quote(name, safe='')}@{quote(version, safe='~')}?arch={arch}"


class Build:
    """A build tree, as its CMake cache describes it."""

    def __init__(self, folder):
        self.folder = folder
        cache = folder / "CMakeCache.txt"
        if not cache.is_file():
            fail(f"{folder} holds no CMakeCache.txt: an artifact is read beside the build that made it")
        self.cache = {}
        for line in read_text(cache).splitlines():
            found = re.match(r"^([A-Za-z0-9_.+-]+):[A-Z]+=(.*)$", line)
            if found:
                self.cache[found.group(1)] = found.group(2)

    def get(self, name):
        value = self.cache.get(name)
        if not value:
            fail(f"no {name} in {self.folder}/CMakeCache.txt")
        return value

    def print_file_name(self, name):
        """Where the build's compiler takes a library file from."""
        path = run(self.get("CMAKE_CXX_COMPILER"), f"-print-file-name={name}").strip()
        return Path(path) if os.path.isabs(path) else None


def dpkg_owner(path):
    """The installed package (name, version, source name, source version,
    architecture) holding a file, tried under each name the file has (its
    path as given, its real path, and without /usr on a merged /usr)."""
    names = [os.path.normpath(path), os.path.realpath(path)]
    names += [n[len("/usr"):] for n in list(names) if n.startswith("/usr/")]
    for name in dict.fromkeys(names):
        found = subprocess.run(["dpkg-query", "-S", name], capture_output=True, text=True)
        if found.returncode == 0:
            # "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6"
            owner = found.stdout.splitlines()[0].split(": ", 1)[0]
            return dpkg_package(owner.split(",")[0].strip())
    fail(f"no installed package holds {path}")


def dpkg_package(package, arch=None):
    """An installed package's name, version, source name, source version and
    architecture; of the architecture given where it is installed for several."""
    query = ["dpkg-query", "-W", "-f=${Package}\t${Version}\t${source:Package}\t${source:Version}\t${Architecture}\n"]
    found = subprocess.run(query + [f"{package}:{arch}"], capture_output=True, text=True) if arch else None
    fields = found.stdout if found and found.returncode == 0 else run(*query, package)
    lines = fields.splitlines()
    if len(lines) != 1:
        fail(f"dpkg-query -W {package} gives {len(lines)} packages, not one")
    name, version, source, source_version, arch = lines[0].split("\t")
    if not version:
        fail(f"{package} is not installed: its version is unknown here")
    return {"name": name, "version": version, "source": source, "source_version": source_version, "arch": arch}


def debian_package_entry(kind, info, comment):
    """An SPDX package for a package installed on the build machine."""
    return {
        "SPDXID": spdx_id(kind, info["name"]),
        "name": info["name"],
        "versionInfo": info["version"],
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "sourceInfo": f"Debian source package {info['source']} {info['source_version']}",
        "licenseConcluded": debian_license(info["source"]),
        "licenseDeclared": debian_license(info["source"]),
        "copyrightText": "NOASSERTION",
        "comment": comment,
        "externalRefs": [{
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceType": "purl",
            "referenceLocator": purl_deb(info["name"], info["version"], info["arch"]),
        }],
    }


def source_library_entries(build, name, license):
    """The library built from a fetched source, and that Debian source package."""
    sources = Path(build.get("TARNWICK_SOURCES_DIR"))
    source = sources / name
    reader = dict((n, r) for n, _, r in SOURCE_LIBRARIES)[name]
    debian_version = read_text(source / ".debian-version").strip()
    record = read_text(source / ".debian-dsc").split()
    if len(record) != 2 or not re.fullmatch(r"[0-9a-f]{64}", record[0]):
        fail(f"{source}/.debian-dsc is not a SHA-256 and a file name (scripts/fetch-sources.sh writes it)")
    dsc_sum, dsc = record
    package = match(r"^([a-z0-9][a-z0-9.+-]*)_", dsc, f"source package name in {dsc}")
    if dsc != f"{package}_{debian_version}.dsc":
        fail(f"{source}/.debian-dsc names {dsc}, not version {debian_version}")
    library = {
        "SPDXID": spdx_id("Library", name),
        "name": name,
        "versionInfo": reader(source),
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "sourceInfo": f"built from Debian source package {package} {debian_version} ({dsc}, SHA-256 {dsc_sum})",
        "licenseConcluded": license,
        "licenseDeclared": license,
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "LIBRARY",
    }
    debian_source = {
        "SPDXID": spdx_id("Source", package),
        "name": package,
        "versionInfo": debian_version,
        "supplier": "Organization: Debian",
        "packageFileName": dsc,
        "checksums": [{"algorithm": "SHA256", "checksumValue": dsc_sum}],
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": license,
        "licenseDeclared": license,
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "SOURCE",
        "externalRefs": [{
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceType": "purl",
            "referenceLocator": purl_deb(package, debian_version, "source"),
        }],
    }
    return library, debian_source


def project_license(build):
    """The SPDX identifier of the project's LICENSE, from its first line."""
    path = Path(build.get("CMAKE_HOME_DIRECTORY")) / "LICENSE"
    text = read_text(path)
    tagged = re.search(r"SPDX-License-Identifier:\s*(\S+)", text)
    if tagged:
        return tagged.group(1)
    title = text.splitlines()[0].strip() if text else ""
    if title not in LICENSE_TITLES:
        fail(f"{path} starts with {title!r}, which has no SPDX identifier here")
    return LICENSE_TITLES[title]


def tarball_member(data, name_pattern):
    """The bytes of the one file of a tarball whose path matches."""
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        found = [archive.extractfile(e).read() for e in archive if e.isfile() and re.fullmatch(name_pattern, e.name)]
    if len(found) != 1:
        fail(f"expected one file matching {name_pattern} in the tarball, found {len(found)}")
    return found[0]


def needed_libraries(build, program):
    """The shared libraries an ELF program names (DT_NEEDED)."""
    dynamic = run(build.cache.get("CMAKE_READELF") or "readelf", "-dW", str(program))
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def artifact_kind(path):
    name = path.name
    if name.endswith(".deb"):
        return "deb"
    if name.endswith(".zip"):
        return "zip"
    if name.endswith(".tar.gz"):
        return "tar"
    fail(f"{path}: not a .tar.gz, .zip or .deb")


def created(build):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        changelog = Path(build.get("CMAKE_HOME_DIRECTORY")) / "packaging/changelog"
        epoch = run("dpkg-parsechangelog", "-l", str(changelog), "-STimestamp").strip()
    if not epoch.isdigit():
        fail(f"SOURCE_DATE_EPOCH is not a number of seconds: {epoch}")
    return datetime.fromtimestamp(int(epoch), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def describe(path, data, work):
    """The SPDX document of one artifact."""
    kind = artifact_kind(path)
    build = Build(path.parent)
    digest = sha256(data)
    packages = []
    relationships = []

    def relate(a, relation, b, comment=None):
        entry = {"spdxElementId": a, "relationshipType": relation, "relatedSpdxElement": b}
        if comment:
            entry["comment"] = comment
        relationships.append(entry)

    artifact_id = spdx_id("Artifact", path.name)
    program_id = spdx_id("Package", "tarnwick")
    artifact = {
        "SPDXID": artifact_id,
        "name": path.name,
        "packageFileName": path.name,
        "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "INSTALL" if kind == "deb" else "ARCHIVE",
    }
    program_license = project_license(build)
    program = {
        "SPDXID": program_id,
        "name": "tarnwick",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": program_license,
        "licenseDeclared": program_license,
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "APPLICATION",
    }
    packages += [artifact, program]
    # The licences of what the artifact's program is made of.
    built_in = [program_license]
    relate("SPDXRef-DOCUMENT", "DESCRIBES", artifact_id)
    relate(artifact_id, "CONTAINS", program_id)

    if kind == "deb":
        control = lambda field: run("dpkg-deb", "-f", str(path), field).strip()
        program["versionInfo"] = control("Version")
        artifact["versionInfo"] = program["versionInfo"]
        for entry in filter(None, (e.strip() for e in control("Depends").split(","))):
            # "libcurl4 (>= 8.13.0)"; of alternatives, the first is the one built against.
            first = entry.split("|")[0].strip()
            name = match(r"^([a-z0-9][a-z0-9.+-]*)", first, f"package name in Depends entry {entry!r}")
            info = dpkg_package(name, control("Architecture"))
            dependency = debian_package_entry(
                "Package", info, f"installed on the build machine; the package's Depends: {entry}")
            packages.append(dependency)
            relate(program_id, "DEPENDS_ON", dependency["SPDXID"], f"Depends: {entry}")
    else:
        program["versionInfo"] = build.get("CMAKE_PROJECT_VERSION")
        artifact["versionInfo"] = program["versionInfo"]
        for name, license, _ in SOURCE_LIBRARIES:
            # c-ares resolves names in the Linux release builds only.
            if name == "c-ares" and build.cache.get("TARNWICK_BUNDLED_CARES") != "ON":
                continue
            library, source = source_library_entries(build, name, license)
            packages += [library, source]
            built_in.append(license)
            relate(program_id, "STATIC_LINK", library["SPDXID"])
            relate(library["SPDXID"], "GENERATED_FROM", source["SPDXID"])
        # The C library and the compiler's runtime libraries linked in: those
        # the build lists in its licence manifest (cmake/licenses.cmake), or
        # for the Windows build those its -static link takes
        # (cmake/windows_package.cmake).
        manifest = build.folder / "licenses.manifest"
        if manifest.is_file():
            runtimes = [Path(line.split(" ", 1)[1]) for line in read_text(manifest).splitlines()
                        if line.startswith("library ")]
        else:
            runtimes = [p for p in map(build.print_file_name, ["libstdc++.a", "libgcc.a", "libgcc_eh.a",
                                                                "libwinpthread.a"]) if p]
        owners = {}
        for library in runtimes:
            info = dpkg_owner(library)
            owners.setdefault(info["name"], (info, []))[1].append(library.name)
        for info, files in owners.values():
            # A cross-build's C library is Debian's glibc repackaged: 2.36-8cross1 is glibc 2.36-8.
            glibc = re.sub(r"cross[0-9]+$", "", info["version"])
            what = f"the C library, glibc {glibc}" if "libc.a" in files else "the compiler's runtime"
            entry = debian_package_entry("Runtime", info, f"{what} ({', '.join(files)}), linked statically")
            packages.append(entry)
            built_in.append(entry["licenseConcluded"])
            relate(program_id, "STATIC_LINK", entry["SPDXID"])
        if kind == "tar":
            program_file = work / "program"
            program_file.write_bytes(tarball_member(data, r"[^/]+/bin/tarnwick"))
            linked = {}
            for soname in needed_libraries(build, program_file):
                where = build.print_file_name(soname)
                if not where:
                    fail(f"the build's compiler does not find {soname}, which the program loads")
                info = dpkg_owner(where)
                linked.setdefault(info["name"], (info, []))[1].append(soname)
            for info, sonames in linked.values():
                entry = debian_package_entry(
                    "Package", info, "loaded at run time (" + ", ".join(sonames) + "); the version built against")
                packages.append(entry)
                relate(program_id, "DYNAMIC_LINK", entry["SPDXID"])

    if "NOASSERTION" in built_in:
        artifact["licenseConcluded"] = "NOASSERTION"
    else:
        artifact["licenseConcluded"] = " AND ".join(f"({l})" if " " in l else l for l in dict.fromkeys(built_in))
    artifact["licenseDeclared"] = "NOASSERTION"

    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": path.name,
        "documentNamespace": f"{NAMESPACE_BASE}{quote(path.name)}-{digest}",
        "creationInfo": {
            "created": created(build),
            "creators": [f"Tool: {TOOL}", f"Organization: {CREATOR_ORGANIZATION}"],
        },
        "packages": packages,
        "relationships": relationships,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default="build-dist", type=Path, help="the folder to write (default build-dist)")
    parser.add_argument("artifacts", nargs="+", type=Path)
    args = parser.parse_args()
    names = [a.name for a in args.artifacts]
    if len(set(names)) != len(names):
        fail("two artifacts have one name")

    out = args.out
    if out.exists():
        shutil.rmtree(out)
    work = out / ".work"
    work.mkdir(parents=True)
    sums = []
    for path in args.artifacts:
        path = path.resolve()
        try:
            data = path.read_bytes()
        except OSError as error:
            fail(f"cannot read {path}: {error.strerror}")
        document = describe(path, data, work)
        target = out / path.name
        try:
            os.link(path, target)
        except OSError:
            shutil.copyfile(path, target)
        (out / f"{path.name}.spdx.json").write_text(json.dumps(document, indent=2) + "\n")
        sums.append(f"{sha256(data)}  {path.name}\n")
        print(f"release-manifest: {path.name}: {len(document['packages'])} packages", file=sys.stderr)
    shutil.rmtree(work)
    (out / "SHA256SUMS").write_text("".join(sorted(sums, key=lambda line: line.split("  ", 1)[1])))


if __name__ == "__main__":
    main()
