/*
 * Turns a name into a comparison key. FoldName lower-cases a copy byte by byte and, at the first
 * byte of 0x80 or more, redoes the whole name in FoldUnicode. That function decodes UTF-8 and
 * lower-cases ASCII. It expands every other code point through Hangul arithmetic or the
 * kKeyMappings/kKeyPool tables and keeps the first refusal met. It then puts combining marks in
 * class order and encodes the key back to UTF-8. Bytes that are not UTF-8 travel as kRawByte plus
 * the byte and come out unchanged.
 */
#include "os/NameFold.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace os
{
namespace
{
struct CodeRange
{
    char32_t first;
    char32_t last;
};

// A code point whose key is the `length` code points at kKeyPool[at] onward; AppendKey
// binary-searches kKeyMappings by point, so the table must stay sorted by point.
struct KeyMapping
{
    char32_t point;
    std::uint16_t at;    // in kKeyPool
    std::uint8_t length; // code points
};

struct CombiningRange
{
    char32_t first;
    char32_t last;
    std::uint8_t combiningClass;
};

#include "os/NameFoldTables.inc"

// FoldedName::refusal views these literals, which last for the whole program, so the view stays
// valid after the call returns.
constexpr std::string_view kNotUtf8 = "it holds bytes that are not UTF-8";
constexpr std::string_view kIgnorable = "it holds a code point that file systems ignore";
constexpr std::string_view kFoldsApart = "it holds a letter that file systems fold to different letters";

// A byte that is no UTF-8 stands in the key as itself: above every code point.
constexpr char32_t kRawByte = 0x110000;

// Hangul syllables decompose by arithmetic rather than by the table.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulLast = 0xD7A3;
constexpr char32_t kLeadingFirst = 0x1100;
constexpr char32_t kVowelFirst = 0x1161;
// One below the first trailing consonant, because trailing index 0 means the syllable has none.
constexpr char32_t kTrailingBefore = 0x11A7;
constexpr char32_t kVowels = 21;
constexpr char32_t kTrailings = 28;

// Ranges must be sorted and disjoint: upper_bound finds the first range starting after the point,
// so only the one before it can hold it; 5 in {[1,3],[5,9]} lands on [5,9].
template <std::size_t N>
const CodeRange* Find(const CodeRange (&ranges)[N], char32_t point)
{
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), point,
        [](char32_t p, const CodeRange& range) { return p < range.first; });
    return after != std::begin(ranges) && point <= std::prev(after)->last ? std::prev(after) : nullptr;
}

std::uint8_t CombiningClass(char32_t point)
{
    // Shortcut: points below U+0300 and raw bytes get class 0 without a search.
    if (point < 0x300 || point >= kRawByte)
        return 0;
    const auto after = std::upper_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), point,
        [](char32_t p, const CombiningRange& range) { return p < range.first; });
    if (after == std::begin(kCombiningClasses) || point > std::prev(after)->last)
        return 0;
    return std::prev(after)->combiningClass;
}

// The code point of the UTF-8 sequence at `at` and its length; 0 for bytes
// that begin none, overlong forms and surrogates included.
std::size_t DecodeAt(std::string_view text, std::size_t at, char32_t& point)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // C0 and C1 could only start overlong two-byte forms, and F5 up would exceed U+10FFFF, so they
    // start nothing, like the continuation bytes 80 to BF.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // 0x7F >> length keeps the lead's payload bits; C3 A9 gives (0x03 << 6) | 0x29, which is
    // U+00E9.
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    return overlong || surrogate || point > 0x10FFFF ? 0 : length;
}

void Encode(char32_t point, std::string& out)
{
    if (point < 0x80)
        out += static_cast<char>(point);
    else if (point >= kRawByte)
        out += static_cast<char>(point - kRawByte);
    else if (point < 0x800)
        out += {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
    else if (point < 0x10000)
        out += {static_cast<char>(0xE0 | (point >> 12)), static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
            static_cast<char>(0x80 | (point & 0x3F))};
    else
        out += {static_cast<char>(0xF0 | (point >> 18)), static_cast<char>(0x80 | ((point >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((point >> 6) & 0x3F)), static_cast<char>(0x80 | (point & 0x3F))};
}

// Only A to Z change, whatever the C locale is.
char ToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Why the code point cannot be folded; empty when it can.
std::string_view RefusalOf(char32_t point)
{
    if (Find(kIgnorableRanges, point))
        return kIgnorable;
    if (Find(kFoldsApartRanges, point))
        return kFoldsApart;
    if (Find(kUnassignedRanges, point))
        return kUnassignedWords;
    return {};
}

// Appends the key of one code point that is not ASCII.
void AppendKey(char32_t point, std::vector<char32_t>& key)
{
    if (point >= kHangulFirst && point <= kHangulLast)
    {
        // 0xAC01 has index 1: it gives leading 0x1100, vowel 0x1161 and trailing 0x11A8.
        const char32_t index = point - kHangulFirst;
        key.push_back(kLeadingFirst + index / (kVowels * kTrailings));
        key.push_back(kVowelFirst + index % (kVowels * kTrailings) / kTrailings);
        if (index % kTrailings != 0)
            key.push_back(kTrailingBefore + index % kTrailings);
        return;
    }
    const auto mapping = std::lower_bound(std::begin(kKeyMappings), std::end(kKeyMappings), point,
        [](const KeyMapping& m, char32_t p) { return m.point < p; });
    if (mapping == std::end(kKeyMappings) || mapping->point != point)
        key.push_back(point);
    else
        key.insert(key.end(), kKeyPool + mapping->at, kKeyPool + mapping->at + mapping->length);
}

// Combining marks in canonical order: a stable sort of each run of marks by
// class, so that marks written in either order give one key.
void OrderMarks(std::vector<char32_t>& key)
{
    std::vector<std::uint8_t> classes(key.size());
    std::transform(key.begin(), key.end(), classes.begin(), CombiningClass);
    // Insertion sort that stops at a class-0 point, so marks never cross their base letter. It
    // moves a mark only past strictly higher classes, which keeps equal ones in order: classes
    // 0,230,220 become 0,220,230.
    for (std::size_t i = 1; i < key.size(); ++i)
        for (std::size_t j = i; j > 0 && classes[j] != 0 && classes[j - 1] > classes[j]; --j)
        {
            std::swap(key[j - 1], key[j]);
            std::swap(classes[j - 1], classes[j]);
        }
}

FoldedName FoldUnicode(std::string_view name)
{
    FoldedName folded;
    std::vector<char32_t> key;
    key.reserve(name.size() + 8);
    for (std::size_t at = 0; at < name.size();)
    {
        char32_t point = 0;
        const std::size_t length = DecodeAt(name, at, point);
        if (length == 0)
        {
            if (folded.refusal.empty())
                folded.refusal = kNotUtf8;
            // Only the bad byte is taken, so decoding resumes at the next one.
            key.push_back(kRawByte + static_cast<unsigned char>(name[at++]));
            continue;
        }
        at += length;
        if (point < 0x80)
        {
            key.push_back(static_cast<char32_t>(ToLower(static_cast<char>(point))));
            continue;
        }
        // Only the first refusal is kept; the name is still folded to its end.
        if (folded.refusal.empty())
            folded.refusal = RefusalOf(point);
        AppendKey(point, key);
    }
    OrderMarks(key);
    folded.key.reserve(key.size() + key.size() / 2);
    for (const char32_t point : key)
        Encode(point, folded.key);
    return folded;
}
}

FoldedName FoldName(std::string_view name)
{
    // '/' is ASCII and stays, so a path folds in one pass: "Dir/FILE" gives "dir/file".
    FoldedName folded{std::string(name), {}};
    for (char& c : folded.key)
    {
        if (static_cast<unsigned char>(c) >= 0x80)
            return FoldUnicode(name);
        c = ToLower(c);
    }
    return folded;
}
}
