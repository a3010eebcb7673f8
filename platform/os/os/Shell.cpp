/*
 * Records each shell-open request in one process-wide list behind a mutex, so any thread may add
 * one and a reader gets them all in order.
 */
#include "os/Shell.h"

#include "os/DebugOutput.h"

#include <mutex>

namespace os
{
namespace
{
std::mutex requestsMutex;
std::vector<ShellOpenRequest> requests;
}

bool ShellOpen(const std::string& file, const std::string& parameters, const std::string& folder)
{
    {
        std::lock_guard lock(requestsMutex);
        requests.push_back({file, parameters, folder});
    }
    OutputDebugString("shell open: " + file + " " + parameters + " in " + folder + "\n");
    return true;
}

std::vector<ShellOpenRequest> GetShellOpenRequests()
{
    std::lock_guard lock(requestsMutex);
    // Returns a copy made under the lock, so the caller's list stays fixed while other threads
    // keep adding requests.
    return requests;
}
}
