"""Reading a trace file (quolan -t): both byte streams of each port rebuilt
from the hex column, every other line as an event, and the faults a reader
must never find (an offset that skips, a time that goes back, a line that
is neither). The bytes a "lost" line stands for are a gap in their stream:
zero bytes here, each gap kept in `gaps`."""
import re

DATA = re.compile(r"^ *(\d+) (COM\d+) (rx|tx) +(\d+) ((?: [0-9a-f]{2}| {3}){1,16})  \|(.*)\|$")
LOST = re.compile(r"lost \d+ events \((no bytes|COM\d+ rx \d+ bytes, tx \d+ bytes(?:; COM\d+ rx \d+ bytes, tx \d+ bytes)*)\)")
EVENT = re.compile(r"^ *(\d+) (COM\d+ .+|" + LOST.pattern + ")$")
GAP = re.compile(r"(COM\d+) rx (\d+) bytes, tx (\d+) bytes")


class Trace:
    def __init__(self, text):
        self.headers = []
        self.streams = {}  # (port, "rx" | "tx") -> bytes
        self.events = []   # (time us, "COM1 CTS on")
        self.problems = []
        self.gaps = {}     # (port, "rx" | "tx") -> [(offset, length)]
        self.lines = 0
        streams = {}
        last = -1
        for n, line in enumerate(text.split("\n"), 1):
            if not line:
                continue
            if line.startswith("# quolan trace started "):
                self.headers.append(line)
                last = -1
                continue
            self.lines += 1
            m = DATA.match(line)
            if m:
                t, port, way, offset, hexes, shown = m.groups()
                data = bytes.fromhex(hexes)
                s = streams.setdefault((port, way), bytearray())
                if int(offset) != len(s):
                    self.problems.append(f"line {n}: offset {offset}, {len(s)} bytes before it")
                if text_of(data) != shown:
                    self.problems.append(f"line {n}: text column {shown!r} is not the bytes")
                s += data
            else:
                m = EVENT.match(line)
                if not m:
                    self.problems.append(f"line {n}: not a trace line: {line!r}")
                    continue
                t = m.group(1)
                self.events.append((int(t), m.group(2)))
                if m.group(2).startswith("lost "):
                    for port, rx, tx in GAP.findall(m.group(2)):
                        for way, length in (("rx", int(rx)), ("tx", int(tx))):
                            if length:
                                s = streams.setdefault((port, way), bytearray())
                                self.gaps.setdefault((port, way), []).append((len(s), length))
                                s += bytes(length)
            if int(t) < last:
                self.problems.append(f"line {n}: time {t} after {last}")
            last = int(t)
        self.streams = {k: bytes(v) for k, v in streams.items()}

    def stream(self, port, way):
        return self.streams.get((port, way), b"")

    def named(self, *prefixes):
        """The events that start with any of the prefixes, in order, without times."""
        return [e for _, e in self.events if e.startswith(prefixes)]


def text_of(data):
    return "".join(chr(b) if 0x20 <= b < 0x7F and b not in b"\\|" else f"\\x{b:02x}" for b in data)


def read(path):
    with open(path, encoding="ascii") as f:
        return Trace(f.read())
