#include "Patchwell/Processes.h"

#include "Patchwell/FileOperations.h"
#include "os/Process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
// The executable a process runs. A replaced or deleted executable (an archive
// unpacked while the game runs replaces its file) still names the path it was
// started from.
std::string ImagePathOf(pid_t process)
{
    std::string path = os::GetProcessImagePath(process);
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

// Visits the processes that run the file at `executablePath` itself. Its
// folder is resolved (the installation may be reached through links), its
// own name is not: a link there leads to a program kept elsewhere, whose
// processes are no game of this installation, so none is visited.
template <typename Visit>
void ForEachMatchingProcess(const std::string& executablePath, Visit visit)
{
    const fs::path given(executablePath);
    std::error_code error;
    const fs::path folder = fs::canonical(given.parent_path().empty() ? "." : given.parent_path(), error);
    if (error || !given.has_filename())
        return;
    // The path the system tells a process's executable by: "/game" in the
    // top folder, not "//game".
    const std::string wanted =
        Join(folder == folder.root_path() ? std::string() : folder.string(), given.filename().string());
    struct stat status
    {};
    if (::lstat(wanted.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const pid_t self = ::getpid();
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        char* rest = nullptr;
        const long pid = std::strtol(name.c_str(), &rest, 10);
        if (*rest != '\0' || pid <= 0 || pid == self)
            continue;
        // Processes of other users, and zombies, have no readable executable link.
        if (ImagePathOf(static_cast<pid_t>(pid)) == wanted)
            visit(static_cast<pid_t>(pid));
    }
}
}

bool IsProcessRunning(const std::string& executablePath)
{
    bool running = false;
    ForEachMatchingProcess(executablePath, [&](pid_t) { running = true; });
    return running;
}

int KillProcessesByName(const std::string& executablePath)
{
    int signalled = 0;
    ForEachMatchingProcess(executablePath, [&](pid_t pid) {
        if (::kill(pid, SIGKILL) == 0)
            ++signalled;
    });
    return signalled;
}

int StartProgram(const std::string& path, const std::vector<std::string>& arguments)
{
    pid_t child = 0;
    // The game is started as the run ends: where the run leads the terminal
    // (`xterm -e ./Patchwell`), the terminal goes with it, and the game must
    // not; the lines the run could not show are the game's to count.
    return os::StartProcess(path, arguments, child, os::Session::OwnWhereLeadingATerminal, os::Outputs::HandedOver);
}
}
