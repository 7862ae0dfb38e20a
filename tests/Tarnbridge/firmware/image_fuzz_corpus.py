#!/usr/bin/env python3
"""Writes the image fuzzer's seed corpus: a small valid image of each kind
and near misses of each (one byte short, a flipped bit, a wrong sum).
Run from this folder: ./image_fuzz_corpus.py image_corpus"""
import os
import struct
import sys
import zlib


def crc(data):
    return ~zlib.crc32(data, 0xFFFFFFFF) & 0xFFFFFFFF


def wiznet(payload):
    s = sum(payload) & 0xFFFF
    return b"Wiznet" + payload + struct.pack(">H", s)


def ssvk(fmt, sizes, slots):
    start = 32 + 12 * slots
    body = bytes((i * 37 + 11) & 0xFF for i in range(sum(sizes)))
    head = bytearray(b"SSVK" + bytes(28))
    head[8] = fmt & 0xFF
    table = bytearray(12 * slots)
    at = 0
    for i, n in enumerate(sizes):
        struct.pack_into("<III", table, 12 * i, start + at, n, crc(body[at:at + n]))
        at += n
    return bytes(head + table + body)


def dlvk(offset, data, tail=b""):
    head = bytearray(offset)
    head[0:4] = b"DLVK"
    struct.pack_into("<H", head, 4, offset)
    struct.pack_into("<I", head, 6, crc(data))
    struct.pack_into("<I", head, 12, len(data))
    return bytes(head) + data + tail


def zone(n):
    b = bytearray([0x8A] + [(i * 13) & 0xFF for i in range(1, n - 2)])
    return bytes(b + struct.pack("<H", sum(b) & 0x3FFF))


def flip(b, at, bit=1):
    b = bytearray(b)
    b[at] ^= bit
    return bytes(b)


seeds = {
    "wiznet": wiznet(bytes(range(40))),
    "wiznet_min": wiznet(b""),
    "wiznet_7_bytes": b"Wiznet\0",
    "wiznet_sum_swapped": wiznet(bytes([1, 2]))[:-2] + bytes([3, 0]),
    "ssvk_format5": ssvk(5, [20, 12], 2),
    "ssvk_format6": ssvk(6, [20, 12, 4, 4, 0, 8], 6),
    "ssvk_format7": ssvk(7, [8, 8, 8, 8, 8, 8], 7),
    "ssvk_format6_two_entries": ssvk(6, [20, 12], 6),
    "ssvk_section_past_end": ssvk(5, [20, 12], 2)[:-1],
    "ssvk_bad_crc": flip(ssvk(5, [20, 12], 2), 60),
    "ssvk_9_bytes": b"SSVK\0\0\0\0\x05",
    "ssvk_short_table": ssvk(5, [20, 12], 2)[:50],
    "dlvk": dlvk(16, bytes(range(64))),
    "dlvk_header_only": dlvk(16, b""),
    "dlvk_tail": dlvk(20, bytes(range(30)), b"tail"),
    "dlvk_past_end": dlvk(16, bytes(range(64)))[:-1],
    "dlvk_bad_crc": flip(dlvk(16, bytes(range(64))), 30),
    "dlvk_15_bytes": dlvk(16, b"")[:15],
    "zone_24": zone(24),
    "zone_12": zone(12),
    "zone_25": zone(24) + b"\0",
    "zone_bad_sum": flip(zone(24), 5),
    "zone_sum_bit14": flip(zone(36), 35, 0x40),
}

out = sys.argv[1] if len(sys.argv) > 1 else "image_corpus"
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
