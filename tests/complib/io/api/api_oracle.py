#!/usr/bin/env python3
"""Outside reference for the public string tests; texts cross as hex.

  save HEX CODEC...     for each codec: the UTF-8 text encoded as a file
                        that starts with the codec's byte-order mark
                        ("utf-8-bom" for UTF-8 with its mark, "utf-16-le-bom",
                        "utf-16-be-bom"), hex, one a line
  encodings HEX         the text's UTF-8 bytes as base64, upper-case hex,
                        then the bytes that urllib.parse.unquote_to_bytes
                        gives for the text, and base64 of its cp1252 bytes
"""
import base64
import binascii
import sys
import urllib.parse

MARKS = {"utf-8-bom": (b"\xef\xbb\xbf", "utf-8"), "utf-16-le-bom": (b"\xff\xfe", "utf-16-le"),
         "utf-16-be-bom": (b"\xfe\xff", "utf-16-be")}


def main():
    cmd = sys.argv[1]
    text = bytes.fromhex(sys.argv[2]).decode("utf-8")
    if cmd == "save":
        for codec in sys.argv[3:]:
            mark, real = MARKS.get(codec, (b"", codec))
            print((mark + text.encode(real)).hex())
    elif cmd == "encodings":
        raw = text.encode("utf-8")
        print(base64.b64encode(raw).hex())
        print(binascii.hexlify(raw).upper().hex())
        print(urllib.parse.unquote_to_bytes(text).hex())
        print(base64.b64encode(text.encode("cp1252", "replace")).hex())


if __name__ == "__main__":
    main()
