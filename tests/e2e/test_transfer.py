"""The command-line transfer between two real quolan processes over a socat
pty pair, headless (standard output a pipe): files arrive byte-identical,
the result lines and the exit statuses, a file that exists is kept, the
sender's name never chooses the receiver's directory, the signals as ESC."""
import os
import signal
import struct
import subprocess
import threading
import time

import pytest

from conftest import binary, wait_until

OK = "File transfer done.  OK"


def environment(**ports):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUOLAN_COM")}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(ports)
    return env


class Side:
    """One quolan process with its output lines collected as they come."""

    def __init__(self, args, cwd, env):
        self.lines = []
        self.proc = subprocess.Popen([binary(), *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait(self, timeout=60):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"quolan did not end; it printed {self.lines}")
        self.reader.join(5)
        return rc

    def saw(self, text, timeout=10):
        wait_until(lambda: any(text in line for line in self.lines), timeout, what=repr(text))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def sides():
    started = []

    def start(args, cwd, env):
        s = Side(args, cwd, env)
        started.append(s)
        return s

    yield start
    for s in started:
        s.close()


def transfer(sides, ptypair, dirs, sendname="f.bin", receiveargs=("R", "x", "1")):
    a, b = dirs
    receiver = sides(list(receiveargs), b, environment(QUOLAN_COM1=ptypair.b))
    # Written out at once, not at the end: the line is there while it waits.
    receiver.saw("Waiting for sender...")
    sender = sides(["T", sendname, "1"], a, environment(QUOLAN_COM1=ptypair.a))
    return sender, receiver


@pytest.mark.parametrize("size", [0, 250, 100000, 1 << 20])
def test_a_file_arrives_byte_identical_and_both_sides_say_ok(sides, ptypair, dirs, size):
    a, b = dirs
    data = os.urandom(size)
    (a / "f.bin").write_bytes(data)
    sender, receiver = transfer(sides, ptypair, dirs)
    assert sender.wait() == 0, sender.lines
    assert receiver.wait() == 0, receiver.lines
    assert (b / "f.bin").read_bytes() == data
    assert sender.lines[:2] == ["Waiting for receiver...", "Opening f.bin to send"]
    assert sender.lines[-2:] == [f"Sending byte {size}", OK]
    assert receiver.lines[:2] == ["Waiting for sender...", "Receiving f.bin"]
    assert receiver.lines[-2:] == [f"Receiving byte {size}", OK]
    # The status line at most about once a second, not once per pass.
    assert sum(line.startswith("Sending byte") for line in sender.lines) <= 5


def test_an_existing_file_is_kept_headless_and_both_sides_say_receiver_abort(sides, ptypair, dirs):
    a, b = dirs
    (a / "f.bin").write_bytes(b"new contents")
    (b / "f.bin").write_bytes(b"old contents")
    sender, receiver = transfer(sides, ptypair, dirs)
    assert sender.wait() == 1
    assert receiver.wait() == 1
    assert (b / "f.bin").read_bytes() == b"old contents"
    # The sender learns only that its name was refused; the receiver said why before.
    assert sender.lines[-2:] == ["Receiver abort.", "The receiver refused the name."]
    assert receiver.lines[-1] == "Receiver abort."
    assert "f.bin already exists.  Kept: no keyboard to ask." in receiver.lines


def test_the_senders_directories_do_not_choose_where_the_file_lands(sides, ptypair, dirs):
    a, b = dirs
    (a / "f.bin").write_bytes(b"the sender's own file")
    # From the receiver's directory this name points at the sender's file.
    sender, receiver = transfer(sides, ptypair, dirs, sendname="../a/f.bin")
    assert sender.wait() == 0, sender.lines
    assert receiver.wait() == 0, receiver.lines
    assert (b / "f.bin").read_bytes() == b"the sender's own file"
    assert sorted(os.listdir(b)) == ["f.bin"]
    assert sorted(os.listdir(a)) == ["f.bin"]
    assert "Receiving f.bin" in receiver.lines


def test_a_name_that_cannot_be_created_is_refused_at_once(sides, ptypair, dirs):
    a, b = dirs
    (a / "f.bin").write_bytes(b"data")
    (b / "f.bin").mkdir()
    sender, receiver = transfer(sides, ptypair, dirs)
    assert sender.wait() == 1
    assert receiver.wait() == 1
    assert sender.lines[-2:] == ["Receiver abort.", "The receiver refused the name."]
    assert "Can't replace f.bin: Is a directory" in receiver.lines


def test_two_or_three_words_take_the_port_from_the_defaults_file(sides, ptypair, dirs):
    a, b = dirs
    data = os.urandom(3000)
    (a / "f.bin").write_bytes(data)
    com2 = struct.pack("<5h", 1, 1200, 8, 1, 0)
    (a / "QUOLAN.DEF").write_bytes(com2)
    (b / "QUOLAN.DEF").write_bytes(com2)
    # COM1 would answer nothing: only a stored COM2 reaches the far end.
    receiver = sides(["R"], b, environment(QUOLAN_COM1="loop", QUOLAN_COM2=ptypair.b))
    receiver.saw("Waiting for sender...")
    sender = sides(["T", "f.bin"], a, environment(QUOLAN_COM1="loop", QUOLAN_COM2=ptypair.a))
    assert sender.wait() == 0, sender.lines
    assert receiver.wait() == 0, receiver.lines
    assert (b / "f.bin").read_bytes() == data
    assert (b / "QUOLAN.DEF").read_bytes() == com2


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_stops_a_headless_side_as_esc_would(sides, ptypair, dirs, sig):
    a, b = dirs
    receiver = sides(["R", "x", "1"], b, environment(QUOLAN_COM1=ptypair.b))
    receiver.saw("Waiting for sender...")
    receiver.proc.send_signal(sig)
    assert receiver.wait() == 1
    assert receiver.lines[-1] == "Receiver abort."

    (a / "f.bin").write_bytes(b"x")
    sender = sides(["T", "f.bin", "1"], a, environment(QUOLAN_COM1=ptypair.a))
    sender.saw("Waiting for receiver...")
    time.sleep(0.3)
    sender.proc.send_signal(sig)
    assert sender.wait() == 1
    assert sender.lines[-1] == "Sender abort."


def run(args, cwd, **ports):
    p = subprocess.run([binary(), *args], cwd=cwd, env=environment(**ports), stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout, p.stderr


def test_result_lines_and_exit_statuses(tmp_path):
    (tmp_path / "x").write_bytes(b"abc")
    cases = [
        (["T", "missing", "1"], 1,
         "Can't find file to transfer.  Please try again.\nmissing: No such file or directory\n"),
        # A name past what a path may be: refused with its reason.
        (["T", "d/" * 2048 + "f", "1"], 1,
         "Can't find file to transfer.  Please try again.\n"
         "The file name is 4097 bytes long; a path has at most 4095.\n"),
        (["R", "x", "3"], 1, "Asiopen() error.  Err = -14\nCOM3: no device is mapped to it\n"),
        (["R", "x", "1"], 1, "Asiopen() error.  Err = -14\n/nonexistent/tty: No such file or directory\n",
         "/nonexistent/tty"),
        (["Transmit", "missing", "1"], 1,
         "Can't find file to transfer.  Please try again.\nmissing: No such file or directory\n"),
        (["X", "x", "1"], 2, "Try it again this way:  QUOLAN T (or R) FILENAME COM\n"),
        (["", "x", "1"], 2, "Try it again this way:  QUOLAN T (or R) FILENAME COM\n"),
    ]
    for args, status, out, *com1 in cases:
        rc, stdout, _ = run(args, tmp_path, QUOLAN_COM1=com1[0] if com1 else "loop")
        assert (args, rc, stdout) == (args, status, out)


def test_a_name_of_79_bytes_and_more_sends_the_file_it_names(sides, ptypair, dirs):
    a, b = dirs
    long = "A" * 79 + "_long_name.bin"
    # The file that the name cut to 79 bytes would have sent.
    (a / ("A" * 79)).write_bytes(b"the wrong file")
    (a / long).write_bytes(b"the file named")
    sender, receiver = transfer(sides, ptypair, dirs, sendname=long)
    assert sender.wait() == 0, sender.lines
    assert receiver.wait() == 0, receiver.lines
    # The receiver takes 79 bytes of a name: it stores the file under them.
    assert os.listdir(b) == ["A" * 79]
    assert (b / ("A" * 79)).read_bytes() == b"the file named"
    assert f"Sent as {'A' * 79} (a name of at most 79 bytes)" in sender.lines
    assert f"Opening {long} to send" in sender.lines


def test_help_version_and_list_ports_end_with_status_zero(tmp_path):
    rc, out, _ = run(["--help"], tmp_path, QUOLAN_COM1="loop")
    assert rc == 0
    for text in ["QUOLAN_COM1", "QUOLAN_COM4", "Exit status", "130", "T FILENAME"]:
        assert text in out
    rc, out, _ = run(["--version"], tmp_path, QUOLAN_COM1="loop")
    assert rc == 0 and out.startswith("quolan ")
    rc, out, _ = run(["--list-ports"], tmp_path, QUOLAN_COM1="loop")
    assert rc == 0 and "COM1" in out and "loop" in out
    assert os.listdir(tmp_path) == []


def test_the_display_without_a_terminal_says_so_and_ends_with_two(tmp_path):
    rc, out, err = run([], tmp_path, QUOLAN_COM1="loop")
    assert rc == 2
    assert len(err.strip().splitlines()) == 1 and "terminal" in err
