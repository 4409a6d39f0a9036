"""One quolan side of the transfer, headless, against a far end played by
this script on the other end of a socat pty pair: a sender that announces
what it does not send, sizes that are no number or past 32 bits, names
that hold controls or no UTF-8, a receiver that watches the file change
under the sender, and files to send that are no regular file."""
import os
import select
import signal
import time
import tty

import pytest

from conftest import wait_until
from test_transfer import environment, sides  # noqa: F401  (the fixture)

DC1, ACK, NAK = b"\x11", b"\x06", b"\x15"
OK = "File transfer done.  OK"


class Peer:
    """The far end: raw bytes on one pty end, every read bounded in time."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def send(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.fd], [], 5)
            view = view[os.write(self.fd, view):]

    def read(self, timeout=10.0):
        """What arrives within `timeout` (b"" when nothing does)."""
        if not select.select([self.fd], [], [], timeout)[0]:
            return b""
        try:
            return os.read(self.fd, 65536)
        except OSError:  # the other end closed
            return b""

    def readbyte(self, timeout=10.0):
        if not select.select([self.fd], [], [], timeout)[0]:
            raise AssertionError("the quolan side sent nothing")
        return os.read(self.fd, 1)

    def until(self, end, timeout=10.0):
        """Bytes up to `end` (not included)."""
        got = b""
        deadline = time.monotonic() + timeout
        while not got.endswith(end):
            got += self.readbyte(max(0.0, deadline - time.monotonic()))
        return got[:-len(end)]

    def drain(self, quiet=1.0):
        """Everything until the line stays quiet."""
        got = b""
        while chunk := self.read(quiet):
            got += chunk
        return got

    def close(self):
        os.close(self.fd)

    # The sender's steps: the replies it heard.
    def call(self):
        while True:
            self.send(DC1)
            if self.read(1.0).endswith(ACK):
                return

    def offer(self, name, sizetext):
        self.call()
        self.send(name + b"\0")
        replies = self.readbyte()
        if replies == ACK:
            self.send(sizetext + b"\0")
            replies += self.readbyte()
        return replies

    # The receiver's steps: the name and the size text it was given.
    def answer(self):
        self.until(DC1)
        self.send(ACK)
        name = self.until(b"\0").lstrip(DC1)
        self.send(ACK)
        size = self.until(b"\0")
        self.send(ACK)
        return name, size


@pytest.fixture
def peer(ptypair):
    p = Peer(ptypair.a)
    yield p
    p.close()


@pytest.fixture
def here(tmp_path):
    """The quolan side's directory, apart from the pty links."""
    d = tmp_path / "side"
    d.mkdir()
    return d


@pytest.fixture
def receiver(sides, ptypair, here):
    r = sides(["R", "x", "1"], here, environment(QUOLAN_COM1=ptypair.b))
    r.saw("Waiting for sender...")
    return r


NO_NUMBER, TOO_LARGE = "it is no decimal number.", "it is larger than 2147483647."


# 99999999999 was taken and cut to 2147483647.
@pytest.mark.parametrize("sizetext,why", [
    *[(t, NO_NUMBER) for t in (b"1,000,000", b"1e6", b"abc", b"", b"0x10", b"+7", b" 12", b"-")],
    (b"99999999999", TOO_LARGE), (b"2147483648", TOO_LARGE)])
def test_a_size_that_is_no_decimal_number_or_past_32_bits_is_refused(peer, receiver, here, sizetext, why):
    assert peer.offer(b"f.bin", sizetext) == ACK + NAK
    peer.send(b"x" * 100)
    assert receiver.wait() == 1
    assert receiver.lines[-2:] == [f'Refused the sender\'s size "{sizetext.decode()}": {why}', "Receiver abort."]
    assert os.listdir(here) == []


def test_the_receiver_writes_the_announced_count_and_no_more(peer, receiver, here):
    assert peer.offer(b"f.bin", b"3") == ACK + ACK
    peer.send(b"abc" + b"z" * 997)
    assert receiver.wait() == 0, receiver.lines
    assert (here / "f.bin").read_bytes() == b"abc"
    assert receiver.lines[-2:] == ["Receiving byte 3", OK]


def test_minus_zero_is_a_negative_size(peer, receiver, here):
    assert peer.offer(b"f.bin", b"-0") == ACK + NAK
    assert receiver.wait() == 1
    assert receiver.lines[-2:] == ["Internal error.  File size is negative.  err=-1",
                                   "The sender cannot read its file (it announced the size -0)."]
    assert os.listdir(here) == []


def printable(line):
    return all(" " <= ch < "\x7f" or ch > "\x9f" for ch in line) and "\ufffd" not in line


CONTROL = "Refused the sender's name: it holds a control character."
NO_UTF8 = "Refused the sender's name: it is no UTF-8 text."


@pytest.mark.parametrize("name,why", [
    (b"a\xc2\x9b2Jb", CONTROL),   # CSI 2 J in UTF-8: clears the watcher's screen
    (b"n\xc2\x85l", CONTROL),     # NEL in UTF-8
    (b"a\x9b2J", CONTROL),         # CSI as one byte, for an 8-bit terminal
    (b"caf\xe9", NO_UTF8),         # Latin-1
    (b"x\xe2\x82", NO_UTF8),      # a character cut short
])
def test_a_name_with_c1_controls_or_no_utf8_is_refused_as_c0_controls_are(peer, receiver, here, name, why):
    assert peer.offer(name, b"4") == NAK
    peer.send(b"data")
    assert receiver.wait() == 1, receiver.lines
    assert os.listdir(here) == []
    assert receiver.lines[-2:] == [why, "Receiver abort."]
    assert all(printable(line) for line in receiver.lines), receiver.lines


def test_the_received_file_reaches_the_disk_while_the_sender_pauses(peer, receiver, here):
    assert peer.offer(b"f.bin", b"100000") == ACK + ACK
    peer.send(b"y" * 3000)
    # The rest never comes: what arrived is on the disk within about a second.
    wait_until(lambda: (here / "f.bin").stat().st_size == 3000, 3, what="3000 bytes on the disk")
    receiver.proc.send_signal(signal.SIGTERM)
    assert receiver.wait() == 1
    assert receiver.lines[-1] == "Receiver abort."


@pytest.fixture
def sending(sides, ptypair, here):
    """A sender of f.bin holding `data`."""
    def start(data):
        (here / "f.bin").write_bytes(data)
        return sides(["T", "f.bin", "1"], here, environment(QUOLAN_COM1=ptypair.b))
    return start


def grow(path):
    with open(path, "ab") as f:
        f.write(b"more")


@pytest.mark.parametrize("change,announced", [
    (lambda path: os.truncate(path, 1000), 5_000_000),
    (grow, 1 << 20),
])
def test_a_file_that_changes_while_it_is_sent_is_no_success(peer, sending, here, change, announced):
    data = os.urandom(announced)
    sender = sending(data)
    assert peer.answer() == (b"f.bin", str(announced).encode())
    # The far end stops reading: the sender is held with the file open.
    got = peer.read(5)
    time.sleep(0.3)
    change(here / "f.bin")
    got += peer.drain()
    assert sender.wait() == 1, sender.lines
    sent = len(got)
    assert got == data[:sent] and sent <= announced
    assert sender.lines[-3:] == [f"Sending byte {sent}",
                                 f"f.bin changed while it was sent (announced {announced}, sent {sent})",
                                 "Sender abort."]


def test_the_headless_senders_last_status_line_is_its_final_count(peer, sending, here):
    sender = sending(os.urandom(1 << 20))
    peer.answer()
    got = peer.read(5)
    time.sleep(1.5)
    sender.proc.send_signal(signal.SIGTERM)
    got += peer.drain()
    assert sender.wait() == 1
    assert sender.lines[-2:] == [f"Sending byte {len(got)}", "Sender abort."]


@pytest.mark.parametrize("make", ["fifo", "/dev/zero"])
def test_a_file_that_is_no_regular_file_ends_the_sender_at_once(peer, sides, ptypair, here, make):
    if make == "fifo":
        os.mkfifo(here / "afifo")
        name = "afifo"
    else:
        name = make
    started = time.monotonic()
    sender = sides(["T", name, "1"], here, environment(QUOLAN_COM1=ptypair.b))
    # The FIFO had no writer and held the size query for ever; /dev/zero
    # was announced as 0 and streamed zeros for ever.
    assert sender.wait(10) == 1, sender.lines
    assert time.monotonic() - started < 5
    assert sender.lines == ["Can't find file to transfer.  Please try again.",
                            f"{name}: it is not a regular file"]
    assert peer.read(0.5) == b""


def test_a_receiver_given_a_fifo_for_its_name_waits_for_the_sender(sides, ptypair, here):
    os.mkfifo(here / "afifo")
    r = sides(["R", "afifo", "1"], here, environment(QUOLAN_COM1=ptypair.b))
    # Its own name only fills the form: it is never opened.
    r.saw("Waiting for sender...")
    r.proc.send_signal(signal.SIGTERM)
    assert r.wait() == 1
    assert r.lines[-1] == "Receiver abort."
