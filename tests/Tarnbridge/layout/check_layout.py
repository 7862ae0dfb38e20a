#!/usr/bin/env python3
"""Checks the layout of the library's sources (Tarnbridge/src):

- no include loop: a module (a header and its source, same path without the
  extension) never reaches itself through the "..." includes of its files;
- no file over the line limit;
- operating-system headers only for socket calls: outside platform/ the
  library may include the socket headers and nothing else of the system's.

Prints every finding and exits 1 when there is one. With --self-test it
runs itself against small trees that hold each fault, and a clean one.
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c")
# The socket headers (sockets, addresses, poll, and fcntl/unistd for
# O_NONBLOCK and close on a socket).
SOCKET_HEADERS = {
    "sys/socket.h", "netinet/in.h", "netinet/ip.h", "netinet/tcp.h", "arpa/inet.h",
    "poll.h", "fcntl.h", "unistd.h",
}


def is_system_header(name):
    # C++ and C standard library headers are portable; anything with a
    # directory part or a .h name that is not C's own is the system's.
    c_headers = {"assert.h", "ctype.h", "errno.h", "float.h", "limits.h", "math.h", "stdarg.h",
                 "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "string.h", "time.h", "inttypes.h",
                 "stdbool.h", "wchar.h"}
    if name in c_headers:
        return False
    return "/" in name or name.endswith(".h")


def scan(src):
    files = []
    for root, dirs, names in os.walk(src):
        dirs.sort()
        for n in sorted(names):
            if n.endswith(SOURCE_EXTENSIONS):
                files.append(os.path.relpath(os.path.join(root, n), src))
    return files


def check(src, max_lines):
    findings = []
    files = scan(src)
    edges = {}  # module -> {module: (file, line number, include)}
    for rel in files:
        module = os.path.splitext(rel)[0]
        edges.setdefault(module, {})
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if len(lines) > max_lines:
            findings.append("%s: %d lines, more than %d" % (rel, len(lines), max_lines))
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == "<":
                if is_system_header(name) and name not in SOCKET_HEADERS:
                    findings.append("%s:%d: system header <%s> outside platform/ (only socket headers may be "
                                    "included here)" % (rel, number, name))
                continue
            target = None
            for candidate in (name, os.path.join(os.path.dirname(rel), name)):
                if os.path.isfile(os.path.join(src, candidate)):
                    target = os.path.normpath(candidate)
                    break
            if target is None:
                continue  # a public or platform header
            other = os.path.splitext(target)[0]
            if other != module:
                edges[module].setdefault(other, (rel, number, name))
    findings.extend(find_loops(edges))
    return findings


def find_loops(edges):
    """Strongly connected components of more than one module (Tarjan)."""
    index, low, on_stack, stack, order = {}, {}, set(), [], [0]
    loops = []

    def visit(v):
        index[v] = low[v] = order[0]
        order[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                loops.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    findings = []
    for component in loops:
        members = set(component)
        detail = []
        for v in component:
            for w, (rel, number, name) in sorted(edges[v].items()):
                if w in members:
                    detail.append('  %s:%d includes "%s"' % (rel, number, name))
        findings.append("include loop among %s:\n%s" % (", ".join(component), "\n".join(detail)))
    return findings


def self_test():
    def tree(files):
        d = tempfile.mkdtemp(prefix="layout-")
        for rel, text in files.items():
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return d

    clean = tree({
        "a/one.h": '#pragma once\n#include <vector>\n#include <sys/socket.h>\n#include "b/two.h"\n',
        "a/one.cpp": '#include "a/one.h"\n#include "Public.h"\n',
        "b/two.h": "#pragma once\n",
        "b/two.cpp": '#include "b/two.h"\n#include <cstring>\n',
    })
    cases = {
        "clean": (clean, 0),
        # one.h -> two.h, two.cpp -> one.h: a loop of modules, though of no
        # two files that include each other.
        "loop": (tree({"a/one.h": '#include "b/two.h"\n', "b/two.h": "\n",
                       "b/two.cpp": '#include "b/two.h"\n#include "a/one.h"\n'}), 1),
        "loop by a relative include": (tree({"a/one.h": '#include "three.h"\n', "a/three.h": "\n",
                                             "a/three.cpp": '#include "a/one.h"\n'}), 1),
        "long": (tree({"long.cpp": "x\n" * 601}), 1),
        "system header": (tree({"x.cpp": "#include <ifaddrs.h>\n#include <linux/netlink.h>\n"}), 2),
    }
    ok = True
    for name, (root, expected) in sorted(cases.items()):
        got = check(root, 600)
        if len(got) != expected:
            ok = False
            print("self-test %s: expected %d findings, got %d:\n%s" % (name, expected, len(got), "\n".join(got)))
    print("self-test %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("src", nargs="?", help="the library's source folder")
    parser.add_argument("--max-lines", type=int, default=600)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.src:
        parser.error("the source folder is missing")
    findings = check(args.src, args.max_lines)
    for f in findings:
        print(f)
    print("%d files checked, %d findings" % (len(scan(args.src)), len(findings)))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
