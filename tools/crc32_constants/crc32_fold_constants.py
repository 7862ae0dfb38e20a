#!/usr/bin/env python3
"""Derives the CRC-32 folding constants the carry-less multiply paths use.

The library works them out while compiling (complib/core/src/digest/
crc32_constants.h); this script derives them again on its own, with Python's
integers as polynomials over GF(2), and checks the values the header pins
with static_assert.

For the polynomial P = x^32 + 0x04C11DB7 and the bit-reflected form the
folding works in:
  K(e)     = x^e mod P, its 32 bits reversed, shifted up one bit;
  fold d   = (K(d + 32), K(d - 32)): a 128-bit lane moved forward d bits
             (the first multiplies the lane's low 64 bits, the second its
             high 64 bits);
  Barrett  = floor(x^64 / P), its 33 bits reversed;
  P'       = P with its 33 bits reversed.

Usage: crc32_fold_constants.py                  print the constants
       crc32_fold_constants.py --check HEADER   compare with HEADER's
                                                static_asserts
"""
import re
import sys

POLY = (1 << 32) | 0x04C11DB7
FOLDS = [128, 256, 384, 512, 1024, 1536, 2048]


def mod_p(a):
    """a mod P for a polynomial a (bit i is the coefficient of x^i)."""
    while a.bit_length() > 32:
        a ^= POLY << (a.bit_length() - 33)
    return a


def reflect(v, bits):
    return int(format(v, f"0{bits}b")[::-1], 2)


def k(e):
    return reflect(mod_p(1 << e), 32) << 1


def barrett():
    q, r = 0, 1 << 64
    while r.bit_length() > 32:
        shift = r.bit_length() - 33
        q |= 1 << shift
        r ^= POLY << shift
    return reflect(q, 33)


def constants():
    out = {}
    for d in FOLDS:
        out[f"foldBy({d}).low"] = k(d + 32)
        out[f"foldBy({d}).high"] = k(d - 32)
    out["kFold64"] = k(64)
    out["kBarrett"] = barrett()
    out["kReflectedPoly33"] = reflect(POLY, 33)
    return out


def check(header):
    with open(header) as f:
        text = f.read()
    derived = constants()
    pinned = {}
    for name, value in re.findall(r"static_assert\((k\w+) == (0x[0-9A-Fa-f]+)ull\)", text):
        pinned[name] = int(value, 16)
    for m in re.finditer(r"static_assert\(foldBy\((\d+)\)\.low == (0x[0-9A-Fa-f]+)ull && "
                         r"foldBy\(\1\)\.high == (0x[0-9A-Fa-f]+)ull\)", text):
        pinned[f"foldBy({m.group(1)}).low"] = int(m.group(2), 16)
        pinned[f"foldBy({m.group(1)}).high"] = int(m.group(3), 16)
    missing = sorted(set(derived) - set(pinned))
    wrong = sorted(n for n in derived if n in pinned and pinned[n] != derived[n])
    for n in missing:
        print(f"{header}: no static_assert for {n} (0x{derived[n]:X})")
    for n in wrong:
        print(f"{header}: {n} is pinned as 0x{pinned[n]:X}, derived 0x{derived[n]:X}")
    if missing or wrong:
        return 1
    print(f"{len(derived)} constants agree")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return check(sys.argv[2])
    if len(sys.argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    for name, value in constants().items():
        print(f"{name} = 0x{value:X}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
