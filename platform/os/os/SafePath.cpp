#include "os/SafePath.h"

#include <algorithm>
#include <cctype>

namespace os
{
namespace fs = std::filesystem;

std::optional<std::string> CheckRelativeName(std::string_view name, NameSource source)
{
    if (name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string text(name);
    if (text.find('\\') != std::string::npos)
    {
        if (source == NameSource::Remote)
            return std::nullopt;
        std::replace(text.begin(), text.end(), '\\', '/');
    }
    std::string_view rest(text);
    const bool folder = rest.ends_with('/');
    if (folder)
        rest.remove_suffix(1);
    if (rest.empty() || rest.front() == '/')
        return std::nullopt;
    // A local path may name the folder it is in ("./a", "a/./b"): such
    // segments are dropped. A remote name keeps every segment it has, or is refused.
    std::string checked;
    for (;;)
    {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        const bool here = segment == "." && source == NameSource::Local;
        if (!here && (segment.empty() || segment == "." || segment == ".." || (segment.size() >= 2 && segment[1] == ':')))
            return std::nullopt;
        if (!here)
            checked.append(checked.empty() ? "" : "/").append(segment);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    if (checked.empty())
        return std::nullopt; // the folder itself is no name inside it
    if (folder)
        checked += '/';
    return checked;
}

std::optional<fs::path> ResolveInside(const fs::path& root, const fs::path& relative)
{
    std::error_code error;
    // The root is the caller's own and need not exist yet.
    fs::path realRoot = fs::weakly_canonical(root, error).lexically_normal();
    if (error)
        return std::nullopt;
    if (!realRoot.has_filename() && realRoot.has_relative_path())
        realRoot = realRoot.parent_path(); // no trailing "/"
    fs::path current = realRoot;
    bool existing = true;
    for (const auto& part : relative.relative_path())
    {
        if (part.empty())
            continue; // a trailing "/"
        current /= part;
        if (!existing)
            continue;
        const auto status = fs::symlink_status(current, error);
        if (error || status.type() == fs::file_type::not_found)
        {
            existing = false;
            continue;
        }
        if (status.type() == fs::file_type::symlink)
        {
            // A dangling link would let a write create its target wherever it points.
            current = fs::canonical(current, error);
            if (error)
                return std::nullopt;
        }
    }
    // Taken as written below the last existing folder; "." and ".." are not
    // expected there, but are folded so they cannot step out unseen.
    current = current.lexically_normal();
    const auto inside = std::mismatch(realRoot.begin(), realRoot.end(), current.begin(), current.end());
    if (inside.first != realRoot.end())
        return std::nullopt;
    return current;
}

bool ReachedWithoutLinks(const fs::path& root, const fs::path& relative)
{
    fs::path current = root;
    for (const auto& part : relative.relative_path())
    {
        if (part.empty() || part == ".")
            continue;
        current /= part;
        std::error_code error;
        const auto status = fs::symlink_status(current, error);
        if (status.type() == fs::file_type::not_found)
            return true;
        if (error || status.type() != fs::file_type::directory)
            return false;
    }
    return true;
}

std::optional<fs::path> ResolveNameInside(const fs::path& root, std::string_view name, NameSource source)
{
    const auto checked = CheckRelativeName(name, source);
    if (!checked)
        return std::nullopt;
    return ResolveInside(root, *checked);
}
}
