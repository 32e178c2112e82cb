"""The manual page: lint-clean, rendered by man, and in step with the program."""

import os
import re
import subprocess

import pytest

from conftest import tool

PAGE = os.environ.get("TARNWICK_MAN_PAGE", "")
VERSION = os.environ.get("TARNWICK_VERSION", "")
BIN = os.environ.get("TARNWICK_BIN", "")


@pytest.fixture(scope="module")
def rendered():
    """The page as man shows it, 80 columns wide, plain text."""
    env = {"PATH": "/usr/bin:/bin", "MANWIDTH": "80", "LC_ALL": "C.UTF-8", "MAN_KEEP_FORMATTING": ""}
    proc = subprocess.run([tool("man"), "--warnings=w", "-l", PAGE], capture_output=True, env=env, timeout=30)
    assert (proc.returncode, proc.stderr) == (0, b"")
    return proc.stdout.decode()


def sections(text):
    """Section name -> its text, from rendered output (headings start in column 0)."""
    parts = re.split(r"^(\S[^\n]*)\n", text, flags=re.M)
    return {parts[i].strip(): parts[i + 1] for i in range(1, len(parts) - 1, 2)}


def test_page_is_lint_clean():
    assert PAGE, "TARNWICK_MAN_PAGE must name the configured page"
    proc = subprocess.run([tool("mandoc"), "-T", "lint", "-W", "all", PAGE], capture_output=True, timeout=30)

    assert (proc.returncode, proc.stdout + proc.stderr) == (0, b"")


def test_man_renders_the_page_with_its_version(rendered):
    lines = rendered.strip().splitlines()
    names = [name for name in sections(rendered) if name.isupper()]

    assert lines[0].split() == ["TARNWICK(1)", "User", "Commands", "TARNWICK(1)"]
    assert lines[-1].split()[:2] == ["tarnwick", VERSION]
    assert "@VERSION@" not in rendered
    required = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
                "EXAMPLES", "SECURITY"]
    assert [name for name in names if name in required] == required


def test_page_documents_every_command_and_option_of_the_help_screen(rendered):
    proc = subprocess.run([BIN], capture_output=True, env={"NO_COLOR": "1"}, timeout=30)
    help_text = proc.stdout.decode()
    commands = re.findall(r"^  ([a-z]+) {2,}\S", help_text, flags=re.M)
    options = re.findall(r"^  (-\w+) <(\S+)> {2,}\S", help_text, flags=re.M)
    page = sections(rendered)

    assert proc.returncode == 0 and len(commands) == 4 and len(options) == 4, help_text
    for command in commands:
        assert re.search(rf"^ {{7}}{command}\b", page["COMMANDS"], flags=re.M), command
    for option, value in options:
        assert re.search(rf"^ {{7}}{option} {value}$", page["OPTIONS"], flags=re.M), option
