#!/usr/bin/env python3
"""Outside reference for the string-list and CSV tests.

Every text crosses as hex so that any byte survives the trip.

  serialize IN...       each IN holds one hex string per line; prints the
                        serial form of each, one a line: each string
                        base64-encoded in lines of 76 letters ended by
                        CR LF, trimmed, joined by ','
  encode HEX CHARSET... prints the hex of the UTF-8 text re-encoded in
                        each charset, one a line
  csvread IN DELIM      IN is a CSV file; prints each row as its cells in
                        hex joined by ' ', one row a line ('-' for an empty
                        cell, '' for a row without cells)
  csvwrite IN DELIM EOL IN holds rows as csvread prints them; writes the
                        csv.writer text (QUOTE_MINIMAL) to stdout as hex
"""
import base64
import csv
import io
import sys


def unhex_cell(c):
    return "" if c == "-" else bytes.fromhex(c).decode("utf-8")


def hex_cell(c):
    return c.encode("utf-8").hex() or "-"


def main():
    cmd = sys.argv[1]
    if cmd == "serialize":
        for path in sys.argv[2:]:
            fields = []
            with open(path) as f:
                for line in f.read().split("\n")[:-1]:
                    data = bytes.fromhex(line)
                    enc = base64.b64encode(data).decode("ascii")
                    wrapped = "\r\n".join(enc[i:i + 76] for i in range(0, len(enc), 76))
                    fields.append(wrapped.strip(" \t\r\n"))
            print(",".join(fields).encode("ascii").hex())
    elif cmd == "encode":
        text = bytes.fromhex(sys.argv[2]).decode("utf-8")
        for charset in sys.argv[3:]:
            print(text.encode(charset).hex())
    elif cmd == "csvread":
        with open(sys.argv[2], newline="", encoding="utf-8") as f:
            for row in csv.reader(f, delimiter=sys.argv[3]):
                print(" ".join(hex_cell(c) for c in row))
    elif cmd == "csvwrite":
        out = io.StringIO(newline="")
        eol = "\r\n" if sys.argv[4] == "crlf" else "\n"
        w = csv.writer(out, delimiter=sys.argv[3], lineterminator=eol)
        with open(sys.argv[2]) as f:
            for line in f.read().split("\n")[:-1]:
                w.writerow([unhex_cell(c) for c in line.split(" ")] if line else [])
        sys.stdout.write(out.getvalue().encode("utf-8").hex())


if __name__ == "__main__":
    main()
