#!/usr/bin/python3
"""bash-candidates.py FILE LINE

Prints, one per line, the candidates that bash's programmable completion
offers when Tab is pressed at the end of LINE, with the completion file FILE
sourced. An interactive bash runs on a pseudo-terminal, so that readline
splits the line into COMP_WORDS as it does for a person typing; the function
that FILE registers for tarnwick is wrapped so that it prints COMPREPLY, and
whatever it writes to standard error, between markers that the echo of the
typed commands cannot contain. Its standard error is passed on as ours.
"""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time

SETUP = r"""PS1= PS2=
source "$TW_FILE"
set -- $(complete -p tarnwick)
while [ $# -gt 0 ] && [ "$1" != -F ]; do shift; done
tw_fn=$2
tw_probe() {
  "$tw_fn" "$@" 2>"$TW_ERR"
  printf '<<%s>>\n' $((20+1))
  printf 'tw-candidate:%s\n' "${COMPREPLY[@]}"
  printf '<<%s>>\n' $((40+2))
}
eval "$(complete -p tarnwick | sed "s/ -F $tw_fn / -F tw_probe /")"
"""

# The caller bounds the time as well; this bound ends the shell even so.
DEADLINE = 20


def complete(file, line, err):
    """The terminal output of an interactive bash that sources FILE and gets LINE and Tab typed."""
    env = {"PATH": "/usr/bin:/bin", "TERM": "dumb", "INPUTRC": "/dev/null", "HOME": "/nonexistent",
           "TW_FILE": file, "TW_ERR": err}
    leader, follower = pty.openpty()
    shell = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], stdin=follower, stdout=follower,
                             stderr=follower, env=env, start_new_session=True)
    os.close(follower)
    out = b""
    try:
        os.write(leader, SETUP.encode() + line.encode() + b"\t")
        end = time.monotonic() + DEADLINE
        while b"<<42>>" not in out:
            left = end - time.monotonic()
            if left <= 0 or not select.select([leader], [], [], left)[0]:
                sys.exit("bash-candidates: no completion within the time bound:\n" + out.decode(errors="replace"))
            try:
                out += os.read(leader, 4096)
            except OSError:  # the shell has ended
                sys.exit("bash-candidates: bash ended:\n" + out.decode(errors="replace"))
    finally:
        shell.kill()
        shell.wait()
        os.close(leader)
    return out.decode().replace("\r", "")


def main():
    with tempfile.TemporaryDirectory(prefix="bash-candidates.") as folder:
        err = os.path.join(folder, "stderr")
        out = complete(sys.argv[1], sys.argv[2], err)
        with open(err, "rb") as f:
            sys.stderr.buffer.write(f.read())
    for line in out.split("<<21>>", 1)[1].splitlines():
        if line.startswith("tw-candidate:") and line != "tw-candidate:":
            print(line.removeprefix("tw-candidate:"))


main()
