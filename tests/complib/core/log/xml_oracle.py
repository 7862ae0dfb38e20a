#!/usr/bin/env python3
"""Reads a log's XML rendering with xml.etree.ElementTree and checks that
every entry of the first context below the root gives back its tag and its
value.

usage: xml_oracle.py LOG.xml CASES.tsv

Each line of CASES.tsv: the element name expected, a tab, the value's bytes
in hex. The value expected is the bytes read as UTF-8 with malformed
sequences replaced by U+FFFD, characters XML cannot hold (C0 controls other
than TAB, LF and CR, U+FFFE, U+FFFF) replaced by U+FFFD, and line ends as an
XML parser hands them over (CR LF and CR read as LF). Prints "OK" or the
differences.
"""
import sys
import xml.etree.ElementTree as ET


def expected_value(raw: bytes) -> str:
    text = raw.decode("utf-8", "replace")
    out = []
    for ch in text:
        cp = ord(ch)
        if (cp < 0x20 and ch not in "\t\n\r") or cp in (0xFFFE, 0xFFFF):
            out.append("\ufffd")
        else:
            out.append(ch)
    return "".join(out).replace("\r\n", "\n").replace("\r", "\n")


def main() -> int:
    root = ET.parse(sys.argv[1]).getroot()
    cases = []
    with open(sys.argv[2], encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                tag, hexval = line.split("\t")
                cases.append((tag, expected_value(bytes.fromhex(hexval))))
    problems = []
    if root.tag != "FerrowindLog":
        problems.append(f"root {root.tag!r}")
    method = list(root)[0]
    entries = list(method)
    if len(entries) != len(cases):
        problems.append(f"{len(entries)} entries, {len(cases)} cases")
    for i, (el, (tag, value)) in enumerate(zip(entries, cases)):
        got = el.text or ""
        if el.tag != tag or got != value:
            problems.append(f"{i}: got {el.tag!r} {got!r}, want {tag!r} {value!r}")
    print("\n".join(problems) if problems else "OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
