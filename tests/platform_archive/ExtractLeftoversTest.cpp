#include "archive/ExtractLeftovers.h"

#include "TestSupport/EndedProcess.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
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

// A long name whose piece still fits holds the whole name, and is known by
// it: a file with such a name moved aside gets its place back. One whose
// name was cut to fit cannot be told, and stays where it is unless a second
// name shows the file is kept elsewhere.
TEST(ExtractLeftoversTest, APieceIsKnownByWhatTheNamingMadeOfItsName)
{
    TestSupport::TempFolder target;
    const std::string ended = std::to_string(TestSupport::EndedProcess());
    // Pieces of 255, 253 and 252 bytes, the lengths a cut one has too.
    for (const std::size_t shorter : {0u, 2u, 3u})
    {
        const std::string mark = "." + ended + "-7" + std::string(archive::kOldPieceSuffix);
        const std::string name(os::kNameMax - 1 - mark.size() - shorter, 'n');
        const std::string piece = "." + name + mark;
        target.Write(piece, "moved aside");
        archive::RemoveExtractionLeftovers(target.Path());
        EXPECT_EQ("moved aside", target.Read(name)) << piece.size();
        EXPECT_FALSE(fs::exists(target / piece)) << piece.size();
    }
    const std::string cut = os::TemporaryName(std::string(250, 'c'), archive::kOldPieceSuffix);
    const std::string self = "." + std::to_string(::getpid()) + "+";
    ASSERT_NE(std::string::npos, cut.rfind(self)) << "a name cut to fit says so";
    std::string left = cut;
    left.replace(cut.rfind(self), self.size(), "." + ended + "+");
    target.Write(left, "the only copy");
    archive::RemoveExtractionLeftovers(target.Path());
    EXPECT_EQ("the only copy", target.Read(left));
}
}
