"""Each shell's completion, called in that shell: the command word first,
then the options of that command read as the program reads them (one or two
dashes, the value separate or after "="), none given twice, nothing where a
value goes or where the program stops reading options."""

import subprocess
from pathlib import Path

import pytest

from conftest import COMPLETIONS, tool

HERE = Path(__file__).resolve().parent

COMMANDS = ["check", "logs", "plan", "profile"]
CHECK = ["a", "password", "sha1_hex", "sha512_30"]


def options(dashes, *names):
    """These options and the help switches, each with the given dashes."""
    return [dashes + name for name in [*names, "h", "help"]]


# (the line typed before Tab, the candidates expected)
CASES = [
    # The command word goes first; nothing follows a word that is not a command.
    pytest.param("tarnwick ", COMMANDS, id="command"),
    pytest.param("tarnwick p", ["plan", "profile"], id="command-prefix"),
    pytest.param("tarnwick -", [], id="option-before-command"),
    pytest.param("tarnwick frob -", [], id="unknown-command"),
    # Each command's options: one dash after "-" and where only an option can go, two after "--".
    pytest.param("tarnwick check ", options("-", *CHECK), id="check-empty"),
    pytest.param("tarnwick check -", options("-", *CHECK), id="check-options"),
    pytest.param("tarnwick check --", options("--", *CHECK), id="check-two-dash"),
    pytest.param("tarnwick check -sha", ["-sha1_hex", "-sha512_30"], id="check-option-prefix"),
    pytest.param("tarnwick check --pa", ["--password"], id="two-dash-prefix"),
    pytest.param("tarnwick check --he", ["--help"], id="help-prefix"),
    pytest.param("tarnwick logs -", options("-", "a"), id="logs-options"),
    pytest.param("tarnwick plan -", options("-", "a"), id="plan-options"),
    pytest.param("tarnwick profile --", options("--", "a"), id="profile-two-dash"),
    pytest.param("tarnwick logs -pass", [], id="logs-takes-no-password"),
    pytest.param("tarnwick check h", [], id="word-that-is-no-option"),
    # Nothing where a value goes, separate or attached, even a value that starts with a dash.
    pytest.param("tarnwick check -a ", [], id="key-value"),
    pytest.param("tarnwick check --a ", [], id="two-dash-key-value"),
    pytest.param("tarnwick check -password ", [], id="password-value"),
    pytest.param("tarnwick check --sha512_30 -", [], id="value-with-dash"),
    pytest.param("tarnwick logs -password ", [], id="value-of-option-not-offered"),
    pytest.param("tarnwick check -a=", [], id="attached-value"),
    pytest.param("tarnwick check --password=-", [], id="two-dash-attached-value"),
    # An option given in any form is not offered again; a value that looks like an option is a value.
    pytest.param("tarnwick check -a tw_xxx -s", ["-sha1_hex", "-sha512_30"], id="after-a-value"),
    pytest.param("tarnwick check -a tw_xxx ", options("-", *CHECK[1:]), id="given-then-empty"),
    pytest.param("tarnwick check --a tw_xxx -", options("-", *CHECK[1:]), id="given-two-dash"),
    pytest.param("tarnwick check -a=tw_xxx -", options("-", *CHECK[1:]), id="given-attached"),
    pytest.param("tarnwick check --a=tw_xxx --", options("--", *CHECK[1:]), id="given-two-dash-attached"),
    pytest.param("tarnwick check -password x --sha1_hex=y -", options("-", "a", "sha512_30"), id="two-given"),
    pytest.param("tarnwick check -password -a -", options("-", "a", "sha1_hex", "sha512_30"), id="option-as-value"),
    pytest.param("tarnwick logs -a tw_xxx -", options("-"), id="logs-given"),
    pytest.param("tarnwick plan -sha1_hex=x -", options("-", "a"), id="plan-given-other-option"),
    # Where the program stops reading options, nothing is offered.
    pytest.param("tarnwick check stray -", [], id="stray-word"),
    pytest.param("tarnwick check -a tw_xxx stray -", [], id="stray-word-after-value"),
    pytest.param("tarnwick check - -", [], id="lone-dash"),
    pytest.param("tarnwick check -- -", [], id="double-dash"),
    pytest.param("tarnwick check -a=tw_xxx -- -", [], id="double-dash-after-option"),
    pytest.param("tarnwick check -h -", [], id="after-help"),
    pytest.param("tarnwick logs --help --", [], id="after-two-dash-help"),
    pytest.param("tarnwick check -x -", [], id="after-unknown-option"),
    pytest.param("tarnwick check ---a x -", [], id="after-bad-syntax"),
]


def bash(line):
    tool("bash")
    return ["/usr/bin/python3", str(HERE / "bash-candidates.py"), str(COMPLETIONS / "tarnwick.bash"), line]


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
