"""Row 24's status line in the real binary, in tmux: the device of a pty,
the loop plug and a cable; a dialog's legend in its place while the dialog
is open; a pty pair that goes away (killed with SIGTERM, its links removed,
or SIGKILL, its links left dangling) and comes back at the same path; a
pty's number reused by another terminal, which is never taken for it."""
import os
import signal
import subprocess
import time
import tty

import pytest

from conftest import PtyPair, wait_until
from test_dialogs import Display
from test_transfer import environment, sides  # noqa: F401 (fixture)

TERM = {"TERM": "tmux-256color"}


def status(d):
    return d.row(24, 1, 79).rstrip()


@pytest.mark.parametrize("spec, shown", [("loop", "COM1 loop plug"), ("cable:lab", "COM1 cable:lab")])
def test_the_status_line_names_the_device(tmux, tmp_path, spec, shown):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": spec, "XDG_RUNTIME_DIR": str(tmp_path), **TERM})
    d.wait_row(24, lambda r: r[1:].rstrip() == shown, shown)
    # A dialog has the row while it is open; the status line is back after.
    d.key("F3")
    d.wait_row(24, lambda r: "change value" in r, "the options editor")
    d.key("Escape")
    d.wait_row(24, lambda r: r[1:].rstrip() == shown, "the status line again")
    d.quit()


def test_a_pty_shows_its_path_and_a_rate_in_thousands_in_full(tmux, tmp_path, ptypair):
    d = Display(tmux, tmp_path, {**environment(), **TERM}, args=["-p", ptypair.a, "-b", "1500000"])
    # The pytest directory makes a long path: its middle may give way.
    want = f"COM1 {ptypair.a}  1500000 baud"
    if len(want) > 79:
        keep = 79 - len("COM1 ") - len("  1500000 baud") - 3
        name = ptypair.a[:keep // 2] + "..." + ptypair.a[len(ptypair.a) - (keep - keep // 2):]
        want = f"COM1 {name}  1500000 baud"
    d.wait_row(24, lambda r: r[1:].rstrip() == want, "the pty's path", timeout=3)
    d.quit()


def talk(d, far_path):
    """A byte each way between the display and the far end of the pair."""
    with open(far_path, "r+b", buffering=0) as far:
        d.type("o")
        wait_until(lambda: os.read(far.fileno(), 16) == b"o", 5, what="the typed byte at the far end")
        far.write(b"k")
    d.wait_row(9, lambda r: "k" in r[20:77], "the far end's byte in the data window")


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=["links-removed", "links-dangling"])
def test_a_pty_that_goes_away_is_waited_for_and_comes_back(tmux, tmp_path, sig):
    ptys = tmp_path / "ptys"
    ptys.mkdir()
    pair = PtyPair(str(ptys))
    d = Display(tmux, tmp_path, {**environment(), **TERM}, args=["-p", pair.a, "-b", "57600"])
    d.wait_row(24, lambda r: r[1:].rstrip().endswith("ptys/pty-a"), "the pty's path")
    pair.proc.send_signal(sig)
    pair.proc.wait(5)
    d.wait_row(24, lambda r: r.rstrip().endswith("unplugged: waiting"), "unplugged", timeout=1.5)
    # Typed while unplugged: neither queued nor shown as sent.
    d.type("z")
    pair = PtyPair(str(ptys))
    try:
        d.wait_row(24, lambda r: r.rstrip().endswith("back"), "back", timeout=3)
        speed = subprocess.run(["stty", "-F", pair.a, "speed"], capture_output=True, text=True).stdout.strip()
        assert speed == "57600"
        talk(d, pair.b)
        assert "z" not in d.row(9, 20, 57)
        d.quit()
    finally:
        pair.close()


def holds(pid, path):
    """Whether the process has `path` open."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


def new_terminal(held, number=None):
    """A pty of our own, raw, as another program's terminal: (master, slave,
    its path). With `number` (a /dev/pts path), ptys are opened (they take
    the lowest free number) until one takes it, at most 64; None when another
    program took it first."""
    for _ in range(64):
        master, slave = os.openpty()
        held += [master, slave]
        tty.setraw(slave)
        path = os.ttyname(slave)
        if number is None or path == number:
            return master, slave, path
    return None


# The next pty opened must be the test's own: no other test may open one meanwhile.
@pytest.mark.alone
@pytest.mark.parametrize("named, link, back", [("directly", None, False), ("link", "touched", False),
                                               ("link", "made anew", True)],
                         ids=["pty-named-directly", "link-touched", "link-made-anew"])
def test_an_unrelated_terminal_at_a_reused_pty_number_is_never_taken_over(tmux, tmp_path, named, link,
                                                                           back):
    """After its socat is killed, the pty's number goes to the next pty
    opened: someone else's terminal. Named directly, or through the dangling
    link only touched, it is never opened (nothing read from it or written to
    it) and row 24 goes on waiting; a link made anew to a new pty is the
    device back."""
    ptys = tmp_path / "ptys"
    ptys.mkdir()
    pair = PtyPair(str(ptys))
    pts = os.path.realpath(pair.a)
    held = []
    try:
        d = Display(tmux, tmp_path, {**environment(), **TERM},
                    args=["-p", pts if named == "directly" else pair.a, "-b", "57600"])
        pid = d.pid()
        wait_until(lambda: holds(pid, pts), 5, what="quolan holding its pty")
        pair.proc.send_signal(signal.SIGKILL)
        pair.proc.wait(5)
        d.wait_row(24, lambda r: r.rstrip().endswith("unplugged: waiting"), "unplugged", timeout=1.5)
        taken = new_terminal(held, pts)
        if taken is None:
            pytest.skip(f"another program took {pts} first")
        master, slave, _ = taken
        if link == "touched":
            subprocess.run(["touch", "-h", pair.a], check=True)
        elif link == "made anew":
            master, slave, fresh = new_terminal(held)
            os.symlink(fresh, pair.a + ".new")
            os.rename(pair.a + ".new", pair.a)
        if back:
            d.wait_row(24, lambda r: r.rstrip().endswith("back"), "back", timeout=3)
            assert holds(pid, fresh)
            d.type("o")
            wait_until(lambda: os.read(master, 16) == b"o", 5, what="the typed byte in the new pty")
            os.write(master, b"k")
            d.wait_row(9, lambda r: "k" in r[20:77], "the new pty's byte in the data window")
            d.quit()
            return
        # The terminal's user types in it, and the display's user types too.
        os.write(master, b"k")
        d.type("z")
        until = time.monotonic() + 1.5
        while time.monotonic() < until:
            assert not holds(pid, pts), f"quolan opened {pts}, someone else's terminal"
            assert status(d).endswith("unplugged: waiting")
            time.sleep(0.05)
        os.set_blocking(master, False)
        with pytest.raises(BlockingIOError):
            os.read(master, 64)
        assert os.read(slave, 64) == b"k", "a byte typed in the terminal was taken"
        assert "k" not in d.row(9, 20, 57)
        d.quit()
    finally:
        for fd in held:
            os.close(fd)
        pair.close()


@pytest.mark.alone
@pytest.mark.parametrize("side", ["T", "R"])
def test_a_transfer_whose_pty_goes_away_ends_with_its_message(sides, tmp_path, side):
    """The far end vanishes mid-copy: the side left says so, ends within two
    seconds with its abort result and status 1, and reports no file complete."""
    a = tmp_path / "a"
    a.mkdir()
    ptys = tmp_path / "ptys"
    ptys.mkdir()
    pair = PtyPair(str(ptys))
    try:
        if side == "T":
            (a / "big.bin").write_bytes(os.urandom(4 << 20))
            me = sides(["-p", pair.a, "-b", "9600", "T", "big.bin", "1"], str(a), environment())
            # A far end that answers the call and reads a while, as a receiver would.
            with open(pair.b, "r+b", buffering=0) as far:
                wait_until(lambda: b"\x11" in os.read(far.fileno(), 64), 5, what="the call")
                far.write(b"\x06")
                got = b""
                while got.count(b"\x00") < 1:
                    got += os.read(far.fileno(), 256)
                far.write(b"\x06")
                while got.count(b"\x00") < 2:
                    got += os.read(far.fileno(), 256)
                far.write(b"\x06")
                data = b""
                while len(data) < 1000:
                    data += os.read(far.fileno(), 4096)
            result, status = "Sender abort.", 1
        else:
            me = sides(["-p", pair.a, "-b", "9600", "R", "x", "1"], str(a), environment())
            with open(pair.b, "r+b", buffering=0) as far:
                far.write(b"\x11")
                wait_until(lambda: b"\x06" in os.read(far.fileno(), 64), 5, what="the ACK")
                far.write(b"part.bin\x00")
                wait_until(lambda: b"\x06" in os.read(far.fileno(), 64), 5, what="the name's ACK")
                far.write(b"100000\x00")
                wait_until(lambda: b"\x06" in os.read(far.fileno(), 64), 5, what="the size's ACK")
                far.write(os.urandom(1000))
                me.saw("Receiving byte 1000")
            result, status = "Receiver abort.", 1
        start = time.monotonic()
        pair.proc.send_signal(signal.SIGKILL)
        pair.proc.wait(5)
        assert me.wait(10) == status
        assert time.monotonic() - start < 2.0
        assert any("COM1: the device has gone" in line for line in me.lines), me.lines
        assert any(result in line for line in me.lines), me.lines
        assert not any("File transfer done.  OK" in line for line in me.lines)
    finally:
        pair.close()


@pytest.mark.parametrize("line_a, line_b, count", [(["-b", "9600"], ["-b", "19200"], "framing"),
                                                   (["-l", "8E1"], ["-l", "8O1"], "parity")],
                         ids=["rates", "parities"])
def test_a_cable_between_unequal_lines_counts_errors_on_the_status_line(tmux, tmp_path, line_a, line_b,
                                                                        count):
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"QUOLAN_COM1": "cable:errs", "XDG_RUNTIME_DIR": str(runtime), **TERM}
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    a = Display(tmux, tmp_path / "a", env, name="a", args=line_a)
    b = Display(tmux, tmp_path / "b", env, name="b", args=line_b)
    a.wait_row(24, lambda r: r[1:].rstrip() == "COM1 cable:errs", "no errors before")
    a.type("UUUU hello")
    b.wait_row(24, lambda r: f"{count} " in r and f"{count} 0" not in r, f"the {count} count")
    assert "framing" not in a.row(24), "the sending side counts nothing"
    for d in (a, b):
        d.quit()
