"""The examples of the README and the man page, run as written against the
local service: the README's shown output must be what the program prints,
the man page's examples must succeed."""

import re
import subprocess
from pathlib import Path

import pytest

from harness import observe_output, start_service
from support import BIN

TOP = Path(__file__).resolve().parent.parent.parent
PORT = 8443  # where the README and the man page have the local service listen


@pytest.fixture
def tree(tmp_path):
    """A folder laid out as the source tree the README speaks of, with the
    service its examples use running: build/tarnwick and build/service/."""
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "tarnwick").symlink_to(BIN)
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "tarnwick").symlink_to(BIN)
    service = start_service(tmp_path / "build" / "service", port=PORT)
    yield tmp_path, service
    service.stop()


def run(script, cwd, stdin=b""):
    env = {"PATH": f"{cwd / 'bin'}:/usr/bin:/bin", "HOME": str(cwd), "LC_ALL": "C.UTF-8"}
    proc = subprocess.run(["bash", "-e", "-c", script], cwd=cwd, env=env, input=stdin, capture_output=True,
                          timeout=60)
    observe_output(f"stdout of {script!r}", proc.stdout)
    observe_output(f"stderr of {script!r}", proc.stderr)
    return proc


def readme_blocks(kind):
    return re.findall(rf"^```{kind}\n(.*?)^```$", (TOP / "README.md").read_text(), flags=re.M | re.S)


def console_examples(block):
    """(command, the output shown under it) for each "$ " line of a console block."""
    examples = []
    for part in re.split(r"^\$ ", block, flags=re.M)[1:]:
        command, _, shown = part.partition("\n")
        examples.append((command, shown.removesuffix("\n\n").removesuffix("\n") + "\n"))
    return examples


def test_readme_first_check(tree):
    cwd, service = tree
    setup = next(b for b in readme_blocks("sh") if "TARNWICK_API_KEY" in b)
    # The service line starts what the fixture already runs; the rest is run as written.
    exports = "\n".join(line for line in setup.splitlines() if not line.startswith("scripts/service"))
    assert f"--port {PORT}" in setup
    assert service.facts["keys"]["free"] in exports, "the README's demo key is the service's"
    (console,) = readme_blocks("console")
    examples = console_examples(console)
    assert len(examples) >= 2
    for command, shown in examples:
        proc = run(exports + "\n" + command, cwd)
        assert (proc.returncode, proc.stderr) == (0, b""), command
        assert proc.stdout.decode() == shown, command


def man_examples():
    page = (TOP / "man" / "tarnwick.1").read_text()
    section = page.split(".SH EXAMPLES", 1)[1].split("\n.SH ", 1)[0]
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE$", section, flags=re.M | re.S)
    return [block.replace("\\-", "-").replace("\\e", "\\") for block in blocks]


def test_man_page_examples(tree):
    cwd, service = tree
    key = service.facts["keys"]["free"]
    blocks = man_examples()
    assert len(blocks) >= 3
    env = (f"export HTTPS_PROXY=http://127.0.0.1:{PORT} SSL_CERT_FILE={service.facts['ca']}"
           f" TARNWICK_API_KEY={key}\n")
    for block in blocks:
        # What the examples read at their prompts: the key, then a password.
        proc = run(env + block, cwd, stdin=f"{key}\nP@ssw0rd1\n".encode())
        assert (proc.returncode, proc.stderr) == (0, b""), block
        statuses = re.findall(rb"^\xe2\x9c\x85 200 OK$", proc.stdout, flags=re.M)
        assert len(statuses) == block.count("tarnwick "), (block, proc.stdout)
