#!/usr/bin/python3
"""Answers the charset tests' questions with Python's own codecs.

Reads requests from the file named by the first argument, one a line:
    <op> TAB <hex bytes>
and writes one answer a line to stdout:
    <hex bytes> TAB <flag>
The flag is 1 when the whole input was valid for the operation, else 0
(then the bytes are the answer for the longest valid prefix).
"""
import base64
import binascii
import email.header
import email.utils
import sys
import urllib.parse


def utf8_prefix(data):
    """Decodes UTF-8 with lone surrogates allowed, up to the first bad sequence."""
    try:
        return data.decode("utf-8", "surrogatepass"), 1
    except UnicodeDecodeError as e:
        return data[: e.start].decode("utf-8", "surrogatepass"), 0


def merge_pairs(text):
    """Joins adjacent high and low surrogates into the code point they form."""
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


def utf8_to16(data):
    text, ok = utf8_prefix(data)
    return text.encode("utf-16-le", "surrogatepass"), ok


def utf8_to32(data, codec):
    text, ok = utf8_prefix(data)
    return merge_pairs(text).encode(codec, "surrogatepass"), ok


def utf16_to8(data):
    if len(data) == 1:
        return b"", 0
    even = data[: len(data) // 2 * 2]
    return even.decode("utf-16-le", "surrogatepass").encode("utf-8", "surrogatepass"), 1


def utf32_to8(data):
    if 0 < len(data) < 4:
        return b"", 0
    out = []
    for k in range(len(data) // 4):
        unit = data[4 * k : 4 * k + 4]
        try:
            out.append(unit.decode("utf-32-le", "surrogatepass"))
        except UnicodeDecodeError:
            out.append("\ufffd")  # no UTF-8 form
    return "".join(out).encode("utf-8", "surrogatepass"), 1


def b64_wrapped(data, line_length):
    """Base64 in lines of line_length rounded up to a multiple of 4 letters,
    CR LF after each line and at the end."""
    text = base64.b64encode(data)
    if not data:
        return b""
    width = (line_length + 3) // 4 * 4
    lines = [text[i : i + width] for i in range(0, len(text), width)]
    out = b"\r\n".join(lines) + b"\r\n"
    # A line filled by whole groups gets its CR LF at once; the closing
    # CR LF then follows as an empty line.
    if len(data) % 3 == 0 and len(text) % width == 0:
        out += b"\r\n"
    return out


def answer(op, data):
    if op == "utf8to16":
        return utf8_to16(data)
    if op == "utf8to32le":
        return utf8_to32(data, "utf-32-le")
    if op == "utf8to32be":
        return utf8_to32(data, "utf-32-be")
    if op == "utf16to8":
        return utf16_to8(data)
    if op == "utf32to8":
        return utf32_to8(data)
    if op == "b64":
        return base64.b64encode(data), 1
    if op == "b64url":
        return base64.urlsafe_b64encode(data), 1
    if op.startswith("b64wrap:"):
        return b64_wrapped(data, int(op[8:])), 1
    if op == "b64encodebytes":
        return base64.encodebytes(data), 1
    if op == "b64dec":
        return base64.b64decode(data), 1
    if op == "b32":
        return base64.b32encode(data), 1
    if op == "b32dec":
        return base64.b32decode(data, casefold=True), 1
    if op == "a2b_qp":
        return binascii.a2b_qp(data), 1
    if op == "b2a_qp":
        return binascii.b2a_qp(data, istext=False), 1
    if op == "b2a_qp_text":
        return binascii.b2a_qp(data), 1
    if op == "unquote":
        return urllib.parse.unquote_to_bytes(data.decode("latin-1")), 1
    if op == "hexup":
        return binascii.hexlify(data).upper(), 1
    if op.startswith("quote:"):
        # quote() never escapes "_.-~"; a set without one of them escapes it.
        safe = op[6:]
        text = urllib.parse.quote(data, safe=safe)
        for c in "_.-~":
            if c not in safe:
                text = text.replace(c, "%%%02X" % ord(c))
        return text.encode("ascii"), 1
    if op == "decode_header":
        # Every part decoded with its own charset, joined, as UTF-8.
        parts = email.header.decode_header(data.decode("ascii"))
        text = "".join(b.decode(cs or "ascii") if isinstance(b, bytes) else b for b, cs in parts)
        return text.encode("utf-8"), 1
    if op.startswith("header:"):
        # The UTF-8 text as RFC 2047 words in the charset.
        return email.header.Header(data.decode("utf-8"), op[7:]).encode().encode("ascii"), 1
    if op == "rfc2231":
        charset, _, value = email.utils.decode_rfc2231(data.decode("latin-1"))
        raw = urllib.parse.unquote_to_bytes(value)
        return raw.decode(charset or "utf-8").encode("utf-8"), 1
    if op.startswith("dec:"):
        # Bytes of a code page to UTF-8; flag 0 (no bytes) when Python's
        # codec has no character for them.
        try:
            return data.decode(op[4:]).encode("utf-8"), 1
        except UnicodeDecodeError:
            return b"", 0
    if op.startswith("enc:"):
        # UTF-8 (lone surrogates allowed) to a code page: flag 1 when every
        # character has a form there; the bytes are those of the characters
        # that have one.
        # Python's one-way mappings (a character encoded to bytes that
        # decode to another character) count as having no form.
        codec = op[4:]
        out, whole = b"", 1
        for ch in data.decode("utf-8", "surrogatepass"):
            try:
                b = ch.encode(codec)
                if b.decode(codec) != ch:
                    raise UnicodeError
                out += b
            except UnicodeError:
                whole = 0
        return out, whole
    raise SystemExit("unknown operation " + op)


def main():
    out = sys.stdout
    with open(sys.argv[1]) as requests:
        for line in requests:
            op, _, hexdata = line.rstrip("\n").partition("\t")
            result, ok = answer(op, bytes.fromhex(hexdata))
            out.write(result.hex() + "\t" + str(ok) + "\n")


if __name__ == "__main__":
    main()
