#!/usr/bin/python3
"""A lone key through the whole program: from the byte written to the
program's terminal until it can be read at the far end of the serial line,
against picocom and tio in the same run and the pty pair alone.

Each round starts every program at once, each on a terminal of the bench's
own (a pty, 80x25, TERM xterm-256color) with one end of a socat pty pair of
its own as its port; the bench holds the other end, raw. Once every first
screen is drawn (each terminal quiet for half a second), the bench types one
byte ("x") at a time into the programs in turn, in an order shuffled from
key to key (so that no program always follows the same one), 3 to 8 ms apart so that every key finds its program idle, and
times each from just before its write to the terminal until the far end
turns readable (one thread, select on the far end alone; the programs'
screen output is read and thrown away between the keys). "pair alone" writes the byte into the port's end
itself: the medium's own part of the path. The first keys of a round are
warm-up.

Also printed: the time from the program's start to its first screen (the
last output before the quiet) and its resident size then. With --perf every
write(2) of the machine is recorded (perf record, a tracepoint): the time
from the bench's write of each key to the program's own write of it to its
port is the program's part of the path, without the pty pairs and socat.
With --sched the scheduler's wake-ups and switches are recorded too (perf
record, leaving out perf's own writes): for each program, the median of
its own time on a CPU for each key, from its wake-up to running, from
running to its write to the port, and from that write to its sleep; the
rest of a key's path is the kernel's hops between the processes and the
kernel's workers that move the bytes through each pty, each on its own
CPU. With --baseline quolan of another build tree takes its turns too; with
--hidden quolan -e as well, which sends the key without showing it (picocom
and tio show nothing of a key they send); with --relay bench/key_relay.c
too (compiled at the start with cc): a program that only waits, reads the
key and writes it, the floor of a program's part in the same run.

Needs socat; picocom and tio for the peers (a missing one is left out);
perf for --perf and --sched, cc for --relay:
    apt-get install -y socat picocom tio linux-perf gcc

    /usr/bin/python3 bench/key_latency.py [--build build] [--keys 300] [--rounds 5] [--perf]
        [--sched] [--baseline BUILD] [--hidden] [--relay]
"""
import argparse
import fcntl
import os
import random
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from conftest import PtyPair  # noqa: E402
from test_rfc2217 import stop  # noqa: E402

WARMUP = 5
KEY = b"x"


def commands(quolan, baseline=None, hidden=False, relay=None):
    extra = {"baseline": lambda port: [baseline]} if baseline else {}
    if hidden:
        extra["quolan -e"] = lambda port: [quolan, "-e"]
    return {
        "quolan": lambda port: [quolan],
        **extra,
        "picocom": lambda port: ["picocom", "-b", "9600", port],
        "tio": lambda port: ["tio", "-b", "9600", port],
        **({"relay": lambda port: [relay]} if relay else {}),
    }


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def drain(fd, until):
    """Read and drop what `fd` gives until the monotonic time `until`; the time
    of the last output seen, or None."""
    last = None
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return last
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                if os.read(fd, 65536):
                    last = time.monotonic()
            except OSError:
                return last


def quiet(fd, start, timeout=10.0, still=0.5):
    """Wait for the first screen: output, then `still` seconds of none. The
    time of its last output after `start`."""
    last = None
    deadline = start + timeout
    while time.monotonic() < deadline:
        seen = drain(fd, time.monotonic() + still)
        if seen is None and last is not None:
            return last - start
        last = seen or last
    raise RuntimeError("the program drew no first screen")


def openraw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


def onekey(typed_into, far):
    """Microseconds from writing one key to `typed_into` until it can be read
    at `far`. Only the far end is watched meanwhile: a program that shows the
    key on its screen is not kept waiting by that (its terminal holds far
    more than one key's drawing), and the bench is not kept from the far end
    by reading it."""
    t0 = time.perf_counter_ns()
    os.write(typed_into, KEY)
    while True:
        r, _, _ = select.select([far], [], [], 2.0)
        if not r:
            raise RuntimeError("the key never reached the far end")
        got = time.perf_counter_ns()
        if KEY in os.read(far, 4096):
            return (got - t0) / 1000


class Turn:
    """One program on a terminal of its own (or the pair alone, typed into
    the port's end) with a pair of its own, for one round."""

    def __init__(self, name, cmd, work):
        self.name, self.proc, self.screen = name, None, None
        self.pair = PtyPair(tempfile.mkdtemp(dir=work))
        self.far = openraw(self.pair.b)
        self.first = self.rss = None
        self.lat = []
        if cmd is None:
            self.typed = openraw(self.pair.a)
            return
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        home = tempfile.mkdtemp(dir=work)
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUOLAN_COM")}
        env.update(TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", QUOLAN_COM1=self.pair.a,
                   HOME=home)

        def controlling():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        start = time.monotonic()
        self.proc = subprocess.Popen(cmd(self.pair.a), stdin=slave, stdout=slave, stderr=slave, cwd=home,
                                     env=env, start_new_session=True, preexec_fn=controlling)
        os.close(slave)
        self.typed = self.screen = master
        self.first = quiet(master, start)
        self.rss = resident_kib(self.proc.pid)
        # The program's descriptor of its port, for --perf.
        port = os.path.realpath(self.pair.a)
        fds = f"/proc/{self.proc.pid}/fd"
        self.portfd = next((int(fd) for fd in os.listdir(fds)
                            if os.path.realpath(os.path.join(fds, fd)) == port), None)

    def key(self, keep):
        lat = onekey(self.typed, self.far)
        if keep:
            self.lat.append(lat)

    def settle(self, until):
        """Let the program draw what the last key made it draw."""
        if self.screen is not None:
            drain(self.screen, until)

    def close(self):
        if self.proc:
            stop(self.proc)
        for fd in {self.typed, self.far}:
            os.close(fd)
        self.pair.close()


ENTER = re.compile(r"\s*(\d+)/\d+\s+([\d.]+):\s+raw_syscalls:sys_enter: NR 1 \((\w+), \w+, (\w+)")


def recorded(data):
    """The lines of a `perf record` (--perf, --sched): pid/tid, time, event, fields."""
    return subprocess.run(["perf", "script", "-i", data, "-F", "pid,tid,time,event,trace"],
                          capture_output=True, text=True).stdout.splitlines()


def own_parts(data, turns):
    """From a `perf record` of every write(2): for each program, microseconds
    from the bench's write of each key to the program's own write of it to
    its port (its part of the path, without the pty pairs' and socat's)."""
    me = os.getpid()
    keyed = {t.typed: t for t in turns if t.proc}
    ports = {(t.proc.pid, t.portfd): t for t in turns if t.proc and t.portfd is not None}
    sent = {t.name: [] for t in turns}
    parts = {t.name: [] for t in turns}
    for line in recorded(data):
        m = ENTER.match(line)
        if not m or int(m.group(4), 16) != 1:
            continue
        pid, when, fd = int(m.group(1)), float(m.group(2)), int(m.group(3), 16)
        if pid == me and fd in keyed:
            sent[keyed[fd].name].append(when)
        elif (pid, fd) in ports:
            t = ports[(pid, fd)]
            if sent[t.name]:
                parts[t.name].append((when - sent[t.name].pop(0)) * 1e6)
    return parts


EVENT = re.compile(r"\s*(\d+)/\d+\s+([\d.]+):\s+(\S+): (.*)")


def sched_parts(data, turns):
    """From a `perf record` of the scheduler's wake-ups and switches and of
    every write(2): for each program, microseconds of its own for each key
    sent (woken to running, running to the port's write, that write to its
    sleep)."""
    ports = {t.proc.pid: t for t in turns if t.proc and t.portfd is not None}
    seen = {pid: {} for pid in ports}
    parts = {t.name: [] for t in turns}
    for line in recorded(data):
        m = EVENT.match(line)
        if not m:
            continue
        pid, when, event, rest = int(m.group(1)), float(m.group(2)) * 1e6, m.group(3), m.group(4)
        if event == "sched:sched_wakeup":
            woken = int(re.search(r" pid=(\d+)", rest).group(1))
            if woken in seen:
                seen[woken] = {"woken": when}
        elif event == "sched:sched_switch":
            into = int(re.search(r"next_pid=(\d+)", rest).group(1))
            out = int(re.search(r"prev_pid=(\d+)", rest).group(1))
            if into in seen and "woken" in seen[into]:
                seen[into]["running"] = when
            if out in seen and "wrote" in seen[out]:
                st = seen[out]
                parts[ports[out].name].append(
                    (st["running"] - st["woken"], st["wrote"] - st["running"], when - st["wrote"]))
                seen[out] = {}
        elif pid in seen and "running" in seen[pid]:
            e = ENTER.match(line)
            if e and int(e.group(3), 16) == ports[pid].portfd:
                seen[pid]["wrote"] = when
    return parts


def recording(data, perf):
    """perf record of every write(2) (and with "sched" the scheduler's
    wake-ups and switches), leaving out perf's own writes."""
    events = "-e sched:sched_wakeup -e sched:sched_switch " if perf == "sched" else ""
    return subprocess.Popen(["sh", "-c", f"exec perf record -q -a -o {data} {events}-e raw_syscalls:sys_enter "
                             "--filter 'id == 1 && common_pid != '$$"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def round_of(progs, names, work, count, r, perf=None):
    """Every program at once, each on its own terminal and pair (made in an
    order that turns from round to round); the keys go to them in turn (an
    order shuffled from key to key), each one lone: 3 to 8 ms pass before
    each key, every program's screen output read."""
    turns = []
    recorder = None
    data = os.path.join(work, "keys.perf")
    try:
        k = r % len(names)
        for n in names[k:] + names[:k]:
            turns.append(Turn(n, progs.get(n), work))
        if perf:
            recorder = recording(data, perf)
            time.sleep(1)
        for i in range(count + WARMUP):
            # Shuffled, not turned: in a turning order each program follows
            # the same one every time, and what that one left behind (its
            # drawing, its pair's socat) weighed on the same program alone.
            order = turns[:]
            random.shuffle(order)
            for t in order:
                until = time.monotonic() + random.uniform(0.003, 0.008)
                while time.monotonic() < until:
                    screens = [u.screen for u in turns if u.screen is not None]
                    ready, _, _ = select.select(screens, [], [], max(0, until - time.monotonic()))
                    for fd in ready:
                        try:
                            os.read(fd, 65536)
                        except OSError:
                            pass
                t.key(i >= WARMUP)
        parts = {}
        if recorder:
            time.sleep(0.2)
            recorder.send_signal(signal.SIGINT)
            recorder.wait()
            recorder = None
            parts = (sched_parts if perf == "sched" else own_parts)(data, turns)
        return {t.name: (t.lat, t.first, t.rss, parts.get(t.name, [])[WARMUP:]) for t in turns}
    finally:
        if recorder:
            recorder.kill()
            recorder.wait()
        for t in turns:
            t.close()


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("QUOLAN_BUILD", os.path.join(REPO, "build")))
    ap.add_argument("--keys", type=int, default=300, help="keys for each program a round")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--baseline", metavar="BUILD", help="also quolan of another build tree")
    ap.add_argument("--hidden", action="store_true",
                    help="also quolan -e, which sends the key without showing it")
    ap.add_argument("--perf", action="store_true",
                    help="record every write(2) with perf: each program's own part of the path too")
    ap.add_argument("--sched", action="store_true",
                    help="record the scheduler's wake-ups and switches too: each program's time on a CPU")
    ap.add_argument("--relay", action="store_true", help="also bench/key_relay.c, the least a program does")
    args = ap.parse_args()
    quolan = os.path.abspath(os.path.join(args.build, "quolan"))
    if not os.access(quolan, os.X_OK):
        sys.exit(f"{quolan} is not built")
    if not shutil.which("socat"):
        sys.exit("socat is missing: apt-get install -y socat")
    baseline = os.path.abspath(os.path.join(args.baseline, "quolan")) if args.baseline else None
    perf = "sched" if args.sched else "writes" if args.perf else None
    with tempfile.TemporaryDirectory(prefix="quolan-keys-") as work:
        relay = None
        if args.relay:
            relay = os.path.join(work, "key_relay")
            subprocess.run(["cc", "-O2", "-o", relay, os.path.join(HERE, "key_relay.c")], check=True)
        progs = {n: c for n, c in commands(quolan, baseline, args.hidden, relay).items()
                 if n.startswith("quolan") or n in ("baseline", "relay") or shutil.which(n)}
        names = list(progs) + ["pair alone"]
        runs = {n: [] for n in names}
        for r in range(args.rounds):
            got = round_of(progs, names, work, args.keys, r, perf)
            for n in names:
                runs[n].append(got[n])
            print(f"round {r + 1}: " + ", ".join(
                f"{n} p50 {statistics.median(runs[n][-1][0]):.0f} us" for n in names), flush=True)
    print(f"\nA lone key, terminal to line, {args.keys} keys x {args.rounds} rounds each (us):")
    print(f"  {'':12} {'p50':>6} {'p90':>6} {'p99':>6} {'max':>6}  {'first screen':>12} {'resident':>9}")
    for n in names:
        lat = [x for turn in runs[n] for x in turn[0]]
        cols = "".join(f" {percentile(lat, p):6.0f}" for p in (50, 90, 99, 100))
        extra = ""
        if runs[n][0][1] is not None:
            first = statistics.median(t[1] for t in runs[n]) * 1000
            rss = statistics.median(t[2] for t in runs[n]) / 1024
            extra = f"  {first:9.1f} ms {rss:6.1f} MB"
        print(f"  {n:12}{cols}{extra}")
    if perf == "writes":
        print("  the program's own part (its terminal written to its write to the port):")
        for n in progs:
            own = [x for turn in runs[n] for x in turn[3]]
            if own:
                print(f"  {n:12}" + "".join(f" {percentile(own, p):6.0f}" for p in (50, 90, 99, 100)))
    if perf == "sched":
        print("  each program's own time on a CPU for a key, median (us): woken to running, running to"
              " its port's write, that write to its sleep; keys seen")
        for n in progs:
            own = [x for turn in runs[n] for x in turn[3]]
            if own:
                print(f"  {n:12}" + "".join(f" {statistics.median(x[i] for x in own):6.1f}" for i in range(3))
                      + f" {len(own):6d}")
    if "picocom" in runs:
        for p in (50, 99):
            ratio = statistics.median(percentile(q[0], p) / percentile(c[0], p)
                                      for q, c in zip(runs["quolan"], runs["picocom"]))
            print(f"  median of the rounds' p{p} quolan / picocom: {ratio:.2f}")


if __name__ == "__main__":
    main()
