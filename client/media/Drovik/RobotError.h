#pragma once

#include <stdexcept>

namespace Drovik
{
// A call the robot refuses: a count or position outside its array, or a claim it cannot build.
// The state is left as it was; the script binding turns it into a Lua error of the caller.
class RobotError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The "Not implemented" failure of a claim the robot has no rule for, with the source position
// the scripts' error reports have always shown.
[[noreturn]] void ThrowNotImplemented(int line, const char* function);
}
