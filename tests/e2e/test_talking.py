"""Talking to a device from the real binary on socat ptys: the Enter key's
line ending, pastes and bursts sent whole, the pauses of --char-delay and
--line-delay. The far end is the pair's other pty, read by a thread that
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


def paste(d, text):
    """Paste `text` into the pane as the terminal does, bracketed (the
    display asks for that); tmux turns each LF into CR."""
    d.tmux.run("set-buffer", "-b", "talk", text)
    d.tmux.run("paste-buffer", "-p", "-d", "-b", "talk", "-t", d.target)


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


@pytest.mark.alone
def test_a_paste_is_sent_whole_at_the_char_delay(tmux, tmp_path, ptypair, far):
    text = "".join(chr(ord("a") + i % 26) for i in range(4000))
    d = display(tmux, tmp_path, ptypair, "--char-delay", "1")
    paste(d, text)
    far.wait_for(text.encode(), timeout=30)
    times = far.times()
    span = times[-1] - times[0]
    # About a millisecond a byte: never faster, and not much slower.
    assert 3999 * 0.001 <= span < 3999 * 0.002, span
    d.quit()


def test_a_burst_of_keys_longer_than_the_ring_is_sent_whole(tmux, tmp_path, ptypair, far):
    text = "".join(chr(ord("A") + i % 26) for i in range(3000))
    d = display(tmux, tmp_path, ptypair, "-b", "9600")
    d.type(text)
    far.wait_for(text.encode(), timeout=30)
    d.quit()


@pytest.mark.alone
def test_line_delay_spaces_the_lines(tmux, tmp_path, ptypair, far):
    d = display(tmux, tmp_path, ptypair, "--line-delay", "50")
    paste(d, "l1\nl2\nl3\n")
    far.wait_for(b"l1\rl2\rl3\r")
    times = far.times()
    data = far.data()
    for end in (2, 5):
        assert data[end] == ord("\r")
        gap = times[end + 1] - times[end]
        # The pause runs from the line's end handed to the port, whose
        # delivery at the far end may lag a moment behind.
        assert 0.045 <= gap < 0.2, (end, gap)
    d.quit()


def test_line_mode_sends_the_line_at_enter_and_up_recalls_it(tmux, tmp_path, ptypair, far):
    d = display(tmux, tmp_path, ptypair, "--enter", "crlf")
    d.key("C-t", "l")
    d.wait_row(24, lambda r: r.startswith(" Line: "), "line mode")
    d.type("AT+GMR")
    d.wait_row(24, lambda r: r.startswith(" Line: AT+GMR "), "the line on row 24")
    time.sleep(0.3)
    assert far.data() == b""
    d.key("Enter")
    far.wait_for(b"AT+GMR\r\n")
    d.wait_row(24, lambda r: r.rstrip() == " Line:", "a new line")
    d.key("Up")
    d.wait_row(24, lambda r: r.startswith(" Line: AT+GMR "), "the line recalled")
    d.key("Enter")
    far.wait_for(b"AT+GMR\r\nAT+GMR\r\n")
    d.key("C-t", "l")
    d.wait_row(24, lambda r: r[1:5] == "COM1", "the status line back")
    d.quit()


def test_hex_input_sends_those_bytes_and_a_bad_digit_nothing(tmux, tmp_path, ptypair, far):
    d = display(tmux, tmp_path, ptypair)
    d.key("C-t", "h")
    d.wait_row(24, lambda r: r.startswith(" Hex: "), "the hex field")
    d.type("41 54 0g")
    d.key("Enter")
    d.wait_row(0, lambda r: r.startswith("Not a hex digit at column 6"), "the bad digit named")
    assert far.data() == b""
    d.key("Escape")
    d.wait_row(24, lambda r: r[1:5] == "COM1", "the field forgotten")
    d.key("C-t", "h")
    d.wait_row(24, lambda r: r.startswith(" Hex: "), "the hex field")
    d.type("41 54 0d")
    d.key("Enter")
    far.wait_for(b"AT\r")
    d.quit()


def test_a_bracketed_paste_is_text_not_keys(tmux, tmp_path, ptypair, far):
    """The display asks the terminal to mark pastes: a pasted Ctrl-T q and an
    escape sequence go down the line as they are, and the display runs on."""
    d = display(tmux, tmp_path, ptypair)
    paste(d, "a\x14q\x1b[Ab")
    far.wait_for(b"a\x14q\x1b[Ab")
    d.wait_row(24, lambda r: r[1:5] == "COM1", "the display still running")
    d.type("c")
    far.wait_for(b"a\x14q\x1b[Abc")
    d.quit()
