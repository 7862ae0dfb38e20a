#!/usr/bin/python3
"""Reference checksums for the digest tests, from Python's zlib and hashlib.

Usage: digest_reference.py DATA SEGMENTS
DATA is a binary file; SEGMENTS holds one "offset length" pair per line.
Prints, per segment, the CRC-32 and Adler-32 as 8 hex digits and the MD5 as
32 hex digits, separated by blanks.
"""
import hashlib
import sys
import zlib


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    out = []
    with open(sys.argv[2]) as f:
        for line in f:
            if not line.strip():
                continue
            offset, length = (int(v) for v in line.split())
            view = memoryview(data)[offset:offset + length]
            if len(view) != length:
                sys.exit("segment %d+%d lies outside the data" % (offset, length))
            out.append("%08x %08x %s" % (zlib.crc32(view) & 0xFFFFFFFF,
                                         zlib.adler32(view) & 0xFFFFFFFF,
                                         hashlib.md5(view).hexdigest()))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
