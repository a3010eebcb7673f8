#!/usr/bin/env python3
"""Writes platform/os/os/NameFoldTables.inc, the tables of os::FoldName.

The installation's file systems take two names for one file in two ways:
exFAT and NTFS upper-case each UTF-16 unit through an up-case table (about
Unicode's simple uppercase); ext4 with case folding decomposes each code
point canonically, folds its case fully and orders the combining marks
("nfdicf"), and drops default-ignorable code points. The key of a code point
is the second applied to the upper case of the first, so that names one of
the two takes for one file get one key. A code point for which the two
disagree, that the second drops, or that this Unicode version does not
assign is refused: how a file system folds it cannot be told.

Uses only Python's own unicodedata, so the tables follow its Unicode
version; the generated file is committed and the build needs no Python.

    python3 tools/unicode/make_name_fold_tables.py [output]
"""

import os
import sys
import unicodedata

# Default_Ignorable_Code_Point of DerivedCoreProperties.txt (Unicode 14.0),
# which unicodedata lacks: Other_Default_Ignorable_Code_Point, Cf and the
# variation selectors, less white space, U+FFF9..U+FFFB, U+13430..U+13438
# and the prepended concatenation marks. Checked against Cf below.
DEFAULT_IGNORABLE = [
    (0x00AD, 0x00AD), (0x034F, 0x034F), (0x061C, 0x061C), (0x115F, 0x1160),
    (0x17B4, 0x17B5), (0x180B, 0x180F), (0x200B, 0x200F), (0x202A, 0x202E),
    (0x2060, 0x206F), (0x3164, 0x3164), (0xFE00, 0xFE0F), (0xFEFF, 0xFEFF),
    (0xFFA0, 0xFFA0), (0xFFF0, 0xFFF8), (0x1BCA0, 0x1BCA3), (0x1D173, 0x1D17A),
    (0xE0000, 0xE0FFF),
]
# Cf that is not default-ignorable: it shows.
FORMAT_SHOWN = {0x0600, 0x0601, 0x0602, 0x0603, 0x0604, 0x0605, 0x06DD, 0x070F, 0x0890, 0x0891, 0x08E2,
                0xFFF9, 0xFFFA, 0xFFFB, 0x110BD, 0x110CD} | set(range(0x13430, 0x13439))

HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3  # decomposed by the code itself


def nfd(text):
    return unicodedata.normalize("NFD", text)


def nfdicf(text):
    # Canonical caseless form: NFD(casefold(NFD(x))).
    return nfd(nfd(text).casefold())


def one_or_same(mapped, point):
    # An up-case table maps a unit to one unit: a mapping to more keeps it.
    return mapped if len(mapped) == 1 else point


def ignorable(code):
    return any(first <= code <= last for first, last in DEFAULT_IGNORABLE)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "os", "os", "NameFoldTables.inc")

    for code in range(0x110000):
        if unicodedata.category(chr(code)) == "Cf" and code not in FORMAT_SHOWN:
            assert ignorable(code), hex(code)

    refusals = []  # (first, last, kind)
    mappings = {}  # code -> key text
    combining = []  # (first, last, class)
    for code in range(0x80, 0x110000):
        point = chr(code)
        category = unicodedata.category(point)
        if ignorable(code):
            kind = "Ignorable"
        elif category in ("Cn", "Cs"):
            kind = "Unassigned"
        elif HANGUL_FIRST <= code <= HANGUL_LAST:
            continue
        else:
            key = nfdicf(one_or_same(point.upper(), point))
            # Every way the two kinds of file system may fold it: simple upper
            # or title case (an up-case table), case folding before or after
            # the decomposition (ext4 folds, then decomposes what it got).
            ways = {key, nfdicf(point), nfd(point.casefold()), nfd("".join(nfd(c) for c in point.casefold())),
                    nfd(nfd(point).casefold()), nfdicf(one_or_same(point.title(), point))}
            kind = None if len(ways) == 1 else "FoldsApart"
            if key != point:
                mappings[code] = key
        if kind:
            if refusals and refusals[-1][2] == kind and refusals[-1][1] == code - 1:
                refusals[-1] = (refusals[-1][0], code, kind)
            else:
                refusals.append((code, code, kind))

    for code in range(0x110000):
        klass = unicodedata.combining(chr(code))
        if not klass:
            continue
        if combining and combining[-1][2] == klass and combining[-1][1] == code - 1:
            combining[-1] = (combining[-1][0], code, klass)
        else:
            combining.append((code, code, klass))

    def refused(code):
        return any(first <= code <= last for first, last, _ in refusals)

    pool = []
    at = {}
    entries = []
    for code, key in sorted(mappings.items()):
        # The separator stays the only "/" of a key, and keys are made of
        # code points the tables know.
        assert "/" not in key and "\0" not in key, hex(code)
        assert not any(refused(ord(c)) or HANGUL_FIRST <= ord(c) <= HANGUL_LAST for c in key), hex(code)
        if key not in at:
            at[key] = len(pool)
            pool.extend(ord(c) for c in key)
        entries.append((code, at[key], len(key)))
    assert len(pool) < 0x10000 and max(len(k) for k in mappings.values()) < 0x100

    version = unicodedata.unidata_version
    lines = [
        "// Generated by tools/unicode/make_name_fold_tables.py from Python %d.%d's unicodedata," % sys.version_info[:2],
        "// Unicode %s: do not edit, run the script again." % version,
        "// Included by NameFold.cpp, which defines the types.",
        "",
        "constexpr std::string_view kUnassignedWords = \"it holds a code point that Unicode %s does not assign\";"
        % version,
    ]

    def rows(items, per_line):
        for i in range(0, len(items), per_line):
            lines.append("    " + " ".join(items[i:i + per_line]))

    for kind, what in (("Ignorable", "Default-ignorable code points: ext4 drops them from a name."),
                       ("FoldsApart", "Letters that the up-case table and case folding take to different keys."),
                       ("Unassigned", "Code points this Unicode version does not assign (and surrogates).")):
        ranges = [r for r in refusals if r[2] == kind]
        lines += ["", "// " + what, "constexpr CodeRange k%sRanges[] = {" % kind]
        rows(["{0x%04X, 0x%04X}," % r[:2] for r in ranges], 6)
        lines.append("};")
    lines += ["", "// What the keys are made of: the code points of each code point's key.", "constexpr char32_t kKeyPool[] = {"]
    rows(["0x%04X," % c for c in pool], 10)
    lines += ["};", "", "// The code points whose key is not themselves, in order: where in the pool, how many.",
              "constexpr KeyMapping kKeyMappings[] = {"]
    rows(["{0x%04X, %d, %d}," % e for e in entries], 5)
    lines += ["};", "", "// Canonical combining classes other than 0, in order.", "constexpr CombiningRange kCombiningClasses[] = {"]
    rows(["{0x%04X, 0x%04X, %d}," % c for c in combining], 4)
    lines += ["};", ""]
    with open(out_path, "w", encoding="ascii") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
