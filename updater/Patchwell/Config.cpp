/*
 * Parses the settings text line by line with ReadLine, splitting each line at its first "=", and
 * looks up keys by exact match.
 */
#include "Patchwell/Config.h"

#include "Patchwell/FileList.h"

namespace Patchwell
{
ConfigMap ParseConfig(std::string_view text)
{
    // The file is read as one zero-terminated text, so a zero byte ends it.
    text = text.substr(0, text.find('\0'));
    ConfigMap config;
    std::string line;
    // ReadLine gives the number of characters it consumed; the view is advanced by that count, and
    // zero ends the loop.
    while (const std::size_t taken = ReadLine(text, line))
    {
        text.remove_prefix(taken);
        const auto equals = line.find('=');
        // emplace leaves an existing key untouched, so a key that is repeated keeps its first
        // value.
        if (equals == std::string::npos)
            config.emplace(line, line);
        else
            config.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return config;
}

bool GetConfigValue(const ConfigMap& config, std::string_view key, std::string& value)
{
    auto entry = config.find(std::string(key));
    if (entry == config.end())
        return false;
    value = entry->second;
    return true;
}
}
