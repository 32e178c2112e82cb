#!/usr/bin/python3
"""Prints run.sh's results: per case each side's median wall time, CPU time
(user + system) and peak resident memory, the ratios tarnwick / reference,
and whether the targets hold.

Usage: table.py WORK_DIR BODY_BYTES
"""

import json
import statistics
import sys
from pathlib import Path

CASES = [
    # name, label, reference label
    ("check", "check -password (POST)", "curl"),
    ("plan", "plan (GET)", "curl"),
    ("help", "help screen", "bare"),
    ("body", "large body", "curl"),
]


def load(work, name, side):
    """Medians of one side of a case: hyperfine's single runs, GNU time's peaks."""
    runs = [r for r in json.loads((work / f"{name}.json").read_text())["results"] if r["command"] == side]
    wall = statistics.median(r["mean"] for r in runs)
    cpu = statistics.median(r["user"] + r["system"] for r in runs)
    rss = statistics.median(int(v) for v in (work / f"{name}.{side}.rss").read_text().split())
    return {"wall": wall, "cpu": cpu, "rss": rss, "pairs": len(runs)}


def targets(name, a, b, body_bytes):
    """(description, met) for each target of a case."""
    if name in ("check", "plan"):
        return [
            ("wall <= 0.6 x curl", a["wall"] <= 0.6 * b["wall"]),
            ("CPU <= 0.6 x curl", a["cpu"] <= 0.6 * b["cpu"]),
            ("RSS <= curl", a["rss"] <= b["rss"]),
        ]
    if name == "help":
        return [("wall <= 2 x bare", a["wall"] <= 2 * b["wall"])]
    limit_kib = body_bytes / 1024 + 32 * 1024
    return [
        ("wall <= 1.5 x curl", a["wall"] <= 1.5 * b["wall"]),
        (f"RSS <= body + 32 MiB ({limit_kib / 1024:.0f} MiB)", a["rss"] <= limit_kib),
    ]


def main():
    work = Path(sys.argv[1])
    body_bytes = int(sys.argv[2])
    header = f"{'case':<24}{'side':<10}{'wall ms':>10}{'CPU ms':>10}{'RSS MiB':>10}"
    print(header)
    print("-" * len(header))
    verdicts = []
    for name, label, ref in CASES:
        a = load(work, name, "tarnwick")
        b = load(work, name, "reference")
        for side, r in (("tarnwick", a), (ref, b)):
            print(f"{label:<24}{side:<10}{r['wall'] * 1e3:>10.2f}{r['cpu'] * 1e3:>10.2f}{r['rss'] / 1024:>10.1f}")
        ratios = [a[k] / b[k] if b[k] else float("inf") for k in ("wall", "cpu", "rss")]
        print(f"{'':<24}{'ratio':<10}" + "".join(f"{r:>10.2f}" for r in ratios))
        verdicts += [(label, d, ok) for d, ok in targets(name, a, b, body_bytes)]
    print()
    print(f"medians of {load(work, 'check', 'tarnwick')['pairs']} pairs; large body {body_bytes} bytes")
    for label, description, ok in verdicts:
        print(f"  {'met    ' if ok else 'NOT MET'}  {label}: {description}")


if __name__ == "__main__":
    main()
