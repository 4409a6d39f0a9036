#!/usr/bin/python3
"""python3-serial as the peer client of bench/rfc2217_bench.py: the kit's test
tool's send and recv, written as a python3-serial program would be. The port
is what QUOLAN_COM1 names (a device path or rfc2217://HOST:PORT), opened with
serial_for_url; the output lines are the tool's.

    pyserial_client.py send FILE [BAUD]          "sent COUNT SECONDS" once written and flushed
    pyserial_client.py recv FILE COUNT [BAUD]    "ready", then "received COUNT SECONDS MAXWAITING"
"""
import os
import sys
import time

import serial


def port(baud):
    url = os.environ["QUOLAN_COM1"]
    if url.startswith("rfc2217://") and "?" not in url:
        # A server on a pty cannot set RTS or DTR and leaves SET_CONTROL
        # unanswered; python3-serial would wait 3 s for each and give up.
        url += "?ign_set_control"
    return serial.serial_for_url(url, baudrate=baud, timeout=0.05)


def send(path, baud=9600):
    with open(path, "rb") as f:
        data = f.read()
    s = port(baud)
    start = time.monotonic()
    # python3-serial's rfc2217 client is slow to write one huge buffer:
    # 64 KiB pieces, as its users' programs write.
    for at in range(0, len(data), 65536):
        s.write(data[at:at + 65536])
    s.flush()
    print(f"sent {len(data)} {time.monotonic() - start:.3f}", flush=True)
    s.close()
    return 0


def recv(path, count, baud=9600):
    s = port(baud)
    print("ready", flush=True)
    got = bytearray()
    start = None
    last = time.monotonic()
    most = 0
    while len(got) < count:
        waiting = s.in_waiting
        most = max(most, waiting)
        chunk = s.read(min(count - len(got), max(1, waiting)))
        now = time.monotonic()
        if chunk:
            if start is None:
                start = now
            got += chunk
            last = now
        elif now - last > 20:
            break  # nothing for long: give up, keep what came
    with open(path, "wb") as f:
        f.write(got)
    print(f"received {len(got)} {0.0 if start is None else time.monotonic() - start:.3f} {most}", flush=True)
    s.close()
    return 0 if len(got) == count else 1


def main():
    args = sys.argv[1:]
    if len(args) in (2, 3) and args[0] == "send":
        return send(args[1], *map(int, args[2:]))
    if len(args) in (3, 4) and args[0] == "recv":
        return recv(args[1], *map(int, args[2:]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
