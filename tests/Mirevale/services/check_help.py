#!/usr/bin/env python3
"""Checks the help pages: every page the template map names exists, every
relative link and anchor resolves, nothing points outside the folder, and
no page holds a script or a remote resource.

    check_help.py HELP_FOLDER
"""
import os
import sys
from html.parser import HTMLParser
from urllib.parse import unquote, urlsplit


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids = set()
        self.links = []  # (attribute, value)
        self.scripts = 0
        self.map_pages = []
        self._in_map = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "script":
            self.scripts += 1
        for name in ("href", "src"):
            if name in a:
                self.links.append((tag, a[name]))
        if tag == "table" and self._after_map_heading:
            self._in_map = True
        if tag == "a" and self._in_map:
            self.map_pages.append(a.get("href", ""))

    _after_map_heading = False

    def handle_endtag(self, tag):
        if tag == "table" and self._in_map:
            self._in_map = False
            self._after_map_heading = False

    def handle_data(self, data):
        pass


def parse(path):
    p = Page()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # The template map is the table after the heading with id "map".
    at = text.find('id="map"')
    p._after_map_heading = False
    if at >= 0:
        head, tail = text[:at], text[at:]
        p.feed(head)
        p._after_map_heading = True
        p.feed(tail)
    else:
        p.feed(text)
    return p


def main():
    folder = os.path.realpath(sys.argv[1])
    errors = []
    pages = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".html"):
            pages[name] = parse(os.path.join(folder, name))
    if "index.html" not in pages:
        errors.append("no index.html")
    elif not pages["index.html"].map_pages:
        errors.append("index.html has no template map")
    for target in pages.get("index.html", Page()).map_pages:
        if target not in pages:
            errors.append("the map names %s, which is missing" % target)
    for name, page in pages.items():
        if page.scripts:
            errors.append("%s holds a script" % name)
        for tag, link in page.links:
            parts = urlsplit(link)
            if parts.scheme or parts.netloc or link.startswith("/"):
                errors.append("%s: %s points outside the folder" % (name, link))
                continue
            target = unquote(parts.path) or name
            full = os.path.realpath(os.path.join(folder, target))
            if not full.startswith(folder + os.sep):
                errors.append("%s: %s points outside the folder" % (name, link))
                continue
            if not os.path.isfile(full):
                errors.append("%s: %s does not exist" % (name, link))
                continue
            if parts.fragment:
                other = pages.get(os.path.basename(full))
                if other is None or parts.fragment not in other.ids:
                    errors.append("%s: no anchor %s" % (name, link))
    for e in errors:
        print(e)
    print("%d pages checked, %d problems" % (len(pages), len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
