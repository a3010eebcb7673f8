#pragma once

#include "os/TimedVoice.h"

#include <optional>
#include <string>
#include <vector>

// The hand-over between the updater and the client: `game` runs only when the
// updater started it (its whole command line is the launch token) or when
// another `game` of the same executable file started it; otherwise it starts
// `Patchwell` from its own folder and ends.
namespace Quorvel
{
// The decision itself. arguments are the command line's arguments without the
// program; the whole command line is the token only when it is the one argument.
bool MayRun(const std::vector<std::string>& arguments, const std::string& token, bool startedBySameImage);

// The parent process runs the same executable file as this one. A process
// whose executable cannot be read never matches.
bool IsStartedBySameImage();

// "Patchwell" in the folder of the executable.
std::string UpdaterPath(const std::string& ownExecutable);

// Runs the check for this process. None when `game` may run; otherwise the
// exit code after starting the updater: 0 when it started, 1 when it could not
// be started (the reason is printed to standard error) or when a stop came
// before (one line says so, and nothing is started). The updater runs in a
// session of its own, so that it outlives the terminal that `game` may take
// with it. `voice`, the start's, says meanwhile what the start waits on.
std::optional<int> CheckLaunch(int argc, char** argv, os::TimedVoice& voice);
}
