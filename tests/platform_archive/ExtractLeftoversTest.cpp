#include "archive/ExtractLeftovers.h"

#include "TestSupport/EndedProcess.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;


// What a killed extraction left goes, and only that: the new files on their
// way, the second names of files it replaced, its staging folder. A file it
// had moved aside (where the file system has no second names) gets its place
// back when that is empty.
TEST(ExtractLeftoversTest, AKilledExtractionsPiecesGoAndAFileMovedAsideComesBack)
{
    TestSupport::TempFolder target;
    const std::string ended = std::to_string(TestSupport::EndedProcess());
    target.Write("a.txt", "new a");
    target.Write("sub/b.txt", "b");
    target.Write("sub/.a.txt." + ended + "-0.new", "a on its way");
    fs::create_hard_link(target / "sub/b.txt", target / ("sub/.b.txt." + ended + "-1.old"));
    target.Write(".a.txt." + ended + "-2.old", "a replaced");
    target.Write("sub/deeper/.c.txt." + ended + "-3.old", "c moved aside");
    target.Write(".unzip." + ended + "-4.staging/a.txt", "staged");
    target.Write(".d.txt.1-0.new", "a running extraction's");
    target.Write("d.txt." + ended + "-5.new", "no piece");
    TestSupport::TempFolder outside;
    outside.Write(".e.txt." + ended + "-6.new", "behind a link");
    fs::create_directory_symlink(outside.Path(), target / "link");

    archive::RemoveExtractionLeftovers(target.Path());
    EXPECT_EQ((std::vector<std::string>{".e.txt." + ended + "-6.new=behind a link"}), outside.Snapshot());
    EXPECT_TRUE(fs::is_symlink(target / "link"));
    fs::remove(target / "link");
    EXPECT_EQ((std::vector<std::string>{".d.txt.1-0.new=a running extraction's", "a.txt=new a",
                  "d.txt." + ended + "-5.new=no piece", "sub/", "sub/b.txt=b", "sub/deeper/",
                  "sub/deeper/c.txt=c moved aside"}),
        target.Snapshot());
}
}
