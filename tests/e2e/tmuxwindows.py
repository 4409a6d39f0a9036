"""Programs in real terminals: one tmux server on a private socket, one
80x25 window per program, and bounded waits. The end-to-end tests and
scripts/pictures drive the program through it."""
import os
import shlex
import subprocess
import time
import uuid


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

    def start(self, command, cwd=None, env=None, width=80, height=25, name=None,
              then='echo "[exit $?]"; sleep 600'):
        """Start `command` (a list) in a new window; returns the window target.
        `then` is what the window's shell does after it."""
        name = name or f"w{uuid.uuid4().hex[:6]}"
        full_env = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        full_env.update(env or {})
        exports = " ".join(f"{k}={shlex.quote(str(v))}" for k, v in full_env.items())
        unset = "unset NO_COLOR; " if "NO_COLOR" not in full_env else ""
        cmdline = " ".join(shlex.quote(str(c)) for c in command)
        # Keep the window after the program ends, so its last screen and exit status can be read.
        script = f"{unset}cd {shlex.quote(str(cwd or os.getcwd()))} && env {exports} {cmdline}; {then}"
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

    def quolan_pid(self, target):
        """The quolan process under the window's shell."""
        shell = self.pane_pid(target)
        out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(shell)], capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            pid, comm = line.split(None, 1)
            if comm.strip() == "quolan":
                return int(pid)
        raise AssertionError(f"no quolan under {shell}: {out!r}")

    def kill(self):
        self.run("kill-server", check=False)
