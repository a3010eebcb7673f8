#include "Quorvel/LaunchCheck.h"

#include "Quorvel/Installation.h"

#include "os/LaunchToken.h"
#include "os/Process.h"
#include "os/StopRequest.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace Quorvel
{
bool MayRun(const std::vector<std::string>& arguments, const std::string& token, bool startedBySameImage)
{
    return startedBySameImage || (arguments.size() == 1 && arguments.front() == token);
}

bool IsStartedBySameImage()
{
    std::string own = os::GetProcessImagePath(getpid());
    return !own.empty() && os::GetProcessImagePath(os::GetParentProcessId()) == own;
}

std::string UpdaterPath(const std::string& ownExecutable)
{
    return (std::filesystem::path(ownExecutable).parent_path() / "Patchwell").string();
}

std::optional<int> CheckLaunch(int argc, char** argv, os::TimedVoice& voice)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (MayRun(arguments, os::LaunchToken(), IsStartedBySameImage()))
        return std::nullopt;

    std::string updater = UpdaterPath(os::GetExecutablePath());
    // The updater runs where a stop no longer reaches it: one that came
    // before is this run's answer, and nothing is handed over.
    if (os::StopRequested())
    {
        SayAtStart("stopped: the updater is not started");
        return 1;
    }
    voice.WaitingOn("starting the updater " + updater);
    pid_t child = 0;
    // `game` ends at once: where it leads its terminal (a terminal window
    // that runs it alone), the terminal goes with it, and the updater runs on,
    // counting the lines the start could not show before its own.
    if (const int error = os::StartProcess(updater, {}, child, os::Session::Own, os::Outputs::HandedOver))
    {
        SayAtStart("the updater could not be started: " + updater + ": " + std::strerror(error));
        return 1;
    }
    // A stop that came while it was being started is passed on: the updater
    // stops at its start, having changed nothing.
    if (os::StopRequested())
        ::kill(child, SIGTERM);
    return 0;
}
}
