#!/usr/bin/env python3
"""Builds the inflate benchmark's corpus (standard library only).

  make_corpus.py OUTDIR REPO_ROOT

For each input (UnicodeData.txt, NamesList.txt and allkeys.txt of
unicode-data; the repository's code-page maps joined; iso_639-3.xml of
iso-codes; libstdc++.so.6; 4 MiB of seeded random bytes; 4 MiB of seeded
long repeats and zeros) writes NAME.orig and NAME.LEVEL.z, the zlib stream
of Python's zlib at levels 1, 6 and 9, and lists them in manifest.txt as
"NAME LEVEL". Missing system files are left out with a note.
"""
import glob
import os
import random
import sys
import zlib

out, root = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)

inputs = []
for name, path in [('UnicodeData', '/usr/share/unicode/UnicodeData.txt'),
                   ('NamesList', '/usr/share/unicode/NamesList.txt'),
                   ('allkeys', '/usr/share/unicode/allkeys.txt'),
                   ('iso_639-3', '/usr/share/xml/iso-codes/iso_639-3.xml'),
                   ('libstdcxx', '/usr/lib/x86_64-linux-gnu/libstdc++.so.6')]:
    try:
        with open(path, 'rb') as f:
            inputs.append((name, f.read()))
    except OSError:
        print('make_corpus: %s missing, left out' % path, file=sys.stderr)
maps = sorted(glob.glob(os.path.join(root, 'tools/codepages/maps/*.map')))
inputs.append(('codepage_maps', b''.join(open(p, 'rb').read() for p in maps)))
rng = random.Random(2026)
inputs.append(('random', rng.randbytes(4 << 20)))
rep = bytearray()
while len(rep) < 4 << 20:
    kind = rng.randrange(3)
    if kind == 0:
        rep += bytes(rng.randrange(1000, 100000))
    elif kind == 1:
        rep += rng.randbytes(rng.randrange(1, 64)) * rng.randrange(10, 5000)
    else:
        block = rng.randbytes(rng.randrange(1000, 30000))
        rep += block * rng.randrange(2, 6)
inputs.append(('repeats', bytes(rep[:4 << 20])))

lines = []
for name, data in inputs:
    with open(os.path.join(out, name + '.orig'), 'wb') as f:
        f.write(data)
    for level in (1, 6, 9):
        with open(os.path.join(out, '%s.%d.z' % (name, level)), 'wb') as f:
            f.write(zlib.compress(data, level))
        lines.append('%s %d' % (name, level))
with open(os.path.join(out, 'manifest.txt'), 'w') as f:
    f.write('\n'.join(lines) + '\n')
