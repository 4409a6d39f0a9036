"""Reading a device's output with --text and --hide-sent: the real binary in
tmux on one end of a socat pty pair, the test writing a boot log at the other
end; and the loop plug as a device that echoes."""
import os

import pytest

from conftest import Display, wait_until

LEFT, WIDTH = 20, 57
TOP, HEIGHT = 9, 13


def bootlog():
    lines = [f"boot {i:02d}: ok\r\n".encode() for i in range(40)]
    lines.append("temp 23.5\u00b0C \u2713\r\n".encode())
    lines.append(b"\x1b[0;32mI (312) wifi: connected\x1b[0m\r\n")
    return b"".join(lines) + b"> "


def window(d):
    return [d.row(TOP + r, LEFT, WIDTH).rstrip() for r in range(HEIGHT)]


def hexrows(data, start):
    """The Hex view of `data` as the plain view draws it: two digits a byte,
    57 cells to a row from `start` cells into the first, scrolling as soon as
    the last cell of the bottom row is written; the rows the window shows."""
    text = data.hex().upper()
    rows = []
    pos = start
    for ch in text:
        r, c = divmod(pos, WIDTH)
        while len(rows) <= r:
            rows.append([" "] * WIDTH)
        rows[r][c] = ch
        pos += 1
    while len(rows) <= pos // WIDTH:
        rows.append([" "] * WIDTH)
    return ["".join(r).rstrip() for r in rows[-HEIGHT:]]


def write(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_NOCTTY)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os.close(fd)


def capture(d, name):
    d.key("F8")
    d.wait_row(23, lambda r: r[1:14] == "Save in File:", "the capture dialog")
    assert d.row(24, 1, 28) == "F1 -help   F2 -close file   ", "the dialog's legend, not the status"
    d.type(name)
    d.key("Enter")
    d.wait_row(24, lambda r: r.rstrip().endswith("  text"), "the dialog closed, row 24 back")


def test_a_boot_log_reads_as_lines_scrolls_back_and_shows_as_hex(tmux, tmp_path, ptypair):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.a, "TERM": "tmux-256color"}, args=["--text"])
    assert d.row(24).rstrip().endswith("  text")
    capture(d, "BOOT.CAP")
    log = bootlog()
    write(ptypair.b, log)
    d.wait_row(TOP + HEIGHT - 1, lambda r: r[LEFT:LEFT + 2] == "> ", "the prompt on the bottom row")
    live = window(d)
    assert live == [f"boot {i:02d}: ok" for i in range(30, 40)] + [
        "temp 23.5\u00b0C \u25a0", "I (312) wifi: connected", ">"]
    assert "\u2190[" not in "\n".join(d.text()), "no escape text"
    # The coloured line is green on the received grey, the next one is not.
    assert d.style(TOP + 11, LEFT)[0] != d.style(TOP + 10, LEFT)[0]
    assert d.row(17, 5, 8) == "-ASCII  "

    d.key("PPage")
    wait_until(lambda: window(d)[0] == "boot 18: ok", what="12 rows back")
    assert window(d)[12] == "boot 30: ok"
    assert "  text  12 of 43 rows back" in d.row(24)
    d.key("PPage")
    d.key("PPage")
    wait_until(lambda: window(d)[0] == "boot 00: ok", what="the first line")
    d.key("NPage")
    wait_until(lambda: window(d)[0] == "boot 12: ok", what="12 rows forward")
    d.key("End")
    wait_until(lambda: window(d) == live, what="the live end")
    assert d.row(24).rstrip().endswith("  text")

    # Hex draws the same bytes as the plain view always has, from where the
    # text left the data cursor, after the prompt.
    d.key("F6")
    d.key("F6")
    d.wait_row(17, lambda r: r[5:13] == "-Hex    ", "the Hex view")
    assert "text" not in d.row(24), "no text reading in Hex"
    write(ptypair.b, log)
    want = hexrows(log, WIDTH * 12 + 2)
    wait_until(lambda: window(d)[-HEIGHT:] == want, what="the log as hex")

    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0
    assert (tmp_path / "BOOT.CAP").read_bytes() == log + log


def test_without_the_option_escapes_and_line_ends_show_as_glyphs(tmux, tmp_path, ptypair):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": ptypair.a, "TERM": "tmux-256color"})
    write(ptypair.b, b"\x1b[0;32mI (312)\r\n")
    d.wait_row(TOP, lambda r: "\u2190[0;32mI (312)\u266a\u25d9" in r, "the bytes as glyphs")
    assert "text" not in d.row(24)
    d.key("PPage")  # sent as its low byte, a NUL, which the ASCII view does not draw
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0


@pytest.mark.parametrize("args,each", [(["-e"], 1), (["--hide-sent", "-x"], 1), ([], 2)])
def test_hide_sent_shows_each_echoed_character_once(tmux, tmp_path, args, each):
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", "TERM": "tmux-256color"}, args=args)
    shown = ""
    for c in "abc":
        d.type(c)
        shown += c * each
        wait_until(lambda: d.row(TOP, LEFT, 8).rstrip() == shown, what=repr(shown))
    d.key("F10")
    assert d.tmux.exit_status(d.target) == 0
