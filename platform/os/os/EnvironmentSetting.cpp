/*
 * Reads a variable through getenv, hands a set, non-empty value to the check's wellFormed test,
 * and passes a refused one to WarnAboutSetting, which writes at most one warning per variable name
 * to the debugger output.
 */
#include "os/EnvironmentSetting.h"

#include "os/DebugOutput.h"

#include <cstdlib>
#include <mutex>
#include <set>

namespace os
{
void WarnAboutSetting(const char* variable, const std::string& value, const std::string& problem,
    const std::string& instead, bool secret)
{
    // A setting is read wherever it is needed, some of them often: one warning says it all.
    static std::mutex mutex;
    static std::set<std::string> warned;
    {
        std::lock_guard lock(mutex);
        // The set is keyed by the variable name alone, so a second refusal of the same variable is
        // silent even when its value differs.
        if (!warned.insert(variable).second)
            return;
    }
    std::string text = std::string("WARNING: ") + variable;
    // A secret setting's warning names the variable but never its value.
    if (!secret)
        text += "=\"" + value + "\"";
    text += " " + problem + ": " + instead + "\n";
    OutputDebugString(text);
}

std::optional<std::string> EnvironmentSetting(const char* variable, const EnvironmentCheck& check)
{
    const char* configured = std::getenv(variable);
    // Unset and empty are treated alike: neither is checked nor warned about.
    if (!configured || !*configured)
        return std::nullopt;
    std::string value = configured;
    if (check.wellFormed(value))
        return value;
    WarnAboutSetting(variable, value, "is not " + check.expected, check.instead, check.secret);
    return std::nullopt;
}
}
