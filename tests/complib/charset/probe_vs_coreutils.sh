#!/bin/sh
# The charset probe against coreutils and Python on random data: base64 (both
# alphabets), base32, their decoders, quoted-printable and URL round trips,
# and a charset lookup.
set -eu
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for n in 0 2 58 30000; do
  head -c "$n" /dev/urandom > "$dir/in"
  "$probe" b64enc < "$dir/in" > "$dir/ours"
  base64 -w 0 "$dir/in" > "$dir/theirs"
  cmp -s "$dir/ours" "$dir/theirs" || fail "b64enc $n"
  "$probe" b64url < "$dir/in" > "$dir/ours"
  basenc --base64url -w 0 "$dir/in" > "$dir/theirs"
  cmp -s "$dir/ours" "$dir/theirs" || fail "b64url $n"
  "$probe" b32enc < "$dir/in" > "$dir/ours"
  base32 -w 0 "$dir/in" > "$dir/theirs"
  cmp -s "$dir/ours" "$dir/theirs" || fail "b32enc $n"
  base64 "$dir/in" | "$probe" b64dec > "$dir/back"
  cmp -s "$dir/back" "$dir/in" || fail "b64dec of coreutils' wrapped text, $n"
  base32 "$dir/in" | "$probe" b32dec > "$dir/back"
  cmp -s "$dir/back" "$dir/in" || fail "b32dec of coreutils' wrapped text, $n"
  "$probe" b64wrap < "$dir/in" | base64 -d -i > "$dir/back"
  cmp -s "$dir/back" "$dir/in" || fail "coreutils decoding b64wrap, $n"
  "$probe" qpenc < "$dir/in" | /usr/bin/python3 -c \
    'import binascii, sys; sys.stdout.buffer.write(binascii.a2b_qp(sys.stdin.buffer.read()))' > "$dir/back"
  cmp -s "$dir/back" "$dir/in" || fail "a2b_qp of qpenc, $n"
  "$probe" urlenc < "$dir/in" | /usr/bin/python3 -c \
    'import sys, urllib.parse; sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.stdin.read()))' > "$dir/back"
  cmp -s "$dir/back" "$dir/in" || fail "unquote_to_bytes of urlenc, $n"
done

[ "$("$probe" name ' UTF_8 ')" = "$(printf '65001\tutf-8')" ] || fail "name lookup"
[ "$("$probe" page 932)" = "shift_jis" ] || fail "page lookup"
if "$probe" name no-such-charset > /dev/null; then fail "unknown name accepted"; fi
# The multi-form text against glibc's iconv and Python's codecs.
/usr/bin/python3 -c 'import random, sys
random.seed(23)
chars = [chr(c) for c in list(range(0x20, 0x7f)) + list(range(0xa0, 0x180)) + list(range(0x400, 0x460)) + [0x20ac, 0x2122, 0x3042]]
sys.stdout.buffer.write("".join(random.choice(chars) for _ in range(3000)).encode())' > "$dir/text"
for page in 1250 1251 1252; do
  "$probe" forms "$page" utf8 ansi < "$dir/text" > "$dir/ours"
  iconv -c -f UTF-8 -t "CP$page" < "$dir/text" > "$dir/theirs" || true
  cmp -s "$dir/ours" "$dir/theirs" || fail "forms $page utf8 ansi against iconv -c"
  "$probe" forms "$page" ansi utf8 < "$dir/theirs" > "$dir/ours"
  iconv -f "CP$page" -t UTF-8 < "$dir/theirs" > "$dir/back"
  cmp -s "$dir/ours" "$dir/back" || fail "forms $page ansi utf8 against iconv"
done
"$probe" forms 1252 utf8 utf16 < "$dir/text" > "$dir/ours"
iconv -f UTF-8 -t UTF-16LE < "$dir/text" > "$dir/theirs"
cmp -s "$dir/ours" "$dir/theirs" || fail "forms utf8 utf16 against iconv"
[ "$(printf 'caf\303\251' | "$probe" forms 1252 utf8 fits)" = 1 ] || fail "forms fits"
[ "$(printf '\316\251' | "$probe" forms 1252 utf8 fits)" = 0 ] || fail "forms fits lossy"

# Named encodings and encoded words against coreutils and Python.
head -c 500 /dev/urandom > "$dir/in"
"$probe" encode ' Base64 ' < "$dir/in" > "$dir/ours"
base64 -w 0 "$dir/in" > "$dir/theirs"
cmp -s "$dir/ours" "$dir/theirs" || fail "encode base64"
"$probe" encode hex < "$dir/in" > "$dir/ours"
od -An -v -tx1 "$dir/in" | tr -d ' \n' | tr a-f A-F > "$dir/theirs"
cmp -s "$dir/ours" "$dir/theirs" || fail "encode hex"
for op in "word utf-8" "qfolded 65001 utf-8" "bfolded 65001 utf-8"; do
  # shellcheck disable=SC2086
  "$probe" $op < "$dir/text" > "$dir/words"
  /usr/bin/python3 -c 'import email.header, sys
parts = email.header.decode_header(open(sys.argv[1]).read())
sys.stdout.buffer.write("".join(b.decode(c or "ascii") if isinstance(b, bytes) else b for b, c in parts).encode())' "$dir/words" > "$dir/back"
  cmp -s "$dir/back" "$dir/text" || fail "decode_header of $op"
done
/usr/bin/python3 -c 'import email.header, sys
print(email.header.Header("caf\u00e9 \u03a9mega", "utf-8").encode(), end="")' | "$probe" words > "$dir/ours"
[ "$(cat "$dir/ours")" = "$(printf 'caf\303\251 \316\251mega')" ] || fail "words of a Python header"
[ "$(printf "us-ascii''a%%20b+c" | "$probe" rfc2231)" = "a b+c" ] || fail "rfc2231"

echo ok
