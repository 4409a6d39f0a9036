#!/usr/bin/python3
"""The serial kit on a plain socat pty pair against python3-serial on the
same kind of pair, interleaved round by round: each moves the same bytes one
way (500-byte writes, 4000-byte reads, one loop for both ends), timed from
its first write to its last read; the raw pair (os.write/os.read, the same
chunks) is the medium's own limit.

    /usr/bin/python3 bench/pty_peers.py [--build build] [--mib 16] [--rounds 5]
"""
import argparse
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pair(directory):
    a, b = os.path.join(directory, "a"), os.path.join(directory, "b")
    for p in (a, b):
        if os.path.lexists(p):
            os.unlink(p)
    proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 5
    while not (os.path.exists(a) and os.path.exists(b)):
        if time.monotonic() > deadline:
            raise RuntimeError("socat made no ptys")
        time.sleep(0.01)
    return proc, a, b


def kit(build, mib):
    out = subprocess.run([os.path.join(build, "bench", "serial_bench"),
                          "--benchmark_filter=BM_PtyThroughputRuns/", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return 16 / b["MiB_per_s"] * (mib / 16), b["cpu_s"]


def moved(write, read, total):
    chunk = bytes(range(256)) * 2
    sent = got = 0
    t0 = time.monotonic()
    while got < total:
        if sent < total:
            sent += write(chunk[:min(500, total - sent)])
        got += read()
    return time.monotonic() - t0


def pyserial(directory, mib):
    import serial
    proc, a, b = pair(directory)
    try:
        tx = serial.Serial(a, 9600, timeout=0, write_timeout=0)
        rx = serial.Serial(b, 9600, timeout=0)
        c0 = time.process_time()

        def write(data):
            try:
                return tx.write(data) or 0
            except serial.SerialTimeoutException:
                return 0

        def read():
            n = len(rx.read(4000))
            if not n:
                select.select([rx.fileno()], [], [], 0.001)
            return n
        t = moved(write, read, mib << 20)
        return t, time.process_time() - c0
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()


def raw(directory, mib):
    proc, a, b = pair(directory)
    try:
        tx = os.open(a, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)
        rx = os.open(b, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)
        c0 = time.process_time()

        def write(data):
            try:
                return os.write(tx, data)
            except BlockingIOError:
                return 0

        def read():
            try:
                return len(os.read(rx, 4000))
            except BlockingIOError:
                select.select([rx], [], [], 0.001)
                return 0
        t = moved(write, read, mib << 20)
        os.close(tx)
        os.close(rx)
        return t, time.process_time() - c0
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.environ.get("QUOLAN_BUILD", os.path.join(REPO, "build")))
    p.add_argument("--mib", type=int, default=16)
    p.add_argument("--rounds", type=int, default=5)
    args = p.parse_args()
    if args.mib != 16:
        sys.exit("serial_bench moves 16 MiB: --mib 16")
    rows = {"quolan kit": [], "python3-serial": [], "raw pty pair": []}
    with tempfile.TemporaryDirectory() as d:
        for r in range(args.rounds):
            rows["quolan kit"].append(kit(args.build, args.mib))
            rows["python3-serial"].append(pyserial(d, args.mib))
            rows["raw pty pair"].append(raw(d, args.mib))
    print(f"{args.mib} MiB one way over a socat pty pair, median of {args.rounds} interleaved rounds")
    print(f"{'':16} {'seconds':>8} {'MiB/s':>8} {'CPU s':>8}")
    for name, runs in rows.items():
        t = statistics.median(x[0] for x in runs)
        c = statistics.median(x[1] for x in runs)
        print(f"{name:16} {t:8.3f} {args.mib / t:8.1f} {c:8.3f}")


if __name__ == "__main__":
    main()
