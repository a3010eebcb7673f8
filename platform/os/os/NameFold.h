#pragma once

#include <string>
#include <string_view>

// Telling when two names are one file on the file systems an installation
// may lie on. The updater and the game's content sync both compare names so,
// each keeping its own messages on top.
namespace os
{
// A name as the installation's file systems compare names. exFAT and NTFS
// upper-case each letter through their up-case tables; ext4 with case folding
// decomposes each character canonically, folds its case fully (ß is "ss"),
// orders the combining marks and drops the code points it ignores. The key
// is the second applied to the first, so either one's twins share a key:
// "Été" and "éTÉ" (with é composed or decomposed), "ß" and "SS", the Kelvin
// sign and "k", "ﬅ" and "st". A key also joins a few names that only one
// kind of file system takes for one file, which keeps a caller on the safe
// side everywhere.
//
// Refused (how a file system folds it cannot be told): bytes that are not
// UTF-8 (overlong forms and surrogates too), a default-ignorable code point
// (ext4 drops it, so "a\u200Bb" is "ab" there alone), a code point the tables'
// Unicode version does not assign (a newer one may fold it), and the few
// letters the two kinds of file system fold to different letters ("ı").
// A refused name still has a key, folded as far as it goes; it is for the
// caller to refuse the name.
//
// ASCII names, the common case, are folded with a byte test alone.
struct FoldedName
{
    // Equal keys: names that one of the file systems may take for one file.
    std::string key;
    // Why the name cannot be folded, in words ("it holds a code point that
    // file systems ignore"); empty when it can.
    std::string_view refusal;
    explicit operator bool() const { return refusal.empty(); }
};

// A whole relative path; "/" stays "/".
FoldedName FoldName(std::string_view name);
}
