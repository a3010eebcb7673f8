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
struct Pair
{
    const char* what;
    std::string a;
    std::string b;
};

void PrintTo(const Pair& p, std::ostream* out)
{
    *out << p.what;
}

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
    EXPECT_TRUE(a) << a.refusal;
    EXPECT_TRUE(b) << b.refusal;
    EXPECT_EQ(a.key, b.key);
}

INSTANTIATE_TEST_SUITE_P(Names, NameFoldTwinsTest,
    testing::Values(Pair{"ASCII in another case", "Data/New.TXT", "data/new.txt"},
        Pair{"accented letters in another case", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"}, // Été, éTÉ
        Pair{"composed and decomposed", "caf\xC3\xA9", "cafe\xCC\x81"},                         // é, e + U+0301
        Pair{"decomposed in another case", "\xC3\x89t\xC3\xA9", "e\xCC\x81TE\xCC\x81"},
        Pair{"sharp s and SS", "stra\xC3\x9F" "e", "STRASSE"},
        Pair{"capital sharp s and ss", "\xE1\xBA\x9E", "ss"}, // U+1E9E
        Pair{"Kelvin sign and k", "\xE2\x84\xAA", "k"},       // U+212A
        Pair{"Kelvin sign and K", "\xE2\x84\xAA", "K"},
        Pair{"long s and S", "\xC5\xBF", "S"},               // U+017F
        Pair{"ligature long s t and st", "\xEF\xAC\x85", "st"}, // U+FB05
        Pair{"ligature st and ST", "\xEF\xAC\x86", "ST"},       // U+FB06
        Pair{"the record through a ligature", "local_li\xEF\xAC\x85.txt", "LOCAL_LIST.TXT"},
        Pair{"ohm sign and omega", "\xE2\x84\xA6", "\xCF\x89"},              // U+2126, U+03C9
        Pair{"angstrom sign and a with ring", "\xE2\x84\xAB", "\xC3\xA5"},    // U+212B, U+00E5
        Pair{"Greek question mark and semicolon", "a\xCD\xBE", "a;"},         // U+037E
        Pair{"final sigma and capital sigma", "\xCF\x82", "\xCE\xA3"},        // U+03C2, U+03A3
        Pair{"capital I with dot and i with a dot above", "\xC4\xB0", "i\xCC\x87"}, // U+0130
        Pair{"iota below and its capital", "\xE1\xBE\xB3", "\xE1\xBE\xBC"},         // U+1FB3, U+1FBC
        Pair{"Cherokee small and capital", "\xEA\xAD\xB0", "\xE1\x8E\xA0"},         // U+AB70, U+13A0
        Pair{"Deseret small and capital", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // U+10428, U+10400
        Pair{"marks in either order", "a\xCC\xA3\xCC\x81", "a\xCC\x81\xCC\xA3"},     // U+0323 U+0301
        Pair{"marks after a composed letter", "\xE1\xBA\xA1\xCC\x81", "A\xCC\x81\xCC\xA3"}, // U+1EA1 U+0301
        Pair{"Hangul syllable and its jamo", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"}, // 한
        Pair{"Hangul syllable with no final", "\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},             // 가
        Pair{"folders in another case", "Pack/\xC3\x89T\xC3\x89/A.txt", "pack/\xC3\xA9t\xC3\xA9/a.TXT"}),
    PairName);

// Names that no file system of the installation takes for one file.
class NameFoldApartTest : public testing::TestWithParam<Pair>
{};

TEST_P(NameFoldApartTest, KeepTheirOwnKeys)
{
    EXPECT_NE(os::FoldName(GetParam().a).key, os::FoldName(GetParam().b).key);
}

INSTANTIATE_TEST_SUITE_P(Names, NameFoldApartTest,
    testing::Values(Pair{"other letters", "a.txt", "b.txt"},
        Pair{"a folder and a name", "a/b", "ab"},
        Pair{"a letter and its accented one", "e", "\xC3\xA9"},
        Pair{"two marks of one class in another order", "a\xCC\x81\xCC\x80", "a\xCC\x80\xCC\x81"}, // U+0301 U+0300
        Pair{"a mark before and after a letter", "\xCC\xA3" "ab", "a\xCC\xA3" "b"},
        Pair{"full width and ASCII", "\xEF\xBC\xA1", "A"}, // U+FF21
        Pair{"Hangul syllables with and without a final", "\xEA\xB0\x80", "\xEA\xB0\x81"},
        Pair{"bytes that are not UTF-8", "\xFF", "\xFE"},
        Pair{"a byte that is not UTF-8 and its letter", "\xE9", "\xC3\xA9"}),
    PairName);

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

const std::string kIgnored = "it holds a code point that file systems ignore";
const std::string kUnassigned = "it holds a code point that Unicode 14.0.0 does not assign";
const std::string kNotUtf8 = "it holds bytes that are not UTF-8";

// How a file system folds these cannot be told: ext4 drops a default-ignorable
// code point, a newer Unicode may fold an unassigned one, and the up-case
// table and case folding take dotless i to different letters.
TEST_P(NameFoldRefusesTest, NamesWhoseFoldCannotBeTold)
{
    const auto folded = os::FoldName(GetParam().name);
    EXPECT_FALSE(folded);
    EXPECT_EQ(GetParam().refusal, folded.refusal);
}

INSTANTIATE_TEST_SUITE_P(Names, NameFoldRefusesTest,
    testing::Values(Refused{"a zero width space", "a\xE2\x80\x8B" "b", kIgnored}, // U+200B
        Refused{"a soft hyphen", "data/a\xC2\xAD" "b.txt", kIgnored},                // U+00AD
        Refused{"a variation selector", "\xE2\x98\x83\xEF\xB8\x8F", kIgnored},       // U+2603 U+FE0F
        Refused{"a byte order mark", "\xEF\xBB\xBF" "a.txt", kIgnored},              // U+FEFF
        Refused{"a Hangul filler", "\xE3\x85\xA4", kIgnored},                        // U+3164
        Refused{"a tag character", "a\xF3\xA0\x80\x81", kIgnored},                   // U+E0001
        Refused{"an unassigned code point", "\xCD\xB8", kUnassigned},                // U+0378
        Refused{"a code point assigned after the tables", "\xF0\x9F\x9B\x9C", kUnassigned}, // U+1F6DC
        Refused{"a noncharacter", "\xEF\xB7\x90", kUnassigned},                             // U+FDD0
        Refused{"the last code point", "\xF4\x8F\xBF\xBF", kUnassigned},                     // U+10FFFF
        Refused{"dotless i", "\xC4\xB1.txt", "it holds a letter that file systems fold to different letters"},
        Refused{"a byte that begins nothing", "a\xFF", kNotUtf8},
        Refused{"a sequence cut short", "a\xC3", kNotUtf8},
        Refused{"a lone continuation byte", "\x80" "a", kNotUtf8},
        Refused{"an overlong slash", "a\xC0\xAF" "b", kNotUtf8},
        Refused{"an overlong slash of three bytes", "a\xE0\x80\xAF" "b", kNotUtf8},
        Refused{"an overlong letter of four bytes", "\xF0\x80\x81\x81", kNotUtf8},
        Refused{"a surrogate", "\xED\xA0\x80", kNotUtf8},
        Refused{"past the last code point", "\xF4\x90\x80\x80", kNotUtf8}),
    [](const testing::TestParamInfo<Refused>& info) { return TestSupport::CaseName(info.param.what); });

// The key keeps the path's shape: "/" where the name has one and nowhere
// else, whatever bytes stand around it.
TEST(NameFoldTest, TheSeparatorsStay)
{
    EXPECT_EQ("data/new_a.txt", os::FoldName("Data/NEW_a.txt").key);
    EXPECT_EQ("pack/e\xCC\x81te\xCC\x81/a", os::FoldName("Pack/\xC3\x89T\xC3\x89/a").key);
    EXPECT_EQ(std::string::npos, os::FoldName("a\xC0\xAF" "b").key.find('/'));
    EXPECT_EQ("a\xFF/b", os::FoldName("A\xFF/B").key);
}

// An up-case table as glibc's C.UTF-8 has it, a table the folding was not
// made from: every letter it upper-cases shares its key with its upper case.
TEST(NameFoldTest, EveryLetterSharesItsKeyWithItsUpperCase)
{
    const locale_t letters = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(nullptr, letters);
    // Encoded by the C library too, in that locale.
    const locale_t before = ::uselocale(letters);
    auto utf8 = [](char32_t point) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(point), &state);
        return length == static_cast<std::size_t>(-1) ? std::string() : std::string(bytes, length);
    };
    int checked = 0;
    for (char32_t point = 0; point < 0x110000; ++point)
    {
        if (point >= 0xD800 && point <= 0xDFFF)
            continue;
        const auto upper = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(point), letters));
        if (upper == point)
            continue;
        const auto folded = os::FoldName(utf8(point));
        if (!folded)
            continue;
        ++checked;
        EXPECT_EQ(folded.key, os::FoldName(utf8(upper)).key) << "U+" << std::hex << static_cast<unsigned>(point);
    }
    ::uselocale(before);
    ::freelocale(letters);
    EXPECT_LT(1000, checked) << "the C library knows the letters' case";
}
}
