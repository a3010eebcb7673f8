#pragma once

#include <functional>
#include <optional>
#include <string>

// The environment variables that steer the programs (VELMORA_*): each has a
// compiled default, which a set value replaces only when it is well formed.
namespace os
{
struct EnvironmentCheck
{
    // True when the value can be used.
    std::function<bool(const std::string& value)> wellFormed;
    // What a value must be, for the warning: "a trace level from 1 to 4".
    std::string expected;
    // What is used in place of a refused value: "level 3 (warnings and errors) is used".
    std::string instead;
    // The value is never shown (a token or a key).
    bool secret = false;
};

// The variable's value when it is set, not empty and well formed; otherwise
// nullopt. A set value that is refused is reported once per variable and
// process on the debugger output, as
//   WARNING: VELMORA_TRACE_LEVEL="9" is not a trace level from 1 to 4: level 3 (warnings and errors) is used
// (a secret one without its value).
std::optional<std::string> EnvironmentSetting(const char* variable, const EnvironmentCheck& check);

// The same warning for a value that passed its form but cannot be used (a file
// that cannot be read), with the reason in place of `expected`.
void WarnAboutSetting(const char* variable, const std::string& value, const std::string& problem,
    const std::string& instead, bool secret = false);
}
