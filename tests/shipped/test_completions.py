"""Each shell's completion, called in that shell: the command word first,
then the options of that command, nothing where a value goes."""

import subprocess
from pathlib import Path

import pytest

from conftest import COMPLETIONS, tool

HERE = Path(__file__).resolve().parent

COMMANDS = ["check", "logs", "plan", "profile"]
CHECK_OPTIONS = ["-a", "-password", "-sha1_hex", "-sha512_30"]

# (the line typed before Tab, the candidates expected)
CASES = [
    pytest.param("tarnwick ", COMMANDS, id="command"),
    pytest.param("tarnwick p", ["plan", "profile"], id="command-prefix"),
    pytest.param("tarnwick check -", CHECK_OPTIONS, id="check-options"),
    pytest.param("tarnwick check -sha", ["-sha1_hex", "-sha512_30"], id="check-option-prefix"),
    pytest.param("tarnwick check -a tw_xxx -s", ["-sha1_hex", "-sha512_30"], id="after-a-value"),
    pytest.param("tarnwick logs -", ["-a"], id="logs-options"),
    pytest.param("tarnwick plan -", ["-a"], id="plan-options"),
    pytest.param("tarnwick profile -", ["-a"], id="profile-options"),
    pytest.param("tarnwick check -a ", [], id="key-value"),
    pytest.param("tarnwick check -password ", [], id="password-value"),
    pytest.param("tarnwick frob -", [], id="unknown-command"),
]

BASH = r'''
line=$2
source "$1"
# The function that "complete -F" registered for tarnwick.
set -- $(complete -p tarnwick)
while [ "$1" != -F ]; do shift; done
fn=$2
read -ra COMP_WORDS <<<"$line"
[ "${line% }" != "$line" ] && COMP_WORDS+=("")
COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"$fn" tarnwick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


def bash(line):
    return [tool("bash"), "--norc", "--noprofile", "-c", BASH, "bash", str(COMPLETIONS / "tarnwick.bash"),
            line]


def zsh(line):
    return [tool("zsh"), "-f", str(HERE / "zsh-candidates.zsh"), str(COMPLETIONS), line]


def fish(line):
    # complete -C prints "candidate<TAB>description" lines.
    return [tool("fish"), "--no-config", "-c",
            'source $argv[1]; for c in (complete -C $argv[2]); string split -f1 \\t -- $c; end',
            str(COMPLETIONS / "tarnwick.fish"), line]


@pytest.mark.parametrize("shell", [bash, zsh, fish], ids=["bash", "zsh", "fish"])
@pytest.mark.parametrize("line,expected", CASES)
def test_candidates(shell, line, expected):
    proc = subprocess.run(shell(line), capture_output=True, timeout=30, stdin=subprocess.DEVNULL)

    assert (proc.returncode, proc.stderr) == (0, b"")
    assert sorted(proc.stdout.decode().split()) == sorted(expected)
