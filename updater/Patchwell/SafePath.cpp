/*
 * Checks that a name stays inside a folder in two ways: by its text alone, and by resolving root
 * plus name on disk, with links followed, against the canonical root.
 */
#include "Patchwell/SafePath.h"

#include <algorithm>

namespace Patchwell
{
bool IsSafeRelativeName(std::string_view name)
{
    if (name.ends_with('/'))
        name.remove_suffix(1);
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    while (!name.empty())
    {
        const auto slash = name.find('/');
        const auto segment = name.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        name.remove_prefix(slash + 1);
        // Only one trailing slash is allowed: "a//" loses one at the top, then fails here with
        // nothing left after "a/".
        if (name.empty())
            return false;
    }
    return true;
}

bool ResolvesInside(const std::filesystem::path& root, const std::filesystem::path& relative)
{
    std::error_code error;
    const auto realRoot = std::filesystem::canonical(root, error);
    if (error)
        return false;
    const auto real = std::filesystem::weakly_canonical(realRoot / relative, error);
    if (error)
        return false;
    // Paths are compared whole component by component, so root "/a/b" does not hold "/a/bc".
    return std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end()).first == realRoot.end();
}
}
