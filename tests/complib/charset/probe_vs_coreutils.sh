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
echo ok
