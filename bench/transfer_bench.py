#!/usr/bin/python3
"""The transfer's speed: 10 MiB of random bytes over a socat pty pair with
quolan and, in the same run, with ZMODEM (lrzsz's sz and rz), interleaved
and repeated; then quolan over the virtual cable at 9600 and at 115200 baud
(both ends given -b) against the line's own rate (960 and 11520 bytes a
second).

quolan's call waits about a second by design (one DC1 a second until the
ACK is read), so its data phase (from "Opening ... to send" on the sender
to the receiver's result line) is timed apart from its whole run.

    /usr/bin/python3 bench/transfer_bench.py [--build build] [--mib 10] [--rounds 3]
        [--cable-rates 9600,115200] [--cable-seconds 10]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


class Timed:
    """A process whose output lines are stamped with the time they came."""

    def __init__(self, args, cwd, env):
        self.lines = []
        self.proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    def wait(self, timeout):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError(f"{self.proc.args[0]} did not end: {self.lines[-3:]}")
        self.reader.join(5)
        ended = time.monotonic()
        return rc, ended

    def when(self, prefix):
        for t, line in self.lines:
            if line.startswith(prefix):
                return t
        raise RuntimeError(f"no line {prefix!r} in {[l for _, l in self.lines]}")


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


def quolan_once(quolan, work, data, ports, timeout, options=()):
    """(whole run, data phase) in seconds."""
    a, b = fresh(work, data)
    receiver = Timed([quolan, *options, "R", "x", "1"], b, environment(QUOLAN_COM1=ports[1]))
    while not receiver.lines and receiver.proc.poll() is None:
        time.sleep(0.005)
    start = time.monotonic()
    sender = Timed([quolan, *options, "T", "f.bin", "1"], a, environment(QUOLAN_COM1=ports[0]))
    src, _ = sender.wait(timeout)
    rrc, ended = receiver.wait(timeout)
    if src or rrc or not same(os.path.join(b, "f.bin"), data):
        raise RuntimeError(f"quolan failed: {src} {rrc} {sender.lines[-2:]} {receiver.lines[-2:]}")
    data_phase = receiver.when("File transfer done") - sender.when("Opening ")
    return ended - start, data_phase


def zmodem_once(work, data, ptys, timeout):
    a, b = fresh(work, data)
    # socat keeps the pty open a moment after the program ends: lrzsz
    # flushes the line on exit and can lose its last bytes otherwise.
    receiver = Timed(["socat", "-t", "0.1", f"OPEN:{ptys.b},raw,echo=0", "EXEC:rz -b -y -q"], b,
                     environment())
    time.sleep(0.05)
    start = time.monotonic()
    sender = Timed(["socat", "-t", "0.1", f"OPEN:{ptys.a},raw,echo=0", "EXEC:sz -b -q f.bin"], a,
                   environment())
    src, _ = sender.wait(timeout)
    rrc, ended = receiver.wait(timeout)
    if src or rrc or not same(os.path.join(b, "f.bin"), data):
        raise RuntimeError(f"zmodem failed: {src} {rrc} {sender.lines} {receiver.lines}")
    return ended - start


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.environ.get("QUOLAN_BUILD", os.path.join(REPO, "build")))
    p.add_argument("--mib", type=float, default=10)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--cable-rates", default="9600,115200",
                   help="rates of the runs over the virtual cable, comma-separated (empty skips them)")
    p.add_argument("--cable-seconds", type=float, default=10,
                   help="how long each cable run's data phase should take at its rate")
    args = p.parse_args()
    quolan = os.path.abspath(os.path.join(args.build, "quolan"))
    if not os.access(quolan, os.X_OK):
        sys.exit(f"{quolan} is not built")
    for tool in ("socat", "sz", "rz"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install -y socat lrzsz")

    data = os.urandom(int(args.mib * (1 << 20)))
    timeout = 120
    rows = []
    with tempfile.TemporaryDirectory(prefix="quolan-bench-") as work:
        for r in range(args.rounds if args.mib > 0 else 0):
            ptys = PtyPair(work)
            try:
                whole, phase = quolan_once(quolan, work, data, (ptys.a, ptys.b), timeout)
            finally:
                ptys.close()
            ptys = PtyPair(work)
            try:
                zmodem = zmodem_once(work, data, ptys, timeout)
            finally:
                ptys.close()
            rows.append((whole, phase, zmodem))
            print(f"round {r + 1}: quolan {whole:.3f} s (data phase {phase:.3f} s), "
                  f"zmodem {zmodem:.3f} s, ratio {phase / zmodem:.2f}", flush=True)

        cable(quolan, work, args, timeout)
        if not rows:
            return
        whole = statistics.median(x[0] for x in rows)
        phase = statistics.median(x[1] for x in rows)
        zmodem = statistics.median(x[2] for x in rows)
        mib = len(data) / (1 << 20)
        print(f"median of {len(rows)} rounds, {mib:g} MiB over a socat pty pair:")
        print(f"  quolan whole run   {whole:.3f} s")
        print(f"  quolan data phase  {phase:.3f} s  ({mib / phase:.1f} MiB/s)")
        print(f"  zmodem (lrzsz)     {zmodem:.3f} s  ({mib / zmodem:.1f} MiB/s)")
        print(f"  data phase / zmodem  {phase / zmodem:.2f}")
        # Each round runs both back to back: on a machine shared with other
        # work, the ratio within a round is the steadier figure.
        ratios = statistics.median(x[1] / x[2] for x in rows)
        print(f"  median of the rounds' ratios  {ratios:.2f}")



def cable(quolan, work, args, timeout):
    for rate in (int(r) for r in args.cable_rates.split(",") if r):
        limit = rate / 10  # bytes a second: start, 8 data bits, stop
        small = os.urandom(int(limit * args.cable_seconds))
        name = f"cable:bench-{os.getpid()}-{rate}"
        _, phase = quolan_once(quolan, work, small, (name, name), timeout + 2 * args.cable_seconds,
                               ("-b", str(rate)))
        got = len(small) / phase
        print(f"virtual cable at {rate} baud, {len(small)} bytes: data phase {phase:.2f} s, "
              f"{got:.0f} bytes/s against the line's {limit:.0f} ({got / limit:.1%})", flush=True)


if __name__ == "__main__":
    main()
