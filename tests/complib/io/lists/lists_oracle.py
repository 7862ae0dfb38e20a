#!/usr/bin/env python3
"""Outside reference for the string-list and CSV tests.

Every text crosses as hex so that any byte survives the trip.

  serialize IN...       each IN holds one hex string per line; prints the
                        serial form of each, one a line: each string
                        base64-encoded in lines of 76 letters ended by
                        CR LF, trimmed, joined by ','
  encode HEX CHARSET... prints the hex of the UTF-8 text re-encoded in
                        each charset, one a line
  csvread DELIM FILE... each FILE is a CSV text in UTF-8; prints its rows
                        as csv.reader gives them, then a line '='
  csvwrite IN DELIM EOL... each IN holds rows, one a line, cells in hex
                        joined by ' ' ('-' for an empty cell, an empty line
                        for a row without cells); prints the hex of the
                        csv.writer text (QUOTE_MINIMAL, EOL "crlf" or "lf"),
                        then the rows csv.reader gives for it, then '='
  csvsort IN COLUMN NOCASE DESC  prints the rows of IN as a stable sorted()
                        on the column's UTF-8 bytes (ASCII-lowered when
                        NOCASE is 1; reversed order when DESC is 1)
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
        args = sys.argv[2:]
        for i in range(0, len(args), 2):
            with open(args[i + 1], newline="", encoding="utf-8") as f:
                print_rows(csv.reader(f, delimiter=args[i]))
    elif cmd == "csvwrite":
        args = sys.argv[2:]
        for i in range(0, len(args), 3):
            out = io.StringIO(newline="")
            eol = "\r\n" if args[i + 2] == "crlf" else "\n"
            w = csv.writer(out, delimiter=args[i + 1], lineterminator=eol)
            for row in read_rows(args[i]):
                w.writerow(row)
            text = out.getvalue()
            print(text.encode("utf-8").hex())
            print_rows(csv.reader(io.StringIO(text, newline=""), delimiter=args[i + 1]))
    elif cmd == "csvsort":
        col, nocase, desc = int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5] == "1"

        def key(row):
            k = row[col].encode("utf-8") if col < len(row) else b""
            return k.lower() if nocase else k
        rows = read_rows(sys.argv[2])
        # A stable descending order keeps equal keys in their first order.
        for row in sorted(rows, key=key, reverse=desc):
            print(" ".join(hex_cell(c) for c in row))


def read_rows(path):
    with open(path) as f:
        return [[unhex_cell(c) for c in line.split(" ")] if line else []
                for line in f.read().split("\n")[:-1]]


def print_rows(rows):
    for row in rows:
        print(" ".join(hex_cell(c) for c in row))
    print("=")

if __name__ == "__main__":
    main()
