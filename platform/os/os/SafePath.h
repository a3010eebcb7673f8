#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Keeping names that come from outside inside the folder they are meant for.
// Every caller that takes a path from a server, an archive, a downloaded list
// or a script goes through here, and keeps its own messages on top.
namespace os
{
// Where a name comes from decides what a backslash in it means.
enum class NameSource
{
    // A path that a script or the system itself builds: "\" is a separator and
    // becomes "/" before the name is checked.
    Local,
    // A name from a server list or an archive entry: one holding "\" is refused,
    // since it cannot be told apart from a file name holding that character.
    Remote,
};

// The name as a relative path with "/" separators that stays inside the folder
// it is taken against, or none when it is refused. Refused: an empty name, a
// zero byte, a leading "/", a backslash (Remote only), a segment that is empty
// or "..", a "." segment in a remote name, and a drive letter in any segment
// (a second character ":", as in "C:" or "C:x"). A "." segment of a local name
// is dropped ("./a" is "a"); a local name of nothing else is refused, as it
// names the folder itself. One trailing "/" (a folder, as an archive names
// one) is allowed and kept.
std::optional<std::string> CheckRelativeName(std::string_view name, NameSource source);

inline bool IsSafeRelativeName(std::string_view name, NameSource source)
{
    return CheckRelativeName(name, source).has_value();
}

// The real path of root/relative with every link on the way resolved, when it
// lies inside the real root (the root itself counts as inside); none when it
// leads out, or when a link on the way dangles or loops (where it would lead
// cannot be told, so it is taken as leading out). The root is trusted and need
// not exist yet; the part below the last existing folder is taken as written.
// `relative` is expected to have passed CheckRelativeName.
std::optional<std::filesystem::path> ResolveInside(
    const std::filesystem::path& root, const std::filesystem::path& relative);

inline bool ResolvesInside(const std::filesystem::path& root, const std::filesystem::path& relative)
{
    return ResolveInside(root, relative).has_value();
}

// True when root/relative can be acted on without passing through a link:
// every part of `relative` that exists is a folder and not a link (what does
// not exist yet is made as a folder by whoever needs it). The root itself is
// trusted. For a file, pass its folder: renaming or deleting a link acts on
// the link, not on where it leads.
bool ReachedWithoutLinks(const std::filesystem::path& root, const std::filesystem::path& relative);

// Both steps: the name checked as above, then resolved inside the root.
std::optional<std::filesystem::path> ResolveNameInside(
    const std::filesystem::path& root, std::string_view name, NameSource source);
}
