#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Failures of the robot's operations. Both throw Orrin::Exception, which the script binding turns
// into a Lua error of the calling script; the state is left as it was.
namespace Drovik
{
// A side, count or position outside its array, or a claim the state cannot carry.
[[noreturn]] void Refuse(std::string_view function, const std::string& why);

// "Not implemented", at the source position the scripts' error reports have always shown.
[[noreturn]] void ThrowNotImplemented(std::int32_t line, std::string_view function);
}
