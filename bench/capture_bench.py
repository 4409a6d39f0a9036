#!/usr/bin/python3
"""Bytes per second that the Communication Display captures into its F8 file
from a pty peer sending flat out, and whether anything was lost.

The real binary runs in an 80x25 tmux pane (private socket) on one end of a
socat pty pair, capturing to a file; the other end is written as fast as the
pty takes it with every byte value in a random order. The time runs from
the first byte written until the capture file holds as many bytes as were
sent (the display writes captured bytes out at least once a second); the
file must then equal what was sent. Each run is repeated and the best and
the median are reported, with the program's CPU time per megabyte.

    /usr/bin/python3 bench/capture_bench.py [--build DIR] [--mb N] [--runs N] [--view MODE]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from conftest import PtyPair, Tmux, wait_until  # noqa: E402

VIEWS = {"ascii": 0, "decimal": 1, "hex": 2, "binary": 3}


def payload(size, seed=1):
    rng = random.Random(seed)
    return rng.randbytes(size)


def child_of(pid):
    def find():
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True,
                             text=True).stdout
        kids = [int(x) for x in out.split()]
        return kids[0] if kids else None
    return wait_until(find, 10, what="the program's process")


def cputime(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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


def size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return -1


def one_run(binary, data, view):
    with tempfile.TemporaryDirectory(prefix="quolan-capture-bench-") as work:
        pair = PtyPair(work)
        tmux = Tmux()
        try:
            target = tmux.start([binary], cwd=work,
                                env={"QUOLAN_COM1": pair.a, "TERM": "tmux-256color"})
            tmux.wait_for(target, "Communication Display", timeout=20)
            pid = child_of(tmux.pane_pid(target))
            for _ in range(view):
                tmux.keys(target, "F6")
            tmux.keys(target, "F8")
            tmux.wait_for(target, "Save in File:")
            tmux.text(target, "BENCH.CAP")
            tmux.keys(target, "Enter")
            capture = os.path.join(work, "BENCH.CAP")
            wait_until(lambda: os.path.exists(capture) and "F2 -close" not in tmux.screen(target),
                       10, what="the capture file")
            cpu0 = cputime(pid)
            times = {}
            t = threading.Thread(target=writer, args=(pair.b, data, times))
            t.start()
            wait_until(lambda: size(capture) >= len(data), 600, step=0.002,
                       what="every byte in the capture file")
            end = time.monotonic()
            t.join()
            cpu = cputime(pid) - cpu0
            tmux.keys(target, "F10")
            tmux.exit_status(target, timeout=30)
            with open(capture, "rb") as f:
                got = f.read()
        finally:
            tmux.kill()
            pair.close()
    seconds = end - times["start"]
    return len(data) / seconds, cpu, got == data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("QUOLAN_BUILD",
                                                      os.path.join(os.path.dirname(HERE), "build")))
    ap.add_argument("--mb", type=float, default=32)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--view", choices=sorted(VIEWS), default="ascii")
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "quolan"))
    data = payload(int(args.mb * 1024 * 1024))
    rates = []
    for run in range(args.runs):
        rate, cpu, whole = one_run(binary, data, VIEWS[args.view])
        rates.append(rate)
        print(f"run {run + 1}: {rate / 1e6:.2f} MB/s captured, {len(data)} bytes, "
              f"{cpu / (len(data) / 1e6):.3f} s CPU per MB, lost: "
              f"{'none (capture file equal)' if whole else 'capture file DIFFERS'}")
        if not whole:
            sys.exit(1)
    print(f"capture ({args.view} view, {args.mb:g} MiB): best {max(rates) / 1e6:.2f} MB/s, "
          f"median {statistics.median(rates) / 1e6:.2f} MB/s")


if __name__ == "__main__":
    main()
