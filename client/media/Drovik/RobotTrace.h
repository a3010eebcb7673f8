#pragma once

#include <cstdint>

namespace Drovik
{
// Warns that a byte which is no tile reached the robot; the caller then treats it as absent.
void TraceOverflow(std::uint8_t tile);
}
