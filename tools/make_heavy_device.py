#!/usr/bin/env python3
"""Writes a heavy device directory whose migration work grows with SCALE.

Usage: python3 tools/make_heavy_device.py SCALE OUT_DIR

SCALE is a positive whole number or fraction, such as 4 or 1/16.

The output is deterministic: the same SCALE always gives the same bytes. At
scale 1 the device holds, beside the facts of a phone in Japan updated from
version 12 to build 13:

- legacy emoji defaults in ".GlobalPreferences" with 5,000 recents (4,000
  distinct, so 1,000 duplicates, SoftBank private-use characters, U+E50A and
  the four characters that take the presentation selector), 20,000 usage
  history entries of one to three dates, 1,000 typing names, skin tones and
  category positions;
- an enabled keyboard list of 300 identifiers that hit the rewrite rules;
- the keyboard settings in "com.orvane.Preferences" (next to 500 unrelated
  settings that stay) and per-keyboard Pinyin settings to fold;
- a learning-file container of 20,000 files in nested folders, 32 of them
  legacy learning files.

Every count but the fixed settings is multiplied by SCALE, rounded down and
at least 1. Preference files are binary plists. OUT_DIR must not exist yet.
"""
import datetime
import fractions
import pathlib
import plistlib
import re
import sys

BINARY = plistlib.FMT_BINARY
LEXICOR = "Library/Mobile Documents/com~orvane~Lexicor"

# Emoji blocks whose code points serve as the base characters of the keys.
EMOJI_RANGES = [(0x1F300, 0x1F64F), (0x1F680, 0x1F6FF), (0x1F900, 0x1F9FF)]
BASES = [chr(c) for lo, hi in EMOJI_RANGES for c in range(lo, hi + 1)]

# The SoftBank private-use rows: 90 code points each, as the transform maps them.
SOFTBANK_RANGES = [(0xE001, 0xE05A), (0xE101, 0xE15A), (0xE201, 0xE25A), (0xE301, 0xE34D), (0xE401, 0xE44C),
                   (0xE501, 0xE53E)]
RETIRED = "\ue50a"
SOFTBANK = [chr(c) for lo, hi in SOFTBANK_RANGES for c in range(lo, hi + 1) if chr(c) != RETIRED]
SELECTOR_CHARACTERS = ["\u2639", "\u261d", "\u270c", "\u270d"]

KEYBOARD_SETTINGS = {
    "KeyboardAutocorrection": False,
    "KeyboardAutocapitalization": True,
    "KeyboardCheckSpelling": True,
    "KeyboardPrediction": True,
    "KeyboardCapsLock": False,
    "KeyboardPeriodShortcut": True,
    "KeyboardShowPredictionBar": True,
    "KeyboardAllowPaddle": False,
}

# One identifier for every rewrite rule that a phone in Japan passes, and
# English keyboards for the United States collapse.
KEYBOARD_PATTERN = [
    "ja_JP-50On",
    "ko_KO@sw=Korean",
    "vi_VN",
    "ja_JP-Kana@sw=Japanese3x3Flick",
    "ja_JP-Kana@sw=Japanese3x3",
    "zh_Hans-Pinyin@sw=AZERTY",
    "zh_Hans-Pinyin@sw=Pinyin",
    "zh_Hant-HWR@sw=HWR",
    "zh_Hant-Cangjie@sw=Pinyin",
    "Cherokee@sw=US",
    "hi",
    "en_US@sw=QWERTY",
    "fr_FR@sw=AZERTY",
    "de_DE@sw=QWERTZ",
    "ru_RU@sw=Russian",
]


def legacy_learning_files():
    """The obsolete learning-file names, as the removal step knows them."""
    header = pathlib.Path(__file__).resolve().parent.parent / "cleanup" / "learning_file_names.h"
    text = header.read_text(encoding="utf-8")
    table = text[text.index("kLegacyLearningFileNames"):]
    return re.findall(r'"([^"]+)"', table[: table.index("};")])


LEGACY_LEARNING_FILES = legacy_learning_files()

EPOCH = datetime.datetime(2022, 1, 1)


def scaled(count, scale):
    """COUNT at SCALE: rounded down, at least 1."""
    return max(1, int(count * scale))


def emoji_key(i):
    """The i-th distinct emoji: a base character, then zero-width-joined pairs."""
    n = len(BASES)
    if i < n:
        return BASES[i]
    i -= n
    return BASES[i % n] + "\u200d" + BASES[(i // n) % n]


def usage_dates(i):
    count = 1 + (i * 7) % 3
    return [EPOCH + datetime.timedelta(seconds=(i * 7919 + k * 104729) % 63072000) for k in range(count)]


def history_keys(scale):
    """The usage-history keys: every SoftBank character, U+E50A, the selector
    characters, then plain emoji up to 20,000 per scale."""
    keys = SOFTBANK + [RETIRED] + SELECTOR_CHARACTERS
    total = scaled(20000, scale)
    i = 0
    seen = set(keys)
    while len(keys) < total:
        key = emoji_key(i)
        i += 1
        if key not in seen:
            seen.add(key)
            keys.append(key)
    return keys


def emoji_defaults(scale):
    keys = history_keys(scale)
    distinct = scaled(4000, scale)
    recents = [keys[(j * 37) % distinct] for j in range(scaled(5000, scale))]
    return {
        "EmojiRecentsDefaultsKey": {
            "RecentsKey": recents,
            "UsageHistoryKey": {key: usage_dates(i) for i, key in enumerate(keys)},
            "TypingNamesKey": {keys[i]: [f"name{i}", f"alias{i}"] for i in range(0, scaled(2000, scale), 2)},
            "UIKeyboardSkinToneBaseKeyPreferences": {
                "\u261d": "\u261d",
                "\u270c": "\u270c\U0001f3fd",
                "\u270d": "\u270d",
                "\U0001f44d": "\U0001f44d\U0001f3fb",
            },
        },
        "EmojiCategoryDefaultsKey": {
            "UIKeyboardEmojiCategoryPeople": {"LastViewedIndexKey": 42},
            "UIKeyboardEmojiCategoryNature": {"LastViewedIndexKey": 7},
            "UIKeyboardEmojiCategorySymbols": {"LastViewedIndexKey": 3},
        },
        "EmojiSelectedCategoryKey": 1,
    }


def write_plist(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        plistlib.dump(value, f, fmt=BINARY, sort_keys=False)


def write_container(device, scale):
    """20,000 files per scale, 100 to a folder, two folder levels deep; every
    fifth top-level folder holds the eight legacy learning files."""
    root = device / LEXICOR
    files = scaled(20000, scale)
    per_folder = 100
    folders = files // per_folder
    legacy_folders = scaled(4, scale)
    written = 0
    for f in range(folders):
        folder = root / f"group{f // 10:04d}" / f"set{f % 10}"
        folder.mkdir(parents=True, exist_ok=True)
        names = [f"entry{k:03d}.dat" for k in range(per_folder)]
        if f % 5 == 0 and f // 5 < legacy_folders:
            names[: len(LEGACY_LEARNING_FILES)] = LEGACY_LEARNING_FILES
        for name in names:
            (folder / name).write_bytes(b"learning data %d\n" % written)
            written += 1


def make_device(scale, device):
    prefs = device / "Library" / "Preferences"
    write_plist(device / "device.plist", {
        "BuildVersion": "13",
        "DeviceClassNumber": 1,
        "main-screen-width": 1170,
        "main-screen-height": 2532,
        "main-screen-scale": 3.0,
    })
    keyboards = [KEYBOARD_PATTERN[i % len(KEYBOARD_PATTERN)] for i in range(scaled(300, scale))]
    write_plist(prefs / ".GlobalPreferences.plist", {
        "OrvaneLanguages": ["ja-JP", "gu"],
        "OrvaneLocale": "ja_JP",
        "OrvaneKeyboards": keyboards,
        "EmojiDefaultsKey": emoji_defaults(scale),
    })
    general = dict(KEYBOARD_SETTINGS)
    for i in range(scaled(500, scale)):
        general[f"UnrelatedSetting{i:06d}"] = i if i % 2 else f"value {i}"
    write_plist(prefs / "com.orvane.Preferences.plist", general)
    write_plist(prefs / "com.orvane.Preferences.zh_Hant-Pinyin.plist", {"FuzzyPinyin": True})
    write_plist(prefs / "com.orvane.Preferences.zh_Hans-Pinyin.plist", {"FuzzyPinyin": False})
    write_plist(prefs / "com.orvane.InputModePreferences.plist", {
        "SuchengCangjie": {"zh_Hant-Cangjie": True},
        "SpaceConfirmation": {"zh_Hant-Pinyin": False, "zh_Hans-Pinyin": False},
        "FuzzyPinyin": {"zh_Hans-Pinyin": False},
    })
    write_plist(prefs / "com.orvane.migration.plist", {"LastSystemVersion": 12})
    write_plist(prefs / "com.orvane.quillery.plist", {"ICOnlyDrawWithOrvanePencilKey": True})
    write_container(device, scale)


def parse_scale(text):
    """SCALE as a positive fraction, or None when it is not one."""
    if not re.fullmatch(r"[0-9]+(/[0-9]+)?", text):
        return None
    try:
        scale = fractions.Fraction(text)
    except ZeroDivisionError:
        return None
    return scale if scale > 0 else None


def main(argv):
    scale = parse_scale(argv[1]) if len(argv) == 3 else None
    if scale is None:
        sys.stderr.write("usage: make_heavy_device.py SCALE OUT_DIR (SCALE positive, such as 4 or 1/16)\n")
        return 2
    device = pathlib.Path(argv[2])
    if device.exists():
        sys.stderr.write(f"{device} exists already\n")
        return 2
    make_device(scale, device)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
