#!/usr/bin/env python3
"""Outside reference for the public string tests; texts cross as hex.

  save HEX CODEC...     for each codec: the UTF-8 text encoded as a file
                        that starts with the codec's byte-order mark
                        ("utf-8-bom" for UTF-8 with its mark, "utf-16-le-bom",
                        "utf-16-be-bom"), hex, one a line
  dates (ZONE Y M D h m s TEXT TEXT)...
                        per group: the seconds of the fields read as UTC and
                        as local time in the zone, then the seconds each of
                        the two RFC 822 texts names
  encodings HEX         the text's UTF-8 bytes as base64, upper-case hex,
                        then the bytes that urllib.parse.unquote_to_bytes
                        gives for the text, and base64 of its cp1252 bytes
"""
import base64
import binascii
import calendar
import email.utils
import os
import sys
import time
import urllib.parse

MARKS = {"utf-8-bom": (b"\xef\xbb\xbf", "utf-8"), "utf-16-le-bom": (b"\xff\xfe", "utf-16-le"),
         "utf-16-be-bom": (b"\xfe\xff", "utf-16-be")}


def main():
    cmd = sys.argv[1]
    if cmd == "dates":
        args = sys.argv[2:]
        for i in range(0, len(args), 9):
            os.environ["TZ"] = args[i]
            time.tzset()
            fields = tuple(int(v) for v in args[i + 1:i + 7])
            print(calendar.timegm(fields + (0, 0, 0)))
            print(int(time.mktime(fields + (0, 0, -1))))
            for text in args[i + 7:i + 9]:
                print(int(email.utils.parsedate_to_datetime(text).timestamp()))
        return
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
