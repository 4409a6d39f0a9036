#!/usr/bin/python3
"""How fast the Communication Display shows a flood from a pty peer.

The real binary runs in a tmux pane (private socket; 80x25, or each size
of --sizes in turn) on one end of a socat pty pair; the other end is
written as fast as the pty takes it. The
time runs from the first byte written until the flood's last line shows in
the pane. Reported: bytes per second shown, bytes the display wrote to its
terminal per second meanwhile, the CPU time it took (steadier than the wall
time on a busy machine), and whether anything was lost (the capture
file, when the F8 dialog is there, must hold exactly the bytes sent; else the
window's last rows must match the end of the flood). The same flood is
shown by picocom and by tio in the same kind of pane (of the first size),
for comparison; the programs take turns round by round, on a fresh pty pair
and tmux server each, and each one's median is reported. With --text the display reads the
flood as text (-x): one line a row pair instead of glyphs of CR and LF.
With --trace quolan also takes its turns with a trace of the line (-t),
and each trace is read back: its received stream must be the flood, with
no events lost.

Needs tmux and socat; picocom and tio for the peers (a missing one is left
out): apt-get install -y tmux socat picocom tio

    /usr/bin/python3 bench/display_flood.py [--build DIR] [--mb N] [--rounds K]
        [--peers picocom,tio] [--text] [--trace] [--sizes 80x25,200x60]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from conftest import PtyPair, Tmux, wait_until  # noqa: E402
import tracefile  # noqa: E402

MARKER = "<<END-OF-FLOOD>>"
# CP437 glyphs of CR and LF as the display shows them.
GLYPHS = {"\r": "\u266a", "\n": "\u25d9"}


def flood(size):
    lines = []
    n = 0
    total = 0
    while total < size:
        line = f"{n:08d} the quick brown fox jumps over the lazy dog 0123456789\r\n"
        lines.append(line)
        total += len(line)
        n += 1
    return ("".join(lines) + MARKER).encode()


def child_of(pid):
    def find():
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
        kids = [int(x) for x in out.split()]
        return kids[0] if kids else None
    return wait_until(find, 10, what="the program's process")


def wchar(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


class Size:
    """A pane's size and where the data window is in it (display/layout.h)."""

    def __init__(self, text):
        self.width, self.height = (int(n) for n in text.split("x"))
        self.top, self.left = 9, 20
        self.bottom, self.right = max(self.height, 25) - 4, self.width - 4

    def __str__(self):
        return f"{self.width}x{self.height}"

    def rows(self, screen):
        lines = screen.split("\n")[self.top:self.bottom + 1]
        return [l.ljust(self.width)[self.left:self.right + 1] for l in lines]


def window_rows(tmux, target, size):
    return size.rows(tmux.screen(target))


def window_text(tmux, target, size):
    return "".join(window_rows(tmux, target, size))


def writer(path, data, times):
    fd = os.open(path, os.O_WRONLY | os.O_NOCTTY)
    try:
        times["start"] = time.monotonic()
        view = memoryview(data)
        while view:
            n = os.write(fd, view[:65536])
            view = view[n:]
        times["written"] = time.monotonic()
    finally:
        os.close(fd)


def drain(path, stop):
    """Keep the far end's input empty so nothing the program sends blocks it."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    got = bytearray()
    try:
        while not stop.is_set():
            try:
                got += os.read(fd, 4096)
            except BlockingIOError:
                time.sleep(0.01)
    finally:
        os.close(fd)
    return got


def cputime(pid):
    """Seconds of CPU the process has used, all its threads, user and system."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_flood(tmux, target, pid, pair, data, shown):
    times = {}
    w0 = wchar(pid)
    c0 = cputime(pid)
    t = threading.Thread(target=writer, args=(pair.b, data, times))
    t.start()
    wait_until(lambda: shown(), timeout=600, step=0.005, what="the last line of the flood")
    end = time.monotonic()
    w1 = wchar(pid)
    times["cpu"] = cputime(pid) - c0
    t.join()
    return times, end, w1 - w0


def text_rows(data, width):
    """The rows the text reading makes of the flood: its lines, each wrapped
    at the window's width."""
    rows = []
    for line in data.decode().split("\r\n"):
        rows += [line[i:i + width] for i in range(0, max(len(line), 1), width)]
    return rows


def quolan(binary, pair, data, workdir, size, text=False, trace=None):
    tmux = Tmux()
    try:
        args = [binary] + (["-x"] if text else []) + (["-t", trace] if trace else [])
        target = tmux.start(args, cwd=workdir, env={"QUOLAN_COM1": pair.a, "TERM": "tmux-256color"},
                            width=size.width, height=size.height)
        tmux.wait_for(target, "Communication Display", timeout=20)
        pid = child_of(tmux.pane_pid(target))
        # A capture file to check that nothing was lost.
        stop = threading.Event()
        sink = []
        th = threading.Thread(target=lambda: sink.append(drain(pair.b, stop)))
        th.start()
        tmux.keys(target, "F8")
        time.sleep(0.3)
        tmux.text(target, "FLOOD.CAP")
        tmux.keys(target, "Enter")
        time.sleep(0.5)
        stop.set()
        th.join()
        capture = os.path.join(workdir, "FLOOD.CAP")
        captured = os.path.exists(capture) and not sink[0]
        times, end, written = run_flood(tmux, target, pid, pair, data,
                                        lambda: MARKER in window_text(tmux, target, size))
        if captured:
            written -= len(data)  # the capture file's share of the writes
        if trace:
            written -= os.path.getsize(trace)  # the trace's share so far
        rows = [r.rstrip() for r in window_rows(tmux, target, size)]
        tail = "".join(window_rows(tmux, target, size)).rstrip()
        tmux.keys(target, "F10")
        tmux.exit_status(target, timeout=30)
        if captured:
            with open(capture, "rb") as f:
                lost = "none (capture file equal)" if f.read() == data else "capture file DIFFERS"
        elif text:
            width = size.right - size.left + 1
            lost = ("none (window tail equal)" if text_rows(data, width)[-len(rows):] == rows
                    else "window tail DIFFERS")
        else:
            shown = data.decode()
            for c, g in GLYPHS.items():
                shown = shown.replace(c, g)
            lost = "none (window tail equal)" if shown.endswith(tail) else "window tail DIFFERS"
    finally:
        tmux.kill()
    return times, end, written, lost


# How each peer is started on a port and told to quit.
PEERS = {
    "picocom": (["picocom", "-q", "-b", "115200"], ("C-a", "C-x")),
    "tio": (["tio", "--mute", "-b", "115200"], ("C-t", "q")),
}


def peer(name, pair, data, workdir, size):
    command, quit_keys = PEERS[name]
    tmux = Tmux()
    try:
        target = tmux.start([*command, pair.a], cwd=workdir, env={"TERM": "tmux-256color"},
                            width=size.width, height=size.height)
        time.sleep(1.0)
        pid = child_of(tmux.pane_pid(target))
        times, end, written = run_flood(tmux, target, pid, pair, data, lambda: MARKER in tmux.screen(target))
        tmux.keys(target, *quit_keys)
        time.sleep(0.3)
    finally:
        tmux.kill()
    return times, end, written, None


def checktrace(path, data):
    t = tracefile.read(path)
    lost = sum(int(e.split()[1]) for _, e in t.events if e.startswith("lost "))
    same = t.stream("COM1", "rx") == data
    size = os.path.getsize(path)
    print(f"          trace {size} bytes, {size / len(data):.2f} times the data; received stream "
          f"{'equal' if same else 'DIFFERS'}; events lost {lost}; faults {len(t.problems)}", flush=True)


def report(label, size, times, end, written, lost=None):
    elapsed = end - times["start"]
    line = (f"{label:9s} {size} bytes shown in {elapsed:.3f} s: {size / elapsed / 1e6:.2f} MB/s; "
            f"terminal output {written} bytes ({written / elapsed / 1e3:.1f} kB/s)")
    if "cpu" in times:
        line += f"; CPU {times['cpu']:.2f} s"
    if lost:
        line += f"; lost: {lost}"
    print(line, flush=True)
    return elapsed, written, times.get("cpu", 0.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("QUOLAN_BUILD", os.path.join(os.path.dirname(HERE), "build")))
    ap.add_argument("--mb", type=float, default=16)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--peers", default="picocom,tio", help="comma-separated, of " + ", ".join(PEERS))
    ap.add_argument("--text", action="store_true", help="the display reads the flood as text (-x)")
    ap.add_argument("--trace", action="store_true", help="quolan also with a trace of the line (-t)")
    ap.add_argument("--sizes", default="80x25",
                    help="comma-separated pane sizes quolan takes turns in (the peers: the first)")
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "quolan"))
    sizes = [Size(s) for s in args.sizes.split(",")]
    # Each program at each of its sizes is one contender.
    programs = [("quolan", s) for s in sizes] + ([("quolan -t", sizes[0])] if args.trace else [])
    for name in (p for p in args.peers.split(",") if p):
        if name not in PEERS:
            sys.exit(f"unknown peer {name}: one of {', '.join(PEERS)}")
        if shutil.which(PEERS[name][0][0]):
            programs.append((name, sizes[0]))
        else:
            print(f"{name}: not installed, no comparison (apt-get install -y {name})")
    data = flood(int(args.mb * 1e6))
    results = {p: [] for p in programs}
    with tempfile.TemporaryDirectory() as tmp:
        for r in range(args.rounds):
            for name, size in programs[r % len(programs):] + programs[:r % len(programs)]:
                # A directory of its own: no capture file or QUOLAN.DEF of an
                # earlier round to ask about.
                workdir = tempfile.mkdtemp(dir=tmp)
                pair = PtyPair(workdir)
                # socat ends the pair once the last holder of an end closes it,
                # as the capture's drain does before the flood: keep one open.
                hold = os.open(pair.b, os.O_RDWR | os.O_NOCTTY)
                try:
                    if name.startswith("quolan"):
                        trace = os.path.join(workdir, "flood.trace") if name == "quolan -t" else None
                        run = quolan(binary, pair, data, workdir, size, args.text, trace)
                    else:
                        run = peer(name, pair, data, workdir, size)
                finally:
                    os.close(hold)
                    pair.close()
                label = name.replace("quolan", "quolan -x") if name.startswith("quolan") and args.text else name
                label += f" {size}" if len(sizes) > 1 else ""
                results[(name, size)].append(report(label, len(data), *run))
                if name == "quolan -t":
                    checktrace(trace, data)
    print(f"median of {args.rounds} rounds, {len(data)} bytes:")
    base = statistics.median(e for e, _, _ in results[("quolan", sizes[0])])
    for (name, size), runs in results.items():
        elapsed = statistics.median(e for e, _, _ in runs)
        written = statistics.median(w for _, w, _ in runs)
        cpu = statistics.median(c for _, _, c in runs)
        print(f"  {name + ' ' + str(size):18s} {elapsed:7.3f} s  {len(data) / elapsed / 1e6:6.2f} MB/s  "
              f"CPU {cpu:5.2f} s  terminal output {written / elapsed / 1e3:8.1f} kB/s  "
              f"time / quolan {sizes[0]}'s {elapsed / base:.2f}")


if __name__ == "__main__":
    main()
