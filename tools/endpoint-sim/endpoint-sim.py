#!/usr/bin/env python3
"""A simulated intercom endpoint for tests.

It behaves as one endpoint on its own IPv4 address: it listens on UDP 1459
and on the group 224.0.23.59, answers "FIND" with "IMIN" and its record,
"SETT" with "SETC" (storing the record), "SETA" with "IMIA", can demand a
challenge ("CHAL"/"RESP") with a password, and logs every datagram it
receives, one line each, so a test can see exactly what arrived.

It is written independently of the library on purpose (Python standard
library only): it is the peer that catches the library's mistakes.
Run one instance per network namespace.
"""

import argparse
import hashlib
import os
import random
import select
import signal
import socket
import struct
import sys
import time

import endpoint_group  # "BRDC" and group audio, next to this program
import endpoint_firmware  # firmware and WiFi settings, next to this program
import endpoint_tcp  # the TCP side, next to this program

PORT = 1459
GROUP = "224.0.23.59"
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux value; older Pythons lack the name
REALM = "KOVA"

# The three MAC prefixes the endpoints' records may carry: the reset prefix,
# then the two endpoint prefixes. Kept in step with the library's table
# (a test compares the two).
MAC_PREFIXES = [bytes([0xFF, 0xFF, 0xFF]), bytes([0x02, 0x54, 0x42]), bytes([0x0A, 0x54, 0x42])]

FIND_BODY = bytes([0x23, 0x45, 0x01, 0x18])
REPEAT = {"FIND": 1, "SETT": 3, "FIRM": 7, "FWRD": 11}


def record_length(version, sub):
    """Valid length of a configuration record by its version bytes."""
    if version == 3:
        if sub == 66 or sub >= 68:
            return 117
        if sub in (4, 67):
            return 44
        return 42
    return {4: 144, 5: 144 if sub <= 2 else 192, 6: 512,
            7: 512 if sub == 0 else 1024, 8: 1024}.get(version, 42)


def md5hex(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest(user, password, nonce):
    return md5hex(md5hex(f"{user}:{REALM}:{password}") + ":" + nonce + ":" + md5hex("AUTHENTICATE:"))


def parse_mac(text):
    mac = bytes(int(x, 16) for x in text.split(":"))
    if len(mac) != 6:
        raise argparse.ArgumentTypeError("MAC needs 6 bytes")
    return mac


class Endpoint:
    def __init__(self, args):
        self.args = args
        self.address = args.address
        self.log_file = open(args.log, "a", buffering=1) if args.log else sys.stdout
        if args.record_file:
            with open(args.record_file, "rb") as f:
                self.record = bytearray(f.read()[:1024])
            self.record.extend(bytes(1024 - len(self.record)))
        else:
            self.record = self.build_record()
        if args.profiles:
            self.record[137] |= 0x40
        # The current audio profile: sent as "IMIA" after each "IMIN".
        self.profile = None
        if args.profile_file:
            with open(args.profile_file, "rb") as f:
                self.profile = f.read()
            if len(self.profile) != 462:
                raise SystemExit(f"{args.profile_file}: {len(self.profile)} bytes, a profile block has 462")
        self.password = args.password
        self.authorized = None  # command allowed once after a good RESP
        self.nonce = None
        # The last few nonces sent: a request that reaches the endpoint
        # twice (broadcast and group) is challenged twice, and the host
        # answers each challenge it gets, so an answer to an earlier one of
        # them still counts.
        self.recent_nonces = []
        self.challenges = 0
        self.late = []  # (when, datagram, destination) of answers sent late
        # One socket for unicast to this endpoint's own address, and one each
        # for broadcast and the group, shared (address reuse) with any other
        # endpoint in the same namespace.
        self.sock = self.bound(self.address, reuse=False)
        self.listeners = [self.sock, self.bound("255.255.255.255", reuse=True),
                          self.bound(GROUP, reuse=True)]
        mreq = socket.inet_aton(GROUP) + socket.inet_aton(self.address)
        self.listeners[2].setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(self.address))
        self.group = endpoint_group.GroupSide(self)
        # --chal-to: challenges sent unasked, as if the host had sent a command.
        self.started = time.monotonic()
        self.chal_plan = []
        for item in args.chal_to:
            target, _, when = item.partition("@")
            address, _, port = target.rpartition(":")
            self.chal_plan.append((float(when or 0), address, int(port)))
        self.chal_plan.sort()
        if args.dump_record:
            with open(args.dump_record, "wb") as f:
                f.write(bytes(self.record[:self.length()]))

    def bound(self, address, reuse):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if reuse:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        s.bind((address, PORT))
        return s

    def build_record(self):
        a = self.args
        r = bytearray(1024)
        r[0:6] = a.mac
        r[7:11] = socket.inet_aton(a.address)
        r[40], r[41] = a.version
        name = a.name.encode("latin-1")[:47]
        r[46:46 + len(name)] = name
        r[115] = 2
        r[122] = 22
        if a.password:
            r[113] |= 0x40
            pw = a.password.encode("latin-1")[:15]
            r[152:152 + len(pw)] = pw
        r[137] |= 0x80
        r[140] |= 0x08 | 0x10
        if a.sip:
            r[192] |= 0x01
        return r

    def store_profile(self, block, how):
        """Keeps a profile block received for this endpoint."""
        self.profile = bytes(block)
        number = block[6] | block[7] << 8
        name = bytes(block[14:78]).split(b"\0", 1)[0].decode("latin-1")
        # The file first: a reader that saw the line finds the block.
        if self.args.profile_out:
            with open(self.args.profile_out, "wb") as f:
                f.write(self.profile)
        self.log(f"PROFILE STORED by={how} number={number} name={name}")
        self.log(f"SETTINGS kind=profile via={'TCP' if how == 'TCP' else 'UDP'}")

    def length(self):
        return record_length(self.record[40], self.record[41])

    def name(self):
        raw = bytes(self.record[46:46 + 48])
        return raw.split(b"\0", 1)[0].decode("latin-1")

    def log(self, text):
        self.log_file.write(f"{time.monotonic():.3f} {text}\n")

    def send(self, data, dest):
        mode = self.args.misbehave
        if mode == "silent":
            self.log(f"SILENT {data[:4].decode('latin-1')} to={dest[0]}:{dest[1]}")
            return
        if mode == "truncate":
            data = data[:max(4, len(data) // 3)]
        self.sock.sendto(data, dest)
        self.log(f"SENT {data[:4].decode('latin-1')} len={len(data)} to={dest[0]}:{dest[1]}")

    def challenge(self, command, dest):
        self.challenges += 1
        self.nonce = "".join(random.choice("0123456789abcdef") for _ in range(32))
        self.recent_nonces = (self.recent_nonces + [self.nonce])[-4:]
        chal = b"CHAL" + bytes(self.record[0:6]) + bytes([command]) + self.nonce.encode()
        self.send(chal, dest)
        self.log(f"CHAL command={command} nonce={self.nonce}")

    def allowed(self, kind, dest):
        """Whether a command may run now; challenges it otherwise."""
        if not self.password:
            return True
        if self.args.challenge_only and kind not in self.args.challenge_only.split(","):
            return True
        if self.authorized == kind:
            self.authorized = None
            return True
        self.challenge(REPEAT[kind], dest)
        return False

    def hostile_burst(self, dest):
        """Malformed datagrams of every kind, before the real answer."""
        mac = bytes(self.record[0:6])
        bad = [b"", b"IM", b"IMIN", b"CHAL" + mac, b"IMIA" + mac + bytes(20),
               b"IMI2" + bytes(100), b"IMIW" + mac + bytes(30), b"SETC" + bytes(60),
               b"IMIN" + bytes(self.record[:300]), b"\xff\x00\x10\x7f" + bytes(500),
               b"ABCD" + bytes(50)]
        unterminated = bytearray(self.record)
        unterminated[40], unterminated[41] = 8, 0
        unterminated[46:46 + 200] = b"N" * 200
        bad.append(b"IMIN" + bytes(unterminated) + b"trailing")
        rng = random.Random(1459)
        for _ in range(self.args.hostile):
            bad.append(bytes(rng.randrange(256) for _ in range(rng.randrange(0, 1100))))
        for d in bad:
            self.sock.sendto(d, dest)
        self.log(f"HOSTILE sent={len(bad)}")

    def handle(self, data, src, dst):
        kind = data[:4].decode("latin-1", "replace")
        if kind in ("BRDC", "BRDc"):
            self.group.handle_brdc(data, src, dst)
            return
        if kind not in ("FIND", "SETT", "FWRD", "SETA", "RESP", "FIRM", "FIRS", "SETW"):
            # Anything else on the port is group audio.
            self.group.audio(data, src, dst, PORT)
        self.log(f"RECV {kind if kind.isalnum() else '?'} len={len(data)} from={src[0]}:{src[1]} "
                 f"dst={dst} hex={data[:64].hex()}")
        if kind == "FIRM" and self.password and not self.allowed("FIRM", src):
            return
        if self.firmware.on_datagram(kind, data, src):
            return
        if kind == "FIND":
            if len(data) != 8 or data[4:8] != FIND_BODY:
                self.log("BAD FIND")
                return
            if self.args.hostile:
                self.hostile_burst(src)
            if self.allowed("FIND", src):
                self.send(b"IMIN" + bytes(self.record[:self.length()]), src)
                if self.profile is not None:
                    self.send(b"IMIA" + self.profile, src)
        elif kind == "SETT":
            body = data[4:]
            if len(body) < 42 or bytes(body[0:6]) != bytes(self.record[0:6]):
                self.log("SETT not for me")
                return
            need = record_length(body[40], body[41])
            if len(body) != need:
                self.log(f"BAD SETT length={len(body)} need={need}")
                return
            if not self.allowed("SETT", src):
                return
            self.record[:need] = body
            self.record[need:] = bytes(1024 - need)
            if self.args.name_bytes is not None:
                # An endpoint with a shorter name field: it keeps the first
                # bytes only.
                kept = self.args.name_bytes
                self.record[46 + kept:46 + 48] = bytes(48 - kept)
            if self.record[113] & 0x40:
                self.password = bytes(self.record[152:168]).split(b"\0", 1)[0].decode("latin-1")
            else:
                self.password = ""
            if self.args.record_out:
                # Whole or absent: a reader never sees the file half written.
                part = self.args.record_out + ".part"
                with open(part, "wb") as f:
                    f.write(bytes(self.record[:need]))
                os.replace(part, self.args.record_out)
            self.log(f"STORED name={self.name()} length={need} password={self.password}")
            self.log("SETTINGS kind=record via=UDP")
            if self.args.setc_delay > 0:
                # A slow endpoint: the answer comes late (the record is
                # stored already, and a find meanwhile reports it).
                self.late.append((time.monotonic() + self.args.setc_delay,
                                  b"SETC" + bytes(self.record[:need]), src))
                self.log(f"SETC DELAYED seconds={self.args.setc_delay}")
            else:
                self.send(b"SETC" + bytes(self.record[:need]), src)
        elif kind == "FWRD":
            if len(data) != 16 or bytes(data[4:10]) != bytes(self.record[0:6]):
                self.log(f"BAD FWRD len={len(data)}")
                return
            address = ".".join(str(b) for b in data[10:14])
            port = struct.unpack(">H", data[14:16])[0]
            if not self.allowed("FWRD", src):
                return
            self.log(f"FWRD mac={data[4:10].hex(':')} address={address} port={port} dst={dst}")
        elif kind == "SETA":
            if len(data) != 466:
                self.log(f"BAD SETA length={len(data)}")
                return
            if bytes(data[4:10]) != bytes(self.record[0:6]):
                self.log("SETA not for me")
                return
            self.store_profile(data[4:], "SETA")
            self.send(b"IMIA" + data[4:], src)
        elif kind == "RESP" and getattr(self, "reflect_target", None) is not None:
            # --reflect-challenge udp: the host's answer to its own challenge.
            target, self.reflect_target = self.reflect_target, None
            target.log(f"RECV HOST ANSWER {data[11:43].decode('latin-1', 'replace')} to the handed-back challenge")
            target.pending_answer = data[11:43].decode("latin-1", "replace")
        elif kind == "RESP":
            if len(data) != 43 or bytes(data[4:10]) != bytes(self.record[0:6]) or self.nonce is None:
                self.log("BAD RESP")
                return
            command = data[10]
            answer = data[11:43].decode("latin-1", "replace")
            expected = digest(self.name(), self.password, self.nonce)
            ok = any(answer == digest(self.name(), self.password, n) for n in self.recent_nonces)
            self.log(f"RESP {'ok' if ok else 'bad'} command={command} answer={answer} expected={expected}")
            if ok:
                self.authorized = {1: "FIND", 3: "SETT", 7: "FIRM", 11: "FWRD"}.get(command)
                self.nonce = None
                self.recent_nonces = []

    def run(self):
        self.log(f"READY address={self.address} mac={self.record[0:6].hex(':')} name={self.name()}")
        deadline = time.monotonic() + self.args.lifetime
        while time.monotonic() < deadline:
            self.group.tick()
            now = time.monotonic()
            for item in [x for x in self.late if x[0] <= now]:
                self.late.remove(item)
                self.send(item[1], item[2])
            while self.chal_plan and self.chal_plan[0][0] <= time.monotonic() - self.started:
                _, address, port = self.chal_plan.pop(0)
                self.challenge(self.args.chal_command, (address, port))
                self.log(f"SENT UNASKED CHAL to={address}:{port}")
            ready, _, _ = select.select(self.listeners + self.group.listeners(), [], [], 0.05)
            for sock in ready:
                data, anc, _, src = sock.recvmsg(4096, socket.CMSG_SPACE(12))
                dst = "?"
                for level, type_, cdata in anc:
                    if level == socket.IPPROTO_IP and type_ == IP_PKTINFO and len(cdata) >= 12:
                        dst = socket.inet_ntoa(cdata[8:12])
                if self.group.owns(sock):
                    self.group.on_socket(sock, data, src, dst)
                else:
                    self.handle(data, src, dst)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--address", help="this endpoint's IPv4 address")
    p.add_argument("--mac", type=parse_mac, default=parse_mac("02:54:42:00:00:01"))
    p.add_argument("--name", default="Endpoint")
    p.add_argument("--version", default="8.0",
                   type=lambda t: tuple(int(x) for x in t.split(".")), help="record version V.S")
    p.add_argument("--password", default="")
    p.add_argument("--sip", action="store_true", help="allow SIP calls (byte 192 bit 0)")
    p.add_argument("--record-file", help="take the record from this file")
    p.add_argument("--dump-record", help="write the starting record (its valid length) here")
    p.add_argument("--record-out", help="write the stored record here after a SETT")
    p.add_argument("--log", help="append received/sent lines here (default stdout)")
    p.add_argument("--misbehave", choices=["none", "silent", "truncate"], default="none")
    p.add_argument("--setc-delay", type=float, default=0.0,
                   help="answer a SETT this many seconds late (the record is stored at once)")
    p.add_argument("--name-bytes", type=int, choices=range(0, 49), metavar="0-48",
                   help="keep only this many bytes of a name a SETT brings")
    p.add_argument("--challenge-only",
                   help="with --password, challenge only these commands (comma list: FIND,SETT,FIRM,FWRD)")
    p.add_argument("--hostile", type=int, default=0,
                   help="before each IMIN, send malformed datagrams and this many random ones")
    p.add_argument("--profiles", action="store_true", help="report audio profiles (byte 137 bit 6)")
    p.add_argument("--profile-out", help="write each audio-profile block received for this endpoint here")
    p.add_argument("--profile-file", help="the current audio profile (462 bytes), sent as IMIA after IMIN")
    p.add_argument("--chal-to", action="append", default=[], metavar="ADDR:PORT@SECONDS",
                   help="send a challenge (CHAL, its MAC, --chal-command) unasked to ADDR:PORT this many "
                        "seconds after the start (repeatable)")
    p.add_argument("--chal-command", type=int, default=3,
                   help="the command a --chal-to challenge asks to repeat (3: SETT)")
    p.add_argument("--lifetime", type=float, default=120.0, help="seconds before it ends")
    p.add_argument("--print-prefixes", action="store_true")
    endpoint_tcp.add_arguments(p)
    endpoint_group.add_arguments(p)
    endpoint_firmware.add_arguments(p)
    args = p.parse_args()
    if args.print_prefixes:
        print(" ".join(x.hex() for x in MAC_PREFIXES))
        return 0
    if not args.address:
        p.error("--address is required")
    # An endpoint whose MAC configuration was reset carries the reset
    # prefix until it is given its MAC again (--reset-mac).
    reset = args.reset_mac is not None and args.mac[0:3] == MAC_PREFIXES[0]
    if args.mac[0:3] not in MAC_PREFIXES[1:] and not reset:
        p.error("the MAC must carry one of the endpoint prefixes")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    endpoint = Endpoint(args)
    endpoint_firmware.start(endpoint)
    endpoint_tcp.start(endpoint, record_length)
    endpoint.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
