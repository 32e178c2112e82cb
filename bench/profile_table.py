#!/usr/bin/python3
"""Splits the instructions and system calls of two callgrind profiles of the
same request, tarnwick's and the reference client's, into the stages of a
run, and prints them side by side with what tarnwick spends beyond the
reference.

A function's own cost counts for the innermost stage on its call path: each
stage is named by the functions that start it (STAGES, first match wins),
and a function named by none takes the stage of its callers. profile.sh has
callgrind keep each function apart by its twelve nearest callers, so that a
lock or a table look-up shared by many stages is charged to each for what it
made it do; beyond that depth a function's cost is split among its callers'
stages in proportion to what their calls to it cost. So the OpenSSL set-up
that SSL_CTX_new triggers counts as set-up, not as SSL_CTX_new, and malloc
counts for whoever called it.

Usage: profile_table.py TARNWICK.callgrind REFERENCE.callgrind [TOP]
  TOP: also list tarnwick's TOP costliest functions of each stage
"""

import re
import sys
from collections import defaultdict

LOADER = "dynamic loader: libc mapped, relocations, symbol binding"
PROGRAM = "the program's own code, and libc work it asks for"

# (stage, pattern on the function name); the first match wins.
STAGES = [
    (
        "trust store: CA bundle parsed and freed / issuer looked up in the directory",
        r"X509_STORE_load_(file|path|locations)(_ex)?|X509_load_cert_(crl_)?file(_ex)?|SSL_CTX_load_verify_\w+"
        r"|by_(file|dir)_ctrl(_ex)?|get_cert_by_subject(_ex)?|Curl_ssl_setup_x509_store|X509_STORE_free",
    ),
    (
        "OpenSSL init: configuration file, providers, error strings",
        r"OPENSSL_init_(ssl|crypto)|ossl_init_\w+|CONF_modules_load\w*|ossl_config_\w+|OPENSSL_config"
        r"|ossl_provider_activate\w*|provider_activate|ossl_default_provider_init",
    ),
    ("RNG set-up: DRBGs created and seeded", r"rand_new_drbg|RAND_get0_(primary|public|private)|ossl_rand_drbg_new"),
    ("SSL_CTX creation: cipher, group and signature tables", r"SSL_CTX_new(_ex)?"),
    ("certificate chain and host name verification", r"ssl_verify_cert_chain|X509_verify_cert|X509_check_host"),
    ("TLS handshake: key exchange, signatures, record layer", r"SSL_do_handshake|SSL_connect|ossl_statem_connect"),
    ("request and reply over TLS (records after the handshake)", r"SSL_(read|write|peek)(_ex)?|ssl3_(read|write)_bytes"),
    ("name resolution (getaddrinfo)", r"getaddrinfo|gaih_inet\w*"),
    ("resolver thread: created, started, joined", r"getaddrinfo_thread|Curl_thread_(create|join)|pthread_create\S*|start_thread|pthread_join\S*"),
    ("HTTP/2 framing (nghttp2 / hand-written frames)", r"nghttp2_\w+"),
    ("libcurl global init", r"curl_global_init\w*|Curl_ssl_init|global_init"),
    ("libcurl transfer machinery: handles, connection filters, clean-up", r"curl_\w+|Curl_\w+|multi_\w+|cf_\w+"),
    ("exit: library teardown, static destructors", r"exit|__run_exit_handlers|OPENSSL_cleanup|_IO_cleanup|_dl_fini"),
    (
        "C++ runtime and static constructors before main",
        r"_GLOBAL__sub_I\w*|std::ios_base::Init::Init\(\)|__static_initialization\w*|frame_dummy"
        r"|\(anonymous namespace\)::pool::pool\(\)|std::locale::\w+.*",
    ),
    (PROGRAM, r"main|\(below main\)|__libc_start_main\S*|__libc_start_call_main|tw::.*"),
]
COMPILED = [(name, re.compile(rf"^(?:{pattern})(?:'\d+)?$")) for name, pattern in STAGES]
IR, SYSCALLS = 0, 1


def qualified(name, ob):
    """Functions without a symbol are named by their object and address."""
    if re.match(r"^0x[0-9a-f]+$", name) and ob:
        return f"{ob.rsplit('/', 1)[-1]}:{name}"
    return name


def parse(path):
    """Own cost per function and inclusive cost per call arc, as [Ir,
    syscalls]; each function's object; the program's totals."""
    names = {"fn": {}, "ob": {}}
    own = defaultdict(lambda: [0, 0])
    arcs = defaultdict(lambda: [0, 0])
    objects = {}
    events = []
    ob = fn = callee = callee_ob = None
    in_call = False

    def name_of(kind, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind][m.group(1)]

    def costs(fields):
        values = dict(zip(events, (int(v) for v in fields[1:])))
        return [values.get("Ir", 0), values.get("sysCount", 0)]

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, eq, value = line.partition("=")
            if eq and key in ("ob", "cob", "fn", "cfn", "fl", "fi", "fe", "cfi", "cfl"):
                if key == "ob":
                    ob = name_of("ob", value)
                elif key == "cob":
                    callee_ob = name_of("ob", value)
                elif key == "fn":
                    fn = qualified(name_of("fn", value), ob)
                    objects[fn] = ob
                elif key == "cfn":
                    callee = name_of("fn", value)
                continue
            if line.startswith("events:"):
                events = line.split()[1:]
                continue
            if line.startswith("calls="):
                in_call = True
                continue
            if not (line[0].isdigit() or line[0] in "+-*"):
                continue  # other header lines
            c = costs(line.split())
            if in_call:  # the line after calls=: the call's inclusive cost
                target_ob = callee_ob or ob
                target = qualified(callee, target_ob)
                objects.setdefault(target, target_ob)
                if target != fn:
                    arcs[(fn, target)][IR] += c[IR]
                    arcs[(fn, target)][SYSCALLS] += c[SYSCALLS]
                in_call = False
                callee_ob = None
            else:
                own[fn][IR] += c[IR]
                own[fn][SYSCALLS] += c[SYSCALLS]
    return own, arcs, objects


def baseName(name):
    """The function itself, without the callers and the recursion depth
    callgrind adds with --separate-callers and --separate-recs."""
    return re.sub(r"'\d+$", "", name.split("'", 1)[0]) if "'" in name else name


def stageOf(name, ob):
    name = baseName(name)
    for stage, pattern in COMPILED:
        if pattern.match(name):
            return stage
    if ob and "/ld-linux" in ob:
        return LOADER
    return None


def callersFirst(nodes, out):
    """The arcs that close cycles (found depth-first), and the number of the
    other arcs into each node."""
    state = {}
    back = set()
    for start in sorted(nodes):
        if start in state:
            continue
        state[start] = 1
        stack = [(start, iter(out[start]))]
        while stack:
            node, it = stack[-1]
            for g, _ in it:
                if state.get(g) == 1:
                    back.add((node, g))
                elif g not in state:
                    state[g] = 1
                    stack.append((g, iter(out[g])))
                    break
            else:
                state[node] = 2
                stack.pop()
    pending = defaultdict(int)
    for node in nodes:
        for g, _ in out[node]:
            if (node, g) not in back:
                pending[g] += 1
    return back, pending


def attribute(path):
    """Cost per stage ([Ir, syscalls]) and per stage and function."""
    own, arcs, objects = parse(path)
    nodes = set(own) | {f for f, _ in arcs} | {g for _, g in arcs}
    out = defaultdict(list)
    for (f, g), c in arcs.items():
        out[f].append((g, c[IR]))
    back, pending = callersFirst(nodes, out)
    flow = defaultdict(lambda: defaultdict(float))
    ready = [n for n in nodes if pending[n] == 0]
    stages = defaultdict(lambda: [0.0, 0.0])
    detail = defaultdict(lambda: defaultdict(lambda: [0.0, 0.0]))
    while ready:
        f = ready.pop()
        named = stageOf(f, objects.get(f))
        if named:
            share = {named: 1.0}
        else:
            into = sum(flow[f].values())
            share = {k: v / into for k, v in flow[f].items()} if into > 0 else {PROGRAM: 1.0}
        mine = own.get(f, [0, 0])
        for k, part in share.items():
            stages[k][IR] += mine[IR] * part
            stages[k][SYSCALLS] += mine[SYSCALLS] * part
            detail[k][baseName(f)][IR] += mine[IR] * part
            detail[k][baseName(f)][SYSCALLS] += mine[SYSCALLS] * part
        for g, c in out[f]:
            if (f, g) in back:
                continue
            for k, part in share.items():
                flow[g][k] += c * part
            pending[g] -= 1
            if pending[g] == 0:
                ready.append(g)
    total = [sum(c[IR] for c in own.values()), sum(c[SYSCALLS] for c in own.values())]
    return stages, detail, total


def main():
    ours, our_detail, our_total = attribute(sys.argv[1])
    ref, _, ref_total = attribute(sys.argv[2])
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    m = 1e6
    excess = our_total[IR] - ref_total[IR]
    print(
        f"one request: tarnwick {our_total[IR] / m:.1f} M instructions and {our_total[SYSCALLS]} system calls, "
        f"the reference {ref_total[IR] / m:.1f} M and {ref_total[SYSCALLS]}"
    )
    print()
    print(f"{'stage':<78}{'tarnwick':>9}{'% of t':>8}{'ref':>8}{'t - ref':>9}{'% of t-ref':>11}{'calls t/ref':>13}")
    rows = []
    for stage in [name for name, _ in STAGES] + [LOADER]:
        rows.append((stage, ours.get(stage, [0.0, 0.0]), ref.get(stage, [0.0, 0.0])))
    rows.sort(key=lambda r: r[2][IR] - r[1][IR])
    for stage, a, b in rows:
        d = a[IR] - b[IR]
        print(
            f"{stage:<78}{a[IR] / m:>9.2f}{100 * a[IR] / our_total[IR]:>7.1f}%{b[IR] / m:>8.2f}{d / m:>9.2f}"
            f"{100 * d / excess if excess else 0:>10.1f}%{f'{a[SYSCALLS]:.0f}/{b[SYSCALLS]:.0f}':>13}"
        )
    print(
        f"{'total':<78}{our_total[IR] / m:>9.2f}{100.0:>7.1f}%{ref_total[IR] / m:>8.2f}{excess / m:>9.2f}"
        f"{100.0:>10.1f}%{f'{our_total[SYSCALLS]}/{ref_total[SYSCALLS]}':>13}"
    )
    rng, ctx = STAGES[2][0], STAGES[3][0]
    both = [sum(side.get(k, [0.0])[IR] for k in (rng, ctx)) / m for side in (ours, ref)]
    print("(instructions: millions, callgrind's Ir, user space only. calls: system calls, counted under")
    print(" valgrind, where clock_gettime and time are system calls; natively they are not.")
    print(" OpenSSL builds its algorithm tables on first use, in whichever of RNG set-up and SSL_CTX")
    print(f" creation comes first: the two together are {both[0]:.2f} M for tarnwick, {both[1]:.2f} M for the reference.)")
    if top:
        print()
        print(f"tarnwick's {top} costliest functions of each stage: own instructions (millions), system calls")
        for stage, _, _ in rows:
            print(f"  {stage}")
            costliest = sorted(our_detail[stage].items(), key=lambda kv: (-kv[1][IR], -kv[1][SYSCALLS]))[:top]
            busiest = sorted(our_detail[stage].items(), key=lambda kv: -kv[1][SYSCALLS])[:top]
            for f, c in costliest + [kv for kv in busiest if kv not in costliest and kv[1][SYSCALLS] >= 1]:
                print(f"    {c[IR] / m:>8.2f} {c[SYSCALLS]:>5.0f}  {f[:110]}")


if __name__ == "__main__":
    main()
