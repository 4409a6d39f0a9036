"""Talking to a device from the real binary on socat ptys: the Enter key's
line ending. The far end is the pair's other pty, read by a thread that
keeps every byte with the time it arrived."""
import os
import threading
import time

import pytest

from conftest import wait_until
from test_dialogs import Display

TERM = {"TERM": "tmux-256color"}


class FarEnd:
    """The other pty of the pair: what arrives, each chunk with its time."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.chunks = []
        self.lock = threading.Lock()
        self.stopping = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        import select
        while not self.stopping:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            now = time.monotonic()
            with self.lock:
                self.chunks.append((now, data))

    def data(self):
        with self.lock:
            return b"".join(d for _, d in self.chunks)

    def times(self):
        """The arrival time of every byte, in order."""
        with self.lock:
            return [t for t, d in self.chunks for _ in d]

    def wait_for(self, want, timeout=10):
        return wait_until(lambda: self.data() == want, timeout, what=f"{want!r} at the far end")

    def close(self):
        self.stopping = True
        self.reader.join(2)
        os.close(self.fd)


@pytest.fixture
def far(ptypair):
    f = FarEnd(ptypair.b)
    yield f
    f.close()


def display(tmux, tmp_path, ptypair, *args):
    return Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.a, **TERM}, args=list(args))


@pytest.mark.parametrize("enter, arrives", [
    ([], b"at\r"),
    (["--enter", "crlf"], b"at\r\n"),
    (["--enter", "lf"], b"at\n"),
], ids=["cr", "crlf", "lf"])
def test_enter_sends_the_ending_given(tmux, tmp_path, ptypair, far, enter, arrives):
    d = display(tmux, tmp_path, ptypair, *enter)
    d.type("at")
    d.key("Enter")
    far.wait_for(arrives)
    d.quit()
    assert far.data() == arrives
