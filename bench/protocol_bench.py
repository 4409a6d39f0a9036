#!/usr/bin/python3
"""XMODEM, YMODEM and ZMODEM from the Communication Display against the same
lrzsz programs run directly on the same socat pty pair, each way.

Each round, for each protocol and way, both runs move the same random file
over one pty pair, the order turning from round to round:

  direct   the near lrzsz program on pty a itself, the far one on pty b
  quolan   the display (in an 80x25 tmux pane) on pty a running the same
           near program, bridged to the port; the far one on pty b

The far program is the same in both, started the same way: the sender side
is made ready first (sx/sb/sz waiting for its receiver, or rx/rb/rz waiting
for its sender), then the far program starts, and the run is timed from its
start to its exit (which comes only after the protocol's closing exchange
with the near side). Programs that run directly on a pty get a preloaded
shim that makes tcflush(TCOFLUSH) a no-op: lrzsz throws away its line's
unsent bytes as it ends, which on a pty loses its last frames. The
display's own program needs none (its line is a socket). Every received
file is compared with the one sent.

Needs tmux, socat, lrzsz and a C compiler:
    apt-get install -y tmux socat lrzsz gcc

    /usr/bin/python3 bench/protocol_bench.py [--build build] [--rounds 5]
        [--zmodem-mib 20] [--ymodem-kib 512] [--xmodem-kib 128] [--only XYZ]
        [--ways send,receive]
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import conftest  # noqa: E402
import test_protocols  # noqa: E402
from conftest import PtyPair, Tmux  # noqa: E402

from test_protocols import NAMES, RECEIVERS, SENDERS  # noqa: E402


def program(letter, send, name):
    args = list(SENDERS[letter] if send else RECEIVERS[letter])
    if send or letter == "X":
        args.append(name)
    return args


def start_on(pty, args, cwd, shim):
    fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)
    proc = subprocess.Popen(args, stdin=fd, stdout=fd, stderr=subprocess.DEVNULL, cwd=cwd,
                            env={**os.environ, "LD_PRELOAD": shim})
    os.close(fd)
    return proc


def clean(directory):
    for f in os.listdir(directory):
        os.unlink(os.path.join(directory, f))


def direct(pair, letter, send, dirs, shim):
    near, far = dirs
    name = "payload.bin"
    nearprog = start_on(pair.a, program(letter, send, name), near, shim)
    time.sleep(0.2)  # ready: a receiver has made its first request, a sender waits for one
    t0 = time.monotonic()
    farprog = start_on(pair.b, program(letter, not send, name), far, shim)
    rc = farprog.wait()  # blocking: a wait with a timeout polls in 50 ms steps
    took = time.monotonic() - t0
    assert rc == 0 and nearprog.wait(60) == 0, f"direct {letter} rc {rc}"
    return took


def through_quolan(tmux, pair, letter, send, dirs, shim):
    near, far = dirs
    name = "payload.bin"
    d = conftest.Display(tmux, near, {"QUOLAN_COM1": pair.a, "TERM": "tmux-256color"})
    if send:
        test_protocols.start_send(d, letter, name)
    else:
        test_protocols.start_receive(d, letter, name if letter == "X" else None)
    d.wait_row(0, lambda r: "sending" in r or "receiving" in r, "the program started")
    time.sleep(0.2)
    t0 = time.monotonic()
    farprog = start_on(pair.b, program(letter, not send, name), far, shim)
    rc = farprog.wait()  # blocking: a wait with a timeout polls in 50 ms steps
    took = time.monotonic() - t0
    d.wait_row(0, lambda r: ": sent " in r or ": received " in r, "the result", timeout=60)
    d.key("F10")
    assert tmux.exit_status(d.target) == 0 and rc == 0
    return took


def check(dirs, send, letter):
    near, far = dirs
    got = os.path.join(far if send else near, "payload.bin")
    if not os.path.exists(got):  # the display's name field upper-cases an XMODEM name
        got = os.path.join(near, "PAYLOAD.BIN")
    want = os.path.join(near if send else far, "payload.bin")
    assert filecmp.cmp(want, got, shallow=False), f"{letter} {'send' if send else 'receive'}: files differ"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--zmodem-mib", type=int, default=20)
    ap.add_argument("--ymodem-kib", type=int, default=512)
    ap.add_argument("--xmodem-kib", type=int, default=128)
    ap.add_argument("--only", default="XYZ", help="the protocols, as letters (XYZ)")
    ap.add_argument("--ways", default="send,receive")
    args = ap.parse_args()
    conftest.BUILD = os.path.abspath(args.build)
    sizes = {"Z": args.zmodem_mib << 20, "Y": args.ymodem_kib << 10, "X": args.xmodem_kib << 10}
    work = tempfile.mkdtemp(prefix="quolan-protocol-bench-")
    shim = test_protocols.noflush_library()
    results = {}
    try:
        for letter in [c for c in "XYZ" if c in args.only.upper()]:
            for send in [w == "send" for w in args.ways.split(",")]:
                key = (letter, send)
                results[key] = {"direct": [], "quolan": []}
                for r in range(args.rounds):
                    order = ("direct", "quolan") if r % 2 == 0 else ("quolan", "direct")
                    for how in order:
                        near, far = os.path.join(work, "near"), os.path.join(work, "far")
                        for p in (near, far):
                            os.makedirs(p, exist_ok=True)
                            clean(p)
                        source = os.path.join(near if send else far, "payload.bin")
                        with open(source, "wb") as f:
                            f.write(os.urandom(sizes[letter]))
                        pair = PtyPair(work)
                        tmux = Tmux()
                        try:
                            if how == "direct":
                                took = direct(pair, letter, send, (near, far), shim)
                            else:
                                took = through_quolan(tmux, pair, letter, send, (near, far), shim)
                            check((near, far), send, letter)
                        finally:
                            tmux.kill()
                            pair.close()
                        results[key][how].append(took)
                d, q = results[key]["direct"], results[key]["quolan"]
                ratios = [b / a for a, b in zip(d, q)]
                print(f"{NAMES[letter]} {'send   ' if send else 'receive'} {sizes[letter] >> 10:6d} KiB: "
                      f"direct {statistics.median(d):.3f} s, quolan {statistics.median(q):.3f} s, "
                      f"median ratio {statistics.median(ratios):.2f} (rounds {', '.join(f'{x:.2f}' for x in ratios)})",
                      flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
