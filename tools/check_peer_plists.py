#!/usr/bin/env python3
"""Runs our property-list reader over other projects' plist test files and
compares it with Python's plistlib.

    python3 tools/check_peer_plists.py PEER_FOLDER [--reader PATH]

PEER_FOLDER holds one folder per project, each with its files and a
MANIFEST.tsv naming where each file comes from (fixture, path in the
project, origin; lines starting with "#" are notes). Every file but the
manifests is read by plistlib and by our reader, through plist_json (built
into build/ beside kbmigrate, or the program --reader names), each in the
form its first bytes name (binary after the magic "bplist", XML otherwise),
and the two are compared: whether each reads the file, and when both do,
the values, type by type, dates to within the ten microseconds that
plistlib's datetime may lose of a binary date. The files are read where they
lie; nothing is written.

Prints each disagreement with what each reader said and the file's origin,
then the figures per project and in all. Exit status 0 when the run
completed (disagreements or not), 2 for a usage error. Run by hand; CI does
not run it, since the files belong to other projects.
"""
import argparse
import base64
import datetime
import json
import math
import pathlib
import plistlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
TAGS = ("data", "date", "real", "dict")
EPOCH = datetime.datetime(2001, 1, 1)


def plistlib_read(data):
    """(True, value) or (False, why plistlib refuses the bytes). The form is
    told as our reader tells it, by the binary magic alone: plistlib's own
    guess takes for XML only a file that starts with "<?xml" or "<plist", so
    a well-formed document that starts with a comment, a DOCTYPE or white
    space, or has no plist element, would be refused before its XML is read."""
    fmt = plistlib.FMT_BINARY if data.startswith(b"bplist") else plistlib.FMT_XML
    try:
        return True, plistlib.loads(data, fmt=fmt)
    except RecursionError:
        return False, "RecursionError"
    except Exception as e:  # plistlib raises many kinds; each one is a refusal
        return False, f"{type(e).__name__}: {e}"


def our_read(reader, path):
    """(True, JSON value) or (False, our reader's message)."""
    run = subprocess.run([str(reader), str(path)], capture_output=True)
    if run.returncode == 0:
        return True, json.loads(run.stdout)
    if run.returncode == 1:
        return False, run.stderr.decode("utf-8", "replace").strip()
    raise SystemExit(f"{reader} failed on {path}: {run.stderr.decode('utf-8', 'replace').strip()}")


def our_seconds(iso):
    """Seconds since 2001 of a date as our JSON form writes it."""
    whole, _, fraction = iso.rstrip("Z").partition(".")
    when = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S")
    return (when - EPOCH).total_seconds() + (float("0." + fraction) if fraction else 0.0)


def same_real(a, b):
    return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))


def difference(theirs, ours, where="the root"):
    """Where and how plistlib's value and our JSON form differ; None if they agree."""
    tagged = isinstance(ours, dict) and len(ours) == 1 and next(iter(ours)) in TAGS
    tag, inner = next(iter(ours.items())) if tagged else (None, None)
    if isinstance(theirs, bool) or theirs is None:
        same = ours is theirs
    elif isinstance(theirs, int):
        same = type(ours) is int and ours == theirs
    elif isinstance(theirs, float):
        if tag == "real":
            inner = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}[inner]
            same = same_real(theirs, inner)
        else:
            same = type(ours) is float and same_real(theirs, ours)
    elif isinstance(theirs, str):
        same = ours == theirs
    elif isinstance(theirs, bytes):
        same = tag == "data" and base64.b64decode(inner) == theirs
    elif isinstance(theirs, datetime.datetime):
        seconds = (theirs.replace(tzinfo=None) - EPOCH).total_seconds()
        same = tag == "date" and abs(our_seconds(inner) - seconds) < 1e-5
    elif isinstance(theirs, list):
        if type(ours) is not list or len(ours) != len(theirs):
            return f"{where}: plistlib reads {len(theirs)} elements, we read {short(ours)}"
        for i, (t, o) in enumerate(zip(theirs, ours)):
            found = difference(t, o, f"{where} [{i}]")
            if found:
                return found
        return None
    elif isinstance(theirs, dict):
        members = inner if tag == "dict" else ours
        if tagged and tag != "dict" or type(members) is not dict or list(members) != list(theirs):
            return f"{where}: plistlib reads the keys {short(list(theirs))}, we read {short(ours)}"
        for key in theirs:
            found = difference(theirs[key], members[key], f"{where} {key!r}")
            if found:
                return found
        return None
    else:
        same = False
    return None if same else f"{where}: plistlib reads {short(theirs)}, we read {short(ours)}"


def short(value):
    text = repr(value)
    return text if len(text) <= 80 else text[:77] + "..."


def manifest(folder):
    """Each fixture's origins, from the folder's MANIFEST.tsv."""
    origins = {}
    path = folder / "MANIFEST.tsv"
    if path.exists():
        for line in path.read_text(encoding="utf-8").splitlines():
            if line.startswith("#") or "\t" not in line:
                continue
            fixture, _, rest = line.partition("\t")
            origins.setdefault(fixture, []).append(rest.replace("\t", ": "))
    return origins


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("peers", type=pathlib.Path)
    parser.add_argument("--reader", type=pathlib.Path, default=REPO / "build" / "plist_json")
    args = parser.parse_args()
    if not args.peers.is_dir():
        parser.error(f"{args.peers} is not a folder")
    if not args.reader.is_file():
        parser.error(f"{args.reader} is not there; build it with tools/build.sh build")

    totals = {}
    for project in sorted(p for p in args.peers.iterdir() if p.is_dir()):
        origins = manifest(project)
        counts = totals.setdefault(project.name, {"files": 0, "agree": 0, "both read": 0, "both refuse": 0})
        for path in sorted(p for p in project.rglob("*") if p.is_file() and p.name != "MANIFEST.tsv"):
            counts["files"] += 1
            they_read, theirs = plistlib_read(path.read_bytes())
            we_read, ours = our_read(args.reader, path)
            if they_read and we_read:
                found = difference(theirs, ours)
            elif they_read != we_read:
                found = "plistlib reads " + short(theirs) if they_read else "plistlib refuses: " + short(theirs)
                found += "; we read " + short(ours) if we_read else "; we refuse: " + ours
            else:
                found = None
            if found is None:
                counts["agree"] += 1
                counts["both read" if we_read else "both refuse"] += 1
                continue
            name = path.relative_to(project).as_posix()
            print(f"{project.name}/{name}: {found}")
            for origin in origins.get(name, []):
                print(f"    from {origin}")

    if not totals:
        parser.error(f"{args.peers} holds no project folders")
    print()
    keys = next(iter(totals.values()))
    for name, counts in list(totals.items()) + [("all", {k: sum(c[k] for c in totals.values()) for k in keys})]:
        print(f"{name}: {counts['files']} files, {counts['agree']} agree ({counts['both read']} read alike, "
              f"{counts['both refuse']} refused by both), {counts['files'] - counts['agree']} disagree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
