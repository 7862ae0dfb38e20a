"""Group audio for the simulated endpoint.

"BRDC" (start) and "BRDc" (stop) name the group an endpoint plays: 19 bytes,
type (4), MAC (6), group port (2, big-endian), multicast address (4), TTL
(2, little-endian), coding (1: 1 plain, 7 u-law). Each is logged field by
field. A "BRDC" for this endpoint's MAC with a multicast address and a port
makes it join that address on its interface and listen on that port; its
"BRDc" leaves again. Group audio arrives as datagrams on 1459 (broadcast or
to its address) and on the group port; each is logged whole with its arrival
time:

    GAUDIO port=P len=N from=A:p dst=D hex=...

It also sends its "IMIN" unasked to given addresses (--imin-to), for tests
of the host's multicast memberships.
"""

import socket
import struct
import time

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def add_arguments(p):
    p.add_argument("--imin-to", action="append", default=[], metavar="ADDR:PORT@SECONDS",
                   help="send the IMIN unasked to ADDR:PORT this many seconds after the start (repeatable)")


class GroupSide:
    def __init__(self, endpoint):
        self.endpoint = endpoint
        self.sockets = {}  # socket -> (address, port)
        self.start = time.monotonic()
        self.imin_plan = []
        for item in endpoint.args.imin_to:
            target, _, when = item.partition("@")
            address, _, port = target.rpartition(":")
            self.imin_plan.append((float(when or 0), address, int(port)))
        self.imin_plan.sort()

    def log(self, text):
        self.endpoint.log(text)

    def listeners(self):
        return list(self.sockets)

    def owns(self, sock):
        return sock in self.sockets

    def handle_brdc(self, data, src, dst):
        kind = data[:4].decode("latin-1")
        if len(data) != 19:
            self.log(f"BAD {kind} len={len(data)} from={src[0]}:{src[1]} dst={dst}")
            return
        mac = data[4:10]
        port = struct.unpack(">H", data[10:12])[0]
        group = socket.inet_ntoa(data[12:16])
        ttl = struct.unpack("<H", data[16:18])[0]
        coding = data[18]
        mine = mac == bytes(self.endpoint.record[0:6])
        self.log(f"{kind} mac={mac.hex(':')} port={port} group={group} ttl={ttl} coding={coding} "
                 f"mine={int(mine)} from={src[0]}:{src[1]} dst={dst}")
        if not mine:
            return
        if kind == "BRDC" and port and group != "0.0.0.0":
            self.join(group, port)
        elif kind == "BRDc":
            self.leave_all()

    def join(self, group, port):
        if (group, port) in self.sockets.values():
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        s.bind((group, port))
        mreq = socket.inet_aton(group) + socket.inet_aton(self.endpoint.address)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.sockets[s] = (group, port)
        self.log(f"GROUP JOINED group={group} port={port}")

    def leave_all(self):
        for s, (group, port) in list(self.sockets.items()):
            s.close()
            self.log(f"GROUP LEFT group={group} port={port}")
        self.sockets.clear()

    def audio(self, data, src, dst, port):
        self.log(f"GAUDIO port={port} len={len(data)} from={src[0]}:{src[1]} dst={dst} hex={data.hex()}")

    def on_socket(self, sock, data, src, dst):
        self.audio(data, src, dst, self.sockets[sock][1])

    def tick(self):
        """Sends the planned unasked IMINs whose time has come."""
        now = time.monotonic() - self.start
        while self.imin_plan and self.imin_plan[0][0] <= now:
            _, address, port = self.imin_plan.pop(0)
            e = self.endpoint
            e.sock.sendto(b"IMIN" + bytes(e.record[:e.length()]), (address, port))
            self.log(f"SENT UNASKED IMIN to={address}:{port}")
