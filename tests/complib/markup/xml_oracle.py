#!/usr/bin/env python3
"""Reference side of the XML tests, on Python's pyexpat.

  dump FILE [refs] the element tree of FILE, one line per fact:
                     E<depth> <tag>      an element, in document order
                     A <name>=<value>    its attributes, in order
                     T <text>            the text of a leaf, stripped of
                                         blanks, tabs, CR and LF
                   characters below 0x20 and the backslash are written
                   \\xNN. A '&' that starts no reference is read as "&amp;"
                   (one corpus file has such bytes; the library's reader
                   keeps them). With "refs", numeric character references
                   left in the texts are decoded after the parse.
  gen DIR SEED     writes generated documents into DIR (gen-*.xml), each
                   with CDATA, the five entities, numeric references, mixed
                   content and deep nesting.
  encode SRC DIR   writes SRC converted to UTF-16LE and UTF-16BE with a mark
                   (u16le.xml, u16be.xml) and, when every character fits,
                   to ISO-8859-1 with a matching declaration (latin1.xml).
"""
import os
import random
import re
import sys
import xml.parsers.expat

WS = ' \t\r\n'


def esc(s):
    out = []
    for c in s:
        if ord(c) < 0x20 or c == '\\':
            out.append('\\x%02x' % ord(c))
        else:
            out.append(c)
    return ''.join(out)


BARE_AMP = re.compile(rb'(<!\[CDATA\[.*?\]\]>)|&(?!(?:amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);)', re.S)
NUMREF = re.compile(r'&#(?:([0-9]+)|x([0-9a-fA-F]+));')


def decode_refs(s):
    return NUMREF.sub(lambda m: chr(int(m.group(1)) if m.group(1) else int(m.group(2), 16)), s)


def dump(path, refs=False):
    with open(path, 'rb') as f:
        data = BARE_AMP.sub(lambda m: m.group(1) or b'&amp;', f.read())
    fix = decode_refs if refs else (lambda s: s)
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.specified_attributes = True
    p.buffer_text = True
    stack = []  # [has_children, text parts]
    lines = []

    def start(tag, attrs):
        if stack:
            stack[-1][0] = True
        lines.append('E%d %s' % (len(stack), tag))
        for i in range(0, len(attrs), 2):
            lines.append('A %s=%s' % (attrs[i], fix(attrs[i + 1])))
        stack.append([False, []])

    def end(tag):
        has_children, parts = stack.pop()
        if not has_children:
            text = fix(''.join(parts)).strip(WS)
            if text:
                lines.append('T ' + text)

    def chars(data):
        if stack:
            stack[-1][1].append(data)

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.Parse(data, True)
    out = sys.stdout.buffer
    for line in lines:
        out.write(esc(line).encode('utf-8') + b'\n')


# ---- generated documents ----------------------------------------------------

WORDS = ['alpha', 'beta', 'gamma', 'Zeta', 'ümlaut', 'naïve', '東京', 'κόσμος', 'x1', 'data']
# Text pieces: plain words, the five entities, numeric references of
# non-blank characters. "&amp;" is never followed by '#', so the reference
# decoding of the comparison cannot change a decoded entity.
PIECES = WORDS + ['&lt;', '&gt;', '&amp;', '&quot;', '&apos;', '&#169;', '&#x41;', '&#x6771;', '&#65;',
                  'a &amp; b', '1 &lt; 2']


def text(rng, n=None):
    n = n or rng.randint(1, 5)
    return ' '.join(rng.choice(PIECES) for _ in range(n))


def attr_value(rng):
    return ' '.join(rng.choice(PIECES) for _ in range(rng.randint(0, 3)))


def name(rng, used=()):
    while True:
        s = rng.choice(['item', 'node', 'x', 'data-1', 'a.b', 'n_2', 'ns-el', 'Éle']) + str(rng.randint(0, 99))
        if s not in used:
            return s


def element(rng, depth, budget):
    tag = name(rng)
    attrs = []
    used = set()
    for _ in range(rng.randint(0, 3)):
        an = name(rng, used)
        used.add(an)
        q = rng.choice('"\'')
        v = attr_value(rng).replace(q, '')
        attrs.append(' %s=%s%s%s' % (an, q, v, q))
    head = '<%s%s' % (tag, ''.join(attrs))
    kind = rng.random()
    if depth > 6 or budget[0] <= 0 or kind < 0.3:
        budget[0] -= 1
        leaf = rng.random()
        if leaf < 0.15:
            return head + '/>'
        if leaf < 0.35:
            # One or two CDATA sections, nothing after them.
            sections = ''.join('<![CDATA[%s]]>' % rng.choice(['<raw> & "x"', 'a]b', 'plain', ']]', ' x '])
                               for _ in range(rng.randint(1, 2)))
            return '%s>%s</%s>' % (head, sections, tag)
        return '%s>%s</%s>' % (head, text(rng), tag)
    parts = [head + '>']
    for _ in range(rng.randint(1, 4)):
        r = rng.random()
        if r < 0.25:
            parts.append(text(rng))  # mixed content
        elif r < 0.3:
            parts.append('<!-- a comment -->')
        elif r < 0.33:
            parts.append('<?pi some data?>')
        parts.append('\n' + '  ' * depth)
        parts.append(element(rng, depth + 1, budget))
    parts.append('</%s>' % tag)
    return ''.join(parts)


def deep(rng, levels):
    tags = [name(rng) for _ in range(levels)]
    return ''.join('<%s>' % t for t in tags) + text(rng) + ''.join('</%s>' % t for t in reversed(tags))


def gen(out_dir, seed):
    rng = random.Random(seed)
    os.makedirs(out_dir, exist_ok=True)
    for i in range(12):
        body = element(rng, 0, [rng.randint(5, 200)])
        doc = '<?xml version="1.0" encoding="UTF-8"?>\n<!-- generated -->\n' + body + '\n'
        with open(os.path.join(out_dir, 'gen-%02d.xml' % i), 'w', encoding='utf-8') as f:
            f.write(doc)
    with open(os.path.join(out_dir, 'gen-deep.xml'), 'w', encoding='utf-8') as f:
        f.write('<?xml version="1.0"?>\n' + deep(rng, 500) + '\n')


def encode(src, out_dir):
    with open(src, 'rb') as f:
        raw = f.read()
    text = raw.decode('utf-8')
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, 'u16le.xml'), 'wb') as f:
        f.write(b'\xff\xfe' + text.encode('utf-16-le'))
    with open(os.path.join(out_dir, 'u16be.xml'), 'wb') as f:
        f.write(b'\xfe\xff' + text.encode('utf-16-be'))
    latin = os.path.join(out_dir, 'latin1.xml')
    if os.path.exists(latin):
        os.remove(latin)
    body = re.sub(r'^\s*<\?xml[^>]*\?>', '', text, count=1)
    try:
        data = ('<?xml version="1.0" encoding="ISO-8859-1"?>' + body).encode('iso-8859-1')
    except UnicodeEncodeError:
        return
    with open(latin, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    if sys.argv[1] == 'dump':
        dump(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == 'refs')
    elif sys.argv[1] == 'gen':
        gen(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == 'encode':
        encode(sys.argv[2], sys.argv[3])
