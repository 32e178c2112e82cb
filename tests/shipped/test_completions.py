"""Each shell's completion, called in that shell: the command word first,
then the options of that command read as the program reads them (one or two
dashes, the value separate or after "="), none given twice, nothing where a
value goes or where the program stops reading options."""

import os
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


BASH_FILE = "share/bash-completion/completions/tarnwick"
FISH_FILE = "share/fish/vendor_completions.d/tarnwick.fish"

# (the install prefix, the files installed under it: one for each shell)
LAYOUTS = [
    pytest.param("/usr", [BASH_FILE, FISH_FILE, "share/zsh/vendor-completions/_tarnwick"], id="usr"),
    pytest.param("/usr/local", [BASH_FILE, FISH_FILE, "share/zsh/site-functions/_tarnwick"], id="usr-local"),
    pytest.param("/opt/tw", [BASH_FILE, FISH_FILE, "share/zsh/site-functions/_tarnwick"], id="other"),
]

# The completions folder alone, in a project of its own: configured once with
# the default prefix, then installed under each prefix into a DESTDIR.
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(completions NONE)
set(CMAKE_INSTALL_LIBDIR lib)
include(GNUInstallDirs)
add_subdirectory({source} completions)
"""


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """Prefix -> the files installed under it, each relative to the prefix."""
    top = tmp_path_factory.mktemp("install")
    (top / "CMakeLists.txt").write_text(PROJECT.format(source=COMPLETIONS))
    env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_DIRS"}
    cmake = tool("cmake")

    def run(*args, **kw):
        proc = subprocess.run(args, capture_output=True, timeout=120, **kw)
        assert proc.returncode == 0, proc.stdout.decode() + proc.stderr.decode()

    run(cmake, "-S", top, "-B", top / "build", env=env)
    files = {}
    for param in LAYOUTS:
        prefix = param.values[0]
        dest = top / "dest" / prefix.strip("/")
        run(cmake, "--install", top / "build", "--prefix", prefix, env={**env, "DESTDIR": str(dest)})
        root = dest / prefix.lstrip("/")
        files[prefix] = sorted(str(f.relative_to(root)) for f in dest.rglob("*") if f.is_file())
    return files


@pytest.mark.parametrize("prefix,files", LAYOUTS)
def test_install_folders(installed, prefix, files):
    assert installed[prefix] == files


# (the prefix, XDG_DATA_DIRS): fish searches a vendor folder under XDG_DATA_DIRS
# entries, or under its own data folder where that variable is unset.
SEARCHED = [
    pytest.param("/usr", None, id="usr"),
    pytest.param("/usr/local", "/usr/local/share:/usr/share", id="usr-local"),
]


@pytest.mark.parametrize("prefix,xdg_data_dirs", SEARCHED)
def test_shells_search_install_folders(installed, tmp_path, prefix, xdg_data_dirs):
    folders = {Path(f).name: str(Path(prefix, f).parent) for f in installed[prefix]}
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "XDG_CONFIG_HOME": str(tmp_path)}
    if xdg_data_dirs is not None:
        env["XDG_DATA_DIRS"] = xdg_data_dirs
    zsh = subprocess.run([tool("zsh"), "-c", "print -rl -- $fpath"], capture_output=True, env=env, timeout=30)
    fish = subprocess.run([tool("fish"), "-c", "printf '%s\\n' $fish_complete_path"], capture_output=True, env=env,
                          timeout=30)

    assert folders["_tarnwick"] in zsh.stdout.decode().splitlines()
    assert folders["tarnwick.fish"] in fish.stdout.decode().splitlines()
