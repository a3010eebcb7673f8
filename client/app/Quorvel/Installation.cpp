#include "Quorvel/Installation.h"

#include "Selvane/CoreStrategy.h"
#include "Selvane/LuaScripts.h"

#include "os/DebugOutput.h"
#include "os/RunPieces.h"
#include "os/SafePath.h"

#include <filesystem>

namespace Quorvel
{
namespace
{
void Say(const std::string& line)
{
    os::OutputDebugString("game: " + line + "\n");
}

bool HasEntryScript(const std::string& folder)
{
    return Selvane::HasLuaScript(folder + "/", Selvane::CoreStrategy::MainScript);
}

// Whether a stopped run set the entry script aside, its place left empty.
bool EntryScriptSetAside(const std::string& folder)
{
    const std::filesystem::path script = std::filesystem::path(folder) / Selvane::CoreStrategy::MainScript;
    int error = 0;
    const os::Folder scripts = os::OpenFolder(script.parent_path(), error);
    if (!scripts)
        return false;
    const std::vector<std::string> names = os::NamesIn(scripts, error);
    for (const std::string& file : Selvane::LuaScriptFiles(script.filename().string()))
        for (const std::string& name : names)
            if (os::IsLeftoverOf(name, file, os::kOldPieceSuffix))
                return true;
    return false;
}
}

bool IsInstallation(const std::string& folder)
{
    if (HasEntryScript(folder) || EntryScriptSetAside(folder))
        return true;
    Say(std::string("the entry script ") + Selvane::CoreStrategy::MainScript + " is missing in " + folder +
        ": it is no installation of the game, so nothing is run and nothing there is changed");
    return false;
}

void ClearStoppedRuns(
    const std::string& folder, const ClearingClock& now, std::optional<std::chrono::steady_clock::time_point> started)
{
    os::Clearing clearing;
    clearing.installation = folder;
    clearing.say = &Say;
    clearing.now = now;
    clearing.started = started;
    clearing.look = !HasEntryScript(folder);
    os::ClearStoppedRuns(clearing);
}
}
