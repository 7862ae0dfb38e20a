#!/usr/bin/env python3
"""endpoint-crowd: many simulated endpoints in one process, for the
library's stress and scale tests.

Each endpoint has its own MAC (--mac-base plus its index) and its own TCP
connection to the host's listening port. A connection sends its MAC
(10 2C) and name (10 2E), answers the version request (10 2A) with a banner
and its capability word, answers pings (10 06), and checks every settings
frame the host sends it (10 78 03 record, 10 78 09 audio profile): a frame
that names another endpoint's MAC is counted as misdirected, a byte that
does not start a frame the host may send as garbled. With --udp ADDRESS it
also answers "FIND" on UDP port 1459 with one "IMIN" per endpoint.

Signals drive the scenarios:
  SIGUSR1  every connection is dropped at once; all connect again after
           --reconnect-after seconds ("DROPPED n", then "ALL RUNNING n").
  SIGUSR2  churn: --churn-rate connections a second are closed and opened
           again for --churn-seconds ("CHURN DONE opened=.. refused=..").
  SIGTERM  the swarm writes its last "STATS end" line and ends.
With --flap each connection keeps repeating its MAC and name frames and
drops and reconnects at random moments.

A connection counts as refused when connecting fails or when the host
closes it before it asked for the banner (outside --flap). The log has
one line per event; "STATS ..." lines sum up. Written without any code of
the library, on purpose.
"""

import argparse
import random
import selectors
import signal
import socket
import struct
import sys
import time

from endpoint_tcp import frame_length

DLE = 0x10
BANNER = b"CONNECT-HV5 client v7.2.0.22.1-01.00-00.00"
CAPS = 0x0105
GROUP = "224.0.23.59"
UDP_PORT = 1459


def parse_mac(text):
    mac = bytes(int(x, 16) for x in text.split(":"))
    if len(mac) != 6:
        raise argparse.ArgumentTypeError("MAC needs 6 bytes")
    return mac


class Conn:
    def __init__(self, swarm, index):
        self.swarm = swarm
        base = int.from_bytes(swarm.args.mac_base, "big")
        self.mac = (base + index).to_bytes(6, "big")
        self.name = f"{swarm.args.name_prefix} {index}".encode("latin-1")[:48]
        self.sock = None
        self.state = "idle"  # idle, connecting, hello, running
        self.buf = bytearray()
        self.next_action = None  # (time, what)

    def mac_text(self):
        return self.mac.hex(":")

    def open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = s
        self.buf = bytearray()
        self.state = "connecting"
        self.swarm.opened += 1
        err = s.connect_ex(self.swarm.host)
        if err not in (0, 115):  # EINPROGRESS
            self.refused(f"connect error {err}")
            return
        self.swarm.sel.register(s, selectors.EVENT_WRITE, self)

    def refused(self, why):
        self.swarm.refused += 1
        self.swarm.log(f"REFUSED {self.mac_text()} {why}")
        self.close()
        # Tries again a moment later, so the endpoint is not lost.
        self.next_action = (time.monotonic() + 0.1, "open")

    def close(self):
        if self.sock is not None:
            try:
                self.swarm.sel.unregister(self.sock)
            except (KeyError, ValueError):
                pass
            self.sock.close()
            self.sock = None
        if self.state == "running":
            self.swarm.running -= 1
        self.state = "idle"

    def send(self, data):
        try:
            self.sock.send(bytes(data))
        except (BlockingIOError, OSError):
            pass

    def hello(self):
        self.send(bytes([DLE, 0x2C]) + self.mac + bytes([DLE, 0x2E, len(self.name)]) + self.name)

    def on_event(self, mask):
        if self.state == "connecting":
            err = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if err:
                self.refused(f"connect error {err}")
                return
            self.state = "hello"
            self.swarm.sel.modify(self.sock, selectors.EVENT_READ, self)
            self.hello()
            return
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            early = self.state != "running"
            if not early:
                self.swarm.log(f"CLOSED BY HOST {self.mac_text()}")
            self.close()
            if early and not self.swarm.args.flap:
                self.refused("closed by host before running")
            elif self.swarm.args.flap or self.swarm.args.reconnect_on_close:
                self.next_action = (time.monotonic() + 0.05, "open")
            return
        self.buf += data
        i = 0
        while i < len(self.buf):
            if self.buf[i] != DLE:
                self.swarm.garbled += 1
                self.swarm.log(f"GARBLED {self.mac_text()} byte=0x{self.buf[i]:02x}")
                i += 1
                continue
            n = frame_length(self.buf, i)
            if n is None:
                break
            self.handle(bytes(self.buf[i:i + n]))
            i += n
        del self.buf[:i]

    def handle(self, f):
        code = f[1]
        if code == 0x2A:
            # The capability word follows a moment later, in a segment of its
            # own, as the endpoints send it.
            self.send(BANNER)
            self.next_action = (time.monotonic() + 0.02, "caps")
            if self.state != "running":
                self.state = "running"
                self.swarm.running += 1
        elif code == 0x06:
            self.send(bytes([DLE, 0x06]))
        elif code == 0x78 and f[2] in (0x03, 0x09):
            body = f[5:]
            if bytes(body[0:6]) == self.mac:
                self.swarm.delivered += 1
            else:
                self.swarm.misdirected += 1
                self.swarm.log(f"MISDIRECTED to {self.mac_text()} sub={f[2]} for {bytes(body[0:6]).hex(':')}")

    def tick(self, now):
        if self.next_action is None or now < self.next_action[0]:
            return
        what = self.next_action[1]
        self.next_action = None
        if what == "open" and self.sock is None and self.swarm.open_allowed:
            self.open()
        elif what == "caps" and self.state == "running":
            self.send(bytes([DLE, 0x78, 0x00, 0x02, 0x00]) + struct.pack("<H", CAPS))
            if self.swarm.args.flap:
                self.next_action = (now + random.uniform(0.05, 0.15), "repeat")
        elif what == "repeat" and self.state == "running":
            self.hello()
            if random.random() < 0.1:
                self.close()
                self.next_action = (now + random.uniform(0.05, 0.3), "open")
            else:
                self.next_action = (now + random.uniform(0.05, 0.15), "repeat")


class Swarm:
    def __init__(self, args):
        self.args = args
        self.log_file = open(args.log, "a", buffering=1) if args.log else sys.stdout
        host, port = args.tcp.rsplit(":", 1)
        self.host = (host, int(port))
        self.sel = selectors.DefaultSelector()
        self.opened = self.refused = self.running = 0
        self.garbled = self.misdirected = self.delivered = 0
        self.open_allowed = True
        self.conns = [Conn(self, i) for i in range(args.count)]
        self.drop = self.churn = False
        self.udp = None
        if args.udp:
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            self.udp.bind(("0.0.0.0", UDP_PORT))
            mreq = socket.inet_aton(GROUP) + socket.inet_aton(args.udp)
            self.udp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
            self.udp.setblocking(False)
            self.sel.register(self.udp, selectors.EVENT_READ, None)
        signal.signal(signal.SIGUSR1, lambda *_: setattr(self, "drop", True))
        signal.signal(signal.SIGUSR2, lambda *_: setattr(self, "churn", True))
        self.ending = False
        signal.signal(signal.SIGTERM, lambda *_: setattr(self, "ending", True))

    def log(self, text):
        self.log_file.write(f"{time.monotonic():.3f} {text}\n")

    def stats(self, tag):
        self.log(f"STATS {tag} opened={self.opened} refused={self.refused} running={self.running} "
                 f"delivered={self.delivered} misdirected={self.misdirected} garbled={self.garbled}")

    def record(self, conn):
        r = bytearray(1024)
        r[0:6] = conn.mac
        r[7:11] = socket.inet_aton(self.args.udp)
        r[40], r[41] = 8, 0
        r[46:46 + len(conn.name)] = conn.name
        return bytes(r)

    def answer_udp(self):
        while True:
            try:
                data, src = self.udp.recvfrom(2048)
            except BlockingIOError:
                return
            if len(data) == 8 and data[:4] == b"FIND":
                for c in self.conns:
                    try:
                        self.udp.sendto(b"IMIN" + self.record(c), src)
                    except OSError:
                        pass

    def poll(self, timeout):
        for key, mask in self.sel.select(timeout):
            if key.data is None:
                self.answer_udp()
            else:
                key.data.on_event(mask)
        now = time.monotonic()
        for c in self.conns:
            c.tick(now)

    def wait_all_running(self, deadline):
        while self.running < len(self.conns) and time.monotonic() < deadline:
            self.poll(0.01)
        self.log(f"ALL RUNNING {self.running}")

    def run(self):
        deadline = time.monotonic() + self.args.lifetime
        self.log(f"READY count={len(self.conns)}")
        for c in self.conns:
            c.open()
        reported = False
        while time.monotonic() < deadline and not self.ending:
            self.poll(0.01)
            if not reported and self.running == len(self.conns):
                reported = True
                self.log(f"ALL RUNNING {self.running}")
                self.stats("start")
            if self.drop:
                self.drop = False
                self.open_allowed = False
                for c in self.conns:
                    c.close()
                    c.next_action = None
                self.log(f"DROPPED {len(self.conns)}")
                pause_end = time.monotonic() + self.args.reconnect_after
                while time.monotonic() < pause_end:
                    self.poll(0.01)
                self.open_allowed = True
                self.log(f"RECONNECTING {len(self.conns)}")
                for c in self.conns:
                    c.open()
                self.wait_all_running(deadline)
                self.stats("reconnect")
            if self.churn:
                self.churn = False
                self.run_churn(deadline)
        self.stats("end")

    def run_churn(self, deadline):
        """Closes the longest-running connection and opens it again,
        --churn-rate times a second."""
        rate = self.args.churn_rate
        end = min(deadline, time.monotonic() + self.args.churn_seconds)
        opened0, refused0 = self.opened, self.refused
        step = 1.0 / rate
        at = time.monotonic()
        k = 0
        while time.monotonic() < end:
            self.poll(0.002)
            if time.monotonic() >= at:
                at += step
                c = self.conns[k % len(self.conns)]
                k += 1
                if c.sock is not None:
                    c.close()
                c.next_action = None
                c.open()
        self.log(f"CHURN DONE opened={self.opened - opened0} refused={self.refused - refused0}")
        self.wait_all_running(deadline)
        self.stats("churn")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tcp", required=True, metavar="HOST:PORT")
    p.add_argument("--count", type=int, default=10)
    p.add_argument("--mac-base", type=parse_mac, default=parse_mac("02:54:42:10:00:00"))
    p.add_argument("--name-prefix", default="Swarm")
    p.add_argument("--udp", metavar="ADDRESS", help="answer FIND on UDP; ADDRESS is ours (for the group)")
    p.add_argument("--flap", action="store_true")
    p.add_argument("--reconnect-on-close", action="store_true",
                   help="connect again when the host closes a running connection")
    p.add_argument("--reconnect-after", type=float, default=1.0)
    p.add_argument("--churn-rate", type=float, default=30.0)
    p.add_argument("--churn-seconds", type=float, default=60.0)
    p.add_argument("--lifetime", type=float, default=300.0)
    p.add_argument("--seed", type=int, default=14)
    p.add_argument("--log")
    args = p.parse_args()
    random.seed(args.seed)
    try:
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * args.count + 64)), hard))
    except (ImportError, ValueError, OSError):
        pass
    Swarm(args).run()


if __name__ == "__main__":
    main()
