/*
 * Checks Patchwell's two path guards. IsSafeRelativeName is run over a table of names, and
 * ResolvesInside over a temporary root holding two directory links: one leading to another
 * temporary folder, one leading back into the root.
 */
#include "Patchwell/SafePath.h"

#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
TEST(SafePathTest, RelativeNamesAreCheckedSegmentBySegment)
{
    struct Case
    {
        const char* name;
        bool safe;
    };
    // Dots inside a segment, as in "..a" or "a..b", are allowed, and so is a single trailing
    // slash. A ".." or "." segment, a doubled slash, a backslash, a drive prefix or a leading
    // slash each make a name unsafe.
    const Case cases[] = {
        {"a.txt", true},       {"sub/deeper/b.lua", true}, {"sub/", true},          {"..a", true},
        {"a..b/c", true},      {"", false},                {"/etc/passwd", false},  {"../x", false},
        {"sub/../../x", false}, {"sub/..", false},         {"..", false},           {".", false},
        {"./a", false},        {"a//b", false},            {"a\\b", false},         {"..\\x", false},
        {"C:x", false},        {"c:/x", false},            {"sub//", false},        {"/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.safe, Patchwell::IsSafeRelativeName(c.name)) << '"' << c.name << '"';
}

TEST(SafePathTest, LinksLeadingOutsideAreSeenThrough)
{
    PatchwellTest::TempFolder root;
    PatchwellTest::TempFolder outside;
    std::filesystem::create_directories(root / "inside/real");
    std::filesystem::create_directory_symlink(outside.Path(), root / "out");
    std::filesystem::create_directory_symlink(root / "inside/real", root / "alias");

    EXPECT_TRUE(Patchwell::ResolvesInside(root.Path(), "inside/real"));
    // A path that does not exist yet still counts as inside, and so does one through the alias
    // link that stays within the root.
    EXPECT_TRUE(Patchwell::ResolvesInside(root.Path(), "inside/not/yet"));
    EXPECT_TRUE(Patchwell::ResolvesInside(root.Path(), "alias/x"));
    // The link itself and a path below it are both refused, since they resolve into the outside
    // folder.
    EXPECT_FALSE(Patchwell::ResolvesInside(root.Path(), "out"));
    EXPECT_FALSE(Patchwell::ResolvesInside(root.Path(), "out/new/folder"));
}
}
