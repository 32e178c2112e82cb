"""The release folder to check: --release-dir (scripts/release-manifest.py's --out)."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))


def pytest_addoption(parser):
    parser.addoption("--release-dir", help="the folder scripts/release-manifest.py wrote (build-dist)")


def pytest_configure(config):
    folder = config.getoption("release_dir")
    if not folder or not Path(folder).is_dir():
        raise pytest.UsageError("--release-dir must name the folder scripts/release-manifest.py wrote")
    config.release_dir = Path(folder).resolve()
