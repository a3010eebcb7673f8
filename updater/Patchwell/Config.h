#pragma once

#include <map>
#include <string>
#include <string_view>

namespace Patchwell
{
// The settings of "Patchwell.ccfg": key -> value, exactly as written.
using ConfigMap = std::map<std::string, std::string>;

// One "key=value" a line, split at the first "="; a line without "=" is both
// key and value. Nothing is trimmed and the first line of a key wins.
ConfigMap ParseConfig(std::string_view text);

// Exact, case-sensitive lookup; copies the value out on a hit.
bool GetConfigValue(const ConfigMap& config, std::string_view key, std::string& value);
}
