"""Network serial ports (rfc2217://HOST:PORT) end to end: against Debian's
ser2net and python3-serial's RFC 2217 port manager, each serving one end of a
socat pty pair on 127.0.0.1, and against small scripted servers for the
faults. Only 127.0.0.1 is contacted; every process started here is ended by
its own id."""
import os
import random
import shutil
import socket
import subprocess
import threading
import time

import pytest

from conftest import binary, noflush_library, wait_until

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
BINARY, SGA, COMPORT = 0, 3, 44


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True once something listens on 127.0.0.1:port (read from /proc, so
    that no probe connection disturbs the server)."""
    want = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as f:
        return any(line.split()[1] == want and line.split()[3] == "0A" for line in f.readlines()[1:])


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def random_bytes(n, seed):
    """n bytes in which every value occurs (0xFF included) once n >= 256."""
    rng = random.Random(seed)
    head = bytes(range(256))[:n]
    return head + bytes(rng.getrandbits(8) for _ in range(n - len(head)))


def env_for(spec):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QUOLAN_COM1=spec)
    for k in ("QUOLAN_COM2", "QUOLAN_COM3", "QUOLAN_COM4"):
        env.pop(k, None)
    return env


def tool(*args, spec, **kw):
    return subprocess.Popen([binary("rfc2217_tool"), *map(str, args)], env=env_for(spec),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def tool_run(*args, spec, timeout=30, stdin=""):
    p = tool(*args, spec=spec, stdin=subprocess.PIPE)
    try:
        out, _ = p.communicate(stdin, timeout=timeout)
    finally:
        stop(p)
    return p.returncode, out


def read_line(proc, timeout=10):
    """The next line of a running tool's output, within `timeout`."""
    box = []
    t = threading.Thread(target=lambda: box.append(proc.stdout.readline()), daemon=True)
    t.start()
    t.join(timeout)
    assert box, "no output in time"
    return box[0].strip()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Ser2net:
    """ser2net 4 on 127.0.0.1:port, RFC 2217 over Telnet, serving `device`
    (a pty: its flush at the end is made harmless, see noflush_library)."""

    def __init__(self, directory, device, kick=True):
        if not shutil.which("ser2net"):
            pytest.fail("ser2net is missing (scripts/test installs it)")
        self.port = free_port()
        config = os.path.join(directory, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("%YAML 1.1\n---\n"
                    "connection: &quolan\n"
                    f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                    f"  connector: serialdev,{device},9600n81,local\n"
                    "  options:\n"
                    f"    kickolduser: {'true' if kick else 'false'}\n")
        self.proc = subprocess.Popen(
            ["ser2net", "-n", "-u", "-c", config, "-P", os.path.join(directory, "ser2net.pid")],
            env={**os.environ, "LD_PRELOAD": noflush_library()},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: listening(self.port) or self.proc.poll() is not None, 10, what="ser2net")
        assert self.proc.poll() is None, "ser2net did not start"
        self.spec = f"rfc2217://127.0.0.1:{self.port}"

    def close(self):
        stop(self.proc)


# A second, independent server: python3-serial's port manager over a pty,
# whose modem-line calls (ENOTTY on a pty) are let go.
PYSERVER = r'''
import socket, sys, termios, threading
import serial, serial.rfc2217

class PtySerial(serial.Serial):
    # A pty takes no data bits or parity but 8N (this kernel says EINVAL):
    # apply the rest, and keep answering what was asked.
    def _reconfigure_port(self, force_update=False):
        try: super()._reconfigure_port(force_update)
        except termios.error:
            bits, parity = self._bytesize, self._parity
            self._bytesize, self._parity = 8, "N"
            try: super()._reconfigure_port(force_update)
            finally: self._bytesize, self._parity = bits, parity
    def _update_rts_state(self):
        try: super()._update_rts_state()
        except OSError: pass
    def _update_dtr_state(self):
        try: super()._update_dtr_state()
        except OSError: pass
    def _line(name):
        def get(self):
            try: return getattr(serial.Serial, name).fget(self)
            except OSError: return False
        return property(get)
    cts, dsr, ri, cd = _line("cts"), _line("dsr"), _line("ri"), _line("cd")

port = PtySerial(sys.argv[1], 9600, timeout=0.05)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[2])))
listener.listen(1)
while True:
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    class Link:
        def write(self, data): conn.sendall(data)
    manager = serial.rfc2217.PortManager(port, Link())
    done = threading.Event()
    def to_net():
        while not done.is_set():
            data = port.read(port.in_waiting or 1)
            try:
                if data: conn.sendall(b"".join(manager.escape(data)))
                manager.check_modem_lines()
            except OSError:
                break
    t = threading.Thread(target=to_net, daemon=True)
    t.start()
    while True:
        try: data = conn.recv(65536)
        except OSError: data = b""
        if not data: break
        port.write(b"".join(manager.filter(data)))
    done.set()
    t.join()
    conn.close()
'''


class PySerialServer:
    def __init__(self, directory, device):
        script = os.path.join(directory, "pyserver.py")
        with open(script, "w") as f:
            f.write(PYSERVER)
        self.port = free_port()
        self.proc = subprocess.Popen(["/usr/bin/python3", script, device, str(self.port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: listening(self.port) or self.proc.poll() is not None, 10, what="server")
        assert self.proc.poll() is None, "the python3-serial server did not start"
        self.spec = f"rfc2217://127.0.0.1:{self.port}"

    def close(self):
        stop(self.proc)


@pytest.fixture(params=["ser2net", "pyserial"])
def server(request, ptypair, tmp_path):
    """A network server on pty end a; the test speaks to pty end b directly."""
    kind = Ser2net if request.param == "ser2net" else PySerialServer
    s = kind(str(tmp_path), ptypair.a)
    yield s
    s.close()


@pytest.fixture
def ser2net(ptypair, tmp_path):
    s = Ser2net(str(tmp_path), ptypair.a)
    yield s
    s.close()


def copy(tmp_path, data, sender_spec, receiver_spec, slow=0):
    src = tmp_path / "src.bin"
    dst = tmp_path / "dst.bin"
    src.write_bytes(data)
    receiver = tool("recv", dst, len(data), 9600, slow, spec=receiver_spec)
    try:
        assert read_line(receiver) == "ready"
        rc, out = tool_run("send", src, spec=sender_spec, timeout=60)
        assert rc == 0, out
        receiver.wait(60)
        out = receiver.stdout.read()
    finally:
        stop(receiver)
    assert receiver.returncode == 0, out
    assert dst.read_bytes() == data
    return out


@pytest.mark.parametrize("size", [100000, 1 << 20])
@pytest.mark.parametrize("direction", ["to network", "from network"])
def test_kit_copies_bytes_exactly_through_the_server(server, ptypair, tmp_path, size, direction):
    data = random_bytes(size, size)
    if direction == "to network":
        copy(tmp_path, data, ptypair.b, server.spec)
    else:
        copy(tmp_path, data, server.spec, ptypair.b)


def test_full_receive_ring_holds_the_bytes_in_tcp(ser2net, ptypair, tmp_path):
    # The receiver takes 1000 bytes every 5 ms and holds the port for a second
    # half way: the ring never goes past its size, the count stands still
    # while held, and nothing is lost.
    data = random_bytes(300000, 7)
    out = copy(tmp_path, data, ptypair.b, ser2net.spec, slow=5)
    held = next(l for l in out.splitlines() if l.startswith("held")).split()
    assert held[1] == held[2], out
    received = next(l for l in out.splitlines() if l.startswith("received")).split()
    assert int(received[3]) <= 4000


def stty(path):
    return subprocess.run(["stty", "-F", path, "-a"], capture_output=True, text=True,
                          timeout=10).stdout


@pytest.mark.parametrize("baud,parity,stopbits,data,stopflag", [
    (19200, 2, 2, 7, "cstopb"),   # even parity, 7 data bits
    (2400, 1, 1, 5, "-cstopb"),   # odd, 5
    (4800, 4, 2, 6, "cstopb"),    # mark, 6
    (1200, 3, 1, 8, "-cstopb"),   # space, 8
])
def test_line_settings_reach_the_device(server, ptypair, baud, parity, stopbits, data, stopflag):
    # sersetline gives 0 only when the server answered each value as asked, so
    # data bits and parity (which a pty does not keep) are checked in its
    # answers; speed and stop bits are read back from the pty it holds.
    p = tool("line", baud, parity, stopbits, data, spec=server.spec, stdin=subprocess.PIPE)
    try:
        assert read_line(p) == "setline 0"
        flags = stty(ptypair.a).split()
        assert f"speed {baud} baud;" in stty(ptypair.a)
        assert stopflag in flags
    finally:
        p.stdin.close()
        p.wait(10)
        stop(p)


class Recorder:
    """A TCP relay that keeps what the server says, to read its answers."""

    def __init__(self, target_port):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.spec = f"rfc2217://127.0.0.1:{self.port}"
        self.heard = bytearray()
        self.target = target_port
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import select
        client, _ = self.listener.accept()
        upstream = socket.create_connection(("127.0.0.1", self.target))
        ends = {client: upstream, upstream: client}
        while True:
            ready, _, _ = select.select(list(ends), [], [], 10)
            if not ready:
                break
            for s in ready:
                data = s.recv(65536)
                if not data:
                    client.close()
                    upstream.close()
                    return
                if s is upstream:
                    self.heard += data
                ends[s].sendall(data)


def test_ser2net_answers_data_bits_and_parity_as_asked(ser2net):
    relay = Recorder(ser2net.port)
    rc, out = tool_run("line", 9600, 2, 1, 7, spec=relay.spec, stdin="\n")
    assert "setline 0" in out
    relay.thread.join(10)
    heard = bytes(relay.heard)
    assert bytes([IAC, SB, COMPORT, 102, 7, IAC, SE]) in heard      # 7 data bits
    assert bytes([IAC, SB, COMPORT, 103, 3, IAC, SE]) in heard      # even parity
    assert bytes([IAC, SB, COMPORT, 101, 0, 0, 0x25, 0x80, IAC, SE]) in heard


class ScriptedServer:
    """One-connection-at-a-time Telnet com port server with a chosen fault."""

    def __init__(self, mode, payload=b""):
        self.mode = mode
        self.payload = payload
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.spec = f"rfc2217://127.0.0.1:{self.port}"
        self.data = bytearray()   # data bytes the client sent
        self.commands = []        # (command, value bytes)
        self.conn = None
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.done.set()
        for s in (self.conn, self.listener):
            try:
                # shutdown wakes the thread blocked in accept or recv; close alone does not.
                s and s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            if s:
                s.close()
        self.thread.join(5)

    def send(self, data):
        self.conn.sendall(data)

    def serve(self):
        try:
            while not self.done.is_set():
                self.conn, _ = self.listener.accept()
                if self.mode == "close":
                    self.conn.close()
                    continue
                self.session()
        except OSError:
            pass

    def session(self):
        state, sb = "data", bytearray()
        verb = 0
        if self.mode not in ("silent",):
            for opt in (BINARY, SGA):
                self.send(bytes([IAC, WILL, opt]))
        while True:
            chunk = self.conn.recv(4096)
            if not chunk:
                return
            if self.mode == "silent":
                continue
            out = bytearray()
            for b in chunk:
                if state == "data":
                    if b == IAC:
                        state = "iac"
                    else:
                        self.data.append(b)
                elif state == "iac":
                    if b == IAC:
                        self.data.append(b)
                        state = "data"
                    elif b in (WILL, WONT, DO, DONT):
                        verb, state = b, "opt"
                    elif b == SB:
                        sb, state = bytearray(), "sb"
                    else:
                        state = "data"
                elif state == "opt":
                    state = "data"
                    if verb == WILL:
                        refuse = b != COMPORT and b not in (BINARY, SGA) or \
                            (b == COMPORT and self.mode == "refuse")
                        out += bytes([IAC, DONT if refuse else DO, b])
                elif state == "sb":
                    if b == IAC:
                        state = "sbiac"
                    else:
                        sb.append(b)
                elif state == "sbiac":
                    if b == SE:
                        state = "data"
                        out += self.answer(sb)
                    else:
                        sb.append(b)
                        state = "sb"
            if out:
                self.send(bytes(out))
            if self.payload and self.commands:
                self.send(self.payload.replace(b"\xff", b"\xff\xff"))
                self.payload = b""

    def answer(self, sb):
        if len(sb) < 2 or sb[0] != COMPORT:
            return b""
        cmd, value = sb[1], bytes(sb[2:])
        self.commands.append((cmd, value))
        if self.mode == "noacks":
            return b""
        if self.mode == "eight bits only" and cmd == 2:
            value = b"\x08"
        if cmd not in (1, 2, 3, 4, 5):
            return b""
        return bytes([IAC, SB, COMPORT, cmd + 100]) + value.replace(b"\xff", b"\xff\xff") + \
            bytes([IAC, SE])


@pytest.fixture
def scripted(request):
    servers = []

    def make(mode, payload=b""):
        s = ScriptedServer(mode, payload)
        servers.append(s)
        return s
    yield make
    for s in servers:
        s.close()


def test_nobody_listening_is_refused_in_words():
    rc, out = tool_run("open", spec=f"rfc2217://127.0.0.1:{free_port()}")
    assert out.startswith("open -14 ") and "connection refused" in out, out


@pytest.mark.parametrize("spec,words", [
    ("rfc2217://127.0.0.1", "no port"),
    ("rfc2217://:4000", "no host"),
    ("rfc2217://127.0.0.1:99999", "1 to 65535"),
    ("rfc2217://127.0.0.1:12ab", "1 to 65535"),
    ("rfc2217://::1:4000", "brackets"),
])
def test_malformed_address_is_refused_before_any_connection(spec, words):
    rc, out = tool_run("open", spec=spec)
    assert out.startswith("open -14 ") and words in out and "rfc2217://HOST:PORT" in out, out


@pytest.mark.parametrize("mode,words", [
    ("close", "closed the connection"),
    ("silent", "no RFC 2217 answer"),
    ("refuse", "refuses com port control"),
])
def test_server_faults_fail_the_open_with_a_reason(scripted, mode, words):
    s = scripted(mode)
    start = time.monotonic()
    rc, out = tool_run("open", spec=s.spec)
    assert out.startswith("open -14 ") and words in out, out
    assert time.monotonic() - start < 6


@pytest.mark.alone
def test_connect_attempt_is_bounded_in_time():
    # A listener whose queue is full drops further connection attempts, like
    # a host that does not answer.
    with socket.socket() as full:
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        port = full.getsockname()[1]
        waiting = []
        for _ in range(3):
            w = socket.socket()
            w.setblocking(False)
            w.connect_ex(("127.0.0.1", port))
            waiting.append(w)
        time.sleep(0.2)
        start = time.monotonic()
        rc, out = tool_run("open", spec=f"rfc2217://127.0.0.1:{port}", timeout=20)
        took = time.monotonic() - start
        for w in waiting:
            w.close()
    assert out.startswith("open -14 ") and "no answer" in out, out
    assert 4 <= took < 9


def test_server_that_never_answers_settings_costs_a_bounded_wait(scripted, tmp_path):
    # Like ser2net on a device without modem lines: no answers at all to the
    # com port requests. The open waits once, then data flows both ways.
    payload = random_bytes(5000, 3)
    s = scripted("noacks", payload)
    start = time.monotonic()
    p = tool("recv", tmp_path / "got", len(payload), spec=s.spec)
    try:
        assert read_line(p) == "ready"
        assert time.monotonic() - start < 4
        p.wait(20)
    finally:
        stop(p)
    assert (tmp_path / "got").read_bytes() == payload
    s.data.clear()
    src = tmp_path / "out"
    src.write_bytes(payload)
    start = time.monotonic()
    rc, out = tool_run("send", src, spec=s.spec)
    assert rc == 0, out
    assert time.monotonic() - start < 4
    wait_until(lambda: bytes(s.data) == payload, 10, what="data at the server")


def test_refused_setting_is_a_bad_parameter_with_the_port_kept(scripted):
    s = scripted("eight bits only")
    rc, out = tool_run("line", 9600, 0, 1, 7, spec=s.spec, stdin="\n")
    assert "setline -7 " in out and "refused 7 data bits" in out, out
    # The line was put back: the last data-size request asks for 8 again.
    sizes = [v for c, v in s.commands if c == 2]
    assert sizes[-1] == b"\x08"


def test_modem_lines_follow_the_servers_notices(scripted):
    s = scripted("acks")
    p = tool("modem", spec=s.spec, stdin=subprocess.PIPE)
    try:
        assert read_line(p) == "modem 0000"
        s.send(bytes([IAC, SB, COMPORT, 107, 0x30 | 0x03, IAC, SE]))   # CTS DSR (+ deltas)
        assert read_line(p) == "modem 1100"
        s.send(bytes([IAC, SB, COMPORT, 107, 0xC0, IAC, SE]))          # CD RI
        assert read_line(p) == "modem 0011"
        # The mask asked for every change.
        assert (11, b"\xff") in s.commands
    finally:
        p.stdin.close()
        p.wait(10)
        stop(p)


@pytest.mark.alone
def test_server_going_away_costs_no_cpu(scripted):
    s = scripted("acks")
    p = tool("modem", spec=s.spec, stdin=subprocess.PIPE)
    try:
        assert read_line(p) == "modem 0000"
        s.conn.shutdown(socket.SHUT_RDWR)
        time.sleep(0.5)
        before = cpu_seconds(p.pid)
        time.sleep(3)
        used = cpu_seconds(p.pid) - before
        assert p.poll() is None, "the program ended"
        assert used < 0.3, f"{used} s of CPU in 3 s after the server went away"
    finally:
        p.stdin.close()
        p.wait(10)
        stop(p)


def quolan(args, spec, cwd):
    return subprocess.Popen([binary("quolan"), *args], env=env_for(spec), cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


@pytest.mark.parametrize("size", [0, 100000, 1 << 20])
@pytest.mark.parametrize("network_side", ["sender", "receiver"])
def test_transfer_mode_copies_files_through_the_server(server, ptypair, tmp_path, size,
                                                      network_side):
    # Two quolan processes, one on the network port, the other on the pty's
    # far end; the network side starts first so that the server holds its pty.
    send_dir, recv_dir = tmp_path / "send", tmp_path / "recv"
    send_dir.mkdir()
    recv_dir.mkdir()
    data = random_bytes(size, size + 1)
    (send_dir / "data.bin").write_bytes(data)
    sender_spec, receiver_spec = (server.spec, ptypair.b) if network_side == "sender" else \
        (ptypair.b, server.spec)
    sides = {"sender": (["T", "data.bin", "1"], sender_spec, send_dir),
             "receiver": (["R", "x", "1"], receiver_spec, recv_dir)}
    other = "receiver" if network_side == "sender" else "sender"
    first = quolan(*sides[network_side])
    second = None
    try:
        assert read_line(first).startswith("Waiting for")
        second = quolan(*sides[other])
        outs = {}
        for name, proc in ((network_side, first), (other, second)):
            out, _ = proc.communicate(timeout=120)
            outs[name] = out
            assert proc.returncode == 0, out
        for out in outs.values():
            assert out.rstrip().splitlines()[-1] == "File transfer done.  OK", out
    finally:
        stop(first)
        if second:
            stop(second)
    assert (recv_dir / "data.bin").read_bytes() == data


def test_list_ports_shows_network_ports():
    env = env_for("rfc2217://127.0.0.1:7001")
    env["QUOLAN_COM2"] = "rfc2217://lab-server"
    p = subprocess.run([binary("quolan"), "--list-ports"], env=env, capture_output=True, text=True,
                       timeout=10)
    assert p.returncode == 0
    lines = p.stdout.splitlines()
    com1 = next(l for l in lines if l.startswith("COM1"))
    com2 = next(l for l in lines if l.startswith("COM2"))
    assert "rfc2217://127.0.0.1:7001" in com1 and "network serial port" in com1
    assert "not a network address" in com2 and "no port" in com2


def test_busy_server_port_is_refused_with_a_reason(ptypair, tmp_path):
    # ser2net says "Port already in use" and hangs up; as it closes with our
    # requests unread, its kernel may reset the link before the words leave,
    # so they are not looked for here.
    server = Ser2net(str(tmp_path), ptypair.a, kick=False)
    first = tool("modem", spec=server.spec, stdin=subprocess.PIPE)
    try:
        assert read_line(first) == "modem 0000"
        rc, out = tool_run("open", spec=server.spec)
        assert out.startswith("open -14 ") and "the server closed the connection" in out, out
    finally:
        first.stdin.close()
        first.wait(10)
        stop(first)
        server.close()
