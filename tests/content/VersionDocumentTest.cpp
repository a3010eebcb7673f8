#include "Selvane/VersionDocument.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using Selvane::VersionDocument;
using Members = std::vector<std::pair<std::string, std::string>>;

TEST(VersionDocumentTest, MapsGiveTheirTextMembersAndTotal)
{
    struct Case
    {
        const char* text;
        Members members;
        bool hasTotal;
        std::int32_t total;
    };
    const Case cases[] = {
        {"{}", {}, false, 0},
        {R"({"/a.png":"0cc175b9c0f1b6a831c399e269772661","totalSize":1234})",
            {{"/a.png", "0cc175b9c0f1b6a831c399e269772661"}}, true, 1234},
        // Document order, not name order.
        {R"({"/z":"1","/a":"2"})", {{"/z", "1"}, {"/a", "2"}}, false, 0},
        // A number, an object or null is no file; "totalSize" as a text neither.
        {R"({"/n":5,"/o":{},"/x":null,"totalSize":"12","/t":"9"})", {{"/t", "9"}}, false, 0},
        // The first of a name given twice counts, even when it is no text.
        {R"({"/d":"first","/d":"second","/e":1,"/e":"late"})", {{"/d", "first"}}, false, 0},
        // Totals that are no signed 32-bit integer give no total.
        {R"({"totalSize":1234.0})", {}, false, 0},
        {R"({"totalSize":2147483648})", {}, false, 0},
        {R"({"totalSize":-5})", {}, true, -5},
        // Upper-case digests are kept as they are.
        {R"({"/p.zip":"0CC175B9C0F1B6A831C399E269772661"})", {{"/p.zip", "0CC175B9C0F1B6A831C399E269772661"}}, false,
            0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        VersionDocument document;
        ASSERT_TRUE(document.Parse(c.text));
        EXPECT_EQ(c.members, document.TextMembers());
        std::int32_t total = 77;
        EXPECT_EQ(c.hasTotal, document.ReadTotalSize(total));
        EXPECT_EQ(c.hasTotal ? c.total : 77, total);
    }
}

TEST(VersionDocumentTest, TextsThatAreNoMapsAreRefusedWithAReason)
{
    struct Case
    {
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        // RapidJSON's code, "-", the offset.
        {"x{}", "3-0"},           // invalid value at the start
        {"", "1-0"},              // empty document
        {"{\"a\":\"b\"", "6-8"},  // missing comma or closing brace
        {"{\"a\" \"b\"}", "5-5"}, // missing colon
        // Nesting past 64 levels stops the parse (code 16) at the bracket that passes the limit.
        {R"({"a":)" + std::string(18000, '[') + std::string(18000, ']') + "}", "16-68"},
        {"[\"a\"]", "root-not-object"},
        {"\"text\"", "root-not-object"},
        {"12", "root-not-object"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 60));
        VersionDocument document;
        EXPECT_FALSE(document.Parse(c.text));
        EXPECT_FALSE(document.IsValid());
        EXPECT_EQ(c.reason, document.GetErrorText());
        std::int32_t total = 3;
        EXPECT_FALSE(document.ReadTotalSize(total));
        EXPECT_EQ(3, total);
        EXPECT_TRUE(document.TextMembers().empty());
    }
}

TEST(VersionDocumentTest, FilesLoadWholeAndMissingFilesGiveZeroReason)
{
    auto folder = std::filesystem::path(::testing::TempDir()) / ("versiondoc-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto path = (folder / "VersionV2.json").string();
    std::ofstream(path, std::ios::binary) << "{\"/a\":\"1\",\n\"totalSize\":10}";

    VersionDocument loaded;
    EXPECT_TRUE(loaded.LoadFile(path));
    EXPECT_EQ((Members{{"/a", "1"}}), loaded.TextMembers());

    VersionDocument missing;
    EXPECT_FALSE(missing.LoadFile((folder / "none.json").string()));
    EXPECT_EQ("0-0", missing.GetErrorText());

    // A document that failed once is no map until a later load succeeds.
    VersionDocument reused;
    EXPECT_TRUE(reused.Parse("{\"/a\":\"1\"}"));
    EXPECT_FALSE(reused.Parse("{"));
    EXPECT_TRUE(reused.TextMembers().empty());
    std::filesystem::remove_all(folder);
}

// A map that cannot be read says why as a warning of the trace, which ends in
// the program's line writer: from the content sync's thread too, and never
// through the standard error stream, which a reader that stops reading holds.
TEST(VersionDocumentTest, WhyAMapIsRefusedGoesToTheTrace)
{
    const auto folder = std::filesystem::path(::testing::TempDir()) / ("versionwhy-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string missing = (folder / "none.json").string();
    TestSupport::TraceCapture trace;
    testing::internal::CaptureStderr();
    VersionDocument document;
    EXPECT_FALSE(document.LoadFile(missing));
    EXPECT_FALSE(document.Parse("x{}"));
    EXPECT_FALSE(document.Parse("12"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ((std::vector<std::string>{"3 Error opening file: " + missing,
                  "3 JSON parsing error : 00000003 (at offset 0)", "3 JSON parsing error : the root is not an object"}),
        trace.LevelLines());
    std::filesystem::remove_all(folder);
}
}
