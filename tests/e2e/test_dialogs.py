"""The send and capture files and the options editor of the real binary, in
real terminals (tmux on a private socket, 80x25): two displays joined by the
virtual cable, one sending with F7, the other capturing with F8; and one
display on a pty whose settings are read back with stty."""
import os
import random
import signal
import subprocess
import time
import uuid

import pytest

import conftest
from conftest import wait_until

# QUOLAN.DEF: COM1, 19200 baud, 8 data bits, 1 stop bit, no parity.
DEF_19200 = bytes.fromhex("0000004b080001000000")
KIB100 = 100 * 1024


class Display(conftest.Display):
    """A display with the file dialogs at hand."""

    def capture(self, name, answer=None):
        """F8 and a name; `answer` for the replace-or-append question."""
        self.key("F8")
        self.wait_row(23, lambda r: r[1:14] == "Save in File:", "the capture dialog")
        self.type(name)
        self.key("Enter")
        if answer is not None:
            self.wait_row(0, lambda r: r.startswith("File already exists."), "the question")
            if answer:
                self.type(answer)
            self.key("Enter")
        self.wait_row(24, lambda r: r[1:4] == "COM", "the capture dialog to close")

    def send(self, name):
        self.key("F7")
        self.wait_row(23, lambda r: r[40:50] == "Send File:", "the send dialog")
        self.type(name)
        self.key("Enter")
        self.wait_row(24, lambda r: r[1:4] == "COM", "the send dialog to close")

    def closecapture(self):
        self.key("F8")
        self.wait_row(24, lambda r: "F2 -close file" in r, "the capture dialog")
        self.key("F2")
        self.wait_row(24, lambda r: r[1:4] == "COM", "the capture dialog to close")

    def quit(self):
        self.key("F10")
        assert self.tmux.exit_status(self.target) == 0


def size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return -1


@pytest.fixture
def pair(tmux, tmp_path):
    """Two displays, a (the sender) and b (the receiver), on one cable."""
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"QUOLAN_COM1": f"cable:dialogs-{uuid.uuid4().hex[:8]}", "XDG_RUNTIME_DIR": str(runtime),
           "TERM": "tmux-256color"}
    sides = []
    for name in ("a", "b"):
        d = tmp_path / name
        d.mkdir()
        (d / "QUOLAN.DEF").write_bytes(DEF_19200)
        sides.append(Display(tmux, d, env, name=name))
    return sides


def data(n, seed=8):
    rng = random.Random(seed)
    body = bytearray(rng.getrandbits(8) for _ in range(n))
    body[100:104] = b"\r\n\r\n"
    return bytes(body)


def test_a_file_sent_with_f7_arrives_whole_in_the_capture_of_f8_paced_by_cd(pair):
    a, b = pair
    payload = data(KIB100)
    (a.cwd / "DATA.BIN").write_bytes(payload)
    cap = b.cwd / "CAP.BIN"
    # Closing b's capture dialog raises its DTR: a's DSR and CD come on.
    off = a.style(5, 66)
    b.capture("cap.bin")
    wait_until(lambda: a.style(5, 61) != off and a.style(5, 66) != off, what="a sees DSR and CD on")
    a.key("F9")
    a.wait_row(6, lambda r: r[67] == "*", "CD chosen as the handshake line")
    a.send("data.bin")
    a.wait_row(23, lambda r: r[52:60] == "DATA.BIN", "the name on a's file line")

    wait_until(lambda: size(cap) >= 20000, 30, what="the first 20000 bytes")
    b.key("F5")  # b's DTR off: a's CD changes and a holds
    time.sleep(1.5)
    held = size(cap)
    time.sleep(2.0)
    assert size(cap) == held, "the sending went on while b's DTR was off"
    assert held < KIB100 - 1000
    b.key("F5")  # DTR on again: a resumes
    wait_until(lambda: size(cap) > held, 10, what="the sending to resume")
    wait_until(lambda: size(cap) >= KIB100, 120, step=0.5, what="the whole file")
    a.wait_row(23, lambda r: r[40:80].strip() == "", "a's send half blanked at the end")
    b.closecapture()
    got = cap.read_bytes()
    assert len(got) == len(payload)
    assert got == payload
    assert got[100:104] == b"\x0d\x0a\x0d\x0a", "CR LF captured as the bytes 13 and 10"
    a.quit()
    b.quit()


def test_f3_on_both_sides_to_2400_baud_slows_the_stream_to_240_bytes_a_second(pair):
    a, b = pair
    for d in (a, b):
        d.key("F3")
        d.wait_row(24, lambda r: "change value" in r, "the options editor")
        d.key("Left", "Left", "Left", "F10")  # 19200 -> 9600 -> 4800 -> 2400
        d.wait_row(3, lambda r: r[32:37] == " 2400", "2400 baud on the settings line")
    payload = bytes(range(256)) * 8
    (a.cwd / "SLOW.BIN").write_bytes(payload)
    cap = b.cwd / "SLOW.CAP"
    b.capture("slow.cap")
    a.send("slow.bin")
    samples = []
    deadline = time.monotonic() + 30
    while size(cap) < len(payload) and time.monotonic() < deadline:
        samples.append((time.monotonic(), size(cap)))
        time.sleep(0.05)
    first = next((t, s) for t, s in samples if s >= 200)
    last = next((t, s) for t, s in samples if s >= 1800)
    rate = (last[1] - first[1]) / (last[0] - first[0])
    print(f"2400 baud: {rate:.0f} bytes/s")
    assert 200 <= rate <= 280, rate
    wait_until(lambda: size(cap) >= len(payload), 20, what="the whole file at 2400 baud")
    b.closecapture()
    assert cap.read_bytes() == payload
    a.quit()
    b.quit()


def test_appending_keeps_what_the_capture_file_held(pair):
    a, b = pair
    (b.cwd / "LOG.TXT").write_bytes(b"kept\r\n")
    (a.cwd / "MORE.TXT").write_bytes(b"line one\r\nline two\r\n")
    b.capture("log.txt", answer="a")
    a.send("more.txt")
    wait_until(lambda: size(b.cwd / "LOG.TXT") >= 26, 10, what="the appended lines")
    b.closecapture()
    assert (b.cwd / "LOG.TXT").read_bytes() == b"kept\r\nline one\r\nline two\r\n"
    # Answered R (the first answer, Enter alone) the file starts empty.
    b.capture("log.txt", answer="")
    a.send("more.txt")
    wait_until(lambda: size(b.cwd / "LOG.TXT") >= 20, 10, what="the replacing lines")
    b.quit()
    assert (b.cwd / "LOG.TXT").read_bytes() == b"line one\r\nline two\r\n"
    a.quit()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_a_capture_ended_by_a_signal_holds_every_byte_received_before_it(pair, sig):
    a, b = pair
    payload = data(20000, seed=3) + b"LAST"
    (a.cwd / "SIG.BIN").write_bytes(payload)
    b.capture("sig.cap")
    a.send("sig.bin")
    # The last bytes on b's screen: they have been taken from the port.
    wait_until(lambda: "LAST" in b.tmux.screen(b.target), 30, what="the last bytes shown on b")
    os.kill(b.pid(), sig)
    b.tmux.exit_status(b.target)
    assert (b.cwd / "SIG.CAP").read_bytes() == payload
    a.quit()


def test_options_reach_a_pty_as_baud_and_stop_bits(tmux, tmp_path, ptypair):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.b, "TERM": "tmux-256color"})
    d.key("F3")
    d.wait_row(24, lambda r: "change value" in r, "the options editor")
    d.key("Right", "Down", "Down", "Down", "Right", "Enter")  # 2400 baud, 2 stop bits
    d.wait_row(3, lambda r: r[32:37] == " 2400" and r[67] == "2", "2400 and 2 on the settings line")

    def stty():
        return subprocess.run(["stty", "-F", ptypair.b, "-a"], capture_output=True, text=True,
                              timeout=10).stdout
    wait_until(lambda: "speed 2400 baud" in stty(), 5, what="2400 baud on the pty")
    assert " cstopb" in stty()
    d.key("F3")
    d.wait_row(24, lambda r: "change value" in r, "the options editor")
    d.key("Right", "Right", "Up", "Down", "Down", "Down", "Left", "F10")  # 9600, 1 stop bit
    wait_until(lambda: "speed 9600 baud" in stty(), 5, what="9600 baud on the pty")
    assert "-cstopb" in stty()
    d.quit()
    assert (tmp_path / "QUOLAN.DEF").read_bytes() == bytes.fromhex("00008025080001000000")


def test_f1_in_each_dialog_shows_its_own_help_and_comes_back_to_it(tmux, tmp_path):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", "TERM": "tmux-256color"})
    dialogs = [("F3", "change value", "Options", 1), ("F7", "F2 -close file", "Send a file", 1),
               ("F8", "F2 -close file", "Capture to a file", 2)]
    for key, legend, title, pages in dialogs:
        d.key(key)
        d.wait_row(24, lambda r, s=legend: s in r, f"the dialog of {key}")
        d.key("F1")
        for n in range(1, pages + 1):
            d.wait_row(0, lambda r, t=title, n=n: r.startswith(f" QUOLAN \u2500 {t}") and
                       r.rstrip().endswith(f"page {n} of {pages}"), f"{title} page {n}")
            d.key("Space")
        d.wait_row(24, lambda r, s=legend: s in r, f"back in the dialog of {key}")
        d.key("Escape")
        d.wait_row(24, lambda r: r[1:4] == "COM", f"the dialog of {key} closed")
    d.quit()


def test_esc_at_the_replace_question_keeps_the_running_capture(tmux, tmp_path, ptypair):
    """ESC at the question of a second F8 closed the running capture: CAPA.LOG
    stopped growing. It goes on, and the file that exists is not touched."""
    (tmp_path / "CAPB.LOG").write_bytes(b"kept")
    capa = tmp_path / "CAPA.LOG"
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.b, "TERM": "tmux-256color"})
    d.capture("capa.log")
    with open(ptypair.a, "wb", buffering=0) as far:
        far.write(b"first ")
        wait_until(lambda: size(capa) == 6, 10, what="the first bytes in CAPA.LOG")
        d.key("F8")
        d.wait_row(24, lambda r: "F2 -close file" in r, "the capture dialog")
        d.key("Home")
        d.type("capb.log")
        d.key("Enter")
        d.wait_row(0, lambda r: r.startswith("File already exists."), "the question")
        d.key("Escape")
        time.sleep(0.5)  # two ESCs close together read as Alt-ESC
        d.key("Escape")
        d.wait_row(24, lambda r: r[1:4] == "COM", "the capture dialog to close")
        far.write(b"second")
        wait_until(lambda: size(capa) == 12, 10, what="CAPA.LOG to go on growing")
    assert capa.read_bytes() == b"first second"
    assert (tmp_path / "CAPB.LOG").read_bytes() == b"kept"
    assert d.row(23, 15, 25).strip() == "CAPA.LOG"
    d.quit()
