#pragma once

#include "os/EnvironmentSetting.h"

#include <string>
#include <string_view>

// The launch hand-over between the updater and the client: `Patchwell` starts
// `game` with this token as its only argument, and `game` runs without going
// through the updater only when it gets it. Both programs take it from here,
// so they share one value without linking each other.
namespace os
{
// Compiled default: 31 upper-case hexadecimal characters.
inline constexpr std::string_view kDefaultLaunchToken = "B276C9AB0CE093FB8179402D0B28C2A";

// Both programs read this environment variable in place of the default, so an
// installation can change the token without a rebuild.
inline constexpr const char* kLaunchTokenVariable = "VELMORA_LAUNCH_TOKEN";

inline bool IsWellFormedLaunchToken(std::string_view token)
{
    if (token.size() != kDefaultLaunchToken.size())
        return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// The token in force: the environment's when it is well formed, else the
// default (with one warning that shows neither).
inline std::string LaunchToken()
{
    const EnvironmentCheck check{[](const std::string& value) { return IsWellFormedLaunchToken(value); },
        "31 upper-case hexadecimal characters", "the built-in token is used instead", true};
    if (auto configured = EnvironmentSetting(kLaunchTokenVariable, check))
        return *configured;
    return std::string(kDefaultLaunchToken);
}
}
