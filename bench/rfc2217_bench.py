#!/usr/bin/python3
"""Bytes per second through a network serial port against the same pty pair
used directly.

A socat pty pair; ser2net (RFC 2217 over Telnet, on 127.0.0.1) serves end a.
The kit's test tool copies N MiB of random bytes (every value, 0xFF included)
three ways, each run a few times:

  direct        pty a -> pty b, both ends opened by the kit
  to network    pty b -> rfc2217://127.0.0.1:PORT (ser2net -> pty a)
  from network  rfc2217://... -> pty b

and prints the rate seen by the receiver (first byte to last), the sender's
time until its line was idle, and the CPU seconds per MiB of both processes.

    /usr/bin/python3 bench/rfc2217_bench.py [--build DIR] [--mib N] [--runs K] [--pyserial]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from conftest import PtyPair  # noqa: E402
from test_rfc2217 import PySerialServer, Ser2net, env_for, random_bytes  # noqa: E402


def run_copy(tool, data_path, size, sender, receiver):
    """One copy; returns (receiver rate B/s, sender seconds, CPU seconds of both)."""
    out_path = data_path + ".got"
    recv = subprocess.Popen([tool, "recv", out_path, str(size), "9600"], env=env_for(receiver),
                            stdout=subprocess.PIPE, text=True)
    assert recv.stdout.readline().strip() == "ready"
    send = subprocess.Popen([tool, "send", data_path, "9600"], env=env_for(sender),
                            stdout=subprocess.PIPE, text=True)
    _, sstatus, susage = os.wait4(send.pid, 0)
    sent = send.stdout.read().split()
    send.returncode = 0
    _, rstatus, rusage = os.wait4(recv.pid, 0)
    got = recv.stdout.read().split()
    recv.returncode = 0
    assert sstatus == 0 and rstatus == 0, (sent, got)
    with open(data_path, "rb") as a, open(out_path, "rb") as b:
        assert a.read() == b.read(), "bytes differ"
    cpu = susage.ru_utime + susage.ru_stime + rusage.ru_utime + rusage.ru_stime
    return size / float(got[2]), float(sent[2]), cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("QUOLAN_BUILD", os.path.join(os.path.dirname(HERE), "build")))
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pyserial", action="store_true", help="also through python3-serial's server")
    args = ap.parse_args()
    tool = os.path.join(args.build, "tests", "rfc2217_tool")
    size = args.mib << 20
    with tempfile.TemporaryDirectory() as d:
        pair = PtyPair(d)
        servers = [("ser2net", Ser2net(d, pair.a))]
        try:
            data_path = os.path.join(d, "data.bin")
            with open(data_path, "wb") as f:
                f.write(random_bytes(size, 1))
            cases = [("direct", pair.a, pair.b)]
            for name, server in servers:
                cases += [(f"to network ({name})", pair.b, server.spec),
                          (f"from network ({name})", server.spec, pair.b)]
            print(f"{args.mib} MiB, {args.runs} runs each, median")
            print(f"{'path':28} {'MB/s':>8} {'sender s':>9} {'CPU s/MiB':>10}")
            for label, sender, receiver in cases:
                runs = [run_copy(tool, data_path, size, sender, receiver) for _ in range(args.runs)]
                rate = statistics.median(r[0] for r in runs) / 1e6
                secs = statistics.median(r[1] for r in runs)
                cpu = statistics.median(r[2] for r in runs) / args.mib
                print(f"{label:28} {rate:8.2f} {secs:9.3f} {cpu:10.4f}")
        finally:
            for _, server in servers:
                server.close()
            pair.close()
        if args.pyserial:
            pair = PtyPair(d)
            server = PySerialServer(d, pair.a)
            try:
                for label, sender, receiver in [("to network (pyserial)", pair.b, server.spec),
                                                ("from network (pyserial)", server.spec, pair.b)]:
                    runs = [run_copy(tool, data_path, size, sender, receiver) for _ in range(args.runs)]
                    print(f"{label:28} {statistics.median(r[0] for r in runs) / 1e6:8.2f} "
                          f"{statistics.median(r[1] for r in runs):9.3f} "
                          f"{statistics.median(r[2] for r in runs) / args.mib:10.4f}")
            finally:
                server.close()
                pair.close()


if __name__ == "__main__":
    main()
