/*
 * Tests Patchwell::ParseConfig by comparing its whole ConfigMap against a table of texts, and
 * tests GetConfigValue's lookup on a parsed map. The cases fix the parser's rules: split only at
 * the first '=', blanks kept on both sides, the first of duplicate keys kept, a bare line mapped
 * to itself, and a zero byte ending the text.
 */
#include "Patchwell/Config.h"

#include "PatchwellFixtures.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <ostream>

using Patchwell::ConfigMap;

namespace
{
struct ConfigCase
{
    // Names the case in failure output and, through CaseName, in the generated test name.
    const char* what;
    std::string text;
    ConfigMap expected;
};

// gtest prints a failing parameter with this rather than dumping the struct's bytes.
void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.what;
}

class ConfigLinesTest : public testing::TestWithParam<ConfigCase>
{};

TEST_P(ConfigLinesTest, ReadsEntriesExactlyAsWritten)
{
    // Compares whole maps, so an extra entry such as the {"", ""} of an empty line fails too.
    EXPECT_EQ(GetParam().expected, Patchwell::ParseConfig(GetParam().text)) << GetParam().what;
}

// The zero-byte case passes a length of 20 so the bytes after '\0' reach the parser, which must
// stop there itself.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigLinesTest,
    testing::Values(
        ConfigCase{"plain lines", "exe=game\ntempdir=download\n", {{"exe", "game"}, {"tempdir", "download"}}},
        ConfigCase{"a blank before = belongs to the key", "exe =game\n", {{"exe ", "game"}}},
        ConfigCase{"a blank after = belongs to the value", "exe= game\n", {{"exe", " game"}}},
        ConfigCase{"a line without = is key and value", "exe\n", {{"exe", "exe"}}},
        ConfigCase{"the first of two lines wins", "path=http://a\npath=http://b\n", {{"path", "http://a"}}},
        ConfigCase{"CRLF reads as LF", "exe=game\r\ntempdir=t\r\n", {{"exe", "game"}, {"tempdir", "t"}}},
        ConfigCase{"the first carriage return goes wherever it stands", "ex\re=ga\rme\n", {{"exe", "ga\rme"}}},
        ConfigCase{"a byte-order mark stays in the first key",
            "\xEF\xBB\xBF"
            "exe=game\ntempdir=t\n",
            {{"\xEF\xBB\xBF"
              "exe",
                 "game"},
                {"tempdir", "t"}}},
        ConfigCase{"the value is split at the first = only", "path=http://h/p?a=b\n", {{"path", "http://h/p?a=b"}}},
        ConfigCase{"the last line needs no line end", "exe=game\ntempdir=t", {{"exe", "game"}, {"tempdir", "t"}}},
        ConfigCase{"an empty line gives an empty key", "\nexe=game\n", {{"", ""}, {"exe", "game"}}},
        ConfigCase{"a zero byte ends the text", std::string("exe=game\n\0tempdir=t\n", 20), {{"exe", "game"}}},
        ConfigCase{"UTF-8 passes unchanged", "exe=遊戲\n", {{"exe", "遊戲"}}}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return TestSupport::CaseName(info.param.what); });

TEST(ConfigFileTest, LookupIsExact)
{
    const auto config = Patchwell::ParseConfig("exe=game\nTempDir=x\n");
    std::string value = "untouched";
    EXPECT_TRUE(Patchwell::GetConfigValue(config, "exe", value));
    EXPECT_EQ("game", value);
    // Lookup is exact: "tempdir" misses "TempDir", and a miss leaves value holding the "game" from
    // the earlier hit.
    EXPECT_FALSE(Patchwell::GetConfigValue(config, "tempdir", value));
    EXPECT_EQ("game", value);
}
}
