#!/usr/bin/env python3
"""Writes inflate test cases made by Python's zlib into a folder.

  zlib_cases.py OUTDIR REPO_ROOT

OUTDIR/manifest.txt lists one case per line:
  whole  NAME ORIGINAL COMPRESSED WBITS
  tail   NAME ORIGINAL COMPRESSED WBITS UNUSED
"whole" streams are decoded in one piece; "tail" streams carry trailing
bytes, and UNUSED is len(unused_data) of zlib's decompressobj after it,
which is zlib's avail_in after the stream end.
"""
import glob
import os
import random
import sys
import zlib

out, root = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
LIMIT = 256 * 1024


def head(path, limit=LIMIT):
    try:
        with open(path, 'rb') as f:
            return f.read(limit)
    except OSError:
        return None


inputs = {}
inputs['empty'] = b''
inputs['one'] = b'x'
inputs['short'] = b'Hello, inflate. Hello, inflate. Hello!'
for name, path in [('unicodedata', '/usr/share/unicode/UnicodeData.txt'),
                   ('nameslist', '/usr/share/unicode/NamesList.txt')]:
    data = head(path)
    if data:
        inputs[name] = data
maps = b''.join(open(p, 'rb').read() for p in sorted(glob.glob(os.path.join(root, 'tools/codepages/maps/*.map'))))
if maps:
    inputs['maps'] = maps[:LIMIT]
rng = random.Random(26)
inputs['random'] = bytes(rng.getrandbits(8) for _ in range(64 * 1024))
rep = bytearray()
while len(rep) < LIMIT:
    kind = rng.randrange(3)
    if kind == 0:
        rep += bytes(rng.randrange(1, 5000))
    elif kind == 1:
        unit = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 40)))
        rep += unit * rng.randrange(1, 300)
    else:
        rep += bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 200)))
inputs['repeats'] = bytes(rep[:LIMIT])

lines = []
for name, data in inputs.items():
    with open(os.path.join(out, name + '.orig'), 'wb') as f:
        f.write(data)
    for level in (1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
            for wbits in list(range(9, 16)) + ([-9, -15] if level == 6 else []):
                c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
                z = c.compress(data) + c.flush()
                cname = '%s.%d.%d.%d.z' % (name, level, strategy, wbits)
                with open(os.path.join(out, cname), 'wb') as f:
                    f.write(z)
                lines.append('whole %s %s.orig %s %d' % (cname, name, cname, wbits))
                if level == 6 and strategy == zlib.Z_DEFAULT_STRATEGY and wbits in (9, 15, -15):
                    for extra in range(0, 21):
                        tail = bytes(rng.getrandbits(8) for _ in range(extra))
                        d = zlib.decompressobj(wbits)
                        got = d.decompress(z + tail)
                        assert got == data[:len(got)] and d.eof
                        tname = '%s.tail%d.z' % (cname, extra)
                        with open(os.path.join(out, tname), 'wb') as f:
                            f.write(z + tail)
                        lines.append('tail %s %s.orig %s %d %d' % (tname, name, tname, wbits, len(d.unused_data)))
with open(os.path.join(out, 'manifest.txt'), 'w') as f:
    f.write('\n'.join(lines) + '\n')
