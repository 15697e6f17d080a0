"""Shared helpers of the benchmarks: a `talvo --serve` in its own data folder, and a plain
HTTP/1.1 client that keeps one connection alive, so the figures measure the server."""
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time


def read_address(line):
    """The printed address, http://<name>.localhost:<port>/?token=<token>, as (the Host header it
    names, port, token); None for any other line. The name is sent to 127.0.0.1, as a browser does."""
    match = re.match(r"http://([a-z2-7]+\.localhost):(\d+)/\?token=(\S+)", line)
    if not match:
        return None
    return "%s:%s" % (match.group(1), match.group(2)), int(match.group(2)), match.group(3)


class Server:
    def __init__(self, talvo):
        self.home = tempfile.mkdtemp(prefix="talvo-bench-")
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        self.process = subprocess.Popen([talvo, "--serve"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        line = self.process.stdout.readline().decode()
        address = read_address(line)
        if not address:
            self.stop()
            raise RuntimeError("talvo --serve printed: " + line)
        self.host, self.port, self.token = address
        self.data_dir = os.path.join(self.home, "data", "app.talvo.desktop")

    def memory_kib(self, key):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()

    def close(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)


# The shipped build's sign-in ports, inside the system's range for outgoing connections: a bench
# run beside the native tests must not hold one while a sign-in test needs it.
SIGN_IN_PORTS = range(47821, 47825)
# A socket's own range for the ports the system picks (Linux 6.3 and later; older ones refuse it).
IP_LOCAL_PORT_RANGE = 51


def connect(port, before_connect=None):
    """A loopback connection whose own port is none of the sign-in ports. The port is taken
    before connecting: a bound socket gives a wrong one back at once, where a connected one would
    keep it in TIME_WAIT."""
    for _ in range(64):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.setsockopt(socket.IPPROTO_IP, IP_LOCAL_PORT_RANGE, struct.pack("=I", (65535 << 16) | SIGN_IN_PORTS.stop))
        except OSError:
            pass
        s.bind(("127.0.0.1", 0))
        if s.getsockname()[1] in SIGN_IN_PORTS:
            s.close()
            continue
        if before_connect:
            before_connect(s)
        s.connect(("127.0.0.1", port))
        return s
    raise RuntimeError("no own port outside the sign-in ports")


class Connection:
    def __init__(self, server):
        self.server = server
        self.sock = connect(server.port)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def request_bytes(self, method, path, body=b"", headers=()):
        head = "%s %s HTTP/1.1\r\nHost: %s\r\n" % (method, path, self.server.host)
        for name, value in headers:
            head += "%s: %s\r\n" % (name, value)
        if method == "POST":
            head += "Content-Length: %d\r\n" % len(body)
        return (head + "\r\n").encode() + body

    def command_bytes(self, command, body=b"{}", content_type="application/json", headers=()):
        return self.request_bytes("POST", "/ipc/" + command, body,
                                  [("x-talvo-token", self.server.token), ("Content-Type", content_type)] + list(headers))

    def exchange(self, request):
        self.sock.sendall(request)
        return self.answer()

    def answer(self):
        data = self.pending
        while b"\r\n\r\n" not in data:
            data += self.recv()
        head, _, rest = data.partition(b"\r\n\r\n")
        length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
        while len(rest) < length:
            rest += self.recv()
        self.pending = rest[length:]
        return int(head[9:12]), rest[:length]

    def recv(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise RuntimeError("the server closed the connection")
        return chunk

    def close(self):
        self.sock.close()


def timed(fn, repeat):
    start = time.perf_counter()
    for _ in range(repeat):
        fn()
    return (time.perf_counter() - start) / repeat


def cores():
    return os.cpu_count()
