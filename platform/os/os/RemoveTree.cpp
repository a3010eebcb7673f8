#include "os/RemoveTree.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os
{
namespace fs = std::filesystem;

namespace
{
// Deeper than any path the system opens by name, and within what a process
// may hold open at once: each level keeps its folder open.
constexpr int kMaxDepth = 2048;

std::error_code ErrorOf(int error)
{
    return std::error_code(error, std::generic_category());
}

// One removal: how it reaches the entries, and who hears how far it is.
struct Removal
{
    // Each entry by its path as written (from the current folder), rather
    // than through the folder above it.
    bool whole = false;
    const RemoveProgress* progress = nullptr;
    std::size_t removed = 0;

    void Tell() const
    {
        if (progress && *progress)
            (*progress)(removed);
    }
};

// `name` in the folder `at` (the current folder for a whole path).
std::error_code RemoveIn(int at, const std::string& name, int depth, Removal& removal)
{
    struct stat status = {};
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::error_code() : ErrorOf(errno);
    if (S_ISDIR(status.st_mode))
    {
        if (depth >= kMaxDepth)
            return ErrorOf(ENAMETOOLONG);
        const Folder inner(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner)
            return errno == ENOENT ? std::error_code() : ErrorOf(errno);
        // Read whole before any is removed, and closed before going deeper,
        // so that a level holds one descriptor.
        int listing = 0;
        const std::vector<std::string> names = NamesIn(inner, listing, [&removal] { removal.Tell(); });
        std::error_code first;
        for (const auto& entry : names)
        {
            const std::error_code failed = removal.whole ? RemoveIn(AT_FDCWD, name + "/" + entry, depth + 1, removal)
                                                         : RemoveIn(inner.Fd(), entry, depth + 1, removal);
            if (failed && !first)
                first = failed;
        }
        if (listing != 0 && listing != ENOENT && !first)
            first = ErrorOf(listing);
        if (first)
            return first;
    }
    // Another remover may take it first: already gone is no error.
    if (::unlinkat(at, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return ErrorOf(errno);
    ++removal.removed;
    removal.Tell();
    return {};
}
}

std::error_code RemoveTreeIn(const Folder& folder, std::string_view name, const RemoveProgress& progress)
{
    if (!folder)
        return ErrorOf(EBADF);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return ErrorOf(EINVAL);
    Removal removal{false, &progress};
    return RemoveIn(folder.Fd(), std::string(name), 0, removal);
}

std::error_code RemoveTree(const fs::path& path)
{
    Removal removal{true};
    return RemoveIn(AT_FDCWD, path.string(), 0, removal);
}
}
