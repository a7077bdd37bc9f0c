#!/usr/bin/env python3
"""Writes the example device directories under examples/.

Run from anywhere: python3 tools/make_examples.py. The output is committed, so
the demo and the tests need no Python; run this again after changing it.
Domain files are written in both plist forms on purpose: the store keeps the
form a file was read in.
"""
import datetime
import pathlib
import plistlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent / "examples"
BINARY = plistlib.FMT_BINARY
XML = plistlib.FMT_XML


def utc(*args):
    return datetime.datetime(*args)


def write_plist(device, relative, value, fmt):
    path = device / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        plistlib.dump(value, f, fmt=fmt, sort_keys=False)


def write_text(device, relative, text):
    path = device / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def prefs(name):
    return f"Library/Preferences/{name}.plist"


LEXICOR = "Library/Mobile Documents/com~orvane~Lexicor"


def phone_japan():
    device = ROOT / "phone-japan"
    write_plist(device, "device.plist", {
        "BuildVersion": "13",
        "DeviceClassNumber": 1,
        "main-screen-width": 1170,
        "main-screen-height": 2532,
        "main-screen-scale": 3.0,
    }, XML)
    thumbs_up_softbank = "\ue00e"   # SoftBank private-use form of U+1F44D
    smile_softbank = "\ue415"       # SoftBank private-use form of U+1F604
    no_equivalent = "\ue50a"        # a SoftBank character without a Unicode emoji
    pointing_up = "\u261d"          # takes the presentation selector U+FE0F
    heart = "\u2764\ufe0f"
    emoji_defaults = {
        "EmojiRecentsDefaultsKey": {
            "RecentsKey": [smile_softbank, heart, no_equivalent, pointing_up, heart, thumbs_up_softbank],
            "UsageHistoryKey": {
                smile_softbank: [utc(2023, 4, 2, 9, 30), utc(2023, 5, 1, 20, 15)],
                heart: [utc(2023, 5, 3, 8, 0)],
                no_equivalent: [utc(2022, 12, 24, 18, 0)],
                pointing_up: [utc(2023, 1, 10, 12, 0)],
            },
            "TypingNamesKey": {smile_softbank: ["えがお"], heart: ["ハート"]},
            "UIKeyboardSkinToneBaseKeyPreferences": {pointing_up: pointing_up, "\u270c": "\u270c\U0001f3fd"},
        },
        "EmojiCategoryDefaultsKey": {
            "UIKeyboardEmojiCategoryPeople": {"LastViewedIndexKey": 42},
            "UIKeyboardEmojiCategoryNature": {"LastViewedIndexKey": 7},
        },
        "EmojiSelectedCategoryKey": 1,
    }
    write_plist(device, prefs(".GlobalPreferences"), {
        "OrvaneLanguages": ["ja-JP", "gu"],
        "OrvaneLocale": "ja_JP",
        "OrvaneKeyboards": ["ja_JP-Kana@sw=Japanese3x3Flick", "en_US@sw=QWERTY"],
        "EmojiDefaultsKey": emoji_defaults,
    }, BINARY)
    write_plist(device, prefs("com.orvane.Preferences"), {
        "KeyboardAutocorrection": False,
        "KeyboardCheckSpelling": True,
        "KeyboardAutocapitalization": True,
        "RingerVolume": 0.6,
    }, XML)
    write_plist(device, prefs("com.orvane.migration"), {"LastSystemVersion": 12}, BINARY)
    write_plist(device, prefs("com.orvane.quillery"), {"ICOnlyDrawWithOrvanePencilKey": True}, XML)
    write_text(device, f"{LEXICOR}/PhraseLearning_ja_JP", "legacy phrase learning\n")
    write_text(device, f"{LEXICOR}/sub/BigramLearning_ja_JP", "legacy bigram learning\n")
    write_text(device, f"{LEXICOR}/notes.txt", "The user's own notes stay.\n")


def pad_japan():
    device = ROOT / "pad-japan"
    write_plist(device, "device.plist", {
        "BuildVersion": "13",
        "DeviceClassNumber": 3,
        "main-screen-width": 1640,
        "main-screen-height": 2360,
        "main-screen-scale": 2,
    }, BINARY)
    write_plist(device, prefs(".GlobalPreferences"), {
        "OrvaneLanguages": ["ja", "en-JP"],
        "OrvaneLocale": "ja_JP",
        "OrvaneKeyboards": ["ja_JP-Romaji", "en_US@sw=QWERTY"],
    }, XML)
    write_plist(device, prefs("com.orvane.migration"), {"LastSystemVersion": 11}, XML)


def hongkong():
    device = ROOT / "hongkong"
    write_plist(device, "device.plist", {
        "BuildVersion": "17",
        "DeviceClassNumber": 1,
        "main-screen-width": 1179,
        "main-screen-height": 2556,
        "main-screen-scale": 3.0,
    }, XML)
    write_plist(device, prefs(".GlobalPreferences"), {
        "OrvaneLanguages": ["zh-Hant-HK", "en-HK"],
        "OrvaneLocale": "zh_Hant_HK",
        "OrvaneKeyboards": ["zh_Hant-Cangjie@sw=Cangjie", "zh_Hant-HWR@sw=HWR", "zh_Hans-Pinyin@sw=Pinyin"],
    }, BINARY)
    write_plist(device, prefs("com.orvane.Preferences.zh_Hant-Pinyin"), {"FuzzyPinyin": True}, BINARY)
    write_plist(device, prefs("com.orvane.InputModePreferences"), {
        "SuchengCangjie": {"zh_Hant-Cangjie": True},
        "SpaceConfirmation": {"zh_Hant-Pinyin": False, "zh_Hans-Pinyin": False},
    }, XML)
    write_plist(device, prefs("com.orvane.migration"), {"LastSystemVersion": 16}, BINARY)


def main():
    for name in ("phone-japan", "pad-japan", "hongkong"):
        shutil.rmtree(ROOT / name, ignore_errors=True)
    phone_japan()
    pad_japan()
    hongkong()


if __name__ == "__main__":
    main()
