"""The transfer between two quolan processes, each in a real terminal (an
80x25 tmux window on a private socket), over a socat pty pair: the screen,
the progress counts, the result line left in the shell, ESC on either
side, and the overwrite question."""
import os
import signal
import time

import pytest

from conftest import binary

OK = "File transfer done.  OK"


def start(tmux, ptyend, cwd, *args):
    return tmux.start([binary(), *args], cwd=str(cwd), env={"QUOLAN_COM1": ptyend})


def lines(tmux, target):
    return tmux.screen(target).split("\n")


def page(tmux, target):
    """The 25 rows of the transfer screen as they stand in the shell after
    the program ended (the shell's own line may have scrolled it up)."""
    screen = lines(tmux, target)
    top = next(i for i, line in enumerate(screen) if line[9:10] == "╔")
    screen = [""] * (4 - top) + screen[max(0, top - 4):]
    return [line.ljust(80) for line in screen[:25]]


def test_a_transfer_in_two_terminals_shows_its_screen_counts_and_result(tmux, ptypair, dirs):
    a, b = dirs
    data = os.urandom(100000)
    (a / "f.bin").write_bytes(data)
    receiver = start(tmux, ptypair.b, b, "R", "x", "1")
    tmux.wait_for(receiver, "Waiting for sender...")
    sender = start(tmux, ptypair.a, a, "T", "f.bin", "1")
    assert tmux.exit_status(sender, 30) == 0
    assert tmux.exit_status(receiver, 30) == 0
    assert (b / "f.bin").read_bytes() == data
    for target, status, col in ((sender, "Sending byte 100000", 11), (receiver, "Receiving byte 100000", 45)):
        screen = page(tmux, target)
        title = screen[1][17:63]
        assert title.startswith(" ") and title.endswith(" ")
        assert "QUOLAN" in title and "File Transfer" in title
        assert screen[4][9] == "╔" and screen[4][71] == "╗"
        assert screen[11][9] == "╚" and screen[11][71] == "╝"
        assert screen[7][9] == "║" and screen[7][71] == "║"
        assert screen[13][30:50] == "Press <ESC> to abort"
        assert screen[10][col:col + len(status)] == status
        assert screen[6][11:11 + len(OK)] == OK
    assert page(tmux, sender)[5][11:].startswith("Opening f.bin to send")
    assert page(tmux, receiver)[5][11:].startswith("Receiving f.bin")


def test_esc_on_the_receiver_ends_both_with_receiver_abort_on_its_side(tmux, ptypair, dirs):
    a, b = dirs
    (a / "f.bin").write_bytes(os.urandom(50000))
    # The receiver's announced count is never reached: the sender's ESC
    # leaves it waiting until its own ESC.
    receiver = start(tmux, ptypair.b, b, "R", "x", "1")
    tmux.wait_for(receiver, "Waiting for sender...")
    tmux.keys(receiver, "Escape")
    assert tmux.exit_status(receiver) == 1
    assert "Receiver abort." in page(tmux, receiver)[5]


def test_esc_on_the_sender_while_it_calls_ends_it_with_sender_abort(tmux, ptypair, dirs):
    a, b = dirs
    (a / "f.bin").write_bytes(b"abc")
    sender = start(tmux, ptypair.a, a, "T", "f.bin", "1")
    tmux.wait_for(sender, "Waiting for receiver...")
    tmux.keys(sender, "Escape")
    assert tmux.exit_status(sender) == 1
    assert "Sender abort." in page(tmux, sender)[5]


def test_esc_in_the_data_phase_on_the_sender_then_on_the_receiver(tmux, ptypair, dirs):
    a, b = dirs
    # Big enough that the transfer is still running when the receiver is
    # stopped: a pty pair carries tens of MiB a second.
    data = os.urandom(32 << 20)
    (a / "f.bin").write_bytes(data)
    receiver = start(tmux, ptypair.b, b, "R", "x", "1")
    tmux.wait_for(receiver, "Waiting for sender...")
    sender = start(tmux, ptypair.a, a, "T", "f.bin", "1")
    tmux.wait_for(receiver, "Receiving f.bin")
    # A receiver that stops reading fills the line, and the sender waits.
    pid = tmux.quolan_pid(receiver)
    os.kill(pid, signal.SIGSTOP)
    try:
        time.sleep(0.5)
        tmux.keys(sender, "Escape")
        assert tmux.exit_status(sender) == 1
        assert "Sender abort." in "\n".join(page(tmux, sender)[5:10])
    finally:
        os.kill(pid, signal.SIGCONT)
    # Its count stops short of the size; only its own ESC ends it.
    time.sleep(0.5)
    assert "[exit" not in tmux.screen(receiver)
    tmux.keys(receiver, "Escape")
    assert tmux.exit_status(receiver) == 1
    assert "Receiver abort." in "\n".join(page(tmux, receiver)[5:10])
    kept = (b / "f.bin").read_bytes()
    assert 0 < len(kept) < len(data) and data.startswith(kept)


@pytest.mark.parametrize("answer,result", [("n", "Receiver abort."), ("y", OK)])
def test_the_overwrite_question(tmux, ptypair, dirs, answer, result):
    a, b = dirs
    (a / "f.bin").write_bytes(b"new contents")
    (b / "f.bin").write_bytes(b"old contents")
    receiver = start(tmux, ptypair.b, b, "R", "x", "1")
    tmux.wait_for(receiver, "Waiting for sender...")
    sender = start(tmux, ptypair.a, a, "T", "f.bin", "1")
    tmux.wait_for(receiver, "f.bin already exists.  Overwrite <Y/N> ?")
    # ESC does not answer the question.
    tmux.keys(receiver, "Escape")
    # Apart, or the terminal reads ESC and the letter as Alt and the letter.
    time.sleep(0.5)
    tmux.text(receiver, answer)
    expected = 0 if answer == "y" else 1
    assert tmux.exit_status(receiver) == expected
    assert tmux.exit_status(sender) == expected
    assert result in "\n".join(page(tmux, receiver)[5:10])
    assert result in "\n".join(page(tmux, sender)[5:10])
    assert (b / "f.bin").read_bytes() == (b"new contents" if answer == "y" else b"old contents")


@pytest.mark.parametrize("name,reason", [("missing", "missing: No such file or directory"),
                                         ("afifo", "afifo: it is not a regular file")])
def test_a_result_line_is_followed_by_its_reason_on_the_screen(tmux, ptypair, dirs, name, reason):
    a, _ = dirs
    os.mkfifo(a / "afifo")
    sender = start(tmux, ptypair.a, a, "T", name, "1")
    assert tmux.exit_status(sender) == 1
    screen = page(tmux, sender)
    assert screen[5][11:].rstrip(" ║") == "Can't find file to transfer.  Please try again."
    assert screen[6][11:].rstrip(" ║") == reason
