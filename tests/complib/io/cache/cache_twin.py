#!/usr/bin/env python3
"""An independent reader and writer of disk-cache files, for the tests.

  name <level> <key-hex> <root>...     the entry's path for a UTF-8 key
  write <path> <etag-hex> <expiry> <body-hex> [marker-hex]
  read <path>                          "<expiry!r> <etag-hex> <body-hex>"
  ole <y> <mo> <d> <h> <mi> <s> utc|local   the local OLE date of the time
  batch                                one command a line (tab-separated
                                       arguments) from standard input
"""
import datetime
import hashlib
import os
import struct
import sys
import time


def name(level, key, roots):
    d = hashlib.md5(key).digest()
    path = roots[d[0] % len(roots)]
    if not path.endswith("/"):
        path += "/"
    if level >= 1:
        path += "%d/" % d[1]
    if level >= 2:
        path += "%d/" % d[2]
    return path + d.hex().upper() + ".dat"


def write(path, etag, expiry, body, marker=b"\x9a\xfe"):
    header = struct.pack("<IH2s2sdH", 21 + len(etag), 1, marker, b"\0\0", expiry, len(etag))
    with open(path, "wb") as f:
        f.write(header + etag + b"\0" + body)


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    (length, _version, marker, _zero, expiry, n) = struct.unpack_from("<IH2s2sdH", data)
    assert marker in (b"\x9a\xfe", b"\xfe\x9a"), marker
    assert length == 21 + n, (length, n)
    etag = data[20:20 + n]
    assert data[20 + n] == 0
    return expiry, etag, data[length:]


def ole_of(y, mo, d, h, mi, s, zone):
    local = datetime.datetime(y, mo, d, h, mi, s)
    if zone == "utc":
        t = datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc).timestamp()
        local = datetime.datetime.fromtimestamp(t)  # in the zone TZ names
    return (local - datetime.datetime(1899, 12, 30)).total_seconds() / 86400.0


def main(argv):
    cmd = argv[1]
    if cmd == "name":
        print(name(int(argv[2]), bytes.fromhex(argv[3]), argv[4:]))
    elif cmd == "write":
        marker = bytes.fromhex(argv[6]) if len(argv) > 6 else b"\x9a\xfe"
        os.makedirs(os.path.dirname(argv[2]), exist_ok=True)
        write(argv[2], bytes.fromhex(argv[3]), float(argv[4]), bytes.fromhex(argv[5]), marker)
    elif cmd == "read":
        expiry, etag, body = read(argv[2])
        print(repr(expiry), etag.hex(), body.hex() or "-")
    elif cmd == "ole":
        time.tzset()
        print(repr(ole_of(*[int(x) for x in argv[2:8]], argv[8])))
    elif cmd == "batch":
        for line in sys.stdin.read().split("\n"):
            if line:
                main([argv[0]] + line.split("\t"))
        sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv)
