#pragma once

#include <filesystem>
#include <string_view>

namespace Patchwell
{
// True for a relative name with "/" separators that stays inside the folder it
// is taken against: not empty, no leading "/", no backslash, no drive letter, no
// empty, "." or ".." segment. A trailing "/" (an archive's folder entry) is allowed.
bool IsSafeRelativeName(std::string_view name);

// True when root/relative, with every link on the way resolved, lies inside root.
// The part of the path that does not exist yet is taken as written.
bool ResolvesInside(const std::filesystem::path& root, const std::filesystem::path& relative);
}
