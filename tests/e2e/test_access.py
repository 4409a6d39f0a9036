"""The first failures in plain words, on socat ptys: a user outside the
device's group is told the group and the cure; a device another program
holds by a UUCP lock file with a live PID is busy, with the PID and the
program's name; a stale lock file is ignored and left alone. The unprivileged
user is uid 65534 through setpriv; the lock file is written where the real
binary looks (/run/lock), under the pty's own number, and removed after."""
import grp
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

from conftest import PtyPair, binary, wait_until
from test_transfer import environment

NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
LOCK_DIR = "/run/lock"


def transfer(cwd, device, as_user=()):
    """A headless send of data.txt on `device`: exit status and output."""
    p = subprocess.run([*as_user, binary(), "T", "data.txt", "1"], cwd=cwd,
                       env=environment(QUOLAN_COM1=device), stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout


def shows(screen, text):
    """`text` is on the screen, its words in order across rows: the
    console's long lines break between words."""
    return " ".join(text.split()) in " ".join(screen.split())


@pytest.fixture
def shared(tmp_path):
    """A directory uid 65534 may enter and write (pytest's own are root's
    alone), with a socat pty pair and a file to send."""
    if os.geteuid() != 0:
        pytest.skip("needs root: to give a pty a group and run quolan as another user")
    d = tempfile.mkdtemp(prefix="quolan-access-")
    os.chown(d, NOBODY, NOBODY)
    os.chmod(d, 0o755)
    with open(os.path.join(d, "data.txt"), "w") as f:
        f.write("hello\n")
    os.chmod(os.path.join(d, "data.txt"), 0o644)
    pair = PtyPair(d)
    yield d, pair
    pair.close()
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def unpermitted(shared):
    """The pty of group dialout, mode 660, and a quolan uid 65534 can run."""
    d, pair = shared
    check = subprocess.run([*AS_NOBODY, binary(), "--version"], capture_output=True, timeout=10)
    if check.returncode != 0:
        pytest.fail(f"uid {NOBODY} cannot run {binary()}: the build tree must be readable by others")
    pty = os.path.realpath(pair.a)
    os.chown(pty, -1, grp.getgrnam("dialout").gr_gid)
    os.chmod(pty, 0o660)
    return d, pair


def denied(path):
    return (f"{path}: permission denied; add yourself to group dialout: "
            "sudo adduser $USER dialout, then log in again")


def test_a_user_outside_the_devices_group_is_told_the_group_and_the_cure_in_a_transfer(unpermitted):
    d, pair = unpermitted
    assert transfer(d, pair.a, AS_NOBODY) == (1, f"Asiopen() error.  Err = -14\n{denied(pair.a)}\n")


def test_a_user_outside_the_devices_group_is_told_the_group_and_the_cure_on_the_display(
        tmux, unpermitted):
    d, pair = unpermitted
    w = tmux.start([*AS_NOBODY, binary()], cwd=d,
                   env={"QUOLAN_COM1": pair.a, "TERM": "tmux-256color"})
    said = f"Hardware error in COM1.  {denied(pair.a)}"
    wait_until(lambda: shows(tmux.screen(w), said), 20, what="the reason")
    assert tmux.screen(w).startswith("Hardware error in COM1.  ")
    tmux.keys(w, "Space")
    tmux.wait_for(w, "Communication Display")
    # Row 24 keeps saying why the port is not open.
    tmux.wait_for(w, "permission denied")
    tmux.keys(w, "F10")
    assert tmux.exit_status(w) == 0


@pytest.fixture
def lockfile(shared):
    """The UUCP lock file of the pty, by its number (/dev/pts/N: LCK..N),
    removed afterwards; a `sleep` stands for the holding program."""
    d, pair = shared
    path = os.path.join(LOCK_DIR, "LCK.." + os.path.basename(os.path.realpath(pair.a)))
    if os.path.lexists(path):
        pytest.fail(f"{path} is there already: another program's, left alone")
    holder = subprocess.Popen(["sleep", "600"])
    try:
        yield d, pair, path, holder
    finally:
        if os.path.lexists(path):
            os.unlink(path)
        if holder.poll() is None:
            holder.send_signal(signal.SIGKILL)
        holder.wait()


def write_pid(path, pid):
    with open(path, "w") as f:
        f.write(f"{pid:10d}\n")


def test_a_live_lock_file_makes_the_device_busy_with_its_holder(tmux, lockfile):
    d, pair, path, holder = lockfile
    write_pid(path, holder.pid)
    busy = f"{pair.a}: in use by another program (PID {holder.pid}, sleep)"
    assert transfer(d, pair.a) == (1, f"Asiopen() error.  Err = -14\n{busy}\n")
    w = tmux.start([binary()], cwd=d, env={"QUOLAN_COM1": pair.a, "TERM": "tmux-256color"})
    wait_until(lambda: shows(tmux.screen(w), f"Hardware error in COM1.  {busy}"), 20,
               what="the holder")
    tmux.keys(w, "Space")
    tmux.wait_for(w, "Communication Display")
    tmux.wait_for(w, "in use by another program")
    tmux.keys(w, "F10")
    assert tmux.exit_status(w) == 0


def test_a_stale_lock_file_is_ignored_and_left_alone(tmux, lockfile):
    d, pair, path, holder = lockfile
    holder.send_signal(signal.SIGKILL)
    holder.wait()
    write_pid(path, holder.pid)
    w = tmux.start([binary()], cwd=d, env={"QUOLAN_COM1": pair.a, "TERM": "tmux-256color"})
    tmux.wait_for(w, "Communication Display", timeout=20)
    screen = tmux.screen(w)
    assert "Hardware error" not in screen and "in use" not in screen and "not open" not in screen
    # The port is open: a byte from the far end shows.
    far = os.open(pair.b, os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(far, b"Q")
        wait_until(lambda: any("Q" in r[20:77] for r in tmux.screen(w).split("\n")[9:22]), 10,
                   what="the byte in the data window")
    finally:
        os.close(far)
    tmux.keys(w, "F10")
    assert tmux.exit_status(w) == 0
    with open(path) as f:
        assert f.read() == f"{holder.pid:10d}\n"
