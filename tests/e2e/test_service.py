"""The logger as a service: the systemd template unit the build writes,
run as systemd would run it (its ExecStart with the instance of a pty put
in, its ExecReload after the log was moved, SIGTERM to stop it), checked
by systemd-analyze where that is installed, and the logrotate file
rotating a running logger's log where logrotate is installed. Nothing is
installed or started on the machine; every process started here is ended
by its own id."""
import os
import re
import shlex
import shutil
import signal
import subprocess
import threading
import time

import pytest

from conftest import BUILD, REPO, binary, wait_until
from test_logs import reap

UNIT = os.path.join(BUILD, "packaging", "quolan-log@.service")
LOGROTATE = os.path.join(REPO, "packaging", "quolan.logrotate")


def unit_settings():
    """The unit's settings, each key to its values in order."""
    settings = {}
    with open(UNIT) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", "[")):
                continue
            key, value = line.split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


def escaped(path):
    return subprocess.run(["systemd-escape", "--path", path], capture_output=True, text=True,
                          check=True, timeout=10).stdout.strip()


def command(line, instance, path, logdir, env):
    """A unit's command line as systemd runs it: the specifiers of the
    instance, $VARIABLES split into words, the log directory of the test and
    the program of the build tree."""
    line = line.replace("%I", path.lstrip("/")).replace("%i", instance)
    line = line.replace("/var/log/quolan", str(logdir))
    # The words are split after the specifiers, their C escapes undone.
    line = cunescape(line)
    words = []
    for word in shlex.split(line):
        m = re.fullmatch(r"\$(\w+)", word)
        if m:
            words.extend(env.get(m.group(1), "").split())
        elif word.startswith("${") and word.endswith("}"):
            words.append(env.get(word[2:-1], ""))
        else:
            words.append(word)
    return words


def cunescape(text):
    return re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), text)


def unit_environment(settings):
    env = {}
    for value in settings.get("Environment", []):
        for assignment in shlex.split(value):
            k, v = assignment.split("=", 1)
            env[k] = v
    return env


def needs_systemd_escape():
    if not shutil.which("systemd-escape"):
        pytest.skip("systemd-escape is not installed")


def test_the_unit_runs_as_an_unprivileged_user_of_dialout_with_its_log_directory_only():
    s = unit_settings()
    assert s["DynamicUser"] == ["yes"] and s["SupplementaryGroups"] == ["dialout"]
    for key, value in [("NoNewPrivileges", "yes"), ("ProtectSystem", "strict"), ("PrivateTmp", "yes"),
                       ("ReadWritePaths", "-/var/log/quolan"), ("LogsDirectory", "quolan"),
                       ("Restart", "on-failure")]:
        assert s[key] == [value], key
    program = s["ExecStart"][0].split()[0]
    assert os.path.isabs(program) and program.endswith("/bin/quolan"), program
    assert "-L /var/log/quolan/%i.log" in s["ExecStart"][0]
    assert s["WantedBy"] == ["multi-user.target"]


def test_the_units_command_logs_a_pty_reopens_on_reload_and_ends_on_sigterm(tmp_path, ptypair):
    needs_systemd_escape()
    s = unit_settings()
    env = unit_environment(s)
    instance = escaped(ptypair.a)
    logdir = tmp_path / "log"
    logdir.mkdir()
    argv = command(s["ExecStart"][0], instance, ptypair.a, logdir, env)
    argv[0] = binary("quolan")
    assert argv[1:4] == ["--headless", "-p", ptypair.a], argv
    log = logdir / f"{cunescape(instance)}.log"
    # As systemd starts it: no terminal at all, the root directory as its own.
    proc = subprocess.Popen(argv, cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True,
                            env={"PATH": os.environ["PATH"], "LANG": "C.UTF-8",
                                 "QUOLAN_COM1": ptypair.a})
    try:
        first = proc.stderr.readline()
        assert first == f"quolan: logging COM1 {ptypair.a} 115200 8N1 to {log}\n"
        with open(ptypair.b, "wb", buffering=0) as far:
            far.write(b"before the rotation\r\n")
            wait_until(lambda: log.exists() and b"before" in log.read_bytes(), 5, what="the first line")
            os.rename(log, str(log) + ".1")
            reload = command(s["ExecReload"][0].replace("$MAINPID", str(proc.pid)), instance,
                             ptypair.a, logdir, env)
            subprocess.run(reload, check=True, timeout=10)
            wait_until(log.exists, 5, what="the log opened anew")
            far.write(b"after it\r\n")
            wait_until(lambda: b"after it" in log.read_bytes(), 5, what="a line in the new log")
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(10) == 0  # no failure, so no restart
    finally:
        reap(proc)
    assert b"before the rotation" in open(str(log) + ".1", "rb").read()
    assert b"before" not in log.read_bytes()
    assert log.read_bytes().startswith(f"# quolan log: COM1 {ptypair.a} 115200 8N1".encode())


def test_systemd_analyze_verifies_the_unit(tmp_path):
    if not shutil.which("systemd-analyze"):
        pytest.skip("systemd-analyze is not installed")
    # The program where the unit will find it: the build tree's stands in.
    text = re.sub(r"ExecStart=\S+", f"ExecStart={binary('quolan')}", open(UNIT).read())
    for name in ("quolan-log@.service", "quolan-log@dev-ttyLAB0.service"):
        (tmp_path / name).write_text(text)
    r = subprocess.run(["systemd-analyze", "verify", "--man=no", str(tmp_path / "quolan-log@dev-ttyLAB0.service")],
                       capture_output=True, text=True, timeout=60)
    said = [l for l in (r.stdout + r.stderr).splitlines() if "quolan-log" in l]
    assert r.returncode == 0 and not said, r.stdout + r.stderr


def test_logrotate_rotates_a_running_loggers_log_and_it_writes_on_into_a_new_one(tmp_path, ptypair):
    if not shutil.which("logrotate"):
        pytest.skip("logrotate is not installed")
    logdir = tmp_path / "log"
    logdir.mkdir()
    log = logdir / "board.log"
    proc = subprocess.Popen([binary("quolan"), "--headless", "-p", ptypair.a, "-b", "115200", "-L", str(log)],
                            cwd=str(tmp_path), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env={"PATH": os.environ["PATH"], "QUOLAN_COM1": ptypair.a})
    try:
        lines = [f"line {i:05d}" for i in range(4000)]
        done = threading.Event()

        def far_end():
            with open(ptypair.b, "wb", buffering=0) as far:
                for i in range(0, len(lines), 100):
                    far.write("".join(l + "\r\n" for l in lines[i:i + 100]).encode())
                    time.sleep(0.01)
            done.set()

        writer = threading.Thread(target=far_end)
        writer.start()
        wait_until(lambda: log.exists() and log.stat().st_size > 10_000, 10, what="a first part")
        # The shipped file, for this directory, telling this logger as the
        # unit's reload would.
        conf = open(LOGROTATE).read().replace("/var/log/quolan", str(logdir))
        conf = re.sub(r"systemctl reload .*", f"kill -HUP {proc.pid}", conf)
        (tmp_path / "logrotate.conf").write_text(conf)
        r = subprocess.run(["logrotate", "-f", "-s", str(tmp_path / "state"), str(tmp_path / "logrotate.conf")],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        writer.join(30)
        assert done.is_set()
        rotated = logdir / "board.log.1"
        assert rotated.exists()  # delaycompress: the first one stays as it is
        wait_until(lambda: log.exists() and b"line 03999" in log.read_bytes(), 10, what="the rest")
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(10) == 0
    finally:
        reap(proc)

    def texts(path):
        return [l.split(" ", 1)[1] for l in open(path).read().splitlines() if not l.startswith("#")]

    assert texts(rotated) + texts(log) == lines
