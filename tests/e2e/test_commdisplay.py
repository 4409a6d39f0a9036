"""The Communication Display of the real binary in a real terminal: tmux on a
private socket, an 80x25 window, the loopback plug on COM1 (and the virtual
cable between two processes)."""
import os

import pytest

from conftest import Display, wait_until


@pytest.fixture
def loopdisplay(tmux, tmp_path):
    return Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", "TERM": "tmux-256color"})


def test_panel_shows_with_the_settings_and_the_menu(loopdisplay):
    d = loopdisplay
    assert d.row(1, 24, 32) == " QUOLAN - a serial line monitor "
    assert d.row(3, 6, 67) == "Port: COM1 of 1  Options:  1200 Baud, 8 Data,    No Parity,  1 Stop"
    assert d.row(7, 31, 21) == "Communication Display"
    assert d.row(12, 3, 7) == "F1-Help"
    assert d.row(21, 2, 8) == "F10-Quit"
    assert d.row(6, 62, 1) == "*"


def test_typed_byte_shows_as_sent_then_as_received(loopdisplay):
    d = loopdisplay
    d.type("A")
    d.wait_row(9, lambda r: r[20:22] == "AA", "A sent and looped back")
    sent, received = d.style(9, 20), d.style(9, 21)
    # Sent bytes are bright white on black like the empty window; received
    # ones black on light grey.
    assert sent == d.style(9, 40)
    assert received != sent


def test_line_keys_light_the_looped_lines(loopdisplay):
    d = loopdisplay
    off = d.style(5, 20)
    assert d.style(5, 56) == off  # CTS off, shown like RTS off
    d.key("F4")
    wait_until(lambda: d.style(5, 20) != off and d.style(5, 56) != off, what="RTS and CTS on")
    on = d.style(5, 20)
    assert d.style(5, 56) == on
    assert d.style(5, 25) == off and d.style(5, 61) == off
    d.key("F5")
    wait_until(lambda: all(d.style(5, c) == on for c in (25, 61, 66)), what="DTR, DSR and CD on")
    assert d.style(5, 70) == off  # RI stays off on the plug


def test_f6_steps_the_view_and_f9_moves_the_marker(loopdisplay):
    d = loopdisplay
    for name in ("-Decimal", "-Hex    ", "-Binary ", "-ASCII  "):
        d.key("F6")
        d.wait_row(17, lambda r, n=name: r[5:13] == n, name)
    d.key("F6")
    d.wait_row(17, lambda r: r[5:13] == "-Decimal", "Decimal")
    d.type("A")
    d.wait_row(9, lambda r: r[20:24] == "6565", "A in decimal, sent and received")
    for col in (67, 57, 62):
        d.key("F9")
        d.wait_row(6, lambda r, c=col: r[c] == "*" and r[56:68].count("*") == 1, f"marker at {col}")


def test_f10_ends_restores_the_terminal_and_writes_the_defaults(loopdisplay, tmp_path):
    d = loopdisplay
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0
    alt = d.tmux.run("display-message", "-p", "-t", d.target, "#{alternate_on}").stdout.strip()
    assert alt == "0"
    cursor_on = d.tmux.run("display-message", "-p", "-t", d.target, "#{cursor_flag}").stdout.strip()
    assert cursor_on == "1"
    data = (tmp_path / "QUOLAN.DEF").read_bytes()
    assert data == bytes.fromhex("0000b004080001000000")


def test_two_processes_on_a_virtual_cable(tmux, tmp_path):
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = {"QUOLAN_COM1": "cable:e2e", "XDG_RUNTIME_DIR": str(runtime), "TERM": "tmux-256color"}
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    a = Display(tmux, tmp_path / "a", env, name="a")
    b = Display(tmux, tmp_path / "b", env, name="b")
    a.type("hi")
    b.wait_row(9, lambda r: r[20:22] == "hi", "bytes typed in a received in b")
    assert a.row(9, 20, 3) == "hi "
    b.type("yo")
    a.wait_row(9, lambda r: r[20:24] == "hiyo", "bytes typed in b received in a")
    # Each side's DTR is the other's DSR and CD.
    off = a.style(5, 61)
    a.key("F5")
    wait_until(lambda: b.style(5, 61) != off and b.style(5, 66) != off, what="b sees DSR and CD")
    for d in (a, b):
        d.key("F10")
        assert d.tmux.exit_status(d.target) == 0


def test_ctrl_c_is_an_ordinary_key_once_the_port_is_open(loopdisplay):
    d = loopdisplay
    d.key("C-c")
    # Sent, looped back and shown twice as the glyph of code 3.
    d.wait_row(9, lambda r: r[20:22] == "\u2665\u2665", "Ctrl-C sent and received")
    assert "Communication Display" in "\n".join(d.text())


@pytest.mark.parametrize("sig", ["TERM", "HUP"])
def test_signal_closes_the_capture_file_and_restores_the_terminal(loopdisplay, tmp_path, sig):
    import signal
    d = loopdisplay
    d.key("F8")
    d.wait_row(23, lambda r: "Save in File:" in r, "the capture dialog")
    d.type("CAP.BIN")
    d.key("Enter")
    d.wait_row(24, lambda r: r[1:4] == "COM", "the capture dialog closed")
    d.type("xyz")
    d.wait_row(9, lambda r: r[20:26] == "xyzxyz", "bytes sent and looped back")
    os.kill(d.pid(), getattr(signal, "SIG" + sig))
    status = d.tmux.exit_status(d.target)
    assert status == 128 + getattr(signal, "SIG" + sig)
    alt = d.tmux.run("display-message", "-p", "-t", d.target, "#{alternate_on}").stdout.strip()
    assert alt == "0"
    assert (tmp_path / "CAP.BIN").read_bytes() == b"xyz"
