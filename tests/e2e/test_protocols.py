"""XMODEM, YMODEM and ZMODEM from the real binary, by lrzsz's programs,
against a far end that runs lrzsz itself on the other pty of a socat pair
(as users run it, with a preloaded shim: lrzsz throws away its line's
unsent bytes when it ends, tcflush(TCOFLUSH), which on a pty loses its last
frames; the shim makes that flush a no-op). The display's own programs need
no shim: their line is a socket, which tcflush leaves alone."""
import filecmp
import os
import shutil
import subprocess
import time
import uuid

import pytest

import tracefile
from conftest import noflush_library, wait_until
from test_dialogs import Display

TERM = {"TERM": "tmux-256color"}
NAMES = {"X": "XMODEM", "Y": "YMODEM", "Z": "ZMODEM"}
# The far end's programs, as the display runs them.
SENDERS = {"X": ["sx"], "Y": ["sb", "-k"], "Z": ["sz"]}
RECEIVERS = {"X": ["rx", "-c"], "Y": ["rb", "-E"], "Z": ["rz", "-E"]}

@pytest.fixture(scope="session")
def shim():
    if not shutil.which("sz"):
        pytest.fail("lrzsz is missing (scripts/test installs it)")
    return noflush_library()


class FarProgram:
    """An lrzsz program on the far pty, in its own directory."""

    def __init__(self, args, pty, cwd, shim):
        self.fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)
        self.err = open(os.path.join(cwd, "..", f"far-{os.getpid()}-{time.monotonic_ns()}.err"), "w+")
        self.proc = subprocess.Popen(args, stdin=self.fd, stdout=self.fd, stderr=self.err, cwd=cwd,
                                     env={**os.environ, "LD_PRELOAD": shim})

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        finally:
            os.close(self.fd)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.fd)
        except OSError:
            pass


def payload(path, size):
    # Whole 128-byte blocks: XMODEM pads the last one.
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def choose(d, letter):
    """In the row's protocol: Right until it is the one."""
    for _ in range(3):
        if d.row(23)[15:21] == NAMES[letter]:
            break
        d.key("Right")
        time.sleep(0.1)
    assert d.row(23)[15:21] == NAMES[letter]


def start_send(d, letter, name):
    """The prefix key's s, the protocol chosen in the row, the name, Enter."""
    d.key("C-t", "s")
    d.wait_row(23, lambda r: r.startswith(" Send with"), "the send row")
    # The name field first; Up to the protocol.
    d.key("Up")
    choose(d, letter)
    d.key("Down")
    d.type(name)
    d.key("Enter")


def start_receive(d, letter, name=None):
    """The prefix key's r, the protocol chosen, for XMODEM the name, Enter."""
    d.key("C-t", "r")
    d.wait_row(23, lambda r: r.startswith(" Receive with"), "the receive row")
    choose(d, letter)
    if name:
        d.key("Down")
        d.type(name)
    d.key("Enter")


def result(d, timeout=60):
    def done(r):
        return any(w in r for w in (": sent ", ": received ", "stopped", "needs", "ended", "incomplete"))
    d.wait_row(0, done, "the result on row 0", timeout=timeout)
    return d.row(0).strip()


@pytest.mark.parametrize("letter", ["X", "Y", "Z"])
def test_a_file_sent_arrives_the_same(tmux, ptypair, shim, dirs, letter):
    near, far = dirs
    payload(near / "firmware.bin", 64 * 1024)
    d = Display(tmux, near, {"QUOLAN_COM1": ptypair.a, **TERM})
    args = RECEIVERS[letter] + (["firmware.bin"] if letter == "X" else [])
    start_send(d, letter, "firmware.bin")
    d.wait_row(0, lambda r: "sending firmware.bin" in r, "the sender started")
    # The receiver asks for the file as it starts, as a boot loader does.
    peer = FarProgram(args, ptypair.b, far, shim)
    try:
        assert result(d) == f"{NAMES[letter]}: sent firmware.bin, 65536 bytes"
        assert peer.wait(10) == 0
    finally:
        peer.kill()
    assert filecmp.cmp(near / "firmware.bin", far / "firmware.bin", shallow=False)
    d.wait_row(24, lambda r: r[1:5] == "COM1", "the status line back")
    d.quit()


@pytest.mark.parametrize("letter", ["X", "Y", "Z"])
def test_a_file_received_arrives_the_same(tmux, ptypair, shim, dirs, letter):
    near, far = dirs
    payload(far / "image.bin", 64 * 1024)
    d = Display(tmux, near, {"QUOLAN_COM1": ptypair.a, **TERM})
    peer = FarProgram(SENDERS[letter] + ["image.bin"], ptypair.b, far, shim)
    try:
        # XMODEM's receiver names the file; the field upper-cases it.
        start_receive(d, letter, "image.bin" if letter == "X" else None)
        stored = "IMAGE.BIN" if letter == "X" else "image.bin"
        assert result(d) == f"{NAMES[letter]}: received {stored}, 65536 bytes"
        assert peer.wait(10) == 0
    finally:
        peer.kill()
    assert filecmp.cmp(far / "image.bin", near / stored, shallow=False)
    d.quit()


@pytest.mark.alone
def test_esc_mid_send_stops_both_ends_within_2_s(tmux, ptypair, shim, dirs):
    near, far = dirs
    payload(near / "big.bin", 1024 * 1024)
    d = Display(tmux, near, {"QUOLAN_COM1": ptypair.a, **TERM})
    start_send(d, "X", "big.bin")
    d.wait_row(0, lambda r: "sending big.bin" in r, "the sender started")
    peer = FarProgram(RECEIVERS["X"] + ["big.bin"], ptypair.b, far, shim)
    try:
        # Mid-send: the progress row counts blocks.
        d.wait_row(24, lambda r: "sectors/kbytes sent" in r, "the progress line", timeout=20)
        t0 = time.monotonic()
        d.key("Escape")
        d.wait_row(0, lambda r: r.startswith("XMODEM: stopped;"), "the sender stopped", timeout=2)
        peer.proc.wait(max(0.1, 2 - (time.monotonic() - t0)))
        assert time.monotonic() - t0 < 2
    finally:
        peer.kill()
    # The receiver keeps no half file.
    assert not (far / "big.bin").exists() or (far / "big.bin").stat().st_size < 1024 * 1024
    d.wait_row(24, lambda r: r[1:5] == "COM1", "the status line back")
    d.quit()


def test_a_missing_lrzsz_is_one_clear_line(tmux, dirs):
    near, _ = dirs
    (near / "fw.bin").write_bytes(b"x" * 128)
    empty = near / "bin"
    empty.mkdir()
    d = Display(tmux, near, {"QUOLAN_COM1": "loop", "PATH": str(empty), **TERM})
    d.key("C-t", "s")
    d.wait_row(23, lambda r: r.startswith(" Send with"), "the send row")
    d.type("fw.bin")
    d.key("Enter")
    d.wait_row(0, lambda r: r.strip() != "", "a message")
    assert d.row(0).rstrip() == "ZMODEM needs sz (lrzsz), which is not on PATH: apt install lrzsz"
    assert d.row(24)[1:5] == "COM1"
    d.quit()


def test_on_the_loop_plug_esc_cancels_and_the_capture_and_trace_keep_the_bytes(tmux, dirs):
    """sx waits for its receiver, which the loop plug never gives: ESC stops it,
    its CAN bytes go out and come back, and the capture file and the trace
    record them as on any other pass."""
    near, _ = dirs
    (near / "fw.bin").write_bytes(os.urandom(1024))
    d = Display(tmux, near, {"QUOLAN_COM1": "loop", **TERM}, args=["-b", "115200", "-t", "line.trace"])
    d.capture("cap.bin")
    d.key("C-t", "x")
    d.wait_row(23, lambda r: r.startswith(" Send with     XMODEM"), "the XMODEM row")
    d.type("fw.bin")
    d.key("Enter")
    d.wait_row(0, lambda r: "sending fw.bin" in r, "the sender started")
    time.sleep(0.5)
    d.key("Escape")
    d.wait_row(0, lambda r: r.startswith("XMODEM: stopped;"), "the sender stopped", timeout=2)
    cancel = b"\x18" * 10 + b"\x08" * 10
    wait_until(lambda: (near / "CAP.BIN").read_bytes() == cancel, 5, what="the CAN bytes captured")
    d.quit()
    trace = tracefile.Trace((near / "line.trace").read_text())
    assert trace.problems == []
    # After the start's own loopback test of the port.
    assert trace.stream("COM1", "tx").endswith(bytes(range(1, 101)) + cancel)
    assert trace.stream("COM1", "rx").endswith(bytes(range(1, 101)) + cancel)


@pytest.fixture
def cable(tmux, tmp_path):
    """Two displays at 115200 on one virtual cable: a sends, b receives."""
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"QUOLAN_COM1": f"cable:proto-{uuid.uuid4().hex[:8]}", "XDG_RUNTIME_DIR": str(runtime), **TERM}
    sides = []
    for name in ("a", "b"):
        (tmp_path / name).mkdir()
        sides.append(Display(tmux, tmp_path / name, env, name=name, args=["-b", "115200"]))
    return sides


@pytest.mark.parametrize("letter", ["X", "Y", "Z"])
def test_through_the_cable_at_115200_both_ends_in_displays(cable, letter):
    a, b = cable
    payload(a.cwd / "fw.bin", 16 * 1024)
    start_send(a, letter, "fw.bin")
    a.wait_row(0, lambda r: "sending" in r, "a's sender started")
    # The receiver's first request starts the sender (a boot loader's way).
    start_receive(b, letter, "fw.bin" if letter == "X" else None)
    assert result(a, timeout=60) == f"{NAMES[letter]}: sent fw.bin, 16384 bytes"
    stored = "FW.BIN" if letter == "X" else "fw.bin"
    assert result(b, timeout=20) == f"{NAMES[letter]}: received {stored}, 16384 bytes"
    assert filecmp.cmp(a.cwd / "fw.bin", b.cwd / stored, shallow=False)
    a.quit()
    b.quit()


@pytest.mark.alone
def test_esc_through_the_cable_stops_the_zmodem_send_at_both_ends(cable):
    a, b = cable
    payload(a.cwd / "big.bin", 256 * 1024)
    start_receive(b, "Z")
    b.wait_row(0, lambda r: "receiving" in r, "b's receiver started")
    start_send(a, "Z", "big.bin")
    a.wait_row(24, lambda r: "Bytes Sent:" in r, "the progress line", timeout=20)
    t0 = time.monotonic()
    a.key("Escape")
    a.wait_row(0, lambda r: r.startswith("ZMODEM: stopped;"), "a stopped", timeout=2)
    # rz's own "Receiving: NAME" is not the end either.
    b.wait_row(0, lambda r: r.startswith("ZMODEM: ") and "receiving" not in r.lower(), "b stopped",
               timeout=max(0.1, 2 - (time.monotonic() - t0)))
    assert time.monotonic() - t0 < 2
    assert b.row(0).startswith("ZMODEM: rz: big.bin removed; transfer incomplete")
    assert not (b.cwd / "big.bin").exists()
    a.quit()
    b.quit()


@pytest.mark.parametrize("send", [True, False], ids=["send", "receive"])
def test_zmodem_through_rfc2217_and_ser2net(tmux, ptypair, shim, dirs, tmp_path, send):
    from test_rfc2217 import Ser2net
    server = Ser2net(str(tmp_path), ptypair.a)
    near, far = dirs
    # Every byte value, 0xFF (the telnet escape) among them.
    payload(near / "fw.bin" if send else far / "fw.bin", 256 * 1024)
    d = Display(tmux, near, {"QUOLAN_COM1": server.spec, **TERM}, args=["-b", "115200"])
    try:
        if send:
            start_send(d, "Z", "fw.bin")
            peer = FarProgram(RECEIVERS["Z"], ptypair.b, far, shim)
        else:
            peer = FarProgram(SENDERS["Z"] + ["fw.bin"], ptypair.b, far, shim)
            start_receive(d, "Z")
        try:
            word = "sent" if send else "received"
            assert result(d) == f"ZMODEM: {word} fw.bin, 262144 bytes"
            assert peer.wait(10) == 0
        finally:
            peer.kill()
        assert filecmp.cmp(near / "fw.bin", far / "fw.bin", shallow=False)
        d.quit()
    finally:
        server.close()
