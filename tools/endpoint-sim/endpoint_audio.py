"""Audio the host plays to the simulated endpoint.

Over the TCP command stream: 10 02 (10 09 for u-law) starts plain audio,
which runs until the end pattern 10 03 10 03 10 03 10 03; 10 0E 01 (or 07)
starts DLE-escaped audio, in which 10 10 is a 0x10 byte, 10 03 ends it (up
to three more 10 03 that follow belong to the same end), and any other
10 xx is a command. The endpoint answers the end with the text "PWM off!".

Over RTP: 10 60 code to-port address from-port (ports low byte first)
makes the endpoint take RTP on its own address at to-port; every packet is
read by the parser below, checked on its own (version, payload type,
marker, sequence, timestamp, SSRC, length) and logged with its arrival
time. 10 5F and 10 63 are logged; 10 08 stops the microphone; three 10 03
in a row stop the speaker (and are answered with "PWM off!").

Log lines: "AUDIO START mode=plain|dle code=N session=K", "AUDIO BYTES
n=N wire=W total=T t=SECONDS" (W: bytes on the wire), "AUDIO END mode=... session=K bytes=N",
"RTP START ...", "RTP RECV ... ok" or "... bad=REASONS", "RTP CLOSED ...".
With --audio-out FILE the audio of session K goes to FILE.K (unescaped);
with --rtp-out FILE every audio payload goes to FILE (in arrival order).
Written without any code of the library, on purpose.
"""

import os
import select
import socket
import struct
import threading
import time

# Linux's SO_TIMESTAMPNS (also the control message's type); Python's socket
# module does not name it.
SO_TIMESTAMPNS = 35

DLE = 0x10
END = bytes([DLE, 0x03] * 4)


def add_arguments(p):
    g = p.add_argument_group("audio from the host")
    g.add_argument("--audio-out", default=None,
                   help="write the audio of TCP audio session K to FILE.K")
    g.add_argument("--rtp-out", default=None, help="append every RTP audio payload to this file")
    g.add_argument("--no-pwm-off", action="store_true", help="do not answer the end of audio")


def frame_length(data, i):
    """Lengths of the audio frames of the host (None for other codes)."""
    if i + 1 >= len(data):
        return None
    code = data[i + 1]
    n = {0x02: 2, 0x09: 2, 0x0E: 3}.get(code)
    if n is None:
        return None
    return n if i + n <= len(data) else -1


def parse_rtp(packet):
    """The fixed RTP header (RFC 3550 5.1) and the payload, or None."""
    if len(packet) < 12:
        return None
    b0, b1, seq, ts, ssrc = struct.unpack_from("!BBHII", packet, 0)
    return {
        "version": b0 >> 6,
        "padding": (b0 >> 5) & 1,
        "extension": (b0 >> 4) & 1,
        "csrc": b0 & 0x0F,
        "marker": b1 >> 7,
        "type": b1 & 0x7F,
        "seq": seq,
        "ts": ts,
        "ssrc": ssrc,
        "payload": bytes(packet[12:]),
    }


class RtpReceiver:
    """The endpoint's RTP port: checks and logs every packet."""

    def __init__(self, conn, port, code):
        self.conn = conn
        self.ep = conn.ep
        self.port = port
        self.expect_type = 0 if code == 7 else 100
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # The kernel stamps each datagram as it arrives: the logged times
        # are the packets' arrival, not when a busy machine let this thread
        # read them (queued packets read together would look paced by the
        # reader).
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        except OSError:
            pass  # then the time it is read
        self.sock.bind((self.ep.address, port))
        self.stop = False
        self.reset_stream()
        self.packets = 0
        self.lock = threading.Lock()
        self.wake_r, self.wake_w = os.pipe()  # ends the receiver's wait at a stop
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def reset_stream(self):
        self.first = True
        self.next_seq = None
        self.next_ts = 0
        self.ssrc = None

    def check(self, p):
        bad = []
        if p["version"] != 2:
            bad.append("version")
        if p["padding"] or p["extension"] or p["csrc"]:
            bad.append("flags")
        closing = p["type"] == 126
        if not closing and p["type"] != self.expect_type:
            bad.append("type")
        if p["marker"] != (1 if self.first else 0):
            bad.append("marker")
        if self.next_seq is None:
            if p["seq"] != 0:
                bad.append("seq-start")
        elif p["seq"] != self.next_seq:
            bad.append("seq")
        if p["ts"] != self.next_ts:
            bad.append("ts")
        if self.ssrc is not None and p["ssrc"] != self.ssrc:
            bad.append("ssrc")
        if closing:
            if p["payload"] != bytes(self.ep.record[0:6]):
                bad.append("closing-payload")
        elif len(p["payload"]) != 160:
            bad.append("length")
        return bad

    def run(self):
        while not self.stop:
            try:
                ready, _, _ = select.select([self.sock, self.wake_r], [], [], 0.1)
            except (OSError, ValueError):
                return
            if self.sock not in ready or self.stop:
                continue
            try:
                data, src, at = self.receive()
            except OSError:
                return
            self.take(data, src, at)

    def receive(self):
        """One datagram, its sender and its arrival on the monotonic clock."""
        data, anc, _flags, src = self.sock.recvmsg(4096, 64)
        now_mono, now_real = time.monotonic(), time.time()
        for level, kind, value in anc:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                sec, nsec = struct.unpack("qq", value[:16])
                return data, src, now_mono - max(0.0, now_real - (sec + nsec / 1e9))
        return data, src, now_mono

    def take(self, data, src, at):
        with self.lock:
            p = parse_rtp(data)
            if p is None:
                self.ep.log(f"RTP RECV runt len={len(data)} from={src[0]}:{src[1]} t={at:.6f} bad=runt")
                return
            bad = self.check(p)
            self.packets += 1
            # The file first: a reader that saw the line finds the bytes.
            if p["type"] != 126 and self.ep.args.rtp_out:
                with open(self.ep.args.rtp_out, "ab") as f:
                    f.write(p["payload"])
            self.ep.log(
                f"RTP RECV pt={p['type']} m={p['marker']} seq={p['seq']} ts={p['ts']} ssrc={p['ssrc']:08x} "
                f"len={len(p['payload'])} from={src[0]}:{src[1]} t={at:.6f} "
                + ("ok" if not bad else "bad=" + ",".join(bad)))
            if p["type"] == 126:
                self.ep.log(f"RTP CLOSED ssrc={p['ssrc']:08x} payload={p['payload'].hex()}")
                self.reset_stream()
                return
            self.first = False
            self.next_seq = (p["seq"] + 1) & 0xFFFF
            self.next_ts = (p["ts"] + len(p["payload"])) & 0xFFFFFFFF
            self.ssrc = p["ssrc"]

    def close(self):
        """Ends the receiver; the datagrams that arrived before the stop
        (the stream's closing packet among them, which may still wait in the
        socket when the TCP stop is read first) are read and logged."""
        if self.stop:
            return
        self.stop = True
        os.write(self.wake_w, b"x")
        self.thread.join(1.0)
        try:
            self.sock.setblocking(False)
            while True:
                data, src, at = self.receive()
                self.take(data, src, at)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        if not self.thread.is_alive():
            os.close(self.wake_r)
            os.close(self.wake_w)


class AudioSide:
    """One TCP connection's audio state."""

    def __init__(self, conn):
        self.conn = conn
        self.ep = conn.ep
        self.args = conn.args
        self.mode = None  # None, "plain", "dle"
        self.tail = 0  # 10 03 pairs still belonging to a DLE end
        self.session = 0
        self.total = 0
        self.rtp = None
        self.stops = 0  # 10 03 frames in a row

    def receiving(self):
        return self.mode is not None or self.tail > 0

    def start(self, mode, code):
        self.mode = mode
        self.session += 1
        self.total = 0
        self.ep.log(f"AUDIO START mode={mode} code={code} session={self.session}")
        if self.args.audio_out:
            open(f"{self.args.audio_out}.{self.session}", "wb").close()

    def audio(self, data, wire=None):
        if not data:
            return
        self.total += len(data)
        wire = len(data) if wire is None else wire
        # The file first: a reader that saw the line finds the bytes.
        if self.args.audio_out:
            with open(f"{self.args.audio_out}.{self.session}", "ab") as f:
                f.write(data)
        self.ep.log(f"AUDIO BYTES n={len(data)} wire={wire} total={self.total} t={time.monotonic():.6f}")
        drop = self.args.drop_after_audio
        if drop and self.total >= drop:
            self.conn.drop(f"after audio={self.total}")

    def end(self):
        self.ep.log(f"AUDIO END mode={self.mode} session={self.session} bytes={self.total}")
        self.mode = None
        self.pwm_off()

    def pwm_off(self):
        if not self.args.no_pwm_off:
            self.conn.send(b"PWM off!")
            self.ep.log("SENT PWM off!")

    def take(self, buf, i):
        """Consumes audio at buf[i:]; (bytes consumed, needs more data)."""
        if self.tail > 0:
            if len(buf) - i < 2:
                return 0, buf[i] == DLE
            if buf[i] == DLE and buf[i + 1] == 0x03:
                self.tail -= 1
                return 2, False
            self.tail = 0
            return 0, False
        if self.mode == "plain":
            data = bytes(buf[i:])
            k = data.find(END)
            if k >= 0:
                self.audio(data[:k])
                self.end()
                return k + len(END), False
            keep = 0
            for n in range(min(len(END) - 1, len(data)), 0, -1):
                if data.endswith(END[:n]):
                    keep = n
                    break
            self.audio(data[:len(data) - keep])
            return len(data) - keep, True
        out = bytearray()
        j = i
        more = False
        while j < len(buf):
            b = buf[j]
            if b != DLE:
                out.append(b)
                j += 1
                continue
            if j + 1 >= len(buf):
                more = True
                break
            c = buf[j + 1]
            if c == DLE:
                out.append(DLE)
                j += 2
                continue
            if c == 0x03:
                self.audio(bytes(out), j - i)
                out = bytearray()
                j += 2
                self.end()
                self.tail = 3
            break
        self.audio(bytes(out), j - i)
        return j - i, more

    def on_frame(self, f):
        """A frame of the host; True when it was an audio frame."""
        code = f[1]
        if code != 0x03:
            self.stops = 0
        if code in (0x02, 0x09):
            self.start("plain", 1 if code == 0x02 else 7)
            return True
        if code == 0x0E:
            self.start("dle", f[2])
            return True
        if code in (0x5F, 0x60):
            to_port, = struct.unpack_from("<H", f, 3)
            addr = socket.inet_ntoa(bytes(f[5:9]))
            from_port, = struct.unpack_from("<H", f, 9)
            what = "mic" if code == 0x5F else "speaker"
            self.ep.log(f"RTP START {what} code={f[2]} port={to_port} addr={addr} from={from_port}")
            if code == 0x60:
                self.stop_rtp()
                try:
                    self.rtp = RtpReceiver(self.conn, to_port, f[2])
                except OSError as e:
                    self.ep.log(f"RTP BIND FAILED port={to_port} {e}")
            return True
        if code == 0x63:
            self.ep.log(f"RTP CONTROL hex={f.hex()}")
            return True
        if code == 0x08:
            self.ep.log("RTP STOP mic")
            return False  # the TCP side logs it as well
        if code == 0x03:
            self.stops += 1
            if self.stops == 3 and self.rtp is not None:
                rtp, self.rtp = self.rtp, None
                rtp.close()
                played = rtp.packets
                self.ep.log(f"RTP STOP speaker packets={played}")
                if played:
                    self.pwm_off()
            return True
        return False

    def stop_rtp(self):
        if self.rtp is not None:
            self.rtp.close()
            self.rtp = None
