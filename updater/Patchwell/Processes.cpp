#include "Patchwell/Processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <unistd.h>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
std::string ReadLink(const std::string& link)
{
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(length));
    // A replaced or deleted executable still names the path it was started from.
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted))
        target.resize(target.size() - kDeleted.size());
    return target;
}

template <typename Visit>
void ForEachMatchingProcess(const std::string& executablePath, Visit visit)
{
    std::error_code error;
    const std::string wanted = fs::weakly_canonical(executablePath, error).string();
    if (error || wanted.empty())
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
        if (ReadLink("/proc/" + name + "/exe") == wanted)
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
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The child gets default dispositions for what the updater ignores or handles.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return error;
}

std::string OwnExecutablePath()
{
    return ReadLink("/proc/self/exe");
}
}
