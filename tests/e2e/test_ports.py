"""The port map, the virtual null-modem cable, the exclusive claim and a
device that goes away, in real processes: tests/tools/porttool (the kit's
operations driven line by line) and the real binary. Only sysfs is read;
no serial device is ever opened (the one pty pair is socat's)."""
import os
import pathlib
import select
import stat
import subprocess
import tempfile
import time
import uuid

import pytest

from conftest import PtyPair, binary, wait_until

# The last two are test seams: the roots of sysfs and /dev the port map and
# --list-ports read.
PORT_ENV = ("QUOLAN_COM1", "QUOLAN_COM2", "QUOLAN_COM3", "QUOLAN_COM4", "QUOLAN_TEST_SYSFS",
            "QUOLAN_TEST_DEV")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in PORT_ENV}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(extra)
    return env


class Tool:
    """One porttool process: a command in, its one-line answer out."""

    def __init__(self, env):
        self.proc = subprocess.Popen([binary("porttool")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.pending = b""

    def ask(self, command, timeout=15.0):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.line(timeout)

    def line(self, timeout=15.0):
        # Read the pipe itself: a buffered reader could hold lines select() cannot see.
        fd = self.proc.stdout.fileno()
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            assert ready, f"porttool gave no answer within {timeout}s"
            data = os.read(fd, 4096)
            assert data, "porttool ended"
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="surrogateescape")  # a garbled line reads as any bytes

    def cpu_ticks(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def tools():
    started = []

    def start(**env):
        t = Tool(clean_env(**env))
        started.append(t)
        return t

    yield start
    for t in started:
        t.quit()


@pytest.fixture
def runtime(tmp_path):
    """A runtime directory of the test's own, so cables meet only here."""
    d = tmp_path / "run"
    d.mkdir(mode=0o700)
    return str(d)


def cable_dir(runtime):
    return os.path.join(runtime, f"quolan-{os.geteuid()}")


def open_ok(tool, line="9600 0 1 8", port=0):
    assert tool.ask(f"open {port} {line}") == "open 0 "


def cable_ends(tools, runtime, prefix, line_a="9600 0 1 8", line_b=None):
    """Two porttools opened on the two ends of a cable of their own."""
    name = f"{prefix}{uuid.uuid4().hex[:6]}"
    a = tools(QUOLAN_COM1=f"cable:{name}", XDG_RUNTIME_DIR=runtime)
    b = tools(QUOLAN_COM1=f"cable:{name}", XDG_RUNTIME_DIR=runtime)
    open_ok(a, line_a)
    open_ok(b, line_a if line_b is None else line_b)
    return a, b


def joined(a, b):
    """Raise DTR on both ends and wait until each sees the other's."""
    a.ask("dtr 0 1")
    b.ask("dtr 0 1")
    assert a.ask("waitmodem 0 0 1 1 5000").startswith("waitmodem ok")
    assert b.ask("waitmodem 0 0 1 1 5000").startswith("waitmodem ok")


# The port map on this machine

def has_serial_devices():
    out = subprocess.run([binary("porttool")], input="loopfallback\nquit\n", capture_output=True, text=True,
                         env=clean_env(), timeout=30).stdout
    return "loopfallback 0" in out


def test_this_machine_finds_no_port_and_com1_is_the_loop_plug(tools):
    if has_serial_devices():
        pytest.skip("this machine has a serial device that is not its console")
    t = tools()
    assert t.ask("loopfallback") == "loopfallback 1"
    t.proc.stdin.write("list\n")
    t.proc.stdin.flush()
    lines = []
    while (line := t.line()) != "end":
        lines.append(line)
    assert lines[0] == "No serial device found in /sys: COM1 is the built-in loopback plug."
    assert lines[1].split() == ["COM1", "loop", "the", "built-in", "loopback", "plug"]
    assert [l.split()[:2] for l in lines[2:5]] == [["COM2", "-"], ["COM3", "-"], ["COM4", "-"]]
    with open("/sys/class/tty/console/active") as f:
        if "ttyS0" in f.read().split():
            assert "Left out: /dev/ttyS0 (ttyS0, driver serial): it is a kernel console" in lines
    # And the plug really is behind COM1.
    open_ok(t)
    assert t.ask("write 0 ping") == "write 4"
    assert t.ask("read 0 300") == "read 4 ping"


def test_list_ports_of_the_real_binary():
    if has_serial_devices():
        pytest.skip("this machine has a serial device that is not its console")
    r = subprocess.run([binary("quolan"), "--list-ports"], capture_output=True, text=True, env=clean_env(),
                       timeout=30)
    assert r.returncode == 0
    lines = r.stdout.splitlines()
    assert lines[0] == "No serial device found in /sys: COM1 is the built-in loopback plug."
    assert lines[1].startswith("COM1  loop ")
    r = subprocess.run([binary("quolan"), "--list-ports"], capture_output=True, text=True,
                       env=clean_env(QUOLAN_COM1="cable:x", QUOLAN_COM3="/dev/null"), timeout=30)
    assert r.returncode == 0
    lines = r.stdout.splitlines()
    assert lines[1] == 'COM1  cable:x          one end of the virtual null-modem cable "x"'
    assert lines[2].startswith("COM2  -")
    assert lines[3] == "COM3  /dev/null        a character device"
    assert not any(l.startswith("Left out") for l in lines)


def fake_adapters(root):
    """A sysfs and /dev with two FTDI adapters told apart only by their
    serial numbers, their by-id links, and a by-id link left dangling."""
    sysfs, dev = root / "sys", root / "dev"
    hub = sysfs / "devices/pci0000:00/0000:00:14.0/usb1"
    for path, text in {"idVendor": "1d6b", "idProduct": "0002", "product": "xHCI Host Controller"}.items():
        hub.mkdir(parents=True, exist_ok=True)
        (hub / path).write_text(text + "\n")
    (sysfs / "class/tty").mkdir(parents=True)
    (dev / "serial/by-id").mkdir(parents=True)
    for n, (where, serial) in enumerate([("1-1.2", "A50285BI"), ("1-1.3", "A9XKQ2LM")]):
        tty = f"ttyUSB{n}"
        usbdev = hub / where
        port = usbdev / f"{where}:1.0" / tty
        port.mkdir(parents=True)
        for name, text in {"idVendor": "0403", "idProduct": "6001", "manufacturer": "FTDI",
                           "product": "FT232R USB UART", "serial": serial}.items():
            (usbdev / name).write_text(text + "\n")
        entry = sysfs / "class/tty" / tty
        entry.mkdir()
        (entry / "device").symlink_to(os.path.relpath(port, entry))
        (entry / "dev").write_text(f"188:{n}\n")
        (dev / tty).write_text("")
        (dev / f"serial/by-id/usb-FTDI_{serial}-if00-port0").symlink_to(f"../../{tty}")
    (dev / "serial/by-id/usb-FTDI_gone-if00-port0").symlink_to("../../ttyUSB5")
    return str(sysfs), str(dev)


def test_list_ports_tells_two_adapters_of_one_make_apart():
    # A short root, as short as the real ones nearly, keeps the lines unwrapped.
    with tempfile.TemporaryDirectory(prefix="quolan-ids-") as root:
        list_two_adapters(*fake_adapters(pathlib.Path(root)))


def list_two_adapters(sysfs, dev):
    seams = {"QUOLAN_TEST_SYSFS": sysfs, "QUOLAN_TEST_DEV": dev}
    r = subprocess.run([binary("quolan-seams"), "--list-ports"], capture_output=True, text=True,
                       env=clean_env(**seams), timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        f"Serial devices found in {sysfs}:",
        f"COM1  {dev}/ttyUSB0 not a character device",
        "      FTDI FT232R USB UART, serial A50285BI (USB 0403:6001 at 1-1.2)",
        f"      {dev}/serial/by-id/usb-FTDI_A50285BI-if00-port0",
        f"COM2  {dev}/ttyUSB1 not a character device",
        "      FTDI FT232R USB UART, serial A9XKQ2LM (USB 0403:6001 at 1-1.3)",
        f"      {dev}/serial/by-id/usb-FTDI_A9XKQ2LM-if00-port0",
        "COM3  -                nothing",
        "COM4  -                nothing",
        f"Also in {dev}/serial/by-id:",
        "  usb-FTDI_gone-if00-port0 -> ttyUSB5 (missing)",
    ]
    # Mapped by its by-id name, an adapter is listed under that name.
    byid = f"{dev}/serial/by-id/usb-FTDI_A9XKQ2LM-if00-port0"
    r = subprocess.run([binary("quolan-seams"), "--list-ports"], capture_output=True, text=True,
                       env=clean_env(QUOLAN_COM1=byid, **seams), timeout=30)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[1].startswith(f"COM1  {byid}")
    assert "      FTDI FT232R USB UART, serial A9XKQ2LM (USB 0403:6001 at 1-1.3)" in lines
    assert f"      {dev}/ttyUSB1" in lines
    assert "  usb-FTDI_A50285BI-if00-port0 -> ttyUSB0" in lines


def test_list_ports_shows_controls_in_paths_and_device_strings_escaped():
    # Printed raw, an OSC in a mapped path retitles the terminal, a newline
    # fakes a COM line, and a device's CSI (U+009B in UTF-8, or the lone byte
    # 0x9b an 8-bit terminal reads) drives it; a maker's é stays readable.
    r = subprocess.run([binary("quolan"), "--list-ports"], capture_output=True, env=clean_env(
        QUOLAN_COM1="/tmp/a\x1b]0;PWN\x07", QUOLAN_COM2="/tmp/b\nCOM3  loop"), timeout=30)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.decode().splitlines()
    assert lines[1:3] == ["COM1  /tmp/a\\x1b]0;PWN\\x07 missing: No such file or directory",
                          "COM2  /tmp/b\\x0aCOM3  loop missing: No such file or directory"]
    assert lines[3].startswith("COM3  -")
    with tempfile.TemporaryDirectory(prefix="quolan-ids-") as root:
        sysfs, dev = fake_adapters(pathlib.Path(root))
        usb = pathlib.Path(sysfs) / "devices/pci0000:00/0000:00:14.0/usb1/1-1.2"
        (usb / "manufacturer").write_bytes("Soci\u00e9t\u00e9\u009b2J\n".encode())
        (usb / "product").write_bytes(b"UART\x9b1m\xc2\x85\n")
        r = subprocess.run([binary("quolan-seams"), "--list-ports"], capture_output=True, timeout=30,
                           env=clean_env(QUOLAN_TEST_SYSFS=sysfs, QUOLAN_TEST_DEV=dev))
    assert r.returncode == 0, r.stderr
    shown = r.stdout.decode()
    assert "      Soci\u00e9t\u00e9\\x9b2J UART\\x9b1m\\x85, serial A50285BI (USB 0403:6001 at 1-1.2)\n" in shown
    assert not any(c in r.stdout for c in (b"\x1b", b"\x07", b"\x9b", b"\xc2\x9b", b"\xc2\x85"))


def test_a_headless_transfers_reason_shows_the_controls_of_a_port_path_escaped(tmp_path):
    r = subprocess.run([binary("quolan"), "-p", "/nonexistent/tty\x1b[2J\nFile transfer done.  OK", "R", "x"],
                       cwd=tmp_path, capture_output=True, env=clean_env(), stdin=subprocess.DEVNULL, timeout=30)
    assert r.returncode == 1
    assert r.stdout.decode().splitlines() == [
        "Asiopen() error.  Err = -14",
        "/nonexistent/tty\\x1b[2J\\x0aFile transfer done.  OK: No such file or directory"]


# The virtual null-modem cable

# Both ends alike, as a line must be for its bytes to pass unchanged.
@pytest.mark.alone
@pytest.mark.parametrize("line,rate", [("9600 0 1 8", 960.0),      # 10 bits a character
                                       ("4800 2 1 8", 4800 / 11)])  # 11 bits
def test_cable_carries_bytes_both_ways_at_the_line_rate(tools, runtime, line, rate):
    a, b = cable_ends(tools, runtime, "rate", line)
    joined(a, b)
    st = os.stat(cable_dir(runtime))
    assert stat.S_IMODE(st.st_mode) == 0o700 and st.st_uid == os.geteuid()
    # About 3 seconds each way, at once.
    n = int(rate * 3)
    a.proc.stdin.write(f"xfer 0 {n} 11 {n} 22 20000\n")
    a.proc.stdin.flush()
    b.proc.stdin.write(f"xfer 0 {n} 22 {n} 11 20000\n")
    b.proc.stdin.flush()
    ra, rb = a.line(30).split(), b.line(30).split()
    assert ra[:4] == ["xfer", str(n), str(n), "0"], ra
    assert rb[:4] == ["xfer", str(n), str(n), "0"], rb
    rate_ab = (n - 1) / (float(rb[5]) - float(rb[4]))
    rate_ba = (n - 1) / (float(ra[5]) - float(ra[4]))
    assert rate_ab == pytest.approx(rate, rel=0.05), rate_ab
    assert rate_ba == pytest.approx(rate, rel=0.05), rate_ba
    assert a.ask("errors 0") == "errors 0 0 0 0"
    assert b.ask("errors 0") == "errors 0 0 0 0"


def test_cable_masks_bytes_to_the_senders_data_bits(tools, runtime):
    a, b = cable_ends(tools, runtime, "mask", "9600 2 1 7")
    joined(a, b)
    a.proc.stdin.write("xfer 0 300 5 0 0 10000\n")
    a.proc.stdin.flush()
    # b expects the pattern masked to 7 bits, as a's UART would send it.
    assert b.ask("xfer 0 0 0 300 5 10000").split()[1:4] == ["0", "300", "0"]
    assert a.line().split()[1] == "300"


def test_cable_joins_rts_to_cts_and_dtr_to_dsr_and_cd(tools, runtime):
    a, b = cable_ends(tools, runtime, "lines")
    steps = [  # (end, line, on) then what the other end sees: CTS DSR CD
        (a, "rts", 1, b, "1 0 0"),
        (a, "dtr", 1, b, "1 1 1"),
        (a, "rts", 0, b, "0 1 1"),
        (b, "dtr", 1, a, "0 1 1"),
        (b, "rts", 1, a, "1 1 1"),
        (a, "dtr", 0, b, "0 0 0"),
    ]
    for end, line, on, other, want in steps:
        end.ask(f"{line} 0 {on}")
        assert other.ask(f"waitmodem 0 {want} 3000") == f"waitmodem ok {want}", (line, on)


def test_cable_refuses_a_third_opener_and_takes_a_new_one_after_a_close(tools, runtime):
    name = f"three{uuid.uuid4().hex[:6]}"
    env = dict(QUOLAN_COM1=f"cable:{name}", XDG_RUNTIME_DIR=runtime)
    a, b, c = tools(**env), tools(**env), tools(**env)
    open_ok(a)
    open_ok(b)
    assert c.ask("open 0 9600 0 1 8") == f"open -14 cable:{name} already joins two ends"
    joined(a, b)
    # The first end (the listener) leaves: b is alone, inputs off, nothing to read.
    assert a.ask("close 0") == "close 0"
    assert b.ask("waitmodem 0 0 0 0 3000") == "waitmodem ok 0 0 0"
    assert b.ask("read 0 200") == "read 0 "
    # ... and the refused one can join it now.
    open_ok(c)
    joined(b, c)
    assert c.ask("write 0 again") == "write 5"
    assert b.ask("read 0 500") == "read 5 again"


def test_a_break_on_the_cable_raises_the_far_ends_break_count(tools, runtime):
    a, b = cable_ends(tools, runtime, "brk")
    joined(a, b)
    assert b.ask("errors 0") == "errors 0 0 0 0"
    assert a.ask("break 0 250") == "break 0"
    wait_until(lambda: b.ask("errors 0") == "errors 0 0 0 1", timeout=5, what="the far end's break")
    assert a.ask("break 0 100") == "break 0"
    wait_until(lambda: b.ask("errors 0") == "errors 0 0 0 2", timeout=5, what="a second break")
    assert a.ask("errors 0") == "errors 0 0 0 0"
    # The break was read as a NUL for each, and the line carries bytes again.
    assert b.ask("read 0 100").startswith("read 2 ")
    assert a.ask("write 0 after") == "write 5"
    assert b.ask("read 0 500") == "read 5 after"


# A line typed at one end at settings the other end does not share: the
# far end reads garbage and counts what its UART would.
@pytest.mark.parametrize("line_a,line_b,count", [("9600 0 1 8", "19200 0 1 8", 0),   # framing
                                                 ("9600 2 1 8", "9600 1 1 8", 1)])   # parity
def test_mismatched_lines_raise_the_far_ends_error_count(tools, runtime, line_a, line_b, count):
    a, b = cable_ends(tools, runtime, "bad", line_a, line_b)
    joined(a, b)
    text = "Hello,far-end!0123456789"
    before = 0
    for _ in range(2):
        assert a.ask(f"write 0 {text}") == f"write {len(text)}"
        got = b.ask("read 0 500")
        answer = b.ask("errors 0").split()
        counts = [int(v) for v in answer[1:]]
        assert counts[count] > before, (got, answer)
        if count == 1:
            assert got == f"read {len(text)} {text}" and counts[1] - before == len(text)
        else:
            assert got != f"read {len(text)} {text}"
        before = counts[count]
    assert a.ask("errors 0") == "errors 0 0 0 0"


def test_cable_is_not_made_in_a_directory_others_can_enter(tools, runtime):
    os.mkdir(cable_dir(runtime))
    os.chmod(cable_dir(runtime), 0o755)
    t = tools(QUOLAN_COM1="cable:lab", XDG_RUNTIME_DIR=runtime)
    answer = t.ask("open 0 9600 0 1 8")
    assert answer.startswith("open -14 ") and "only you can enter" in answer, answer


# Exclusive claim and devices that go away (socat ptys)

def test_a_second_program_on_one_pty_is_refused_with_a_reason(tools, ptypair):
    first = tools(QUOLAN_COM1=ptypair.a)
    second = tools(QUOLAN_COM1=ptypair.a)
    open_ok(first)
    # The holder's flock names it, as /proc/locks tells.
    assert second.ask("open 0 9600 0 1 8") == (
        f"open -14 {ptypair.a}: in use by another program (PID {first.proc.pid}, porttool)")
    assert first.ask("close 0") == "close 0"
    open_ok(second)


def test_a_device_that_cannot_be_had_gives_the_system_reason(tools, tmp_path):
    t = tools(QUOLAN_COM1=str(tmp_path / "ttyNONE"), QUOLAN_COM2="/dev/null")
    assert t.ask("open 0 9600 0 1 8") == f"open -14 {tmp_path / 'ttyNONE'}: No such file or directory"
    assert t.ask("open 1 9600 0 1 8") == "open -14 /dev/null: not a serial device (Inappropriate ioctl for device)"


@pytest.mark.alone
def test_a_pty_whose_far_end_closed_costs_no_cpu_and_opens_again(tools, tmp_path):
    pair = PtyPair(str(tmp_path))
    try:
        t = tools(QUOLAN_COM1=pair.a)
        open_ok(t)
        fd = os.open(pair.b, os.O_RDWR | os.O_NOCTTY)
        os.write(fd, b"before")
        assert t.ask("read 0 500") == "read 6 before"
        os.close(fd)
        pair.close()
        wait_until(lambda: not os.path.exists(pair.a), 5, what="socat gone")
        time.sleep(0.3)
        start = t.cpu_ticks()
        time.sleep(5)
        used = t.cpu_ticks() - start
        ticks = os.sysconf("SC_CLK_TCK")
        assert used <= ticks // 20, f"{used / ticks:.2f} s of CPU in 5 s with the device gone"
        assert t.ask("read 0 100") == "read 0 "
        assert t.ask("close 0") == "close 0"
        # A new pty where the old one was: the port opens and works again.
        pair = PtyPair(str(tmp_path))
        open_ok(t)
        fd = os.open(pair.b, os.O_RDWR | os.O_NOCTTY)
        try:
            os.write(fd, b"after")
            assert t.ask("read 0 500") == "read 5 after"
        finally:
            os.close(fd)
    finally:
        pair.close()


def test_two_displays_on_one_pty_the_second_says_why(tmux, ptypair, tmp_path):
    env = {"QUOLAN_COM1": ptypair.a, "TERM": "tmux-256color"}
    one = tmux.start([binary("quolan")], cwd=str(tmp_path), env=env)
    tmux.wait_for(one, "Communication Display", timeout=20)
    two = tmux.start([binary("quolan")], cwd=str(tmp_path), env=env)
    # The console line breaks between words: read its rows as one text.
    wait_until(lambda: "in use by another program" in " ".join(
        r.strip() for r in tmux.screen(two).split("\n")), 20, what="the second's reason")
    tmux.keys(one, "F10")
    assert tmux.exit_status(one) == 0
