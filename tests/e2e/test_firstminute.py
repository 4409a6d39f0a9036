"""The first minute of a new user, in the real binary: the display started on
a device word (`quolan /dev/ttyLAB0 -b 115200`), words that are no device,
the prefix key (Ctrl-T) on terminals that keep F10 and F1 for themselves,
and --help within a 24-row terminal."""
import os
import subprocess
import uuid

import pytest

from conftest import BUILD, binary, wait_until
from test_options import stty_speed
from test_dialogs import Display
from test_transfer import environment

TERM = {"TERM": "tmux-256color"}
HINT = " Ctrl-T: 1-0 F1-F10  q quit  b break  ? keys"


def run(args, cwd, **env):
    r = subprocess.run([binary(), *args], cwd=cwd, capture_output=True, text=True, timeout=30,
                       stdin=subprocess.DEVNULL, env={**environment(), **env})
    return r.returncode, r.stdout, r.stderr


def far_reader(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    return fd


def far_bytes(fd):
    try:
        return os.read(fd, 4096)
    except BlockingIOError:
        return b""


@pytest.mark.parametrize("order", ["device-first", "options-first", "link"])
def test_a_device_word_opens_the_display_on_it(tmux, tmp_path, ptypair, order):
    pty = os.path.realpath(ptypair.a)
    args = {"device-first": [pty, "-b", "115200"], "options-first": ["-b", "115200", pty],
            "link": [ptypair.a, "-b", "115200"]}[order]
    # The map would give COM1 to something else: the word wins, as -p does.
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", **TERM}, args=args)
    named = args[0] if order != "options-first" else pty
    d.wait_row(24, lambda r: r[1:].startswith("COM1 ") and os.path.basename(named) in r,
               "row 24 names the device")
    wait_until(lambda: stty_speed(pty) == "115200", 5, what="115200 on the pty")
    d.quit()


def test_loop_as_the_device_word(tmux, tmp_path):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "/nonexistent", **TERM}, args=["loop"])
    d.wait_row(24, lambda r: r[1:].rstrip() == "COM1 loop plug", "the loop plug")
    d.quit()


def test_words_that_name_no_device_or_nothing_there_end_before_the_terminal(tmp_path):
    rc, out, err = run(["frobnicate"], tmp_path, QUOLAN_COM1="loop")
    assert rc == 2 and out == ""
    assert err.startswith('quolan: "frobnicate" is no device; usage: quolan [OPTIONS] [DEVICE], or ')
    assert "T|R FILENAME [COM]" in err and len(err.splitlines()) == 1
    missing = tmp_path / "ttyLAB9"
    rc, out, err = run([str(missing), "-b", "115200"], tmp_path, QUOLAN_COM1="loop")
    assert (rc, err) == (1, f"quolan: {missing}: no such device; quolan --list-ports shows what there is\n")
    # The transfer keeps its form.
    rc, out, _ = run(["T", "missing.bin", "1"], tmp_path, QUOLAN_COM1="loop")
    assert rc == 1 and out.startswith("Can't find file to transfer.")
    assert os.listdir(tmp_path) == []


def test_ctrl_t_q_quits_as_f10_does(tmux, tmp_path):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", **TERM}, args=["-b", "9600"])
    assert "F10 or Ctrl-T q quits" in d.row(24, hint=True)
    d.key("C-t")
    d.wait_row(24, lambda r: r.rstrip() == HINT, "the prefix key's keys on row 24", timeout=5)
    d.key("q")
    assert tmux.exit_status(d.target) == 0
    assert (tmp_path / "QUOLAN.DEF").read_bytes() == bytes.fromhex("00008025080001000000")


def test_ctrl_t_then_a_digit_is_that_function_key_and_question_mark_its_page(tmux, tmp_path):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", **TERM})
    d.key("C-t", "3")
    d.wait_row(24, lambda r: "change value" in r, "the options editor")
    # In the editor too: Ctrl-T 1 is its F1.
    d.key("C-t", "1")
    wait_until(lambda: "QUOLAN - Options" in d.row(0).replace("\u2500", "-"), 5, what="the F3 help")
    d.key("Space")
    d.wait_row(24, lambda r: "change value" in r, "back in the editor")
    d.key("Escape")
    d.wait_row(24, lambda r: r[1:4] == "COM", "the editor closed")
    d.key("C-t", "?")
    wait_until(lambda: "Prefix keys" in d.row(0) and "page 1 of 2" in d.row(0), 5,
               what="the pages of the prefix keys")
    d.key("Space")
    wait_until(lambda: "page 2 of 2" in d.row(0), 5, what="their second page")
    d.key("Space")
    d.wait_row(24, lambda r: r[1:4] == "COM", "back in the display")
    d.key("C-t", "0")
    assert tmux.exit_status(d.target) == 0


@pytest.mark.parametrize("escape, typed, arrives", [
    ([], ["C-t", "C-t", "C-t", "k", "a"], b"\x14a"),
    (["--escape", "none"], ["C-t", "q"], b"\x14q"),
    (["--escape", "a"], ["C-t", "C-a", "C-a"], b"\x14\x01"),
], ids=["ctrl-t", "none", "ctrl-a"])
def test_the_prefix_key_again_sends_its_byte_and_none_sends_ctrl_t(tmux, tmp_path, ptypair, escape,
                                                                   typed, arrives):
    far = far_reader(ptypair.b)
    try:
        d = Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.a, **TERM}, args=escape)
        got = bytearray()
        for k in typed:
            d.key(k)
        wait_until(lambda: got.extend(far_bytes(far)) or bytes(got) == arrives, 5,
                   what=f"{arrives!r} at the far end")
        d.key("F10")
        assert tmux.exit_status(d.target) == 0
        assert bytes(got) + far_bytes(far) == arrives
    finally:
        os.close(far)


def test_ctrl_t_b_is_a_break_that_the_cables_far_end_counts(tmux, tmp_path):
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"QUOLAN_COM1": f"cable:brk-{uuid.uuid4().hex[:6]}", "XDG_RUNTIME_DIR": str(runtime), **TERM}
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    a = Display(tmux, tmp_path / "a", env, name="a")
    b = Display(tmux, tmp_path / "b", env, name="b")
    a.key("C-t", "b")
    b.wait_row(24, lambda r: "break 1" in r, "the break counted at the far end")
    assert "break" not in a.row(24)
    a.quit()
    b.quit()


def test_help_fits_a_24_row_terminal_and_names_the_man_page(tmp_path):
    rc, out, _ = run(["--help"], tmp_path)
    assert rc == 0
    lines = out.splitlines()
    assert len(lines) < 24
    assert all(len(line) < 80 for line in lines)
    for word in ["[DEVICE]", "--escape", "Ctrl-T", "man quolan", "-x, --text", "-e, --hide-sent"]:
        assert word in out, word
