/*
 * Decides whether the current folder is an installation of the game and runs the start-up clean-up
 * of stopped runs there. Both report through SayAtStart; main calls IsInstallation first and runs
 * ClearStoppedRuns only when it passes.
 */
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
bool HasEntryScript(const std::string& folder)
{
    return Selvane::HasLuaScript(folder + "/", Selvane::CoreStrategy::MainScript);
}

// Whether a stopped run set the entry script aside, its place left empty.
bool EntryScriptSetAside(const std::string& folder)
{
    // The folder searched is the one that holds the script, which need not be the installation
    // folder itself.
    const std::filesystem::path script = std::filesystem::path(folder) / Selvane::CoreStrategy::MainScript;
    int error = 0;
    const os::Folder scripts = os::OpenFolder(script.parent_path(), error);
    // A folder that cannot be opened counts as having no set-aside script; the error code is not
    // inspected.
    if (!scripts)
        return false;
    const std::vector<std::string> names = os::NamesIn(scripts, error);
    // Every file name that LuaScriptFiles gives for the script is matched against every entry of
    // the folder, and a single leftover with the old-piece suffix is enough.
    for (const std::string& file : Selvane::LuaScriptFiles(script.filename().string()))
        for (const std::string& name : names)
            if (os::IsLeftoverOf(name, file, os::kOldPieceSuffix))
                return true;
    return false;
}
}

void SayAtStart(const std::string& line)
{
    os::OutputDebugString("game: " + line + "\n");
}

bool IsInstallation(const std::string& folder)
{
    if (HasEntryScript(folder) || EntryScriptSetAside(folder))
        return true;
    SayAtStart(std::string("the entry script ") + Selvane::CoreStrategy::MainScript + " is missing in " + folder +
               ": it is no installation of the game, so nothing is run and nothing there is changed");
    return false;
}

bool ClearStoppedRuns(
    const std::string& folder, const ClearingClock& now, os::TimedVoice* voice, std::function<bool()> stopRequested)
{
    os::Clearing clearing;
    clearing.installation = folder;
    clearing.say = &SayAtStart;
    clearing.now = now;
    clearing.voice = voice;
    clearing.stopRequested = std::move(stopRequested);
    // `look` is set exactly when the entry script is absent, which is the case in which a stopped
    // unpack may have set it aside.
    clearing.look = !HasEntryScript(folder);
    // Only the result's stopped flag decides the answer; any other outcome of the clean-up counts
    // as done.
    return !os::ClearStoppedRuns(clearing).stopped;
}
}
