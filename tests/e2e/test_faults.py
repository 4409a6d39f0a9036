"""Faults of full disks and unusable terminals in the real binary, in tmux:
a capture that fills its disk stops and says so while the display goes on,
and a terminal that cannot place the cursor is refused like an unknown one."""
import os
import subprocess
import threading

import pytest

from test_dialogs import Display
from conftest import binary
from test_transfer import environment

TERM = {"TERM": "tmux-256color"}


@pytest.fixture
def smalldisk(tmp_path):
    """A tmpfs of 1 MiB (CI runs as root and may mount one)."""
    where = tmp_path / "small"
    where.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(where)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    yield where
    subprocess.run(["umount", "-l", str(where)], capture_output=True)


def test_a_capture_that_fills_its_disk_stops_and_says_so(tmux, smalldisk, ptypair):
    d = Display(tmux, smalldisk, {**environment(), **TERM}, args=["-p", ptypair.a, "-b", "921600"])
    d.capture("CAP.BIN")
    data = os.urandom(3 << 20)

    def flood():
        with open(ptypair.b, "wb", buffering=0) as far:
            far.write(data)

    writer = threading.Thread(target=flood, daemon=True)
    writer.start()
    d.wait_row(0, lambda r: r.startswith("Capture stopped: No space left on device"), "the message",
               timeout=60)
    # The name is gone from the file row; what was written is an exact prefix.
    assert d.row(23, 0, 40).strip() == ""
    kept = (smalldisk / "CAP.BIN").read_bytes()
    assert 0 < len(kept) < len(data) and data.startswith(kept)
    # The display goes on: the rest still arrives, and F10 ends it well.
    writer.join(60)
    assert not writer.is_alive()
    d.quit()


@pytest.mark.parametrize("term, why", [("dumb", "cannot place the cursor"),
                                       ("no-such-terminal", "unknown terminal type")])
def test_a_terminal_that_cannot_show_the_page_is_refused_in_one_line(tmux, tmp_path, term, why):
    target = tmux.start([binary()], cwd=str(tmp_path), env={"QUOLAN_COM1": "loop", "TERM": term}, width=200)
    assert tmux.exit_status(target) == 2
    lines = [line for line in tmux.screen(target).split("\n") if line.strip()]
    assert len(lines) == 2 and why in lines[0] and lines[1] == "[exit 2]", lines
