// The main job end to end: scripts/demo.sh with this build's programs and
// test servers, as scripts/run.sh runs it on the Release build.
#include "TestSupport/ProgramRun.h"
#include "cocos2d/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
struct DemoRun
{
    TestSupport::ProgramRun run;
    // How long the last line came after the one before it: the clean-up
    // between the story's end and the line that gives the outcome.
    std::chrono::steady_clock::duration lastLineAfter{};
};

DemoRun RunDemo()
{
    DemoRun demo;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    TestSupport::ProgramCommand command;
    command.program = DEMO_SCRIPT;
    command.arguments = {DEMO_BUILD_DIR};
    command.limit = std::chrono::minutes(3);
    command.onLine = [&arrivals](const std::string&, pid_t) { arrivals.push_back(std::chrono::steady_clock::now()); };
    demo.run = TestSupport::RunProgram(command);
    if (arrivals.size() >= 2)
        demo.lastLineAfter = arrivals.back() - arrivals[arrivals.size() - 2];
    return demo;
}

// The text after the marker up to the end of its line; empty when absent.
std::string After(const std::string& text, const std::string& marker)
{
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return {};
    const auto from = at + marker.size();
    return text.substr(from, text.find('\n', from) - from);
}

// Processes whose command line or executable mentions the text.
std::vector<std::string> ProcessesMentioning(const std::string& text)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        std::string line;
        try
        {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), {});
        }
        catch (const std::ios_base::failure&)
        {
            continue; // it ended while being read ("No such process")
        }
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        line += " " + std::filesystem::read_symlink(entry.path() / "exe", error).string();
        if (line.find(text) != std::string::npos && line.find("DemoSlowTest") == std::string::npos)
            found.push_back(entry.path().filename().string() + ": " + line);
    }
    return found;
}

TEST(DemoSlowTest, TheMainJobTellsTheWholeStoryAndEndsEveryProcessWithinAMinute)
{
    const DemoRun demo = RunDemo();
    const TestSupport::ProgramRun& run = demo.run;
    SCOPED_TRACE(run.output);
    EXPECT_EQ(std::optional<int>(0), run.exitCode);
    // The run's own watchdog ends the programs after a minute and says so;
    // how long the whole run takes besides depends on the machine's load.
    EXPECT_EQ(run.output.find("did not end within"), std::string::npos);
    // The last line says how the run went, as soon as the story has ended:
    // the clean-up takes a fraction of a second, however many processes the
    // machine runs.
    const std::string lastLine = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
    EXPECT_EQ(0u, lastLine.find("the run passed in ")) << lastLine;
    EXPECT_EQ("s\n", lastLine.substr(lastLine.size() - 2)) << lastLine;
    EXPECT_LT(demo.lastLineAfter, std::chrono::seconds(5));

    // The story's key lines, in the order they must come.
    const bool srt = run.output.find("ffmpeg cannot serve SRT") == std::string::npos;
    std::vector<std::string> story = {
        // 1: the update and the start
        "[Patchwell] tables.zip [##############################] 100%",
        "Patchwell: ended with 0 after starting game with the launch token",
        // 2: the settings and the content sync
        "[Environment] settings downloaded",
        "content sync: the check found the lobby out of date",
        "content download of scene 3: 100%",
        "content sync: scene 3 recorded as complete: true",
        "content sync: LobbyRules/rules.txt (from rules.zip) says: House rules 1.3.0",
        // 3: the guest login
        "login: guest login - registering this device",
        "[NetComp] login state 44 (guest device registration)",
        "[NetComp] login state 3 (brand login)",
        // State 5 (session connecting) is not listed: a session that connects
        // within one frame replaces it before any frame shows it.
        "[NetComp] login state 35 (connected)",
        "login: connected - brand login, transfer and base done",
        "user: nickname \"Nick\", account id 1001",
        "modules told: the base server is connected",
        "lobby entered (from login), from the patched lobby script 1.1.0",
        // 4: the game room, the robot player, a service
        "game room: joined \"Drovik\" (result 0)",
        "game room: the room got command 1 {\"sit\":true}",
        "game room: the room dealt 1m 2m 3m 4m 5m 6m 7m 8m 9m 1p 1p 9s 5z, drawn 7z",
        "robot player: action 0 - discards",
        "game room: the room got command 5 {\"discard\":",
        "service 6: answered with command 2 {\"items\":[\"lantern\"]}",
        "game room: left (reason 0)",
    };
    if (srt)
        story.insert(story.end(), {
                                      // 5: the live stream
                                      "live stream: the probe reports video mpeg2video 320x240",
                                      "s the player is playing - pictures decoded",
                                      "live stream: one picture of the screen written to livestream.png",
                                  });
    else
        story.push_back("live stream: no stream address in the settings - skipped");
    story.insert(story.end(), {
                                  // 6: the logout and the end
                                  "logout: back to the login scene",
                                  "logged out: back in the login scene, session ended",
                                  "demo complete",
                                  "game: ended by itself after the logout",
                              });
    std::size_t at = 0;
    for (const std::string& line : story)
    {
        const auto found = run.output.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line;
        if (found != std::string::npos)
            at = found + line.size();
    }
    // The prizes are granted whenever the finance service answers.
    EXPECT_NE(run.output.find("prize list: the platform granted the listed prizes - 150 of currency kind 7"),
        std::string::npos);
    for (const char* fault : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "error reported:", "[LUA ERROR]",
             "overrun the buffer size", "Shutdown by destructor"})
        EXPECT_EQ(run.output.find(fault), std::string::npos) << fault;

    // The picture a person can open: the live stream's test picture in the view.
    if (srt)
    {
        const std::string path = std::string(DEMO_BUILD_DIR) + "/demo/livestream.png";
        EXPECT_NE(run.output.find("PNG): "), std::string::npos);
        EXPECT_NE(path.find(After(run.output, "PNG): ")), std::string::npos) << "the run says where the picture is";
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
        cocos2d::Image picture;
        ASSERT_TRUE(picture.initWithImageData(bytes.data(), bytes.size()));
        std::size_t lit = 0;
        for (std::size_t i = 0; i < picture.getRGBA().size(); i += 4)
            lit += picture.getRGBA()[i] + picture.getRGBA()[i + 1] + picture.getRGBA()[i + 2] > 60 ? 1 : 0;
        EXPECT_GT(lit, picture.getRGBA().size() / 4 / 4) << "the stream's pictures cover the middle of the view";
    }

    // Nothing the run started is left: not the programs of its installation,
    // not its servers (their port files live in the run's folder), not ffmpeg.
    const std::string installation = After(run.output, "installation: ");
    ASSERT_FALSE(installation.empty());
    const std::string folder = installation.substr(0, installation.rfind('/'));
    EXPECT_EQ(ProcessesMentioning(folder), std::vector<std::string>{});
    const std::string stream = After(run.output, "over SRT at ");
    if (!stream.empty())
    {
        EXPECT_EQ(ProcessesMentioning(stream.substr(0, stream.find(' '))), std::vector<std::string>{});
    }
}

// The demo's servers left running for a person: the lines it prints, run as
// they stand in another shell, update the installation and start the game,
// which plays the story against them; Ctrl-C then ends every server.
TEST(DemoSlowTest, ServeModeLeavesTheServersRunningForTheProgramsByHandUntilCtrlC)
{
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<bool> done{false};
    TestSupport::ProgramCommand serve;
    serve.program = DEMO_SCRIPT;
    serve.arguments = {DEMO_BUILD_DIR, "--serve"};
    serve.limit = std::chrono::minutes(3);
    serve.onLine = [&](const std::string& line, pid_t) {
        std::lock_guard guard(lock);
        lines.push_back(line);
    };
    serve.signalWhen = [&] { return done.load(); };
    serve.signal = SIGINT;
    TestSupport::ProgramRun served;
    std::thread server([&] { served = TestSupport::RunProgram(serve); });

    // The lines to run are the indented ones after "serving until Ctrl-C":
    // the shell's set-up, then Patchwell, then the game alone.
    std::string setUp, patchwell, game;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         game.empty() && std::chrono::steady_clock::now() < until;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard guard(lock);
        const auto ready = std::find_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.starts_with("serving until Ctrl-C"); });
        if (ready == lines.end() || lines.end() - ready < 7)
            continue;
        for (auto line = ready + 1; line != ready + 4; ++line)
            setUp += line->substr(2);
        patchwell = ready[4].substr(2);
        game = ready[6].substr(2);
    }
    // Each waits for the output to close: the game that Patchwell starts keeps it open.
    auto runByHand = [&setUp](const std::string& line) {
        TestSupport::ProgramCommand shell;
        shell.program = "/bin/bash";
        shell.arguments = {"-c", setUp + line};
        shell.limit = std::chrono::seconds(90);
        return TestSupport::RunProgram(shell);
    };
    if (!game.empty())
    {
        const TestSupport::ProgramRun updated = runByHand(patchwell);
        EXPECT_EQ(0, updated.exitCode) << updated.output;
        EXPECT_NE(std::string::npos, updated.output.find("3 files updated")) << updated.output;
        EXPECT_NE(std::string::npos, updated.output.find("demo complete")) << updated.output;
        EXPECT_EQ(std::string::npos, updated.output.find("the roads that failed")) << updated.output;

        const TestSupport::ProgramRun alone = runByHand(game);
        EXPECT_EQ(0, alone.exitCode) << alone.output;
        EXPECT_NE(std::string::npos, alone.output.find("demo complete")) << alone.output;
        EXPECT_NE(std::string::npos, alone.output.find("INFO: Selvane::")) << "the whole trace";
        EXPECT_EQ(std::string::npos, alone.output.find("the roads that failed")) << alone.output;
    }
    done = true;
    server.join();
    SCOPED_TRACE(served.output);
    ASSERT_FALSE(game.empty()) << "no lines to run by hand";
    EXPECT_FALSE(served.timedOut);
    EXPECT_EQ(std::optional<int>(130), served.exitCode);
    EXPECT_NE(std::string::npos, served.output.find("stopped after "));
    const std::string installation = After(served.output, "installation: ");
    ASSERT_FALSE(installation.empty());
    const std::string folder = installation.substr(0, installation.rfind('/'));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(ProcessesMentioning(folder), std::vector<std::string>{});
}
}

// A folder that holds no build, or only part of one, is told in one line
// that names what is missing and the command that makes the build; nothing
// is started.
TEST(DemoSlowTest, AFolderWithoutABuildIsToldInOneLine)
{
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("demo-without-a-build-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "empty");
    std::filesystem::create_directories(folder / "partial/client/app");
    std::filesystem::copy_file(DEMO_BUILD_DIR "/client/app/game", folder / "partial/client/app/game");
    const struct
    {
        const char* name;
        std::string given;
        std::string missing;
    } cases[] = {
        {"a folder that does not exist", (folder / "nowhere").string(), "client/app/game"},
        {"an empty folder", (folder / "empty").string(), "client/app/game"},
        {"a folder holding the game alone", (folder / "partial").string(), "updater/Patchwell"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::ProgramCommand command;
        command.program = DEMO_SCRIPT;
        command.arguments = {c.given};
        const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ("scripts/demo.sh: no build in " + c.given + " (its " + c.missing + " is missing): make it with " +
                      "cmake -S . -B " + c.given + " -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build " + c.given +
                      "\n",
            run.output);
    }
    std::filesystem::remove_all(folder);
}
