#pragma once

#include <string>
#include <vector>

// The desktop shell's "open". A headless process has no desktop to hand files
// to, so every request is recorded (and written to the debugger output) for
// tests and the demo to see.
namespace os
{
struct ShellOpenRequest
{
    std::string file;
    std::string parameters;
    std::string folder;
};

// Records the request; always succeeds.
bool ShellOpen(const std::string& file, const std::string& parameters, const std::string& folder);

// Every request so far, oldest first.
std::vector<ShellOpenRequest> GetShellOpenRequests();
}
