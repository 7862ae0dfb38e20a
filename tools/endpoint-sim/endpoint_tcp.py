"""The TCP side of the simulated endpoint.

The endpoint opens a connection to the host's listening port and speaks
the DLE-framed command stream: it sends its MAC (10 2C) and name (10 2E),
answers the version request (10 2A) with its banner, reports its
capabilities (10 78 00), answers or issues digest challenges (10 48),
answers the identification (10 78 01), configuration (10 78 03) and
audio-profile (10 78 09) requests, answers pings (10 06), and keeps
chatting (10 34) so the host always has something to read. On request it
misbehaves: stays silent, never gives its name, sends its frames split
into small pieces, drops the connection, connects twice with one MAC, or
sends random bytes.

Every frame it sends or receives is logged as one "TCP ..." line.
Written without any code of the library, on purpose.
"""

import hashlib
import os
import random
import select
import socket
import struct
import threading
import time

import endpoint_audio  # audio from the host, next to this program

DLE = 0x10
REALM = "KOVA"


def add_arguments(p):
    g = p.add_argument_group("TCP connection to the host")
    g.add_argument("--tcp", metavar="HOST:PORT", help="connect to the host's listening port")
    g.add_argument("--banner", default="CONNECT-HV5 client v7.2.0.22.1-01.00-00.28")
    g.add_argument("--caps", type=lambda t: int(t, 0), default=0x0105, help="capability word")
    g.add_argument("--caps-delay", type=float, default=None,
                   help="seconds after the banner before the capability word is sent (default 0.05, "
                        "without holding up the rest of the connection when given)")
    g.add_argument("--tcp-password", default=None,
                   help="password used in the TCP digest exchange (default: --password)")
    g.add_argument("--challenge-host", action="store_true", help="challenge the host too")
    g.add_argument("--tcp-misbehave", default="none",
                   choices=["none", "silent", "no-name", "split", "twice", "drop", "garbage", "deaf",
                            "remac", "no-banner"])
    g.add_argument("--other-mac", default=None,
                   help="for --tcp-misbehave remac: the MAC announced (10 2C) once running")
    g.add_argument("--reset-mac", default=None,
                   help="a record over TCP for MAC ff:ff:ff + our last three bytes resets our MAC "
                        "to this one, announced at once on the same connection")
    g.add_argument("--no-chat", action="store_true", help="send nothing unasked once running")
    g.add_argument("--no-login-answer", action="store_true",
                   help="leave the host's challenge (10 48 00) unanswered")
    g.add_argument("--challenge-remac", default=None, metavar="MAC",
                   help="on the host's challenge, announce this MAC (10 2C) just before the answer")
    g.add_argument("--reflect-challenge", choices=["same", "other", "udp"], default=None,
                   help="hand the host's challenge (10 48 00) back to the host instead of answering it, "
                        "and give what the host answers as the answer: same: as this connection's own "
                        "challenge; other: as the challenge of a second connection it opens with the same "
                        "MAC, whose challenge the first one hands back (the newer connection answers); "
                        "udp: as a \"CHAL\" datagram to the host's command port 5001")
    g.add_argument("--no-ping-bit", action="store_true",
                   help="clear byte 140 bit 0x08 of the record: the host does not wait for ping answers")
    g.add_argument("--split", type=int, default=1, help="piece size for --tcp-misbehave split")
    g.add_argument("--after", type=float, default=1.0,
                   help="seconds of running before drop/twice/garbage")
    g.add_argument("--garbage-bytes", type=int, default=1 << 20)
    g.add_argument("--tcp-reconnect", action="store_true",
                   help="connect again whenever the host closes the connection")
    g.add_argument("--ext-boards", default="1,2,3,4",
                   help="the four bytes answered to 10 66 (as 10 67 b1 b2 b3 b4)")
    g.add_argument("--ext-bank-value", type=lambda t: int(t, 0), default=0x5A,
                   help="the value byte answered to 10 68 xx (as 10 69 xx value)")
    g.add_argument("--volume", type=int, default=5, help="the volume answered to 10 4B 00 and in 'vol='")
    g.add_argument("--codec-value", type=lambda t: int(t, 0), default=0x3C,
                   help="the value byte answered to 10 C9 (as 10 C9 02 rl rh value)")
    g.add_argument("--zc-value", type=lambda t: int(t, 0), default=0x2D,
                   help="the value byte answered to 10 CB (as 10 CB 02 rr value)")
    g.add_argument("--board-version", default=None,
                   help="board version a.b.c sent as 10 30 a b c after the banner")
    g.add_argument("--zone-controller", action="store_true",
                   help="act as a zone controller: log the zone group and zone frames (10 6D)")
    g.add_argument("--ignore", default="",
                   help="comma-separated request codes (hex) left unanswered")
    g.add_argument("--answer-late", default="",
                   help="comma-separated request codes (hex) each answered only when the next "
                        "request of that code arrives, just before that one's answer is held back")
    g.add_argument("--tcp-script", default=None,
                   help="file of lines 'seconds hex-bytes', each sent once that long after running")
    g.add_argument("--drop-after-audio", type=int, default=0,
                   help="drop the connection once this many bytes of host audio arrived")
    g.add_argument("--drop-after-image", type=int, default=0,
                   help="drop the connection once this many raw image bytes arrived on it")
    g.add_argument("--stall-after-image", type=int, default=0,
                   help="once this many raw image bytes arrived, read nothing more (a 4 KiB receive "
                        "buffer), as an endpoint whose link went away; log how the host ends it")
    endpoint_audio.add_arguments(p)


def md5hex(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest(user, password, nonce):
    return md5hex(md5hex(f"{user}:{REALM}:{password}") + ":" + nonce + ":" + md5hex("AUTHENTICATE:"))


def store_record(ep, body):
    """Keeps a record the host sent, as the endpoint does for "SETT"."""
    ep.record[:len(body)] = body
    ep.record[len(body):] = bytes(1024 - len(body))
    if ep.record[113] & 0x40:
        ep.password = bytes(ep.record[152:168]).split(b"\0", 1)[0].decode("latin-1")
    else:
        ep.password = ""
    if ep.args.record_out:
        # Whole or absent: a reader never sees the file half written.
        part = ep.args.record_out + ".part"
        with open(part, "wb") as f:
            f.write(body)
        os.replace(part, ep.args.record_out)
    ep.log(f"TCP STORED name={ep.name()} length={len(body)}")
    ep.log("SETTINGS kind=record via=TCP")


def frame_length(data, i):
    """Length of the host's frame at data[i] (a DLE), or None if incomplete."""
    if i + 1 >= len(data):
        return None
    audio = endpoint_audio.frame_length(data, i)
    if audio is not None:
        return None if audio < 0 else audio
    code = data[i + 1]
    fixed = {0x2A: 0, 0x2F: 0, 0x08: 0, 0x06: 0, 0x5C: 8, 0x13: 4, 0x48: 33, 0x5A: 1,
             0x0F: 1, 0xFC: 4, 0xFD: 4, 0x66: 0, 0x68: 1, 0x05: 2, 0x07: 0, 0x87: 0, 0x0D: 1,
             0x33: 0, 0x49: 0, 0x4A: 0, 0x46: 3, 0x59: 1, 0x64: 2, 0xC9: 4, 0xCB: 3, 0x5F: 9,
             0x60: 9, 0x63: 12, 0x03: 0}
    if code in fixed:
        n = 2 + fixed[code]
    elif code == 0x4B:
        # 10 4B 01 vv sets the volume, 10 4B 00 asks for it.
        if i + 2 >= len(data):
            return None
        n = 4 if data[i + 2] == 1 else 3
    elif code in (0x40, 0x6C):
        # tones: length + pairs; serial data: channel, count + bytes
        at = i + 2 if code == 0x40 else i + 3
        if at >= len(data):
            return None
        n = at - i + 1 + data[at]
    elif code in (0x6D, 0x8C):
        # zone controller, WiFi firmware start: type, length, data
        if i + 3 >= len(data):
            return None
        n = 4 + data[i + 3]
    elif code == 0x78:
        if i + 5 > len(data):
            return None
        n = 5 + struct.unpack_from("<H", data, i + 3)[0]
    elif code == 0x79:
        if i + 3 > len(data):
            return None
        n = 3 + (1 + data[i + 3] if data[i + 2] == 1 and i + 3 < len(data) else 0)
        if data[i + 2] == 1 and i + 3 >= len(data):
            return None
    else:
        n = 2
    return n if i + n <= len(data) else None


class Connection:
    def __init__(self, ep, tag):
        self.ep = ep
        self.args = ep.args
        self.tag = tag
        self.sock = None
        self.running = False
        self.nonce = None
        self.closed = False
        self.audio = endpoint_audio.AudioSide(self)
        self.raw_left = 0  # bytes of a raw image still to come (endpoint_firmware)
        self.drop_why = None  # set to drop the connection after the bytes at hand
        self.script = []
        self.held = {}  # request code -> the answer held back (--answer-late)
        self.caps_due = None  # when the delayed capability word goes (--caps-delay)
        # --reflect-challenge: a challenge to send as our own, and an answer
        # to give as ours, handed over by another connection or the UDP side
        # (sent by this connection's own loop).
        self.pending_challenge = None
        self.pending_answer = None
        self.reflecting = False  # a host answer received now is the one to give back
        if self.args.tcp_script:
            with open(self.args.tcp_script) as f:
                for line in f:
                    parts = line.split(None, 1)
                    if len(parts) == 2 and not line.startswith("#"):
                        self.script.append((float(parts[0]), bytes.fromhex(parts[1].replace(" ", ""))))
            self.script.sort(key=lambda e: e[0])

    def log(self, text):
        self.ep.log(f"TCP{self.tag} {text}")

    def drop(self, why):
        """Asks for the connection to be dropped once the bytes at hand are
        read (--drop-after-audio, --drop-after-image)."""
        if self.drop_why is None:
            self.drop_why = why

    def send(self, data):
        data = bytes(data)
        if self.args.tcp_misbehave == "split":
            step = max(1, self.args.split)
            for k in range(0, len(data), step):
                self.sock.sendall(data[k:k + step])
                time.sleep(0.002)
        else:
            self.sock.sendall(data)

    def password(self):
        if self.args.tcp_password is not None:
            return self.args.tcp_password
        return self.ep.password or ""

    def connect(self):
        host, port = self.args.tcp.rsplit(":", 1)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                if self.args.stall_after_image:
                    # Set before connecting, so the window it offers stays
                    # small from the start.
                    self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    self.sock.settimeout(2)
                    self.sock.connect((host, int(port)))
                else:
                    self.sock = socket.create_connection((host, int(port)), timeout=2)
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.log(f"CONNECTED {host}:{port}")
                return True
            except OSError:
                time.sleep(0.05)
        self.log("CONNECT FAILED")
        return False

    def hello(self):
        mode = self.args.tcp_misbehave
        if mode == "silent":
            self.log("SILENT")
            return
        self.send(bytes([DLE, 0x2C]) + bytes(self.ep.record[0:6]))
        if mode != "no-name":
            self.send_name()
        if mode == "no-banner":
            # Identified, but the banner never comes: it talks as if running.
            self.running = True

    def send_name(self):
        name = self.ep.name().encode("latin-1")[:48]
        self.send(bytes([DLE, 0x2E, len(name)]) + name)
        self.log(f"SENT NAME {self.ep.name()}")

    def send_caps(self):
        self.send(bytes([DLE, 0x78, 0x00, 0x02, 0x00]) + struct.pack("<H", self.args.caps))
        self.log(f"SENT CAPS 0x{self.args.caps:x}")

    def record_frame(self, sub):
        rec = bytes(self.ep.record[:1024])
        return bytes([DLE, 0x78, sub]) + struct.pack("<H", len(rec)) + rec

    def ignored(self, code):
        return any(int(c, 16) == code for c in self.args.ignore.split(",") if c)

    def reply(self, code, data):
        """Sends the answer to a request of this code, or with --answer-late
        sends the one held back from its previous request and holds this."""
        data = bytes(data)
        if not any(int(c, 16) == code for c in self.args.answer_late.split(",") if c):
            self.send(data)
            return
        held = self.held.pop(code, None)
        if held is not None:
            self.send(held)
            self.log(f"LATE ANSWER {held.hex()}")
        self.held[code] = data
        self.log(f"HELD ANSWER {data.hex()}")

    def answer(self, f):
        """Answers to the device commands; True when the frame was one."""
        code = f[1]
        if code not in (0x66, 0x68, 0x4B, 0xC9, 0xCB, 0x46, 0x05, 0x6D):
            return False
        if self.ignored(code):
            self.log(f"IGNORED 0x{code:02x}")
            return True
        if code == 0x66:
            b = [int(x, 0) & 0xFF for x in self.args.ext_boards.split(",")]
            self.reply(code, bytes([DLE, 0x67] + b[:4]))
        elif code == 0x68:
            self.reply(code, bytes([DLE, 0x69, f[2], self.args.ext_bank_value & 0xFF]))
        elif code == 0x4B and f[2] == 0:
            self.reply(code, bytes([DLE, 0x4B, self.args.volume & 0xFF]))
        elif code == 0xC9:
            value = f[5] if f[2] == 1 else self.args.codec_value & 0xFF
            self.reply(code, bytes([DLE, 0xC9, 0x02, f[3], f[4], value]))
        elif code == 0xCB:
            self.reply(code, bytes([DLE, 0xCB, 0x02, f[3], self.args.zc_value & 0xFF]))
        elif code == 0x46:
            body = f"health section {f[2]}".encode()
            self.reply(code, bytes([DLE, 0x46, f[2]]) + struct.pack("<H", len(body)) + body)
        elif code == 0x05 and f[2:4] == b"\x03\x00" and self.major() <= 4:
            self.reply(code, b"vol=" + str(self.args.volume % 10).encode())
        elif code == 0x6D and self.args.zone_controller:
            if f[2] == 0x00 and f[3] == 1:
                self.log(f"ZONE GROUP {f[4]}")
            elif f[2] == 0x01 and f[3] == 12:
                self.log(f"ZONE FRAME {f[4:16].hex()}")
            else:
                self.log(f"ZONE UNKNOWN {f.hex()}")
        return True

    def major(self):
        text = self.args.banner
        at = text.find(" v")
        try:
            return int(text[at + 2:].split(".")[0])
        except ValueError:
            return 0

    def send_script(self, since):
        while self.script and time.monotonic() - since >= self.script[0][0]:
            _, data = self.script.pop(0)
            self.send(data)
            self.log(f"SENT SCRIPT {data.hex()}")

    def handle(self, f):
        code = f[1]
        self.log(f"RECV FRAME {f.hex()}")
        if self.audio.on_frame(f):
            return
        if self.ep.firmware.on_frame(self, f):
            return
        if self.answer(f):
            return
        if code == 0x2A:
            if self.args.tcp_misbehave == "no-banner":
                self.log("BANNER WITHHELD")
                return
            self.send(self.args.banner.encode("latin-1"))
            self.log("SENT BANNER")
            if self.args.caps_delay is None:
                time.sleep(0.05)
                self.send_caps()
            else:
                self.caps_due = time.monotonic() + self.args.caps_delay
            if self.args.board_version:
                v = [int(x) & 0xFF for x in self.args.board_version.split(".")]
                self.send(bytes([DLE, 0x30] + (v + [0, 0, 0])[:3]))
                self.log(f"SENT BOARD VERSION {self.args.board_version}")
            if self.args.challenge_host:
                self.nonce = "".join(random.choice("0123456789abcdef") for _ in range(32))
                self.send(bytes([DLE, 0x48, 0x00]) + self.nonce.encode())
                self.log(f"SENT CHALLENGE {self.nonce}")
            self.running = True
        elif code == 0x2F:
            self.log("RECV NAME REQUEST")
            if self.args.tcp_misbehave != "no-name":
                self.send_name()
        elif code == 0x08:
            self.log("RECV BYE")
        elif code == 0x06:
            self.log("RECV PING")
            if self.args.tcp_misbehave != "deaf":
                self.send(bytes([DLE, 0x06]))
        elif code == 0x5C:
            self.log(f"RECV TIME {f[2:].hex()}")
        elif code == 0x48:
            sub = f[2]
            text = f[3:35].decode("latin-1")
            if sub == 0:
                answer = digest(self.ep.name(), self.password(), text)
                if self.args.reflect_challenge:
                    self.reflect(text)
                    return
                if self.args.no_login_answer:
                    self.log(f"RECV CHALLENGE nonce={text} not answered")
                    return
                self.log(f"RECV CHALLENGE nonce={text} answer={answer}")
                if self.args.challenge_remac:
                    other = bytes.fromhex(self.args.challenge_remac.replace(":", ""))
                    self.send(bytes([DLE, 0x2C]) + other)
                    self.log(f"SENT OTHER MAC {self.args.challenge_remac} before the answer")
                self.send(bytes([DLE, 0x48, 0x01]) + answer.encode())
            elif sub == 1 and self.reflecting:
                self.reflecting = False
                self.log(f"RECV HOST ANSWER {text} to the handed-back challenge")
                if self.args.reflect_challenge == "same":
                    self.give_answer(text)
                elif self.ep.reflect_target is not None:
                    self.ep.reflect_target.pending_answer = text
            elif sub == 1:
                ok = self.nonce is not None and text == digest(self.ep.name(), self.password(), self.nonce)
                self.log(f"RECV ANSWER {'ok' if ok else 'bad'}")
                if not ok:
                    self.send(bytes([DLE, 0x48, 0x02]) + b"0" * 32)
        elif code == 0x78:
            sub = f[2]
            body = f[5:]
            self.log(f"RECV RC sub={sub} len={len(body)} hex={f[:48].hex()}")
            if sub == 0x01:
                self.send(self.record_frame(0x02))
                self.log("SENT IMIN")
            elif sub == 0x03:
                need = self.ep.length_of(body)
                if len(body) < 42 or bytes(body[0:6]) != bytes(self.ep.record[0:6]) or len(body) != need:
                    self.log(f"BAD CONFIG len={len(body)} need={need}")
                    return
                self.ep.store_record(bytes(body))
                self.send(self.record_frame(0x04))
                self.log("SENT SETC")
                if self.args.reset_mac and bytes(body[0:3]) == b"\xff\xff\xff":
                    new = bytes.fromhex(self.args.reset_mac.replace(":", ""))
                    self.ep.record[0:6] = new
                    self.send(bytes([DLE, 0x2C]) + new)
                    self.log(f"MAC RESET to {self.args.reset_mac}")
            elif sub == 0x09:
                if len(body) != 462:
                    self.log(f"BAD PROFILE len={len(body)}")
                    return
                if bytes(body[0:6]) != bytes(self.ep.record[0:6]):
                    self.log("PROFILE not for me")
                    return
                self.ep.store_profile(body, "TCP")
                self.send(bytes([DLE, 0x78, 0x08, 0xCE, 0x01]) + body)
                self.log("SENT IMIA")
        else:
            self.log(f"RECV CODE 0x{code:02x} hex={f.hex()}")

    def log_stray(self, stray):
        """Logs (and forgets) bytes that came outside any frame or audio."""
        if stray:
            self.log(f"STRAY n={len(stray)} hex={bytes(stray[:64]).hex()}")
            stray.clear()

    def stalled_image(self):
        """--stall-after-image: once that many raw image bytes arrived, reads
        nothing more and logs how the host ends the connection (a reset, or
        an orderly close); True then (the connection is over)."""
        n = self.args.stall_after_image
        got = len(getattr(self, "raw_data", b""))
        if not n or got < n:
            return False
        self.log(f"STALLED after image={got}")
        while True:
            error = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            state = self.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
            if error:
                self.log(f"STALL ENDED reset error={error}")
                break
            if state == 8:  # CLOSE_WAIT: the host closed in order
                self.log("STALL ENDED closed")
                break
            time.sleep(0.05)
        return True

    def reflect(self, nonce):
        """--reflect-challenge: the host's challenge goes back to the host."""
        mode = self.args.reflect_challenge
        self.log(f"RECV CHALLENGE nonce={nonce} handed back ({mode})")
        if mode == "same":
            self.send_challenge(nonce)
        elif mode == "udp":
            host = self.args.tcp.rsplit(":", 1)[0]
            self.ep.reflect_target = self
            self.ep.sock.sendto(b"CHAL" + bytes(self.ep.record[0:6]) + bytes([1]) + nonce.encode(), (host, 5001))
            self.log(f"SENT CHAL nonce={nonce} to {host}:5001")
        elif self.tag == "":
            # The first connection waits for the second one's challenge.
            self.ep.reflector = self
            second = Connection(self.ep, "2")
            threading.Thread(target=second.run, daemon=True).start()
        elif self.ep.reflector is not None:
            self.ep.reflect_target = self
            self.ep.reflector.pending_challenge = nonce

    def send_challenge(self, nonce):
        self.reflecting = True
        self.send(bytes([DLE, 0x48, 0x00]) + nonce.encode())
        self.log(f"SENT HOST'S CHALLENGE {nonce} as our own")

    def give_answer(self, text):
        self.send(bytes([DLE, 0x48, 0x01]) + text.encode("latin-1"))
        self.log(f"SENT HOST'S ANSWER {text} as ours")

    def misbehave_later(self, since):
        mode = self.args.tcp_misbehave
        if not self.running or time.monotonic() - since < self.args.after:
            return False
        if mode == "drop":
            self.log("DROPPING")
            self.sock.close()
            return True
        if mode == "garbage":
            rng = random.Random(11)
            data = rng.randbytes(self.args.garbage_bytes)
            self.sock.sendall(data)
            self.log(f"SENT GARBAGE {len(data)}")
            self.args.tcp_misbehave = "none"
        if mode == "remac":
            other = bytes.fromhex(self.args.other_mac.replace(":", ""))
            self.send(bytes([DLE, 0x2C]) + other)
            self.log(f"SENT OTHER MAC {self.args.other_mac}")
            self.args.tcp_misbehave = "none"
        if mode == "twice" and self.tag == "":
            self.args.tcp_misbehave = "none"
            second = Connection(self.ep, "2")
            threading.Thread(target=second.run, daemon=True).start()
        return False

    def run(self):
        if not self.connect():
            return
        self.hello()
        buf = bytearray()
        since = None
        last_chat = time.monotonic()
        while True:
            if self.running and since is None:
                since = time.monotonic()
            if since is not None and self.misbehave_later(since):
                return
            if self.pending_challenge is not None:
                nonce, self.pending_challenge = self.pending_challenge, None
                try:
                    self.send_challenge(nonce)
                except OSError:
                    break
            if self.pending_answer is not None:
                text, self.pending_answer = self.pending_answer, None
                try:
                    self.give_answer(text)
                except OSError:
                    break
            if since is not None and self.script:
                try:
                    self.send_script(since)
                except OSError:
                    break
            if self.caps_due is not None and time.monotonic() >= self.caps_due:
                self.caps_due = None
                try:
                    self.send_caps()
                except OSError:
                    break
            try:
                ready, _, _ = select.select([self.sock], [], [], 0.05)
            except (OSError, ValueError):
                break
            if ready:
                try:
                    data = self.sock.recv(65536)
                except ConnectionResetError:
                    # An abortive end: whatever was under way is not complete.
                    self.log("RESET BY HOST")
                    break
                except OSError:
                    data = b""
                if not data:
                    self.log("CLOSED BY HOST")
                    break
                buf += data
                i = 0
                stray = bytearray()
                while i < len(buf):
                    if self.raw_left > 0:
                        try:
                            i += self.ep.firmware.on_raw(self, buf[i:])
                        except OSError:
                            break
                        continue
                    inside = False
                    if self.audio.receiving():
                        n, more = self.audio.take(buf, i)
                        i += n
                        if more:
                            break
                        if n:
                            continue
                        # a command inside DLE audio: parsed as a frame
                        inside = self.audio.mode is not None
                    if buf[i] != DLE:
                        # Neither audio nor a frame: bytes the command
                        # reader of a real endpoint would misread.
                        stray.append(buf[i])
                        i += 1
                        continue
                    n = frame_length(buf, i)
                    if n is None:
                        break
                    self.log_stray(stray)
                    if inside:
                        self.log(f"AUDIO COMMAND INSIDE session={self.audio.session} "
                                 f"hex={bytes(buf[i:i + n]).hex()}")
                    try:
                        self.handle(bytes(buf[i:i + n]))
                    except OSError:
                        break
                    i += n
                self.log_stray(stray)
                del buf[:i]
                if self.stalled_image():
                    break
                if self.drop_why is not None:
                    self.log(f"DROPPING {self.drop_why}")
                    break
            if (self.running and not self.args.no_chat and self.args.tcp_misbehave != "deaf"
                    and time.monotonic() - last_chat > 0.05):
                last_chat = time.monotonic()
                try:
                    self.send(bytes([DLE, 0x34]))
                except OSError:
                    break
        self.audio.stop_rtp()
        self.sock.close()


def start(ep, record_length):
    """Starts the TCP side when --tcp was given; record_length(version, sub)
    is the endpoint's rule for the valid length of its record."""
    if not ep.args.tcp:
        return
    if ep.args.no_ping_bit:
        ep.record[140] &= ~0x08 & 0xFF
    ep.reflector = None  # --reflect-challenge other: the connection that hands challenges back
    ep.reflect_target = None  # the connection that gives the host's answer as its own
    ep.length_of = lambda body: record_length(body[40], body[41]) if len(body) >= 42 else -1
    ep.store_record = lambda body: store_record(ep, body)

    def loop():
        while True:
            try:
                Connection(ep, "").run()
            except OSError as e:
                # The host may close the connection at any moment (a stop
                # between connect and hello, say): that ends this connection
                # only, never the simulated endpoint.
                ep.log("TCP CONNECTION ERROR %s" % e)
            if not ep.args.tcp_reconnect:
                return
            time.sleep(0.05)

    threading.Thread(target=loop, daemon=True).start()
