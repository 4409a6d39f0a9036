"""The bash completion as the build writes it, sourced in a plain bash (no
bash-completion package, no rc files): what it offers after each option and
in each place of the transfer's words, the adapters of a scratch directory
standing in for /dev/serial/by-id, the rates of the kit's own table, and
completion by Tab in an interactive bash in a real terminal."""
import os
import subprocess

import pytest

from conftest import BUILD, wait_until

COMPLETION = os.path.join(BUILD, "completion", "quolan")
BYID_NAMES = ["usb-FTDI_FT232R_USB_UART_A10KX3Q2-if00-port0", "usb-Prolific_PL2303GT_0A1B-if00-port0"]


@pytest.fixture
def devices(tmp_path):
    """A by-id directory of two adapter links and a /dev with two kernel names."""
    dev = tmp_path / "dev"
    byid = dev / "serial" / "by-id"
    byid.mkdir(parents=True)
    for i, name in enumerate(BYID_NAMES):
        (byid / name).symlink_to(f"../../ttyUSB{i}")
    (dev / "ttyUSB0").touch()
    (dev / "ttyACM0").touch()
    (dev / "ttyS0").touch()  # a legacy port: never offered
    return dev


def complete(line, dev, shopts="", **extra):
    """What the completion offers with the cursor at the end of `line`;
    `extra` adds to its environment (XDG_CONFIG_HOME, HOME)."""
    if not os.path.exists(COMPLETION):
        pytest.fail(f"{COMPLETION} is not built")
    script = f"""{shopts}
source {COMPLETION!s} || exit 9
COMP_LINE=$1
COMP_POINT=${{#COMP_LINE}}
read -ra COMP_WORDS <<<"$COMP_LINE"
COMP_CWORD=${{#COMP_WORDS[@]}}
_quolan quolan
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8",
           "QUOLAN_COMPLETE_BY_ID": str(dev / "serial" / "by-id"), "QUOLAN_COMPLETE_DEV": str(dev), **extra}
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "complete", line],
                       capture_output=True, text=True, timeout=10, env=env)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    return [w for w in r.stdout.split("\n") if w]


FIRST = ["the first word"]


def table_rates():
    out = subprocess.run([os.path.join(BUILD, "completion", "quolan_rates")], capture_output=True,
                         text=True, timeout=10, check=True).stdout
    return out.split()


@pytest.mark.parametrize("line,expected", [
    ("quolan -b 1152", ["115200", "1152000"]),
    ("quolan -b 96", ["9600"]),
    ("quolan --baud 2304", ["230400"]),
    # Readline replaces only what follows '=' or ':'.
    ("quolan --baud=1152", ["115200", "1152000"]),
    ("quolan -l 7E", ["7E1", "7E2"]),
    ("quolan --line=8N", ["8N1", "8N2"]),
    ("quolan -p lo", ["loop"]),
    ("quolan -p cab", ["cable:"]),
    ("quolan --port=cab", ["cable:"]),
    ("quolan --li", ["--line", "--line-delay", "--list-ports"]),
    ("quolan -b 9600 --v", ["--version"]),
    ("quolan ", FIRST),
    ("quolan -p loop -b 9600 -l 8N1 ", FIRST),
    ("quolan --baud=9600 ", FIRST),
    ("quolan --tr", ["--trace"]),
    ("quolan -t line.trace ", FIRST),
    ("quolan --trace=x -b 9600 ", FIRST),
    ("quolan -- ", FIRST),
    ("quolan -x", ["-x"]),
    ("quolan --te", ["--text"]),
    ("quolan -e", ["-e"]),
    ("quolan --es", ["--escape"]),
    ("quolan --hi", ["--hide-sent"]),
    ("quolan --ti", ["--timestamps"]),
    ("quolan --timestamps=d", ["delta"]),
    ("quolan --timestamps=", ["time", "delta", "start", "iso"]),
    ("quolan -Ti", ["-Tiso"]),
    ("quolan -T -b 1152", ["115200", "1152000"]),  # -T alone takes no word
    ("quolan --lo", ["--log"]),
    ("quolan --he", ["--headless", "--help"]),
    ("quolan -L board.log ", FIRST),
    ("quolan --log=x -Tdelta ", FIRST),
    ("quolan --escape n", ["none", "n"]),
    ("quolan --escape=no", ["none"]),
    ("quolan --enter ", ["cr", "lf", "crlf"]),
    ("quolan --enter=c", ["cr", "crlf"]),
    ("quolan --enter crlf ", FIRST),
    ("quolan --char-delay ", []),
    ("quolan --line-delay=", []),
    ("quolan --char-delay 1 --line-delay 50 ", FIRST),
    # The first word may be a device, with options after it.
    ("quolan lo", ["loop"]),
    ("quolan -b 115200 cab", ["cable:"]),
    ("quolan loop --ba", ["--baud"]),
    ("quolan loop ", []),
    ("quolan /dev/ttyLAB0 -b 1152", ["115200", "1152000"]),
    ("quolan T data.bin ", ["1", "2", "3", "4"]),
    # After the first word options are over: a file name may start with '-'.
    ("quolan T -", []),
    ("quolan R x 1 ", []),
    ("quolan -b 99", []),
], ids=lambda v: v if isinstance(v, str) else None)
def test_what_is_offered(devices, line, expected):
    if expected is FIRST:
        # T and R, then every device word.
        expected = ["T", "R", *complete("quolan -p ", devices)]
    assert complete(line, devices) == expected


PROFILES_FILE = """; the boards
[default]
baud = 115200
[bench]
device = usb:A50285BI
  [uno-2.rev_b] ; indented, with a comment
[my board]
[T]
[scope]\r
"""


@pytest.mark.parametrize("line, expected", [
    ("quolan ", ["bench", "uno-2.rev_b", "scope", "T", "R"]),
    ("quolan b", ["bench"]),
    ("quolan -P ", ["bench", "uno-2.rev_b", "scope"]),
    ("quolan --profile s", ["scope"]),
    ("quolan --profile=un", ["uno-2.rev_b"]),
    # With -P the first word is a device's or the transfer's.
    ("quolan -b 9600 -P bench ", None),
    ("quolan --profile=bench ", None),
    ("quolan bench --ba", ["--baud"]),
    ("quolan bench ", []),
    ("quolan --pro", ["--profile"]),
], ids=lambda v: v if isinstance(v, str) else None)
def test_profile_names_as_the_first_word_and_after_p(devices, tmp_path, line, expected):
    (tmp_path / "xdg" / "quolan").mkdir(parents=True)
    (tmp_path / "xdg" / "quolan" / "config").write_text(PROFILES_FILE)
    got = complete(line, devices, XDG_CONFIG_HOME=str(tmp_path / "xdg"))
    if expected is None:
        expected = complete("quolan ", devices)
    elif line == "quolan ":
        expected = [*expected, *complete("quolan -p ", devices)]
    assert got == expected
    # The same file under HOME, where XDG_CONFIG_HOME is not set or not absolute.
    (tmp_path / ".config").mkdir(exist_ok=True)
    if not (tmp_path / ".config" / "quolan").exists():
        (tmp_path / ".config" / "quolan").symlink_to(tmp_path / "xdg" / "quolan")
    assert complete(line, devices, HOME=str(tmp_path), XDG_CONFIG_HOME="relative") == got


def test_no_configuration_file_offers_no_profile(devices, tmp_path):
    assert complete("quolan -P ", devices, XDG_CONFIG_HOME=str(tmp_path)) == []
    assert complete("quolan -P ", devices, "set -u") == []
    assert complete("quolan ", devices, HOME=str(tmp_path)) == ["T", "R", *complete("quolan -p ", devices)]


def test_the_by_id_names_then_the_kernel_names_then_loop_and_cable(devices):
    byid = devices / "serial" / "by-id"
    assert complete("quolan -p ", devices) == [
        *(f"{byid}/{n}" for n in BYID_NAMES), f"{devices}/ttyUSB0", f"{devices}/ttyACM0", "loop", "cable:"]
    assert complete(f"quolan -p {byid}/", devices) == [f"{byid}/{n}" for n in BYID_NAMES]
    assert complete(f"quolan --port {byid}/usb-P", devices) == [f"{byid}/{BYID_NAMES[1]}"]
    assert complete(f"quolan -p {devices}/tty", devices) == [f"{devices}/ttyUSB0", f"{devices}/ttyACM0"]


@pytest.mark.parametrize("shopts", ["shopt -s failglob", "shopt -s nullglob"])
def test_a_missing_by_id_directory_offers_the_rest_whatever_the_glob_options(tmp_path, shopts):
    assert complete("quolan -p ", tmp_path / "none", shopts) == ["loop", "cable:"]
    # ... and leaves them as they were.
    probe = (f"{shopts}; source {COMPLETION}; before=$(shopt -p failglob nullglob); "
             "QUOLAN_COMPLETE_BY_ID=/nonexistent _quolan_ports >/dev/null; "
             '[ "$before" = "$(shopt -p failglob nullglob)" ]')
    assert subprocess.run(["bash", "--norc", "-c", probe], timeout=10).returncode == 0


def test_the_rates_are_every_row_of_the_kits_table(devices):
    rates = table_rates()
    assert "115200" in rates and "50" in rates and "4000000" in rates
    assert complete("quolan -b ", devices) == rates


def bash_in_tmux(tmux, devices, cwd):
    env = {"QUOLAN_COMPLETE_BY_ID": str(devices / "serial" / "by-id"), "QUOLAN_COMPLETE_DEV": str(devices),
           "PS1": "$ ", "INPUTRC": "/dev/null", "HISTFILE": "/dev/null"}
    w = tmux.start(["bash", "--norc", "--noprofile", "-i"], cwd=str(cwd), env=env)
    wait_until(lambda: "$" in tmux.screen(w), 10, what="the prompt")
    tmux.text(w, f"source {COMPLETION}")
    tmux.keys(w, "Enter")
    tmux.text(w, "clear")
    tmux.keys(w, "Enter")
    wait_until(lambda: "source" not in tmux.screen(w), 5, what="a clear screen")
    return w


def typed_line(tmux, w):
    # -J: a line longer than the pane comes back whole.
    screen = tmux.run("capture-pane", "-p", "-J", "-t", w).stdout
    lines = [l.rstrip() for l in screen.split("\n") if l.startswith("$")]
    return lines[-1][2:] if lines else None


def test_tab_in_an_interactive_bash(tmux, devices, tmp_path):
    (tmp_path / "firmware.bin").write_bytes(b"x")
    w = bash_in_tmux(tmux, devices, tmp_path)
    byid = devices / "serial" / "by-id"
    # Each: what is typed, and the line after one Tab (a '#' typed after it
    # shows whether a space was added: the pane drops trailing ones).
    for typed, after in [
        ("quolan -b 1152", "quolan -b 115200"),
        ("quolan -b 96", "quolan -b 9600 "),
        ("quolan --baud=2304", "quolan --baud=230400 "),
        (f"quolan -p {byid}/usb-F", f"quolan -p {byid}/{BYID_NAMES[0]} "),
        ("quolan -p cab", "quolan -p cable:"),
        ("quolan -p lo", "quolan -p loop "),
        ("quolan T firm", "quolan T firmware.bin "),
    ]:
        tmux.text(w, typed)
        tmux.keys(w, "Tab")
        tmux.text(w, "#")
        wait_until(lambda: typed_line(tmux, w) == after + "#", 5, what=f"{typed!r} to become {after!r}")
        tmux.keys(w, "C-u")
        wait_until(lambda: typed_line(tmux, w) == "", 5, what="an empty line")
    # Tab gives what the adapters' names share; two more (readline's own
    # rule after a Tab that added text) list them.
    tmux.text(w, f"quolan -p {byid}/")
    tmux.keys(w, "Tab")
    wait_until(lambda: typed_line(tmux, w) == f"quolan -p {byid}/usb-", 5, what="the names' common part")
    tmux.keys(w, "Tab", "Tab")
    listed = lambda: tmux.run("capture-pane", "-p", "-J", "-t", w).stdout
    wait_until(lambda: all(n in listed() for n in BYID_NAMES), 5, what="the by-id names listed")
