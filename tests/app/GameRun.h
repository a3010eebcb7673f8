#pragma once

// The real `game`, and the real `Patchwell` beside it, started in an
// installation as a user or the updater starts them: what the program tests
// of the start share.
#include "os/LaunchToken.h"
#include "os/StoppedRuns.h"

#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace GameTest
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An entry script that ends the engine at once.
inline constexpr const char* kEndAtOnce = "cc.Director:getInstance():endToLua()\n";

inline constexpr const char* kUnshare = "/usr/bin/unshare";
inline const std::vector<std::string> kSandbox{"--pid", "--fork", "--mount-proc", "--kill-child"};

// The environment of a run: no content server to reach, the engine unpaced.
inline std::vector<std::pair<std::string, std::optional<std::string>>> QuietEnvironment()
{
    return {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_ENGINE_UNPACED", "1"}, {"VELMORA_TRACE_LEVEL", "3"},
        {"VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1"}, {"VELMORA_CONTENT_HOST", "http://127.0.0.1:1"}};
}

// The game of this build started in `folder` as the updater starts it, its
// scripts ending the engine at once.
inline TestSupport::ProgramCommand GameIn(const std::string& folder, bool sandboxed = false)
{
    TestSupport::ProgramCommand command;
    command.program = GAME_EXECUTABLE;
    command.arguments = {std::string(os::kDefaultLaunchToken)};
    if (sandboxed)
    {
        command.arguments.insert(command.arguments.begin(), command.program);
        command.arguments.insert(command.arguments.begin(), kSandbox.begin(), kSandbox.end());
        command.program = kUnshare;
    }
    command.folder = folder;
    command.environment = QuietEnvironment();
    command.limit = 60s;
    return command;
}

// How a run of the installation's own programs begins.
enum class Start
{
    // The game with the launch token, as the updater starts it.
    Game,
    // The updater, as the game started without the token starts it.
    Patchwell,
    // The game without the token, as a user starts it: it starts the
    // updater, which starts the game with the token.
    Usual,
};

inline const char* StartName(Start start)
{
    switch (start)
    {
    case Start::Game:
        return "game";
    case Start::Patchwell:
        return "Patchwell";
    case Start::Usual:
        return "the usual way";
    }
    return "";
}

inline void PrintTo(Start start, std::ostream* os)
{
    *os << StartName(start);
}

// The game and the updater of this build in the installation (second names
// of them where the file system allows), and the updater's configuration,
// which fetches nothing and starts the game.
inline void InstallPrograms(const std::string& installation)
{
    for (const auto& [program, name] :
        {std::pair{GAME_EXECUTABLE, "game"}, std::pair{PATCHWELL_EXECUTABLE, "Patchwell"}})
    {
        std::error_code error;
        fs::create_hard_link(program, fs::path(installation) / name, error);
        if (error)
            fs::copy_file(program, fs::path(installation) / name);
    }
    std::ofstream(fs::path(installation) / "Patchwell.ccfg") << "exe=game\ntempdir=download\n";
}

// A run of the installation's programs (InstallPrograms), begun as `start`
// says; the updater says its lines without a "game: " in front.
inline TestSupport::ProgramCommand Started(const std::string& installation, Start start)
{
    TestSupport::ProgramCommand command;
    command.folder = installation;
    command.program = installation + (start == Start::Patchwell ? "/Patchwell" : "/game");
    if (start == Start::Game)
        command.arguments = {std::string(os::kDefaultLaunchToken)};
    command.environment = QuietEnvironment();
    command.limit = 60s;
    return command;
}

// The fault library's settings for a run of a program of this build.
inline std::vector<std::pair<std::string, std::optional<std::string>>> Faulted(
    std::vector<std::pair<std::string, std::optional<std::string>>> settings)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings.emplace_back("LD_PRELOAD", FILE_OPERATION_FAULTS);
    // The preload comes before the sanitizer's runtime, which it calls on to.
    settings.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    return settings;
}

inline constexpr uid_t kNobody = 65534;

// The command run as "nobody", whose rights bind it (root's do not).
inline TestSupport::ProgramCommand AsNobody(TestSupport::ProgramCommand command)
{
    command.arguments.insert(
        command.arguments.begin(), {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                       "--clear-groups", command.program});
    command.program = "/usr/bin/setpriv";
    return command;
}

// The hidden names below a folder, as paths relative to it; the record of
// runs is the clean-up's own.
inline std::vector<std::string> HiddenBelow(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if (it->path().filename() == os::kRunRecordName)
        {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().filename().string().starts_with('.'))
            names.push_back(fs::relative(it->path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The installation's record of runs.
inline std::vector<std::string> RecordOf(const TestSupport::TempFolder& installation)
{
    return installation.Snapshot(std::string(os::kRunRecordName));
}
}
