#include "Quorvel/AppDelegate.h"
#include "Quorvel/LaunchCheck.h"

#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Quorvel::MayRun;

TEST(LaunchCheckTest, RunsForTheWholeTokenOrAParentOfTheSameFile)
{
    const std::string token = os::LaunchToken();
    struct Case
    {
        std::vector<std::string> arguments;
        bool sameImage;
        bool runs;
    };
    const Case cases[] = {
        {{token}, false, true},
        {{token + " "}, false, false},
        {{" " + token}, false, false},
        {{token, "more"}, false, false},
        {{}, false, false},
        {{""}, false, false},
        {{"--help"}, false, false},
        {{token.substr(0, 30)}, false, false},
        {{}, true, true},
        {{"anything at all"}, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.runs, MayRun(c.arguments, token, c.sameImage))
            << (c.arguments.empty() ? "(none)" : "'" + c.arguments[0] + "'") << " same image " << c.sameImage;
}

TEST(LaunchCheckTest, TheUpdaterLivesBesideTheGame)
{
    EXPECT_EQ("/opt/velmora/Patchwell", Quorvel::UpdaterPath("/opt/velmora/game"));
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sends a fault signal to one thread of the running process that waits in the
// kernel, outside any allocator call: a signal sent to the process lands on a
// thread wherever it is, and a thread stopped inside an allocation holds the
// allocator's lock that the report needs. Nothing when no thread waited; the
// process's end status when it ended instead of stopping.
std::optional<int> SendFaultToAWaitingThread(pid_t process, bool& sent)
{
    sent = false;
    int status = 0;
    if (kill(process, SIGSTOP) != 0 || waitpid(process, &status, WUNTRACED) != process)
        return -1;
    if (!WIFSTOPPED(status))
        return status;
    // mmap, mprotect, munmap, brk, mremap, madvise: the allocator's own calls
    const std::vector<long> allocatorCalls{9, 10, 11, 12, 25, 28};
    pid_t chosen = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task"))
    {
        long number = -1;
        try
        {
            // "running", or -1 for a thread stopped in its own code
            std::ifstream syscall(task.path() / "syscall");
            syscall >> number;
        }
        catch (const std::ios_base::failure&)
        {
            continue; // a thread that was ending
        }
        if (number < 0 ||
            std::find(allocatorCalls.begin(), allocatorCalls.end(), number) != allocatorCalls.end())
            continue;
        chosen = static_cast<pid_t>(std::stol(task.path().filename().string()));
        break;
    }
    sent = chosen != 0 && syscall(SYS_tgkill, process, chosen, SIGSEGV) == 0;
    kill(process, SIGCONT);
    return std::nullopt;
}

// Runs the program with the arguments and extra environment; its exit code.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment = {}, const fs::path& folder = fs::current_path())
{
    pid_t child = fork();
    if (child == 0)
    {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        for (const auto& entry : environment)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SameImageTest, OnlyAParentOfTheSameFileCounts)
{
    fs::path output = fs::path(::testing::TempDir()) / ("launch-probe-" + std::to_string(getpid()));
    EXPECT_FALSE(Quorvel::IsStartedBySameImage()); // the test runner is another program

    ASSERT_EQ(0, RunProgram(LAUNCH_PROBE, {output.string()}));
    EXPECT_EQ("other", ReadFile(output)); // started by this test program
    fs::remove(output);
    ASSERT_EQ(0, RunProgram(LAUNCH_PROBE, {"--spawn", output.string()}));
    EXPECT_EQ("same", ReadFile(output));
    fs::remove(output);
}

// The real program in an installation of its own, whose scripts do nothing,
// beside a stand-in updater that records how it was started.
class GameProgramTest : public ::testing::Test
{
protected:
    GameProgramTest() : folder(fs::path(::testing::TempDir()) / ("game-" + std::to_string(getpid())))
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::error_code error;
        fs::create_hard_link(GAME_EXECUTABLE, folder / "game", error);
        if (error)
            fs::copy_file(GAME_EXECUTABLE, folder / "game");
        fs::create_directories(folder / "SelvaneLua");
        std::ofstream(folder / "SelvaneLua/main.lua") << "-- the engine runs until its frames are spent\n";
    }
    ~GameProgramTest() override { fs::remove_all(folder); }

    void InstallUpdater()
    {
        std::ofstream(folder / "Patchwell") << "#!/bin/sh\necho \"$# [$*]\" > \"$(dirname \"$0\")/updater-started\"\n";
        fs::permissions(folder / "Patchwell", fs::perms::owner_all);
    }

    bool WaitForUpdater()
    {
        for (int i = 0; i < 500 && !fs::exists(folder / "updater-started"); ++i)
            usleep(10000);
        return fs::exists(folder / "updater-started");
    }

    std::string Game() const { return (folder / "game").string(); }

    fs::path folder;
};

TEST_F(GameProgramTest, WithoutTheTokenStartsTheUpdaterWithAnEmptyCommandLine)
{
    InstallUpdater();
    EXPECT_EQ(0, RunProgram(Game(), {}, {}, folder));
    ASSERT_TRUE(WaitForUpdater());
    EXPECT_EQ("0 []\n", ReadFile(folder / "updater-started"));

    fs::remove(folder / "updater-started");
    EXPECT_EQ(0, RunProgram(Game(), {os::LaunchToken() + " "}, {}, folder));
    EXPECT_TRUE(WaitForUpdater());
}

TEST_F(GameProgramTest, AnUpdaterThatCannotBeStartedEndsTheGameWithAFailure)
{
    EXPECT_NE(0, RunProgram(Game(), {"not the token"}, {}, folder));
}

TEST_F(GameProgramTest, WithTheTokenRunsTheEngineAndEndsWhenItsFramesAreSpent)
{
    InstallUpdater();
    // The settings download that starts within these frames stays on loopback.
    const std::vector<std::string> environment{
        "VELMORA_ENGINE_FRAMES=3", "VELMORA_ENGINE_UNPACED=1", "VELMORA_CONTENT_HOST=http://127.0.0.1:9"};
    EXPECT_EQ(0, RunProgram(Game(), {os::LaunchToken()}, environment, folder));
    EXPECT_FALSE(fs::exists(folder / "updater-started"));
    // A token of its own, set for both programs, replaces the compiled one.
    const std::string own = "0123456789ABCDEF0123456789ABCDE";
    auto withOwnToken = environment;
    withOwnToken.push_back("VELMORA_LAUNCH_TOKEN=" + own);
    EXPECT_EQ(0, RunProgram(Game(), {own}, withOwnToken, folder));
    EXPECT_FALSE(fs::exists(folder / "updater-started"));
}

// A fault reaches the report that start-up installed, whichever thread takes it.
TEST_F(GameProgramTest, AFaultWhileRunningWritesACrashReportAndEndsTheGame)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the report allocates inside the signal handler, which the thread sanitizer refuses";
#endif
    const fs::path errors = folder / "errors.txt";
    const std::string game = Game();
    const std::string token = os::LaunchToken();
    pid_t child = fork();
    if (child == 0)
    {
        const int output = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output < 0 || dup2(output, STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        for (const char* entry : {"VELMORA_ENGINE_FRAMES=100000", "VELMORA_TRACE_LEVEL=2",
                 "VELMORA_CONTENT_HOST=http://127.0.0.1:9", "VELMORA_TEST_CONTENT_HOST=http://127.0.0.1:9"})
            putenv(const_cast<char*>(entry));
        execl(game.c_str(), game.c_str(), token.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Its first trace line shows that start-up is behind it.
    for (int i = 0; i < 1000 && ReadFile(errors).find("INFO: ") == std::string::npos; ++i)
        usleep(10000);
    // The threads move on between tries, so one of them soon waits.
    bool sent = false;
    std::optional<int> ended;
    for (int i = 0; i < 500 && !sent && !ended; ++i)
    {
        ended = SendFaultToAWaitingThread(child, sent);
        if (!sent && !ended)
            usleep(10000);
    }
    ASSERT_FALSE(ended) << "the game ended before the fault, status " << *ended;
    if (!sent)
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(sent) << "no thread of the game waited in the kernel";
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(std::string::npos, ReadFile(errors).find("\nERROR: Catch an Access Violation")) << ReadFile(errors);
}

class LanguageTest : public ::testing::Test
{
protected:
    ~LanguageTest() override { ::unsetenv("LC_ALL"); }
};

TEST_F(LanguageTest, ChineseOnATaiwaneseLocaleIsReportedAsTwo)
{
    using Language = cocos2d::Application::LanguageType;
    struct Case
    {
        const char* locale;
        int language;
    };
    const Case cases[] = {{"zh_TW.UTF-8", 2}, {"zh_CN.UTF-8", 1}, {"zh_HK.UTF-8", 1}, {"en_US.UTF-8", 0},
        {"ja_JP.UTF-8", static_cast<int>(Language::JAPANESE)}};
    Quorvel::AppDelegate application;
    for (const auto& c : cases)
    {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(c.language, static_cast<int>(application.getCurrentLanguage())) << c.locale;
    }
}

TEST(ScriptKeyTest, ComesFromTheKeyFileWhenOneIsNamed)
{
    const std::string compiled = Quorvel::ScriptKey();
    fs::path file = fs::path(::testing::TempDir()) / ("script-key-" + std::to_string(getpid()));
    std::ofstream(file) << "a key of our own\nsecond line\n";
    ::setenv("VELMORA_SCRIPT_KEY_FILE", file.c_str(), 1);
    EXPECT_EQ("a key of our own", Quorvel::ScriptKey());
    fs::remove(file);
    EXPECT_EQ(compiled, Quorvel::ScriptKey()); // unreadable: the compiled key
    ::unsetenv("VELMORA_SCRIPT_KEY_FILE");
}
}
