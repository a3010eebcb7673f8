// The Patchwell program itself, run in a temporary installation folder against
// the test HTTP server, with the stand-in game playing `game`.
#include "Patchwell/FileList.h"
#include "Patchwell/SwapMachine.h"
#include "PatchwellRelease.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/UnremovableFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using PatchwellTest::CopyStandInGame;
using PatchwellTest::ReadFile;
using PatchwellTest::Snapshot;
using PatchwellTest::TempFolder;
using PatchwellTest::WaitForChild;
using PatchwellTest::WaitForLaunches;
using PatchwellTest::WriteFile;
using TestSupport::HttpReply;
using TestSupport::ProgramCommand;
using TestSupport::ProgramRun;
using namespace PatchwellTest;

namespace
{
namespace fs = std::filesystem;

TEST_F(PatchwellProgramSlowTest, FullUpdateEndsTheGameSwapsUnpacksAndRestartsIt)
{
    const std::string list = "./a.txt,2\n./sub/b.txt,1\n./scripts.zip,3\n./evil.zip,1\n./broken.zip,1\n"
                             "./bomb.zip,1\n./missing.txt,1\n./nolength.txt,1 \n";
    Serve("list.txt", list);
    Serve("a.txt", "new a");
    Serve("sub/b.txt", "new b");
    Serve("scripts.zip", PatchwellTest::MakeZipBytes({{"scripts/main.lua", "main"},
                             {"scripts/ui/deep/panel.lua", "panel"}, {"readme.txt", "readme"}}));
    Serve("evil.zip", PatchwellTest::MakeZipBytes({{"good.txt", "good"}, {"../evil.txt", "evil"}}));
    const std::string whole = PatchwellTest::MakeZipBytes({{"broken.txt", std::string(4000, 'b')}});
    Serve("broken.zip", whole.substr(0, whole.size() / 2));
    // Twenty entries on one 5 MB stream: 100 MB from a few kilobytes.
    std::vector<TestSupport::CraftedEntry> sharing;
    for (int i = 0; i < 20; ++i)
        sharing.push_back({"f" + std::to_string(10 + i) + ".bin", 0, {}});
    Serve("bomb.zip", TestSupport::CraftedZip({std::string(5 << 20, '\0')}, sharing));
    Serve("missing.txt", "<html>no such file</html>", 404);
    HttpReply noLength;
    noLength.body = "no length";
    noLength.closeDelimited = true;
    server.Route("GET", "/patch/nolength.txt", noLength);

    WriteFile(install / "a.txt", "old a");
    WriteFile(install / "sub/b.txt", "old b");
    StartGame();

    const int status = Run();
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(0, WEXITSTATUS(status)) << output;

    const int gameStatus = WaitForGameToEnd();
    ASSERT_TRUE(WIFSIGNALED(gameStatus));
    EXPECT_EQ(9, WTERMSIG(gameStatus));
    const auto launches = WaitForLaunches(install / "game", 2);
    ASSERT_EQ(2u, launches.size());
    EXPECT_EQ(TokenLaunch(), launches[1]);

    EXPECT_EQ("new a", ReadFile(install / "a.txt"));
    EXPECT_EQ("new b", ReadFile(install / "sub/b.txt"));
    EXPECT_EQ("main", ReadFile(install / "scripts/main.lua"));
    EXPECT_EQ("panel", ReadFile(install / "scripts/ui/deep/panel.lua"));
    EXPECT_EQ("readme", ReadFile(install / "readme.txt"));
    EXPECT_EQ("no length", ReadFile(install / "nolength.txt"));
    EXPECT_FALSE(fs::exists(install / "good.txt")) << "a hostile archive is refused whole";
    EXPECT_FALSE(fs::exists(fs::path(install.Path()).parent_path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(install / "broken.txt"));
    EXPECT_FALSE(fs::exists(install / "missing.txt"));
    // Only the memory of the archive refused for an entry's name stays there.
    EXPECT_EQ(Files{".refused=./evil.zip,1\n"}, Snapshot(install / "download"));
    EXPECT_EQ(list, ReadFile(install / "list.txt"));
    EXPECT_EQ("./a.txt,2\n./nolength.txt,1 \n./scripts.zip,3\n./sub/b.txt,1\n", ReadFile(install / "local_list.txt"));
    EXPECT_NE(std::string::npos, output.find("cannot unpack evil.zip: refused entry name \"../evil.txt\"")) << output;
    EXPECT_FALSE(fs::exists(install / "f10.bin"));
    EXPECT_NE(std::string::npos, output.find("cannot unpack bomb.zip: refused archive: entries \"f10.bin\" and"))
        << output;

    for (const auto& request : server.Requests())
    {
        if (request.path == "/patch/a.txt")
        {
            EXPECT_EQ("ver=2", request.query);
        }
        if (request.path == "/patch/nolength.txt")
        {
            EXPECT_EQ("ver=1%20", request.query);
        }
    }

    // The next run fetches again only what did not arrive or did not unpack,
    // but the archive refused for an entry's name, which these bytes are again.
    const std::size_t before = server.RequestCount();
    EXPECT_EQ(0, Run()) << output;
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/bomb.zip", "/patch/broken.zip", "/patch/missing.txt"}),
        PathsRequested(before));
    EXPECT_NE(std::string::npos, output.find(install / "evil.zip is not fetched: it was refused at this value"))
        << output;
}

TEST_F(PatchwellProgramSlowTest, UnchangedListStartsTheGameWithoutEndingIt)
{
    Serve("list.txt", "./a.txt,1\n");
    Serve("a.txt", "new a");
    ASSERT_EQ(0, Run()) << output;
    WaitForLaunches(install / "game", 1);

    StartGame();
    const std::size_t before = server.RequestCount();
    ASSERT_EQ(0, Run()) << output;
    EXPECT_EQ((Files{"/patch/list.txt"}), PathsRequested(before));
    EXPECT_TRUE(GameStillRunning());
    const auto launches = WaitForLaunches(install / "game", 3);
    ASSERT_EQ(3u, launches.size());
    EXPECT_EQ(TokenLaunch(), launches[2]);
}

TEST_F(PatchwellProgramSlowTest, UnreachableListKeepsTheRecordOfInstalledFiles)
{
    Serve("list.txt", "", 500);
    WriteFile(install / "a.txt", "a of value 1");
    WriteFile(install / "local_list.txt", "./a.txt,1\n");
    ASSERT_EQ(0, Run()) << output;
    EXPECT_EQ("./a.txt,1\n", ReadFile(install / "local_list.txt"));
    EXPECT_FALSE(fs::exists(install / "list.txt"));
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size());
}

TEST_F(PatchwellProgramSlowTest, WithoutListNameTheBaseAddressIsTheList)
{
    Configure("exe=game\ntempdir=download\npath=" + server.Url("/patch") + "\n");
    Serve("", "./a.txt,1\n");
    Serve("a.txt", "new a");
    ASSERT_EQ(0, Run()) << output;
    EXPECT_EQ("new a", ReadFile(install / "a.txt"));
    EXPECT_EQ("./a.txt,1\n", ReadFile(install / "local_"));
    EXPECT_TRUE(output.starts_with("\"version_check\" is missing in Patchwell.ccfg: the file list is fetched from " +
                                   server.Url("/patch") + "/ itself and the installed files are recorded in local_\n"))
        << output;
}

TEST_F(PatchwellProgramSlowTest, UpdaterReplacesItselfAndTheNewOneRuns)
{
    const std::string newUpdater = ReadFile(PATCHWELL_EXECUTABLE) + "\n";
    Serve("list.txt", "./Patchwell,2\n");
    Serve("Patchwell", newUpdater);
    ASSERT_EQ(0, Run()) << output;
    EXPECT_TRUE(ReadFile(install / "Patchwell") == newUpdater);
    EXPECT_FALSE(fs::exists(install / "_Patchwell"));
    EXPECT_NE(fs::perms::none, fs::status(install / "Patchwell").permissions() & fs::perms::owner_exec);

    Serve("list.txt", "./Patchwell,2\n./a.txt,1\n");
    Serve("a.txt", "new a");
    ASSERT_EQ(0, Run()) << output;
    EXPECT_EQ("new a", ReadFile(install / "a.txt"));
}

// Patchwell is killed as soon as it shows each swap state in turn, then run
// again: every file ends up new and none is lost on the way.
TEST_F(PatchwellProgramSlowTest, KilledInAnySwapStateTheNextRunCompletesTheUpdate)
{
    Serve("list.txt", "./a.txt,1\n./b.txt,1\n./sub/c.txt,1\n./d.txt,1\n");
    Serve("a.txt", "new a");
    Serve("b.txt", "new b");
    Serve("sub/c.txt", "new c");
    Serve("d.txt", "new d");
    const char* states[] = {"初始畫更新狀態", "取得要更新的檔案列表", "準備把新檔案加上new_", "把",
        "準備把舊的檔案加上底線", "正再把", "正再準備把新檔案移動到目的地", "正在移動新檔案", "正準備把新檔案名稱還原",
        "正在把", "正準備刪除舊的檔案", "刪除 "};
    const Files expected{"a.txt=new a", "b.txt=new b", "d.txt=new d", "keep.txt=old keep", "sub/c.txt=new c"};

    for (const std::string state : states)
    {
        for (const auto& file : {"a.txt", "b.txt", "d.txt", "keep.txt", "local_list.txt", "list.txt", "launches.txt"})
            fs::remove(install / file);
        fs::remove_all(install / "sub");
        fs::remove_all(install / "download");
        WriteFile(install / "a.txt", "old a");
        WriteFile(install / "b.txt", "old b");
        WriteFile(install / "sub/c.txt", "old c");
        WriteFile(install / "keep.txt", "old keep");

        bool killed = false;
        Run([&](const std::string& line, pid_t patchwell) {
            if (!killed && line.starts_with(state))
                killed = ::kill(patchwell, SIGKILL) == 0;
        });
        EXPECT_TRUE(killed) << state;

        ASSERT_EQ(0, Run()) << state << "\n" << output;
        Files files;
        for (const auto& file : Snapshot(install.Path()))
            if (file.find(".txt=") != std::string::npos && !file.starts_with("l"))
                files.push_back(file);
        EXPECT_EQ(expected, files) << "killed in " << state;
        EXPECT_EQ("./a.txt,1\n./b.txt,1\n./d.txt,1\n./sub/c.txt,1\n", ReadFile(install / "local_list.txt")) << state;
    }
}

// The list is held in memory: a server answering it with 1 GiB gets its
// transfer ended after 32 MiB, and the run goes on as when the list cannot be
// fetched. Announced or not, nothing of it is kept.
TEST_F(PatchwellProgramSlowTest, OversizedListIsRefusedAndTheRecordKept)
{
    constexpr std::uint64_t limit = 32ull << 20;
    constexpr std::uint64_t socketSlack = 32ull << 20;
    struct Case
    {
        const char* name;
        bool announced;
    };
    for (const Case c : {Case{"announced", true}, Case{"close-delimited", false}})
    {
        HttpReply list;
        list.stream = TestSupport::HttpStream{1ull << 30};
        list.closeDelimited = !c.announced;
        server.Route("GET", "/patch/list.txt", list);
        WriteFile(install / "a.txt", "a of value 1");
        WriteFile(install / "local_list.txt", "./a.txt,1\n");
        const auto before = server.StreamedBytes();
        ASSERT_EQ(0, Run()) << c.name << "\n" << output;
        EXPECT_NE(std::string::npos, output.find("cannot fetch the file list " + server.Url("/patch/list.txt") +
                                                 ": the answer is larger than the 33554432 bytes allowed"))
            << c.name << "\n"
            << output;
        EXPECT_LT(server.StreamedBytes() - before, limit + socketSlack) << c.name;
        EXPECT_FALSE(fs::exists(install / "list.txt")) << c.name;
        EXPECT_EQ("./a.txt,1\n", ReadFile(install / "local_list.txt")) << c.name;
        EXPECT_EQ((Files{"/patch/list.txt"}), PathsRequested(server.RequestCount() - 1)) << c.name;
    }
}

// Killed while a file trickles in, the updater leaves the piece it was
// writing; the next run removes it although its list no longer names the
// file, and says so: how many pieces first, how long it took at the end.
TEST_F(PatchwellProgramSlowTest, PieceOfAKilledDownloadIsRemovedByTheNextRun)
{
    HttpReply trickle;
    trickle.stream = TestSupport::HttpStream{std::nullopt, 100, std::chrono::milliseconds(10)};
    server.Route("GET", "/patch/sub/big.bin", trickle);
    Serve("list.txt", "./sub/big.bin,1\n");
    fs::create_directories(install / "download/sub"); // a file's folder in T that an earlier run made
    // The piece being written beside "big.bin", once it holds something.
    const auto piece = [&]() -> std::optional<fs::path> {
        std::error_code error;
        for (fs::directory_iterator it(install / "download/sub", error), end; !error && it != end; it.increment(error))
            if (const auto name = it->path().filename().string();
                name.starts_with(".big.bin.") && name.ends_with(".partial") && fs::file_size(it->path(), error) > 0)
                return it->path();
        return std::nullopt;
    };
    std::thread killer;
    Run({}, [&](pid_t patchwell) {
        killer = std::thread([&, patchwell] {
            server.WaitForRequests(2, std::chrono::seconds(10));
            for (int i = 0; i < 1000 && !piece(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(patchwell, SIGKILL);
        });
    });
    killer.join();
    const auto left = piece();
    ASSERT_TRUE(left) << output;

    Serve("list.txt", "./a.txt,1\n");
    Serve("a.txt", "new a");
    ASSERT_EQ(0, Run()) << output;
    EXPECT_FALSE(fs::exists(*left));
    EXPECT_EQ("new a", ReadFile(install / "a.txt"));
    const auto said = output.find("clearing 1 piece that stopped runs left in " + install.Path() + "\n");
    ASSERT_NE(std::string::npos, said) << output;
    EXPECT_NE(std::string::npos, output.find("cleared 1 piece in ", said)) << output;
}
}

namespace
{

// A second updater, started while the first waits for a slow server, does
// nothing: one line, no request, no file touched and no game started; the
// first goes on and ends the update.
TEST_F(PatchwellReleaseSlowTest, ASecondRunWhileOneIsUnderWayChangesNothing)
{
    InstallRelease1();
    ServeRelease(2);
    std::promise<void> secondDone;
    auto released = secondDone.get_future().share();
    server.Route("GET", "/patch/list.txt", [&, released](const TestSupport::HttpRequestRecord&) {
        released.wait_for(std::chrono::seconds(20));
        HttpReply reply;
        reply.body = ListText(ListOf(2));
        return reply;
    });
    std::optional<ProgramRun> first;
    std::thread firstRun([&] { first = RunPatchwell(); });
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(20)));
    const Files before = Snapshot(install.Path());

    const ProgramRun second = RunPatchwell();
    const Files after = Snapshot(install.Path());
    secondDone.set_value();
    firstRun.join();

    EXPECT_EQ(1, second.exitCode);
    EXPECT_EQ("Patchwell: another update of this installation (" + install.Path() +
                  ") is under way: this one ends without changing anything\n",
        second.output);
    EXPECT_EQ(before, after);
    EXPECT_EQ(0, first->exitCode) << first->output;
    ExpectWholeAndAsRecorded("after the first run");
    EXPECT_EQ(ListOf(2), Record());
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/d.txt", "/patch/game", "/patch/pack.zip", "/patch/sub/c.txt"}),
        PathsRequested());
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << "one game, started by the first run";

    // The lock goes with the run that held it.
    ServeRelease(2);
    const ProgramRun third = RunPatchwell();
    EXPECT_EQ(0, third.exitCode) << third.output;
    EXPECT_NE(std::string::npos, third.output.find("the installation is up to date")) << third.output;
}

// Files downloaded by a run that was killed before its swap wait for the
// next: one whose list asks for the same values swaps them in without
// fetching them again; one whose list asks for another value fetches that
// file again, and one whose list no longer asks for it deletes it.
TEST_F(PatchwellReleaseSlowTest, DownloadsOfAKilledRunServeOnlyTheValueTheyWereFetchedFor)
{
    const auto operations = UpdateLoggingEachFileOperation();
    // The swap's journal is its first write: everything is downloaded by then.
    const std::size_t swapBegins = OperationHolding(operations, "/download/..swap");
    ASSERT_NE(0u, swapBegins);

    struct Case
    {
        const char* what;
        int release;      // served on the next run
        std::string list; // in place of that release's list, when not empty
        Files fetched;
        Files kept; // files that the next run takes from the earlier download
    };
    const Case cases[] = {
        {"the same release", 2, "", {"/patch/list.txt"}, {"d.txt", "game", "sub/c.txt"}},
        {"a new value of one file", 2, "./same.txt,1\n./sub/c.txt,3\n./d.txt,2\n./pack.zip,2\n./game,2\n",
            {"/patch/list.txt", "/patch/sub/c.txt"}, {"d.txt", "game"}},
        // The archive was unpacked and recorded before the kill.
        {"the earlier release", 1, "", {"/patch/list.txt", "/patch/pack.zip"}, {}},
    };
    for (const auto& c : cases)
    {
        InstallRelease1();
        ServeRelease(2);
        const ProgramRun killed = RunFaulted(
            {{"FILE_FAULTS_AT", std::to_string(swapBegins)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)}});
        ASSERT_EQ(SIGKILL, killed.endingSignal) << c.what << "\n" << killed.output;

        ServeRelease(c.release);
        if (!c.list.empty())
        {
            Serve("list.txt", c.list);
            Serve("sub/c.txt", "sub/c.txt@3");
        }
        const std::size_t before = server.RequestCount();
        const ProgramRun rerun = RunPatchwell();
        ASSERT_EQ(0, rerun.exitCode) << c.what << "\n" << rerun.output;
        EXPECT_EQ(c.fetched, PathsRequested(before)) << c.what;
        for (const auto& file : c.kept)
            EXPECT_NE(std::string::npos, rerun.output.find(file + ": downloaded by an earlier run")) << c.what;
        const Entries served = EntriesOf(c.list.empty() ? ListText(ListOf(c.release)) : c.list);
        EXPECT_EQ(served, Record()) << c.what;
        ExpectWholeAndAsRecorded(c.what);
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << c.what;
    }
}

// A stop that comes as the swap renames its first file takes effect once the
// swap is done: every file is in place and recorded, and the game is not started.
TEST_F(PatchwellReleaseSlowTest, AStopDuringTheSwapWaitsForItsEnd)
{
    const auto operations = UpdateLoggingEachFileOperation();
    const std::size_t firstRename = OperationHolding(operations, "/download/new_");
    ASSERT_NE(0u, firstRename);
    fs::remove(install / "launches.txt");

    for (const int signal : {SIGINT, SIGTERM})
    {
        InstallRelease1();
        const ProgramRun stopped = RunFaulted(
            {{"FILE_FAULTS_AT", std::to_string(firstRename)}, {"FILE_FAULTS_SIGNAL", std::to_string(signal)}});
        EXPECT_EQ(1, stopped.exitCode) << stopped.output;
        EXPECT_TRUE(stopped.output.ends_with("\nstopped: 4 files updated; the game is not started\n"))
            << stopped.output;
        EXPECT_EQ(ListOf(2), Record());
        ExpectWholeAndAsRecorded(strsignal(signal));
        EXPECT_EQ(Files{}, Leftovers());
        EXPECT_FALSE(fs::exists(install / "launches.txt"));
    }
}

// The name of the n-th of the many entries of a large archive below, and of
// the file the test makes in its place.
std::string ManyEntryName(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "pack/many/e%05d.txt", n);
    return name;
}

// The number of entries in the folder at `path`.
std::size_t EntriesInFolder(const std::string& path)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
}

// A stop that comes while a release's archive of many entries unpacks ends
// the run before the archive's next entry, not after the last one (on a slow
// disk, many seconds later): nothing of it is placed, what was unpacked stays
// as a piece of the stopped run, and the next start clears that piece and
// installs the release. Here the stop comes as the 101st of the archive's
// own entries is unpacked.
TEST_F(PatchwellReleaseSlowTest, AStopWhileAnArchiveUnpacksEndsTheRunBeforeItsNextEntry)
{
    constexpr int kMany = 20000;
    InstallRelease1();
    ServeRelease(2);
    std::vector<TestSupport::ZipEntry> pack;
    for (const auto& file : kPackEntries)
        pack.push_back({file, file + "@2"});
    for (int n = 0; n < kMany; ++n)
        pack.push_back({ManyEntryName(n), std::to_string(n)});
    Serve("pack.zip", PatchwellTest::MakeZipBytes(pack));

    const ProgramRun stopped =
        RunFaulted({{"FILE_FAULTS_AT_PATH", ManyEntryName(100)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGTERM)}});
    EXPECT_EQ(1, stopped.exitCode) << stopped.output;
    EXPECT_EQ("stopped: 0 files updated, 4 not (updated next run); the game is not started", ClosingLine(stopped))
        << stopped.output;
    EXPECT_FALSE(fs::exists(install / "pack/many")) << "nothing of the archive is placed";
    Entries unpacking = ListOf(1);
    unpacking.erase("./pack.zip"); // forgotten before the unpack began: fetched again
    EXPECT_EQ(unpacking, Record());
    ExpectWholeAndAsRecorded("stopped");
    const Files left = Leftovers();
    EXPECT_FALSE(left.empty()) << "what was unpacked stays for the next start";
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& file) {
        return file.ends_with(ManyEntryName(kMany - 1));
    })) << "the unpack ended at the stop, not after its last entry";

    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_NE(std::string::npos, next.output.find("\ncleared 1 piece in ")) << next.output;
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("the next start");
    EXPECT_EQ(std::to_string(kMany - 1), ReadFile(install / ManyEntryName(kMany - 1)));
    EXPECT_EQ(Files{}, Leftovers());
}

// The lines a file grows by, as they come: each call gives those added
// since the last.
class GrowingFile
{
public:
    explicit GrowingFile(std::string path) : m_path(std::move(path)) {}

    std::vector<std::string> NewLines()
    {
        std::ifstream in(m_path);
        in.seekg(m_read);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line) && !in.eof();)
        {
            m_read += static_cast<std::streamoff>(line.size() + 1);
            lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    std::string m_path;
    std::streamoff m_read = 0;
};

// A stop that comes after an archive's download and before its first entry
// is unpacked, while the entries are checked against the installation (on
// a slow disk, seconds for an archive of many entries), ends that check
// before its next entry: the run ends, nothing of the archive placed and no
// staging folder made, and the next start installs the release. The
// installation's disk reads 2,000 entries a second; an earlier release
// placed the archive's many files. Each case holds the check at the first
// look at one entry until the stop is sent: the check of the names (by the
// updater's rules, each entry looked at), or, at its last entry, the check
// of the names that the look at each entry's place in the installation follows.
TEST_F(PatchwellReleaseSlowTest, AStopBeforeAnArchivesFirstEntryIsUnpackedEndsTheChecksOfItsEntries)
{
    constexpr int kMany = 3000;
    struct Case
    {
        const char* what;
        int heldAt;
    };
    const Case cases[] = {
        {"the check of the names, at its first entry", 0},
        {"the check of the names, at its last entry, before the look at the places", kMany - 1},
    };
    std::vector<TestSupport::ZipEntry> pack;
    for (const auto& file : kPackEntries)
        pack.push_back({file, file + "@2"});
    for (int n = 0; n < kMany; ++n)
        pack.push_back({ManyEntryName(n), std::to_string(n)});
    const std::string packBytes = PatchwellTest::MakeZipBytes(pack);
    for (const Case& c : cases)
        for (const int signal : {SIGINT, SIGTERM})
        {
            const std::string context = std::string(c.what) + ", " + strsignal(signal);
            InstallRelease1();
            for (int n = 0; n < kMany; ++n)
                WriteFile(install / ManyEntryName(n), "old " + std::to_string(n));
            ServeRelease(2);
            Serve("pack.zip", packBytes);

            const std::string held = install / ManyEntryName(c.heldAt);
            const std::string release = install.Path() + ".release";
            const std::string reads = install.Path() + ".reads";
            fs::remove(release);
            fs::remove(reads);
            GrowingFile readsSoFar(reads);
            bool heldThere = false;
            const ProgramRun stopped = RunFaulted(
                {{"FILE_FAULTS_SLOW_READS", install / "pack/many/:2000"}, {"FILE_FAULTS_BLOCK", held + ":" + release},
                    {"FILE_FAULTS_READS_LOG", reads}},
                [&](ProgramCommand& command) {
                    command.signal = signal;
                    command.signalWhen = [&] {
                        for (const auto& line : readsSoFar.NewLines())
                            heldThere = heldThere || line == "read " + held;
                        return heldThere;
                    };
                    command.signalled = [&] { std::ofstream(release) << "stopped"; };
                });
            const std::vector<std::string> readsAfterTheStop = readsSoFar.NewLines();
            SCOPED_TRACE(stopped.output);
            ASSERT_TRUE(stopped.signalledAt) << context << ": the check was not held";
            EXPECT_EQ(1, stopped.exitCode) << context;
            EXPECT_EQ(
                "stopped: 0 files updated, 4 not (updated next run); the game is not started", ClosingLine(stopped))
                << context;
            // The held entry's look ends; no other entry is looked at after the stop.
            std::string lookedAt;
            for (const auto& line : readsAfterTheStop)
                if (lookedAt.empty() && line.find("/pack/many/") != std::string::npos && line != "read " + held)
                    lookedAt = line;
            EXPECT_EQ("", lookedAt) << context << ": after the stop";
            for (const auto& file : kPackEntries)
                EXPECT_EQ(file + "@1", ReadFile(install / file)) << context << ": placed";
            for (int n = 0; n < kMany; ++n)
            {
                if (ReadFile(install / ManyEntryName(n)) != "old " + std::to_string(n))
                {
                    ADD_FAILURE() << context << ": " << ManyEntryName(n) << " was placed";
                    break;
                }
            }
            Entries unpacking = ListOf(1);
            unpacking.erase("./pack.zip"); // forgotten before the check began: fetched again
            EXPECT_EQ(unpacking, Record()) << context;
            ExpectWholeAndAsRecorded(context);
            EXPECT_EQ(Files{}, Leftovers()) << context << ": nothing was unpacked";

            const ProgramRun next = RunPatchwell();
            EXPECT_EQ(0, next.exitCode) << context << "\n" << next.output;
            EXPECT_EQ(ListOf(2), Record()) << context;
            ExpectWholeAndAsRecorded(context + ", the next start");
            EXPECT_EQ(std::to_string(kMany - 1), ReadFile(install / ManyEntryName(kMany - 1))) << context;
            EXPECT_EQ(Files{}, Leftovers()) << context;
            fs::remove(release);
            fs::remove(reads);
            if (HasFailure())
                return;
        }
}

// A stop that comes while the start removes the unpack folder that a killed
// run left, of many entries, ends the run between two of them rather than
// after the last: the rest stays, and the next start removes it and
// installs the release. Here the stop comes as its first entry is removed.
TEST_F(PatchwellReleaseSlowTest, AStopWhileAKilledRunsUnpackFolderIsRemovedEndsTheRunBetweenTwoEntries)
{
    constexpr std::size_t kMany = 20000;
    InstallRelease1();
    ServeRelease(2);
    const std::string unpack = install / "download/.unpack";
    fs::create_directories(unpack);
    for (std::size_t n = 0; n < kMany; ++n)
        std::ofstream(unpack + "/e" + std::to_string(n)) << n;

    const ProgramRun stopped =
        RunFaulted({{"FILE_FAULTS_AT_PATH", unpack + "/"}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGTERM)}});
    EXPECT_EQ(1, stopped.exitCode) << stopped.output;
    EXPECT_EQ("stopped: the game is not started", ClosingLine(stopped)) << stopped.output;
    ASSERT_TRUE(fs::exists(unpack)) << "the removal ended at the stop, not after its last entry";
    EXPECT_LT(kMany / 2, EntriesInFolder(unpack));
    EXPECT_EQ(ListOf(1), Record());
    ExpectWholeAndAsRecorded("stopped");

    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_FALSE(fs::exists(unpack));
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("the next start");
    EXPECT_EQ(Files{}, Leftovers());
}

// From its last download to the swap's first move the updater looks at the
// files' ways, flushes the downloads and writes its journal, which a slow or
// failing disk makes seconds: a line at least every interval says what it
// waits on. The journal's write blocks here (FILE_FAULTS_BLOCK) until the
// test has heard two of those lines, each within the interval of the line
// before it, however long the machine takes.
TEST_F(PatchwellReleaseSlowTest, FromTheLastDownloadToTheFirstMoveALineComesAtLeastEveryInterval)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kVoiceLines = 2;
    // Beside the interval, what a loaded machine may add to a line's way to the test.
    constexpr auto kLate = std::chrono::seconds(2);
    InstallRelease1();
    ServeRelease(2);
    const std::string release = install.Path() + ".release";
    const std::regex voice(R"(preparing the swap of the downloaded files in .* \((\d+) s\))");
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    std::vector<int> seconds;
    std::optional<std::size_t> firstVoiceLine;
    const ProgramRun run =
        RunFaulted({{"FILE_FAULTS_BLOCK", install / "download/..swap.:" + release}}, [&](ProgramCommand& command) {
            command.onLine = [&](const std::string& line, pid_t) {
                std::lock_guard lock(mutex);
                const std::string bare = line.substr(0, line.find_last_not_of('\n') + 1);
                lines.emplace_back(Clock::now(), bare);
                std::smatch said;
                if (seconds.size() >= kVoiceLines || !std::regex_match(bare, said, voice))
                    return;
                if (!firstVoiceLine)
                    firstVoiceLine = lines.size() - 1;
                seconds.push_back(std::stoi(said[1]));
                if (seconds.size() == kVoiceLines)
                    std::ofstream(release) << "heard";
            };
            command.limit = std::chrono::seconds(60);
        });
    fs::remove(release);
    SCOPED_TRACE(run.output);
    ASSERT_EQ(kVoiceLines, seconds.size()) << "not said while the journal's write blocked";
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(ListOf(2), Record());
    // From the last line before the voice (the swap's first, after the
    // downloads) to its last line, none waits longer than the interval.
    for (std::size_t line = *firstVoiceLine; line < *firstVoiceLine + kVoiceLines; ++line)
        EXPECT_LE(lines[line].first - lines[line - 1].first, os::kClearingReportInterval + kLate)
            << "\"" << lines[line].second << "\" after \"" << lines[line - 1].second << "\"";
    EXPECT_LE(seconds[1] - seconds[0], os::kClearingReportInterval.count() + 1);
}

// A stop signal the updater was started with ignored stays ignored:
// `nohup ./Patchwell` ignores the hang-up of the terminal it leaves, a shell
// ignores Ctrl-C in a job it starts in the background. The signal comes as
// the first download is saved, and the run goes on to its end: the update
// is done and recorded, and the game started.
TEST_F(PatchwellReleaseSlowTest, AStopSignalStartedIgnoredIsNotHeard)
{
    for (const int signal : {SIGHUP, SIGINT, SIGTERM})
    {
        InstallRelease1();
        ServeRelease(2);
        fs::remove(install / "launches.txt");
        const ProgramRun run = RunFaulted(
            {{"FILE_FAULTS_AT_PATH", install / "download/"}, {"FILE_FAULTS_SIGNAL", std::to_string(signal)}},
            [signal](ProgramCommand& command) { command.ignoredSignals = {signal}; });
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ(ListOf(2), Record());
        ExpectWholeAndAsRecorded(strsignal(signal));
        EXPECT_EQ(std::vector<std::string>{TokenLaunch()}, WaitForLaunches(install / "game", 1));
    }
}

// The output is a pipe whose reader stops reading as the swap begins (a
// pager not scrolled): the test fills it then, and reads it only once the
// updater has ended. The swap is not held by its lines: it runs to its end,
// the update is recorded and the game started.
TEST_F(PatchwellReleaseSlowTest, AReaderThatStopsReadingDoesNotHoldTheSwap)
{
    InstallRelease1();
    ServeRelease(2);
    const std::string log = install.Path() + ".operations";
    const ProgramRun run = RunFaulted({{"FILE_FAULTS_LOG", log}}, [&log](ProgramCommand& command) {
        command.stallWhen = [&log] {
            for (const std::string& operation : LinesOf(log))
                if (operation.find("/download/new_") != std::string::npos)
                    return true;
            return false;
        };
        command.limit = std::chrono::seconds(60);
    });
    fs::remove(log);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("a reader that stopped reading");
    EXPECT_EQ(Files{}, Leftovers());
    EXPECT_EQ(std::vector<std::string>{TokenLaunch()}, WaitForLaunches(install / "game", 1));
}

// Where the installation cannot be written, every failed write says so with the system's reason.
TEST_F(PatchwellReleaseSlowTest, EveryFailedWriteGivesTheSystemsReason)
{
    InstallRelease1();
    ServeRelease(2);
    fs::create_directories(install / "download");
    const ProgramRun run = RunFaulted({{"FILE_FAULTS_FAIL", install.Path() + "/:" + std::to_string(EROFS)}});
    EXPECT_EQ(0, run.exitCode) << run.output;
    const std::string reason = ": Read-only file system\n";
    for (const std::string& line :
        {"cannot write " + install / "list.txt", "cannot save " + install / "download/d.txt",
            "cannot save " + install / "download/sub/c.txt", "cannot save " + install / "download/.unpack/archive.zip"})
        EXPECT_NE(std::string::npos, run.output.find(line + reason)) << line << "\n" << run.output;
    EXPECT_TRUE(run.output.ends_with("0 files updated, 4 failed (fetched again next run)\n")) << run.output;
    ExpectWholeAndAsRecorded("read-only");
    EXPECT_EQ(ListOf(1), Record());

    // The list of installed files alone: the swap is done, its journal keeps
    // what the list could not, and the next run records it.
    InstallRelease1();
    const ProgramRun listOnly = RunFaulted({{"FILE_FAULTS_FAIL", "local_list.txt:" + std::to_string(EROFS)}});
    EXPECT_NE(std::string::npos,
        listOnly.output.find("cannot write " + install / "local_list.txt" + ": Read-only file system\n"))
        << listOnly.output;
    EXPECT_TRUE(fs::exists(install / "download/.swap")) << "the journal keeps what the list could not";
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("once the list can be written");

    // A download folder that the system keeps from being written: a file
    // whose folder there cannot be made says why, as the others do.
    InstallRelease1();
    fs::create_directories(install / "download");
    TestSupport::UnwritableFolder unwritable(install / "download");
    ASSERT_TRUE(unwritable.Held());
    const ProgramRun kept = RunPatchwell();
    std::string folderReason;
    for (const std::string file : {"d.txt", "sub/c.txt", ".unpack/archive.zip"})
    {
        const std::string line = "cannot save " + install / ("download/" + file) + ": ";
        const auto at = kept.output.find(line);
        ASSERT_NE(std::string::npos, at) << file << "\n" << kept.output;
        const std::string given = kept.output.substr(at + line.size(), kept.output.find('\n', at) - at - line.size());
        EXPECT_EQ(folderReason.empty() ? given : folderReason, given) << file;
        folderReason = given;
    }
    EXPECT_NE("No such file or directory", folderReason);
    ExpectWholeAndAsRecorded("an unwritable download folder");
}

// An installed file that cannot be renamed for a while, as a locked one: the
// swap waits at it, pausing between tries, and a stop ends the wait at once.
// A run that cannot finish the interrupted swap leaves every file the swap
// owns as it is, and the first run after the lock is gone finishes it,
// records it and counts it.
TEST_F(PatchwellReleaseSlowTest, ALockedFileAndStopsLeaveTheSwapToTheRunAfterTheLock)
{
    InstallRelease1();
    ServeRelease(2);
    const std::string lock = install.Path() + ".locked";
    WriteFile(lock, "");
    const std::string log = install.Path() + ".operations";
    const Environment locked{{"FILE_FAULTS_FAIL", install / "sub/c.txt" + ":" + std::to_string(EBUSY)},
        {"FILE_FAULTS_FAIL_WHILE", lock}, {"FILE_FAULTS_LOG", log}};
    // Stopped once the rename of the locked file has failed for 300 ms.
    const Adjust stopWhenStuck = [](ProgramCommand& command) {
        auto stuckSince = std::make_shared<std::atomic<std::int64_t>>(0);
        command.onLine = [stuckSince](const std::string& line, pid_t) {
            if (*stuckSince == 0 && line.find("失敗 code = 32") != std::string::npos)
                *stuckSince = std::chrono::steady_clock::now().time_since_epoch().count();
        };
        command.signalWhen = [stuckSince] {
            return *stuckSince != 0 && std::chrono::steady_clock::now().time_since_epoch().count() - *stuckSince >
                                           std::chrono::nanoseconds(std::chrono::milliseconds(300)).count();
        };
        command.signal = SIGINT;
    };

    const ProgramRun first = RunFaulted(locked, stopWhenStuck);
    EXPECT_EQ(1, first.exitCode) << first.output;
    EXPECT_TRUE(first.output.ends_with("; the game is not started\n")) << first.output;
    ASSERT_TRUE(fs::exists(install / "download/.swap"));
    const Files owned = State();

    // The next run stops at the same file in its resume, and is stopped there too.
    fs::remove(log);
    const ProgramRun second = RunFaulted(locked, stopWhenStuck);
    EXPECT_EQ(1, second.exitCode) << second.output;
    EXPECT_EQ(owned, State()) << "nothing the interrupted swap owns is deleted";
    EXPECT_EQ("<missing>", ReadFile(install / "launches.txt"));
    // A try a millisecond at the most, not a core kept busy.
    std::size_t tries = 0;
    for (const auto& operation : LinesOf(log))
        tries += operation.find("rename " + install / "sub/c.txt ") != std::string::npos;
    const auto stuck = std::chrono::duration_cast<std::chrono::milliseconds>(second.took).count();
    EXPECT_GT(tries, 10u);
    EXPECT_LE(tries, static_cast<std::size_t>(stuck) + 1) << "in " << stuck << " ms";
    fs::remove(log);

    fs::remove(lock);
    const ProgramRun third = RunPatchwell();
    EXPECT_EQ(0, third.exitCode) << third.output;
    EXPECT_TRUE(third.output.ends_with("\n3 files updated\n")) << third.output;
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("once the lock is gone");
    EXPECT_EQ(Files{}, Leftovers());
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
}

// A folder that stands where a journal's file goes is refused by the resume
// as the swap refuses it, and the run goes on to its end.
TEST_F(PatchwellReleaseSlowTest, AFolderWhereAJournalsFileGoesIsRefusedByTheResume)
{
    const auto operations = UpdateLoggingEachFileOperation();
    // The journal is written by then; "d.txt" is new in release 2.
    const std::size_t firstMark = OperationHolding(operations, "/download/new_");
    ASSERT_NE(0u, firstMark);
    KillUpdateAt(firstMark);
    WriteFile(install / "d.txt/kept", "a folder of the user's");

    const ProgramRun rerun = RunPatchwell();
    EXPECT_EQ(0, rerun.exitCode) << rerun.output;
    EXPECT_NE(
        std::string::npos, rerun.output.find("refused " + install / "d.txt" + ": a folder stands at one of its names"))
        << rerun.output;
    EXPECT_EQ("a folder of the user's", ReadFile(install / "d.txt/kept"));
    EXPECT_FALSE(Record().contains("./d.txt"));
    ExpectWholeAndAsRecorded("a folder in the way");
    EXPECT_EQ(Files{}, Leftovers());
}

// A journal that cannot be read (an input/output error) stops the run
// before it touches anything, in one line with the system's reason; the
// game is not started while what the swap's mark names is half swapped.
// Once the journal reads again, the next run finishes the swap. A link that
// leads nowhere at the journal's name holds no journal: it goes, with a
// line, and the mark tells of the swap, which the run finishes.
TEST_F(PatchwellReleaseSlowTest, AnUnreadableJournalStopsTheRunUntilItReadsAgain)
{
    const auto operations = UpdateLoggingEachFileOperation();
    // The first file moved into the installation: half of the swap is done.
    const std::size_t firstMove = OperationHolding(operations, " " + install / "new_");
    ASSERT_NE(0u, firstMove);
    const std::string journal = install / "download/.swap";

    KillUpdateAt(firstMove);
    const std::string text = ReadFile(journal);
    ASSERT_NE("<missing>", text);
    fs::remove(install / "launches.txt");
    const Files before = State();
    const std::size_t requests = server.RequestCount();
    const ProgramRun stopped = RunFaulted({{"FILE_FAULTS_FAIL_READ", "/.swap:" + std::to_string(EIO)}});
    EXPECT_EQ(1, stopped.exitCode);
    EXPECT_EQ("Patchwell: cannot read " + journal +
                  ": Input/output error: nothing is updated, and the game is not started while " + install /
                  "sub/c.txt is set aside as " + install / "sub/_c.txt without its new file in its place\n",
        stopped.output);
    EXPECT_EQ(before, State());
    EXPECT_EQ(requests, server.RequestCount());
    EXPECT_EQ("<missing>", ReadFile(install / "launches.txt"));
    ExpectTheNextRunFinishes("the journal reads again");

    KillUpdateAt(firstMove);
    fs::remove(journal);
    fs::create_symlink(install / "nowhere", journal);
    const ProgramRun linked = RunPatchwell();
    EXPECT_EQ(0, linked.exitCode) << linked.output;
    EXPECT_TRUE(linked.output.starts_with("removed the link at " + journal +
                                          ", where the updater keeps a record of its own (No such file or directory)\n"))
        << linked.output;
    EXPECT_EQ(ListOf(2), Record()) << linked.output;
    ExpectWholeAndAsRecorded("a link to nowhere at the journal's name");
    EXPECT_EQ(Files{}, Leftovers());
}

// Where neither the journal nor the swap's mark can be read (an
// input/output error), nothing tells which files the swap left half done:
// the run changes nothing, and one line says the game is not started while
// what the swap left cannot be told. So too where the journal is lost with
// the download folder and the mark cannot be read. Once they read again,
// the next run finishes the swap.
TEST_F(PatchwellReleaseSlowTest, AJournalOrMarkThatCannotBeReadIsNeverTakenForAWholeInstallation)
{
    const auto operations = UpdateLoggingEachFileOperation();
    const std::size_t firstMove = OperationHolding(operations, " " + install / "new_");
    ASSERT_NE(0u, firstMove);
    const std::string journal = install / "download/.swap";
    const std::string mark = install / ".local_list.txt.swap";
    struct Case
    {
        const char* what;
        bool downloadFolderLost;
        // The record the run stops at.
        std::string unread;
    };
    for (const auto& c : {Case{"neither the journal nor the mark can be read", false, journal},
             Case{"the download folder lost and the mark cannot be read", true, mark}})
    {
        KillUpdateAt(firstMove);
        ASSERT_TRUE(fs::exists(mark)) << c.what;
        if (c.downloadFolderLost)
            fs::remove_all(install / "download");
        fs::remove(install / "launches.txt");
        const Files before = State();
        const ProgramRun stopped = RunFaulted({{"FILE_FAULTS_FAIL_READ", "swap:" + std::to_string(EIO)}});
        EXPECT_EQ(1, stopped.exitCode) << c.what;
        EXPECT_EQ("Patchwell: cannot read " + c.unread +
                      ": Input/output error: nothing is updated, and the game is not started while what its swap "
                      "left cannot be told (cannot read " +
                      mark + ": Input/output error)\n",
            stopped.output)
            << c.what;
        EXPECT_EQ(before, State()) << c.what;
        EXPECT_EQ("<missing>", ReadFile(install / "launches.txt")) << c.what << ": the game was started";
        ExpectTheNextRunFinishes(std::string(c.what) + ", then read again");
    }
}

// A folder, or a link to one, where the updater reads its configuration or
// its record of installed files: one line names the file and the system's
// reason, the run ends with 1 and nothing changes; the game is started
// unless the configuration cannot name it. One where it keeps a hidden
// record in its own download folder holds no record: it goes (a link
// itself, never what it leads to), one line says so, and the run updates.
TEST_F(PatchwellReleaseSlowTest, AFolderWhereTheUpdaterReadsAFileStopsTheRunInOneLine)
{
    struct Case
    {
        const char* file;
        bool gameStarted;
        const char* rest; // after "cannot read <file>: Is a directory"; null: it goes
    };
    const Case cases[] = {
        {"Patchwell.ccfg", false, ": no \"exe\" names the game to start"},
        {"local_list.txt", true, ": nothing is updated"},
        {"download/.downloads", true, nullptr},
        {"download/.swap", true, nullptr},
    };
    TempFolder elsewhere;
    WriteFile(elsewhere / "inside", "a file in the folder");
    const std::string configuration = ReadFile(install / "Patchwell.ccfg");
    for (const auto& c : cases)
        for (const bool link : {false, true})
        {
            const std::string context = std::string(c.file) + (link ? ", a link to a folder" : ", a folder");
            InstallRelease1();
            ServeRelease(2);
            fs::remove(install / c.file);
            fs::create_directories(fs::path(install / c.file).parent_path());
            if (link)
                fs::create_directory_symlink(elsewhere.Path(), install / c.file);
            else
                WriteFile(install / (std::string(c.file) + "/inside"), "a file in the folder");
            const Files before = State();
            const std::size_t requests = server.RequestCount();
            const ProgramRun run = RunPatchwell();
            EXPECT_EQ(c.gameStarted ? 1u : 0u, WaitForLaunches(install / "game", c.gameStarted ? 1 : 0).size())
                << context;
            if (!c.rest)
            {
                EXPECT_EQ(0, run.exitCode) << context << "\n" << run.output;
                EXPECT_TRUE(run.output.starts_with("removed the " + std::string(link ? "link" : "folder") + " at " +
                                                   install / c.file +
                                                   ", where the updater keeps a record of its own (Is a directory)\n"))
                    << context << "\n" << run.output;
                EXPECT_EQ(ListOf(2), Record()) << context;
                EXPECT_EQ("a file in the folder", ReadFile(elsewhere / "inside")) << context;
                continue;
            }
            EXPECT_EQ(1, run.exitCode) << context << "\n" << run.output;
            const std::string caption =
                c.file == std::string("Patchwell.ccfg") ? "Patchwell:遊戲重啟發生錯誤: " : "Patchwell: ";
            EXPECT_EQ(caption + "cannot read " + install / c.file + ": Is a directory" + c.rest + "\n", run.output)
                << context;
            EXPECT_EQ(before, State()) << context;
            EXPECT_EQ(requests, server.RequestCount()) << context;
            fs::remove_all(install / c.file);
            WriteFile(install / "Patchwell.ccfg", configuration);
        }
}

// The download folder is the updater's own: a "tempdir" that is a link, or
// leads through one, is refused in one line naming the key, and nothing
// changes.
TEST_F(PatchwellReleaseSlowTest, ADownloadFolderThatIsALinkIsRefused)
{
    const std::string configuration = ReadFile(install / "Patchwell.ccfg");
    for (const std::string tempdir : {"linked", "linked/download"})
    {
        InstallRelease1();
        ServeRelease(2);
        WriteFile(install / "cache/lib/b.so", "installed b");
        fs::create_directory_symlink(install / "cache", install / "linked");
        std::string changed = configuration;
        changed.replace(changed.find("tempdir=download"), 16, "tempdir=" + tempdir);
        WriteFile(install / "Patchwell.ccfg", changed);
        fs::remove(install / "launches.txt");
        const Files before = State();
        const std::size_t requests = server.RequestCount();
        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(1, run.exitCode) << tempdir;
        EXPECT_EQ("Patchwell: \"tempdir=" + tempdir +
                      "\" in Patchwell.ccfg names a link, not a folder of the updater's own: nothing is updated\n",
            run.output);
        EXPECT_EQ(before, State()) << tempdir;
        EXPECT_EQ(requests, server.RequestCount()) << tempdir;
        EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << tempdir << ": the game is still started";
        WriteFile(install / "Patchwell.ccfg", configuration);
    }
}

// An installation whose record, written by an earlier release, names files
// in what "tempdir" now names: those entries are dropped in one line each,
// as any the rule refuses, and the update goes on; the files stay where they
// are, and so does what no record names.
TEST_F(PatchwellReleaseSlowTest, ARecordedFileInTheDownloadFolderIsDroppedAndTheRunUpdates)
{
    struct Case
    {
        const char* tempdir;
        const char* dropped;
        Entries kept; // recorded outside the download folder
    };
    const Case cases[] = {{"lib", "./lib/a.so", {{"./cache/lib/b.so", "1"}}},
        {"lib/", "./lib/a.so", {{"./cache/lib/b.so", "1"}}}, {"cache", "./cache/lib/b.so", {{"./lib/a.so", "1"}}}};
    const std::string configuration = ReadFile(install / "Patchwell.ccfg");
    for (const auto& c : cases)
    {
        InstallRelease1();
        ServeRelease(2);
        WriteFile(install / "lib/a.so", "installed a");
        WriteFile(install / "lib/unrecorded.so", "installed, not recorded");
        WriteFile(install / "cache/lib/b.so", "installed b");
        WriteFile(install / "local_list.txt", ListText(ListOf(1)) + "./lib/a.so,1\n./cache/lib/b.so,1\n");
        std::string changed = configuration;
        changed.replace(changed.find("tempdir=download"), 16, std::string("tempdir=") + c.tempdir);
        WriteFile(install / "Patchwell.ccfg", changed);
        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(0, run.exitCode) << c.tempdir << "\n" << run.output;
        EXPECT_TRUE(run.output.starts_with(std::string("dropped \"") + c.dropped + "\" from " +
                                           install / "local_list.txt" + ": it lies in the updater's download folder\n"))
            << run.output;
        auto expected = ListOf(2);
        expected.insert(c.kept.begin(), c.kept.end());
        EXPECT_EQ(expected, Record()) << c.tempdir;
        EXPECT_EQ("installed a", ReadFile(install / "lib/a.so")) << c.tempdir;
        EXPECT_EQ("installed, not recorded", ReadFile(install / "lib/unrecorded.so")) << c.tempdir;
        EXPECT_EQ("installed b", ReadFile(install / "cache/lib/b.so")) << c.tempdir;
        WriteFile(install / "Patchwell.ccfg", configuration);
    }
}

// No rename, deletion or mode change acts through a link: a link in the
// download folder is removed (itself) and its file fetched again, and a swap
// leaves alone what an installation folder that is a link leads to.
TEST_F(PatchwellReleaseSlowTest, NothingIsDoneThroughALink)
{
    TempFolder outside;
    const auto operations = UpdateLoggingEachFileOperation();
    const std::size_t firstMark = OperationHolding(operations, "/download/new_");
    ASSERT_NE(0u, firstMark);

    // A journal names sub/c.txt, whose folder in the download folder has become a link out.
    KillUpdateAt(firstMark);
    ASSERT_TRUE(fs::exists(install / "download/sub/c.txt"));
    WriteFile(outside / "sub/c.txt", "an outside file");
    WriteFile(outside / "sub/_keep", "kept");
    WriteFile(outside / "sub/new_y", "kept too");
    fs::remove_all(install / "download/sub");
    fs::create_directory_symlink(outside / "sub", install / "download/sub");
    Files before = Snapshot(outside.Path());
    ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(before, Snapshot(outside.Path()));
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("a journal's folder that became a link");
    EXPECT_EQ(Files{}, Snapshot(install / "download"));

    // A waiting download that is a link to an outside file.
    InstallRelease1();
    ServeRelease(2);
    WriteFile(outside / "private", "private");
    fs::permissions(outside / "private", fs::perms(0600));
    fs::create_directories(install / "download");
    fs::create_symlink(outside / "private", install / "download/d.txt");
    WriteFile(install / "download/.downloads", "./d.txt,2\nflushed\n");
    const std::size_t requests = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(fs::perms(0600), fs::status(outside / "private").permissions() & fs::perms::mask);
    EXPECT_EQ("private", ReadFile(outside / "private"));
    const Files fetched = PathsRequested(requests);
    EXPECT_NE(fetched.end(), std::find(fetched.begin(), fetched.end(), "/patch/d.txt")) << "fetched again";
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("a download that is a link");

    // An installation folder that is a link out, among the folders a swap looks through.
    InstallRelease1();
    ServeRelease(2);
    WriteFile(outside / "docs/_notes.txt", "notes");
    WriteFile(outside / "docs/a", "a");
    WriteFile(outside / "docs/_a", "old a");
    WriteFile(outside / "docs/new_plan.txt", "plan");
    fs::create_directory_symlink(outside / "docs", install / "docs");
    fs::create_directories(install / "download/docs");
    before = Snapshot(outside.Path());
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(before, Snapshot(outside.Path()));
    EXPECT_EQ(ListOf(2), Record());
}

// A test cannot cut the power: the order of the flushes among the file
// operations of an update is what keeps the record true across one.
TEST_F(PatchwellReleaseSlowTest, FlushesComeInTheOrderAPowerCutNeeds)
{
    const auto operations = UpdateLoggingEachFileOperation();
    ASSERT_FALSE(operations.empty());
    const std::string T = install / "download";
    // The number of the first operation at or after `from` that starts with
    // `start` and holds `text`, or 0.
    auto find = [&](std::size_t from, const std::string& start, const std::string& text = {}) -> std::size_t {
        for (std::size_t n = std::max<std::size_t>(from, 1); n <= operations.size(); ++n)
        {
            const std::string& line = operations[n - 1];
            const std::string operation = line.substr(line.find(' ') + 1);
            if (operation.starts_with(start) && operation.find(text) != std::string::npos)
                return n;
        }
        return 0;
    };
    auto findLast = [&](const std::string& start, const std::string& text) -> std::size_t {
        std::size_t last = 0;
        for (std::size_t n = find(1, start, text); n != 0; n = find(n + 1, start, text))
            last = n;
        return last;
    };

    // The downloads: each recorded, then renamed into the download folder;
    // all of them on disk, in one flush, before the journal is written.
    const std::size_t lastDownload = findLast("rename " + T + "/sub/.c.txt.", " " + T + "/sub/c.txt");
    const std::size_t journalPiece = find(1, "open " + T + "/..swap.");
    const std::size_t downloadsFlushed = find(lastDownload, "syncfs ");
    ASSERT_NE(0u, lastDownload);
    ASSERT_NE(0u, journalPiece);
    EXPECT_LT(lastDownload, journalPiece);
    EXPECT_NE(0u, downloadsFlushed);
    EXPECT_LT(downloadsFlushed, journalPiece);
    EXPECT_EQ(1u, std::count_if(operations.begin() + lastDownload, operations.begin() + journalPiece,
                      [](const std::string& line) { return line.find(" syncfs ") != std::string::npos; }))
        << "one flush for all the downloads";

    // The journal on disk, then its folder, before the first rename of the swap.
    const std::size_t journalFlushed = find(journalPiece, "flush " + T + "/..swap.");
    const std::size_t journalNamed = find(journalPiece, "rename " + T + "/..swap.", " " + T + "/.swap");
    const std::size_t folderFlushed = find(journalNamed, "flush " + T);
    const std::size_t firstMark = find(journalPiece, "rename " + T + "/", T + "/new_");
    ASSERT_NE(0u, journalFlushed);
    ASSERT_NE(0u, journalNamed);
    ASSERT_NE(0u, folderFlushed);
    EXPECT_LT(journalFlushed, journalNamed);
    EXPECT_LT(journalNamed, folderFlushed);
    EXPECT_EQ(operations[folderFlushed - 1].substr(operations[folderFlushed - 1].find(' ') + 1), "flush " + T);
    EXPECT_LT(folderFlushed, firstMark);

    // The renames into place on disk before any old file goes; the record on
    // disk with its folder before the journal goes.
    const std::size_t lastPlaced = findLast("rename " + install.Path() + "/", "/new_");
    const std::size_t renamesFlushed = find(lastPlaced, "syncfs ");
    const std::size_t firstOldFileDeleted = find(lastPlaced, "delete " + install.Path() + "/", "/_");
    const std::size_t recordNamed = find(lastPlaced, "rename ", " " + install / "local_list.txt");
    const std::size_t recordFlushed = find(recordNamed, "flush " + install.Path());
    const std::size_t journalGone = find(lastPlaced, "delete " + T + "/.swap");
    ASSERT_NE(0u, lastPlaced);
    ASSERT_LT(10u, recordNamed);
    ASSERT_NE(0u, recordFlushed);
    ASSERT_NE(0u, renamesFlushed);
    EXPECT_LT(renamesFlushed, firstOldFileDeleted);
    EXPECT_LT(renamesFlushed, recordNamed);
    // A program's new bytes on disk before it takes its name: at every
    // instant of a power cut the game's name holds a whole program.
    const std::size_t gameNamed = find(1, "rename " + install / "new_game", " " + install / "game");
    const std::size_t gameFlushed = find(1, "flush " + install / "new_game");
    ASSERT_NE(0u, gameNamed);
    EXPECT_NE(0u, gameFlushed) << "the game's new bytes are never flushed";
    EXPECT_LT(gameFlushed, gameNamed);
    EXPECT_LT(find(1, "rename " + T + "/new_game", " " + install / "new_game"), gameFlushed)
        << "flushed where it takes its name from";
    // Then the journal that says the files took their places, with its
    // folder, before the first old file goes.
    const std::size_t placedNamed = find(renamesFlushed, "rename " + T + "/..swap.", " " + T + "/.swap");
    const std::size_t placedFlushed = find(placedNamed, "flush " + T);
    const std::size_t placedData = find(renamesFlushed, "flush " + T + "/..swap.");
    ASSERT_NE(0u, placedNamed);
    ASSERT_NE(0u, placedFlushed);
    ASSERT_NE(0u, placedData);
    EXPECT_LT(placedData, placedNamed) << "the journal's data first";
    EXPECT_EQ(operations[placedFlushed - 1].substr(operations[placedFlushed - 1].find(' ') + 1), "flush " + T);
    EXPECT_LT(placedFlushed, firstOldFileDeleted);
    const std::size_t recordDataFlushed = find(recordNamed - 10, "flush ", "local_list.txt");
    ASSERT_NE(0u, recordDataFlushed);
    EXPECT_LT(recordDataFlushed, recordNamed) << "the record's data first";
    EXPECT_EQ(
        operations[recordFlushed - 1].substr(operations[recordFlushed - 1].find(' ') + 1), "flush " + install.Path());
    EXPECT_LT(recordFlushed, journalGone);

    // An archive: its files on disk before the record names it.
    const std::size_t lastUnpacked = findLast("rename " + install / "pack/", "");
    const std::size_t archiveRecorded = find(lastUnpacked, "rename ", " " + install / "local_list.txt");
    const std::size_t unpackedFlushed = find(lastUnpacked, "syncfs ");
    ASSERT_NE(0u, lastUnpacked);
    EXPECT_NE(0u, unpackedFlushed);
    EXPECT_LT(unpackedFlushed, archiveRecorded);
}

// The swap's journal damaged after a kill in the swap's moves, renames and
// deletes (emptied, cut short, overwritten with garbage, or in the previous
// updater's form), as by hand or by a disk: it is told apart from a whole
// one, and the next run, against the same, an earlier or a later release,
// undoes what it cannot show. It ends with every file as the record says,
// none missing, nothing left behind and the journal gone.
class PatchwellDamagedJournalSlowTest : public PatchwellReleaseSlowTest
{
protected:
    void ADamagedJournalIsUndone();
};

TEST_F(PatchwellDamagedJournalSlowTest, ADamagedJournalIsUndoneAndNoRecordedFileIsLost)
{
    ADamagedJournalIsUndone();
}

// The same on a file system without hard links or the rename that does not replace.
class PatchwellDamagedJournalWithoutLinksSlowTest : public PatchwellDamagedJournalSlowTest
{
protected:
    PatchwellDamagedJournalWithoutLinksSlowTest() { fileSystem = FileSystem::WithoutLinksOrNoReplaceRename; }
};

TEST_F(PatchwellDamagedJournalWithoutLinksSlowTest, ADamagedJournalIsUndoneAndNoRecordedFileIsLost)
{
    ADamagedJournalIsUndone();
}

void PatchwellDamagedJournalSlowTest::ADamagedJournalIsUndone()
{
    const auto operations = UpdateLoggingEachFileOperation();
    // From the first file moved into the installation to the journal's end.
    const std::size_t first = OperationHolding(operations, " " + install / "new_");
    const std::size_t last = OperationHolding(operations, "delete " + install / "download/.swap");
    ASSERT_NE(0u, first);
    ASSERT_LT(first, last);
    struct Damage
    {
        const char* what;
        std::string (*apply)(const std::string& text);
    };
    const Damage damages[] = {
        {"emptied", [](const std::string&) { return std::string(); }},
        {"cut short", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
        {"overwritten with garbage", [](const std::string& text) { return std::string(text.size(), '\xA5'); }},
        // The previous updater's form: the entries alone, no line that closes them.
        {"in the previous updater's form",
            [](const std::string& text) { return text.substr(0, text.rfind('\n', text.size() - 2) + 1); }},
    };
    const std::string journal = install / "download/.swap";
    // The next run is served the same release, the earlier or a later one, by turns.
    int turn = 0;
    for (std::size_t n = first; n < last; ++n)
        for (const auto& damage : damages)
        {
            if (IsFlush(operations[n - 1]))
                continue;
            const int release = turn++ % 3 + 1;
            const std::string context = std::string(damage.what) + ", killed at operation " + operations[n - 1] +
                                        ", then release " + std::to_string(release);
            KillUpdateAt(n);
            ASSERT_TRUE(fs::exists(journal)) << context;
            WriteFile(journal, damage.apply(ReadFile(journal)));
            ExpectARunAgainst(release, context);
            EXPECT_FALSE(fs::exists(journal)) << context;
            if (HasFailure())
                return;
        }
}

// The pieces that killed runs left in the installation (beside files,
// staged, or cut to fit whatever bytes their names hold) are removed by the
// next run, and only those: a piece of a running process and a file that
// merely looks like one stay. An old file that a killed unpack had moved
// aside, with its place empty, gets its name back.
TEST_F(PatchwellReleaseSlowTest, PiecesThatKilledRunsLeftAreRemovedAndNothingElse)
{
    InstallRelease1();
    ServeRelease(2);
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    const auto pieceOf = [&](const std::string& name, std::string_view suffix) {
        return os::TemporaryName(ended, name, suffix);
    };
    // A name that is no UTF-8 at all, its piece cut to fit.
    const std::string cut = pieceOf(std::string(250, '\x80'), ".new");
    const Files pieces{"pack/" + pieceOf("one.txt", ".new"), "pack/deeper/" + pieceOf("two.txt", ".new"),
        "sub/" + pieceOf("new_c.txt", ".partial"), pieceOf("unzip", ".staging") + "/pack/one.txt", "pack/" + cut,
        pieceOf("local_list.txt", ".partial")};
    const Files kept{"pack/" + os::TemporaryName("one.txt", ".new"), pieceOf("notes", ".txt"),
        "pack/" + pieceOf("notes", ".new").substr(1)};
    for (const auto& piece : pieces)
        WriteFile(install / piece, "piece");
    for (const auto& file : kept)
        WriteFile(install / file, "kept");
    // The second name of a file an unpack replaced, and the only one of a file it had moved aside.
    const std::string secondName = pieceOf("same.txt", ".old");
    fs::create_hard_link(install / "same.txt", install / secondName);
    WriteFile(install / ("pack/deeper/" + pieceOf("gone.txt", ".old")), "moved aside");
    // Runs whose process ids other processes hold now, as after a reboot or in
    // a pid namespace, where every run may get the same small id: the
    // system's first process, and this test; and a run of an earlier boot.
    Files reusedPieces;
    for (const pid_t pid : {pid_t{1}, ::getpid(), pid_t{0}})
    {
        os::ProcessIdentity writer = os::ThisProcessIdentity().value();
        if (pid == 0)
            writer.boot ^= 1;
        else
            writer = {pid, writer.start - 1, writer.pidNamespace, writer.boot};
        const std::string moved = "moved" + std::to_string(pid) + ".txt";
        reusedPieces.push_back("reused/" + os::TemporaryName(writer, moved, ".old"));
        WriteFile(install / reusedPieces.back(), moved);
        reusedPieces.push_back("reused/" + os::TemporaryName(writer, "new.txt", ".new"));
        WriteFile(install / reusedPieces.back(), "on its way");
    }

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    for (const auto& piece : pieces)
        EXPECT_FALSE(fs::exists(install / piece)) << piece;
    for (const auto& file : kept)
        EXPECT_EQ("kept", ReadFile(install / file)) << file;
    EXPECT_FALSE(fs::exists(install / secondName));
    EXPECT_EQ("same.txt@1", ReadFile(install / "same.txt"));
    EXPECT_EQ("moved aside", ReadFile(install / "pack/deeper/gone.txt"));
    for (const auto& piece : reusedPieces)
        EXPECT_FALSE(fs::exists(install / piece)) << piece;
    Files putBack;
    for (const pid_t pid : {pid_t{1}, ::getpid(), pid_t{0}})
        putBack.push_back("moved" + std::to_string(pid) + ".txt=moved" + std::to_string(pid) + ".txt");
    std::sort(putBack.begin(), putBack.end());
    EXPECT_EQ(putBack, Snapshot(install / "reused")) << "each old copy back in its place";
    EXPECT_EQ(ListOf(2), Record());
}

// A run whose own piece stays (a download whose piece could neither take its
// place nor be removed) keeps its entry in the record of runs at its end:
// the next run looks, and clears it.
TEST_F(PatchwellReleaseSlowTest, ARunWhoseOwnPieceStaysKeepsItsEntryForTheNextRun)
{
    InstallRelease1();
    ServeRelease(2);
    const ProgramRun failed = RunFaulted(
        {{"FILE_FAULTS_FAIL", "/.c.txt.:" + std::to_string(EIO)}, {"FILE_FAULTS_FAIL_ONLY", "rename,delete"}});
    ASSERT_TRUE(failed.exitCode.has_value()) << failed.output;
    Files pieces;
    for (const auto& file : FilesBelow(install.Path()))
        if (fs::path(file).filename().string().starts_with(".c.txt."))
            pieces.push_back(file);
    ASSERT_EQ(1u, pieces.size()) << failed.output;
    EXPECT_EQ(1u, Snapshot(install / ".runs").size()) << "the run's entry";

    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_NE(
        std::string::npos, next.output.find("clearing 1 piece that stopped runs left in " + install.Path() + "\n"))
        << next.output;
    EXPECT_FALSE(fs::exists(install / pieces[0]));
    EXPECT_EQ(Files{}, Snapshot(install / ".runs"));
    EXPECT_EQ(ListOf(2), Record());
}

struct Fault
{
    const char* name;
    enum class Kind
    {
        // SIGKILL before the operation, as a kill or a power cut lands.
        Kill,
        // SIGINT and SIGTERM by turns, just before the operation, as Ctrl-C or a shut-down sends.
        Stop,
        // The operation fails once, with an input/output error.
        Fail,
    } kind;
    int rerunRelease;
    FileSystem fileSystem = FileSystem::AsItIs;
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

class PatchwellFaultSlowTest : public PatchwellReleaseSlowTest, public testing::WithParamInterface<Fault>
{
protected:
    // Hundreds of runs start the game: one that only ends keeps them short. A
    // run that ends with 0 has started it.
    void SetUp() override
    {
        PatchwellReleaseSlowTest::SetUp();
        fileSystem = GetParam().fileSystem;
        gameProgram = "/bin/true";
        fs::copy_file(gameProgram, install / "game", fs::copy_options::overwrite_existing);
    }
};

// Patchwell is faulted at each file operation of an update in turn (killed
// there, stopped there, or the operation fails), then run again against the
// same release, the earlier one or a later one, on the file system as it is
// or on one without hard links or the rename that does not replace. A
// stopped or failed run leaves the installation whole and as recorded at
// once; a killed one once the next run is done. Either way the next run ends
// with every file of the release it was served, as its record says, with its
// mode, and no leftover.
TEST_P(PatchwellFaultSlowTest, AtAnyFileOperationTheRecordMatchesTheFiles)
{
    const Fault& fault = GetParam();
    const auto operations = UpdateLoggingEachFileOperation();
    ExpectWholeAndAsRecorded("unfaulted");
    ASSERT_GT(operations.size(), 20u);

    // Hundreds of runs: the leak check at each end is left to the other tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck = std::string(asan ? asan : "") + ":detect_leaks=0";
    for (std::size_t n = 1; n <= operations.size(); ++n)
    {
        // A flush is no point to kill or stop at (IsFlush); a failed one is a
        // failed step like any other.
        if ((IsFlush(operations[n - 1]) && fault.kind != Fault::Kind::Fail) || !ReachedByEveryRun(operations[n - 1]))
            continue;
        const int signal = fault.kind == Fault::Kind::Kill ? SIGKILL : n % 2 ? SIGINT : SIGTERM;
        const std::string context = std::string(fault.kind == Fault::Kind::Fail ? "failing" : strsignal(signal)) +
                                    " at operation " + operations[n - 1];
        InstallRelease1();
        ServeRelease(2);
        std::vector<std::pair<std::string, std::optional<std::string>>> faults{{"ASAN_OPTIONS", noLeakCheck}};
        if (fault.kind == Fault::Kind::Fail)
            faults.emplace_back("FILE_FAULTS_FAIL_AT", std::to_string(n) + ":" + std::to_string(EIO));
        else
        {
            faults.emplace_back("FILE_FAULTS_AT", std::to_string(n));
            faults.emplace_back("FILE_FAULTS_SIGNAL", std::to_string(signal));
        }
        const ProgramRun faulted = RunFaulted(faults);
        if (fault.kind == Fault::Kind::Kill)
        {
            ASSERT_EQ(SIGKILL, faulted.endingSignal) << context << "\n" << faulted.output;
        }
        else if (fault.kind == Fault::Kind::Stop)
        {
            // Stopped before the game was started, or too late to stop anything.
            EXPECT_TRUE(
                faulted.exitCode == 1 ? faulted.output.find("stopped: ") != std::string::npos : faulted.exitCode == 0)
                << context << "\n"
                << faulted.output;
            ExpectWholeAndAsRecorded(context + ", once it ended");
            // An archive's unpack ends before its next entry: what it had
            // unpacked is a piece of the stopped run, which the next start
            // clears (below); nothing else is left.
            Files left = Leftovers();
            std::erase_if(left, [](const std::string& file) {
                const std::string top = fs::path(file).begin()->string();
                return top.starts_with(".unzip.") && top.ends_with(os::kStagingSuffix);
            });
            EXPECT_EQ(Files{}, left) << context << ", once stopped";
        }
        else
        {
            // Never a crash: a failed write is fetched or recorded again next
            // run; a swap that cannot go on ends, with the system's reason,
            // keeping what it owns for the next run.
            ASSERT_TRUE(faulted.exitCode.has_value()) << context << "\n" << faulted.output;
            if (*faulted.exitCode != 0)
            {
                EXPECT_NE(std::string::npos, faulted.output.find(": Input/output error")) << context << "\n"
                                                                                          << faulted.output;
            }
            // Nothing is recorded that is not so; while a swap that ended
            // keeps its journal, that tells what the record does not yet.
            for (const auto& [name, value] : Record())
                if (const std::string path = Patchwell::FilePathOf(name);
                    !path.ends_with(".zip") && !fs::exists(install / "download/.swap"))
                {
                    EXPECT_TRUE(ReadFile(install / path) == ContentOf(path, value))
                        << context << ": recorded " << name << "," << value << "\n"
                        << faulted.output;
                }
        }

        ExpectARunAgainst(fault.rerunRelease, context + "\n" + faulted.output, {{"ASAN_OPTIONS", noLeakCheck}});
        if (HasFailure())
            return;
    }
}

// One instantiation each, so that each runs as a test of its own, beside the others.
INSTANTIATE_TEST_SUITE_P(KilledThenSameRelease, PatchwellFaultSlowTest,
    testing::Values(Fault{"killed_then_the_same_release", Fault::Kind::Kill, 2}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(KilledThenEarlierRelease, PatchwellFaultSlowTest,
    testing::Values(Fault{"killed_then_the_earlier_release", Fault::Kind::Kill, 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(KilledThenLaterRelease, PatchwellFaultSlowTest,
    testing::Values(Fault{"killed_then_a_later_release", Fault::Kind::Kill, 3}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(StoppedThenEarlierRelease, PatchwellFaultSlowTest,
    testing::Values(Fault{"stopped_then_the_earlier_release", Fault::Kind::Stop, 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FailedThenSameRelease, PatchwellFaultSlowTest,
    testing::Values(Fault{"failed_then_the_same_release", Fault::Kind::Fail, 2}),
    [](const auto& info) { return info.param.name; });
// The same on a file system without hard links or the rename that does not replace.
constexpr auto kWithoutLinks = FileSystem::WithoutLinksOrNoReplaceRename;
INSTANTIATE_TEST_SUITE_P(KilledThenSameReleaseWithoutLinks, PatchwellFaultSlowTest,
    testing::Values(Fault{"killed_then_the_same_release_without_links", Fault::Kind::Kill, 2, kWithoutLinks}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(KilledThenEarlierReleaseWithoutLinks, PatchwellFaultSlowTest,
    testing::Values(Fault{"killed_then_the_earlier_release_without_links", Fault::Kind::Kill, 1, kWithoutLinks}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(KilledThenLaterReleaseWithoutLinks, PatchwellFaultSlowTest,
    testing::Values(Fault{"killed_then_a_later_release_without_links", Fault::Kind::Kill, 3, kWithoutLinks}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(StoppedThenEarlierReleaseWithoutLinks, PatchwellFaultSlowTest,
    testing::Values(Fault{"stopped_then_the_earlier_release_without_links", Fault::Kind::Stop, 1, kWithoutLinks}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FailedThenSameReleaseWithoutLinks, PatchwellFaultSlowTest,
    testing::Values(Fault{"failed_then_the_same_release_without_links", Fault::Kind::Fail, 2, kWithoutLinks}),
    [](const auto& info) { return info.param.name; });

// An installation of more folders than a process may hold open (a user's
// limit on open files): the run reaches each folder it acts in as it needs
// it, and updates every file.
TEST_F(PatchwellReleaseSlowTest, MoreFoldersThanTheRunMayHoldOpenAreUpdated)
{
    if (!fs::exists("/usr/bin/prlimit"))
        GTEST_SKIP() << "no prlimit to start the updater with a lower limit on open files";
    constexpr int kFolders = 400;
    InstallRelease1();
    Entries installed = ListOf(1);
    Entries release = ListOf(1);
    for (int i = 0; i < kFolders; ++i)
    {
        const std::string file = "d" + std::to_string(i) + "/f.txt";
        WriteFile(install / file, file + "@1");
        installed.emplace("./" + file, "1");
        release.emplace("./" + file, "2");
        Serve(file, file + "@2");
    }
    WriteFile(install / "local_list.txt", ListText(installed));
    ServeRelease(1);
    Serve("list.txt", ListText(release));
    const ProgramRun run = RunPatchwell({}, [](ProgramCommand& command) {
        command.arguments.insert(command.arguments.begin(), {"--nofile=256", command.program});
        command.program = "/usr/bin/prlimit";
    });
    EXPECT_EQ(0, run.exitCode) << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    EXPECT_TRUE(run.output.ends_with("\n" + std::to_string(kFolders) + " files updated\n"))
        << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    EXPECT_EQ(release, Record());
    EXPECT_EQ(Files{}, Leftovers());
}
}
