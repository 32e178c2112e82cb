"""Shared set-up for the tests of what ships beside the binary: the man page
and the shell completions. Paths come from ctest's environment."""

import os
import shutil
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
COMPLETIONS = SOURCE / "completions"


def tool(name):
    """The path of a program the test needs; skipped without it, except in CI."""
    path = shutil.which(name)
    if path is None:
        message = f"needs {name} (scripts/deps.sh test installs it)"
        if os.environ.get("CI") == "true":
            pytest.fail(message)
        pytest.skip(message)
    return path
