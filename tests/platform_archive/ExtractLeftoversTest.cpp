#include "archive/ExtractLeftovers.h"

#include "TestSupport/EndedProcess.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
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
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    const auto piece = [&](const std::string& name, std::string_view suffix) {
        return os::TemporaryName(ended, name, suffix);
    };
    const std::string running = os::TemporaryName("d.txt", archive::kNewPieceSuffix);
    const std::string noPiece = piece("d.txt", archive::kNewPieceSuffix).substr(1);
    const std::string behindALink = piece("e.txt", archive::kNewPieceSuffix);
    target.Write("a.txt", "new a");
    target.Write("sub/b.txt", "b");
    target.Write("sub/" + piece("a.txt", archive::kNewPieceSuffix), "a on its way");
    fs::create_hard_link(target / "sub/b.txt", target / ("sub/" + piece("b.txt", archive::kOldPieceSuffix)));
    target.Write(piece("a.txt", archive::kOldPieceSuffix), "a replaced");
    target.Write("sub/deeper/" + piece("c.txt", archive::kOldPieceSuffix), "c moved aside");
    target.Write(piece("unzip", archive::kStagingSuffix) + "/a.txt", "staged");
    target.Write(running, "a running extraction's");
    target.Write(noPiece, "no piece");
    TestSupport::TempFolder outside;
    outside.Write(behindALink, "behind a link");
    fs::create_directory_symlink(outside.Path(), target / "link");

    archive::RemoveExtractionLeftovers(target.Path());
    EXPECT_EQ((std::vector<std::string>{behindALink + "=behind a link"}), outside.Snapshot());
    EXPECT_TRUE(fs::is_symlink(target / "link"));
    fs::remove(target / "link");
    std::vector<std::string> expected{running + "=a running extraction's", "a.txt=new a", noPiece + "=no piece",
        "sub/", "sub/b.txt=b", "sub/deeper/", "sub/deeper/c.txt=c moved aside"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, target.Snapshot());
}

// A long name whose piece still fits holds the whole name, and is known by
// it: a file with such a name moved aside gets its place back. One whose
// name was cut to fit cannot be told, and stays where it is unless a second
// name shows the file is kept elsewhere.
TEST(ExtractLeftoversTest, APieceIsKnownByWhatTheNamingMadeOfItsName)
{
    TestSupport::TempFolder target;
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    // Pieces of 255, 253 and 252 bytes, the lengths a cut one has too.
    for (const std::size_t shorter : {0u, 2u, 3u})
    {
        const std::size_t marks = os::TemporaryName(ended, "", archive::kOldPieceSuffix).size();
        const std::string name(os::kNameMax - marks - shorter, 'n');
        const std::string piece = os::TemporaryName(ended, name, archive::kOldPieceSuffix);
        ASSERT_EQ(os::kNameMax - shorter, piece.size()) << "the whole name kept";
        target.Write(piece, "moved aside");
        archive::RemoveExtractionLeftovers(target.Path());
        EXPECT_EQ("moved aside", target.Read(name)) << piece.size();
        EXPECT_FALSE(fs::exists(target / piece)) << piece.size();
    }
    const std::string cut = os::TemporaryName(ended, std::string(250, 'c'), archive::kOldPieceSuffix);
    ASSERT_NE(std::string::npos, cut.rfind('+')) << "a name cut to fit says so";
    target.Write(cut, "the only copy");
    archive::RemoveExtractionLeftovers(target.Path());
    EXPECT_EQ("the only copy", target.Read(cut));
}
}
