"""The screen layer's demo on a real terminal (tmux): what the terminal shows,
the KeyCodes of typed keys, resizing, and the terminal left as it was."""

import os
import re
import signal
import subprocess
import time
import uuid
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUOLAN_BUILD", REPO / "build")).resolve()
DEMO = BUILD / "tests" / "screendemo"

WAIT = 5.0  # seconds any one thing may take to show


class Cell:
    __slots__ = ("ch", "fg", "bg", "bold", "reverse")

    def __init__(self, ch, style):
        self.ch = ch
        self.fg, self.bg, self.bold, self.reverse = style


SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_cells(text):
    """Rows of Cells from `capture-pane -p -e` (SGR changes carry on)."""
    fg = bg = None
    bold = reverse = False
    rows = []
    for line in text.split("\n"):
        row = []
        pos = 0
        for m in SGR.finditer(line):
            row += [Cell(c, (fg, bg, bold, reverse)) for c in line[pos:m.start()]]
            pos = m.end()
            codes = [int(p) if p else 0 for p in re.split("[;:]", m.group(1))]
            i = 0
            while i < len(codes):
                c = codes[i]
                if c == 0:
                    fg = bg = None
                    bold = reverse = False
                elif c == 1:
                    bold = True
                elif c == 22:
                    bold = False
                elif c == 7:
                    reverse = True
                elif c == 27:
                    reverse = False
                elif 30 <= c <= 37:
                    fg = c - 30
                elif 90 <= c <= 97:
                    fg = c - 90 + 8
                elif c == 39:
                    fg = None
                elif 40 <= c <= 47:
                    bg = c - 40
                elif 100 <= c <= 107:
                    bg = c - 100 + 8
                elif c == 49:
                    bg = None
                elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                    if c == 38:
                        fg = codes[i + 2]
                    else:
                        bg = codes[i + 2]
                    i += 2
                i += 1
        row += [Cell(c, (fg, bg, bold, reverse)) for c in line[pos:]]
        rows.append(row)
    return rows


class Tmux:
    """A private tmux server (its own socket), killed at the end."""

    def __init__(self, workdir):
        self.socket = f"quolan-term-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.workdir = workdir
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, timeout=10, check=check,
                              env=self.env)

    def start(self, width=80, height=25, env=""):
        """The demo inside a shell that notes the tty modes around it."""
        script = self.workdir / "run.sh"
        script.write_text(
            "stty -g > before\n"
            f"env LANG=C.UTF-8 LC_ALL=C.UTF-8 {env} '{DEMO}'\n"
            'echo "STATUS=$?"\n'
            "stty -g > after\n"
            "exec sleep 120\n")
        self.tmux("new-session", "-d", "-s", "demo", "-x", str(width), "-y", str(height),
                  "-c", str(self.workdir), f"sh {script}")
        self.wait_for(lambda s: "QUOLAN" in s or "too small" in s)

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "demo").stdout

    def cells(self):
        return parse_cells(self.tmux("capture-pane", "-p", "-e", "-t", "demo").stdout)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "demo", *keys)

    def show(self, fmt):
        return self.tmux("display-message", "-p", "-t", "demo", fmt).stdout.strip()

    def wait_for(self, predicate, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.text()
            if predicate(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out; the terminal shows:\n{screen}")
            time.sleep(0.05)

    def demo_pid(self):
        shell = self.show("#{pane_pid}")
        children = Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
        assert len(children) == 1, children
        return int(children[0])

    def ended(self, status):
        screen = self.wait_for(lambda s: "STATUS=" in s)
        assert f"STATUS={status}" in screen
        self.wait_for(lambda s: (self.workdir / "after").exists())
        return screen

    def close(self):
        self.tmux("kill-server", check=False)


@pytest.fixture
def term(tmp_path):
    assert DEMO.exists(), f"build the demo first: {DEMO}"
    t = Tmux(tmp_path)
    yield t
    t.close()


def row_text(cells, r, c0, c1):
    return "".join(cell.ch for cell in cells[r][c0:c1 + 1])


def find(cells, text):
    for r, row in enumerate(cells):
        line = "".join(c.ch for c in row)
        c = line.find(text)
        if c >= 0:
            return r, c
    raise AssertionError(f"{text!r} not on the screen")


def styles(cells, text):
    r, c = find(cells, text)
    return {(x.fg, x.bg, x.bold, x.reverse) for x in cells[r][c:c + len(text)]}


def assert_box(cells, top, left, bottom, right, corners, across, down):
    tl, tr, bl, br = corners
    assert cells[top][left].ch == tl and cells[top][right].ch == tr
    assert cells[bottom][left].ch == bl and cells[bottom][right].ch == br
    assert row_text(cells, bottom, left + 1, right - 1) == across * (right - left - 1)
    for r in range(top + 1, bottom):
        assert cells[r][left].ch == down and cells[r][right].ch == down


def assert_restored(term, screen):
    assert "QUOLAN" not in screen and "╔" not in screen
    assert term.show("#{alternate_on}") == "0"
    assert term.show("#{cursor_flag}") == "1"
    assert (term.workdir / "before").read_text() == (term.workdir / "after").read_text()


def test_boxes_glyphs_and_colours(term):
    term.start()
    cells = term.cells()
    assert_box(cells, 2, 2, 12, 44, "╔╗╚╝", "═", "║")
    assert_box(cells, 14, 2, 18, 44, "┌┐└┘", "─", "│")
    r, c = find(cells, "Glyphs:")
    assert row_text(cells, r, c + 8, c + 16) == "► ◄ ↑ ↓ ▒"
    # labelattr 0x1A and valueattr 0x1F; IBM blue is ANSI colour 4.
    assert styles(cells, "Labels look like this") == {(10, 4, False, False)}
    assert styles(cells, "Values look like this") == {(15, 4, False, False)}
    assert styles(cells, "Type any key") == {(7, 4, False, False)}
    assert cells[r][c + 8].fg == 15 and cells[r][c + 8].bg == 4


def test_no_color_shows_the_monochrome_scheme(term):
    term.start(env="NO_COLOR=1")
    cells = term.cells()
    assert_box(cells, 2, 2, 12, 44, "╔╗╚╝", "═", "║")
    colours = {(x.fg, x.bg) for row in cells for x in row}
    assert colours == {(None, None)}
    assert styles(cells, "Labels look like this") == {(None, None, False, False)}
    assert styles(cells, "Values look like this") == {(None, None, True, False)}
    r, c = find(cells, "Field:")
    assert {x.reverse for x in cells[r][c + 7:c + 19]} == {True}


KEYS = [
    ("F1", "3B00"), ("F10", "4400"), ("Up", "4800"), ("M-h", "2300"), ("a", "0061"),
    ("F5", "3F00"), ("Down", "5000"), ("Left", "4B00"), ("Right", "4D00"),
    ("Home", "4700"), ("End", "4F00"), ("IC", "5200"), ("DC", "5300"), ("C-Home", "7700"),
    ("Enter", "000D"), ("BSpace", "0008"), ("M-a", "1E00"), ("M-c", "2E00"),
    ("M-d", "2000"), ("M-g", "2200"), ("é", "0082"), ("Z", "005A"),
]


def test_typed_keys_give_their_keycodes(term):
    term.start()
    for key, code in KEYS:
        term.keys(key)
        term.wait_for(lambda s: f"KEY {code}" in s)
    # ESC alone is told from a sequence by a pause after it.
    term.keys("Escape")
    term.wait_for(lambda s: "KEY 001B" in s)


def test_q_ends_with_status_0_and_the_terminal_restored(term):
    term.start()
    term.keys("q")
    assert_restored(term, term.ended(0))


def test_ctrl_c_ends_with_status_130(term):
    term.start()
    term.keys("C-c")
    assert_restored(term, term.ended(130))


def test_sigterm_leaves_the_terminal_restored(term):
    term.start()
    os.kill(term.demo_pid(), signal.SIGTERM)
    assert_restored(term, term.ended(130))


def test_small_terminal_shows_a_notice_and_the_page_comes_back(term):
    term.start()
    term.tmux("resize-window", "-t", "demo", "-x", "60", "-y", "20")
    screen = term.wait_for(lambda s: "too small" in s)
    assert "╔" not in screen
    # A larger terminal shows the page at its top left.
    term.tmux("resize-window", "-t", "demo", "-x", "100", "-y", "30")
    term.wait_for(lambda s: "╔" in s)
    cells = term.cells()
    assert_box(cells, 2, 2, 12, 44, "╔╗╚╝", "═", "║")
    assert "too small" not in term.text()
    term.keys("F1")
    term.wait_for(lambda s: "KEY 3B00" in s)


def test_started_small_it_waits_for_room(term):
    term.start(width=70, height=25)
    term.wait_for(lambda s: "too small" in s)
    term.tmux("resize-window", "-t", "demo", "-x", "80", "-y", "25")
    term.wait_for(lambda s: "╔" in s and "too small" not in s)


def test_without_a_terminal_it_prints_one_line_and_exits_2():
    assert DEMO.exists(), f"build the demo first: {DEMO}"
    r = subprocess.run([str(DEMO)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=10,
                       env=dict(os.environ, LANG="C.UTF-8"))
    assert r.returncode == 2
    lines = (r.stdout + r.stderr).splitlines()
    assert len(lines) == 1 and "terminal" in lines[0]
