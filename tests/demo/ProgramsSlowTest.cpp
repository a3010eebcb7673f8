// The programs as a person runs them by hand, and misuses them: each row is
// one thing tried against the real program of this build, and what it must
// answer with (its exit code and a line that says what happened).
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"
#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::HttpReply;
using TestSupport::ProgramCommand;
using TestSupport::ProgramRun;

// Runs each built program of this build against one setup and checks how it answers misuse, bad
// input or interruption. Each Row's attempt prepares a fresh Bench, which is its own temporary
// folder plus an HTTP test server, and returns a ProgramCommand. The one parameterized test runs
// that command with TestSupport::RunProgram, fails on a timeout, compares the exit code and
// searches the output for the row's text, then calls the row's optional then check with the same
// bench and run. Helpers build the shared setups: a Patchwell installation pointed at the server,
// the game with its launch token, a tool from the build folder, and enciphered scripts. A command
// may carry signalWhen and signal, so that a run is interrupted once a condition on the bench
// becomes true.
const std::string kBuild = DEMO_BUILD_DIR;

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as the text <missing>. Callers compare against it to show
    // that a file was never written, for example launches.txt when no game started.
    if (!file)
        return "<missing>";
    // Binary mode and the stream iterator return the bytes unchanged, so line endings and trailing
    // newlines count in every comparison.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What a row works with: a folder of its own, a content server, and the way
// to start each program there.
struct Bench
{
    // Each bench has its own folder, so rows never see one another's files. Every program runs
    // with this folder as its working folder.
    TestSupport::TempFolder folder;
    // Serves the routes that rows register with Serve and records the requests, which Asked and
    // RequestCount read.
    TestSupport::HttpTestServer server;

    // Joins a name to the bench folder. The name may hold subfolders.
    fs::path Path(const std::string& name) const { return fs::path(folder.Path()) / name; }
    // Whether a piece of `name`, written beside it before it takes its place, is there.
    bool HasPieceOf(const std::string& name) const
    {
        // With an error code the directory iterator does not throw. A failed listing or step ends
        // the scan and counts as no piece found.
        std::error_code error;
        // A match is any entry named .NAME.<anything>.partial. For big.zip, an entry called
        // .big.zip.x1.partial counts and big.zip itself does not.
        for (fs::directory_iterator it(folder.Path(), error), end; !error && it != end; it.increment(error))
            if (const auto entry = it->path().filename().string();
                entry.starts_with("." + name + ".") && entry.ends_with(".partial"))
                return true;
        return false;
    }

    // Patchwell with the stand-in game (which records its starts in
    // "launches.txt") in an installation whose configuration points at the server.
    ProgramCommand Patchwell(const std::string& configuration)
    {
        fs::copy_file(kBuild + "/updater/Patchwell", Path("Patchwell"));
        fs::copy_file(STANDIN_GAME_EXECUTABLE, Path("game"));
        // An empty configuration writes no Patchwell.ccfg at all. This is how the row without a
        // configuration is set up.
        if (!configuration.empty())
            WriteFile(Path("Patchwell.ccfg"), configuration);
        ProgramCommand command;
        command.program = Path("Patchwell");
        command.folder = folder.Path();
        return command;
    }
    std::string PatchConfiguration() const
    {
        // Names game as the program to start, download as the temporary folder, the server's
        // /patch as the base URL and list.txt as the remote list. A list registered as list.txt
        // through Serve is therefore asked for as GET /patch/list.txt.
        return "exe=game\ntempdir=download\npath=" + server.Url("/patch") + "\nversion_check=list.txt\n";
    }
    // Routes go under /patch/ to match the path in PatchConfiguration.
    void Serve(const std::string& name, HttpReply reply) { server.Route("GET", "/patch/" + name, std::move(reply)); }
    void Serve(const std::string& name, std::string body, int status = 200)
    {
        // Builds a plain reply from a body and a status. The status is 200 unless the row asks for
        // another, such as 404.
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        Serve(name, reply);
    }
    // Whether the server has been asked for that path.
    bool Asked(const std::string& path) const
    {
        // Scans every recorded request. It is used as a signalWhen condition, so the signal goes
        // only after the program has asked for that path.
        for (const auto& request : server.Requests())
            if (request.path == path)
                return true;
        return false;
    }

    // `game` with the launch token, as Patchwell starts it, in the folder.
    ProgramCommand Game(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {})
    {
        ProgramCommand command;
        // Runs the build's own game, not a copy, with the bench folder as its working folder. That
        // is where it finds SelvaneLua and writes its files.
        command.program = kBuild + "/client/app/game";
        // The default launch token as the only argument makes the game run as it does when
        // Patchwell starts it. UpdaterNotStarted clears the arguments to take the other path.
        command.arguments = {std::string(os::kDefaultLaunchToken)};
        command.folder = folder.Path();
        // VELMORA_LAUNCH_TOKEN is listed with nullopt to leave it unset, so the token comes from
        // the argument alone. Every game run gets VELMORA_ENGINE_UNPACED set to 1.
        command.environment = {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_ENGINE_UNPACED", "1"}};
        // The row's variables come after these two defaults. This lets BadVariable add
        // VELMORA_LAUNCH_TOKEN with a bad value.
        command.environment.insert(command.environment.end(), environment.begin(), environment.end());
        return command;
    }

    ProgramCommand Tool(const std::string& path, std::vector<std::string> arguments)
    {
        ProgramCommand command;
        // A tool is named by its path under the build folder, for example tools/pack_zip/pack_zip.
        command.program = kBuild + "/" + path;
        command.arguments = std::move(arguments);
        command.folder = folder.Path();
        // Tools get a ten-second limit; other commands keep ProgramCommand's own limit. The test
        // fails any run that reports it timed out.
        command.limit = 10s;
        return command;
    }
};

// One table entry: its setup, the exit code and text it must produce, and any further checks on
// the bench afterwards.
struct Row
{
    // The name also becomes the test's parameter name. gtest therefore needs it unique and made
    // only of letters, digits and underscores.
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

// Found by argument-dependent lookup, so gtest prints a row by its name in messages instead of as
// raw bytes.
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
    // The list names a.txt with value 2, which gives the updater a file to download.
    bench.Serve("list.txt", "./a.txt,2\n");
    HttpReply stalled;
    // A stalled reply never completes, so the download stays in progress until the signal arrives.
    stalled.stall = true;
    bench.Serve("a.txt", stalled);
    WriteFile(bench.Path("a.txt"), "old a");
    ProgramCommand command = bench.Patchwell(bench.PatchConfiguration());
    // The signal goes only once the server has seen the request for a.txt, so the updater is
    // inside that download when it is stopped. The bench is captured by reference and is kept by
    // the test until all checks are done.
    command.signalWhen = [&bench] { return bench.Asked("/patch/a.txt"); };
    command.signal = signal;
    return command;
}

void StoppedAtOnceLeavingTheInstallationAsItWas(Bench& bench, const ProgramRun& run)
{
    // Without a signal time the timing check below cannot run, so ASSERT ends the check here.
    ASSERT_TRUE(run.signalledAt);
    // The difference is the time from the signal to the exit. Staying under three seconds means
    // the stalled transfer was abandoned rather than waited out.
    EXPECT_LT(run.took - *run.signalledAt, 3s) << "the transfer ends at once";
    NoGameStarted(bench, run);
    // The installed file keeps its old text, so an interrupted update leaves it as it was.
    EXPECT_EQ("old a", ReadFile(bench.Path("a.txt")));
    // The throwing form of is_empty fails when the folder does not exist. This check therefore
    // also needs the updater to have made its download folder.
    EXPECT_TRUE(fs::is_empty(bench.Path("download"))) << "no partial file stays behind";
}

// The row's game installation: a folder with the game's scripts (none when empty).
ProgramCommand GameWithMain(Bench& bench, const std::string& main,
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {})
{
    // With an empty main no script is written and no SelvaneLua folder exists, which the
    // missing-script row needs.
    if (!main.empty())
        WriteFile(bench.Path("SelvaneLua/main.lua"), main);
    return bench.Game(std::move(environment));
}

// A game whose scripts end it at once, with one variable of the environment
// set to a bad value: it says so and goes on with the default.
Row BadVariable(const char* name, const char* variable, const char* value, const std::string& warning)
{
    // The script ends the game at once. The run then exits 0, and the warning about the variable
    // is the only thing checked.
    return {name,
        [variable, value](Bench& bench) {
            return GameWithMain(bench, "cc.Director:getInstance():endToLua()\n", {{variable, value}});
        },
        0, warning,
        [warning](Bench&, const ProgramRun& run) {
            // find and rfind agree only when the text occurs at most once. Together with the row's
            // says check, this means exactly once.
            EXPECT_EQ(run.output.find(warning), run.output.rfind(warning)) << "one warning";
        }};
}

// "--help": the usage on standard output, and 0.
Row Help(const char* name, const char* program, const char* usage)
{
    // The usage fragment may appear anywhere in the output, and the exit code must be 0.
    return {name, [program](Bench& bench) { return bench.Tool(program, {"--help"}); }, 0, usage, {}};
}

// A copy of the game started without the launch token, so that it starts the
// updater beside it: none when `updater` is empty, else a file that holds it.
Row UpdaterNotStarted(const char* name, std::string updater, std::string reason)
{
    return {name,
        [updater](Bench& bench) {
            // The game is copied into the bench folder so it looks for the updater beside itself,
            // at the bench's Patchwell path.
            fs::copy_file(kBuild + "/client/app/game", bench.Path("game"));
            if (!updater.empty())
                WriteFile(bench.Path("Patchwell"), updater);
            ProgramCommand command = bench.Game();
            // The program is the copy, not the build's game. Without arguments the launch token is
            // absent, so the game tries to start the updater.
            command.program = bench.Path("game");
            command.arguments.clear();
            return command;
        },
        1, "game: the updater could not be started: ",
        [reason](Bench& bench, const ProgramRun& run) {
            // The reason must follow the updater's full path and end its line, for example
            // .../Patchwell: No such file or directory and a newline.
            EXPECT_NE(std::string::npos, run.output.find(bench.Path("Patchwell").string() + ": " + reason + "\n"));
        }};
}

// The demo's installation, its content host out of reach, at a trace level
// (nullopt: the variable unset).
ProgramCommand DemoWithoutItsContentHost(Bench& bench, std::optional<std::string> traceLevel)
{
    // Copies the installed demo tree into the bench folder, so the game finds its scripts and
    // settings there.
    fs::copy(DEMO_INSTALL_DIR, bench.folder.Path(), fs::copy_options::recursive);
    // Both content host variables point at port 1 on loopback, so the content host cannot be
    // reached. A nullopt trace level leaves the variable unset.
    return bench.Game({{"VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1"}, {"VELMORA_CONTENT_HOST", "http://127.0.0.1:1"},
        {"VELMORA_TRACE_LEVEL", std::move(traceLevel)}});
}

void EachFailureToldOnceAsAWarning(Bench&, const ProgramRun& run)
{
    // Each warning must appear once. The first check rules out npos, and find and rfind meet only
    // for a single occurrence.
    for (const std::string warning :
        {"WARNING: Selvane::Environment::TakeLocalCopy - the settings could not be downloaded (",
            "WARNING: Selvane::PatchMgr::OnDownloadError - the content sync failed, tried "})
    {
        EXPECT_NE(std::string::npos, run.output.find(warning)) << warning;
        EXPECT_EQ(run.output.find(warning), run.output.rfind(warning)) << warning;
    }
    // At level 3, which shows warnings and errors, a line from DownloadMgr means a single try was
    // told above information level. Any such line fails the row.
    EXPECT_EQ(std::string::npos, run.output.find("DownloadMgr: ")) << "each try is information";
}

// A main script that requires the lobby's module, which encipher_script made
// with the sign and "right.key"; the game reads its key from `gameKey`.
ProgramCommand RequiringAnEncipheredModule(Bench& bench, const std::string& sign, const std::string& gameKey)
{
    // encipher_script always uses right.key, and gameKey picks which of the two files the game
    // reads.
    WriteFile(bench.Path("right.key"), "the right key 123\n");
    WriteFile(bench.Path("wrong.key"), "another key 45678\n");
    WriteFile(bench.Path("Lobby.lua"), "release_print('the lobby module of this client, deciphered')\nreturn {}\n");
    // main.lua requires SelvaneLua.Lobby. No plain Lobby.lua is placed under SelvaneLua, only the
    // enciphered SelvaneLua/Lobby.luac made below.
    WriteFile(bench.Path("SelvaneLua/main.lua"), "require('SelvaneLua.Lobby')\n");
    // The module is enciphered during setup by a real run of the tool. A failure there is reported
    // together with the tool's output.
    const ProgramRun enciphered = TestSupport::RunProgram(bench.Tool("tools/encipher_script/encipher_script",
        {"--key-file", "right.key", "--sign", sign, "Lobby.lua", "SelvaneLua/Lobby.luac"}));
    EXPECT_EQ(0, enciphered.exitCode) << enciphered.output;
    // The key path is absolute, so it does not depend on the game's working folder.
    return bench.Game({{"VELMORA_SCRIPT_KEY_FILE", bench.Path(gameKey).string()}});
}

// The cause is the first thing the error says, on its one line.
std::function<void(Bench&, const ProgramRun&)> ErrorLineIs(const std::string& line)
{
    // The expected error must fill a whole line after the [LUA ERROR] prefix. Finding no not found
    // shows that the module was located. Finding no deciphered shows that the module's own print
    // never ran.
    return [line](Bench&, const ProgramRun& run) {
        EXPECT_NE(std::string::npos, run.output.find("[LUA ERROR] " + line + "\n"));
        EXPECT_EQ(std::string::npos, run.output.find("not found"));
        EXPECT_EQ(std::string::npos, run.output.find("deciphered"));
    };
}

// encipher_script in a folder with a key file "script.key", a script
// "main.lua" and a folder "scripts", asked to do what it cannot.
Row EncipherScriptFails(const char* name, std::string keyFile, std::string input, std::string output, std::string says)
{
    // Every case writes the same key, script and folder, so only the arguments differ and each
    // case fails for one cause. All of them expect exit code 1.
    return {name,
        [keyFile, input, output](Bench& bench) {
            WriteFile(bench.Path("script.key"), "the key 12345678\n");
            WriteFile(bench.Path("main.lua"), "print('plain')\n");
            fs::create_directory(bench.Path("scripts"));
            return bench.Tool("tools/encipher_script/encipher_script",
                {"--key-file", keyFile, "--sign", "Brinmoor", input, output});
        },
        1, says, {}};
}

// A port nothing listens on now: the system's pick, given back.
int FreePort()
{
    // Binding to a zero port lets the system choose a free loopback port, and getsockname reads
    // back which one it chose.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // address{} leaves sin_port at 0, which asks bind for any free port.
    EXPECT_EQ(0, ::bind(probe, reinterpret_cast<sockaddr*>(&address), size));
    EXPECT_EQ(0, ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size));
    ::close(probe);
    // The socket is closed before the port is returned, so the server under test can bind the
    // port. ntohs converts it to host order.
    return ntohs(address.sin_port);
}

// A file of pseudo-random bytes, which packs slowly at the best compression.
void WriteNoise(const fs::path& path, std::size_t size)
{
    // The fixed seed of 7 gives the same bytes on every run.
    std::mt19937_64 noise(7);
    std::string bytes(size, '\0');
    // Eight bytes per draw: for 48 << 20, which is 50331648 bytes, that makes 6291456 draws. A
    // tail shorter than eight bytes stays zero.
    for (std::size_t i = 0; i + 8 <= size; i += 8)
    {
        const std::uint64_t word = noise();
        // The word's bytes are copied in the machine's own order.
        std::memcpy(bytes.data() + i, &word, 8);
    }
    WriteFile(path, bytes);
}

// The table is built when the suite is instantiated. Each entry is either written out here or made
// by one of the helpers above.
std::vector<Row> Rows()
{
    return {
        {"patchwell_interrupted_in_a_stalled_list_fetch",
            [](Bench& bench) {
                // The list itself stalls, so the interrupt lands before any file is known. The
                // then check below therefore expects no file updated.
                HttpReply stalled;
                stalled.stall = true;
                bench.Serve("list.txt", stalled);
                ProgramCommand command = bench.Patchwell(bench.PatchConfiguration());
                // SIGINT goes only after the list has been requested, so the updater is waiting
                // inside that fetch.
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
            "stopped: 0 files updated, 1 not (updated next run); the game is not started",
            StoppedAtOnceLeavingTheInstallationAsItWas},
        {"patchwell_terminated_in_a_download",
            [](Bench& bench) { return StoppedInADownload(bench, SIGTERM); }, 1,
            "stopped: 0 files updated, 1 not (updated next run); the game is not started",
            StoppedAtOnceLeavingTheInstallationAsItWas},
        {"patchwell_with_a_tempdir_outside_the_installation",
            [](Bench& bench) {
                // A tempdir outside the installation must be refused before any request. The then
                // check confirms this with a request count of zero.
                bench.Serve("list.txt", "./a.txt,1\n");
                return bench.Patchwell(
                    "exe=game\ntempdir=/nonexistent/velmora-dl\npath=" + bench.server.Url("/patch") + "\n");
            },
            1,
            "Patchwell: \"tempdir=/nonexistent/velmora-dl\" in Patchwell.ccfg names no folder inside the "
            "installation (it leads out of the installation): nothing is updated\n",
            [](Bench& bench, const ProgramRun& run) {
                EXPECT_EQ(0u, bench.server.RequestCount());
                EXPECT_EQ(run.output.find("tempdir"), run.output.rfind("tempdir")) << "one line";
                // /nonexistent is absolute. A folder named nonexistent inside the bench would mean
                // the path had been joined onto the installation.
                EXPECT_FALSE(fs::exists(bench.Path("nonexistent"))) << "no folder made in the installation";
            }},
        {"patchwell_with_an_exe_outside_its_folder",
            [](Bench& bench) { return bench.Patchwell("exe=../game\ntempdir=download\n"); }, 1,
            "Patchwell:遊戲重啟發生錯誤: \"exe=../game\" in Patchwell.ccfg is refused (it leads out of the "
            "installation): no game to start",
            NoGameStarted},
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
                // An HTML page is served as the list, and the local list holds a.txt at 1. The
                // check can then confirm that the local list is kept unchanged.
                bench.Serve("list.txt", "<html>\n<body>Welcome</body>\n</html>\n");
                WriteFile(bench.Path("a.txt"), "a of value 1");
                WriteFile(bench.Path("local_list.txt"), "./a.txt,1\n");
                return bench.Patchwell(bench.PatchConfiguration());
            },
            0, "line 1 is markup, not a \"name,value\" entry: <html>",
            [](Bench& bench, const ProgramRun& run) {
                EXPECT_NE(std::string::npos, run.output.find("refused the file list " + bench.server.Url("/patch/list.txt")));
                EXPECT_NE(std::string::npos,
                    run.output.find("no file updated: the file list was not fetched (fetched again next run)"));
                // The local list keeps its old text and no list.txt is saved, so the list is
                // fetched again on the next run.
                EXPECT_EQ("./a.txt,1\n", ReadFile(bench.Path("local_list.txt")));
                EXPECT_EQ("<missing>", ReadFile(bench.Path("list.txt")));
            }},
        {"patchwell_with_a_file_the_server_lacks",
            [](Bench& bench) {
                // missing.txt answers 404 with an HTML body. That body must not be taken as the
                // file, while a.txt must still be updated.
                bench.Serve("list.txt", "./a.txt,1\n./missing.txt,1\n");
                bench.Serve("a.txt", "new a");
                bench.Serve("missing.txt", "<html>no such file</html>", 404);
                return bench.Patchwell(bench.PatchConfiguration());
            },
            0, "1 file updated, 1 failed (fetched again next run)",
            [](Bench& bench, const ProgramRun& run) {
                EXPECT_NE(std::string::npos, run.output.find("cannot fetch " + bench.server.Url("/patch/missing.txt")));
                // The check treats the name followed by a bracket as the sign of a progress bar.
                // None may be drawn for the file that failed.
                EXPECT_EQ(std::string::npos, run.output.find("missing.txt [")) << "a failed file shows no bar";
                EXPECT_EQ("new a", ReadFile(bench.Path("a.txt")));
            }},
        // A folder where a download goes, in the updater's own download
        // folder (an earlier release's, or one a killed run made): it goes,
        // and the file comes, rather than failing every run.
        {"patchwell_where_a_folder_stands_where_a_download_goes",
            [](Bench& bench) {
                bench.Serve("list.txt", "./a.txt,1\n");
                bench.Serve("a.txt", "new a");
                // in_the_way keeps the folder from being empty, so clearing it takes a recursive
                // removal and not a plain one.
                fs::create_directories(bench.Path("download/a.txt/in_the_way"));
                return bench.Patchwell(bench.PatchConfiguration());
            },
            0, "1 file updated\n",
            [](Bench& bench, const ProgramRun&) { EXPECT_EQ("new a", ReadFile(bench.Path("a.txt"))); }},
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
                // The script is enciphered with right.key, but the game is given wrong.key.
                WriteFile(bench.Path("right.key"), "the right key 123\n");
                WriteFile(bench.Path("wrong.key"), "another key 45678\n");
                WriteFile(bench.Path("plain.lua"), "release_print('deciphered')\n");
                // SelvaneLua is made first because encipher_script does not make a missing output
                // folder, as a later row shows.
                fs::create_directories(bench.Path("SelvaneLua"));
                const ProgramRun enciphered = TestSupport::RunProgram(bench.Tool("tools/encipher_script/encipher_script",
                    {"--key-file", "right.key", "--sign", "Brinmoor", "plain.lua", "SelvaneLua/main.luac"}));
                // A failed enciphering is reported with the tool's output, but the row still runs.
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
            "WARNING: VELMORA_TRACE_LEVEL=\"abc\" is not a trace level from 1 to 4: level 3 (warnings and errors) is used"),
        BadVariable("game_with_trace_level_9", "VELMORA_TRACE_LEVEL", "9",
            "WARNING: VELMORA_TRACE_LEVEL=\"9\" is not a trace level from 1 to 4: level 3 (warnings and errors) is used"),
        BadVariable("game_with_frames_minus_one", "VELMORA_ENGINE_FRAMES", "-1",
            "WARNING: VELMORA_ENGINE_FRAMES=\"-1\" is not a whole number of frames: the frames are not counted"),
        BadVariable("game_with_frames_abc", "VELMORA_ENGINE_FRAMES", "abc",
            "WARNING: VELMORA_ENGINE_FRAMES=\"abc\" is not a whole number of frames: the frames are not counted"),
        BadVariable("game_with_a_key_file_that_does_not_exist", "VELMORA_SCRIPT_KEY_FILE", "/nonexistent/script.key",
            "WARNING: VELMORA_SCRIPT_KEY_FILE=\"/nonexistent/script.key\" cannot be read (No such file or directory): "
            "the built-in key is used instead"),
        // At trace level 3 each failure is told once, as a warning; level 3
        // is what the game shows when no level is asked for.
        {"game_whose_content_host_cannot_be_reached",
            [](Bench& bench) { return DemoWithoutItsContentHost(bench, "3"); }, 0,
            "demo ended: the roads that failed: ", EachFailureToldOnceAsAWarning},
        {"game_whose_content_host_cannot_be_reached_without_a_trace_level",
            [](Bench& bench) { return DemoWithoutItsContentHost(bench, std::nullopt); }, 0,
            "demo ended: the roads that failed: ", EachFailureToldOnceAsAWarning},
        // A level asked for is still the one used: errors only, and the
        // scripts' own lines.
        {"game_whose_content_host_cannot_be_reached_at_trace_level_4",
            [](Bench& bench) { return DemoWithoutItsContentHost(bench, "4"); }, 0,
            "demo ended: the roads that failed: ",
            [](Bench&, const ProgramRun& run) { EXPECT_EQ(std::string::npos, run.output.find("WARNING: ")); }},
        UpdaterNotStarted("game_without_the_launch_token_and_no_updater_beside_it", "", "No such file or directory"),
        UpdaterNotStarted("game_without_the_launch_token_beside_an_updater_it_cannot_run", "not a program",
            "Permission denied"),
        // Run as root, the permission bits of a read-only folder bind nobody:
        // a folder where the file must go makes the write fail for everyone.
        {"game_in_a_folder_where_its_settings_cannot_be_written",
            [](Bench& bench) {
                // UserDefault.xml is made a folder that holds an entry, so writing the settings
                // file there fails with Is a directory.
                fs::create_directories(bench.Path("UserDefault.xml/in_the_way"));
                // The script saves three values in one run, yet the check wants one cannot write
                // line. A repeated failure is therefore told only once.
                return GameWithMain(bench,
                    "local files = Selvane.GetFileMgr()\n"
                    "files:SaveGameData('a', '1') files:SaveGameData('b', '2') files:SaveGameData('c', '3')\n"
                    "cc.Director:getInstance():endToLua()\n");
            },
            0, "UserDefault: cannot write \"",
            [](Bench& bench, const ProgramRun& run) {
                const std::string line =
                    "UserDefault: cannot write \"" + bench.Path("UserDefault.xml").string() + "\": Is a directory\n";
                EXPECT_NE(std::string::npos, run.output.find(line));
                EXPECT_EQ(run.output.find("cannot write"), run.output.rfind("cannot write")) << "told once";
            }},
        {"game_whose_login_callback_table_lacks_a_function",
            [](Bench& bench) {
                // OnConnectFailed is a string, not a function. With the trace level unset, the
                // game's default level must still show the warning.
                return GameWithMain(bench,
                    "Selvane.GetNetComp():RegisterCallback({OnConnected = function() end, OnConnectFailed = 'no'})\n"
                    "cc.Director:getInstance():endToLua()\n",
                    {{"VELMORA_TRACE_LEVEL", std::nullopt}});
            },
            0,
            "WARNING: Selvane::NetComp::RegisterCallback - the login callback table is refused: its "
            "\"OnConnectFailed\" is no function",
            [](Bench&, const ProgramRun& run) {
                // The table is refused once, and the warning must not repeat.
                EXPECT_EQ(run.output.find("login callback table"), run.output.rfind("login callback table"));
            }},
        {"game_requiring_a_module_enciphered_with_another_key",
            [](Bench& bench) { return RequiringAnEncipheredModule(bench, "Brinmoor", "wrong.key"); }, 1,
            "[LUA ERROR] SelvaneLua/Lobby.luac: ",
            ErrorLineIs("SelvaneLua/Lobby.luac: enciphered chunk fails its length check (wrong key or damaged file)")},
        {"game_requiring_a_module_enciphered_with_another_sign",
            [](Bench& bench) { return RequiringAnEncipheredModule(bench, "Otherway", "right.key"); }, 1,
            "[LUA ERROR] SelvaneLua/Lobby.luac: ",
            ErrorLineIs("SelvaneLua/Lobby.luac: chunk is no Lua text and lacks the sign (enciphered with another "
                        "sign, or damaged file)")},
        {"platform_test_server_with_a_verify_code_that_is_no_number",
            [](Bench& bench) {
                // Both test servers exit with 2 on a bad argument and print their usage after the
                // message.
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
                // The port file's folder does not exist, so writing the port file fails and the
                // server exits with 1.
                return bench.Tool("tests/support/http_test_server",
                    {"--root", bench.folder.Path(), "--port-file", "/nonexistent/port"});
            },
            1, "http_test_server: cannot write the port file /nonexistent/port: No such file or directory", {}},
        {"http_test_server_on_a_port_of_the_command_line",
            [](Bench& bench) {
                // The port is one the system has just given out, passed explicitly to show that
                // --port is used.
                const int port = FreePort();
                ProgramCommand command = bench.Tool("tests/support/http_test_server",
                    {"--root", bench.folder.Path(), "--port", std::to_string(port), "--port-file", "port"});
                // SIGTERM goes once the port file exists. An exit code of 0 means that SIGTERM
                // ends the server as a normal stop.
                command.signalWhen = [&bench] { return ReadFile(bench.Path("port")) != "<missing>"; };
                command.signal = SIGTERM;
                return command;
            },
            0, "http://127.0.0.1:",
            [](Bench& bench, const ProgramRun& run) {
                const std::string port = ReadFile(bench.Path("port"));
                EXPECT_EQ("http://127.0.0.1:" + port.substr(0, port.size() - 1) + "/\n", run.output);
            }},
        {"http_test_server_on_a_port_in_use",
            [](Bench& bench) {
                // The bench's own server already holds this port, so listening on it must fail
                // with Address already in use.
                return bench.Tool("tests/support/http_test_server",
                    {"--root", bench.folder.Path(), "--port", std::to_string(bench.server.Port())});
            },
            1, "http_test_server: cannot listen on 127.0.0.1:",
            [](Bench& bench, const ProgramRun& run) {
                EXPECT_NE(std::string::npos,
                    run.output.find(std::to_string(bench.server.Port()) + ": Address already in use"));
            }},
        {"pack_zip_interrupted",
            [](Bench& bench) {
                // 48 << 20 is 50331648 bytes of noise. The signal waits until a piece of big.zip
                // appears, so pack_zip is stopped while it writes.
                WriteNoise(bench.Path("patch/big.bin"), 48 << 20);
                ProgramCommand command = bench.Tool("tools/pack_zip/pack_zip", {"patch", "big.zip"});
                command.signalWhen = [&bench] { return bench.HasPieceOf("big.zip"); };
                command.signal = SIGINT;
                return command;
            },
            1, "pack_zip: stopped: big.zip is not written",
            [](Bench& bench, const ProgramRun& run) {
                EXPECT_TRUE(run.signalledAt);
                // After the stop, neither the archive nor its piece may remain.
                EXPECT_FALSE(fs::exists(bench.Path("big.zip")));
                EXPECT_FALSE(bench.HasPieceOf("big.zip"));
            }},
        {"pack_zip_into_a_folder_that_does_not_exist",
            [](Bench& bench) {
                // The source folder exists and holds a file, so the only failure is the archive's
                // missing folder.
                WriteFile(bench.Path("patch/a.txt"), "a");
                return bench.Tool("tools/pack_zip/pack_zip", {"patch", "/nonexistent/dir/out.zip"});
            },
            1, "pack_zip: cannot create /nonexistent/dir/out.zip: No such file or directory", {}},
        {"pack_zip_of_a_folder_that_does_not_exist",
            [](Bench& bench) { return bench.Tool("tools/pack_zip/pack_zip", {"/nonexistent", "out.zip"}); }, 1,
            "pack_zip: /nonexistent is not a folder: No such file or directory", {}},
        EncipherScriptFails("encipher_script_with_a_key_file_that_does_not_exist", "/nonexistent/script.key",
            "main.lua", "main.luac",
            "encipher_script: cannot read the key file /nonexistent/script.key: No such file or directory"),
        EncipherScriptFails("encipher_script_of_a_folder", "script.key", "scripts", "main.luac",
            "encipher_script: cannot read scripts: Is a directory"),
        EncipherScriptFails("encipher_script_into_a_folder_that_does_not_exist", "script.key", "main.lua",
            "/nonexistent/main.luac", "encipher_script: cannot write /nonexistent/main.luac: No such file or directory"),
        {"pack_zip_over_a_link_to_a_file_outside",
            [](Bench& bench) {
                WriteFile(bench.Path("secret.txt"), "not for the patch");
                WriteFile(bench.Path("patch/a.txt"), "a");
                // The link target is resolved from the link's own folder, so patch/link.txt leads
                // to patch/../secret.txt, outside the packed folder.
                fs::create_symlink("../secret.txt", bench.Path("patch/link.txt"));
                return bench.Tool("tools/pack_zip/pack_zip", {"patch", "patch.zip"});
            },
            1, "pack_zip: refused patch/link.txt: it is a link",
            [](Bench& bench, const ProgramRun&) {
                // A refused link leaves no archive and no piece of one behind.
                EXPECT_FALSE(fs::exists(bench.Path("patch.zip")));
                EXPECT_FALSE(bench.HasPieceOf("patch.zip"));
            }},
        {"encipher_script_with_its_input_as_output",
            [](Bench& bench) {
                WriteFile(bench.Path("script.key"), "the key 12345678\n");
                WriteFile(bench.Path("main.lua"), "print('plain')\n");
                // ./main.lua names the same file as main.lua but is spelled differently. The
                // refusal must therefore compare paths, not argument text.
                return bench.Tool("tools/encipher_script/encipher_script",
                    {"--key-file", "script.key", "--sign", "Brinmoor", "main.lua", "./main.lua"});
            },
            1, "encipher_script: refused: the output ./main.lua is the input",
            [](Bench& bench, const ProgramRun&) {
                // The input keeps its plain text, so nothing was written over it.
                EXPECT_EQ("print('plain')\n", ReadFile(bench.Path("main.lua")));
            }},
    };
}

// A parameterized fixture with no state of its own. Each test builds its own Bench.
class ProgramsSlowTest : public testing::TestWithParam<Row>
{};

TEST_P(ProgramsSlowTest, AnswerWithTheirExitCodeAndALineThatSaysWhy)
{
    // Built in the test body, so each row starts with a fresh folder and server. The bench
    // outlives the run, so signalWhen conditions that hold a reference to it stay valid.
    Bench bench;
    const ProgramRun run = TestSupport::RunProgram(GetParam().attempt(bench));
    // Every failure below prints the program's whole output.
    SCOPED_TRACE(run.output);
    // A timed-out run ends the row before the exit code and output checks.
    ASSERT_FALSE(run.timedOut);
    // A row without an exit code passes whenever the run's code differs from 0.
    if (GetParam().exitCode)
        EXPECT_EQ(GetParam().exitCode, run.exitCode);
    else
        EXPECT_NE(std::optional<int>(0), run.exitCode);
    // says is a substring search, so a row names only the telling part of a line.
    EXPECT_NE(std::string::npos, run.output.find(GetParam().says));
    // then runs only when it is set. Help rows and several others leave it empty.
    if (GetParam().then)
        GetParam().then(bench, run);
}

// Each row's name becomes its test name, for example
// Rows/ProgramsSlowTest.AnswerWithTheirExitCodeAndALineThatSaysWhy/pack_zip_interrupted.
INSTANTIATE_TEST_SUITE_P(Rows, ProgramsSlowTest, testing::ValuesIn(Rows()),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
}
