// The Patchwell program itself, run in a temporary installation folder against
// the test HTTP server, with the stand-in game playing `game`.
#include "PatchwellFixtures.h"
#include "TestSupport/HttpTestServer.h"
#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <spawn.h>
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

namespace
{
namespace fs = std::filesystem;
using Files = std::vector<std::string>;
using LineObserver = std::function<void(const std::string& line, pid_t patchwell)>;

// Runs "Patchwell" of the installation folder in that folder; `onStarted`
// hears its process id, every line it prints goes to `onLine` and into
// `output`. Returns the wait status.
int RunPatchwell(const std::string& install, std::string& output, const LineObserver& onLine = {},
    const std::function<void(pid_t patchwell)>& onStarted = {})
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, install.c_str());
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    const std::string program = install + "/Patchwell";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (error)
        throw std::runtime_error("cannot start Patchwell");
    if (onStarted)
        onStarted(pid);
    std::FILE* in = ::fdopen(pipe[0], "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t length; (length = ::getline(&line, &capacity, in)) > 0;)
    {
        std::string text(line, static_cast<std::size_t>(length));
        output += text;
        if (onLine)
            onLine(text, pid);
    }
    std::free(line);
    std::fclose(in);
    return WaitForChild(pid);
}

class PatchwellProgramSlowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell");
        CopyStandInGame(install / "game");
        Configure("exe=game\ntempdir=download\npath=" + server.Url("/patch") + "\nversion_check=list.txt\n");
    }

    void Configure(const std::string& text) { WriteFile(install / "Patchwell.ccfg", text); }

    void Serve(const std::string& name, std::string body, int status = 200)
    {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        server.Route("GET", "/patch/" + name, reply);
    }

    int Run(const LineObserver& onLine = {}, const std::function<void(pid_t patchwell)>& onStarted = {})
    {
        output.clear();
        return RunPatchwell(install.Path(), output, onLine, onStarted);
    }

    void StartGame() { m_game.emplace(install / "game"); }

    int WaitForGameToEnd() { return m_game->Wait(); }

    bool GameStillRunning() const { return m_game && m_game->StillRunning(); }

    // The paths the server was asked for since the given request, in order.
    Files PathsRequested(std::size_t from = 0) const
    {
        Files paths;
        const auto requests = server.Requests();
        for (std::size_t i = from; i < requests.size(); ++i)
            paths.push_back(requests[i].path);
        return paths;
    }

    std::string TokenLaunch() const { return install.Path() + "\t" + os::LaunchToken(); }

    TempFolder install;
    TestSupport::HttpTestServer server;
    std::string output;

private:
    std::optional<PatchwellTest::RunningGame> m_game;
};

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
    EXPECT_TRUE(Snapshot(install / "download").empty());
    EXPECT_EQ(list, ReadFile(install / "list.txt"));
    EXPECT_EQ("./a.txt,2\n./nolength.txt,1 \n./scripts.zip,3\n./sub/b.txt,1\n", ReadFile(install / "local_list.txt"));
    EXPECT_NE(std::string::npos, output.find("cannot unpack evil.zip: refused entry name \"../evil.txt\"")) << output;
    EXPECT_FALSE(fs::exists(install / "f10.bin"));
    EXPECT_NE(std::string::npos, output.find("cannot unpack bomb.zip: refused archive: entries \"f10.bin\" and")) << output;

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

    // The next run fetches again only what did not arrive or did not unpack.
    const std::size_t before = server.RequestCount();
    EXPECT_EQ(0, Run()) << output;
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/bomb.zip", "/patch/broken.zip", "/patch/evil.zip", "/patch/missing.txt"}),
        PathsRequested(before));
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
        WriteFile(install / "local_list.txt", "./a.txt,1\n");
        const auto before = server.StreamedBytes();
        ASSERT_EQ(0, Run()) << c.name << "\n" << output;
        EXPECT_NE(std::string::npos, output.find("cannot fetch the file list " + server.Url("/patch/list.txt") +
                                                 ": the answer is larger than the 33554432 bytes allowed"))
            << c.name << "\n" << output;
        EXPECT_LT(server.StreamedBytes() - before, limit + socketSlack) << c.name;
        EXPECT_FALSE(fs::exists(install / "list.txt")) << c.name;
        EXPECT_EQ("./a.txt,1\n", ReadFile(install / "local_list.txt")) << c.name;
        EXPECT_EQ((Files{"/patch/list.txt"}), PathsRequested(server.RequestCount() - 1)) << c.name;
    }
}

// Killed while a file trickles in, the updater leaves the piece it was
// writing; the next run removes it although its list no longer names the file.
TEST_F(PatchwellProgramSlowTest, PieceOfAKilledDownloadIsRemovedByTheNextRun)
{
    HttpReply trickle;
    trickle.stream = TestSupport::HttpStream{std::nullopt, 100, std::chrono::milliseconds(10)};
    server.Route("GET", "/patch/sub/big.bin", trickle);
    Serve("list.txt", "./sub/big.bin,1\n");
    fs::create_directories(install / "download/sub"); // a file's folder in T that an earlier run made
    const fs::path piece = install / "download/sub/.big.bin.partial";
    std::thread killer;
    Run({}, [&](pid_t patchwell) {
        killer = std::thread([&, patchwell] {
            server.WaitForRequests(2, std::chrono::seconds(10));
            for (int i = 0; i < 1000 && !(fs::exists(piece) && fs::file_size(piece) > 0); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(patchwell, SIGKILL);
        });
    });
    killer.join();
    ASSERT_TRUE(fs::exists(piece)) << output;

    Serve("list.txt", "./a.txt,1\n");
    Serve("a.txt", "new a");
    ASSERT_EQ(0, Run()) << output;
    EXPECT_FALSE(fs::exists(piece));
    EXPECT_EQ("new a", ReadFile(install / "a.txt"));
}
}
