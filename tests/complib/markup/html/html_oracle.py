#!/usr/bin/env python3
"""Outside reference for the HTML helper tests; texts cross as hex.

  unescape HEX...       for each UTF-8 text: html.unescape applied to the
                        numeric references only (1-5 digits, ';' required),
                        except the allowed differences (0x80-0x9F, controls
                        and non-characters stay their own code points);
                        prints the hex of the UTF-8 result, one a line
  convert DOC SRC META TARGET [ERRORS]  DOC is the UTF-8 document, SRC the
                        codec its bytes are in, META the declaration it holds
                        (hex of "" for none), TARGET the codec asked for,
                        ERRORS the codec's error handling ("strict" unless
                        given): prints the hex of the input bytes, then of
                        the expected result
"""
import html
import re
import sys

REF = re.compile(r"&#([xX][0-9a-fA-F]{1,5}|[0-9]{1,5});")
DECL = '<head><META http-equiv="Content-Type" content="text/html;charset=%s">'


def allowed(v):
    return 0x80 <= v <= 0x9F or (0 < v < 0x20 and v != 0x0D) or v == 0x7F or \
        0xFDD0 <= v <= 0xFDEF or (v & 0xFFFE) == 0xFFFE and v <= 0x10FFFF


def ref(m):
    digits = m.group(1)
    v = int(digits[1:], 16) if digits[0] in "xX" else int(digits)
    if allowed(v):
        return chr(v)
    return html.unescape(m.group(0))


def main():
    cmd = sys.argv[1]
    if cmd == "unescape":
        for h in sys.argv[2:]:
            text = bytes.fromhex(h).decode("utf-8")
            print(REF.sub(ref, text).encode("utf-8", "surrogatepass").hex())
    elif cmd == "convert":
        doc = bytes.fromhex(sys.argv[2]).decode("utf-8")
        src, meta, target = sys.argv[3], bytes.fromhex(sys.argv[4]).decode("utf-8"), sys.argv[5]
        errors = sys.argv[6] if len(sys.argv) > 6 else "strict"
        print(doc.encode(src).hex())
        out = doc.replace(meta, "", 1) if meta else doc
        out = out.replace("<head>", DECL % target, 1)
        print(out.encode(target, errors).hex())


if __name__ == "__main__":
    main()
