#!/usr/bin/env python3
"""Writes the code-page mapping lists that the library's converter tables are
packed from.

Run by a developer, never by the build:

    tools/codepages/cpgen.py            # rewrite maps/*.map and exceptions.txt
    tools/codepages/cpgen.py --check    # regenerate into a scratch folder, diff

Every list is read from a well-kept published source on this machine: Python's
codecs, glibc's iconv modules (called through ctypes), ICU's uconv, Perl's
Encode. A few pages are derived by rule from another page. The source of each
page is named in the list's header and in SOURCES below.

Rules for every list:
  * only one-to-one mappings of one or two bytes to one BMP code point; no
    best fit (a code point the source encodes to bytes that do not decode back
    to it is left out);
  * byte 0 and code point 0 never appear (the converter handles NUL itself);
  * each byte sequence appears once; round-trip pairs come first and
    decode-only pairs (bytes whose character encodes to other bytes) follow,
    because the table builder keeps the first mapping of a code point;
  * every choice where sources disagree, or where a page departs from its
    source, is written to exceptions.txt.

List format, one mapping a line:  <bytes hex> U+<code point hex> [d]
"d" marks a decode-only pair. Lines starting with '#' are comments; the
header line "# ascii-compatible" says the page's bytes 01-7F are ASCII.
"""
import argparse
import codecs
import ctypes
import ctypes.util
import difflib
import filecmp
import os
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))

# page -> (kind, source name). kinds: py (Python codec), glibc (iconv module),
# icu (uconv converter), perl (Encode), derived.
SOURCES = {
    37: ("py", "cp037"), 437: ("py", "cp437"), 500: ("py", "cp500"),
    708: ("glibc", "ASMO-708"), 720: ("py", "cp720"), 737: ("py", "cp737"),
    775: ("py", "cp775"), 850: ("py", "cp850"), 852: ("py", "cp852"),
    855: ("py", "cp855"), 857: ("py", "cp857"), 858: ("py", "cp858"),
    860: ("py", "cp860"), 861: ("py", "cp861"), 862: ("py", "cp862"),
    863: ("py", "cp863"), 864: ("py", "cp864"), 865: ("py", "cp865"),
    866: ("py", "cp866"), 869: ("py", "cp869"), 870: ("glibc", "IBM870"),
    874: ("py", "cp874"), 875: ("py", "cp875"), 1026: ("py", "cp1026"),
    1047: ("glibc", "IBM1047"), 1140: ("py", "cp1140"),
    1141: ("glibc", "IBM1141"), 1142: ("glibc", "IBM1142"),
    1143: ("glibc", "IBM1143"), 1144: ("glibc", "IBM1144"),
    1145: ("glibc", "IBM1145"), 1146: ("glibc", "IBM1146"),
    1147: ("glibc", "IBM1147"), 1148: ("glibc", "IBM1148"),
    1149: ("glibc", "IBM1149"),
    1250: ("py", "cp1250"), 1251: ("py", "cp1251"), 1252: ("py", "cp1252"),
    1253: ("py", "cp1253"), 1254: ("py", "cp1254"), 1255: ("py", "cp1255"),
    1256: ("py", "cp1256"), 1257: ("py", "cp1257"), 1258: ("py", "cp1258"),
    10000: ("py", "mac_roman"), 10004: ("py", "mac_arabic"),
    10005: ("perl", "MacHebrew"), 10006: ("py", "mac_greek"),
    10007: ("py", "mac_cyrillic"), 10010: ("py", "mac_romanian"),
    10017: ("glibc", "MAC-UK"), 10021: ("perl", "MacThai"),
    10029: ("py", "mac_latin2"), 10079: ("py", "mac_iceland"),
    10081: ("py", "mac_turkish"), 10082: ("py", "mac_croatian"),
    20105: ("derived", "ISO 646 IRV:1983 (ASCII with 24 -> U+00A4, 7E -> U+203E)"),
    20106: ("glibc", "DIN_66003"), 20107: ("glibc", "SEN_850200_B"),
    20108: ("glibc", "NS_4551-1"), 20127: ("py", "ascii"),
    20261: ("glibc", "T.61-8BIT"), 20269: ("glibc", "ISO_6937"),
    20273: ("py", "cp273"), 20277: ("glibc", "IBM277"),
    20278: ("glibc", "IBM278"), 20280: ("glibc", "IBM280"),
    20284: ("glibc", "IBM284"), 20285: ("glibc", "IBM285"),
    20290: ("glibc", "IBM290"), 20297: ("glibc", "IBM297"),
    20420: ("glibc", "IBM420"), 20423: ("glibc", "IBM423"),
    20424: ("py", "cp424"), 20838: ("icu", "ibm-838"),
    20866: ("py", "koi8_r"), 20871: ("glibc", "IBM871"),
    20880: ("glibc", "IBM880"), 20905: ("glibc", "IBM905"),
    20924: ("derived", "1047 layout with the eight ISO-8859-15 substitutions"),
    21025: ("glibc", "IBM1025"), 21866: ("py", "koi8_u"),
    28591: ("py", "iso8859_1"), 28592: ("py", "iso8859_2"),
    28593: ("py", "iso8859_3"), 28594: ("py", "iso8859_4"),
    28595: ("py", "iso8859_5"), 28596: ("py", "iso8859_6"),
    28597: ("py", "iso8859_7"), 28598: ("py", "iso8859_8"),
    28599: ("py", "iso8859_9"), 28600: ("py", "iso8859_10"),
    28601: ("py", "iso8859_11"), 28603: ("py", "iso8859_13"),
    28605: ("py", "iso8859_15"), 38598: ("py", "iso8859_8"),
    932: ("py", "cp932"), 936: ("py", "gbk"), 949: ("py", "cp949"),
    950: ("py", "cp950"), 51936: ("py", "gb2312"), 51949: ("py", "euc_kr"),
    1361: ("py", "johab"),
    51932: ("derived", "932 through the JIS row/cell arithmetic"),
    10001: ("perl", "MacJapanese"),
}
MULTIBYTE = {932, 936, 949, 950, 51936, 51949, 1361, 51932, 10001}

# Second sources: where another source on this machine holds the page, its
# disagreements are written to the exceptions file (the list keeps the first
# source).
SECOND = {
    875: ("glibc", "IBM875"), 1026: ("glibc", "IBM1026"),
    10000: ("glibc", "MACINTOSH"), 10079: ("perl", "MacIcelandic"),
    20273: ("glibc", "IBM273"), 20424: ("glibc", "IBM424"),
    37: ("glibc", "IBM037"), 500: ("glibc", "IBM500"), 1140: ("glibc", "IBM1140"),
    20866: ("glibc", "KOI8-R"), 21866: ("glibc", "KOI8-U"),
    1250: ("glibc", "CP1250"), 1251: ("glibc", "CP1251"),
    1252: ("glibc", "CP1252"), 1253: ("glibc", "CP1253"),
    1254: ("glibc", "CP1254"), 1256: ("glibc", "CP1256"),
    1257: ("glibc", "CP1257"), 720: ("icu", "ibm-720"),
    20278: ("icu", "ibm-278"), 20871: ("icu", "ibm-871"),
    20290: ("icu", "ibm-290"), 51932: ("glibc", "EUC-JP-MS"),
    950: ("glibc", "BIG5"), 932: ("glibc", "CP932"),
    949: ("glibc", "CP949"), 936: ("glibc", "GBK"),
}

# Windows single-byte pages: their undefined C1-area bytes map to the C1
# control of the same value, as Windows maps them, so every byte
# round-trips.
C1_IDENTITY = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}

# Pages whose Windows behaviour ICU's windows-* converters record: bytes the
# first source leaves undefined take ICU's mapping, user-defined areas map to
# the Private Use Area, and a code point with several byte forms encodes to
# the one Windows writes. Every remaining difference is listed.
WINDOWS_ICU = [437, 720, 737, 775, 850, 852, 855, 857, 858, 861, 862, 866, 869, 874,
               1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
               10000, 10006, 10007, 10029, 10081, 20127, 20866, 21866,
               28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605,
               932, 936, 949, 950, 51949]
# Pages whose user-defined areas Windows maps to the Private Use Area.
PUA_PAGES = {936, 949, 950}

EURO_SUBST = {0xA4: 0x20AC, 0xA6: 0x0160, 0xA8: 0x0161, 0xB4: 0x017D,
              0xB8: 0x017E, 0xBC: 0x0152, 0xBD: 0x0153, 0xBE: 0x0178}


# ---------------------------------------------------------------- sources
class PySource:
    def __init__(self, name):
        self.name = name
        self.label = "Python %d.%d codec '%s'" % (sys.version_info[0], sys.version_info[1], name)

    def decode(self, b):
        try:
            return b.decode(self.name)
        except UnicodeDecodeError:
            return None

    def encode(self, s):
        try:
            return s.encode(self.name)
        except UnicodeEncodeError:
            return None


class GlibcSource:
    _libc = None

    def __init__(self, name):
        if GlibcSource._libc is None:
            libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
            libc.iconv_open.restype = ctypes.c_void_p
            libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
            libc.iconv.restype = ctypes.c_size_t
            libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                                   ctypes.POINTER(ctypes.c_size_t),
                                   ctypes.POINTER(ctypes.c_char_p),
                                   ctypes.POINTER(ctypes.c_size_t)]
            libc.iconv_close.argtypes = [ctypes.c_void_p]
            GlibcSource._libc = libc
        self.name = name
        self.label = "glibc iconv module '%s'" % name
        self.dec = self._open("UTF-16LE", name)
        self.enc = self._open(name, "UTF-16LE")

    def _open(self, to, frm):
        h = self._libc.iconv_open(to.encode(), frm.encode())
        if h in (None, ctypes.c_void_p(-1).value):
            raise RuntimeError("iconv cannot open " + frm + " -> " + to)
        return h

    def _run(self, h, data):
        libc = self._libc
        libc.iconv(h, None, None, None, None)  # reset the state
        inbuf = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(64)
        pin = ctypes.c_char_p(ctypes.addressof(inbuf))
        nin = ctypes.c_size_t(len(data))
        pout = ctypes.c_char_p(ctypes.addressof(out))
        nout = ctypes.c_size_t(64)
        r = libc.iconv(h, ctypes.byref(pin), ctypes.byref(nin), ctypes.byref(pout), ctypes.byref(nout))
        if r == ctypes.c_size_t(-1).value or nin.value != 0:
            return None
        # Flush any buffered character.
        r = libc.iconv(h, None, None, ctypes.byref(pout), ctypes.byref(nout))
        if r == ctypes.c_size_t(-1).value:
            return None
        # A non-zero result counts irreversible (substituted) conversions.
        return out.raw[:64 - nout.value]

    def decode(self, b):
        r = self._run(self.dec, b)
        return None if r is None else r.decode("utf-16le", "surrogatepass")

    def encode(self, s):
        return self._run(self.enc, s.encode("utf-16le", "surrogatepass"))


class PerlSource:
    """Perl's Encode, asked once for every byte and pair, answers cached."""

    def __init__(self, name, multibyte):
        self.name = name
        self.label = "Perl Encode '%s'" % name
        script = r'''
use Encode;
my $e = find_encoding($ARGV[0]) or die;
my $mb = $ARGV[1];
my @seqs;
for my $b (1..255) { push @seqs, chr($b); }
if ($mb) { for my $l (0x80..0xFF) { for my $t (0x01..0xFF) { push @seqs, chr($l).chr($t); } } }
for my $s (@seqs) {
  my $c = eval { $e->decode("$s", Encode::FB_CROAK) };
  next unless defined $c;
  print unpack("H*", $s), " ", join(",", map { sprintf "%X", ord } split //, $c), "\n";
}
for my $u (1..0xFFFF) {
  next if $u >= 0xD800 && $u <= 0xDFFF;
  my $b = eval { $e->encode(chr($u), Encode::FB_CROAK) };
  next unless defined $b;
  print "E ", sprintf("%X", $u), " ", unpack("H*", $b), "\n";
}
'''
        out = subprocess.run(["perl", "-e", script, name, "1" if multibyte else "0"],
                             check=True, capture_output=True, text=True).stdout
        self.d = {}
        self.e = {}
        for line in out.splitlines():
            f = line.split()
            if len(f) < 2:
                continue  # decodes to nothing
            if f[0] == "E":
                self.e[chr(int(f[1], 16))] = bytes.fromhex(f[2])
            else:
                self.d[bytes.fromhex(f[0])] = "".join(chr(int(x, 16)) for x in f[1].split(","))

    def decode(self, b):
        return self.d.get(b)

    def encode(self, s):
        return self.e.get(s)


class IcuSource:
    """ICU's uconv, single-byte pages only."""

    def __init__(self, name):
        self.name = name
        self.label = "ICU uconv converter '%s'" % name
        self.d = {}
        for b in range(1, 256):
            r = subprocess.run(["uconv", "--from-callback", "stop", "-f", name, "-t", "UTF-16LE"],
                               input=bytes([b]), capture_output=True)
            if r.returncode == 0 and r.stdout:
                self.d[bytes([b])] = r.stdout.decode("utf-16le", "surrogatepass")
        self.e = {}
        chars = sorted(set(c for c in self.d.values() if len(c) == 1))
        for c in chars:
            r = subprocess.run(["uconv", "--to-callback", "stop", "-f", "UTF-16LE", "-t", name],
                               input=c.encode("utf-16le"), capture_output=True)
            if r.returncode == 0:
                self.e[c] = r.stdout

    def decode(self, b):
        return self.d.get(b)

    def encode(self, s):
        return self.e.get(s)


class IcuWindowsSource:
    """An ASCII-based ICU converter read in two runs of uconv: every byte and
    lead/trail pair, then every BMP code point, one a line."""

    def __init__(self, name, multibyte):
        self.name = name
        self.label = "ICU uconv converter '%s'" % name
        seqs = [bytes([b]) for b in range(1, 256) if b != 0x0A]
        if multibyte:
            seqs += [bytes([l, t]) for l in range(0x80, 0x100) for t in range(0x40, 0x100)]
        r = subprocess.run(["uconv", "--from-callback", "escape", "-f", name, "-t", "UTF-16LE"],
                           input=b"".join(q + b"\n" for q in seqs), capture_output=True, check=True)
        lines = r.stdout.decode("utf-16le", "surrogatepass").split("\n")
        self.d = {q: l for q, l in zip(seqs, lines) if len(l) == 1}
        self.d[b"\n"] = "\n"
        cps = [c for c in range(1, 0x10000) if not 0xD800 <= c <= 0xDFFF and c != 0x0A]
        r = subprocess.run(["uconv", "--no-fallback", "--to-callback", "escape", "-f", "UTF-16LE", "-t", name],
                           input="".join(chr(c) + "\n" for c in cps).encode("utf-16le", "surrogatepass"),
                           capture_output=True, check=True)
        self.e = {chr(c): l for c, l in zip(cps, r.stdout.split(b"\n"))
                  if 1 <= len(l) <= 2 and not l.startswith(b"%U")}
        self.e["\n"] = b"\n"

    def decode(self, b):
        return self.d.get(b)

    def encode(self, s):
        return self.e.get(s)


def open_source(kind, name, multibyte):
    if kind == "py":
        codecs.lookup(name)
        return PySource(name)
    if kind == "glibc":
        return GlibcSource(name)
    if kind == "perl":
        return PerlSource(name, multibyte)
    if kind == "icu":
        return IcuSource(name)
    raise ValueError(kind)


# ------------------------------------------------------------ page lists
class PageMap:
    """decode: bytes -> code point; encode: code point -> bytes (round trip)."""

    def __init__(self, page, label):
        self.page = page
        self.label = label
        self.decode = {}
        self.encode = {}
        self.notes = []   # exceptions: (bytes or '', code point or None, text)
        self.oneway = []  # one-way encodings of the source, noted unless mapped later

    def note(self, b, cp, text):
        self.notes.append((b, cp, text))


def single_bmp(s):
    return s is not None and len(s) == 1 and ord(s) != 0 and not (0xD800 <= ord(s) <= 0xDFFF)


def read_source(page, src, multibyte):
    pm = PageMap(page, src.label)
    seqs = [bytes([b]) for b in range(1, 256)]
    if multibyte:
        seqs += [bytes([l, t]) for l in range(0x80, 0x100) for t in range(1, 0x100)]
    for b in seqs:
        s = src.decode(b)
        if s is None:
            continue
        if len(b) == 2 and bytes([b[0]]) in pm.decode:
            continue  # a single-byte character followed by another one
        if len(b) == 2 and src.decode(bytes([b[0]])) is not None:
            continue
        if single_bmp(s) and s != "\ufffd":
            pm.decode[b] = ord(s)
        elif len(s) > 1:
            pm.note(b, None, "decodes to a sequence of %d code points (%s); left unmapped"
                    % (len(s), " ".join("U+%04X" % ord(c) for c in s)))
        elif s is not None and len(s) == 1 and ord(s) > 0xFFFF:
            pm.note(b, None, "decodes to U+%X outside the BMP; left unmapped" % ord(s))
    for cp in range(1, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        e = src.encode(chr(cp))
        if e is None or len(e) == 0:
            continue
        if len(e) > 2:
            continue
        # Otherwise a best fit (bytes that decode to something else): left out.
        if pm.decode.get(e) == cp:
            pm.encode[cp] = e
        elif multibyte:
            d = pm.decode.get(e)
            pm.oneway.append((e, cp, "%s encodes U+%04X one way to these bytes, which decode to %s; U+%04X left "
                    "unencodable (no best fit)" % (src.label, cp, "U+%04X" % d if d is not None else "nothing", cp)))
    return pm


def derive_20105():
    pm = PageMap(20105, "derived: " + SOURCES[20105][1])
    for b in range(1, 0x80):
        cp = {0x24: 0x00A4, 0x7E: 0x203E}.get(b, b)
        pm.decode[bytes([b])] = cp
        pm.encode[cp] = bytes([b])
    return pm


def derive_20924(p1047):
    pm = PageMap(20924, "derived: " + SOURCES[20924][1] + " (1047 from " + p1047.label + ")")
    for b, cp in p1047.decode.items():
        pm.decode[b] = EURO_SUBST.get(cp, cp)
    for b, cp in pm.decode.items():
        pm.encode.setdefault(cp, b)
    for b, cp in sorted(p1047.decode.items()):
        if cp in EURO_SUBST:
            pm.note(b, EURO_SUBST[cp], "1047 has U+%04X here; Latin-9 substitution" % cp)
    return pm


# Shift_JIS lead 0xFA-0xFC to the JIS rows 0x79-0x7C of the same characters.
IBM_REMAP = [
    (0xFA, 0x40, 0x49, 0x7C, +0x31), (0xFA, 0x55, 0x57, 0x7C, +0x27),
    (0xFA, 0x5C, 0x7E, 0x79, -0x3B), (0xFA, 0x80, 0xBA, 0x79, -0x3C),
    (0xFA, 0xBB, 0xFC, 0x7A, -0x9A), (0xFB, 0x40, 0x5B, 0x7A, +0x23),
    (0xFB, 0x5C, 0x7E, 0x7B, -0x3B), (0xFB, 0x80, 0xBA, 0x7B, -0x3C),
    (0xFB, 0xBB, 0xFC, 0x7C, -0x9A), (0xFC, 0x40, 0x4B, 0x7C, +0x23),
]


def ibm_remap(s1, s2):
    for lead, lo, hi, row, d in IBM_REMAP:
        if s1 == lead and lo <= s2 <= hi:
            return row, s2 + d
    return None


def sjis_to_jis(s1, s2):
    r = (2 * (s1 - (0x70 if s1 < 0xA0 else 0xB0)) - (1 if s2 < 0x9F else 0)) & 0xFF
    c = (s2 - ((0x20 if s2 >= 0x80 else 0x1F) if s2 < 0x9F else 0x7E)) & 0xFF
    return r, c


def jis_to_sjis(r, c):
    s1 = ((r + 1) >> 1) + (0x70 if r < 0x5F else 0xB0)
    s2 = c + (((0x1F if c < 0x60 else 0x20) if r & 1 else 0x7E))
    return s1, s2


def sjis_pair_to_euc(b):
    s1, s2 = b[0], b[1]
    if (0x81 <= s1 <= 0x9F or 0xE0 <= s1 <= 0xEF) and 0x40 <= s2 <= 0xFC and s2 != 0x7F:
        r, c = sjis_to_jis(s1, s2)
    else:
        rc = ibm_remap(s1, s2)
        if rc is None:
            return None
        r, c = rc
    if not (0x21 <= r <= 0x7E and 0x21 <= c <= 0x7E):
        return None
    return bytes([r | 0x80, c | 0x80])


def derive_51932(p932):
    pm = PageMap(51932, "derived: " + SOURCES[51932][1] + " (932 from " + p932.label + ")")
    for b in range(1, 0x80):
        pm.decode[bytes([b])] = b
        pm.encode[b] = bytes([b])
    for k in range(0xA1, 0xE0):
        pm.decode[bytes([0x8E, k])] = 0xFF61 + k - 0xA1
        pm.encode[0xFF61 + k - 0xA1] = bytes([0x8E, k])
    for b, cp in p932.decode.items():
        if len(b) != 2:
            continue
        e = sjis_pair_to_euc(b)
        if e is None:
            continue
        old = pm.decode.get(e)
        if old is not None and old != cp:
            pm.note(e, cp, "932 pairs disagree (U+%04X kept)" % old)
            continue
        pm.decode[e] = cp
    for cp, b in p932.encode.items():
        if len(b) == 2:
            e = sjis_pair_to_euc(b)
            if e is not None and pm.decode.get(e) == cp:
                pm.encode[cp] = e
    return pm


def iso2022jp_aux():
    """The Shift_JIS pair of every JIS cell in rows 0x79-0x7C."""
    inv = {}
    for lead in (0xFA, 0xFB, 0xFC):
        for t in range(0x40, 0xFD):
            rc = ibm_remap(lead, t)
            if rc:
                inv.setdefault(rc, bytes([lead, t]))
    lines = []
    for r in range(0x79, 0x7D):
        for c in range(0x21, 0x7F):
            b = inv.get((r, c))
            how = ""
            if b is None:
                b = bytes(jis_to_sjis(r, c))
                how = " s"
            lines.append("%02X%02X %s%s" % (r, c, b.hex().upper(), how))
    return lines


def apply_c1_identity(pm):
    for b in range(0x80, 0xA0):
        key = bytes([b])
        if key not in pm.decode and b not in pm.encode:
            pm.decode[key] = b
            pm.encode[b] = key
            pm.note(key, b, "undefined in the source; mapped to the C1 control as Windows does, so every byte round-trips")


def is_pua(cp):
    return 0xE000 <= cp <= 0xF8FF


def apply_windows(pm, multibyte):
    """Makes the page agree with ICU's windows-* table where Windows differs
    from the first source, and lists every difference that stays."""
    icu = IcuWindowsSource("windows-%d" % pm.page, multibyte)
    label = icu.label
    idec = {b: ord(c) for b, c in icu.d.items() if single_bmp(c) and c != "\ufffd"}
    ienc = {ord(c): b for c, b in icu.e.items()}
    src = pm.label
    # User-defined areas: the Private Use Area, as Windows maps them.
    if pm.page in PUA_PAGES:
        for b, cp in sorted(idec.items()):
            if len(b) != 2 or not is_pua(cp) or pm.decode.get(b) == cp:
                continue
            old = pm.decode.get(b)
            if old is not None and pm.encode.get(old) == b:
                del pm.encode[old]
            pm.decode[b] = cp
            if ienc.get(cp) == b:
                pm.encode[cp] = b
            pm.note(b, cp, "%s has %s here; %s maps it to the Private Use Area as Windows does "
                    "(user-defined area)" % (src, "U+%04X" % old if old is not None else "no character", label))
    # Bytes the first source leaves undefined.
    for b, cp in sorted(idec.items(), key=lambda r: (len(r[0]), r[0])):
        if b in pm.decode:
            continue
        pm.decode[b] = cp
        if ienc.get(cp) == b and cp not in pm.encode:
            pm.encode[cp] = b
        pm.note(b, cp, "undefined in %s; %s maps it to U+%04X as Windows does" % (src, label, cp))
    # A character with several byte forms encodes to the one Windows writes.
    for cp, e in sorted(ienc.items()):
        if idec.get(e) == cp and pm.decode.get(e) == cp and pm.encode.get(cp) not in (None, e):
            old = pm.encode[cp]
            pm.encode[cp] = e
            pm.note(e, cp, "%s encodes U+%04X to %s; %s encodes it here as Windows does"
                    % (src, cp, old.hex().upper(), label))
    # What still differs.
    for b in sorted(set(pm.decode) | set(idec), key=lambda x: (len(x), x)):
        a, o = pm.decode.get(b), idec.get(b)
        if a != o:
            pm.note(b, a, "%s gives %s; kept %s" % (
                label, "U+%04X" % o if o is not None else "no mapping",
                "U+%04X" % a if a is not None else "no mapping"))
    for cp in sorted(set(pm.encode) | set(ienc)):
        a, o = pm.encode.get(cp), ienc.get(cp)
        if a != o:
            pm.note(o if o is not None else a, cp, "%s encodes U+%04X to %s; kept %s" % (
                label, cp, o.hex().upper() if o is not None else "nothing",
                a.hex().upper() if a is not None else "nothing"))
    if pm.page in C1_IDENTITY:
        for b in range(1, 256):
            if bytes([b]) not in pm.decode:
                pm.note(bytes([b]), None, "no character in %s nor in %s; left unmapped" % (src, label))


def compare_second(pm, src, multibyte):
    other = read_source(pm.page, src, multibyte)
    for b in sorted(set(pm.decode) | set(other.decode), key=lambda x: (len(x), x)):
        a, o = pm.decode.get(b), other.decode.get(b)
        if a != o:
            pm.note(b, a, "%s gives %s; kept %s" % (
                src.label, "U+%04X" % o if o is not None else "no mapping",
                "U+%04X" % a if a is not None else "no mapping"))


def write_list(pm, path):
    ascii_ok = all(pm.decode.get(bytes([b])) == b for b in range(1, 0x80))
    if ascii_ok:
        # The converter writes ASCII as it is on such a page.
        for cp in range(1, 0x80):
            if pm.encode.get(cp) != bytes([cp]):
                pm.note(bytes([cp]), cp, "source encodes U+%04X as %s; written as the ASCII byte" % (
                    cp, pm.encode[cp].hex().upper() if cp in pm.encode else "nothing"))
                pm.encode[cp] = bytes([cp])
    rows = []
    for b, cp in pm.decode.items():
        rt = pm.encode.get(cp) == b
        rows.append((len(b), 0 if rt else 1, b, cp))
    # Round-trip pairs first within each section, so the first mapping of a
    # code point is the one it encodes to.
    rows.sort()
    with open(path, "w") as f:
        f.write("# code page %d\n# source: %s\n" % (pm.page, pm.label))
        if ascii_ok:
            f.write("# ascii-compatible\n")
        for n, dec_only, b, cp in rows:
            f.write("%s U+%04X%s\n" % (b.hex().upper(), cp, " d" if dec_only else ""))
    # The table builder keeps the first mapping of a code point, walking the
    # single-byte section before the double-byte one: a decode-only single
    # byte would shadow a round-trip pair.
    for n, dec_only, b, cp in rows:
        if dec_only and n == 1:
            e = pm.encode.get(cp)
            if e is not None and len(e) == 2:
                raise SystemExit("page %d: decode-only byte %s shadows %s" % (pm.page, b.hex(), e.hex()))
    return ascii_ok


def read_list(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            p = line.split()
            rows.append((bytes.fromhex(p[0]), int(p[1][2:], 16), len(p) > 2))
    return rows


def write_10001_diff(pm, list932, path):
    """Mac Japanese is stored as the changes that turn 932's Unicode-keyed
    table into its own: the table keeps, per code point, the mappings in
    insertion order, and the decoder is built as its inverse."""
    base = {}
    for b, cp, _ in sorted(list932, key=lambda r: len(r[0])):
        base.setdefault(cp, []).append(b)
    removals, changes = [], []
    for cp in sorted(set(base) | set(pm.encode)):
        want_first = pm.encode.get(cp)
        have = base.get(cp, [])
        extra = [b for b, c in pm.decode.items() if c == cp and b != want_first]
        ok = (want_first is not None and have and have[0] == want_first
              and all(pm.decode.get(b) == cp for b in have)
              and set(have) == set([want_first] + extra))
        if ok:
            continue
        if want_first is None:
            if have:
                removals.append(cp)
            for b in extra:
                pm.note(b, cp, "decode-only pair; the Unicode-keyed diff cannot carry it; left unmapped")
            continue
        changes.append((want_first, cp))
        for b in extra:
            if b not in have:
                pm.note(b, cp, "decode-only pair; the Unicode-keyed diff cannot carry it; left unmapped")
    with open(path, "w") as f:
        f.write("# code page 10001 as changes to the Unicode-keyed table of 932\n")
        f.write("# R U+XXXX: remove the code point; C <bytes> U+XXXX: replace its mappings\n")
        for cp in removals:
            f.write("R U+%04X\n" % cp)
        for b, cp in sorted(changes, key=lambda r: (len(r[0]), r[0])):
            f.write("C %s U+%04X\n" % (b.hex().upper(), cp))


def build_all(outdir, pages, second=True):
    os.makedirs(os.path.join(outdir, "maps"), exist_ok=True)
    maps = {}
    order = sorted(pages, key=lambda p: (p in (20924, 51932, 10001), p))
    if 10001 in order:
        order.remove(10001)
        order.append(10001)
    for page in order:
        kind, name = SOURCES[page]
        mb = page in MULTIBYTE
        if page == 20105:
            pm = derive_20105()
        elif page == 20924:
            pm = derive_20924(maps.get(1047) or read_source(1047, open_source("glibc", "IBM1047", False), False))
        elif page == 51932:
            pm = derive_51932(maps.get(932) or read_source(932, open_source("py", "cp932", True), True))
        else:
            pm = read_source(page, open_source(kind, name, mb), mb)
        if page in C1_IDENTITY:
            apply_c1_identity(pm)
        if page in WINDOWS_ICU:
            apply_windows(pm, mb)
        if second and page in SECOND:
            k2, n2 = SECOND[page]
            try:
                compare_second(pm, open_source(k2, n2, mb), mb)
            except (RuntimeError, subprocess.CalledProcessError, LookupError) as e:
                pm.note(b"", None, "second source %s unavailable: %s" % (n2, e))
        pm.notes += [n for n in pm.oneway if n[1] not in pm.encode]
        maps[page] = pm
        if page == 10001:
            p932 = os.path.join(outdir, "maps", "932.map")
            if not os.path.exists(p932):
                p932 = os.path.join(HERE, "maps", "932.map")
            write_10001_diff(pm, read_list(p932), os.path.join(outdir, "maps", "10001-diff.map"))
        write_list(pm, os.path.join(outdir, "maps", "%d.map" % page))
        print("page %5d: %5d mappings, %5d round trip, %3d notes  (%s)"
              % (page, len(pm.decode), len(pm.encode), len(pm.notes), pm.label), file=sys.stderr)
    with open(os.path.join(outdir, "maps", "iso2022jp-aux.map"), "w") as f:
        f.write("# Shift_JIS pair of every JIS X 0208 cell in rows 79-7C (ISO-2022-JP decoder)\n")
        f.write("# derived from the IBM-extension remap; 's' marks the three cells it does not\n")
        f.write("# reach, which take the standard JIS to Shift_JIS arithmetic\n")
        for line in iso2022jp_aux():
            f.write(line + "\n")
    with open(os.path.join(outdir, "exceptions.txt"), "w") as f:
        f.write("# Every choice where a page departs from its first source or where sources\n")
        f.write("# disagree. Format: <page> <bytes hex or -> <kept U+XXXX or -> <note>\n")
        f.write("# (for a line about encoding a code point, the code point concerned; a\n")
        f.write("# byte listed with - has no character and is left unmapped)\n")
        for page in sorted(maps):
            for b, cp, text in maps[page].notes:
                f.write("%d %s %s %s\n" % (page, b.hex().upper() if b else "-",
                                           "U+%04X" % cp if cp is not None else "-", text))
    with open(os.path.join(outdir, "sources.txt"), "w") as f:
        f.write("# page  source\n")
        for page in sorted(maps):
            f.write("%5d  %s\n" % (page, maps[page].label))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true", help="regenerate into a scratch folder and compare")
    ap.add_argument("--pages", help="comma-separated subset (for a quick look)")
    a = ap.parse_args()
    pages = [int(p) for p in a.pages.split(",")] if a.pages else list(SOURCES)
    if not a.check:
        build_all(HERE, pages)
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        # A subset is checked for its lists only (the exceptions file needs
        # every page and the second sources).
        build_all(tmp, pages, second=not a.pages)
        names = ["maps/%d.map" % p for p in pages]
        if not a.pages:
            names += ["maps/iso2022jp-aux.map", "maps/10001-diff.map", "exceptions.txt", "sources.txt"]
        bad = 0
        for n in names:
            if not filecmp.cmp(os.path.join(tmp, n), os.path.join(HERE, n), shallow=False):
                bad += 1
                with open(os.path.join(HERE, n)) as x, open(os.path.join(tmp, n)) as y:
                    sys.stdout.writelines(list(difflib.unified_diff(x.readlines(), y.readlines(), n, n + " (new)"))[:40])
        print("%d of %d files differ" % (bad, len(names)))
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
