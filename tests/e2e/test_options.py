"""Options on the command line of the real binary: the port and the rate of
a socat pty read back by stty while the display runs, bad values refused in
one line before anything is opened, options ending at the first word, and
F2 over the ports the map gives. Every port is a pty, the loop plug or the
virtual cable."""
import os
import subprocess

import pytest

from termios2 import output_speed
from conftest import Display, binary, wait_until
from test_transfer import OK, environment, sides  # noqa: F401 (a fixture)

TERM = {"TERM": "tmux-256color"}


def stty_speed(path):
    return subprocess.run(["stty", "-F", path, "speed"], capture_output=True, text=True,
                          timeout=10).stdout.strip()


# Rates of the table go by their termios constant, so stty reads them back;
# any other goes by number, which only the kernel's TCGETS2 record shows.
@pytest.mark.parametrize("rate,byconstant", [("115200", True), ("921600", True),
                                             ("74880", False), ("250000", False)])
def test_a_pty_given_with_p_and_b_runs_at_that_rate(tmux, tmp_path, ptypair, rate, byconstant):
    d = Display(tmux, tmp_path, {**environment(), **TERM}, args=["-p", ptypair.a, "-b", rate])
    # Six digits take columns 31 to 36.
    assert d.row(3, 6, 37) == f"Port: COM1 of 1  Options:{rate:>6} Baud,"
    wait_until(lambda: output_speed(ptypair.a) == int(rate), 5, what=f"TCGETS2 reads {rate}")
    if byconstant:
        assert stty_speed(ptypair.a) == rate
    # The pty carries what is typed.
    with open(ptypair.b, "rb", buffering=0) as far:
        d.type("hi")
        got = b""
        while len(got) < 2:
            got += os.read(far.fileno(), 16)
        assert got == b"hi"
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0


def test_the_line_option_replaces_the_stored_settings(tmux, tmp_path):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", **TERM}, args=["-b", "57600", "-l", "7e2"])
    assert d.row(3, 6, 67) == "Port: COM1 of 1  Options: 57600 Baud, 7 Data,  Even Parity,  2 Stop"
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0
    # F10 saved them: 57600 in the minus-hundreds form of the baud word.
    stored = (tmp_path / "QUOLAN.DEF").read_bytes()
    assert stored[2:4] == (-576 & 0xFFFF).to_bytes(2, "little")
    assert stored[4:] == bytes([7, 0, 2, 0, 2, 0])


@pytest.mark.parametrize("args", [["-b", "0"], ["-b", "abc"], ["-b", "99999999"], ["-l", "9X3"],
                                  ["-p"], ["--nonsense"], ["-Zx"], ["T", "f.txt", "1x"]])
def test_a_bad_value_is_one_line_and_status_two_with_nothing_opened(tmp_path, ptypair, args):
    before = stty_speed(ptypair.a)
    proc = subprocess.run([binary(), "-p", ptypair.a, *args] if args != ["-p"] else [binary(), "-p"],
                          cwd=tmp_path, env=environment(), capture_output=True, timeout=10)
    assert proc.returncode == 2
    assert proc.stdout == b"", "the terminal is not touched"
    lines = proc.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("quolan: "), lines
    assert stty_speed(ptypair.a) == before
    assert not (tmp_path / "QUOLAN.DEF").exists()


# "-Zx" was named by the word before it ("b/quolan"); "1x" was taken as COM1.
@pytest.mark.parametrize("args,line", [
    (["-Zx"], 'quolan: unknown option "-Z" (quolan --help lists them)'),
    (["T", "f.txt", "1x"], 'quolan: COM takes a port number from 1 to 4 (1 for COM1), not "1x"'),
    (["R", "x", "COM2"], 'quolan: COM takes a port number from 1 to 4 (1 for COM1), not "COM2"'),
])
def test_an_unknown_letter_and_a_bad_com_word_are_named_in_one_line(tmp_path, args, line):
    (tmp_path / "f.txt").write_bytes(b"data")
    proc = subprocess.run([binary(), *args], cwd=tmp_path, env=environment(QUOLAN_COM1="cable:never-opened"),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
    assert (proc.returncode, proc.stdout, proc.stderr) == (2, "", line + "\n")


@pytest.mark.parametrize("sendargs", [["T", "-data.txt", "1"], ["-b", "9600", "--", "T", "-data.txt", "1"]])
def test_options_end_at_the_first_word(sides, ptypair, dirs, sendargs):
    a, b = dirs
    (a / "-data.txt").write_bytes(b"a file whose name starts with a dash\n")
    receiver = sides(["R", "x", "1"], b, environment(QUOLAN_COM1=ptypair.b))
    receiver.saw("Waiting for sender...")
    sender = sides(sendargs, a, environment(QUOLAN_COM1=ptypair.a))
    assert sender.wait() == 0, sender.lines
    assert receiver.wait() == 0, receiver.lines
    assert (b / "-data.txt").read_bytes() == (a / "-data.txt").read_bytes()


def test_a_transfer_takes_the_port_and_rate_of_its_options(sides, ptypair, dirs):
    a, b = dirs
    data = os.urandom(50000)
    (a / "f.bin").write_bytes(data)
    # The COM words say COM3 and the map has nothing: -p decides.
    receiver = sides(["-p", ptypair.b, "-b", "115200", "R", "x", "3"], b, environment())
    receiver.saw("Waiting for sender...")
    sender = sides(["-p", ptypair.a, "-b", "115200", "T", "f.bin", "3"], a, environment())
    assert sender.wait() == 0, sender.lines
    assert receiver.wait() == 0, receiver.lines
    assert sender.lines[-1] == OK
    assert (b / "f.bin").read_bytes() == data


def test_a_com2_only_map_starts_on_com2_and_its_data_flows(tmux, tmp_path):
    d = Display(tmux, tmp_path, {"QUOLAN_COM2": "loop", **TERM})
    assert d.row(3, 6, 15) == "Port: COM2 of 1"
    assert "Hardware error" not in "\n".join(d.text())
    d.type("A")
    d.wait_row(9, lambda r: r[20:22] == "AA", "A sent and looped back on COM2")
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0


def test_f2_walks_com1_and_com3(tmux, tmp_path):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", "QUOLAN_COM3": "loop", **TERM})
    assert d.row(3, 6, 15) == "Port: COM1 of 2"
    for name in ("COM3", "COM1", "COM3"):
        d.key("F2")
        d.wait_row(3, lambda r, n=name: r[12:16] == n, name)
    d.type("z")
    d.wait_row(9, lambda r: r[20:22] == "zz", "z looped back on COM3")
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0


def test_two_displays_on_the_cable_at_115200(tmux, tmp_path):
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"QUOLAN_COM1": "cable:fast", "XDG_RUNTIME_DIR": str(runtime), **TERM}
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    a = Display(tmux, tmp_path / "a", env, name="a", args=["-b", "115200"])
    b = Display(tmux, tmp_path / "b", env, name="b", args=["-b", "115200"])
    assert a.row(3, 31, 6) == "115200"
    a.type("hello")
    b.wait_row(9, lambda r: r[20:25] == "hello", "text typed in a arrives in b")
    for d in (a, b):
        d.key("F10")
        assert d.tmux.exit_status(d.target) == 0
