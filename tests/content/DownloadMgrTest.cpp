#include "Selvane/DownloadMgr.h"
#include "HeldPlacing.h"

#include "Selvane/Baal.h"
#include "Selvane/FileTaskQueue.h"
#include "Selvane/RunDownloads.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/ContentFolderBuilder.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/TraceCapture.h"

#include "cocos2d/FileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Selvane::DownloadMgr;

TEST(DownloadMgrTest, DifferenceMapsAreNamedByTwoNumbers)
{
    struct Case
    {
        const char* name;
        bool diff;
    };
    const Case cases[] = {
        {"/VersionV2.json", false},
        {"/VersionV2_3.json", false},
        {"/VersionV2_3_4.json", true},
        {"/VersionV2_-3_4.json", true},
        {"/Version_1_2_3.json", true},
        {"/VersionV2__3.json", false},
        {"/VersionV2_3_x_4.json", true},
        {"/VersionV2_-_4.json", false},
        {"_12_", false},
        {"_1_2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.diff, DownloadMgr::HasTwoVersionNumbers(c.name)) << c.name;
}

// One content folder synced on the headless engine from the loopback server:
// "server/Packs" is published, "writable/Packs" is synced.
class DownloadMgrSlowTest : public ::testing::Test
{
    // First in, last out: it keeps the engine's writable folder.
    TestSupport::HeadlessEngine m_engine;

protected:
    DownloadMgrSlowTest()
        : m_root(fs::path(::testing::TempDir()) /
                 ("downloadmgr-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "writable");
        cocos2d::FileUtils::getInstance()->setWritablePath((m_root / "writable").string() + "/");
        server.ServeFolder("/", m_root / "server");
    }

    ~DownloadMgrSlowTest() override
    {
        sync.reset();
        // Extractions still queued are carried out before the folder goes.
        Selvane::Baal::GetInstance()->GetFileTasks()->Finish(std::chrono::seconds(60));
        m_engine.Stop();
        fs::remove_all(m_root);
    }

    // Syncs the folder anew, emptied but for the server's map as the check
    // stored it; the failure the owner was told of, or "".
    std::string SyncEmptiedFolder(const std::string& map)
    {
        fs::remove_all(m_root / "writable/Packs");
        fs::create_directories(m_root / "writable/Packs");
        std::ofstream(m_root / "writable/Packs/VersionV2.json", std::ios::binary) << map;
        std::string failure;
        sync->Download(server.Url("/Packs"), "Packs", true,
            [&failure](DownloadMgr::ErrorType type, const std::string& text) {
                failure = std::to_string(type) + ": " + text;
            });
        if (!TestSupport::HeadlessEngine::FramesUntil([&] { return !sync->IsActive(); }, std::chrono::seconds(60)))
            return "the sync did not end";
        return failure;
    }

    std::string Read(const std::string& relative) const
    {
        std::ifstream in(m_root / relative, std::ios::binary);
        return in ? std::string((std::istreambuf_iterator<char>(in)), {}) : "<missing>";
    }

    // Every hidden name below the folder: the pieces of writes and
    // extractions, the sync's staging folder.
    std::vector<std::string> HiddenNames(const std::string& relative) const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::recursive_directory_iterator it(m_root / relative, error), end; !error && it != end;
             it.increment(error))
            if (it->path().filename().string().starts_with('.'))
                names.push_back(fs::relative(it->path(), m_root / relative).string());
        return names;
    }

    fs::path m_root;
    TestSupport::HttpTestServer server;
    std::shared_ptr<DownloadMgr> sync = std::make_shared<DownloadMgr>();
};

// A file is placed through the folders as they are once it has arrived,
// reached from the writable folder without following links: a folder that
// became a link while the file came (the server makes it before it answers)
// gets nothing, wherever the link leads, and the sync fails saying why.
TEST_F(DownloadMgrSlowTest, AFolderSwappedForALinkWhileAFileComesGetsNothing)
{
    fs::create_directories(m_root / "outside");
    fs::create_directories(m_root / "writable/elsewhere");
    TestSupport::ContentFolderBuilder folder(m_root / "server/Packs");
    folder.AddFile("/sub/a.txt", "alpha");
    folder.WriteMap("VersionV2.json");
    for (const fs::path& target : {m_root / "outside", m_root / "writable/elsewhere"})
    {
        SCOPED_TRACE(target);
        server.Route("GET", "/Packs/sub/a.txt", [&](const TestSupport::HttpRequestRecord&) {
            fs::create_directory_symlink(target, m_root / "writable/Packs/sub");
            TestSupport::HttpReply reply;
            reply.body = "alpha";
            return reply;
        });
        const std::string failure = SyncEmptiedFolder(folder.MapText());
        EXPECT_NE(std::string::npos,
            failure.find("Reason: cannot move into place: a link stands on its way, which is not followed"))
            << failure;
        EXPECT_TRUE(fs::is_empty(m_root / "outside"));
        EXPECT_TRUE(fs::is_empty(m_root / "writable/elsewhere"));
    }
}

// The archives of a folder are unpacked on the pool, several at once, and
// their entries share folders that the sync makes: every sync of an emptied
// folder succeeds whole.
TEST_F(DownloadMgrSlowTest, ArchivesSharingNewFoldersUnpackSideBySide)
{
    constexpr int kArchives = 10;
    constexpr int kShared = 20;
    TestSupport::ContentFolderBuilder folder(m_root / "server/Packs");
    for (int a = 0; a < kArchives; ++a)
    {
        std::vector<TestSupport::ZipEntry> entries;
        for (int k = 0; k < kShared; ++k)
            entries.push_back({"packs/" + std::to_string(k) + "/p" + std::to_string(a) + ".lua",
                "return " + std::to_string(a * 100 + k)});
        // Half of them from the other end, so that unpacks meet at a folder.
        if (a % 2 == 1)
            std::reverse(entries.begin(), entries.end());
        folder.AddZip("/p" + std::to_string(a) + ".zip", entries);
    }
    folder.WriteMap("VersionV2.json");
    const std::string map = folder.MapText();

    // Syncs again and again, for the moments at which the unpacks meet to vary.
    for (int round = 0; round < 10; ++round)
    {
        ASSERT_EQ("", SyncEmptiedFolder(map)) << "round " << round;
        for (int a = 0; a < kArchives; ++a)
            for (int k = 0; k < kShared; ++k)
                ASSERT_EQ("return " + std::to_string(a * 100 + k),
                    Read("writable/Packs/packs/" + std::to_string(k) + "/p" + std::to_string(a) + ".lua"))
                    << "round " << round;
    }
}

// The end of the run, the manager still held (a script keeps the patch
// manager): an extraction under way is carried out by the end's one wait,
// which says so, and the staging folder goes once it is done; no hidden
// piece stays. The extraction is held at its first file's placing until the
// end's wait has begun.
TEST_F(DownloadMgrSlowTest, TheEndOfTheRunCarriesOutAnUnpackUnderWay)
{
    TestSupport::ContentFolderBuilder folder(m_root / "server/Packs");
    folder.AddZip("/pack.zip", {{"a.txt", "new a"}, {"sub/b.txt", "new b"}});
    folder.WriteMap("VersionV2.json");
    fs::create_directories(m_root / "writable/Packs/sub");
    std::ofstream(m_root / "writable/Packs/a.txt") << "old a";
    std::ofstream(m_root / "writable/Packs/sub/b.txt") << "old b";
    std::ofstream(m_root / "writable/Packs/VersionV2.json", std::ios::binary) << folder.MapText();

    HeldPlacing held;
    std::string failure;
    sync->Download(server.Url("/Packs"), "Packs", true,
        [&failure](DownloadMgr::ErrorType type, const std::string& text) { failure = std::to_string(type) + text; });
    ASSERT_TRUE(TestSupport::HeadlessEngine::FramesUntil([&] { return held.Holding(); }, std::chrono::seconds(20)));

    Selvane::RunDownloads::EndAll();
    TestSupport::TraceCapture trace;
    held.ReleaseWhen([&] { return trace.Contains("waiting for"); });
    EXPECT_TRUE(Selvane::Baal::GetInstance()->GetFileTasks()->Finish(std::chrono::seconds(20)));

    EXPECT_EQ(1u, trace.Count("waiting for 1 queued file task, 20 s at most")) << trace.All();
    EXPECT_EQ("new a", Read("writable/Packs/a.txt"));
    EXPECT_EQ("new b", Read("writable/Packs/sub/b.txt"));
    EXPECT_EQ(std::vector<std::string>{}, HiddenNames("writable/Packs"));
    EXPECT_FALSE(sync->IsActive());
    EXPECT_EQ("", failure) << "nobody is told of an ended run";
}

// The end of the run, the manager still held, while a file comes: the
// transfer ends with the run, no partial file and no staging folder stay,
// the old file stays whole, and the manager starts nothing more.
TEST_F(DownloadMgrSlowTest, TheEndOfTheRunEndsATransferUnderWay)
{
    TestSupport::ContentFolderBuilder folder(m_root / "server/Packs");
    folder.List("/big.bin", std::string(32, '0'));
    TestSupport::HttpReply endless;
    endless.stream = TestSupport::HttpStream{std::uint64_t{1} << 30, 64 * 1024, std::chrono::milliseconds(20)};
    server.Route("GET", "/Packs/big.bin", endless);
    fs::create_directories(m_root / "writable/Packs");
    std::ofstream(m_root / "writable/Packs/big.bin") << "old";
    std::ofstream(m_root / "writable/Packs/VersionV2.json", std::ios::binary) << folder.MapText();

    std::string failure;
    sync->Download(server.Url("/Packs"), "Packs", true,
        [&failure](DownloadMgr::ErrorType type, const std::string& text) { failure = std::to_string(type) + text; });
    ASSERT_TRUE(TestSupport::HeadlessEngine::FramesUntil(
        [&] { return !HiddenNames("writable/Packs/.VersionSync").empty(); }, std::chrono::seconds(20)));

    Selvane::RunDownloads::EndAll();
    EXPECT_EQ(std::vector<std::string>{}, HiddenNames("writable/Packs"));
    EXPECT_EQ("old", Read("writable/Packs/big.bin"));
    EXPECT_FALSE(sync->IsActive());
    sync->Download(server.Url("/Packs"), "Packs", true, nullptr);
    EXPECT_FALSE(sync->IsActive()) << "the run has ended";
    TestSupport::HeadlessEngine::Frames(5);
    EXPECT_EQ("", failure) << "nobody is told of an ended run";
}
}
