#!/usr/bin/python3
"""The transfer's speed over a socat pty pair, against ZMODEM and the pty pair's own limit.

Each round, for each size, three programs move the same random bytes over a
fresh socat pty pair, in an order that turns from round to round:

  quolan   quolan R on one end, quolan T on the other
  zmodem   lrzsz's rz and sz on the pty ends themselves, as users run them
           on a line (with bench/noflush.c preloaded: see zmodem_once)
  raw      bench/transfer_helper.c: blocking writes of 4096 bytes (what quolan
           T hands its kit a call) and reads of 4000 (the receive ring's
           size) on the ptys themselves, nothing else

Every run is timed the same way: from just before the sender starts (the
receiver is already waiting) until the receiving program itself exits
(stamped by transfer_helper run, which starts each side). quolan's call
waits about a second by design (one DC1 a second until the ACK is read), so
its data phase (from "Opening ..." on the sender to the receiver's result
line) is shown apart from its whole run.

For each side the helper reads, when the program has exited and before it
is reaped: CPU (user+sys, all threads), voluntary and involuntary context
switches, and read and write calls of any kind (syscr and syscw of
/proc/PID/io: device, file and pipe alike). socat and kernel workers are not
counted. With --strace, one more untimed run of each program per size runs
each side under `strace -f -y` and prints its system calls by name and by
what they act on (the line, a file, a pipe or eventfd); futex calls by
operation: the wakes are the cross-thread ones. strace slows what it
traces several times over, which changes how often the sides wait on each
other: --perf runs each side under `perf stat` instead, which counts the
calls by name in the kernel (not by what they act on) at nearly full speed.

Then quolan over the virtual cable at 9600 and at 115200 baud (both ends
given -b) against the line's own rate (960 and 11520 bytes a second).

Needs socat, lrzsz (sz, rz) and a C compiler (the helper is compiled at each
start with cc -O2); strace for --strace, perf for --perf:
    apt-get install -y socat lrzsz gcc strace linux-perf

    /usr/bin/python3 bench/transfer_bench.py [--build build] [--mib 10,100] [--rounds 7]
        [--strace] [--perf] [--baseline BUILD] [--cable-rates 9600,115200] [--cable-seconds 10]
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PROGRAMS = ["quolan", "zmodem", "raw"]  # and "baseline" with --baseline
# The raw pair's blocking writes: what quolan T hands its kit a call; its reads
# are of 4000 bytes, the receive ring's size.
RAW_WRITE = 4096
SIDES = {"quolan": ("quolan T", "quolan R"), "baseline": ("quolan T", "quolan R"), "zmodem": ("sz", "rz"),
         "raw": ("writer", "reader")}
# The helper's counters of a side, with their column heads.
COUNTERS = (("syscr", "read calls"), ("syscw", "write calls"), ("vcsw", "vol. csw"), ("ivcsw", "invol. csw"))


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUOLAN_COM")}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(extra)
    return env


class PtyPair:
    def __init__(self, directory):
        self.a = os.path.join(directory, "pty-a")
        self.b = os.path.join(directory, "pty-b")
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.a}", f"pty,raw,echo=0,link={self.b}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not (os.path.exists(self.a) and os.path.exists(self.b)):
            if time.monotonic() > deadline:
                raise RuntimeError("socat made no ptys")
            time.sleep(0.01)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# The calls `perf stat` counts by name (--perf): what the programs here make.
PERF_CALLS = ("read", "write", "poll", "ppoll", "pselect6", "select", "ioctl", "futex", "sendto",
              "recvfrom", "alarm", "rt_sigaction", "sched_yield", "nanosleep", "clock_nanosleep")


def timed(tools, out, args, strace=None):
    """`args` under the helper, which writes their exit time and counters to
    `out`; with `strace` (a path, or ("perf", path)) under a counter of their
    system calls too."""
    if isinstance(strace, tuple):
        events = ["raw_syscalls:sys_enter"] + [f"syscalls:sys_enter_{c}" for c in PERF_CALLS]
        args = ["perf", "stat", "-x", ",", "-o", strace[1], "-e", ",".join(events), "--", *args]
    elif strace:
        # -y names each descriptor, so calls on the line can be told from the rest.
        args = ["strace", "-f", "-qq", "-y", "-s", "0", "-e", "signal=none", "-o", strace, *args]
    return [tools["helper"], "run", out, *args]


class Proc:
    """A process whose output lines are stamped with the time they came; its
    exit time and counters are read from what the helper wrote to `out`. With
    `tty` (an open descriptor) that is its stdin and stdout and its stderr is
    read; else its stdout and stderr are."""

    def __init__(self, args, out, cwd, env, tty=None):
        self.lines = []
        self.out = out
        if tty is None:
            streams = dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        else:
            streams = dict(stdin=tty, stdout=tty, stderr=subprocess.PIPE)
        # A session of its own, so that a run that hangs is ended whole.
        self.proc = subprocess.Popen(args, cwd=cwd, env=env, start_new_session=True, **streams)
        stream = self.proc.stdout if tty is None else self.proc.stderr
        self.reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.reader.start()

    def _read(self, stream):
        for raw in stream:
            self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise RuntimeError(f"{self.proc.args[3:]} did not end: {self.lines[-3:]}")
        self.reader.join(5)
        with open(self.out) as f:
            self.counters = {k: float(v) for k, v in (line.split() for line in f)}
        self.ended = self.counters.pop("ended")
        return rc

    def when(self, prefix):
        for t, line in self.lines:
            if line.startswith(prefix):
                return t
        raise RuntimeError(f"no line {prefix!r} in {[l for _, l in self.lines]}")


class Run:
    """One transfer: seconds until the receiver exited, the data phase where
    the program shows one, and each side's counters (sender, receiver)."""

    def __init__(self, whole, sides, phase=None):
        self.whole, self.sides, self.phase = whole, sides, phase


def fresh(work, data):
    a, b = os.path.join(work, "a"), os.path.join(work, "b")
    for d in (a, b):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    with open(os.path.join(a, "f.bin"), "wb") as f:
        f.write(data)
    return a, b


def same(path, data):
    with open(path, "rb") as f:
        return f.read() == data


def finish(label, start, sender, receiver, b, data, timeout):
    src = sender.wait(timeout)
    rrc = receiver.wait(timeout)
    if src or rrc or not same(os.path.join(b, "f.bin"), data):
        raise RuntimeError(f"{label} failed: {src} {rrc} {sender.lines[-3:]} {receiver.lines[-3:]}")
    return receiver.ended - start


def quolan_once(tools, work, data, ports, timeout, options=(), strace=(None, None), which="quolan"):
    a, b = fresh(work, data)
    quolan = tools[which]
    receiver = Proc(timed(tools, os.path.join(work, "r.out"), [quolan, *options, "R", "x", "1"], strace[1]),
                    os.path.join(work, "r.out"), b, environment(QUOLAN_COM1=ports[1]))
    while not receiver.lines and receiver.running():
        time.sleep(0.005)
    start = time.monotonic()
    sender = Proc(timed(tools, os.path.join(work, "s.out"), [quolan, *options, "T", "f.bin", "1"], strace[0]),
                  os.path.join(work, "s.out"), a, environment(QUOLAN_COM1=ports[0]))
    whole = finish("quolan", start, sender, receiver, b, data, timeout)
    phase = receiver.when("File transfer done") - sender.when("Opening ")
    return Run(whole, (sender.counters, receiver.counters), phase)


def zmodem_once(tools, work, data, ptys, timeout, strace=(None, None)):
    """rz and sz on the ptys themselves, as a user runs them on a line. lrzsz
    discards its line's unsent output when it ends (tcflush with TCOFLUSH),
    which on a pty loses its last frames and leaves rz waiting 30 s: both run
    with bench/noflush.c preloaded, which makes that one call a no-op. The
    bench holds the pty ends open too, as for the raw pair."""
    a, b = fresh(work, data)
    rout, sout = os.path.join(work, "r.out"), os.path.join(work, "s.out")
    env = environment(LD_PRELOAD=tools["noflush"])
    fa = os.open(ptys.a, os.O_RDWR | os.O_NOCTTY)
    fb = os.open(ptys.b, os.O_RDWR | os.O_NOCTTY)
    try:
        receiver = Proc(timed(tools, rout, ["rz", "-b", "-y", "-q"], strace[1]), rout, b, env, tty=fb)
        time.sleep(0.05)
        start = time.monotonic()
        sender = Proc(timed(tools, sout, ["sz", "-b", "-q", "f.bin"], strace[0]), sout, a, env, tty=fa)
        whole = finish("zmodem", start, sender, receiver, b, data, timeout)
    finally:
        os.close(fa)
        os.close(fb)
    return Run(whole, (sender.counters, receiver.counters))


def raw_once(tools, work, data, ptys, timeout, strace=(None, None)):
    """The helper's plain writer and reader, the pty as their stdout and stdin.
    The bench holds the pty ends open too, so no close drops a byte."""
    a, b = fresh(work, data)
    rout, sout = os.path.join(work, "r.out"), os.path.join(work, "s.out")
    helper = tools["helper"]
    fa = os.open(ptys.a, os.O_RDWR | os.O_NOCTTY)
    fb = os.open(ptys.b, os.O_RDWR | os.O_NOCTTY)
    try:
        receiver = Proc(timed(tools, rout, [helper, "read", "f.bin", str(len(data))], strace[1]), rout, b,
                        environment(), tty=fb)
        time.sleep(0.05)
        start = time.monotonic()
        sender = Proc(timed(tools, sout, [helper, "write", "f.bin", str(RAW_WRITE)], strace[0]), sout, a,
                      environment(), tty=fa)
        whole = finish("raw", start, sender, receiver, b, data, timeout)
    finally:
        os.close(fa)
        os.close(fb)
    return Run(whole, (sender.counters, receiver.counters))


def once(program, tools, work, data, timeout, strace=(None, None)):
    ptys = PtyPair(work)
    try:
        if program in ("quolan", "baseline"):
            return quolan_once(tools, work, data, (ptys.a, ptys.b), timeout, strace=strace, which=program)
        run = zmodem_once if program == "zmodem" else raw_once
        return run(tools, work, data, ptys, timeout, strace)
    finally:
        ptys.close()


def median(values):
    return statistics.median(list(values))


def cpu(run):
    return run.sides[0]["cpu"] + run.sides[1]["cpu"]


def report(mib, runs):
    q, z, r = runs["quolan"], runs["zmodem"], runs["raw"]
    phase = median(x.phase for x in q)
    whole = median(x.whole for x in q)
    zm = median(x.whole for x in z)
    raw = median(x.whole for x in r)
    print(f"\n{mib:g} MiB over a socat pty pair, median of {len(q)} interleaved rounds:")
    print(f"  {'':24} {'seconds':>8} {'MiB/s':>7} {'/ raw':>6} {'/ zmodem':>8}")
    for label, t in (("quolan data phase", phase), ("quolan whole run", whole),
                     ("zmodem (lrzsz)", zm), (f"raw pair ({RAW_WRITE}/4000)", raw)):
        print(f"  {label:24} {t:8.3f} {mib / t:7.1f} {t / raw:6.2f} {t / zm:8.2f}")
    # Rounds run the programs back to back: on a shared machine the ratio
    # within a round is the steadier figure.
    print("  median of the rounds' ratios: "
          f"data phase / raw {median(a.phase / c.whole for a, c in zip(q, r)):.2f}, "
          f"data phase / zmodem {median(a.phase / c.whole for a, c in zip(q, z)):.2f}, "
          f"whole / zmodem {median(a.whole / c.whole for a, c in zip(q, z)):.2f}, "
          "CPU of both sides / zmodem's "
          f"{median(cpu(a) / cpu(c) for a, c in zip(q, z)):.2f}")
    if "baseline" in runs:
        b = runs["baseline"]
        print(f"  baseline data phase {median(x.phase for x in b):.3f} s; rounds' ratios: data phase / zmodem "
              f"{median(a.phase / c.whole for a, c in zip(b, z)):.2f}, CPU of both sides / zmodem's "
              f"{median(cpu(a) / cpu(c) for a, c in zip(b, z)):.2f}")
    print(f"  {'per side, median':24} {'CPU s':>7}" + "".join(f" {h:>11}" for _, h in COUNTERS))
    for program in PROGRAMS:
        for i, side in enumerate(SIDES[program]):
            cells = [median(x.sides[i][k] for x in runs[program]) for k in ("cpu", *dict(COUNTERS))]
            print(f"  {program + ' ' + side:24} {cells[0]:7.3f}" + "".join(f" {c:11.0f}" for c in cells[1:]))
        both = median(x.sides[0]["cpu"] + x.sides[1]["cpu"] for x in runs[program])
        print(f"  {program + ' both sides':24} {both:7.3f}")


CALL = re.compile(r"^\d+\s+(\w+)\((?:(\d+)<([^>]*)>)?(?:[^,]*, (FUTEX_\w+))?")


def kind(path):
    """What a descriptor is, from strace -y: the line (a pty), an eventfd, a
    pipe or a file."""
    if path.startswith(("/dev/pts", "/dev/tty", "socket:")):
        return "line"
    if "eventfd" in path:
        return "eventfd"
    if path.startswith("pipe:"):
        return "pipe"
    return "file" if path.startswith("/") else path


def strace_calls(path):
    """{"line write": n, "futex FUTEX_WAKE_PRIVATE": n, "sched_yield": n, ...} of a trace."""
    calls = {}
    with open(path, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if not m:
                continue  # a call's resumption, or an exit
            name, fd, target, op = m.groups()
            key = f"{kind(target)} {name}" if fd else f"{name} {op}" if op else name
            calls[key] = calls.get(key, 0) + 1
    return calls


def strace_pass(tools, work, datas, timeout):
    print("\nsystem calls, one untimed run of each under strace -f (line: the pty):")
    for mib, data in datas.items():
        for program in PROGRAMS:
            files = tuple(os.path.join(work, f"strace-{program}-{side}.txt") for side in ("s", "r"))
            once(program, tools, work, data, timeout * 20, strace=files)
            for side, path in zip(SIDES[program], files):
                calls = strace_calls(path)
                total = sum(calls.values())
                top = sorted(calls.items(), key=lambda kv: -kv[1])
                shown = ", ".join(f"{n} {c}" for n, c in top if c >= max(20, total / 500))
                print(f"  {mib:g} MiB {program} {side}: {total} calls: {shown}", flush=True)
                os.remove(path)


def perf_calls(path):
    """{"all": n, "read": n, ...} of a `perf stat -x ,` file."""
    calls = {}
    with open(path) as f:
        for line in f:
            cells = line.strip().split(",")
            if len(cells) > 2 and cells[0].isdigit():
                name = cells[2].split(":")[-1].replace("sys_enter_", "")
                calls["all" if name == "sys_enter" else name] = int(cells[0])
    return calls


def perf_pass(tools, work, datas, timeout):
    print("\nsystem calls, one more run of each counted by perf stat (in-kernel counts, all threads;"
          " the run is slowed little):")
    for mib, data in datas.items():
        for program in PROGRAMS:
            files = tuple(("perf", os.path.join(work, f"perf-{program}-{side}.txt")) for side in ("s", "r"))
            run = once(program, tools, work, data, timeout, strace=files)
            for i, (side, (_, path)) in enumerate(zip(SIDES[program], files)):
                calls = perf_calls(path)
                total = calls.pop("all", 0)
                top = sorted(calls.items(), key=lambda kv: -kv[1])
                shown = ", ".join(f"{n} {c}" for n, c in top if c >= max(20, total / 500))
                print(f"  {mib:g} MiB {program} {side}: CPU {run.sides[i]['cpu']:.3f} s, {total} calls: "
                      f"{shown}", flush=True)
                os.remove(path)


def cable(tools, work, args, timeout):
    for rate in (int(r) for r in args.cable_rates.split(",") if r):
        limit = rate / 10  # bytes a second: start, 8 data bits, stop
        small = os.urandom(int(limit * args.cable_seconds))
        name = f"cable:bench-{os.getpid()}-{rate}"
        run = quolan_once(tools, work, small, (name, name), timeout + 2 * args.cable_seconds,
                          ("-b", str(rate)))
        got = len(small) / run.phase
        print(f"virtual cable at {rate} baud, {len(small)} bytes: data phase {run.phase:.2f} s, "
              f"{got:.0f} bytes/s against the line's {limit:.0f} ({got / limit:.1%})", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.environ.get("QUOLAN_BUILD", os.path.join(REPO, "build")))
    p.add_argument("--mib", default="10,100", help="sizes in MiB, comma-separated (empty skips the pty runs)")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--strace", action="store_true",
                   help="then one untimed run of each program per size under strace -f, its calls counted")
    p.add_argument("--baseline", metavar="BUILD",
                   help="quolan of another build tree takes its turns too (\"baseline\")")
    p.add_argument("--perf", action="store_true",
                   help="then one run of each program per size under perf stat, its calls counted by name")
    p.add_argument("--cable-rates", default="9600,115200",
                   help="rates of the runs over the virtual cable, comma-separated (empty skips them)")
    p.add_argument("--cable-seconds", type=float, default=10,
                   help="how long each cable run's data phase should take at its rate")
    args = p.parse_args()
    quolan = os.path.abspath(os.path.join(args.build, "quolan"))
    if not os.access(quolan, os.X_OK):
        sys.exit(f"{quolan} is not built")
    for tool in ("socat", "sz", "rz", "cc") + (("strace",) if args.strace else ()) + (("perf",) if args.perf else ()):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install -y socat lrzsz gcc strace linux-perf")

    sizes = [float(m) for m in args.mib.split(",") if m]
    datas = {mib: os.urandom(int(mib * (1 << 20))) for mib in sizes}
    timeout = 120
    with tempfile.TemporaryDirectory(prefix="quolan-bench-") as work:
        tools = dict(quolan=quolan, helper=os.path.join(work, "transfer_helper"))
        if args.baseline:
            tools["baseline"] = os.path.abspath(os.path.join(args.baseline, "quolan"))
            PROGRAMS.append("baseline")
        subprocess.run(["cc", "-O2", "-o", tools["helper"], os.path.join(HERE, "transfer_helper.c")],
                       check=True)
        tools["noflush"] = os.path.join(work, "noflush.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", tools["noflush"],
                        os.path.join(HERE, "noflush.c"), "-ldl"], check=True)
        runs = {mib: {p: [] for p in PROGRAMS} for mib in sizes}
        for r in range(args.rounds if sizes else 0):
            for mib in sizes:
                k = r % len(PROGRAMS)
                for program in PROGRAMS[k:] + PROGRAMS[:k]:
                    runs[mib][program].append(once(program, tools, work, datas[mib], timeout))
                q, z, w = (runs[mib][p][-1] for p in ("quolan", "zmodem", "raw"))
                print(f"round {r + 1}, {mib:g} MiB: quolan {q.whole:.3f} s (data phase {q.phase:.3f} s), "
                      f"zmodem {z.whole:.3f} s, raw {w.whole:.3f} s", flush=True)
        for mib in sizes if args.rounds else ():
            report(mib, runs[mib])
        if args.perf and sizes:
            perf_pass(tools, work, datas, timeout)
        if args.strace and sizes:
            strace_pass(tools, work, datas, timeout)
        if args.cable_rates:
            print()
        cable(tools, work, args, timeout)


if __name__ == "__main__":
    main()
