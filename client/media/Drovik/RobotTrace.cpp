#include "Drovik/RobotTrace.h"

#include <os/DebugOutput.h>

#include <cstdio>

namespace Drovik
{
void TraceOverflow(std::uint8_t tile)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "[%s] Overflow. card=0x%02x", "Drovik::RobotAI::Normalize", tile);
    os::OutputDebugString({text, static_cast<std::size_t>(n)});
}
}
