#!/usr/bin/python3
"""CPU and wake-ups of the Communication Display while nothing happens.

Runs the real binary in an 80x25 tmux pane (private socket) for 20 s with
nothing typed and nothing on the line, once on the loopback plug and once on
a pty (a socat pair whose far end stays silent), and prints the CPU time the
process used and how often its threads woke up.

    /usr/bin/python3 bench/display_idle.py [--build DIR] [--seconds N]
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from conftest import PtyPair, Tmux, wait_until  # noqa: E402


def child_of(pid):
    """The one child of the pane's shell: the display itself."""
    def find():
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
        kids = [int(x) for x in out.split()]
        return kids[0] if kids else None
    return wait_until(find, 10, what="the display's process")


def cputicks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def switches(pid):
    """Context switches of every thread: each is one wake-up (or preemption)."""
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def measure(binary, com1, seconds, workdir):
    tmux = Tmux()
    try:
        target = tmux.start([binary], cwd=workdir, env={"QUOLAN_COM1": com1, "TERM": "tmux-256color"})
        tmux.wait_for(target, "Communication Display", timeout=20)
        pid = child_of(tmux.pane_pid(target))
        time.sleep(2)  # let the start-up settle
        t0, c0, s0 = time.monotonic(), cputicks(pid), switches(pid)
        time.sleep(seconds)
        t1, c1, s1 = time.monotonic(), cputicks(pid), switches(pid)
        threads = len(glob.glob(f"/proc/{pid}/task/*"))
        tmux.keys(target, "F10")
        tmux.exit_status(target)
    finally:
        tmux.kill()
    hz = os.sysconf("SC_CLK_TCK")
    elapsed = t1 - t0
    cpu = (c1 - c0) / hz
    return {"elapsed": elapsed, "cpu_s": cpu, "cpu_pct": 100.0 * cpu / elapsed,
            "wakeups": s1 - s0, "wakeups_per_s": (s1 - s0) / elapsed, "threads": threads}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    ap.add_argument("--seconds", type=float, default=20)
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "quolan"))
    with tempfile.TemporaryDirectory() as tmp:
        pair = PtyPair(tmp)
        try:
            for label, com1 in (("loop plug", "loop"), ("pty", pair.a)):
                print(f"measuring {label} ...", flush=True)
                r = measure(binary, com1, args.seconds, tmp)
                print(f"{label:10s} {r['elapsed']:.1f} s idle: CPU {r['cpu_s']:.3f} s "
                      f"({r['cpu_pct']:.3f}% of one core), {r['wakeups']} wake-ups "
                      f"({r['wakeups_per_s']:.2f}/s) over {r['threads']} threads")
        finally:
            pair.close()


if __name__ == "__main__":
    main()
