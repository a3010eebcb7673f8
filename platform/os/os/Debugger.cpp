/*
 * Reports tracing by reading the TracerPid line of /proc/self/status, where a nonzero pid means a
 * tracer is attached.
 */
#include "os/Debugger.h"

#include <fstream>
#include <string>

namespace os
{
bool IsDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stoi(line.substr(10)) != 0;
    return false;
}
}
