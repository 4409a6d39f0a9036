"""Faults of full disks, unusable terminals and devices that go away in the
real binary, in tmux: a capture that fills its disk stops and says so while
the display goes on, a terminal that cannot place the cursor is refused like
an unknown one (its name shown, never acted on), a send file waits while its
device is gone, and a defaults file F10 may not write is kept."""
import os
import select
import signal
import stat
import subprocess
import threading
import time

import pytest

from test_dialogs import DEF_19200, Display
from conftest import PtyPair, binary, wait_until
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


def test_a_slow_line_never_freezes_f2_or_f10(tmux, tmp_path):
    (tmp_path / "SLOW.TXT").write_bytes(b"x" * 2000)
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", **TERM}, args=["-b", "150"])
    d.key("F4")  # RTS drives the plug's CTS, which paces the send file
    d.send("SLOW.TXT")
    d.wait_row(9, lambda r: r[20:23] == "xxx", "the send running")
    started = time.monotonic()
    d.key("F2")
    d.key("F6")
    d.wait_row(17, lambda r: r[5:13] == "-Decimal", "F6 after F2", timeout=5)
    assert time.monotonic() - started < 1.0
    started = time.monotonic()
    d.key("F10")
    assert d.tmux.exit_status(d.target, timeout=5) == 0
    assert time.monotonic() - started < 1.0


def test_a_sender_whose_receiver_stopped_reading_ends_at_once_on_sigterm(tmp_path, ptypair):
    (tmp_path / "big.bin").write_bytes(os.urandom(1 << 20))
    # The far end is held open and never read: the pty fills, the ring fills.
    with open(ptypair.b, "r+b", buffering=0) as far:
        sender = subprocess.Popen([binary(), "-p", ptypair.a, "T", "big.bin", "1"], cwd=tmp_path,
                                  env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        try:
            # Answer the call so that the data phase starts, then stop reading.
            deadline = time.monotonic() + 10
            got = b""
            while b"\x11" not in got and time.monotonic() < deadline:
                got += os.read(far.fileno(), 64)
            os.write(far.fileno(), b"\x06")  # ACK the call
            got = b""
            while got.count(b"\x00") < 1 and time.monotonic() < deadline:
                got += os.read(far.fileno(), 64)
            os.write(far.fileno(), b"\x06")  # ACK the name
            got = got.split(b"\x00", 1)[1]
            while got.count(b"\x00") < 1 and time.monotonic() < deadline:
                got += os.read(far.fileno(), 64)
            os.write(far.fileno(), b"\x06")  # ACK the size
            time.sleep(1.0)  # the sender fills the pty and its ring
            started = time.monotonic()
            sender.send_signal(signal.SIGTERM)
            sender.wait(10)
            assert time.monotonic() - started < 1.5
            assert sender.returncode == 1  # "Sender abort."
        finally:
            if sender.poll() is None:
                sender.kill()
                sender.wait()


def test_a_defaults_file_that_links_to_a_device_is_never_written(tmux, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    outside = tmp_path / "outside"
    outside.mkdir()
    os.mknod(outside / "nulldev", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    (tmp_path / "QUOLAN.DEF").symlink_to(outside / "nulldev")
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", **TERM})
    assert stat.S_ISCHR(os.lstat(outside / "nulldev").st_mode), "replaced at start"
    d.quit()
    assert stat.S_ISCHR(os.lstat(outside / "nulldev").st_mode), "replaced at F10"
    assert (tmp_path / "QUOLAN.DEF").is_symlink()


def test_a_send_file_is_not_thrown_away_while_its_device_is_gone(tmux, tmp_path):
    """F7 running at full speed, then the pty goes away: while it is gone
    nothing more is shown as sent and the Send File line keeps its name;
    back at its path, the send goes on where it stopped, to the file's end."""
    body = b"".join(b"%06d," % i for i in range(300000))
    (tmp_path / "SEND.TXT").write_bytes(body)
    ptys = tmp_path / "ptys"
    ptys.mkdir()
    pair = PtyPair(str(ptys))
    try:
        d = Display(tmux, tmp_path, {**environment(), **TERM}, args=["-p", pair.a])
        far = os.open(pair.b, os.O_RDONLY | os.O_NOCTTY)
        received = []

        def drain():
            # The far end reads until its pty goes, at a pace that keeps the
            # file from ending before the pty is killed (a send goes fast).
            try:
                while chunk := os.read(far, 4096):
                    received.append(chunk)
                    time.sleep(0.01)
            except OSError:
                pass

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        d.send("SEND.TXT")
        wait_until(lambda: sum(map(len, received)) > 50000, 10, what="the send running")
        pair.proc.send_signal(signal.SIGKILL)
        pair.proc.wait(5)
        reader.join(5)
        os.close(far)
        d.wait_row(24, lambda r: r.rstrip().endswith("unplugged: waiting"), "unplugged", timeout=1.5)

        def shown():
            return "".join(d.row(r, 20, 57) for r in range(9, 22)).rstrip()

        time.sleep(0.3)
        before = shown()
        time.sleep(1.0)
        assert shown() == before, "bytes shown as sent while the device was gone"
        assert "SEND.TXT" in d.row(23, 52, 25)
        stopped = body.find(before.encode()) + len(before)
        assert len(before) > 100 and stopped >= len(before) and stopped < len(body)

        pair = PtyPair(str(ptys))
        d.wait_row(24, lambda r: r.rstrip().endswith("back"), "back", timeout=3)
        after = b""
        with open(pair.b, "rb", buffering=0) as far:
            deadline = time.monotonic() + 30
            while not after.endswith(body[-7:]) and time.monotonic() < deadline:
                if select.select([far], [], [], 0.5)[0]:
                    after += os.read(far.fileno(), 65536)
        # What was on its way when the device went may be lost with it; the
        # file from where it stopped arrives whole.
        assert body.endswith(after) and len(after) >= len(body) - stopped
        d.wait_row(23, lambda r: "SEND.TXT" not in r, "the send's end", timeout=10)
        d.quit()
    finally:
        pair.close()


def test_f10_leaves_a_read_only_defaults_file_alone_and_says_so_after_the_display(tmux, tmp_path):
    # Mode 444 and its own owner: a rename beside it would replace it all the
    # same (and root may write anything), so the mode itself must be heeded.
    def_file = tmp_path / "QUOLAN.DEF"
    def_file.write_bytes(DEF_19200)
    def_file.chmod(0o444)
    before = os.stat(def_file)
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", **TERM}, args=["-b", "9600"])
    d.quit()
    after = os.stat(def_file)
    assert def_file.read_bytes() == DEF_19200
    assert (after.st_ino, stat.S_IMODE(after.st_mode)) == (before.st_ino, 0o444)
    # Row 0 went with the display's screen: the line stays in the shell's.
    lines = [line for line in tmux.screen(d.target).split("\n") if line.strip()]
    assert lines[-2:] == ["quolan: QUOLAN.DEF is read-only: the settings were not saved.", "[exit 0]"], lines
    assert sorted(os.listdir(tmp_path)) == ["QUOLAN.DEF"]


def test_a_terminal_type_with_controls_is_named_escaped_in_the_refusal(tmp_path):
    # On a terminal, as the refusal is seen: an OSC in $TERM would retitle it.
    master, slave = os.openpty()
    try:
        p = subprocess.run([binary()], cwd=tmp_path, stdin=slave, stdout=slave, stderr=slave, timeout=10,
                           env={**environment(QUOLAN_COM1="loop"), "TERM": "vt\x1b]0;PWN\x07"})
        out = b""
        while True:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                break
            out += os.read(master, 4096)
    finally:
        os.close(slave)
        os.close(master)
    assert p.returncode == 2
    assert b"\x1b" not in out and b"\x07" not in out
    assert b'unknown terminal type "vt\\x1b]0;PWN\\x07"' in out, out
