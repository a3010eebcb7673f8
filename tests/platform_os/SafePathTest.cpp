#include "os/SafePath.h"

#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace
{
namespace fs = std::filesystem;
using os::NameSource;

TEST(SafePathTest, RelativeNamesAreCheckedSegmentBySegment)
{
    struct Case
    {
        std::string name;
        // What each source makes of it; none when refused.
        std::optional<std::string> local;
        std::optional<std::string> remote;
    };
    const auto refused = std::nullopt;
    const Case cases[] = {
        {"a.txt", "a.txt", "a.txt"},
        {"sub/deeper/b.lua", "sub/deeper/b.lua", "sub/deeper/b.lua"},
        {"sub/", "sub/", "sub/"},
        {"..a", "..a", "..a"},
        {"a..b/c", "a..b/c", "a..b/c"},
        {".hidden", ".hidden", ".hidden"},
        {"", refused, refused},
        {"/", refused, refused},
        {"/etc/passwd", refused, refused},
        {"../x", refused, refused},
        {"sub/../../x", refused, refused},
        {"sub/..", refused, refused},
        {"..", refused, refused},
        // A local path may name the folder it is in; a remote name may not.
        {".", refused, refused},
        {"./", refused, refused},
        {"./.", refused, refused},
        {"./a", "a", refused},
        {"a/./b", "a/b", refused},
        {"a/.", "a", refused},
        {"./sub/", "sub/", refused},
        {".\\a", "a", refused},
        {"./../x", refused, refused},
        {"./a/../../x", refused, refused},
        {".//a", refused, refused},
        {"a//b", refused, refused},
        {"sub//", refused, refused},
        // A drive letter in any segment, with or without a path after it.
        {"C:x", refused, refused},
        {"c:/x", refused, refused},
        {"sub/D:", refused, refused},
        {"sub/d:evil", refused, refused},
        {"a:b:c", refused, refused},
        // A backslash: a separator where the system or a script gives the
        // path, refused in a name from a server or an archive.
        {"a\\b", "a/b", refused},
        {"sub\\", "sub/", refused},
        {"..\\x", refused, refused},
        {"a\\..\\..\\x", refused, refused},
        {"\\etc\\passwd", refused, refused},
        {"\\\\server\\share\\x", refused, refused},
        {"C:\\x", refused, refused},
        // A zero byte would cut the name short on its way to the file system.
        {std::string("a\0y", 3), refused, refused},
        {std::string("a\0", 2), refused, refused},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.local, os::CheckRelativeName(c.name, NameSource::Local)) << '"' << c.name << "\" (local)";
        EXPECT_EQ(c.remote, os::CheckRelativeName(c.name, NameSource::Remote)) << '"' << c.name << "\" (remote)";
    }
}

TEST(SafePathTest, LinksAreFollowedAndMustStayInside)
{
    TestSupport::TempFolder root;
    TestSupport::TempFolder outside;
    fs::create_directories(root / "inside/real");
    root.Write("inside/file", "x");
    fs::create_directory_symlink(outside.Path(), root / "out");
    fs::create_directory_symlink(root / "inside/real", root / "alias");
    fs::create_directory_symlink("inside/real", root / "relative-alias");
    fs::create_directory_symlink(root.Path(), root / "self");
    fs::create_directory_symlink("../" + fs::path(outside.Path()).filename().string(), root / "inside/up");
    fs::create_symlink(outside / "not-yet", root / "dangling");
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");
    fs::create_symlink(root / "inside/file", root / "file-alias");

    struct Case
    {
        const char* relative;
        std::optional<std::string> resolved; // below the root; none when refused
    };
    const Case cases[] = {
        {"inside/real", "inside/real"},
        {"inside/not/yet", "inside/not/yet"},
        {"alias/x", "inside/real/x"},
        {"relative-alias/x", "inside/real/x"},
        {"self", ""},
        {"self/inside", "inside"},
        {"file-alias", "inside/file"},
        {"out", std::nullopt},
        {"out/new/folder", std::nullopt},
        {"inside/up/x", std::nullopt},
        {"dangling", std::nullopt},
        {"loop-a/x", std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto resolved = os::ResolveInside(root.Path(), c.relative);
        if (!c.resolved)
        {
            EXPECT_FALSE(resolved.has_value()) << c.relative << " -> " << resolved.value_or("");
            continue;
        }
        ASSERT_TRUE(resolved.has_value()) << c.relative;
        const fs::path expected = c.resolved->empty() ? fs::path(root.Path()) : fs::path(root.Path()) / *c.resolved;
        EXPECT_EQ(expected, *resolved) << c.relative;
    }
    // A root that is not there yet: everything below it is taken as written.
    EXPECT_EQ(fs::path(root / "missing/x"), os::ResolveInside(root / "missing", "x"));
    EXPECT_EQ(fs::path(root / "inside/real/new/x"), os::ResolveInside(root / "alias/new/", "x"));
    EXPECT_EQ(fs::path(root.Path()), os::ResolveInside(root.Path() + "/", ""));
}

TEST(SafePathTest, NameAndLinksAreCheckedTogether)
{
    TestSupport::TempFolder root;
    TestSupport::TempFolder outside;
    fs::create_directory_symlink(outside.Path(), root / "out");
    EXPECT_EQ(fs::path(root / "a/b"), os::ResolveNameInside(root.Path(), "a\\b", NameSource::Local));
    EXPECT_FALSE(os::ResolveNameInside(root.Path(), "a\\b", NameSource::Remote));
    EXPECT_FALSE(os::ResolveNameInside(root.Path(), "../x", NameSource::Local));
    EXPECT_FALSE(os::ResolveNameInside(root.Path(), "out\\x", NameSource::Local));
}
// Acting on a path never passes through a link: every part that exists is a
// folder that is no link; what does not exist yet may be made.
TEST(SafePathTest, APathIsReachedWithoutLinksOnlyThroughRealFolders)
{
    TestSupport::TempFolder root;
    root.Write("real/deeper/file", "a file");
    TestSupport::TempFolder outside;
    fs::create_directory_symlink(outside.Path(), root / "out");
    fs::create_directory_symlink(root / "real", root / "in");
    struct Case
    {
        const char* relative;
        bool reached;
    };
    const Case cases[] = {
        {"", true},
        {".", true},
        {"real", true},
        {"real/deeper", true},
        {"real/missing/more", true},
        {"missing", true},
        {"out", false},
        {"out/sub", false},
        {"in", false},
        {"in/deeper", false},
        {"real/deeper/file", false},
        {"real/deeper/file/below", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reached, os::ReachedWithoutLinks(root.Path(), c.relative)) << c.relative;
    // The root itself is the caller's: a root that is a link is taken as it is.
    EXPECT_TRUE(os::ReachedWithoutLinks(root / "in", "deeper"));
}
}
