#!/usr/bin/env python3
"""Checks the layout of the sources.

A source tree (the positional argument: the library's Tarnbridge/src, the
program's Mirevale/src):
- no include loop: a module (a header and its source, same path without the
  extension) never reaches itself through the "..." includes of its files;
- the folder order: when the source folder holds folder_order.txt, that
  file lists every folder, lowest first, and a file includes headers of
  its own folder and of folders listed before its own only, and no file
  stands beside it, outside the folders; an include that has to run
  upward is named in the same file ("upward FILE HEADER reason"), and
  one named there that no longer exists is a finding too;
- no file over the line limit;
- operating-system headers only for socket calls.

Every other folder given with --system-headers (the library's public
headers, the component library) is held to the last rule only. Outside
platform/ the code may include the C and C++ standard headers, the
compiler's processor intrinsics, and of the system's headers only these
socket ones: sys/socket.h, netinet/in.h, netinet/ip.h, netinet/tcp.h,
arpa/inet.h, netdb.h (name resolution), poll.h, fcntl.h (O_NONBLOCK on a
socket) and unistd.h (close() on a socket). Everything else the system
offers is reached through platform/.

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
SOCKET_HEADERS = {
    "sys/socket.h", "netinet/in.h", "netinet/ip.h", "netinet/tcp.h", "arpa/inet.h", "netdb.h",
    "poll.h", "fcntl.h", "unistd.h",
}
# The C standard library's own headers (C++ code reaches them as <cxxx>
# too, which carries no ".h" and no folder).
C_HEADERS = {
    "assert.h", "complex.h", "ctype.h", "errno.h", "fenv.h", "float.h", "inttypes.h", "iso646.h",
    "limits.h", "locale.h", "math.h", "setjmp.h", "signal.h", "stdalign.h", "stdarg.h",
    "stdatomic.h", "stdbool.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "stdnoreturn.h",
    "string.h", "tgmath.h", "threads.h", "time.h", "uchar.h", "wchar.h", "wctype.h",
}
# The compiler's processor intrinsics: part of the compiler, not the system.
INTRINSIC_HEADERS = {
    "immintrin.h", "x86intrin.h", "emmintrin.h", "nmmintrin.h", "smmintrin.h", "tmmintrin.h",
    "wmmintrin.h", "cpuid.h", "arm_neon.h",
}
# Headers of the project and of the libraries it builds on, reached with
# <...> from the include path.
PROJECT_PREFIXES = ("Tarnbridge", "complib/", "platform/", "gtest/", "gmock/", "benchmark/")
# Libraries the component library is specified to call (not the operating
# system): libbz2 for the bzip2 codec.
DEPENDENCY_HEADERS = {"bzlib.h"}


def is_system_header(name):
    if (name in C_HEADERS or name in INTRINSIC_HEADERS or name in DEPENDENCY_HEADERS
            or name.startswith(PROJECT_PREFIXES)):
        return False
    # C++ headers carry neither a folder nor ".h"; anything else is the
    # system's.
    return "/" in name or name.endswith(".h")


def system_header_findings(rel, number, name):
    if is_system_header(name) and name not in SOCKET_HEADERS:
        return ["%s:%d: system header <%s> outside platform/ (only socket headers may be included here)"
                % (rel, number, name)]
    return []


def scan(src):
    files = []
    for root, dirs, names in os.walk(src):
        # platform/ is where the system is reached.
        dirs[:] = sorted(d for d in dirs if d != "platform")
        for n in sorted(names):
            if n.endswith(SOURCE_EXTENSIONS):
                files.append(os.path.relpath(os.path.join(root, n), src))
    return files


ORDER_FILE = "folder_order.txt"


def read_order(src):
    """The folder order (lowest first) and the allowed upward includes
    {(file, header): reason}; (None, {}) without an order file."""
    path = os.path.join(src, ORDER_FILE)
    if not os.path.isfile(path):
        return None, {}, []
    order, upward, findings = [], {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "upward":
                if len(words) < 4:
                    findings.append("%s:%d: an upward include needs a file, a header and a reason"
                                    % (ORDER_FILE, number))
                else:
                    upward[(words[1], words[2])] = " ".join(words[3:])
            elif len(words) == 1:
                if words[0] in order:
                    findings.append("%s:%d: folder %s listed twice" % (ORDER_FILE, number, words[0]))
                order.append(words[0])
            else:
                findings.append("%s:%d: not a folder name: %s" % (ORDER_FILE, number, line.strip()))
    return order, upward, findings


def order_findings(src, files, includes):
    """includes: (file, line number, included file), both relative to src."""
    order, upward, findings = read_order(src)
    if order is None:
        return []
    rank = {folder: k for k, folder in enumerate(order)}
    folders = sorted({rel.split(os.sep)[0] for rel in files if os.sep in rel})
    for folder in folders:
        if folder not in rank:
            findings.append("folder %s/ is not in %s" % (folder, ORDER_FILE))
    # A file beside the order file stands in no folder, so no rule would
    # hold its includes, nor those of the files that include it: through
    # it, a low folder could reach a high one.
    for rel in files:
        if os.sep not in rel:
            findings.append("%s is in no folder: put it in the folder of %s it belongs to"
                            % (rel, ORDER_FILE))
    used = set()
    for rel, number, target in includes:
        a, b = rel.split(os.sep)[0], target.split(os.sep)[0]
        if os.sep not in rel or os.sep not in target or a == b or a not in rank or b not in rank:
            continue
        if rank[b] > rank[a]:
            key = (rel.replace(os.sep, "/"), target.replace(os.sep, "/"))
            if key in upward:
                used.add(key)
            else:
                findings.append('%s:%d: includes "%s", a folder above %s/ in %s'
                                % (rel, number, target, a, ORDER_FILE))
    for key in sorted(set(upward) - used):
        findings.append("%s: upward include %s -> %s is gone: take it out" % (ORDER_FILE, key[0], key[1]))
    return findings


def check(src, max_lines):
    findings = []
    files = scan(src)
    edges = {}  # module -> {module: (file, line number, include)}
    includes = []  # (file, line number, included file)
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
                findings.extend(system_header_findings(rel, number, name))
                continue
            target = None
            for candidate in (name, os.path.join(os.path.dirname(rel), name)):
                if os.path.isfile(os.path.join(src, candidate)):
                    target = os.path.normpath(candidate)
                    break
            if target is None:
                continue  # a public or platform header
            includes.append((rel, number, target))
            other = os.path.splitext(target)[0]
            if other != module:
                edges[module].setdefault(other, (rel, number, name))
    findings.extend(find_loops(edges))
    findings.extend(order_findings(src, files, includes))
    return findings


def check_system_headers(src):
    """Only the operating-system header rule, for a folder outside the library."""
    findings = []
    for rel in scan(src):
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if m and m.group(1) == "<":
                    findings.extend(system_header_findings(os.path.join(src, rel), number, m.group(2)))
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
        "system headers that are not for sockets": (
            tree({"x.cpp": "#include <strings.h>\n#include <sys/stat.h>\n#include <dlfcn.h>\n#include <pthread.h>\n"
                           "#include <netinet/in.h>\n#include <locale.h>\n#include <immintrin.h>\n"
                           "#include <complib/core/md5.h>\n#include <cstdio>\n"}), 4),
        "platform/ may include the system": (tree({"platform/x.cpp": "#include <dlfcn.h>\n"}), 0),
        # The folder order: low/ may not include high/, unless the order
        # file names that include; every folder must be listed.
        "order kept": (tree({ORDER_FILE: "# lowest first\nlow\nhigh\n", "low/a.h": "\n",
                             "high/b.cpp": '#include "low/a.h"\n'}), 0),
        "include against the order": (tree({ORDER_FILE: "low\nhigh\n", "high/b.h": "\n",
                                            "low/a.cpp": '#include "high/b.h"\n'}), 1),
        "upward include named with its reason": (
            tree({ORDER_FILE: "low\nhigh\nupward low/a.cpp high/b.h the reason\n", "high/b.h": "\n",
                  "low/a.cpp": '#include "high/b.h"\n'}), 0),
        # A file beside the order file, outside every folder.
        "file outside the folders": (
            tree({ORDER_FILE: "low\nhigh\n", "high/b.h": "\n", "between.h": '#include "high/b.h"\n',
                  "low/a.cpp": '#include "between.h"\n'}), 1),
        # A stale exception, an exception without a reason, a folder left
        # out of the order and one listed twice.
        "order file faults": (
            tree({ORDER_FILE: "low\nlow\nupward low/a.cpp high/b.h gone\nupward low/a.cpp\n",
                  "low/a.cpp": "\n", "other/c.cpp": "\n"}), 4),
    }
    ok = True
    for name, (root, expected) in sorted(cases.items()):
        got = check(root, 600)
        # The system-header rule alone finds the same system headers.
        headers_only = [f for f in got if "system header" in f]
        if len(check_system_headers(root)) != len(headers_only):
            ok = False
            print("self-test %s: the system-header check alone disagrees" % name)
        if len(got) != expected:
            ok = False
            print("self-test %s: expected %d findings, got %d:\n%s" % (name, expected, len(got), "\n".join(got)))
    print("self-test %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("src", nargs="?", help="the source tree held to every rule")
    parser.add_argument("--max-lines", type=int, default=600)
    parser.add_argument("--system-headers", nargs="*", default=[], metavar="DIR",
                        help="further folders held to the operating-system header rule only")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.src:
        parser.error("the source folder is missing")
    findings = check(args.src, args.max_lines)
    count = len(scan(args.src))
    for d in args.system_headers:
        findings.extend(check_system_headers(d))
        count += len(scan(d))
    for f in findings:
        print(f)
    print("%d files checked, %d findings" % (count, len(findings)))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
