#!/usr/bin/env python3
"""Writes the property-list files of tests/platform/plist/interop/.

Run from anywhere: python3 tools/make_interop_fixtures.py. The output is
committed; run this again after changing it. Every file is one that Python's
plistlib writes or reads, each a case that standard writers produce and the
store must read and write back readably: large dictionaries kept in file
order, values stored once and referred to from many places, XML in other
encodings than UTF-8, 16-byte integers, reals beyond the range of a double.
Files that plistlib writes in no such form are plistlib's output, re-encoded
or patched, and checked to read back in plistlib as intended.
"""
import math
import pathlib
import plistlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "platform" / "plist" / "interop"
BINARY = plistlib.FMT_BINARY
XML = plistlib.FMT_XML


def dumps(value, fmt):
    return plistlib.dumps(value, fmt=fmt, sort_keys=False)


def write(name, data, expected):
    """Writes the fixture after checking that plistlib reads it as `expected`."""
    got = plistlib.loads(data)
    if repr(got) != repr(expected):
        raise SystemExit(f"{name}: plistlib reads {got!r}, not {expected!r}")
    (OUT / name).write_bytes(data)


def reencoded(value, declared, codec, bom=b""):
    """plistlib's XML for `value`, declared as and encoded in another encoding."""
    text = dumps(value, XML).decode("utf-8").replace('encoding="UTF-8"', f'encoding="{declared}"', 1)
    return bom + text.encode(codec)


def patched(data, old, new):
    if data.count(old) != 1:
        raise SystemExit(f"{old!r} is not in the file once")
    return data.replace(old, new)


def main():
    OUT.mkdir(parents=True, exist_ok=True)

    keys = {f"k{i}": i for i in range(1025)}
    write("keys-1025.bplist", dumps(keys, BINARY), keys)
    write("keys-1025.xml", dumps(keys, XML), keys)

    shared_data = {"v": [b"x" * 10000] * 105}
    write("shared-data.bplist", dumps(shared_data, BINARY), shared_data)
    shared_string = {"v": ["y" * 100] * 10382}
    write("shared-string.bplist", dumps(shared_string, BINARY), shared_string)

    text = {"k\u00e9": "v\u00e9", "emoji": "\U0001F600"}
    write("utf16le.xml", reencoded(text, "UTF-16", "utf-16-le", b"\xff\xfe"), text)
    write("utf16be.xml", reencoded(text, "UTF-16", "utf-16-be", b"\xfe\xff"), text)
    latin = {"k\u00e9": "v\u00e9"}
    write("latin1.xml", reencoded(latin, "ISO-8859-1", "latin-1"), latin)

    # plistlib writes 2^64 - 1 and 2^64 - 2 in 16 bytes; other writers store
    # negative numbers so too.
    wide = dumps({"minusOne": 2**64 - 1, "min": 2**64 - 2}, BINARY)
    wide = patched(wide, b"\x14" + (2**64 - 1).to_bytes(16, "big"), b"\x14" + (-1).to_bytes(16, "big", signed=True))
    wide = patched(wide, b"\x14" + (2**64 - 2).to_bytes(16, "big"), b"\x14" + (-(2**63)).to_bytes(16, "big", signed=True))
    write("int16-negative.bplist", wide, {"minusOne": -1, "min": -(2**63)})

    reals = dumps({"above": 1.5, "below": 2.5, "negative": 3.5}, XML)
    reals = patched(reals, b"<real>1.5</real>", b"<real>1e400</real>")
    reals = patched(reals, b"<real>2.5</real>", b"<real>1e-400</real>")
    reals = patched(reals, b"<real>3.5</real>", b"<real>-1e400</real>")
    write("reals-beyond.xml", reals, {"above": math.inf, "below": 0.0, "negative": -math.inf})

    plain = {"k": "v"}
    write("plain.xml", dumps(plain, XML), plain)


if __name__ == "__main__":
    main()
