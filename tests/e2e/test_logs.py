"""Timestamps, the log and the headless logger end to end: the real binary
in tmux on one end of a socat pty pair with the test writing a boot log at
the other, and the logger without any terminal, logging a far end's lines
through a pty and through ser2net. Every process started here is ended by
its own id; every wait is bounded."""
import datetime
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from conftest import Display, PtyPair, binary, wait_until
from test_faults import smalldisk  # noqa: F401 (a fixture)
from test_rfc2217 import Ser2net
from test_textview import write

TERM = {"TERM": "tmux-256color"}
LEFT, WIDTH, TOP, HEIGHT = 20, 57, 9, 13

FORMS = {
    "time": r"\d\d:\d\d:\d\d\.\d{3}",
    "delta": r"\+\d+\.\d{3}",
    "start": r"\d+\.\d{3}",
    "iso": r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d",
}


def reap(proc):
    """A process of the test's that is still running is ended."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def window(d):
    return [d.row(TOP + r, LEFT, WIDTH).rstrip() for r in range(HEIGHT)]


def rows_in_use(d):
    rows = window(d)
    while rows and not rows[-1]:
        rows.pop()
    return rows


def seconds_of(form, stamp):
    """A stamp as seconds: of the day (time), since the epoch (iso), or as it reads."""
    if form == "time":
        h, m, s = stamp.split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)
    if form == "iso":
        return datetime.datetime.fromisoformat(stamp).timestamp()
    return float(stamp.lstrip("+"))


def now_as(form):
    if form == "time":
        t = datetime.datetime.now()
        return t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6
    return time.time()


@pytest.mark.parametrize("form", list(FORMS))
def test_each_row_starts_with_the_time_its_line_came(tmux, tmp_path, ptypair, form):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.a, **TERM}, args=[f"-T{form}", "-b", "115200"])
    write(ptypair.b, b"U-Boot 2023.01\r\n")
    first = time.monotonic()
    wall = now_as(form)
    d.wait_row(TOP, lambda r: "U-Boot" in r, "the first line")
    time.sleep(0.5)
    write(ptypair.b, b"DRAM:  512 MiB\n")  # a bare LF
    second = time.monotonic()
    write(ptypair.b, b"\x1b[32mStarting kernel\x1b[0m ...\r\n=> ")
    d.wait_row(TOP + 3, lambda r: "=>" in r, "the prompt, with no line end yet")
    rows = rows_in_use(d)
    stamp = re.compile(rf"^({FORMS[form]}) (.*)$")
    matches = [stamp.match(r) for r in rows]
    assert all(matches), rows
    assert [m.group(2) for m in matches] == ["U-Boot 2023.01", "DRAM:  512 MiB",
                                             "Starting kernel ...", "=>"]
    times = [seconds_of(form, m.group(1)) for m in matches]
    gap = second - first
    if form == "delta":
        assert times[0] == 0
        assert abs(times[1] - gap) <= 0.020, (times, gap)
    else:
        assert abs((times[1] - times[0]) - gap) <= 0.020, (times, gap)
    if form in ("time", "iso"):
        assert abs(times[0] - wall) < 1.0, (times[0], wall)
    # The stamp is not drawn as received text is.
    assert d.style(TOP, LEFT) != d.style(TOP, LEFT + len(matches[0].group(1)) + 1)
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0


def test_unplug_and_return_are_marked_rows_and_lines_of_the_log(tmux, tmp_path):
    ptys = tmp_path / "ptys"
    ptys.mkdir()
    pair = PtyPair(str(ptys))
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": pair.a, **TERM},
                args=["-Tdelta", "-p", pair.a, "-b", "115200", "-L", "board.log"])
    write(pair.b, b"login: ")
    d.wait_row(TOP, lambda r: "login:" in r, "the prompt")
    pair.close()
    d.wait_row(TOP + 1, lambda r: re.match(r"\* \+\d+\.\d{3} unplugged$", r[LEFT:LEFT + WIDTH].rstrip()),
               "the unplug as a row of its own", timeout=3)
    pair = PtyPair(str(ptys))
    try:
        d.wait_row(TOP + 2, lambda r: re.match(r"\* \+\d+\.\d{3} back 115200 8N1$", r[LEFT:LEFT + WIDTH].rstrip()),
                   "the return", timeout=5)
        # A mark the device's text cannot take: it is drawn otherwise.
        assert d.style(TOP + 1, LEFT) != d.style(TOP, LEFT + 7)
        write(pair.b, b"\r\nroot\r\n")
        d.wait_row(TOP + 3, lambda r: r[LEFT:LEFT + WIDTH].rstrip().endswith(" root"), "the device again")
        d.key("F10")
        assert d.tmux.exit_status(d.target) == 0
    finally:
        pair.close()
    lines = (tmp_path / "board.log").read_text().splitlines()
    assert lines[0].startswith(f"# quolan log: COM1 {pair.a} 115200 8N1, started ")
    body = [re.sub(r"^(\* )?\+\d+\.\d{3} ", r"\1", line) for line in lines[1:]]
    assert body == ["login: ", "* unplugged", "* back 115200 8N1", "root"], lines


def test_the_prefix_keys_t_turns_the_timestamps_on_and_off(tmux, tmp_path, ptypair):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.a, **TERM}, args=["-x"])
    write(ptypair.b, b"a\r\n")
    d.wait_row(TOP, lambda r: r[LEFT:LEFT + WIDTH].rstrip() == "a", "a line without a time")
    d.key("C-t")
    d.key("t")
    d.wait_row(0, lambda r: r.startswith("Timestamps on"), "the message")
    write(ptypair.b, b"b\r\n")
    d.wait_row(TOP + 1, lambda r: re.match(r"\d\d:\d\d:\d\d\.\d{3} b$", r[LEFT:LEFT + WIDTH].rstrip()),
               "a line with its time")
    d.key("C-t")
    d.key("T")
    d.wait_row(0, lambda r: r.startswith("Timestamps off."), "the message")
    write(ptypair.b, b"c\r\n")
    d.wait_row(TOP + 2, lambda r: r[LEFT:LEFT + WIDTH].rstrip() == "c", "a line without a time again")
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0


class Logger:
    """quolan -L without a terminal: standard input /dev/null, its messages
    read as they come."""

    def __init__(self, cwd, port, args=(), log="log.txt", rate="115200"):
        self.path = os.path.join(cwd, log)
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QUOLAN_COM1=port)
        for k in ("QUOLAN_COM2", "QUOLAN_COM3", "QUOLAN_COM4"):
            env.pop(k, None)
        self.proc = subprocess.Popen([binary("quolan"), "-p", port, "-b", rate, "-L", log, *args],
                                     cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.messages = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.wait_message("logging ")

    def _read(self):
        for line in self.proc.stderr:
            self.messages.append(line.rstrip("\n"))

    def wait_message(self, text, timeout=10):
        return wait_until(lambda: any(text in m for m in self.messages), timeout, what=repr(text))

    def end(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(10)
        except subprocess.TimeoutExpired:
            reap(self.proc)
            raise
        self.reader.join(5)
        return rc

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


@pytest.fixture
def logger_on(tmp_path):
    started = []

    def start(port, **kw):
        lg = Logger(str(tmp_path), port, **kw)
        started.append(lg)
        return lg

    yield start
    for lg in started:
        reap(lg.proc)


LINE = re.compile(r"^(\d\d:\d\d:\d\d\.\d{3}) (.*)$")


def logged(path):
    """The text of each device line of a log, in order; every line but the
    header and the events must carry its time."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n")[:-1]:
            if line.startswith("# quolan log: ") or line.startswith("* "):
                continue
            m = LINE.match(line)
            assert m, repr(line)
            out.append(m.group(2))
    return out


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


def numbered(first, n):
    return [f"line {i:05d}: the far end says \u00b5s and \u2713" for i in range(first, first + n)]


def test_the_headless_logger_logs_every_line_exactly_with_its_time(logger_on, ptypair):
    lg = logger_on(ptypair.a)
    assert lg.messages[0] == f"quolan: logging COM1 {ptypair.a} 115200 8N1 to log.txt"
    lines = numbered(0, 10_000)
    write(ptypair.b, "".join(line + "\r\n" for line in lines).encode())
    # Written at least once a second while it runs.
    wait_until(lambda: count_lines(lg.path) >= 10_001, 20, what="10,000 lines in the log")
    assert logged(lg.path) == lines
    assert lg.end() == 0
    assert len(lg.messages) == 1, lg.messages


def test_sighup_writes_on_into_a_new_file_and_sigterm_writes_the_partial_line(logger_on, ptypair,
                                                                             tmp_path):
    lg = logger_on(ptypair.a)
    lines = numbered(0, 6000)
    done = threading.Event()

    def far_end():
        for i in range(0, len(lines), 200):
            write(ptypair.b, "".join(line + "\r\n" for line in lines[i:i + 200]).encode())
            time.sleep(0.01)
        done.set()

    writer = threading.Thread(target=far_end)
    writer.start()
    wait_until(lambda: count_lines(lg.path) > 1000, 10, what="a first part in the log")
    os.rename(lg.path, lg.path + ".1")
    lg.proc.send_signal(signal.SIGHUP)
    writer.join(30)
    assert done.is_set()
    wait_until(lambda: count_lines(lg.path) >= len(lines) - count_lines(lg.path + ".1") + 2, 10,
               what="the rest in the new file")
    write(ptypair.b, b"partial")
    time.sleep(0.3)
    assert "partial" not in open(lg.path).read()  # held: nothing came for less than a second
    assert lg.end() == 0
    old, new = logged(lg.path + ".1"), logged(lg.path)
    assert old and new, (len(old), len(new))
    assert old + new == lines + ["partial"]
    assert open(lg.path).readline().startswith("# quolan log: COM1 ")
    assert lg.proc.returncode == 0


def test_an_unplug_and_return_are_logged_and_said(logger_on, tmp_path):
    ptys = tmp_path / "ptys"
    ptys.mkdir()
    pair = PtyPair(str(ptys))
    lg = logger_on(pair.a)
    write(pair.b, b"before\r\n")
    wait_until(lambda: "before" in open(lg.path).read(), 5, what="the first line")
    pair.close()
    lg.wait_message(f"quolan: {pair.a}: unplugged, waiting for it", timeout=3)
    pair = PtyPair(str(ptys))
    try:
        lg.wait_message(f"quolan: {pair.a}: back", timeout=5)
        write(pair.b, b"after\r\n")
        wait_until(lambda: "after" in open(lg.path).read(), 5, what="a line after the return")
    finally:
        assert lg.end() == 0
        pair.close()
    events = [line for line in open(lg.path).read().splitlines() if line.startswith("* ")]
    assert [re.sub(r"^\* \S+ ", "", e) for e in events] == ["unplugged", "back 115200 8N1"]
    assert logged(lg.path) == ["before", "after"]


def test_memory_stays_flat_over_a_100_mb_flood(logger_on, ptypair):
    lg = logger_on(ptypair.a)
    line = (b"x" * 98) + b"\r\n"
    chunk = line * 655  # about 64 KiB
    total = 100 * 1024 * 1024
    fd = os.open(ptypair.b, os.O_WRONLY | os.O_NOCTTY)
    try:
        sent, early = 0, None
        while sent < total:
            view = memoryview(chunk)
            while view:
                view = view[os.write(fd, view):]
            sent += len(chunk)
            if early is None and sent >= 10 * 1024 * 1024:
                early = lg.rss_kb()
    finally:
        os.close(fd)
    wait_until(lambda: count_lines(lg.path) >= sent // len(line) + 1, 60, what="the whole flood")
    late = lg.rss_kb()
    assert late - early < 4096, (early, late)
    assert lg.end() == 0


def test_the_logger_logs_a_port_a_ser2net_server_offers(logger_on, ptypair, tmp_path):
    server = Ser2net(str(tmp_path), ptypair.a)
    try:
        lg = logger_on(server.spec, rate="9600")
        lines = numbered(0, 200)
        write(ptypair.b, "".join(line + "\r\n" for line in lines).encode())
        wait_until(lambda: count_lines(lg.path) >= 201, 20, what="the lines through the server")
        assert lg.end() == 0
        assert logged(lg.path) == lines
        assert lg.messages[0] == f"quolan: logging COM1 {server.spec} 9600 8N1 to log.txt"
    finally:
        server.close()


def test_a_log_that_fills_its_disk_is_said_once_and_the_logger_goes_on(smalldisk, ptypair):
    lg = Logger(str(smalldisk), ptypair.a)
    try:
        line = b"y" * 510 + b"\r\n"
        write(ptypair.b, line * 4096)  # 2 MiB into a 1 MiB disk
        lg.wait_message("quolan: log.txt: not written: No space left on device", timeout=20)
        assert lg.proc.poll() is None
        assert lg.end() == 0
        said = [m for m in lg.messages if "not written" in m]
        assert len(said) == 1, lg.messages
    finally:
        reap(lg.proc)


def test_the_display_says_on_row_24_that_its_log_is_not_written(tmux, smalldisk, ptypair):
    d = Display(tmux, smalldisk, {"QUOLAN_COM1": ptypair.a, **TERM},
                args=["-p", ptypair.a, "-b", "921600", "-L", "log.txt"])
    write(ptypair.b, (b"z" * 510 + b"\r\n") * 4096)
    d.wait_row(24, lambda r: "log not written: No space left on device" in r, "the failure", timeout=30)
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0


def test_the_logger_traces_too_and_may_only_trace(tmp_path, ptypair):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QUOLAN_COM1=ptypair.a)
    proc = subprocess.Popen([binary("quolan"), "--headless", "-p", ptypair.a, "-t", "line.trace"],
                            cwd=str(tmp_path), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stderr.readline() == f"quolan: logging COM1 {ptypair.a} 1200 8N1 (traced only)\n"
        write(ptypair.b, b"traced\r\n")
        wait_until(lambda: "|traced\\x0d\\x0a|" in (tmp_path / "line.trace").read_text(), 10,
                   what="the bytes in the trace")
        proc.send_signal(signal.SIGINT)
        assert proc.wait(10) == 0
    finally:
        reap(proc)
    assert " COM1 close" in (tmp_path / "line.trace").read_text()


def run(args, cwd, port="loop", stdin=subprocess.DEVNULL):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QUOLAN_COM1=port)
    return subprocess.run([binary("quolan"), *args], cwd=cwd, env=env, stdin=stdin,
                          capture_output=True, text=True, timeout=20)


def test_what_the_log_and_the_logger_refuse(tmp_path):
    (tmp_path / "dir").mkdir()
    os.mkfifo(tmp_path / "fifo")
    cases = [
        (["-L", "dir"], 2, 'quolan: -L "dir": Is a directory'),
        (["-L", "fifo"], 2, 'quolan: -L "fifo": it is a FIFO, not a regular file'),
        # Refused before anything is made: the trace that passed its check too.
        (["-t", "t.trace", "-L", "fifo"], 2, 'quolan: -L "fifo": it is a FIFO, not a regular file'),
        (["-L", "-x"], 2, 'quolan: -L takes a file to log the received text in, not "-x"'),
        (["--headless"], 2, "quolan: --headless needs -L FILE or -t FILE to write to"),
        (["-L", "x.log", "T", "file"], 2,
         "quolan: -L logs the display or the headless logger, not a transfer"),
        # Without -L the display still needs a terminal.
        (["-x"], 2, "quolan: the Communication Display needs a terminal"),
    ]
    for args, status, message in cases:
        r = run(args, str(tmp_path))
        assert r.returncode == status, (args, r.stderr)
        assert r.stderr.startswith(message), (args, r.stderr)
    assert sorted(os.listdir(tmp_path)) == ["dir", "fifo"]


def test_a_port_that_cannot_be_opened_ends_the_logger_with_status_1(tmp_path):
    r = run(["-p", str(tmp_path / "nothing"), "--headless", "-L", "log.txt"], str(tmp_path),
            port=str(tmp_path / "nothing"))
    assert r.returncode == 1, r.stderr
    assert r.stderr.startswith("quolan: ")
