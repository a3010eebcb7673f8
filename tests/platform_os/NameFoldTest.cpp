/*
 * Checks os::FoldName, which turns a path into a key and either succeeds, testable as a bool, or
 * carries a refusal text. Names that case-insensitive or normalizing file systems treat as one
 * file must share a key, and names they keep apart must not. Names whose fold cannot be told are
 * refused with a fixed reason, separators survive folding, and every case pair the C library knows
 * must share a key.
 */
#include "os/NameFold.h"

#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <ostream>
#include <string>

namespace
{
// One parameter: a label for the case and two names compared by key.
struct Pair
{
    const char* what;
    std::string a;
    std::string b;
};

// Makes gtest show a case by its label rather than by its name bytes.
void PrintTo(const Pair& p, std::ostream* out)
{
    *out << p.what;
}

// Turns the label into the instance name through TestSupport::CaseName, for both parameter lists
// that use Pair.
std::string PairName(const testing::TestParamInfo<Pair>& info)
{
    return TestSupport::CaseName(info.param.what);
}

// Names that exFAT or NTFS (an up-case table), or ext4 with case folding,
// take for one file: one key.
class NameFoldTwinsTest : public testing::TestWithParam<Pair>
{};

TEST_P(NameFoldTwinsTest, ShareAKey)
{
    const auto a = os::FoldName(GetParam().a);
    const auto b = os::FoldName(GetParam().b);
    // Both names must fold, and a refusal is printed if one does not, before their keys are
    // compared.
    EXPECT_TRUE(a) << a.refusal;
    EXPECT_TRUE(b) << b.refusal;
    EXPECT_EQ(a.key, b.key);
}

// Folding is full rather than one-to-one (sharp s matches SS, ligatures match their letters), and
// canonical: composed and decomposed forms, marks of different classes in either order, and Hangul
// syllables against their jamo all meet.
INSTANTIATE_TEST_SUITE_P(Names, NameFoldTwinsTest,
    testing::Values(Pair{"ASCII in another case", "Data/New.TXT", "data/new.txt"},
        Pair{"accented letters in another case", "\u00C9t\u00E9", "\u00E9T\u00C9"},
        Pair{"composed and decomposed", "caf\u00E9", "cafe\u0301"},
        Pair{"decomposed in another case", "\u00C9t\u00E9", "e\u0301TE\u0301"},
        Pair{"sharp s and SS", "stra\u00DFe", "STRASSE"},
        Pair{"capital sharp s and ss", "\u1E9E", "ss"},
        Pair{"Kelvin sign and k", "\u212A", "k"},
        Pair{"Kelvin sign and K", "\u212A", "K"},
        Pair{"long s and S", "\u017F", "S"},
        Pair{"ligature long s t and st", "\uFB05", "st"},
        Pair{"ligature st and ST", "\uFB06", "ST"},
        Pair{"the record through a ligature", "local_li\uFB05.txt", "LOCAL_LIST.TXT"},
        Pair{"ohm sign and omega", "\u2126", "\u03C9"},
        Pair{"angstrom sign and a with ring", "\u212B", "\u00E5"},
        Pair{"Greek question mark and semicolon", "a\u037E", "a;"},
        Pair{"final sigma and capital sigma", "\u03C2", "\u03A3"},
        Pair{"capital I with dot and i with a dot above", "\u0130", "i\u0307"},
        Pair{"iota below and its capital", "\u1FB3", "\u1FBC"},
        Pair{"Cherokee small and capital", "\uAB70", "\u13A0"},
        Pair{"Deseret small and capital", "\U00010428", "\U00010400"},
        Pair{"marks in either order", "a\u0323\u0301", "a\u0301\u0323"},
        Pair{"marks after a composed letter", "\u1EA1\u0301", "A\u0301\u0323"},
        Pair{"Hangul syllable and its jamo", "\uD55C", "\u1112\u1161\u11AB"},
        Pair{"Hangul syllable with no final", "\uAC00", "\u1100\u1161"},
        Pair{"folders in another case", "Pack/\u00C9T\u00C9/A.txt", "pack/\u00E9t\u00E9/a.TXT"}),
    PairName);

// Names that no file system of the installation takes for one file.
class NameFoldApartTest : public testing::TestWithParam<Pair>
{};

TEST_P(NameFoldApartTest, KeepTheirOwnKeys)
{
    // Only keys are compared. A refused name still yields a key, which is what the two cases of
    // invalid bytes rely on.
    EXPECT_NE(os::FoldName(GetParam().a).key, os::FoldName(GetParam().b).key);
}

// Folding keeps accents and full-width forms apart from their plain letters. Two marks of one
// combining class keep their order, unlike marks of different classes in the twin cases.
INSTANTIATE_TEST_SUITE_P(Names, NameFoldApartTest,
    testing::Values(Pair{"other letters", "a.txt", "b.txt"},
        Pair{"a folder and a name", "a/b", "ab"},
        Pair{"a letter and its accented one", "e", "\u00E9"},
        Pair{"two marks of one class in another order", "a\u0301\u0300", "a\u0300\u0301"},
        Pair{"a mark before and after a letter", "\u0323ab", "a\u0323b"},
        Pair{"full width and ASCII", "\uFF21", "A"},
        Pair{"Hangul syllables with and without a final", "\uAC00", "\uAC01"},
        Pair{"bytes that are not UTF-8", "\xFF", "\xFE"},
        Pair{"a byte that is not UTF-8 and its letter", "\xE9", "\u00E9"}),
    PairName);

// A name that must be refused, with the exact refusal text expected for it.
struct Refused
{
    const char* what;
    std::string name;
    std::string refusal;
};

void PrintTo(const Refused& r, std::ostream* out)
{
    *out << r.what;
}

class NameFoldRefusesTest : public testing::TestWithParam<Refused>
{};

// Shared refusal texts; the case list compares them word for word with the result's refusal.
const std::string kIgnored = "it holds a code point that file systems ignore";
const std::string kUnassigned = "it holds a code point that Unicode 14.0.0 does not assign";
const std::string kNotUtf8 = "it holds bytes that are not UTF-8";

// How a file system folds these cannot be told: ext4 drops a default-ignorable
// code point, a newer Unicode may fold an unassigned one, and the up-case
// table and case folding take dotless i to different letters.
TEST_P(NameFoldRefusesTest, NamesWhoseFoldCannotBeTold)
{
    const auto folded = os::FoldName(GetParam().name);
    // A refused result is false and carries one of the fixed texts.
    EXPECT_FALSE(folded);
    EXPECT_EQ(GetParam().refusal, folded.refusal);
}

// Overlong encodings, surrogates and points past U+10FFFF are refused as not UTF-8 rather than
// decoded. Noncharacters and U+10FFFF fall under the unassigned refusal.
INSTANTIATE_TEST_SUITE_P(Names, NameFoldRefusesTest,
    testing::Values(Refused{"a zero width space", "a\u200Bb", kIgnored},
        Refused{"a soft hyphen", "data/a\u00ADb.txt", kIgnored},
        Refused{"a variation selector", "\u2603\uFE0F", kIgnored},
        Refused{"a byte order mark", "\uFEFFa.txt", kIgnored},
        Refused{"a Hangul filler", "\u3164", kIgnored},
        Refused{"a tag character", "a\U000E0001", kIgnored},
        Refused{"an unassigned code point", "\u0378", kUnassigned},
        Refused{"a code point assigned after the tables", "\U0001F6DC", kUnassigned},
        Refused{"a noncharacter", "\uFDD0", kUnassigned},
        Refused{"the last code point", "\U0010FFFF", kUnassigned},
        Refused{"dotless i", "\u0131.txt", "it holds a letter that file systems fold to different letters"},
        Refused{"a byte that begins nothing", "a\xFF", kNotUtf8},
        Refused{"a sequence cut short", "a\xC3", kNotUtf8},
        Refused{"a lone continuation byte", "\x80z", kNotUtf8},
        Refused{"an overlong slash", "a\xC0\xAFz", kNotUtf8},
        Refused{"an overlong slash of three bytes", "a\xE0\x80\xAFz", kNotUtf8},
        Refused{"an overlong letter of four bytes", "\xF0\x80\x81\x81", kNotUtf8},
        Refused{"a surrogate", "\xED\xA0\x80", kNotUtf8},
        Refused{"past the last code point", "\xF4\x90\x80\x80", kNotUtf8}),
    [](const testing::TestParamInfo<Refused>& info) { return TestSupport::CaseName(info.param.what); });

// The key keeps the path's shape: "/" where the name has one and nowhere
// else, whatever bytes stand around it.
TEST(NameFoldTest, TheSeparatorsStay)
{
    // ASCII letters fold to lower case and the separators stay where they were.
    EXPECT_EQ("data/new_a.txt", os::FoldName("Data/NEW_a.txt").key);
    // The key is lower-case and decomposed: each É becomes e followed by U+0301.
    EXPECT_EQ("pack/e\u0301te\u0301/a", os::FoldName("Pack/\u00C9T\u00C9/a").key);
    // An overlong encoding of '/' must not produce a separator in the key.
    EXPECT_EQ(std::string::npos, os::FoldName("a\xC0\xAFz").key.find('/'));
    // Invalid bytes are kept as they are, while the ASCII letters around them still fold.
    EXPECT_EQ("a\xFF/b", os::FoldName("A\xFF/B").key);
}

// An up-case table as glibc's C.UTF-8 has it, a table the folding was not
// made from: every letter it upper-cases shares its key with its upper case.
TEST(NameFoldTest, EveryLetterSharesItsKeyWithItsUpperCase)
{
    // Only LC_CTYPE is loaded, so the case table comes from C.UTF-8 whatever the process's own
    // locale is.
    const locale_t letters = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(nullptr, letters);
    // Encoded by the C library too, in that locale.
    const locale_t before = ::uselocale(letters);
    auto utf8 = [](char32_t point) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(point), &state);
        // wcrtomb returns (size_t)-1 for a point it cannot encode, and that point becomes an empty
        // name.
        return length == static_cast<std::size_t>(-1) ? std::string() : std::string(bytes, length);
    };
    int checked = 0;
    for (char32_t point = 0; point < 0x110000; ++point)
    {
        // Surrogates are not code points that UTF-8 can carry, so they are skipped.
        if (point >= 0xD800 && point <= 0xDFFF)
            continue;
        const auto upper = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(point), letters));
        // Points the table does not upper-case have nothing to compare.
        if (upper == point)
            continue;
        const auto folded = os::FoldName(utf8(point));
        // Refused points (unassigned, ignorable, dotless i) are skipped and not counted.
        if (!folded)
            continue;
        ++checked;
        EXPECT_EQ(folded.key, os::FoldName(utf8(upper)).key) << "U+" << std::hex << static_cast<unsigned>(point);
    }
    ::uselocale(before);
    ::freelocale(letters);
    // A C library without case data would skip every point, so at least 1000 checked letters are
    // required for the test to pass.
    EXPECT_LT(1000, checked) << "the C library knows the letters' case";
}
}
