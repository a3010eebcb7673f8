#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Processes, as the system sees them on this platform: /proc and posix_spawn.
namespace os
{
// The full path of the running executable; empty when it cannot be read.
std::string GetExecutablePath();

// The parent of the running process; 0 when it cannot be found.
pid_t GetParentProcessId();

// The full path of the executable that a process runs; empty when the process
// does not exist or its image cannot be read.
std::string GetProcessImagePath(pid_t process);

// Starts the program with these arguments (not counting the program itself),
// in the current folder and environment, and returns its id, or none when it
// could not be started. The child is not waited for.
std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments);

// The current working folder; empty when it cannot be read.
std::string GetCurrentFolder();
}
