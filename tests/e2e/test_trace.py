"""The trace of the line (-t FILE) of the real binary: two displays on the
virtual cable, one traced, typing, F4, F5 and a send file paced by CD; a
headless transfer traced on the receiver; a display ended by SIGTERM; and
files that are no regular file, refused before any port opens."""
import ctypes
import os
import re
import signal
import subprocess
import time
import uuid

import pytest

import conftest
import tracefile
from conftest import PtyPair, binary, wait_until
from test_dialogs import DEF_19200, KIB100, Display, data, size
from test_faults import smalldisk  # noqa: F401 (fixture)
from test_statusline import talk
from test_transfer import OK, environment

TERM = {"TERM": "tmux-256color"}


def before(events, first, then):
    return events.index(first) < events.index(then)


def test_a_traced_display_on_a_cable_gives_back_both_streams_and_each_line_change_in_order(tmux, tmp_path):
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"QUOLAN_COM1": f"cable:trace-{uuid.uuid4().hex[:8]}", "XDG_RUNTIME_DIR": str(runtime),
           "TERM": "tmux-256color"}
    trace = tmp_path / "line.trace"
    sides = []
    for name in ("a", "b"):
        d = tmp_path / name
        d.mkdir()
        (d / "QUOLAN.DEF").write_bytes(DEF_19200)
        sides.append(Display(tmux, d, env, name=name, args=["-t", str(trace)] if name == "a" else []))
    a, b = sides
    payload = data(KIB100, seed=17)
    (a.cwd / "DATA.BIN").write_bytes(payload)
    cap = b.cwd / "CAP.BIN"
    # b captures from here on: every byte a sends from now is in its file.
    b.capture("cap.bin")
    a_typed, b_typed = "hello from a\r", "and b answers\r"
    a.type(a_typed)
    b.type(b_typed)
    wait_until(lambda: size(cap) >= len(a_typed), what="a's typing at b")
    for key in ("F4", "F5", "F4", "F5"):
        a.key(key)
        time.sleep(0.2)
    b.key("F4")
    time.sleep(0.2)
    b.key("F4")
    time.sleep(0.2)
    a.key("F9")
    a.wait_row(6, lambda r: r[67] == "*", "CD chosen as the handshake line")
    a.send("data.bin")
    wait_until(lambda: size(cap) >= 20000, 30, what="the first 20000 bytes")
    b.key("F5")  # b's DTR off: a's CD goes off and a holds
    time.sleep(1.0)
    b.key("F5")
    wait_until(lambda: size(cap) >= len(a_typed) + KIB100, 120, step=0.5, what="the whole file")
    a.wait_row(23, lambda r: r[40:80].strip() == "", "a's send half blanked at the end")
    b.closecapture()
    a.quit()
    b.quit()

    t = tracefile.read(trace)
    assert t.problems == []
    assert len(t.headers) == 1
    sent = t.stream("COM1", "tx")
    assert sent == cap.read_bytes()
    assert sent == a_typed.encode() + payload
    assert t.stream("COM1", "rx") == b_typed.encode()

    timed = [(tm, e) for tm, e in t.events
             if e.startswith(("COM1 RTS", "COM1 DTR", "COM1 CTS", "COM1 CD", "COM1 hold", "COM1 resume",
                              "COM1 open", "COM1 close"))]
    changes = [e for _, e in timed]
    # The port diagnostic's look comes first; the display's own open is the last.
    opens = [i for i, c in enumerate(changes) if c.startswith("COM1 open")]
    assert changes[opens[-1]] == f"COM1 open {env['QUOLAN_COM1']} 19200 8N1"
    assert changes[-1] == "COM1 close"
    changes, timed = changes[opens[-1]:], timed[opens[-1]:]
    rts0 = changes[1] == "COM1 RTS on"
    dtr0 = changes[2] == "COM1 DTR on"
    flip = {True: "off", False: "on"}
    # a's F4, F5, F4, F5 in the order pressed, then b's F4 twice seen as CTS,
    # then b's F5 twice as CD, each holding and resuming a's sending.
    wanted = [f"COM1 RTS {flip[rts0]}", f"COM1 DTR {flip[dtr0]}", f"COM1 RTS {flip[not rts0]}",
              f"COM1 DTR {flip[not dtr0]}", "COM1 CTS off", "COM1 CTS on", "COM1 CD off",
              "COM1 hold receive and transmit", "COM1 CD on", "COM1 resume receive and transmit"]
    at = 6
    times = []
    for w in wanted:
        at = changes.index(w, at + 1)
        times.append(timed[at][0])
    # Each change later than the one before.
    assert all(x < y for x, y in zip(times, times[1:])), times


def test_a_traced_receiver_of_1_mib_gives_back_the_call_the_name_the_size_and_the_file(tmp_path, ptypair):
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    b.mkdir()
    payload = os.urandom(1 << 20)
    (a / "f.bin").write_bytes(payload)
    trace = tmp_path / "r.trace"
    receiver = subprocess.Popen([binary(), "-t", str(trace), "R", "x", "1"], cwd=b,
                                env=environment(QUOLAN_COM1=ptypair.b), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    time.sleep(0.3)
    sender = subprocess.run([binary(), "T", "f.bin", "1"], cwd=a, env=environment(QUOLAN_COM1=ptypair.a),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    out = receiver.communicate(timeout=60)[0].decode()
    assert sender.returncode == 0, sender.stdout
    assert receiver.returncode == 0, out
    assert OK in out
    assert (b / "f.bin").read_bytes() == payload

    t = tracefile.read(trace)
    assert t.problems == []
    received = t.stream("COM1", "rx")
    m = re.match(rb"(\x11+)f\.bin\x001048576\x00", received)
    assert m, received[:40]
    assert received[m.end():] == payload
    assert t.named("COM1 open")[0] == f"COM1 open {ptypair.b} 9600 8N1"
    assert t.named("COM1 close") == ["COM1 close"]
    # About five times the data, the hex column and the escaped text of random bytes.
    print(f"trace {os.path.getsize(trace)} bytes for {len(received)} received")


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["sigterm", "sighup"])
def test_the_trace_of_a_display_ended_by_a_signal_is_complete(tmux, tmp_path, ptypair, sig):
    trace = tmp_path / "t.trace"
    trace.write_text("an earlier trace\n")
    env = {"QUOLAN_COM1": ptypair.a, "TERM": "tmux-256color"}
    d = conftest.Display(tmux, tmp_path, env, args=["--trace", str(trace)])
    flood = bytes(range(256)) * 200
    fd = os.open(ptypair.b, os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(fd, flood)
        d.type("typed")
        got = b""
        deadline = time.monotonic() + 10
        while len(got) < 5 and time.monotonic() < deadline:
            try:
                os.set_blocking(fd, False)
                got += os.read(fd, 100)
            except BlockingIOError:
                time.sleep(0.05)
        assert got == b"typed"
        time.sleep(1.5)
        pid = d.pid()
        os.kill(pid, sig)
        wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 10, what="the display to end")
    finally:
        os.close(fd)
    text = trace.read_text()
    assert text.startswith("an earlier trace\n# quolan trace started ")
    t = tracefile.Trace(text)
    assert t.problems == [f"line 1: not a trace line: 'an earlier trace'"]
    assert t.stream("COM1", "rx") == flood
    assert t.stream("COM1", "tx") == b"typed"
    assert t.events[-1][1] == "COM1 close"


def test_a_reader_keeps_the_gap_of_a_lost_line_so_the_bytes_after_it_are_in_place():
    text = ("# quolan trace started 2026-12-22 10:58:47 +0000; times in microseconds from then\n"
            "        10 COM1 rx        0  61 62                                            |ab|\n"
            "        20 lost 13 events (COM1 rx 208 bytes, tx 0 bytes; COM2 rx 0 bytes, tx 3 bytes)\n"
            "        30 COM1 rx      210  63                                               |c|\n"
            "        40 COM2 tx        3  64                                               |d|\n"
            "        50 lost 2 events (no bytes)\n")
    t = tracefile.Trace(text)
    assert t.problems == []
    assert t.stream("COM1", "rx") == b"ab" + bytes(208) + b"c"
    assert t.stream("COM2", "tx") == bytes(3) + b"d"
    assert t.gaps == {("COM1", "rx"): [(2, 208)], ("COM2", "tx"): [(0, 3)]}
    assert t.named("lost ") == ["lost 13 events (COM1 rx 208 bytes, tx 0 bytes; COM2 rx 0 bytes, tx 3 bytes)",
                                "lost 2 events (no bytes)"]
    # A lost line of the old form, which said nothing of the bytes, is no trace line.
    assert tracefile.Trace("        20 lost 13 events\n").problems != []


def refuse(args, cwd, env):
    p = subprocess.run([binary(), *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=10)
    return p.returncode, p.stdout, p.stderr


class OpenWatch:
    """Whether anything opened a file, for reading or writing (inotify's
    IN_OPEN): a look through O_PATH or stat is no open, but opening a tty
    raises its DTR and opening a FIFO releases its reader."""
    IN_OPEN = 0x20

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0 and self.libc.inotify_add_watch(self.fd, os.fsencode(path), self.IN_OPEN) >= 0

    def opened(self):
        try:
            return len(os.read(self.fd, 4096)) > 0
        except BlockingIOError:
            return False

    def close(self):
        os.close(self.fd)


KINDS = ["directory", "fifo", "fifo with a reader", "pty", "link to a pty", "file of proc"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("words", [[], ["R", "x", "1"]], ids=["display", "transfer"])
def test_a_trace_that_is_no_regular_file_is_refused_with_status_2_before_any_port_opens(tmp_path, kind, words):
    """...and is never opened itself: the refusal is made from a look at it."""
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = environment(QUOLAN_COM1="cable:refused", XDG_RUNTIME_DIR=str(runtime))
    path = tmp_path / "t"
    reader = pair = None
    if kind == "directory":
        path.mkdir()
        reason = "Is a directory"
    elif kind.startswith("fifo"):
        os.mkfifo(path)
        reason = "it is a FIFO, not a regular file"
        if kind == "fifo with a reader":
            reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    elif kind == "file of proc":
        path = "/proc/self/comm"
        reason = "it is on proc, a kernel file system"
    else:
        ptys = tmp_path / "ptys"
        ptys.mkdir()
        pair = PtyPair(str(ptys))
        path = pair.a if kind == "link to a pty" else os.path.realpath(pair.a)
        reason = "it is a device, not a regular file"
    watch = OpenWatch(os.path.realpath(path))
    try:
        rc, out, err = refuse(["-t", str(path), *words], tmp_path, env)
        opened = watch.opened()
    finally:
        watch.close()
        if reader is not None:
            os.close(reader)
        if pair is not None:
            pair.close()
    assert rc == 2
    assert out == ""
    assert err == f'quolan: -t "{path}": {reason}\n'
    assert not opened, f"{path} was opened"
    # No cable end was made: no port was opened.
    assert os.listdir(runtime) == []


def test_a_link_planted_by_another_user_in_a_shared_directory_is_never_followed(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("a link of another user needs root to make")
    # Sticky and open to all, as /tmp is; owned by the other user, so that the
    # kernel's own guard for such links (fs.protected_symlinks) stays out of it.
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chown(shared, 65534, 65534)
    shared.chmod(0o1777)
    secret = tmp_path / "secret"
    secret.write_text("root only\n")
    secret.chmod(0o600)
    made = tmp_path / "made-by-the-link"
    for name, target in (("trace.log", secret), ("dangling.log", made)):
        (shared / name).symlink_to(target)
        os.lchown(shared / name, 65534, 65534)
    env = environment(QUOLAN_COM1="loop")
    for name in ("trace.log", "dangling.log"):
        for words in ([], ["R", "x", "1"]):
            rc, out, err = refuse(["-t", f"shared/{name}", *words], tmp_path, env)
            assert (rc, out) == (2, "")
            assert err == f'quolan: -t "shared/{name}": it is a symbolic link of another user\n'
    assert secret.read_text() == "root only\n"
    assert not made.exists()


@pytest.mark.parametrize("args, status, error", [
    # No terminal for the display, as from a script.
    (["-t", "x"], 2, "quolan: the Communication Display needs a terminal: "),
    # An option word is no trace name: this made a file named --version.
    (["--trace", "--version"], 2, 'quolan: -t takes a file to trace the line in, not "--version" '),
    (["-t", "-x", "T", "f", "1"], 2, 'quolan: -t takes a file to trace the line in, not "-x" '),
    # A transfer's words that are not understood.
    (["-t", "x", "Q", "f", "1"], 2, ""),
], ids=["no terminal", "an option word", "an option word before a transfer", "an unknown first word"])
def test_a_start_that_fails_leaves_no_trace_file(tmp_path, args, status, error):
    work = tmp_path / "work"
    work.mkdir()
    rc, out, err = refuse(args, work, environment(QUOLAN_COM1="loop"))
    assert rc == status
    assert err.startswith(error), err
    assert os.listdir(work) == []


def test_a_device_path_with_controls_is_escaped_in_the_traces_open_line(tmp_path, ptypair):
    # A newline in the path would fake a line of the trace, an escape would
    # reach the terminal of whoever reads it.
    weird = tmp_path / "pty\x1b]0;PWN\x07\n       0 COM1 CTS on"
    weird.symlink_to(ptypair.a)
    trace = tmp_path / "t.trace"
    receiver = subprocess.Popen([binary(), "-t", str(trace), "-p", str(weird), "R", "x"], cwd=tmp_path,
                                env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
    try:
        wait_until(lambda: trace.exists() and b" COM1 open " in trace.read_bytes(), 10,
                   what="the open line in the trace")
    finally:
        receiver.send_signal(signal.SIGTERM)
        receiver.communicate(timeout=10)
    raw = trace.read_bytes()
    assert b"\x1b" not in raw and b"\x07" not in raw
    t = tracefile.read(trace)
    assert t.problems == []
    shown = str(weird).replace("\x1b", "\\x1b").replace("\x07", "\\x07").replace("\n", "\\x0a")
    assert t.named("COM1 open") == [f"COM1 open {shown} 9600 8N1"]
    assert t.named("COM1 CTS on") == []


def test_a_pty_that_goes_away_and_comes_back_is_in_the_trace(tmux, tmp_path):
    ptys = tmp_path / "ptys"
    ptys.mkdir()
    pair = PtyPair(str(ptys))
    trace = tmp_path / "t.trace"
    d = Display(tmux, tmp_path, {**environment(), **TERM}, args=["-p", pair.a, "-b", "57600", "-t", str(trace)])
    talk(d, pair.b)
    pair.proc.send_signal(signal.SIGTERM)
    pair.proc.wait(5)
    d.wait_row(24, lambda r: r.rstrip().endswith("unplugged: waiting"), "unplugged", timeout=1.5)
    pair = PtyPair(str(ptys))
    try:
        d.wait_row(24, lambda r: r.rstrip().endswith("back"), "back", timeout=3)
        talk(d, pair.b)
        d.quit()
    finally:
        pair.close()
    t = tracefile.read(trace)
    assert t.problems == []
    assert t.stream("COM1", "tx") == b"oo"
    assert t.stream("COM1", "rx") == b"kk"
    ports = t.named("COM1 open", "COM1 gone", "COM1 back", "COM1 close")
    assert ports[-4:] == [f"COM1 open {pair.a} 57600 8N1", "COM1 gone: the device hung up", "COM1 back 57600 8N1",
                          "COM1 close"]


def test_a_trace_that_fills_its_disk_is_told_on_row_24_and_the_display_goes_on(tmux, smalldisk, ptypair):
    trace = smalldisk / "t.trace"
    d = Display(tmux, smalldisk.parent, {**environment(), **TERM},
                args=["-p", ptypair.a, "-b", "921600", "-t", str(trace)])
    with open(ptypair.b, "wb", buffering=0) as far:
        far.write(os.urandom(1 << 20))
    d.wait_row(24, lambda r: r[1:].rstrip().endswith("trace not written: No space left on device"), "the failure",
               timeout=30)
    # The display goes on: a typed byte still goes out.
    with open(ptypair.b, "r+b", buffering=0) as far:
        d.type("o")
        wait_until(lambda: os.read(far.fileno(), 16) == b"o", 5, what="the typed byte at the far end")
    d.quit()
    assert 0 < os.path.getsize(trace) <= 1 << 20
