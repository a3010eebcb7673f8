/*
 * Drives the engine's network Downloader against a local HTTP test server and checks what lands in
 * a fresh per-test folder. The DownloaderSlowTest fixture builds each Downloader with callbacks
 * that append one Outcome per finished task and keep per-identifier progress totals. Every
 * callback first checks that it runs on the thread that built the fixture, which is the thread
 * that runs the frames. A test queues file tasks, then calls waitFor, which runs engine frames
 * until enough outcomes have been heard or the default ten seconds pass. The outcomes, the
 * progress maps and the folder are per-test state, and folder.fileCount shows whether a partial or
 * temporary file stayed behind.
 */
#include "EngineFrames.h"
#include "EngineTestFolder.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/network/Downloader.h"

#include "TestSupport/HttpTestServer.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace
{
using namespace cocos2d::network;
using TestSupport::HttpReply;

// One finished task as its callback reported it. On success code and internalCode stay 0. On
// failure they hold the downloader's error code and a lower-level one, which the tests below read
// as an HTTP status (404) or an errno value (ENOTDIR, ELOOP).
struct Outcome
{
    std::string identifier;
    bool ok = false;
    int code = 0;
    int internalCode = 0;
    std::string error;
};

// Each test gets its own folder and server because gtest builds a new fixture per test.
// frameThread is read when the fixture is constructed, on the same thread that later runs the test
// body and its frames.
class DownloaderSlowTest : public DirectorTest
{
protected:
    // A downloader whose callbacks record what they hear, on which thread.
    std::unique_ptr<Downloader> makeDownloader(DownloaderHints hints = {})
    {
        // The callbacks are installed before any task exists, so no outcome can be missed. A test
        // may replace one of them afterwards, as NoTemporaryFileOutlivesTheOutcome does.
        auto downloader = std::make_unique<Downloader>(hints);
        downloader->onFileTaskSuccess = [this](const DownloadTask& task) {
            checkThread();
            outcomes.push_back({task.identifier, true, 0, 0, {}});
        };
        downloader->onTaskError = [this](
                                      const DownloadTask& task, int code, int internalCode, const std::string& error) {
            checkThread();
            outcomes.push_back({task.identifier, false, code, internalCode, error});
        };
        // operator[] starts a new identifier's total at 0, so each report must add exactly its
        // step to the previous total. For example, a first step of 65536 must report received
        // 65536, and a following step of 32768 must report 98304.
        downloader->onTaskProgress = [this](const DownloadTask& task, std::int64_t step, std::int64_t received,
                                         std::int64_t expected) {
            checkThread();
            EXPECT_EQ(received, progressReceived[task.identifier] + step);
            progressReceived[task.identifier] = received;
            // Only the latest expected size is kept; the first test compares it with the body
            // length.
            progressExpected[task.identifier] = expected;
        };
        return downloader;
    }
    void checkThread() { EXPECT_EQ(frameThread, std::this_thread::get_id()); }
    bool waitFor(std::size_t count)
    {
        // Uses >= rather than ==, so outcomes beyond count do not fail the wait. Returns false if
        // the ten-second default timeout of RunFramesUntil runs out first.
        return RunFramesUntil([&] { return outcomes.size() >= count; });
    }

    EngineTestFolder folder;
    TestSupport::HttpTestServer server;
    std::vector<Outcome> outcomes;
    std::map<std::string, std::int64_t> progressReceived;
    std::map<std::string, std::int64_t> progressExpected;
    std::thread::id frameThread = std::this_thread::get_id();
};

// A 2 MiB body fetched into two folder levels that do not exist yet, so the downloader has to
// create both of them.
TEST_F(DownloaderSlowTest, FileIsWrittenWholeIntoAFolderItCreates)
{
    HttpReply reply;
    reply.body = std::string(2 * 1024 * 1024, 'd');
    server.Route("GET", "/pack.zip", reply);
    auto downloader = makeDownloader();
    auto task = downloader->createDownloadFileTask(server.Url("/pack.zip"), folder.str() + "new/dir/pack.zip", "pack");
    // identifier and requestURL are already set on the returned task before any frame has run.
    EXPECT_EQ("pack", task->identifier);
    EXPECT_EQ(server.Url("/pack.zip"), task->requestURL);
    ASSERT_TRUE(waitFor(1));
    EXPECT_TRUE(outcomes[0].ok) << outcomes[0].error;
    EXPECT_EQ("pack", outcomes[0].identifier);
    // The comparison runs inside EXPECT_TRUE, so a failure does not print both 2 MiB strings.
    EXPECT_TRUE(folder.read("new/dir/pack.zip") == reply.body);
    EXPECT_EQ(1u, folder.fileCount()); // no temporary file left
    // The final received total and the expected size both equal the body length, 2097152 bytes.
    EXPECT_EQ(static_cast<std::int64_t>(reply.body.size()), progressReceived["pack"]);
    EXPECT_EQ(static_cast<std::int64_t>(reply.body.size()), progressExpected["pack"]);
}

// The piece written beside a file on its way into place fits wherever the
// file's own name fits: up to the file system's 255 bytes.
TEST_F(DownloaderSlowTest, NamesAsLongAsTheFileSystemTakesAreDownloaded)
{
    HttpReply reply;
    reply.body = "downloaded";
    server.Route("GET", "/file", reply);
    auto downloader = makeDownloader();
    // Storage names of 245, 250 and 255 bytes of 'n'. Each task's identifier is its length as
    // text, for example "250".
    const std::vector<std::size_t> sizes{245, 250, 255};
    for (std::size_t size : sizes)
        downloader->createDownloadFileTask(server.Url("/file"), folder.str() + std::string(size, 'n'),
            std::to_string(size));
    // All three tasks are queued before any frame runs, so they can be in flight together.
    ASSERT_TRUE(waitFor(sizes.size()));
    for (const auto& outcome : outcomes)
        EXPECT_TRUE(outcome.ok) << outcome.identifier << ": " << outcome.error;
    for (std::size_t size : sizes)
        EXPECT_EQ("downloaded", folder.read(std::string(size, 'n'))) << size;
    // Exactly three files remain, so no temporary piece outlived its task.
    EXPECT_EQ(sizes.size(), folder.fileCount());
}

TEST_F(DownloaderSlowTest, FailedDownloadLeavesTheExistingFileWhole)
{
    HttpReply missing;
    missing.status = 404;
    missing.body = "not here";
    server.Route("GET", "/missing", missing);
    HttpReply cut;
    cut.body = std::string(100000, 'n');
    // This reply stops after 5000 of its 100000 bytes, so the transfer fails partway through.
    cut.truncateAfter = 5000;
    server.Route("GET", "/cut", cut);
    folder.write("target.txt", "old content");

    auto downloader = makeDownloader();
    downloader->createDownloadFileTask(server.Url("/missing"), folder.str() + "target.txt", "missing");
    // Waiting for the first outcome before queuing the second keeps the two tasks on target.txt
    // from overlapping.
    ASSERT_TRUE(waitFor(1));
    downloader->createDownloadFileTask(server.Url("/cut"), folder.str() + "target.txt", "cut");
    ASSERT_TRUE(waitFor(2));

    EXPECT_FALSE(outcomes[0].ok);
    // An HTTP error status is reported as ERROR_IMPL_INTERNAL, with the status itself in
    // internalCode.
    EXPECT_EQ(DownloadTask::ERROR_IMPL_INTERNAL, outcomes[0].code);
    EXPECT_EQ(404, outcomes[0].internalCode);
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_FALSE(outcomes[1].error.empty());
    // Neither failure touched the file already in place, and no temporary file was left beside it.
    EXPECT_EQ("old content", folder.read("target.txt"));
    EXPECT_EQ(1u, folder.fileCount());
}

// A failed task's temporary file is gone by the time its failure is heard, so
// that the callback may remove the storage folder at once. Frames run without
// a pause here, to hear each outcome as soon as it is posted; the cut answers
// leave large temporary files, which take a while to remove.
TEST_F(DownloaderSlowTest, NoTemporaryFileOutlivesTheOutcome)
{
    HttpReply missing;
    missing.status = 404;
    // A 404 reply with a 512 KiB body, so the failed task may already have written a sizeable
    // temporary file.
    missing.body = std::string(512 * 1024, 'm');
    server.Route("GET", "/missing", missing);
    HttpReply cut;
    // 2 << 20 is a 2 MiB body and 3 << 19 cuts it at 1.5 MiB, which leaves a large partial file to
    // remove.
    cut.body = std::string(2 << 20, 'c');
    cut.truncateAfter = 3 << 19;
    server.Route("GET", "/cut", cut);

    auto downloader = makeDownloader();
    std::vector<std::string> leftBehind;
    // Replaces the fixture's error callback. This one neither checks the thread nor keeps the
    // codes. It scans the folder at the moment the failure is heard. The trailing dot in the
    // prefix keeps "cut1" from matching the temporary file of "cut17".
    downloader->onTaskError = [&](const DownloadTask& task, int, int, const std::string& error) {
        outcomes.push_back({task.identifier, false, 0, 0, error});
        // Its temporary file is a hidden name made of its storage name; others may still run.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("." + task.identifier + "."))
                leftBehind.push_back(entry.path().filename().string());
    };
    // 25 rounds of two routes each make 50 tasks, all queued at once.
    constexpr int rounds = 25;
    for (int round = 0; round < rounds; ++round)
        for (const char* route : {"/missing", "/cut"})
        {
            // route + 1 skips the leading slash, so "/cut" in round 3 gives "cut3", used both as
            // the file name and as the identifier.
            const std::string name = route + 1 + std::to_string(round);
            downloader->createDownloadFileTask(server.Url(route), folder.str() + name, name);
        }
    // Calls the scheduler directly in a tight loop, with no pause between frames, so each outcome
    // is heard as soon as it is posted. The loop is bounded by its own 30-second deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (outcomes.size() < 2 * rounds && std::chrono::steady_clock::now() < deadline)
        director->getScheduler()->update(0);
    // ASSERT stops the test here, so leftBehind is never judged on a partial set of outcomes.
    ASSERT_EQ(2u * rounds, outcomes.size());
    EXPECT_THAT(leftBehind, ::testing::IsEmpty());
}

TEST_F(DownloaderSlowTest, BadTasksFailInALaterFrame)
{
    // "file" is a regular file, so "file/x" cannot be created below it.
    folder.write("file", "a file where a folder should be");
    // Writing below "taken" makes "taken" a folder, so a file cannot be stored under that name.
    folder.write("taken/in-the-way", "a folder where the file should be");
    server.Route("GET", "/x", HttpReply{});
    auto downloader = makeDownloader();
    downloader->createDownloadFileTask("", folder.str() + "x", "no-url");
    downloader->createDownloadFileTask(server.Url("/x"), folder.str() + "file/x", "no-folder");
    downloader->createDownloadFileTask(server.Url("/x"), folder.str() + "taken", "folder-in-the-way");
    downloader->createDownloadFileTask("ftp://127.0.0.1/x", folder.str() + "ftp", "ftp");
    // No failure is reported from inside createDownloadFileTask; all four arrive only as later
    // frames run.
    EXPECT_TRUE(outcomes.empty());
    ASSERT_TRUE(waitFor(4));
    // Keyed by identifier, because the four tasks may finish in any order.
    std::map<std::string, Outcome> byName;
    for (const auto& outcome : outcomes)
        byName[outcome.identifier] = outcome;
    EXPECT_EQ(DownloadTask::ERROR_INVALID_PARAMS, byName["no-url"].code);
    EXPECT_EQ(DownloadTask::ERROR_IMPL_INTERNAL, byName["ftp"].code);
    // A file that cannot be written carries the system's reason.
    EXPECT_EQ(DownloadTask::ERROR_FILE_OP_FAILED, byName["no-folder"].code);
    // The message prints the errno text, so a mismatch is readable.
    EXPECT_EQ(ENOTDIR, byName["no-folder"].internalCode) << std::strerror(byName["no-folder"].internalCode);
    EXPECT_EQ(DownloadTask::ERROR_FILE_OP_FAILED, byName["folder-in-the-way"].code);
    EXPECT_EQ(EISDIR, byName["folder-in-the-way"].internalCode)
        << std::strerror(byName["folder-in-the-way"].internalCode);
}

// A file in the writable folder goes into the folder reached, and made, from
// there when the task starts, and is placed only while that folder is still
// where it was: one swapped for a link, or moved away, while the answer comes
// (the server swaps it before it answers) gets nothing, wherever the link
// leads, and neither does the folder moved away. The failure names the path,
// escaped, and why.
TEST_F(DownloaderSlowTest, AFolderSwappedForALinkWhileTheFileArrivesGetsNothing)
{
    // Restore puts the writable path back when the test leaves its scope, even after an ASSERT
    // returns early.
    auto* files = cocos2d::FileUtils::getInstance();
    struct Restore
    {
        std::string writable;
        ~Restore() { cocos2d::FileUtils::getInstance()->setWritablePath(writable); }
    } restore{files->getWritablePath()};
    // The writable folder sits inside the test folder, with "outside" beside it and "elsewhere"
    // inside it, so link targets on both sides can be checked.
    const std::filesystem::path writable = folder.path() / "writable";
    const std::filesystem::path outside = folder.path() / "outside";
    std::filesystem::create_directories(writable / "elsewhere");
    std::filesystem::create_directories(outside);
    files->setWritablePath(writable.string() + "/");
    // The name holds an escape byte. The literal is split in two because "\x1Bcks" would read the
    // following c as another hex digit of the escape.
    const std::string sub = "pa\x1B"
                            "cks";

    // linkTo empty means the folder is only moved away. newFolder puts a fresh folder in its
    // place. error and why are the expected errno value and message tail.
    struct Case
    {
        const char* what;
        std::filesystem::path linkTo; // none: moved away only
        bool newFolder;               // another folder made where it was
        int error;
        const char* why;
    };
    // Links fail with ELOOP whether they lead out or stay inside. A vanished folder fails with
    // ENOENT. A different folder under the same name fails with ESTALE.
    const Case cases[] = {
        {"a link leading out", outside, false, ELOOP, "a link stands on its way, which is not followed"},
        {"a link that stays inside", writable / "elsewhere", false, ELOOP,
            "a link stands on its way, which is not followed"},
        {"moved away", {}, false, ENOENT, "it does not exist"},
        {"moved away, another folder in its place", {}, true, ESTALE, "another folder stands where it was"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The server runs this when the request arrives, after the task has made writable/sub. The
        // rename would throw if that folder did not exist. The swap is done before any byte of the
        // answer is sent.
        server.Route("GET", "/pack.zip", [&](const TestSupport::HttpRequestRecord&) {
            std::filesystem::rename(writable / sub, writable / "moved");
            if (!c.linkTo.empty())
                std::filesystem::create_directory_symlink(c.linkTo, writable / sub);
            if (c.newFolder)
                std::filesystem::create_directory(writable / sub);
            HttpReply reply;
            reply.body = "the pack";
            return reply;
        });
        auto downloader = makeDownloader();
        // The fixture is shared by all cases, so outcomes and progress totals restart per case.
        // Clearing progress also restarts the step check at 0.
        outcomes.clear();
        progressReceived.clear();
        downloader->createDownloadFileTask(
            server.Url("/pack.zip"), writable.string() + "/" + sub + "/pack.zip", "pack");
        ASSERT_TRUE(waitFor(1));

        EXPECT_FALSE(outcomes[0].ok);
        EXPECT_EQ(DownloadTask::ERROR_FILE_OP_FAILED, outcomes[0].code);
        EXPECT_EQ(c.error, outcomes[0].internalCode) << std::strerror(outcomes[0].internalCode);
        // The expected message quotes the full path with the escape byte written out as the four
        // characters \x1B.
        EXPECT_EQ("cannot move the download into \"" + writable.string() + "/pa\\x1Bcks/pack.zip\": " + c.why,
            outcomes[0].error);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
        EXPECT_TRUE(std::filesystem::is_empty(writable / "elsewhere"));
        // The folder moved away keeps no piece of the download.
        EXPECT_TRUE(std::filesystem::is_empty(writable / "moved")) << "no piece stays in the folder moved away";
        // remove_all on a symlink removes the link itself, not its target, so outside and
        // elsewhere survive the cleanup.
        std::filesystem::remove_all(writable / sub);
        std::filesystem::remove_all(writable / "moved");
    }
}

// Five tasks, each answered after a 150 ms delay, with at most two allowed at once. The server
// must have seen exactly two requests in flight, which shows the limit was both reached and kept.
TEST_F(DownloaderSlowTest, AtMostTheHintedNumberOfTasksRunAtOnce)
{
    HttpReply reply;
    reply.body = "slow";
    reply.delay = std::chrono::milliseconds(150);
    server.Route("GET", "/slow", reply);
    DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 2;
    auto downloader = makeDownloader(hints);
    for (int i = 0; i < 5; ++i)
        downloader->createDownloadFileTask(server.Url("/slow"), folder.str() + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(waitFor(5));
    for (const auto& outcome : outcomes)
        EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(2u, server.MaxInFlight());
}

// A server that never answers, with a one-second timeout. The task must fail and leave no file
// behind.
TEST_F(DownloaderSlowTest, StalledTransferTimesOut)
{
    HttpReply reply;
    reply.stall = true;
    server.Route("GET", "/stall", reply);
    DownloaderHints hints;
    hints.timeoutInSeconds = 1;
    auto downloader = makeDownloader(hints);
    downloader->createDownloadFileTask(server.Url("/stall"), folder.str() + "stalled", "stalled");
    ASSERT_TRUE(waitFor(1));
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(0u, folder.fileCount());
}

// A file past its limit (the task's own or the hints') ends its transfer at
// once, announced or not, and the file in place stays as it was.
TEST_F(DownloaderSlowTest, FilePastItsLimitFailsAndLeavesTheOldFile)
{
    constexpr std::uint64_t kMiB = 1u << 20;
    // An allowance of 32 MiB for bytes the server already pushed into socket buffers before the
    // transfer was cut.
    constexpr std::uint64_t socketSlack = 32 * kMiB;
    struct Case
    {
        const char* name;
        std::uint64_t hintsLimit;
        std::uint64_t taskLimit;
        bool announced;
        std::uint64_t limit; // the one in force
    };
    // A limit of 0 leaves the other limit in force. When both are set, the smaller one applies:
    // hints of 2 MiB and a task limit of 1 MiB give 1 MiB. The first case announces 1 GiB up
    // front; the others announce no length.
    const Case cases[] = {
        {"the task's 6 bytes, 1 GiB announced", 0, 6, true, 6},
        {"the task's 1 MiB, endless", 0, kMiB, false, kMiB},
        {"the hints' 1 MiB, endless", kMiB, 0, false, kMiB},
        {"the smaller of both", 2 * kMiB, kMiB, false, kMiB},
    };
    folder.write("target.bin", "old content");
    for (const auto& c : cases)
    {
        HttpReply reply;
        reply.stream = TestSupport::HttpStream{c.announced ? std::optional<std::uint64_t>(1024 * kMiB) : std::nullopt};
        server.Route("GET", "/huge", reply);
        // StreamedBytes counts across all cases, so each case measures its own difference.
        const auto before = server.StreamedBytes();
        DownloaderHints hints;
        hints.maxFileSize = c.hintsLimit;
        auto downloader = makeDownloader(hints);
        outcomes.clear();
        progressReceived.clear();
        // The fourth argument is the task's own size limit.
        downloader->createDownloadFileTask(server.Url("/huge"), folder.str() + "target.bin", "huge", c.taskLimit);
        ASSERT_TRUE(waitFor(1)) << c.name;
        EXPECT_FALSE(outcomes[0].ok) << c.name;
        EXPECT_EQ(DownloadTask::ERROR_IMPL_INTERNAL, outcomes[0].code) << c.name;
        EXPECT_EQ("the answer is larger than the " + std::to_string(c.limit) + " bytes allowed", outcomes[0].error)
            << c.name;
        EXPECT_EQ("old content", folder.read("target.bin")) << c.name;
        EXPECT_EQ(1u, folder.fileCount()) << c.name;
        // With a 1 MiB limit the server may have streamed under 33 MiB in all, far short of the
        // endless or 1 GiB answer.
        EXPECT_LT(server.StreamedBytes() - before, c.limit + socketSlack) << c.name;
    }
}

// The deadline covers the whole task: a file that trickles in fails once it
// has passed on the hints' clock, which the test moves once the trickle began.
TEST_F(DownloaderSlowTest, TrickleEndsAtTheDeadline)
{
    // Atomic because the server thread writes it while the downloader's clock reads it on another
    // thread.
    std::atomic<int> minutesAhead{0};
    server.Route("GET", "/trickle", [&](const TestSupport::HttpRequestRecord&) {
        // Jumps the hints' clock 121 minutes, that is 7260 s, past the 7200 s deadline named in
        // the expected error.
        minutesAhead = 121;
        HttpReply reply;
        reply.stream = TestSupport::HttpStream{std::nullopt, 1, std::chrono::milliseconds(50)};
        return reply;
    });
    DownloaderHints hints;
    // The downloader takes the time from this clock, so the test can move time forward without
    // waiting.
    hints.clock = [&] { return std::chrono::steady_clock::now() + std::chrono::minutes(minutesAhead.load()); };
    auto downloader = makeDownloader(hints);
    auto start = std::chrono::steady_clock::now();
    downloader->createDownloadFileTask(server.Url("/trickle"), folder.str() + "slow.bin", "slow");
    ASSERT_TRUE(waitFor(1));
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ("no complete answer within 7200 s", outcomes[0].error);
    EXPECT_EQ(0u, folder.fileCount());
    // The failure came within five real seconds, so it was judged on the moved clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DownloaderSlowTest, DestroyedDownloaderCallsNothingAndLeavesNoFile)
{
    HttpReply reply;
    reply.stall = true;
    server.Route("GET", "/stall", reply);
    auto downloader = makeDownloader();
    downloader->createDownloadFileTask(server.Url("/stall"), folder.str() + "never", "never");
    // Waits until the server holds the request, so the task is in flight when the downloader is
    // destroyed.
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
    downloader.reset();
    for (int i = 0; i < 5; ++i)
        director->mainLoop();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(0u, folder.fileCount());
}
}
