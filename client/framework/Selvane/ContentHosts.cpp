/*
 * Builds the content hosts from compiled defaults, each overridden by an environment variable
 * whose value passes a small validator first. It also splits the host name out of an origin.
 */
#include "Selvane/ContentHosts.h"

#include "os/EnvironmentSetting.h"

namespace Selvane
{
namespace
{
// True for http or https followed by at least one character with no '/', '?' or '#'. A name with a
// port passes; a trailing '/' or a path fails; the bare scheme fails the length test.
bool IsOrigin(const std::string& text)
{
    for (const char* scheme : {"http://", "https://"})
    {
        std::string prefix = scheme;
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0)
            return text.find_first_of("/?#", prefix.size()) == std::string::npos;
    }
    return false;
}

// One path segment: not empty, not "." or "..", and without a separator, query or fragment
// character.
bool IsSegment(const std::string& text)
{
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\?#") == std::string::npos;
}

void Override(std::string& value, const char* variable, bool (*wellFormed)(const std::string&), const char* expected)
{
    // The current default goes into the text passed along with the validator, so the value kept
    // can be named. value changes only when EnvironmentSetting yields a value.
    if (auto configured = os::EnvironmentSetting(variable, {wellFormed, expected, value + " is used instead"}))
        value = *configured;
}

constexpr const char* kOrigin = "an http:// or https:// origin without a path or a trailing \"/\"";
}

ContentHosts ContentHosts::FromEnvironment()
{
    ContentHosts hosts;
    Override(hosts.content, "VELMORA_CONTENT_HOST", IsOrigin, kOrigin);
    Override(hosts.test, "VELMORA_TEST_CONTENT_HOST", IsOrigin, kOrigin);
    Override(hosts.cloudTest, "VELMORA_CLOUD_TEST_CONTENT_HOST", IsOrigin, kOrigin);
    Override(hosts.backup, "VELMORA_BACKUP_HOST", IsOrigin, kOrigin);
    Override(hosts.contentFolder, "VELMORA_CONTENT_FOLDER", IsSegment, "one folder name");
    return hosts;
}

// Returns everything after the first "://", port included; a string without it is returned whole.
std::string HostOf(const std::string& origin)
{
    auto separator = origin.find("://");
    return separator == std::string::npos ? origin : origin.substr(separator + 3);
}
}
