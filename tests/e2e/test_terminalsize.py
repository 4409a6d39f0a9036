"""The Communication Display at the terminal's size: tmux panes of 80x24,
80x25, 120x40 and 200x60, and panes resized while it runs (tmux
resize-window), on a socat pty pair whose far end the test writes."""
import threading
import time

import pytest

from conftest import binary, wait_until
from test_textview import write

SHADE = "\u2592"  # the frame of the data window
SIZES = [(80, 24), (80, 25), (120, 40), (200, 60)]


class Pane:
    """The display in a tmux window of its own size."""

    def __init__(self, tmux, cwd, port, width, height, args=()):
        self.tmux = tmux
        self.target = tmux.start([binary("quolan"), "-p", port, "-b", "115200", *args], cwd=str(cwd),
                                 env={"QUOLAN_COM1": port, "TERM": "tmux-256color"},
                                 width=width, height=height)
        self.tmux.wait_for(self.target, "Communication Display", timeout=20)

    def lines(self):
        return self.tmux.screen(self.target).split("\n")

    def size(self):
        out = self.tmux.run("display-message", "-p", "-t", self.target, "#{window_width} #{window_height}")
        w, h = out.stdout.split()
        return int(w), int(h)

    def row(self, r):
        lines = self.lines()
        return (lines[r] if r < len(lines) else "").ljust(self.size()[0])

    def resize(self, width, height):
        self.tmux.run("resize-window", "-t", self.target, "-x", str(width), "-y", str(height))

    def key(self, *keys):
        self.tmux.keys(self.target, *keys)

    def wait(self, predicate, what, timeout=10):
        return wait_until(lambda: predicate(self.lines()), timeout, what=what)

    def window(self):
        """The data window's rows, found by its frame of shading (none while
        the frame is not drawn)."""
        width, height = self.size()
        lines = [l.ljust(width) for l in self.lines()]
        edges = [r for r, l in enumerate(lines) if l[19:21] == SHADE * 2]
        if len(edges) < 2:
            return []
        top, bottom = edges[0], edges[-1]
        right = lines[top].rindex(SHADE)
        return [l[20:right].rstrip() for l in lines[top + 1:bottom]]


def panel_rows(height):
    """Terminal rows of the panel's title, settings row, window frame top and
    the two dialog rows: a 24-row terminal leaves out the blank row 2."""
    up = 1 if height == 24 else 0
    page = max(height, 25)
    return {"title": 7 - up, "settings": 3 - up, "frametop": 8 - up,
            "framebottom": page - 3 - up, "file": height - 2, "legend": height - 1}


@pytest.mark.parametrize("width,height", SIZES, ids=[f"{w}x{h}" for w, h in SIZES])
def test_the_panel_fills_each_size(tmux, tmp_path, ptypair, width, height):
    p = Pane(tmux, tmp_path, ptypair.a, width, height)
    rows = panel_rows(height)
    assert p.row(1)[24:56] == " QUOLAN - a serial line monitor "
    assert p.row(rows["title"])[31:52] == "Communication Display"
    assert p.row(rows["settings"])[6:23] == "Port: COM1 of 1  "
    assert p.row(rows["legend"]).startswith(" COM1 /")
    # The frame to two columns from the right edge, down to the row above
    # the dialog rows; the menu box where it always is.
    assert p.row(rows["frametop"])[19:width - 2] == SHADE * (width - 21)
    assert p.row(rows["framebottom"])[19:width - 2] == SHADE * (width - 21)
    assert p.row(rows["framebottom"] + 1).strip() == ""
    assert p.row(rows["frametop"])[0:18] == "\u250c" + "\u2500" * 16 + "\u2510"
    window = p.window()
    assert len(window) == max(height, 25) - 12
    # The window's width: a line as wide and one more character.
    inner = width - 23
    write(ptypair.b, b"w" * inner + b"v")
    p.wait(lambda lines: p.window()[1:2] == ["v"], "the line to wrap at the window's edge")
    assert p.window()[0] == "w" * inner
    # A dialog takes the last two rows.
    p.key("F8")
    p.wait(lambda lines: lines[rows["file"]][1:14] == "Save in File:", "the capture dialog")
    assert p.row(rows["legend"])[1:9] == "F1 -help"
    p.key("Escape")
    p.wait(lambda lines: lines[rows["legend"]].startswith(" COM1"), "the status line back")
    p.key("F10")
    assert tmux.exit_status(p.target) == 0


def test_growing_to_160x50_lays_the_text_out_anew_and_back(tmux, tmp_path, ptypair):
    p = Pane(tmux, tmp_path, ptypair.a, 80, 25, args=["-x"])
    long = "L" * 100
    write(ptypair.b, b"".join(f"line {i:02d}\r\n".encode() for i in range(30)) + long.encode() + b"\r\nend\r\n")
    p.wait(lambda lines: p.window()[-2:] == ["end", ""], "the lines at 80x25")
    assert p.window()[-4:-2] == ["L" * 57, "L" * 43]
    p.resize(160, 50)
    p.wait(lambda lines: len(lines) >= 50 and p.size() == (160, 50) and len(p.window()) == 38,
           "the panel at 160x50")
    # The rows kept above the window fill the taller one from its top.
    window = p.window()
    assert window[0] == "line 00"
    assert window[29:33] == ["line 29", long, "end", ""], "the 100 characters on one row"
    assert p.row(48).strip() == "" and p.row(49).startswith(" COM1 ")
    p.resize(80, 25)
    p.wait(lambda lines: p.size() == (80, 25) and len(p.window()) == 13, "the panel at 80x25 again")
    assert p.window()[-4:] == ["L" * 57, "L" * 43, "end", ""]
    # Hex wraps at the window's edge at any width.
    p.resize(160, 50)
    p.wait(lambda lines: len(p.window()) == 38, "the panel at 160x50 again")
    p.key("F6", "F6")
    p.wait(lambda lines: "F6-Hex" in lines[17], "the Hex view")
    write(ptypair.b, b"\xab" * 80)
    digits = "AB" * 80
    hexrows = lambda: [r for r in p.window() if r.startswith("AB") or r.startswith("BA")]
    p.wait(lambda lines: "".join(hexrows()) == digits, "the Hex digits")
    assert hexrows() == [digits[:137], digits[137:]], "137 cells to a row"
    p.key("F10")
    assert tmux.exit_status(p.target) == 0


def test_too_small_waits_and_a_flood_across_resizes_loses_nothing(tmux, tmp_path, ptypair):
    p = Pane(tmux, tmp_path, ptypair.a, 80, 25, args=["-x"])
    p.key("F8")
    p.wait(lambda lines: lines[23][1:14] == "Save in File:", "the capture dialog")
    tmux.text(p.target, "FLOOD.CAP")
    p.key("Enter")
    p.wait(lambda lines: "-forget it" not in lines[24], "the capture to start")
    flood = b"".join(f"{i:06d} the quick brown fox jumps over the lazy dog\r\n".encode() for i in range(40000))
    writer = threading.Thread(target=write, args=(ptypair.b, flood))
    writer.start()
    for width, height in [(160, 50), (80, 25), (70, 20), (80, 24), (200, 60), (80, 25)]:
        p.resize(width, height)
        if (width, height) == (70, 20):
            p.wait(lambda lines: "The terminal is too small: 70x20." in "\n".join(lines), "the notice")
            assert "QUOLAN needs 80x24." in "\n".join(p.lines())
        time.sleep(0.3)
    writer.join()
    p.wait(lambda lines: p.window()[-2:] == ["039999 the quick brown fox jumps over the lazy dog", ""],
           "the flood's last line", timeout=60)
    assert p.row(7)[31:52] == "Communication Display"
    p.key("F10")
    assert tmux.exit_status(p.target) == 0
    assert (tmp_path / "FLOOD.CAP").read_bytes() == flood


def test_the_transfer_screen_at_80x24_leaves_out_its_blank_row_2(tmux, tmp_path, ptypair):
    target = tmux.start([binary("quolan"), "R", "x", "1"], cwd=str(tmp_path),
                        env={"QUOLAN_COM1": ptypair.a}, width=80, height=24)
    tmux.wait_for(target, "Waiting for sender...")
    lines = [l.ljust(80) for l in tmux.screen(target).split("\n")]
    assert "File Transfer" in lines[1]
    assert lines[3][9] == "\u2554" and lines[10][9] == "\u255a", "the frame a row higher"
    assert lines[12][30:50] == "Press <ESC> to abort"
    tmux.keys(target, "Escape")
    assert tmux.exit_status(target, 20) == 1
