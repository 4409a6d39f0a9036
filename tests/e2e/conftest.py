"""Shared fixtures of the end-to-end tests: the build tree, tmux panes and
socat pty pairs. Every wait is bounded; only processes started here are
ended, by their own ids."""
import os
import shutil
import signal
import subprocess
import time
import uuid

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QUOLAN_BUILD", os.path.join(REPO, "build"))


def binary(name="quolan"):
    """Path of a program in the build tree (the tests/tools ones live in tests/)."""
    for p in (os.path.join(BUILD, name), os.path.join(BUILD, "tests", name)):
        if os.path.exists(p):
            return p
    pytest.fail(f"{name} is not built in {BUILD}")


def wait_until(predicate, timeout=10.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


class Tmux:
    """One tmux server on a private socket, one 80x25 window per pane."""

    def __init__(self):
        self.socket = f"quolan-test-{uuid.uuid4().hex[:10]}"

    def run(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=check,
                              capture_output=True, text=True, timeout=10)

    def start(self, command, cwd=None, env=None, width=80, height=25, name=None):
        """Start `command` (a list) in a new window; returns the window target."""
        name = name or f"w{uuid.uuid4().hex[:6]}"
        full_env = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        full_env.update(env or {})
        exports = " ".join(f"{k}={shlex_quote(v)}" for k, v in full_env.items())
        unset = "unset NO_COLOR; " if "NO_COLOR" not in full_env else ""
        cmdline = " ".join(shlex_quote(c) for c in command)
        # Keep the window after the program ends, so its last screen and exit status can be read.
        script = f"{unset}cd {shlex_quote(cwd or os.getcwd())} && env {exports} {cmdline}; echo \"[exit $?]\"; sleep 600"
        if self.run("has-session", check=False).returncode != 0:
            self.run("new-session", "-d", "-s", "main", "-n", name, "-x", str(width), "-y", str(height),
                     "sh", "-c", script)
            self.run("set-option", "-g", "status", "off")
            self.run("set-option", "-g", "escape-time", "0")
        else:
            self.run("new-window", "-d", "-t", "main", "-n", name, "sh", "-c", script)
        self.run("resize-window", "-t", f"main:{name}", "-x", str(width), "-y", str(height), check=False)
        return f"main:{name}"

    def keys(self, target, *keys):
        self.run("send-keys", "-t", target, *keys)

    def text(self, target, s):
        self.run("send-keys", "-t", target, "-l", s)

    def screen(self, target, escapes=False):
        args = ["capture-pane", "-p", "-t", target]
        if escapes:
            args.append("-e")
        return self.run(*args).stdout

    def wait_for(self, target, text, timeout=10.0):
        return wait_until(lambda: text in self.screen(target), timeout, what=repr(text))

    def exit_status(self, target, timeout=10.0):
        import re
        out = wait_until(lambda: re.search(r"\[exit (\d+)\]", self.screen(target)), timeout, what="exit")
        return int(out.group(1))

    def pane_pid(self, target):
        return int(self.run("display-message", "-p", "-t", target, "#{pane_pid}").stdout.strip())

    def kill(self):
        self.run("kill-server", check=False)


def shlex_quote(s):
    import shlex
    return shlex.quote(str(s))


@pytest.fixture
def tmux():
    t = Tmux()
    yield t
    t.kill()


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


@pytest.fixture
def ptypair(tmp_path):
    if not shutil.which("socat"):
        pytest.fail("socat is missing (scripts/test installs it)")
    p = PtyPair(str(tmp_path))
    yield p
    p.close()
