#!/usr/bin/python3
"""Bytes per second through a network serial port against the same pty pair
used directly, with the kit and with python3-serial as the client.

A socat pty pair; ser2net (RFC 2217 over Telnet, on 127.0.0.1) serves end a.
N MiB of random bytes (every value, 0xFF included) are copied three ways:

  direct        pty a -> pty b, both ends opened by the client
  receive via   pty b -> rfc2217://127.0.0.1:PORT (pty a -> ser2net -> the
                client's network port)
  send via      the client's network port rfc2217://... -> pty b

by two clients, taking turns run by run: the kit (its test tool,
tests/rfc2217_tool) and python3-serial (bench/pyserial_client.py:
serial_for_url("rfc2217://...") or the device path). Printed: the rate seen
by the receiver (first byte to last), the sender's time until its line was
idle (python3-serial: until write and flush returned), and the CPU seconds per
MiB of each side and of both. python3-serial's client is run as its users
run it: the URL with ?ign_set_control (ser2net 4 never answers SET_CONTROL
on a pty), 64 KiB writes; the kit's tool hands the kit 64 KiB a call too. With --pyserial the network ways are run through
python3-serial's RFC 2217 server as well; with --baseline the kit of
another build tree takes its turns too.

Needs ser2net, socat and python3-serial: apt-get install -y ser2net socat python3-serial
(ser2net with a policy-rc.d that exits 101 during the install, so that its
own service does not start: the bench starts its own `ser2net -n -c FILE`).

    /usr/bin/python3 bench/rfc2217_bench.py [--build DIR] [--mib N] [--runs K] [--pyserial]
        [--baseline DIR]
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


CLIENTS = {
    "quolan": lambda build: [os.path.join(build, "tests", "rfc2217_tool")],
    "pyserial": lambda build: ["/usr/bin/python3", os.path.join(HERE, "pyserial_client.py")],
}


def run_copy(client, data_path, size, sender, receiver):
    """One copy; returns (receiver rate B/s, sender seconds, CPU seconds of sender, receiver)."""
    out_path = data_path + ".got"
    recv = subprocess.Popen([*client, "recv", out_path, str(size), "9600"], env=env_for(receiver),
                            stdout=subprocess.PIPE, text=True)
    assert recv.stdout.readline().strip() == "ready"
    send = subprocess.Popen([*client, "send", data_path, "9600"], env=env_for(sender),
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
    return (size / float(got[2]), float(sent[2]), susage.ru_utime + susage.ru_stime,
            rusage.ru_utime + rusage.ru_stime)


def measure(args, data_path, size, cases):
    """Each case with each client, the clients taking turns run by run."""
    clients = {name: make(args.build) for name, make in CLIENTS.items()}
    if args.baseline:
        clients["baseline"] = CLIENTS["quolan"](args.baseline)
    for label, sender, receiver in cases:
        runs = {name: [] for name in clients}
        for r in range(args.runs):
            names = list(clients)[r % len(clients):] + list(clients)[:r % len(clients)]
            for name in names:
                runs[name].append(run_copy(clients[name], data_path, size, sender, receiver))
        for name in clients:
            m = [statistics.median(r[i] for r in runs[name]) for i in range(4)]
            print(f"{label:26} {name:9} {m[0] / 1e6:8.2f} {m[1]:9.3f} {m[2] / args.mib:9.4f} "
                  f"{m[3] / args.mib:9.4f} {(m[2] + m[3]) / args.mib:9.4f}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("QUOLAN_BUILD", os.path.join(os.path.dirname(HERE), "build")))
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pyserial", action="store_true", help="also through python3-serial's server")
    ap.add_argument("--baseline", metavar="BUILD", help="also the kit of another build tree, as a client of its own")
    args = ap.parse_args()
    size = args.mib << 20
    with tempfile.TemporaryDirectory() as d:
        data_path = os.path.join(d, "data.bin")
        with open(data_path, "wb") as f:
            f.write(random_bytes(size, 1))
        print(f"{args.mib} MiB, {args.runs} runs each, median; CPU s/MiB of the sender, the receiver, both")
        print(f"{'path':26} {'client':9} {'MB/s':>8} {'sender s':>9} {'CPU send':>9} {'CPU recv':>9} "
              f"{'CPU both':>9}")
        servers = [("ser2net", Ser2net)] + ([("pyserial", PySerialServer)] if args.pyserial else [])
        for i, (name, kind) in enumerate(servers):
            pair = PtyPair(d)
            server = kind(d, pair.a)
            try:
                cases = [("direct", pair.a, pair.b)] if i == 0 else []
                cases += [(f"receive via {name}", pair.b, server.spec),
                          (f"send via {name}", server.spec, pair.b)]
                measure(args, data_path, size, cases)
            finally:
                server.close()
                pair.close()


if __name__ == "__main__":
    main()
