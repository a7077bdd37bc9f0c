#!/usr/bin/env python3
"""Reads the page of a fleet as a browser built it, and the text summary of the same fleet, for the page's test.

fleet_page_figures.py DOM TEXT [SCREENSHOT]

DOM is what `chromium --dump-dom` printed of the page, TEXT what `kbmigrate summarize` printed, SCREENSHOT a PNG of
the page. Prints one JSON object:
  "page", "text"       the figures of each, in one form: the headline, the failures and the reasons not recorded
                       (count, exit status, reason, paths), the keys by domain (added, removed, changed) and the
                       rewrites (count, old list, new list)
  "charts"             for every chart (svg) of the page, whether its figure holds a table
  "elements"           how many elements of each name the page has
  "links"              every href and src attribute
  "pathTexts"          the text of every path shown
  "colours"            of the screenshot: how many pixels have each of the colours named below
"""

import html.parser
import json
import re
import struct
import sys
import zlib

COLOURS = {"migrated": (0x2E, 0x7D, 0x32), "alreadyMigrated": (0x15, 0x65, 0xC0), "failed": (0xC6, 0x28, 0x28),
           "changed": (0xEF, 0x6C, 0x00)}


class PageReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = {}
        self.links = []
        self.tables = []
        self.charts = []
        self.stack = []
        self.figure = None
        self.table = None
        self.row = None
        self.cell = None
        self.caption = None
        self.path = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.elements[tag] = self.elements.get(tag, 0) + 1
        self.links += [value for name, value in attrs.items() if name in ("href", "src")]
        self.stack.append(tag)
        if tag == "figure":
            self.figure = {"id": attrs.get("id"), "svg": False, "table": False}
            self.charts.append(self.figure)
        elif tag in ("svg", "table") and self.figure is not None:
            self.figure[tag] = True
        if tag == "table":
            self.table = {"id": attrs.get("id"), "caption": "", "rows": []}
            self.tables.append(self.table)
        elif tag == "caption":
            self.caption = ""
        elif tag == "tr" and self.table is not None and "tbody" in self.stack:
            self.row = {"cells": [], "paths": []}
            self.table["rows"].append(self.row)
        elif tag in ("td", "th") and self.row is not None:
            self.cell = ""
        elif tag == "code" and attrs.get("class") == "path":
            self.path = ""

    def handle_endtag(self, tag):
        while self.stack and self.stack.pop() != tag:
            pass
        if tag == "figure":
            self.figure = None
        elif tag == "table":
            self.table = None
        elif tag == "caption" and self.table is not None:
            self.table["caption"] = self.caption
            self.caption = None
        elif tag == "tr":
            self.row = None
        elif tag in ("td", "th") and self.cell is not None:
            self.row["cells"].append(self.cell.strip())
            self.cell = None
        elif tag == "code" and self.path is not None:
            if self.row is not None:
                self.row["paths"].append(self.path)
            self.path = None

    def handle_data(self, data):
        for part in ("cell", "caption", "path"):
            if getattr(self, part) is not None:
                setattr(self, part, getattr(self, part) + data)


def page_figures(reader):
    tables = {table["id"]: table for table in reader.tables}
    names = {"Devices": "devices", "Migrated": "migrated", "Already migrated": "alreadyMigrated",
             "Failed": "failed", "Not recorded": "notRecorded", "Dry runs": "dryRuns", "With warnings": "withWarnings"}
    headline = {names[row["cells"][0]]: int(row["cells"][1]) for row in tables["devices-table"]["rows"]}
    failures = [[int(r["cells"][0]), int(r["cells"][1]), r["cells"][2], r["paths"]]
                for r in tables.get("failures-table", {"rows": []})["rows"]]
    not_recorded = [[int(r["cells"][0]), None, r["cells"][1], r["paths"]]
                    for r in tables.get("not-recorded-table", {"rows": []})["rows"]]
    keys = {}
    for table in reader.tables:
        if re.fullmatch(r"domain-\d+-table", table["id"] or ""):
            keys[table["caption"]] = {r["cells"][0]: [int(n) for n in r["cells"][1:4]] for r in table["rows"]}
    rewrites = [[int(r["cells"][1]), r["cells"][2], r["cells"][3]]
                for r in tables.get("rewrites-table", {"rows": []})["rows"]]
    return {"headline": headline, "failures": sorted(failures), "notRecorded": sorted(not_recorded), "keys": keys,
            "rewrites": rewrites}


def text_figures(text):
    lines = text.splitlines()
    first = re.fullmatch(r"(\d+) devices?: (\d+) migrated, (\d+) already migrated, (\d+) failed", lines[0])
    headline = {"devices": int(first[1]), "migrated": int(first[2]), "alreadyMigrated": int(first[3]),
                "failed": int(first[4]), "notRecorded": 0, "dryRuns": 0, "withWarnings": 0}
    failures, not_recorded, keys, rewrites = [], [], {}, []
    section, group, domain = None, None, None
    for line in lines[1:]:
        if match := re.match(r"Dry runs: (\d+) ", line):
            headline["dryRuns"] = int(match[1])
        elif match := re.match(r"With warnings: (\d+) devices? ", line):
            headline["withWarnings"] = int(match[1])
        elif not line.startswith(" "):
            section = line.split(",")[0].split(" (")[0]
        elif section in ("Failed", "Not recorded") and not line.startswith("      "):
            if section == "Failed":
                match = re.fullmatch(r"  (\d+) devices?, exit (\d+): (.*)", line)
                group = [int(match[1]), int(match[2]), match[3], []]
                failures.append(group)
            else:
                match = re.fullmatch(r"  (\d+) devices?: (.*)", line)
                group = [int(match[1]), None, match[2], []]
                not_recorded.append(group)
                headline["notRecorded"] += group[0]
        elif section in ("Failed", "Not recorded"):
            group[3].append(line[6:])
        elif section == "Keys":
            if match := re.fullmatch(r" +(\d+) +(\d+) +(\d+)  (.*)", line):
                keys[domain][match[4]] = [int(match[1]), int(match[2]), int(match[3])]
            elif line.strip() != "added removed changed":
                domain = line[2:]
                keys[domain] = {}
        elif section == "Most frequent keyboard-list rewrites":
            match = re.fullmatch(r" +(\d+)  (.*) -> (.*)", line)
            rewrites.append([int(match[1]), match[2], match[3]])
    return {"headline": headline, "failures": sorted(failures), "notRecorded": sorted(not_recorded), "keys": keys,
            "rewrites": rewrites}


def png_pixels(path):
    """The width, height and RGB rows of an 8-bit RGB or RGBA PNG without interlacing."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "an unexpected PNG form"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    step = 3 if colour == 2 else 4
    raw, stride, rows, previous = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up, corner = previous[x], previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, step, rows


def colour_counts(path):
    width, height, step, rows = png_pixels(path)
    counts = {name: 0 for name in COLOURS}
    wanted = {rgb: name for name, rgb in COLOURS.items()}
    for row in rows:
        for x in range(0, width * step, step):
            name = wanted.get(tuple(row[x:x + 3]))
            if name:
                counts[name] += 1
    return {"width": width, "height": height, **counts}


def main():
    reader = PageReader()
    with open(sys.argv[1], encoding="utf-8") as dom:
        reader.feed(dom.read())
    with open(sys.argv[2], encoding="utf-8") as text:
        summary = text.read()
    paths = [path for table in reader.tables for row in table["rows"] for path in row["paths"]]
    result = {"page": page_figures(reader), "text": text_figures(summary),
              "charts": [{"id": chart["id"], "table": chart["table"]} for chart in reader.charts if chart["svg"]],
              "elements": reader.elements, "links": reader.links, "pathTexts": paths}
    if len(sys.argv) > 3:
        result["colours"] = colour_counts(sys.argv[3])
    print(json.dumps(result))


if __name__ == "__main__":
    main()
