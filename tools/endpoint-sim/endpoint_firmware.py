"""The firmware side of the simulated endpoint.

- A listener on TCP port 1470 at the endpoint's address takes an image
  announced by "FIRM" (or "FIRS", whose 4-byte big-endian length comes
  first), logs the size and arrival time of every piece it reads, writes
  the image to a file and answers one byte, or nothing, or closes early.
- With --fw-stall-after N it reads N bytes of an image and then nothing,
  holding the connection open as an endpoint whose link went away without
  a reset would (a small receive buffer, so the sender's buffers fill
  soon); it logs how the host ends that connection.
- On the command connection, 10 78 07 00 00 switches to a raw image of a
  given length; the answer is one raw byte.
- As a WiFi endpoint it takes 10 8C 00 04 + length and the raw blocks of
  1024 bytes, answering each with 10 8C 01 01 step from a list; a start
  frame where the next block should begin starts a new image.
- As a zone controller it answers 10 6D 0A and 0B frames with
  10 6D FF 01 step from a list.
- "SETW" datagrams and sub-command 14 are logged and answered with
  "IMIW" / sub-command 14.

Every event is one "FW ..." line in the endpoint's log.
"""

import os
import socket
import struct
import threading
import time

DLE = 0x10
FIRMWARE_PORT = 1470
WIFI_BLOCK = 1024


def add_arguments(p):
    g = p.add_argument_group("firmware")
    g.add_argument("--fw-listen", action="store_true", help="listen on TCP 1470 for firmware images")
    g.add_argument("--fw-answer", default="1",
                   help="answer to an image: a byte value, 'none' (stay silent) or 'close' "
                        "(close without a byte)")
    g.add_argument("--fw-close-after", type=int, default=0,
                   help="close the firmware connection after this many image bytes")
    g.add_argument("--fw-out", help="write each received image here")
    g.add_argument("--fw-stall-after", type=int, default=0,
                   help="read this many image bytes, then none: log how the host ends the connection")
    g.add_argument("--fw-length", type=int, default=0,
                   help="bytes of an image: the raw image after 10 78 07 00 00 on the command connection, or one announced by FIRM")
    g.add_argument("--wifi-steps", default=None,
                   help="act as a WiFi endpoint: steps answered to the start frame and each block, "
                        "comma-separated ('-' stays silent; the last repeats)")
    g.add_argument("--no-new-format", action="store_true",
                   help="report no support for images of format 7 (clear byte 140 bit 0x10)")
    g.add_argument("--zc-steps", default=None,
                   help="zone controller: steps answered to the start and data frames ('-' silent)")


class Steps:
    def __init__(self, text):
        self.items = [x.strip() for x in text.split(",") if x.strip()] if text else []
        self.pos = 0

    def next(self):
        if not self.items:
            return None
        item = self.items[min(self.pos, len(self.items) - 1)]
        self.pos += 1
        return None if item == "-" else int(item, 0)


class Firmware:
    def __init__(self, ep):
        self.ep = ep
        self.args = ep.args
        self.announced = None  # "FIRS" or "FIRM", the last announcement
        self.wifi = Steps(self.args.wifi_steps)
        self.zc = Steps(self.args.zc_steps)

    def log(self, text):
        self.ep.log(f"FW {text}")

    def write_image(self, data):
        if self.args.fw_out:
            part = self.args.fw_out + ".part"
            with open(part, "wb") as f:
                f.write(data)
            os.replace(part, self.args.fw_out)

    def answer_bytes(self):
        a = self.args.fw_answer
        if a in ("none", "close"):
            return None
        return bytes([int(a, 0) & 0xFF])

    # ---- UDP ----
    def on_datagram(self, kind, data, src):
        if kind in ("FIRM", "FIRS"):
            if len(data) != 10 or bytes(data[4:10]) != bytes(self.ep.record[0:6]):
                self.log(f"BAD {kind} len={len(data)}")
                return True
            self.announced = kind
            self.log(f"ANNOUNCE {kind}")
            return True
        if kind == "SETW":
            self.log(f"SETW len={len(data)} type={struct.unpack_from('<I', data, 10)[0] if len(data) >= 14 else -1}")
            self.ep.log("SETTINGS kind=wifi via=UDP")
            if len(data) == 526:
                self.ep.sock.sendto(b"IMIW" + bytes(data[4:]), src)
            return True
        return False

    # ---- the firmware port ----
    def listen(self):
        srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.args.fw_stall_after:
            # Set before listening, so the window it offers stays small from
            # the start.
            srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        srv.bind((self.ep.address, FIRMWARE_PORT))
        srv.listen(4)
        self.log("LISTENING")
        while True:
            conn, peer = srv.accept()
            threading.Thread(target=self.take_image, args=(conn, peer), daemon=True).start()

    def take_image(self, conn, peer):
        kind = self.announced
        self.log(f"CONNECTED from={peer[0]} announced={kind}")
        start = time.monotonic()
        data = bytearray()
        expected = None
        try:
            if kind == "FIRS":
                head = b""
                while len(head) < 4:
                    more = conn.recv(4 - len(head))
                    if not more:
                        break
                    head += more
                if len(head) == 4:
                    expected = struct.unpack(">I", head)[0]
                    self.log(f"LENGTH {expected}")
            conn.settimeout(2.0)
            while expected is None or len(data) < expected:
                # Each read takes all that has arrived (more room than any
                # image needs): what it did not return was not there yet when
                # it was made, some time after "before". Timings of the
                # sender's pace are bounded by that and by "at", the time
                # the read returned.
                before = time.monotonic() - start
                try:
                    piece = conn.recv(1 << 22)
                except socket.timeout:
                    break
                if not piece:
                    break
                data += piece
                self.log(f"PIECE size={len(piece)} at={time.monotonic() - start:.4f} before={before:.4f}")
                if self.args.fw_stall_after and len(data) >= self.args.fw_stall_after:
                    self.stall(conn, len(data))
                    return
                if self.args.fw_close_after and len(data) >= self.args.fw_close_after:
                    self.log(f"CLOSING after={len(data)}")
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()
                    return
                if expected is None and self.args.fw_length and len(data) >= self.args.fw_length:
                    break
            # The file first: a reader that saw the line finds the image.
            self.write_image(bytes(data))
            self.log(f"IMAGE bytes={len(data)}")
            reply = self.answer_bytes()
            if reply is not None:
                conn.sendall(reply)
                self.log(f"ANSWERED {reply.hex()}")
            elif self.args.fw_answer == "close":
                self.log("CLOSED WITHOUT ANSWER")
            else:
                self.log("SILENT")
                time.sleep(8)
        except OSError as e:
            self.log(f"ERROR {e}")
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def stall(self, conn, taken):
        """Reads nothing more; logs the host's end of the connection (a
        reset, or an orderly close) when it comes."""
        self.log(f"STALLED after={taken}")
        while True:
            error = conn.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            state = conn.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
            if error:
                self.log(f"STALL ENDED reset error={error}")
                return
            if state == 8:  # CLOSE_WAIT: the host closed in order
                self.log("STALL ENDED closed")
                return
            time.sleep(0.05)

    # ---- the command connection ----
    def on_frame(self, conn, f):
        """Firmware frames on the command connection; True when handled."""
        code = f[1]
        if code == 0x78 and f[2] == 0x07:
            conn.raw_left = self.args.fw_length
            conn.raw_data = bytearray()
            conn.raw_kind = "image"
            self.log(f"RAW START length={conn.raw_left}")
            return True
        if code == 0x78 and f[2] == 0x0E:
            body = f[5:]
            self.log(f"WIFI SETTINGS len={len(f)} type={struct.unpack_from('<I', body, 6)[0] if len(body) >= 10 else -1}")
            self.ep.log("SETTINGS kind=wifi via=TCP")
            conn.send(bytes([DLE, 0x78, 0x0E]) + struct.pack("<H", len(body)) + bytes(body))
            return True
        if code == 0x8C and f[2] == 0x00 and self.args.wifi_steps is not None:
            length = struct.unpack_from("<I", f, 4)[0]
            self.log(f"WIFI START length={length}")
            conn.raw_left = length
            conn.raw_data = bytearray()
            conn.raw_kind = "wifi"
            conn.raw_block = 0
            self.step(conn, 0x8C, 0x01, self.wifi)
            return True
        if code == 0x6D and self.args.zc_steps is not None and f[2] in (0x0A, 0x0B, 0x0C):
            if f[2] == 0x0A:
                self.log(f"ZC START length={f[4] | f[5] << 8}")
                self.step(conn, 0x6D, 0xFF, self.zc)
            elif f[2] == 0x0B:
                self.log(f"ZC FRAME {f[4:].hex()}")
                self.step(conn, 0x6D, 0xFF, self.zc)
            else:
                self.log("ZC END")
            return True
        return False

    def step(self, conn, code, kind, steps):
        s = steps.next()
        if s is None:
            self.log("STEP silent")
            return
        conn.send(bytes([DLE, code, kind, 0x01, s & 0xFF]))
        self.log(f"STEP {s}")

    def on_raw(self, conn, data):
        """Raw image bytes on the command connection; returns the bytes used."""
        if (conn.raw_kind == "wifi" and len(conn.raw_data) % WIFI_BLOCK == 0 and len(data) >= 8
                and bytes(data[:4]) == bytes([DLE, 0x8C, 0x00, 0x04])):
            # Where the next block should begin, a start frame begins a new
            # image: the old one is dropped, as a device that listens for
            # start frames does.
            length = struct.unpack_from("<I", bytes(data[:8]), 4)[0]
            self.log(f"WIFI RESTART dropped={len(conn.raw_data)} length={length}")
            conn.raw_left = length
            conn.raw_data = bytearray()
            conn.raw_block = 0
            self.step(conn, 0x8C, 0x01, self.wifi)
            return 8
        take = min(conn.raw_left, len(data))
        chunk = bytes(data[:take])
        conn.raw_data += chunk
        conn.raw_left -= take
        self.log(f"RAW PIECE size={take} at={time.monotonic():.4f}")
        drop = self.args.drop_after_image
        if drop and len(conn.raw_data) >= drop:
            conn.drop(f"after image={len(conn.raw_data)}")
            conn.raw_left = 0
            return take
        if conn.raw_kind == "wifi":
            block_end = (len(conn.raw_data) % WIFI_BLOCK == 0) or conn.raw_left == 0
            if take and block_end:
                conn.raw_block += 1
                self.log(f"WIFI BLOCK {conn.raw_block} total={len(conn.raw_data)}")
                self.step(conn, 0x8C, 0x01, self.wifi)
        if conn.raw_left == 0:
            self.write_image(bytes(conn.raw_data))
            self.log(f"RAW IMAGE bytes={len(conn.raw_data)}")
            if conn.raw_kind == "image":
                reply = self.answer_bytes()
                if reply is not None:
                    conn.send(reply)
                    self.log(f"ANSWERED {reply.hex()}")
        return take


def start(ep):
    ep.firmware = Firmware(ep)
    if ep.args.no_new_format:
        ep.record[140] &= ~0x10 & 0xFF
    if ep.args.fw_listen:
        threading.Thread(target=ep.firmware.listen, daemon=True).start()
