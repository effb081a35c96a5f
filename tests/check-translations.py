#!/usr/bin/env python3
"""Fails when a text the user may see has no finished English translation.

1. The sources are read again with lupdate (the build's own options) into a
   copy of the committed .ts: a new text comes out unfinished, a text that is
   gone comes out vanished or obsolete; either fails.
2. Every finished translation keeps what the program fills in or relies on:
   the %1 markers, the printf conversions in their order, %n (in the plural), the & of a
   mnemonic, and the newlines it starts and ends with.
3. A Chinese string literal in the sources that is not a source text of the
   .ts is a text that never reaches the translation (written without tr() or
   TrText, or in a form lupdate cannot read), unless it is one of the names
   that stay Chinese in every language (folders, files, settings).

Usage: check-translations.py LUPDATE TS_FILE SOURCE_ROOT -- LUPDATE_OPTIONS... -- SOURCES...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

CJK = re.compile(r"[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]")

# Literals that stay as they are in every language: stored files and peers rely on them.
KEPT = {
    ("settings/Product.h", "应用程序向导生成的本地应用程序"): "the settings folder",
    ("record/RecordFolder.cpp", "监控录像"): "the default recording folder",
    ("record/RecordingNames.cpp", "%H：%M：%S"): "recording file names",
    ("ui/ReviewWindow.cpp", "导出/"): "the export folder",
    ("dialogs/COptionsDlg.cpp", "中文"): "the language's own name in the language chooser",
}

PRINTF = re.compile(r"%[-+ #0]*(?:\d+\$)?\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp]")
MARKER = re.compile(r"%(\d{1,2})")


def messages(path):
    for context in ElementTree.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            yield name, message


def translations_of(message):
    translation = message.find("translation")
    if translation is None:
        return None, []
    forms = translation.findall("numerusform")
    texts = [form.text or "" for form in forms] if forms else [translation.text or ""]
    return translation.get("type"), texts


def printf_conversions(text):
    # %1 and %n are Qt's; %% is a percent sign.
    return PRINTF.findall(text.replace("%%", ""))


def mnemonic(text):
    return re.search(r"&[^&\s]", text.replace("&&", "")) is not None


def edges(text):
    return len(text) - len(text.lstrip("\n")), len(text) - len(text.rstrip("\n"))


def check_message(context, message, problems):
    source = message.findtext("source") or ""
    where = f"{context}: {source!r}"
    kind, texts = translations_of(message)
    if kind in ("unfinished", "vanished", "obsolete"):
        problems.append(f"{where}: translation {kind}")
        return
    numerus = message.get("numerus") == "yes"
    # A singular may say "the oldest recording"; the plural must give the count.
    if numerus and "%n" in source and texts and "%n" not in texts[-1]:
        problems.append(f"{where}: the plural {texts[-1]!r} lost %n")
    for text in texts:
        if not text.strip():
            problems.append(f"{where}: empty translation")
            continue
        if CJK.search(text):
            problems.append(f"{where}: the translation {text!r} holds Chinese characters")
        if sorted(set(MARKER.findall(text))) != sorted(set(MARKER.findall(source))):
            problems.append(f"{where}: the translation {text!r} has other %N markers than the source")
        if printf_conversions(text) != printf_conversions(source):
            problems.append(f"{where}: the translation {text!r} has other printf conversions than the source")
        if mnemonic(source) != mnemonic(text):
            problems.append(f"{where}: the translation {text!r} and the source differ in their & mnemonic")
        if edges(source) != edges(text):
            problems.append(f"{where}: the translation {text!r} starts or ends with other newlines than the source")


STRING = re.compile(r'(?:u8)?"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'", "r": "\r"}


def literals(path):
    """The string literals of a C++ file with their lines, comments left out
    and literals that follow each other joined, as the compiler joins them."""
    text = open(path, encoding="utf-8").read()
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|' + STRING.pattern + r"|'(?:[^'\\\n]|\\.)*'", re.S)
    pending, pending_line, pending_end = None, 0, 0
    for match in pattern.finditer(text):
        token = match.group(0)
        if token.startswith(("//", "/*")):
            continue
        joined = pending is not None and text[pending_end : match.start()].strip() == ""
        if token.startswith("'") or not joined:
            if pending is not None:
                yield pending_line, pending
                pending = None
            if token.startswith("'"):
                continue
        value = re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(0)), match.group(1))
        if pending is None:
            pending, pending_line = value, text.count("\n", 0, match.start()) + 1
        else:
            pending += value
        pending_end = match.end()
    if pending is not None:
        yield pending_line, pending


def main(arguments):
    lupdate, ts_file, root = arguments[:3]
    rest = arguments[3:]
    first = rest.index("--")
    second = rest.index("--", first + 1)
    options = rest[first + 1 : second]
    sources = rest[second + 1 :]
    problems = []

    for context, message in messages(ts_file):
        check_message(context, message, problems)

    with tempfile.TemporaryDirectory() as folder:
        fresh = os.path.join(folder, os.path.basename(ts_file))
        shutil.copyfile(ts_file, fresh)
        listing = os.path.join(folder, "sources.lst")
        with open(listing, "w", encoding="utf-8") as out:
            out.write("\n".join(sources) + "\n")
        result = subprocess.run([lupdate, *options, "@" + listing, "-ts", fresh], capture_output=True, text=True)
        if result.returncode != 0:
            print(result.stdout + result.stderr)
            print(f"lupdate failed ({result.returncode})")
            return 1
        for warning in (result.stdout + result.stderr).splitlines():
            if "warning" in warning.lower() or "error" in warning.lower():
                problems.append(f"lupdate: {warning.strip()}")
        for context, message in messages(fresh):
            source = message.findtext("source") or ""
            kind, _ = translations_of(message)
            if kind == "unfinished":
                problems.append(f"{context}: {source!r}: a text without English translation")
            elif kind in ("vanished", "obsolete"):
                problems.append(f"{context}: {source!r}: translated, but no longer in the sources")

        # Where lupdate found each text: a literal counts as reaching the
        # translation only when lupdate read that very text in that file.
        located = os.path.join(folder, "located.ts")
        placed = ["-locations", "absolute"]
        others = [option for index, option in enumerate(options)
                  if option != "-locations" and (index == 0 or options[index - 1] != "-locations")]
        result = subprocess.run([lupdate, *others, *placed, "@" + listing, "-ts", located], capture_output=True,
                                text=True)
        if result.returncode != 0:
            print(result.stdout + result.stderr)
            print(f"lupdate failed ({result.returncode})")
            return 1
        read_in = set()
        for _, message in messages(located):
            source = message.findtext("source") or ""
            for location in message.iter("location"):
                path = os.path.normpath(os.path.join(folder, location.get("filename", "")))
                read_in.add((path, source))

    for path in sources:
        relative = os.path.relpath(path, root)
        for line, literal in literals(path):
            if not CJK.search(literal) or (relative, literal) in KEPT:
                continue
            if (os.path.normpath(os.path.abspath(path)), literal) not in read_in:
                problems.append(f"{relative}:{line}: {literal!r} never reaches the translation "
                                "(write it with tr(), QCoreApplication::translate, TrText or QT_TRANSLATE_NOOP)")

    for problem in problems:
        print(problem)
    print(f"{len(problems)} problem(s) with the English translation")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
