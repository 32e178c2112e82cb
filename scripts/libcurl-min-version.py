#!/usr/bin/python3
"""The oldest libcurl that has every libcurl symbol the program's code uses.

    scripts/libcurl-min-version.py --symbols FILE [--expect VERSION] [SOURCE...]

Reads the C++ files under each SOURCE (default: src/) without their comments
and literals, and looks up every libcurl name they use (CURLOPT_..., CURLE_...,
curl_easy_..., ...) in libcurl's own record of the version that introduced it
(docs/libcurl/symbols-in-versions in libcurl's source). Prints that version
and the names that need it. With --expect, fails unless the version is the
one given; a name libcurl records as removed fails too.
"""

import argparse
import re
import sys
from pathlib import Path

# Comments, string and character literals (raw strings included) and
# identifiers, in the order a C++ compiler reads them.
TOKEN = re.compile(
    r"""
      (?P<comment>//[^\n]*|/\*.*?\*/)
    | (?P<raw>R"(?P<delim>[^(\s]{0,16})\(.*?\)(?P=delim)")
    | (?P<string>"(?:\\.|[^"\\\n])*")
    | (?P<char>'(?:\\.|[^'\\\n])*')
    | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
    """,
    re.S | re.X,
)
SOURCE_SUFFIXES = {".cpp", ".cc", ".h", ".hpp"}
# Names in libcurl's own namespace that its record lists: macros and enumerators.
LIBCURL_NAME = re.compile(r"CURL[A-Z0-9]*_[A-Z0-9_]+")


def names_in(text):
    """The identifiers of C++ source text outside comments and literals."""
    return {m.group("name") for m in TOKEN.finditer(text) if m.group("name")}


def read_symbols(path):
    """name -> (introduced, last) from symbols-in-versions; last may be None."""
    symbols = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if len(fields) >= 2 and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", fields[0]) \
                and re.fullmatch(r"\d+(\.\d+)*", fields[1]):
            last = fields[3] if len(fields) >= 4 and fields[3] != "-" else None
            symbols[fields[0]] = (fields[1], last)
    if not symbols:
        raise SystemExit(f"libcurl-min-version: no symbols read from {path}")
    return symbols


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def main():
    top = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--symbols", required=True, help="libcurl's docs/libcurl/symbols-in-versions")
    parser.add_argument("--expect", help="fail unless this is the version found")
    parser.add_argument("sources", nargs="*", default=[str(top / "src")])
    args = parser.parse_args()

    symbols = read_symbols(args.symbols)
    used = set()
    unknown = set()
    for source in args.sources:
        root = Path(source)
        files = [root] if root.is_file() else sorted(p for p in root.rglob("*") if p.suffix in SOURCE_SUFFIXES)
        for file in files:
            names = names_in(file.read_text(errors="surrogateescape"))
            used |= names & symbols.keys()
            # A libcurl name this record does not know is newer than the
            # libcurl it comes from: the version found would be too old.
            unknown |= {n for n in names - symbols.keys() if LIBCURL_NAME.fullmatch(n)}
    if not used:
        raise SystemExit("libcurl-min-version: the sources use no libcurl symbol")

    removed = sorted(name for name in used if symbols[name][1])
    newest = max(version_key(symbols[name][0]) for name in used)
    version = ".".join(str(part) for part in newest)
    needing = sorted(name for name in used if version_key(symbols[name][0]) == newest)
    print(f"{version} {' '.join(needing)}")

    problems = [f"{name} was removed after libcurl {symbols[name][1]}" for name in removed]
    problems += [f"{name} is not in {args.symbols}: a newer libcurl's record is needed" for name in sorted(unknown)]
    if args.expect and version_key(args.expect) != newest:
        problems.append(f"the sources need libcurl {version} ({', '.join(needing)}), "
                        f"TARNWICK_LIBCURL_MIN_VERSION says {args.expect}")
    for problem in problems:
        print(f"libcurl-min-version: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
