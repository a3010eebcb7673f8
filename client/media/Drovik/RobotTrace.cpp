/*
 * Writes the warning for a byte that is no tile, as two hex digits.
 */
#include "Drovik/RobotTrace.h"

#include <Orrin/Trace.h>

namespace Drovik
{
void TraceOverflow(std::uint8_t tile)
{
    Orrin::Trace::WriteWarning("[%s] Overflow. card=0x%02x", "Drovik::RobotAI::Normalize", static_cast<unsigned>(tile));
}
}
