/*
 * Throws a RobotError whose message names a fixed source path, the given line and the function.
 */
#include "Drovik/RobotError.h"

#include <string>

namespace Drovik
{
void ThrowNotImplemented(int line, const char* function)
{
    throw RobotError("File: src\\AI\\RobotAI.cpp, Line: " + std::to_string(line) + ", What: Not implemented (" +
                     function + ")");
}
}
