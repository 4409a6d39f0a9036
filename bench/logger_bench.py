#!/usr/bin/python3
"""The headless logger against the raw pty on a flood.

A socat pty pair; the far end is written as fast as the pty takes it with
lines of text (CR LF) and a last marker line. Raw: cat reads the near end
into a file, as plainly as a pty can be read. Logger: quolan -p PTY -L FILE
with no terminal reads the same flood and logs it, every line with its time.
The time runs from the first byte written until the output holds the last
line (the raw file all the bytes, the log the marker line); the CPU time of
the reading process is taken from /proc. The two take turns round by round
(the order swapped every round), each on a fresh pty pair, so that a busy
machine weighs on both alike; the medians and the median of the rounds' own
ratios are reported, and each log is read back: every line must carry its
time and exactly the text sent.

    /usr/bin/python3 bench/logger_bench.py [--build DIR] [--mb N] [--rounds K]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from conftest import PtyPair, wait_until  # noqa: E402

sys.path.insert(0, HERE)
import display_flood  # noqa: E402
from capture_bench import cputime, size, writer  # noqa: E402
from display_flood import MARKER  # noqa: E402


def flood(size):
    """The display benchmark's flood, its marker a line of its own."""
    data = display_flood.flood(size) + b"\r\n"
    return data.decode().split("\r\n")[:-1], data


def tail(path, n=256):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - n))
            return f.read()
    except FileNotFoundError:
        return b""


def one_run(kind, binary, data, work):
    pair = PtyPair(work)
    out = os.path.join(work, "out")
    try:
        if kind == "raw":
            sink = open(out, "wb")
            proc = subprocess.Popen(["cat", pair.a], stdout=sink, stdin=subprocess.DEVNULL)
            sink.close()
            done = lambda: size(out) >= len(data)  # noqa: E731
            time.sleep(0.2)  # cat has the pty open
        else:
            env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "QUOLAN_COM1": pair.a}
            proc = subprocess.Popen([binary, "-p", pair.a, "-b", "115200", "-L", out], cwd=work, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            proc.stderr.readline()  # "quolan: logging ...": the port is open
            done = lambda: tail(out).endswith(f" {MARKER}\n".encode())  # noqa: E731
        cpu0 = cputime(proc.pid)
        times = {}
        t = threading.Thread(target=writer, args=(pair.b, data, times))
        t.start()
        wait_until(done, 600, step=0.001, what=f"the whole flood ({kind})")
        end = time.monotonic()
        t.join()
        cpu = cputime(proc.pid) - cpu0
        proc.terminate()
        proc.wait(30)
    finally:
        pair.close()
    return end - times["start"], cpu, out


STAMP = re.compile(rb"^\d\d:\d\d:\d\d\.\d{3} ")


def check_log(path, lines):
    """Every line of the log carries its time and exactly the text sent."""
    with open(path, "rb") as f:
        head = f.readline()
        if not head.startswith(b"# quolan log: "):
            return False
        for want, got in zip(lines, f):
            if not STAMP.match(got) or got[13:-1] != want.encode():
                return False
        return f.read() == b""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("QUOLAN_BUILD",
                                                      os.path.join(os.path.dirname(HERE), "build")))
    ap.add_argument("--mb", type=float, default=100)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "quolan"))
    lines, data = flood(int(args.mb * 1024 * 1024))
    mb = len(data) / 1e6
    results = {"raw": [], "logger": []}
    ratios = []
    for r in range(args.rounds):
        order = ["raw", "logger"] if r % 2 == 0 else ["logger", "raw"]
        got = {}
        for kind in order:
            with tempfile.TemporaryDirectory(prefix="quolan-logger-bench-") as work:
                seconds, cpu, out = one_run(kind, binary, data, work)
                whole = check_log(out, lines) if kind == "logger" else size(out) == len(data)
                got[kind] = seconds
                results[kind].append((seconds, cpu))
                print(f"round {r + 1} {kind:6}: {seconds:.3f} s, {mb / seconds:.1f} MB/s, "
                      f"{cpu / mb * 1000:.2f} ms CPU per MB, "
                      f"{'every line exact' if whole else 'OUTPUT DIFFERS'}")
                if not whole:
                    sys.exit(1)
        ratios.append(got["logger"] / got["raw"])
        print(f"round {r + 1} logger / raw: {ratios[-1]:.2f}")
    for kind in ("raw", "logger"):
        secs = statistics.median(s for s, _ in results[kind])
        cpu = statistics.median(c for _, c in results[kind])
        print(f"{kind:6} median: {secs:.3f} s ({mb / secs:.1f} MB/s), {cpu / mb * 1000:.2f} ms CPU per MB")
    print(f"logger / raw, median of the rounds: {statistics.median(ratios):.2f} "
          f"({len(data)} bytes, {len(lines)} lines)")


if __name__ == "__main__":
    main()
