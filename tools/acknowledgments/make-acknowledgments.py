#!/usr/bin/env python3
"""Writes the plug-in's acknowledgments document: an RTF file naming every third-party part of
the installed plug-in with its licence, taken whole from the Debian package it comes from.
    make-acknowledgments.py COMPONENTS.txt OUT.rtf"""
import os
import sys


def rtf_text(text):
    """Text as RTF: the control characters escaped, every non-ASCII character as \\uN?, every
    line break a paragraph."""
    out = []
    for ch in text:
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\par\n")
        elif ch == "\t":
            out.append("\\tab ")
        elif ord(ch) < 32:
            continue
        elif ord(ch) < 128:
            out.append(ch)
        else:
            code = ord(ch)
            units = [code] if code <= 0xFFFF else [0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)]
            for u in units:
                out.append(f"\\u{u - 65536 if u > 32767 else u}?")
    return "".join(out)


def main():
    components_path, out_path = sys.argv[1], sys.argv[2]
    parts = []
    with open(components_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split("|")]
            if len(fields) != 3 or not all(fields):
                sys.exit(f"make-acknowledgments: {components_path}: not NAME | PACKAGE | USE: {line}")
            parts.append(fields)

    body = [
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\fmodern Courier;}}\n",
        "{\\b\\fs32 Tromlek: acknowledgments}\\par\\par\n",
        rtf_text("Tromlek and its Vombrix sound engine are built with the following third-party parts. "
                 "Each is named with what it does in the plug-in and its licence as its Debian package "
                 "states it.\n\n"),
    ]
    for name, package, use in parts:
        path = f"/usr/share/doc/{package}/copyright"
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                licence = f.read()
        except OSError as error:
            sys.exit(f"make-acknowledgments: the licence of {name} is missing ({path}: {error.strerror})")
        body.append(f"{{\\b\\fs26 {rtf_text(name)}}}\\par\n")
        body.append(rtf_text(f"{use[0].upper()}{use[1:]}. Debian package {package}.\n\n"))
        body.append("{\\f1\\fs16 " + rtf_text(licence.rstrip("\n") + "\n") + "}\\par\n")
    body.append("}\n")
    # Written beside the document and moved over it when whole, so that a failed write (a full
    # disc) fails the build without leaving a cut document that a later build would install.
    aside = out_path + ".new"
    try:
        with open(aside, "w", encoding="ascii") as f:
            f.write("".join(body))
            f.flush()
            os.fsync(f.fileno())
        os.replace(aside, out_path)
    except OSError as error:
        try:
            os.unlink(aside)
        except OSError:
            pass
        sys.exit(f"make-acknowledgments: cannot write {out_path}: {error.strerror}")


if __name__ == "__main__":
    main()
