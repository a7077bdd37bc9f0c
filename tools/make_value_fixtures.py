#!/usr/bin/env python3
"""Writes tests/host/values/fixtures/values.bplist and values.xml with Python's plistlib.

One domain's content, the same in both forms: the values whose text and JSON
forms are easy to get wrong (dates with fractions of a second, the reals that
JSON lacks, integers at the ends of the 64-bit ranges, dictionaries that look
like tagged values, strings that look like other values). Run from anywhere:
python3 tools/make_value_fixtures.py. The output is committed, so the tests
need no Python; run this again after changing it.
"""
import datetime
import pathlib
import plistlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "host" / "values" / "fixtures"

VALUES = {
    "tenth": datetime.datetime(2001, 1, 1, 0, 0, 0, 100000),
    "micro": datetime.datetime(2001, 1, 1, 0, 0, 0, 1),
    "beforeUnixTime": datetime.datetime(1969, 7, 20, 20, 17, 40, 250000),
    "firstDay": datetime.datetime(1, 1, 1),
    "lastHalfSecond": datetime.datetime(9999, 12, 31, 23, 59, 59, 500000),
    "nan": float("nan"),
    "infinity": float("inf"),
    "minusInfinity": float("-inf"),
    "minusZero": -0.0,
    "wholeReal": 3.0,
    "bigReal": 1e300,
    "unsignedMax": 2**64 - 1,
    "signedMax": 2**63 - 1,
    "signedMin": -(2**63),
    "data": b"\x00\x01\xfe\xff",
    "noData": b"",
    "dataLookalike": {"data": "AAEC"},
    "dateLookalike": {"date": "2024-05-01T12:00:00Z"},
    "realLookalike": {"real": "NaN"},
    "dictLookalike": {"dict": {"data": "AAEC"}},
    "dataText": "<0001feff>",
    "dateText": "2024-05-01T12:00:00Z",
    "nanText": "nan",
    "escapes": 'quote " backslash \\ tab \t line \n private \ue415',
    "nested": [{"data": b"x"}, [float("nan"), datetime.datetime(2020, 2, 29, 12, 34, 56, 500000)]],
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, fmt in (("values.bplist", plistlib.FMT_BINARY), ("values.xml", plistlib.FMT_XML)):
        with open(OUT / name, "wb") as f:
            plistlib.dump(VALUES, f, fmt=fmt, sort_keys=False)


if __name__ == "__main__":
    main()
