// The programs as a person runs them by hand, and misuses them: each row is
// one thing tried against the real program of this build, and what it must
// answer with (its exit code and a line that says what happened).
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"
#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::HttpReply;
using TestSupport::ProgramCommand;
using TestSupport::ProgramRun;

const std::string kBuild = DEMO_BUILD_DIR;

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What a row works with: a folder of its own, a content server, and the way
// to start each program there.
struct Bench
{
    TestSupport::TempFolder folder;
    TestSupport::HttpTestServer server;

    fs::path Path(const std::string& name) const { return fs::path(folder.Path()) / name; }

    // Patchwell with the stand-in game (which records its starts in
    // "launches.txt") in an installation whose configuration points at the server.
    ProgramCommand Patchwell(const std::string& configuration)
    {
        fs::copy_file(kBuild + "/updater/Patchwell", Path("Patchwell"));
        fs::copy_file(STANDIN_GAME_EXECUTABLE, Path("game"));
        if (!configuration.empty())
            WriteFile(Path("Patchwell.ccfg"), configuration);
        ProgramCommand command;
        command.program = Path("Patchwell");
        command.folder = folder.Path();
        return command;
    }
    std::string PatchConfiguration() const
    {
        return "exe=game\ntempdir=download\npath=" + server.Url("/patch") + "\nversion_check=list.txt\n";
    }
    void Serve(const std::string& name, HttpReply reply) { server.Route("GET", "/patch/" + name, std::move(reply)); }
    void Serve(const std::string& name, std::string body, int status = 200)
    {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        Serve(name, reply);
    }
    // Whether the server has been asked for that path.
    bool Asked(const std::string& path) const
    {
        for (const auto& request : server.Requests())
            if (request.path == path)
                return true;
        return false;
    }

    // `game` with the launch token, as Patchwell starts it, in the folder.
    ProgramCommand Game(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {})
    {
        ProgramCommand command;
        command.program = kBuild + "/client/app/game";
        command.arguments = {std::string(os::kDefaultLaunchToken)};
        command.folder = folder.Path();
        command.environment = {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_ENGINE_UNPACED", "1"}};
        command.environment.insert(command.environment.end(), environment.begin(), environment.end());
        return command;
    }

    ProgramCommand Tool(const std::string& path, std::vector<std::string> arguments)
    {
        ProgramCommand command;
        command.program = kBuild + "/" + path;
        command.arguments = std::move(arguments);
        command.folder = folder.Path();
        command.limit = 10s;
        return command;
    }
};

struct Row
{
    const char* name;
    // Sets the bench up and gives the command to run.
    std::function<ProgramCommand(Bench&)> attempt;
    // The exit code; nullopt for "not 0".
    std::optional<int> exitCode;
    // Text the output must hold.
    std::string says;
    // What else must hold afterwards.
    std::function<void(Bench&, const ProgramRun&)> then;
};

void PrintTo(const Row& c, std::ostream* os)
{
    *os << c.name;
}

void NoGameStarted(Bench& bench, const ProgramRun&)
{
    EXPECT_EQ("<missing>", ReadFile(bench.Path("launches.txt")));
}

// An installation with a file to update; the server's copy never arrives.
ProgramCommand StoppedInADownload(Bench& bench, int signal)
{
    bench.Serve("list.txt", "./a.txt,2\n");
    HttpReply stalled;
    stalled.stall = true;
    bench.Serve("a.txt", stalled);
    WriteFile(bench.Path("a.txt"), "old a");
    ProgramCommand command = bench.Patchwell(bench.PatchConfiguration());
    command.signalWhen = [&bench] { return bench.Asked("/patch/a.txt"); };
    command.signal = signal;
    return command;
}

void StoppedAtOnceLeavingTheInstallationAsItWas(Bench& bench, const ProgramRun& run)
{
    ASSERT_TRUE(run.signalledAt);
    EXPECT_LT(run.took - *run.signalledAt, 3s) << "the transfer ends at once";
    NoGameStarted(bench, run);
    EXPECT_EQ("old a", ReadFile(bench.Path("a.txt")));
    EXPECT_TRUE(fs::is_empty(bench.Path("download"))) << "no partial file stays behind";
}

// The row's game installation: a folder with the game's scripts (none when empty).
ProgramCommand GameWithMain(Bench& bench, const std::string& main,
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {})
{
    if (!main.empty())
        WriteFile(bench.Path("SelvaneLua/main.lua"), main);
    return bench.Game(std::move(environment));
}

// A game without scripts, with one variable of the environment set to a bad value.
Row BadVariable(const char* name, const char* variable, const char* value, const std::string& warning)
{
    return {name, [variable, value](Bench& bench) { return bench.Game({{variable, value}}); }, 1, warning,
        [warning](Bench&, const ProgramRun& run) {
            EXPECT_EQ(run.output.find(warning), run.output.rfind(warning)) << "one warning";
        }};
}

// "--help": the usage on standard output, and 0.
Row Help(const char* name, const char* program, const char* usage)
{
    return {name, [program](Bench& bench) { return bench.Tool(program, {"--help"}); }, 0, usage, {}};
}

std::vector<Row> Rows()
{
    return {
        {"patchwell_interrupted_in_a_stalled_list_fetch",
            [](Bench& bench) {
                HttpReply stalled;
                stalled.stall = true;
                bench.Serve("list.txt", stalled);
                ProgramCommand command = bench.Patchwell(bench.PatchConfiguration());
                command.signalWhen = [&bench] { return bench.Asked("/patch/list.txt"); };
                command.signal = SIGINT;
                return command;
            },
            1, "stopped: no file updated; the game is not started",
            [](Bench& bench, const ProgramRun& run) {
                ASSERT_TRUE(run.signalledAt);
                EXPECT_LT(run.took - *run.signalledAt, 3s) << "the transfer ends at once";
                NoGameStarted(bench, run);
            }},
        {"patchwell_interrupted_in_a_download",
            [](Bench& bench) { return StoppedInADownload(bench, SIGINT); }, 1,
            "stopped: 0 files updated, 1 not (fetched next run); the game is not started",
            StoppedAtOnceLeavingTheInstallationAsItWas},
        {"patchwell_terminated_in_a_download",
            [](Bench& bench) { return StoppedInADownload(bench, SIGTERM); }, 1,
            "stopped: 0 files updated, 1 not (fetched next run); the game is not started",
            StoppedAtOnceLeavingTheInstallationAsItWas},
        {"patchwell_without_configuration", [](Bench& bench) { return bench.Patchwell(""); }, 1,
            "Patchwell.ccfg: No such file or directory: no \"exe\" names the game to start", NoGameStarted},
        {"patchwell_with_a_garbage_configuration",
            [](Bench& bench) { return bench.Patchwell("\x89PNG\r\n\x1a\n\x01\x02"); }, 1,
            "Patchwell:遊戲重啟發生錯誤: \"exe\" is missing in Patchwell.ccfg: no game to start", NoGameStarted},
        {"patchwell_with_blanks_around_equals",
            [](Bench& bench) { return bench.Patchwell("exe = game\ntempdir=download\n"); }, 1,
            "\"exe\" is missing in Patchwell.ccfg (its line \"exe = game\" has blanks around \"=\")", NoGameStarted},
        {"patchwell_given_a_web_page_as_its_list",
            [](Bench& bench) {
                bench.Serve("list.txt", "<html>\n<body>Welcome</body>\n</html>\n");
                WriteFile(bench.Path("local_list.txt"), "./a.txt,1\n");
                return bench.Patchwell(bench.PatchConfiguration());
            },
            0, "line 1 is no \"name,value\" entry: <html>",
            [](Bench& bench, const ProgramRun& run) {
                EXPECT_NE(std::string::npos, run.output.find("refused the file list " + bench.server.Url("/patch/list.txt")));
                EXPECT_NE(std::string::npos,
                    run.output.find("no file updated: the file list was not fetched (fetched again next run)"));
                EXPECT_EQ("./a.txt,1\n", ReadFile(bench.Path("local_list.txt")));
                EXPECT_EQ("<missing>", ReadFile(bench.Path("list.txt")));
            }},
        {"patchwell_with_a_file_the_server_lacks",
            [](Bench& bench) {
                bench.Serve("list.txt", "./a.txt,1\n./missing.txt,1\n");
                bench.Serve("a.txt", "new a");
                bench.Serve("missing.txt", "<html>no such file</html>", 404);
                return bench.Patchwell(bench.PatchConfiguration());
            },
            0, "1 file updated, 1 failed (fetched again next run)",
            [](Bench& bench, const ProgramRun& run) {
                EXPECT_NE(std::string::npos, run.output.find("cannot fetch " + bench.server.Url("/patch/missing.txt")));
                EXPECT_EQ(std::string::npos, run.output.find("missing.txt [")) << "a failed file shows no bar";
                EXPECT_EQ("new a", ReadFile(bench.Path("a.txt")));
            }},
        // Run as root, the permission bits of a read-only folder bind nobody:
        // a folder where the file must go makes the save fail for everyone.
        {"patchwell_where_a_file_cannot_be_saved",
            [](Bench& bench) {
                bench.Serve("list.txt", "./a.txt,1\n");
                bench.Serve("a.txt", "new a");
                fs::create_directories(bench.Path("download/a.txt/in_the_way"));
                return bench.Patchwell(bench.PatchConfiguration());
            },
            0, "/download/a.txt: Is a directory",
            [](Bench&, const ProgramRun& run) {
                EXPECT_NE(std::string::npos, run.output.find("0 files updated, 1 failed (fetched again next run)"));
            }},
        {"game_in_a_folder_without_scripts", [](Bench& bench) { return GameWithMain(bench, ""); }, 1,
            "game: the entry script SelvaneLua/main.lua is missing in ",
            [](Bench&, const ProgramRun& run) { EXPECT_LT(run.took, 20s); }},
        {"game_with_a_broken_main_script",
            [](Bench& bench) { return GameWithMain(bench, "this is not Lua\n"); }, 1, "[LUA ERROR]", {}},
        {"game_with_a_main_script_that_fails",
            [](Bench& bench) { return GameWithMain(bench, "error('the scene table is missing')\n"); }, 1,
            "the scene table is missing", {}},
        {"game_with_a_main_script_enciphered_with_another_key",
            [](Bench& bench) {
                WriteFile(bench.Path("right.key"), "the right key 123\n");
                WriteFile(bench.Path("wrong.key"), "another key 45678\n");
                WriteFile(bench.Path("plain.lua"), "release_print('deciphered')\n");
                fs::create_directories(bench.Path("SelvaneLua"));
                const ProgramRun enciphered = TestSupport::RunProgram(bench.Tool("tools/encipher_script/encipher_script",
                    {"--key-file", "right.key", "--sign", "Brinmoor", "plain.lua", "SelvaneLua/main.luac"}));
                EXPECT_EQ(0, enciphered.exitCode) << enciphered.output;
                return bench.Game({{"VELMORA_SCRIPT_KEY_FILE", bench.Path("wrong.key").string()}});
            },
            1, "[LUA ERROR]",
            [](Bench&, const ProgramRun& run) { EXPECT_EQ(std::string::npos, run.output.find("deciphered")); }},
        BadVariable("game_with_a_content_host_ending_in_a_slash", "VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1/",
            "WARNING: VELMORA_TEST_CONTENT_HOST=\"http://127.0.0.1:1/\" is not an http:// or https:// origin"),
        BadVariable("game_with_a_launch_token_that_is_not_hex", "VELMORA_LAUNCH_TOKEN", "not a token",
            "WARNING: VELMORA_LAUNCH_TOKEN is not 31 upper-case hexadecimal characters: the built-in token is used"),
        BadVariable("game_with_trace_level_abc", "VELMORA_TRACE_LEVEL", "abc",
            "WARNING: VELMORA_TRACE_LEVEL=\"abc\" is not a trace level from 1 to 4: no trace is shown"),
        BadVariable("game_with_trace_level_9", "VELMORA_TRACE_LEVEL", "9",
            "WARNING: VELMORA_TRACE_LEVEL=\"9\" is not a trace level from 1 to 4: no trace is shown"),
        BadVariable("game_with_frames_minus_one", "VELMORA_ENGINE_FRAMES", "-1",
            "WARNING: VELMORA_ENGINE_FRAMES=\"-1\" is not a whole number of frames: the frames are not counted"),
        BadVariable("game_with_frames_abc", "VELMORA_ENGINE_FRAMES", "abc",
            "WARNING: VELMORA_ENGINE_FRAMES=\"abc\" is not a whole number of frames: the frames are not counted"),
        BadVariable("game_with_a_key_file_that_does_not_exist", "VELMORA_SCRIPT_KEY_FILE", "/nonexistent/script.key",
            "WARNING: VELMORA_SCRIPT_KEY_FILE=\"/nonexistent/script.key\" cannot be read (No such file or directory): "
            "the built-in key is used instead"),
        {"game_whose_content_host_cannot_be_reached",
            [](Bench& bench) {
                fs::copy(DEMO_INSTALL_DIR, bench.folder.Path(), fs::copy_options::recursive);
                return bench.Game({{"VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1"},
                    {"VELMORA_CONTENT_HOST", "http://127.0.0.1:1"}, {"VELMORA_TRACE_LEVEL", "3"}});
            },
            0, "demo ended: the roads that failed: ",
            [](Bench&, const ProgramRun& run) {
                // At trace level 3 each failure is told once, as a warning.
                for (const std::string warning :
                    {"WARNING: Selvane::Environment::TakeLocalCopy - the settings could not be downloaded (",
                        "WARNING: Selvane::PatchMgr::OnDownloadError - the content sync failed, tried "})
                {
                    EXPECT_NE(std::string::npos, run.output.find(warning)) << warning;
                    EXPECT_EQ(run.output.find(warning), run.output.rfind(warning)) << warning;
                }
                EXPECT_EQ(std::string::npos, run.output.find("DownloadMgr: ")) << "each try is information";
            }},
        {"platform_test_server_with_a_verify_code_that_is_no_number",
            [](Bench& bench) {
                return bench.Tool("tests/support/platform_test_server", {"--verify-code", "abc"});
            },
            2, "platform_test_server: --verify-code: \"abc\" is no number from 0 to 4294967295\nusage: ", {}},
        {"srt_test_server_with_seconds_that_are_no_number",
            [](Bench& bench) { return bench.Tool("tests/support/srt_test_server", {"--seconds", "abc"}); }, 2,
            "srt_test_server: --seconds: \"abc\" is no number from 0.1 to 86400\nusage: ", {}},
        Help("http_test_server_help", "tests/support/http_test_server", "usage: http_test_server --root <folder>"),
        Help("platform_test_server_help", "tests/support/platform_test_server", "usage: platform_test_server"),
        Help("srt_test_server_help", "tests/support/srt_test_server", "usage: srt_test_server"),
        Help("pack_zip_help", "tools/pack_zip/pack_zip", "usage: pack_zip <folder> <archive>"),
        Help("encipher_script_help", "tools/encipher_script/encipher_script", "usage: encipher_script --key-file"),
        {"http_test_server_serving_a_folder_that_does_not_exist",
            [](Bench& bench) {
                return bench.Tool("tests/support/http_test_server", {"--root", "/nonexistent"});
            },
            1, "http_test_server: /nonexistent is not a folder", {}},
        {"http_test_server_with_a_port_file_it_cannot_write",
            [](Bench& bench) {
                return bench.Tool("tests/support/http_test_server",
                    {"--root", bench.folder.Path(), "--port-file", "/nonexistent/port"});
            },
            1, "http_test_server: cannot write the port file /nonexistent/port: No such file or directory", {}},
        {"pack_zip_over_a_link_to_a_file_outside",
            [](Bench& bench) {
                WriteFile(bench.Path("secret.txt"), "not for the patch");
                WriteFile(bench.Path("patch/a.txt"), "a");
                fs::create_symlink("../secret.txt", bench.Path("patch/link.txt"));
                return bench.Tool("tools/pack_zip/pack_zip", {"patch", "patch.zip"});
            },
            1, "pack_zip: refused patch/link.txt: it is a link",
            [](Bench& bench, const ProgramRun&) {
                EXPECT_FALSE(fs::exists(bench.Path("patch.zip")));
                EXPECT_FALSE(fs::exists(bench.Path("patch.zip.partial")));
            }},
        {"encipher_script_with_its_input_as_output",
            [](Bench& bench) {
                WriteFile(bench.Path("script.key"), "the key 12345678\n");
                WriteFile(bench.Path("main.lua"), "print('plain')\n");
                return bench.Tool("tools/encipher_script/encipher_script",
                    {"--key-file", "script.key", "--sign", "Brinmoor", "main.lua", "./main.lua"});
            },
            1, "encipher_script: refused: the output ./main.lua is the input",
            [](Bench& bench, const ProgramRun&) {
                EXPECT_EQ("print('plain')\n", ReadFile(bench.Path("main.lua")));
            }},
    };
}

class ProgramsSlowTest : public testing::TestWithParam<Row>
{};

TEST_P(ProgramsSlowTest, AnswerWithTheirExitCodeAndALineThatSaysWhy)
{
    Bench bench;
    const ProgramRun run = TestSupport::RunProgram(GetParam().attempt(bench));
    SCOPED_TRACE(run.output);
    ASSERT_FALSE(run.timedOut);
    if (GetParam().exitCode)
        EXPECT_EQ(GetParam().exitCode, run.exitCode);
    else
        EXPECT_NE(std::optional<int>(0), run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find(GetParam().says));
    if (GetParam().then)
        GetParam().then(bench, run);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramsSlowTest, testing::ValuesIn(Rows()),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
}
