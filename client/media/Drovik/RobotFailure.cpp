/*
 * Raises the robot's two failures as Orrin::Exception: Refuse with this file's own position,
 * ThrowNotImplemented with the caller's line and a fixed path.
 */
#include "Drovik/RobotFailure.h"

#include <Orrin/Exception.h>

namespace Drovik
{
void Refuse(std::string_view function, const std::string& why)
{
    throw Orrin::Exception(__LINE__, __FILE__, function, why);
}

void ThrowNotImplemented(std::int32_t line, std::string_view function)
{
    throw Orrin::Exception(line, "src\\AI\\RobotAI.cpp", function, "Not implemented");
}
}
