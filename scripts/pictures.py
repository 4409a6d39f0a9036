"""The README's pictures, made from the real program: each is a tmux pane
(80x25, and one larger) running quolan on the loopback plug or a virtual
cable, driven by keys, read back with its colours (capture-pane -e), laid
out by pyte and drawn with PIL in the IBM text-mode palette with a DejaVu
mono font.

Each picture is taken at a state that does not depend on timing: after a
typed byte has come back (or reached the other end of the cable), after a
field shows the value asked for, after a result line. Run by scripts/pictures,
which builds the program and installs what this needs."""
import argparse
import os
import re
import sys
import tempfile

import pyte
import pyte.graphics
from PIL import Image, ImageDraw, ImageFont

# The tests' driver of programs in tmux windows.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from tmuxwindows import Tmux, wait_until  # noqa: E402

COLS, ROWS = 80, 25
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
# At 20 px DejaVu Sans Mono advances 12.04 px a glyph: cells of 12 px leave
# no seam between line-drawing glyphs.
FONT_SIZE = 20
WAIT = 20.0  # seconds any one state may take to show

# The IBM text-mode palette, in the ANSI order that tmux gives colours in
# (ANSI 1 is red where IBM 1 is blue; ANSI 3 is IBM's brown).
PALETTE = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
NAMED = {name: code - 30 for code, name in pyte.graphics.FG_ANSI.items() if name != "default"}
INDEXED = {hexrgb: i for i, hexrgb in enumerate(pyte.graphics.FG_BG_256[:16])}
SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def bright_as_indexed(text):
    """pyte reads SGR 90-97 and 100-107 as bold normal colours: give them as
    the indexed colours 8-15 instead, which it keeps apart."""
    def one(m):
        out = []
        for p in m.group(1).split(";"):
            n = int(p) if p.isdigit() else None
            if n is not None and 90 <= n <= 97:
                out.append(f"38;5;{n - 90 + 8}")
            elif n is not None and 100 <= n <= 107:
                out.append(f"48;5;{n - 100 + 8}")
            else:
                out.append(p)
        return "\x1b[" + ";".join(out) + "m"
    return SGR.sub(one, text)


def colour(value, default, bold):
    if value == "default":
        i = default
    elif value in NAMED:
        i = NAMED[value]
    elif value in INDEXED:
        i = INDEXED[value]
    else:
        return tuple(int(value[k:k + 2], 16) for k in (0, 2, 4))
    # Bold over one of the eight colours is its bright half, as on the PC.
    return PALETTE[i + 8 if bold and i < 8 else i]


class Pane(Tmux):
    """The tests' tmux windows, each program's kept after it ends (a
    transfer's result line stays) with nothing printed under it."""

    def __init__(self, env):
        super().__init__()
        self.env = env

    def open(self, name, argv, cwd, cols=COLS, rows=ROWS):
        return self.start(argv, cwd=cwd, env=self.env, width=cols, height=rows, name=name,
                          then="exec sleep 3600")

    def lines(self, target):
        return self.screen(target).split("\n")

    def wait(self, target, predicate, what):
        try:
            wait_until(lambda: predicate(self.lines(target)), WAIT, what=what)
        except AssertionError as e:
            sys.exit(f"pictures: {e}; the pane shows:\n" + "\n".join(self.lines(target)))

    def wait_text(self, target, text):
        self.wait(target, lambda lines: text in "\n".join(lines), repr(text))

    def styled(self, target, cols=COLS, rows=ROWS):
        """What the pane shows, as pyte's screen of styled cells."""
        # -N keeps each row's trailing cells, with their background.
        raw = self.run("capture-pane", "-p", "-e", "-N", "-t", target).stdout
        screen = pyte.Screen(cols, rows)
        stream = pyte.Stream(screen)
        rows = raw.split("\n")[:rows]
        # A row goes on in the attributes the row before it ended in.
        stream.feed("\r\n".join(bright_as_indexed(r) for r in rows))
        return screen

    def display(self, name, argv, cwd, cols=COLS, rows=ROWS):
        """A display started in a pane of its own, once its panel shows."""
        target = self.open(name, argv, cwd, cols, rows)
        self.wait_text(target, "Communication Display")
        return target

    def name_file(self, target, key, caption, name):
        """A file named in the dialog of `key` (F7 or F8), and Enter."""
        self.keys(target, key)
        self.wait_text(target, caption)
        self.text(target, name)
        self.keys(target, "Enter")

    def quit(self, target):
        """F10, and wait until the display has given the terminal back."""
        self.keys(target, "F10")
        self.wait(target, lambda lines: "Communication Display" not in "\n".join(lines), "the display to end")


# The data window's cells (display/layout.h: kDataWindow).
DATA_TOP, DATA_LEFT, DATA_BOTTOM, DATA_RIGHT = 9, 20, 21, 76


def data_text(lines):
    """The data window's stream as one string, row after row."""
    width = DATA_RIGHT - DATA_LEFT + 1
    rows = [(lines[r] if r < len(lines) else "").ljust(COLS)[DATA_LEFT:DATA_RIGHT + 1]
            for r in range(DATA_TOP, DATA_BOTTOM + 1)]
    return "".join(r.ljust(width) for r in rows).rstrip()


def render(screens, path):
    """Draw one or more screens side by side into a PNG."""
    font = ImageFont.truetype(FONT, FONT_SIZE)
    ascent, descent = font.getmetrics()
    cw, ch = int(font.getlength("M")), ascent + descent
    gap = 2 * cw
    width = sum(s.columns for s in screens) * cw + (len(screens) - 1) * gap
    image = Image.new("RGB", (width, max(s.lines for s in screens) * ch), (0x20, 0x20, 0x20))
    draw = ImageDraw.Draw(image)
    left = 0
    for screen in screens:
        for y in range(screen.lines):
            line = screen.buffer[y]
            for x in range(screen.columns):
                c = line[x]
                fg = colour(c.fg, 7, c.bold)
                bg = colour(c.bg, 0, False)
                if c.reverse:
                    fg, bg = bg, fg
                px, py = left + x * cw, y * ch
                draw.rectangle([px, py, px + cw - 1, py + ch - 1], fill=bg)
                if c.data.strip():
                    draw.text((px, py + ascent), c.data, font=font, fill=fg, anchor="ls")
        left += screen.columns * cw + gap
    image.save(path, optimize=True)
    print(path)


def type_echoed(pane, target, text, shown, expect):
    """Type `text` one byte at a time, each after the last has shown: the
    stream in the data window is then the same on every run."""
    for ch in text:
        shown += expect(ch)
        pane.text(target, ch)
        pane.wait(target, lambda lines, want=shown: data_text(lines) == want.rstrip(),
                  f"{shown!r} in the data window")
    return shown


def loop_pictures(pane, quolan, work, out):
    """The panel on the loop plug: every byte typed comes back; the four
    views of F6, each with a byte typed in it; then F3's options editor."""
    target = pane.open("loop", [quolan, "-p", "loop"], work / "loop")
    pane.wait_text(target, "Communication Display")
    views = [
        ("ASCII", "Loop", lambda c: c * 2),
        ("Decimal", "1", lambda c: str(ord(c)) * 2),
        ("Hex", "A", lambda c: f"{ord(c):02X}" * 2),
        ("Binary", "!", lambda c: f"{ord(c):08b}" * 2),
    ]
    shown = ""
    for i, (view, typed, expect) in enumerate(views):
        if i:
            pane.keys(target, "F6")
            pane.wait(target, lambda lines, v=view: f"F6-{v}" in lines[17], f"the {view} view")
        shown = type_echoed(pane, target, typed, shown, expect)
    render([pane.styled(target)], out / "panel.png")

    # The options editor, its rate stepped up to 115200.
    pane.keys(target, "F3")
    pane.wait_text(target, "-change value")
    rate = lambda lines: lines[3][31:38].strip()
    for _ in range(40):
        before = pane.lines(target)
        if rate(before) == "115200":
            break
        pane.keys(target, "Right")
        pane.wait(target, lambda lines, was=rate(before): rate(lines) != was, "the rate to change")
    pane.wait(target, lambda lines: rate(lines) == "115200", "115200 in the options editor")
    render([pane.styled(target)], out / "options.png")
    pane.keys(target, "Escape")
    pane.wait(target, lambda lines: "-change value" not in lines[24], "the options editor to close")
    pane.quit(target)


def cable_pictures(pane, quolan, work, out):
    """Two displays on one virtual cable: one captures to a file, each types
    a line that the other receives."""
    a = pane.display("cable-a", [quolan, "-p", "cable:demo", "-b", "9600"], work / "a")
    b = pane.display("cable-b", [quolan, "-p", "cable:demo", "-b", "9600"], work / "b")
    pane.name_file(a, "F8", "Save in File:", "session.log")
    # The legend of the dialog's keys goes; the file's name stays.
    pane.wait(a, lambda lines: "-forget it" not in lines[24], "the capture to start")
    shown_a = shown_b = ""
    for ch in "Hello":
        shown_a += ch
        shown_b += ch
        pane.text(a, ch)
        pane.wait(a, lambda lines, w=shown_a: data_text(lines) == w, "the sent byte")
        pane.wait(b, lambda lines, w=shown_b: data_text(lines) == w, "the byte at the far end")
    for ch in "Hi there":
        shown_a += ch
        shown_b += ch
        pane.text(b, ch)
        pane.wait(b, lambda lines, w=shown_b: data_text(lines) == w.rstrip(), "the sent byte")
        pane.wait(a, lambda lines, w=shown_a: data_text(lines) == w.rstrip(), "the byte at the far end")
    render([pane.styled(a)], out / "cable.png")
    pane.quit(a)
    pane.quit(b)


# A board's boot log as the larger picture's far end sends it.
BOOT_LOG = [
    "[    0.000000] Booting Linux on physical CPU 0x0000000000 [0x410fd034]",
    "[    0.000000] Machine model: demo board rev 2 (4 x Cortex-A53, 1 GiB DDR3, eMMC 8 GiB)",
    "[    0.000000] Memory: 948212K/1048576K available (10240K kernel code, 1536K rwdata)",
    "[    0.211904] serial: ttyS0 at MMIO 0xfe215040 (irq = 29, base_baud = 62500000) is a 16550",
    "[    1.032517] mmc0: new high speed MMC card at address 0001",
    "[    1.118260] mmcblk0: p1 p2",
    "[    1.906233] EXT4-fs (mmcblk0p2): mounted filesystem with ordered data mode. Quota mode: none.",
    "[    2.400518] systemd[1]: Hostname set to <demo>.",
    "[    3.781090] eth0: link up, 1000 Mbps, full duplex, flow control rx/tx (auto-negotiated)",
    "",
    "Welcome. The lines above are wider than the 80x25 data window's 57 columns;",
    "in this 120x36 terminal it is 97 columns by 24 rows, and keeps 10,000 rows for PgUp and PgDn.",
    "",
    "demo login: ",
]


def larger_picture(pane, quolan, work, out):
    """A board's boot log read as text (-x) in a 120x36 terminal: the data
    window fills it; the log comes over a virtual cable from a second quolan
    sending it as a file (F7)."""
    (work / "board" / "boot.log").write_bytes("\r\n".join(BOOT_LOG).encode())
    reader = pane.display("reader", [quolan, "-p", "cable:board", "-b", "115200", "-x"],
                          work / "reader", cols=120, rows=36)
    board = pane.display("board", [quolan, "-p", "cable:board", "-b", "115200"], work / "board")
    pane.name_file(board, "F7", "Send File:", "boot.log")
    pane.wait(reader, lambda lines: any(l[20:31] == "demo login:" for l in lines), "the login prompt")
    render([pane.styled(reader, 120, 36)], out / "larger.png")
    pane.quit(board)
    pane.quit(reader)


def transfer_picture(pane, quolan, work, out):
    """A file sent over the cable: the sender and the receiver after their
    result lines."""
    (work / "send" / "firmware.bin").write_bytes(bytes(range(256)) * 16)
    receiver = pane.open("receiver", [quolan, "R", "x", "1"], work / "receive")
    pane.wait_text(receiver, "Waiting for sender...")
    sender = pane.open("sender", [quolan, "T", "firmware.bin", "1"], work / "send")
    for target in (sender, receiver):
        pane.wait_text(target, "File transfer done.  OK")
    render([pane.styled(sender), pane.styled(receiver)], out / "transfer.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quolan", required=True, help="the program to show")
    parser.add_argument("--out", required=True, help="where the PNGs go")
    args = parser.parse_args()
    from pathlib import Path
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    quolan = os.path.abspath(args.quolan)
    with tempfile.TemporaryDirectory(prefix="quolan-pictures-", ignore_cleanup_errors=True) as tmp:
        work = Path(tmp)
        for d in ("loop", "a", "b", "send", "receive", "run", "reader", "board"):
            (work / d).mkdir()
        os.chmod(work / "run", 0o700)
        # A cable of its own: the names here meet no other quolan's.
        env = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "XDG_RUNTIME_DIR": str(work / "run"),
               "QUOLAN_COM1": "cable:transfer"}
        pane = Pane(env)
        try:
            loop_pictures(pane, quolan, work, out)
            cable_pictures(pane, quolan, work, out)
            larger_picture(pane, quolan, work, out)
            transfer_picture(pane, quolan, work, out)
        finally:
            pane.kill()


if __name__ == "__main__":
    main()
