#!/usr/bin/python3
"""Prints run.sh's results: per timed case each side's median wall time, CPU
time (user + system) and peak resident memory and tarnwick's ratios to the
others; per memory case each side's peak resident memory and how the runs
ended; the start-up counts of the help screen, the parse error and a request (page
faults, CPU time, instructions and cycles where the machine counts them,
the loader's relocations); then every target, met or not.

Usage: table.py WORK_DIR
"""

import json
import shlex
import statistics
import sys
from pathlib import Path

MIB = 1024  # KiB

# The memory target: whatever the body.
MEMORY_TARGET_MIB = 16

MODES = [
    # name, label, title
    ("testca", "test CA", "requests, the test CA alone trusted (SSL_CERT_FILE, --cacert)"),
    ("user", "user", "requests, the system's trust store as a user has it (no variable, no option)"),
]
REQUESTS = [("check", "check (POST)"), ("plan", "plan (GET)")]
OTHERS = [("help", "help screen", "bare"), ("parse", "parse error", "bare"), ("body", "large body", "curl")]
# The small requests' peaks may exceed the recorded ones by this much.
RSS_SLACK = 1.02
MEMORY = [("mem.large", "1 GiB body"), ("mem.bomb", "gzip bomb, 10 GiB"), ("mem.endless", "endless body")]


def baseline(path):
    """The recorded peak of each small request, KiB."""
    lines = [line.split() for line in path.read_text().splitlines() if line.strip() and not line.startswith("#")]
    return {name: int(kib) for name, kib in lines}


def settings(work):
    values = {}
    for line in (work / "settings").read_text().splitlines():
        name, _, value = line.partition("=")
        values[name] = shlex.split(value)[0] if value else ""
    return values


def timed(results, name, side):
    """Medians of one side of a timed case: hyperfine's single runs, GNU time's peaks."""
    runs = [r for r in json.loads((results / f"{name}.json").read_text())["results"] if r["command"] == side]
    return {
        "wall": statistics.median(r["mean"] for r in runs),
        "cpu": statistics.median(r["user"] + r["system"] for r in runs),
        "rss": statistics.median(int(v) for v in (results / f"{name}.{side}.rss").read_text().split()),
        "runs": len(runs),
    }


def ending(side, status, text):
    """How one memory run ended."""
    if status >= 128 or "out of memory" in text.lower() or (side == "curl" and status == 27):
        return "over the cap"
    if status == 0:
        return "complete"
    if "deadline exceeded" in text or (side == "curl" and status == 28):
        return "20 s limit"
    return f"failed ({status}: {text.strip()[:40]})"


def memory(results, name, side):
    runs = []
    for line in (results / f"{name}.{side}.mem").read_text().splitlines():
        status, rss, text = (line.split("\t") + ["", ""])[:3]
        runs.append((ending(side, int(status), text), int(rss) if rss.isdigit() else 0))
    endings = sorted({e for e, _ in runs})
    return {"over": "over the cap" in endings, "rss": statistics.median(r for _, r in runs), "endings": endings}


COUNTS = [
    ("help", "help screen", ("tarnwick", "bare")),
    ("parse", "parse error", ("tarnwick", "bare")),
    ("check", "user check (POST)", ("tarnwick", "reference")),
]


def counts(folder, stem):
    """One side's start-up counts, as table cells: perf stat's CSV output
    (value, unit, event, ...) and the loader's statistics."""
    events = {}
    for line in (folder / f"{stem}.perf").read_text().splitlines():
        fields = line.split(",")
        if len(fields) > 2 and not line.startswith("#"):
            events[fields[2]] = fields[0]

    def number(event, scale, width, digits):
        value = events.get(event, "")
        try:
            return f"{float(value) / scale:>{width}.{digits}f}"
        except ValueError:
            return f"{'n/a':>{width}}"

    cells = [
        number("page-faults", 1, 8, 0),
        number("task-clock", 1, 9, 3),  # perf reports task-clock in ms
        number("instructions", 1e6, 10, 2),
        number("cycles", 1e6, 10, 2),
    ]
    loader = (folder / f"{stem}.ld").read_text() if (folder / f"{stem}.ld").exists() else ""
    found = {}
    for line in loader.splitlines():
        text = line.split(":", 1)[-1].strip()
        if text.startswith("number of relocations:"):
            found["relocs"] = text.split(":")[1].strip()
        elif text.startswith("total startup time in dynamic loader:"):
            found["cycles"] = text.split(":")[1].split()[0]
    cells.append(f"{found.get('relocs', 'n/a'):>8}")
    cycles = found.get("cycles")
    cells.append(f"{int(cycles) / 1000:>11.0f}" if cycles else f"{'n/a':>11}")
    return cells


def row(label, side, r):
    return f"  {label:<22}{side:<13}{r['wall'] * 1e3:>10.2f}{r['cpu'] * 1e3:>10.2f}{r['rss'] / MIB:>10.1f}"


def ratios(label, a, b):
    values = [a[k] / b[k] if b[k] else float("inf") for k in ("wall", "cpu", "rss")]
    return f"  {'':<22}{label:<13}" + "".join(f"{v:>10.2f}" for v in values)


def main():
    work = Path(sys.argv[1])
    results = work / "results"
    recorded = baseline(Path(__file__).with_name("rss-baseline"))
    s = settings(work)
    cap = int(s["MEMORY_CAP_MIB"])
    verdicts = []

    def target(what, value, limit, unit="x", aim=None):
        if unit == "x":
            shown = f"{value:.3f}"
        else:
            shown = "over the cap" if value == float("inf") else f"{value:.1f} MiB"
        verdicts.append((value <= limit, f"{what} <= {limit:g} {unit} ({shown})"))
        if aim is not None:
            verdicts.append((value <= aim, f"{what} <= {aim:g} {unit}, the aim ({shown})"))

    print(f"tarnwick {s['TARNWICK']} ({s['USER_AGENT']}); medians of {s['PAIRS']} rounds")
    print(f"  {'':<35}{'wall ms':>10}{'CPU ms':>10}{'RSS MiB':>10}")
    for mode, tag, title in MODES:
        print(title)
        for name, label in REQUESTS:
            case = f"{mode}.{name}"
            t, c, r = (timed(results, case, side) for side in ("tarnwick", "curl", "reference"))
            print(row(label, "tarnwick", t))
            print(row("", "curl", c))
            print(row("", "reference", r))
            print(ratios("t / curl", t, c))
            print(ratios("t / reference", t, r))
            if mode == "user":
                target(f"{tag} {name}: wall / curl", t["wall"] / c["wall"], 0.35)
                target(f"{tag} {name}: CPU / curl", t["cpu"] / c["cpu"], 0.35)
                target(f"{tag} {name}: wall / reference", t["wall"] / r["wall"], 1.2)
                target(f"{tag} {name}: CPU / reference", t["cpu"] / r["cpu"], 1.2)
            else:
                target(f"{tag} {name}: wall / curl", t["wall"] / c["wall"], 0.55)
            verdicts.append(
                (
                    t["rss"] <= recorded[case] * RSS_SLACK,
                    f"{tag} {name}: RSS <= recorded + 2 % ({t['rss'] / MIB:.2f} MiB, recorded {recorded[case] / MIB:.2f})",
                )
            )
    print("other cases (the test CA alone trusted)")
    for name, label, ref in OTHERS:
        if name == "body":
            label = f"{label}, {int(s['BODY_BYTES']) / (1 << 20):g} MiB"
        t, o = timed(results, name, "tarnwick"), timed(results, name, ref)
        print(row(label, "tarnwick", t))
        print(row("", ref, o))
        print(ratios(f"t / {ref}", t, o))
        if ref == "bare":
            target(f"{label}: wall / bare", t["wall"] / o["wall"], 1.8)
        else:
            target("large body: wall / curl", t["wall"] / o["wall"], 1.5)
            target("large body: tarnwick RSS", t["rss"] / MIB, MEMORY_TARGET_MIB, "MiB")

    print()
    print(f"peak RSS, MiB (median of {s['MEMORY_RUNS']} runs each; address space capped at {cap} MiB)")
    print(f"  {'':<22}{'tarnwick':<30}{'curl':<30}")
    for name, label in MEMORY:
        cells = []
        for side in ("tarnwick", "curl"):
            m = memory(results, name, side)
            shown = f"over the cap ({cap} MiB)" if m["over"] else f"{m['rss'] / MIB:.1f} ({', '.join(m['endings'])})"
            cells.append(shown)
            if side == "tarnwick":
                value = float("inf") if m["over"] else m["rss"] / MIB
                target(f"{label}: tarnwick RSS", value, MEMORY_TARGET_MIB, "MiB")
        print(f"  {label:<22}{cells[0]:<30}{cells[1]:<30}")

    counted = sorted((results / "counts").glob("*.perf")) if (results / "counts").is_dir() else []
    if counted:
        print()
        print(f"start-up counts (perf stat, mean of {s['COUNT_RUNS']} runs; the loader's statistics of one)")
        print(f"  {'':<35}{'faults':>8}{'CPU ms':>9}{'instr. M':>10}{'cycles M':>10}{'relocs':>8}{'ld.so kcyc':>11}")
        for name, label, sides in COUNTS:
            for i, side in enumerate(sides):
                c = counts(results / "counts", f"{name}.{side}")
                print(f"  {label if i == 0 else '':<22}{side:<13}" + "".join(c))
    print()
    print("targets")
    for ok, what in verdicts:
        print(f"  {'met    ' if ok else 'NOT MET'}  {what}")


if __name__ == "__main__":
    main()
