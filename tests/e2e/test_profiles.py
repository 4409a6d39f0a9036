"""Profiles in the real binary: a configuration file in a scratch
XDG_CONFIG_HOME whose profile names a pty link, its rate, the text view and
Enter as CR LF (`quolan NAME`), the command line over its keys, a broken line refused
with its line number before the terminal is taken, no file at all, the
profiles in --list-ports, and a usb: device on a fake sysfs tree that goes
away as ttyUSB0 and comes back as ttyUSB1."""
import os
import pathlib
import subprocess
import tempfile

import pytest

from conftest import PtyPair, binary, program, wait_until
from test_options import stty_speed
from test_dialogs import Display
from test_transfer import environment

TERM = {"TERM": "tmux-256color"}


def config_home(tmp_path, text):
    home = tmp_path / "xdg"
    (home / "quolan").mkdir(parents=True)
    (home / "quolan" / "config").write_text(text)
    return str(home)


def run(args, cwd, **env):
    r = subprocess.run([program(env), *args], cwd=cwd, capture_output=True, text=True, timeout=30,
                       stdin=subprocess.DEVNULL, env={**environment(), **env})
    return r.returncode, r.stdout, r.stderr


def status(d):
    return d.row(24, 1, 79).rstrip()


@pytest.mark.parametrize("args, speed", [(["bench"], "115200"), (["bench", "-b", "9600"], "9600"),
                                         (["-P", "bench", "--baud=57600"], "57600")])
def test_a_profile_opens_its_device_so_and_the_command_line_wins(tmux, tmp_path, ptypair, args, speed):
    home = config_home(tmp_path, f"""# the board on the bench
[default]
baud = 19200

[bench]
device = {ptypair.a}
baud = 115200
text = yes
enter = crlf
""")
    before = open(f"{home}/quolan/config").read()
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", "XDG_CONFIG_HOME": home, **TERM}, args=args)
    d.wait_row(24, lambda r: "pty-a" in r and r.rstrip().endswith("text"), "row 24: the link, text")
    wait_until(lambda: stty_speed(ptypair.a) == speed, 5, what=f"{speed} on the pty")
    far = os.open(ptypair.b, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        got = bytearray()

        def arrived():
            try:
                got.extend(os.read(far, 64))
            except BlockingIOError:
                pass
            return bytes(got) == b"\r\n"
        d.key("Enter")
        wait_until(arrived, 5, what="the profile's Enter, CR LF, at the far end")
    finally:
        os.close(far)
    d.quit()
    # F10 wrote QUOLAN.DEF, as ever, and left the configuration file alone.
    assert (tmp_path / "QUOLAN.DEF").stat().st_size == 10
    assert open(f"{home}/quolan/config").read() == before


def test_a_broken_line_is_refused_with_its_line_number_before_the_terminal(tmp_path):
    home = config_home(tmp_path, "[bench]\ndevice = loop\nspeed = 115200\n")
    cfg = f"{home}/quolan/config"
    # No terminal: had the display been started, it would say it needs one.
    rc, out, err = run(["bench"], tmp_path, QUOLAN_COM1="loop", XDG_CONFIG_HOME=home)
    assert (rc, out) == (2, "")
    assert err == (f'{cfg}:3: unknown key "speed" '
                   "(the keys: device baud line text hide-sent timestamps log trace escape "
                   "enter char-delay line-delay)\n")
    # Whatever the run: the transfer and --list-ports too; --help still helps.
    for words in (["T", "x.bin", "1"], ["--list-ports"]):
        rc, out, err = run(words, tmp_path, QUOLAN_COM1="loop", XDG_CONFIG_HOME=home)
        assert (rc, out) == (2, "") and err.startswith(f"{cfg}:3: "), err
    rc, out, _ = run(["--help"], tmp_path, QUOLAN_COM1="loop", XDG_CONFIG_HOME=home)
    assert rc == 0 and out.startswith("Usage: quolan")
    assert os.listdir(tmp_path) == ["xdg"]


def test_no_configuration_file_is_as_before(tmux, tmp_path, ptypair):
    empty = tmp_path / "empty"
    empty.mkdir()
    for env in ({"XDG_CONFIG_HOME": str(empty)}, {"XDG_CONFIG_HOME": "", "HOME": str(empty)}):
        rc, out, err = run(["--list-ports"], tmp_path, QUOLAN_COM1="loop", **env)
        assert rc == 0 and err == ""
        assert "Profiles" not in out and out.splitlines()[1].startswith("COM1  loop")
        rc, _, err = run(["bench"], tmp_path, QUOLAN_COM1="loop", **env)
        assert rc == 2 and err.startswith('quolan: "bench" is no device; usage:'), err
    d = Display(tmux, tmp_path, {"QUOLAN_COM1": "loop", "XDG_CONFIG_HOME": str(empty), **TERM},
                args=[ptypair.a, "-b", "38400"])
    wait_until(lambda: stty_speed(ptypair.a) == "38400", 5, what="38400 on the pty")
    d.quit()
    rc, _, err = run(["-P", "bench"], tmp_path, QUOLAN_COM1="loop", XDG_CONFIG_HOME=str(empty))
    assert (rc, err) == (2, f'quolan: -P "bench": no profile: there is no {empty}/quolan/config\n')


def adapter(sysfs, dev, tty, where, serial, target=None):
    """A USB adapter at `where` with `serial`, its tty's device file a link
    to `target` (an empty file where none)."""
    hub = sysfs / "devices/pci0000:00/0000:00:14.0/usb1"
    usbdev = hub / where
    port = usbdev / f"{where}:1.0" / tty
    port.mkdir(parents=True, exist_ok=True)
    for name, text in {"idVendor": "0403", "idProduct": "6001", "manufacturer": "FTDI",
                       "product": "FT232R USB UART", "serial": serial}.items():
        (usbdev / name).write_text(text + "\n")
    entry = sysfs / "class/tty" / tty
    entry.mkdir(parents=True)
    (entry / "device").symlink_to(os.path.relpath(port, entry))
    dev.mkdir(exist_ok=True)
    if target:
        (dev / tty).symlink_to(os.path.realpath(target))
    else:
        (dev / tty).write_text("")


def unplug(sysfs, dev, tty):
    for p in (sysfs / "class/tty" / tty / "device", dev / tty):
        p.unlink()
    (sysfs / "class/tty" / tty).rmdir()


def test_profiles_are_listed_with_the_device_each_leads_to_now(tmp_path):
    with tempfile.TemporaryDirectory(prefix="quolan-ids-") as root:
        sysfs, dev = pathlib.Path(root, "sys"), pathlib.Path(root, "dev")
        adapter(sysfs, dev, "ttyUSB0", "1-1.2", "A50285BI")
        adapter(sysfs, dev, "ttyUSB1", "1-1.3", "A9XKQ2LM")
        home = config_home(tmp_path, f"""[default]
device = usb:A9XKQ2LM
[bench]
device = usb:A50285BI
[either]
device = usb:0403:6001
[scope]
baud = 9600
[gone]
device = {root}/nothing
""")
        seams = {"QUOLAN_TEST_SYSFS": str(sysfs), "QUOLAN_TEST_DEV": str(dev)}
        rc, out, err = run(["--list-ports"], tmp_path, QUOLAN_COM1="loop", XDG_CONFIG_HOME=home, **seams)
        assert rc == 0, err
        lines = out.splitlines()
        at = lines.index(f"Profiles in {home}/quolan/config:")
        assert lines[at + 1:] == [
            f"  bench        usb:A50285BI (now {dev}/ttyUSB0)",
            f"  either       usb:0403:6001 (2 devices match: {dev}/ttyUSB0 (serial A50285BI, at 1-1.2), "
            f"{dev}/ttyUSB1 (serial A9XKQ2LM, at 1-1.3))",
            f"  scope        usb:A9XKQ2LM (now {dev}/ttyUSB1)",
            f"  gone         {root}/nothing (missing)",
        ]
        # Two matches are an error that lists them, before the terminal is taken.
        rc, out, err = run(["either"], tmp_path, QUOLAN_COM1="loop", XDG_CONFIG_HOME=home, **seams)
        assert (rc, out) == (1, "")
        assert err == (f"quolan: usb:0403:6001: 2 devices match: {dev}/ttyUSB0 (serial A50285BI, at 1-1.2), "
                       f"{dev}/ttyUSB1 (serial A9XKQ2LM, at 1-1.3); quolan --list-ports shows what there is\n")
        rc, _, err = run(["-p", "usb:FFFF"], tmp_path, QUOLAN_COM1="loop", **seams)
        assert (rc, err) == (1, "quolan: usb:FFFF: no such USB serial device is plugged in; "
                                "quolan --list-ports shows what there is\n")


def test_a_usb_device_back_under_another_tty_name_is_reopened_there(tmux, tmp_path):
    root = tmp_path / "fake"
    sysfs, dev = root / "sys", root / "dev"
    ptys = [tmp_path / "first", tmp_path / "second"]
    for p in ptys:
        p.mkdir()
    pair = PtyPair(str(ptys[0]))
    second = None
    try:
        adapter(sysfs, dev, "ttyUSB0", "1-1.2", "A50285BI", pair.a)
        home = config_home(tmp_path, "[bench]\ndevice = usb:A50285BI\nbaud = 57600\n")
        env = {"QUOLAN_COM1": "loop", "XDG_CONFIG_HOME": home, "QUOLAN_TEST_SYSFS": str(sysfs),
               "QUOLAN_TEST_DEV": str(dev), **TERM}
        d = Display(tmux, tmp_path, env, args=["bench"])
        d.wait_row(24, lambda r: r[1:].startswith("COM1 usb:A50285BI"), "row 24 names the device")
        wait_until(lambda: stty_speed(pair.a) == "57600", 5, what="57600 on the first pty")
        # Gone as the kernel takes it away: its sysfs entry and device file, then its line.
        unplug(sysfs, dev, "ttyUSB0")
        pair.close()
        d.wait_row(24, lambda r: r.rstrip().endswith("unplugged: waiting"), "unplugged", timeout=3)
        second = PtyPair(str(ptys[1]))
        adapter(sysfs, dev, "ttyUSB1", "1-1.2", "A50285BI", second.a)
        d.wait_row(24, lambda r: r.rstrip().endswith("back as ttyUSB1"), "back as ttyUSB1", timeout=5)
        assert stty_speed(second.a) == "57600"
        with open(second.b, "r+b", buffering=0) as far:
            d.type("o")
            wait_until(lambda: os.read(far.fileno(), 16) == b"o", 5, what="the typed byte at the far end")
        d.quit()
    finally:
        pair.close()
        if second:
            second.close()


def test_a_profiles_log_and_timestamps_run_the_logger_and_a_transfer_leaves_the_log(tmp_path, ptypair):
    home = config_home(tmp_path, f"""[default]
log = all.log

[board]
device = {ptypair.a}
baud = 115200
timestamps = delta
log = board.log
""")
    env = {**environment(), "QUOLAN_COM1": "loop", "XDG_CONFIG_HOME": home}
    # Standard input no terminal and a log from the profile: the headless logger.
    proc = subprocess.Popen([binary(), "board"], cwd=tmp_path, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        wait_until(lambda: stty_speed(ptypair.a) == "115200", 5, what="115200 on the pty")
        wait_until(lambda: (tmp_path / "board.log").exists(), 5, what="the profile's log")
        fd = os.open(ptypair.b, os.O_WRONLY | os.O_NOCTTY)
        os.write(fd, b"first\r\nsecond\r\n")
        os.close(fd)
        wait_until(lambda: (tmp_path / "board.log").read_text().count("\n") >= 3, 5,
                   what="the lines in the log")
        proc.terminate()
        assert proc.wait(10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    lines = (tmp_path / "board.log").read_text().splitlines()
    assert lines[0].startswith(f"# quolan log: COM1 {ptypair.a} 115200 8N1"), lines
    assert [line.split(" ", 1)[1] for line in lines[1:]] == ["first", "second"], lines
    assert all(line.startswith("+0.") for line in lines[1:]), lines
    assert not (tmp_path / "all.log").exists()
    # A transfer leaves [default]'s log alone: the file that is not there
    # fails as ever, no -L refusal.
    rc, _, err = run(["T", "missing.bin", "1"], tmp_path, QUOLAN_COM1="loop", XDG_CONFIG_HOME=home)
    assert rc == 1 and "-L" not in err, err
    assert not (tmp_path / "all.log").exists()
