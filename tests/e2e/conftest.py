"""Shared fixtures of the end-to-end tests: the build tree, tmux panes and
socat pty pairs. Every wait is bounded; only processes started here are
ended, by their own ids."""
import atexit
import functools
import os
import re
import shutil
import signal
import subprocess
import tempfile

import pytest

from tmuxwindows import Tmux, wait_until  # noqa: F401 (the tests import them from here)

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QUOLAN_BUILD", os.path.join(REPO, "build"))
# The configuration and runtime directories (the virtual cables' meeting
# place) are never the user's: every run the tests start (tmux windows and
# subprocesses alike inherit this) looks in an empty directory of its own,
# unless a test gives XDG_CONFIG_HOME a file of its own. Open to the other
# users some tests run as: a directory they may not enter is a configuration
# file that cannot be read; the runtime directory is sticky and open to all,
# as /tmp (where it falls back) is.
PLACES = (("XDG_CONFIG_HOME", 0o755), ("XDG_RUNTIME_DIR", 0o1777))


@functools.lru_cache(maxsize=None)
def noflush_library():
    """bench/noflush.c built for this run, for LD_PRELOAD: lrzsz as it ends
    and ser2net as its client leaves flush their line's output, which on a
    pty throws away what the pty's far end has not yet read (a copy's last
    bytes, where the reader was slow). With it, an output flush does nothing."""
    work = tempfile.mkdtemp(prefix="quolan-noflush-")
    atexit.register(shutil.rmtree, work, True)
    library = os.path.join(work, "noflush.so")
    source = os.path.join(os.path.dirname(__file__), "..", "..", "bench", "noflush.c")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", library, source, "-ldl"], check=True)
    return library


def new_place(name, mode):
    d = tempfile.mkdtemp(prefix=f"quolan-e2e-{name[4:].lower()}-")
    os.chmod(d, mode)
    return d


# For the fixtures that serve a whole file of tests.
for _name, _mode in PLACES:
    os.environ[_name] = new_place(_name, _mode)
    atexit.register(shutil.rmtree, os.environ[_name], True)


@pytest.fixture(autouse=True)
def own_places(tmp_path, monkeypatch):
    """Each test has a working directory (QUOLAN.DEF and the files a run
    writes), configuration and runtime directory of its own, so that tests
    running side by side never meet, nor a test the one before it."""
    monkeypatch.chdir(tmp_path)
    places = []
    for name, mode in PLACES:
        places.append(new_place(name, mode))
        monkeypatch.setenv(name, places[-1])
    yield
    for d in places:
        shutil.rmtree(d, True)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "alone: times itself, counts CPU time or needs the next pty opened on the machine, "
        "so runs after the others, one at a time "
        "(scripts/test)")


# Every help page the program ships.
HELPFILES = ["quolan.hlp", "options.hlp", "send.hlp", "capture.hlp", "no.hlp", "keys.hlp"]


def binary(name="quolan"):
    """Path of a program in the build tree (the tests/tools ones live in tests/)."""
    for p in (os.path.join(BUILD, name), os.path.join(BUILD, "tests", name)):
        if os.path.exists(p):
            return p
    pytest.fail(f"{name} is not built in {BUILD}")


def program(env):
    """The program to run under `env`: where it sets a test seam (a fake sysfs
    or /dev), the test build that reads them; the product reads none."""
    return binary("quolan-seams" if any(k.startswith("QUOLAN_TEST_") for k in env) else "quolan")


@pytest.fixture
def tmux():
    t = Tmux()
    yield t
    t.kill()


SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESC = re.compile(r"\x1b[\[\]()][0-9;?]*[A-Za-z@]?")


def cells(screen_line):
    """The characters of one line captured with its escapes, each with its
    style: a tuple of (foreground, background, bold, reverse) as SGR set them."""
    out = []
    fg, bg, bold, rev = None, None, False, False
    pos = 0
    while pos < len(screen_line):
        m = SGR.match(screen_line, pos)
        if m:
            params = [p for p in re.split("[;:]", m.group(1))] or ["0"]
            i = 0
            while i < len(params):
                p = int(params[i] or 0)
                if p == 0:
                    fg, bg, bold, rev = None, None, False, False
                elif p == 1:
                    bold = True
                elif p == 22:
                    bold = False
                elif p == 7:
                    rev = True
                elif p == 27:
                    rev = False
                elif 30 <= p <= 37 or 90 <= p <= 97:
                    fg = p
                elif p == 39:
                    fg = None
                elif 40 <= p <= 47 or 100 <= p <= 107:
                    bg = p
                elif p == 49:
                    bg = None
                elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == "5":
                    if p == 38:
                        fg = ("256", int(params[i + 2]))
                    else:
                        bg = ("256", int(params[i + 2]))
                    i += 2
                i += 1
            pos = m.end()
            continue
        if screen_line[pos] == "\x1b":
            m = OTHER_ESC.match(screen_line, pos)
            pos = m.end() if m else pos + 1
            continue
        out.append((screen_line[pos], (fg, bg, bold, rev)))
        pos += 1
    return out


# What row 24 says of the way out for the first seconds; the tests that read
# the status line for something else look past it.
QUIT_HINT = re.compile(r"  F10 (or Ctrl-[A-Z] q )?quits")


class Display:
    """One running Communication Display in a tmux window."""

    def __init__(self, tmux, cwd, env, name=None, args=()):
        self.tmux, self.cwd = tmux, cwd
        self.target = tmux.start([program(env), *args], cwd=str(cwd), env=env, name=name)
        self.tmux.wait_for(self.target, "Communication Display", timeout=20)

    def text(self):
        return self.tmux.screen(self.target).split("\n")

    def styled(self, row):
        lines = self.tmux.screen(self.target, escapes=True).split("\n")
        return cells(lines[row]) if row < len(lines) else []

    def style(self, row, col):
        return self.styled(row)[col][1]

    def row(self, r, col=0, count=80, hint=False):
        lines = self.text()
        line = lines[r] if r < len(lines) else ""
        if r == 24 and not hint:
            line = QUIT_HINT.sub("", line)
        return line.ljust(80)[col:col + count]

    def key(self, *keys):
        self.tmux.keys(self.target, *keys)

    def type(self, s):
        self.tmux.text(self.target, s)

    def wait_row(self, r, predicate, what, timeout=10):
        return wait_until(lambda: predicate(self.row(r)), timeout, what=what)

    def pid(self):
        return self.tmux.quolan_pid(self.target)


def show_all_help_pages(tmux, exe, cwd):
    """Start the display in `cwd`, page through the whole of F1's help and
    leave with F10; returns the first and the last page."""
    w = tmux.start([str(exe)], cwd=str(cwd), env={"QUOLAN_COM1": "loop"})
    tmux.wait_for(w, "Communication Display")
    tmux.keys(w, "F1")
    tmux.wait_for(w, "page 1 of 6")
    first = tmux.screen(w)
    for n in range(2, 7):
        tmux.keys(w, "Space")
        tmux.wait_for(w, f"page {n} of 6")
    last = tmux.screen(w)
    tmux.keys(w, "Space")
    wait_until(lambda: "page 6 of 6" not in tmux.screen(w), 5, what="the help to close")
    tmux.wait_for(w, "Communication Display")
    assert "No help is available" not in tmux.screen(w)
    tmux.keys(w, "F10")
    assert tmux.exit_status(w) == 0
    return first, last


class PtyPair:
    """A socat pty pair: two linked pty paths."""

    def __init__(self, directory):
        self.a = os.path.join(directory, "pty-a")
        self.b = os.path.join(directory, "pty-b")
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.a}", f"pty,raw,echo=0,link={self.b}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.a) and os.path.exists(self.b), 5, what="socat ptys")

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# Two directories of a test's own, "a" and "b": a transfer's two sides.
@pytest.fixture
def dirs(tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    b.mkdir()
    return a, b


@pytest.fixture
def ptypair(tmp_path):
    if not shutil.which("socat"):
        pytest.fail("socat is missing (scripts/test installs it)")
    p = PtyPair(str(tmp_path))
    yield p
    p.close()
