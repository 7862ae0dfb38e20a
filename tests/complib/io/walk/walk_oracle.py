"""What Python's standard library sees of a tree, for the walk tests.

walk_oracle.py oswalk ROOT  -- every entry below ROOT as os.walk(followlinks=False)
                               lists it: relative path, NUL, "d" or "f", NUL
walk_oracle.py bfs ROOT     -- the same entries in the order of a breadth-first
                               walk that lists a folder's files, then its
                               folders (each group in byte order), and enters
                               folders that are not links

Names holding a backslash or not valid UTF-8 (and everything below them) are
left out: no library path can name them.
"""
import os
import sys


def addressable(name):
    if b"\\" in name:
        return False
    try:
        name.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def emit(out, rel, is_dir):
    out.write(rel + b"\0" + (b"d" if is_dir else b"f") + b"\0")


def main():
    mode, root = sys.argv[1], os.fsencode(sys.argv[2])
    out = sys.stdout.buffer
    if mode == "oswalk":
        for top, dirs, files in os.walk(root, followlinks=False):
            rel_top = os.path.relpath(top, root)
            dirs[:] = [d for d in dirs if addressable(d)]
            for names, is_dir in ((dirs, True), (files, False)):
                for n in names:
                    if addressable(n):
                        emit(out, n if rel_top == b"." else os.path.join(rel_top, n), is_dir)
    elif mode == "bfs":
        queue = [b""]
        while queue:
            rel = queue.pop(0)
            here = os.path.join(root, rel) if rel else root
            files, dirs = [], []
            for n in sorted(os.listdir(here)):
                if addressable(n):
                    (dirs if os.path.isdir(os.path.join(here, n)) else files).append(n)
            for n in files + dirs:
                emit(out, os.path.join(rel, n) if rel else n, n in dirs)
            for n in dirs:
                if not os.path.islink(os.path.join(here, n)):
                    queue.append(os.path.join(rel, n) if rel else n)
    else:
        sys.exit("unknown mode")


main()
