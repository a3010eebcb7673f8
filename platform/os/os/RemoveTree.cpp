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

// One removal: how it reaches the entries, what it does past a refusal, and
// who hears how far it is.
struct Removal
{
    // Each entry by its path as written (from the current folder), rather
    // than through the folder above it.
    bool whole = false;
    OnRefusal onRefusal = OnRefusal::GoOn;
    const RemoveProgress* progress = nullptr;
    std::size_t read = 0;
    std::size_t removed = 0;
    // The caller asked it to stop: nothing more is read or removed.
    bool stopped = false;

    // False once the caller asks it to stop.
    bool Tell()
    {
        if (progress && *progress && !(*progress)(read, removed))
            stopped = true;
        return !stopped;
    }

    bool Stops() const { return onRefusal == OnRefusal::Stop; }
};

std::error_code Stopped()
{
    return std::make_error_code(std::errc::operation_canceled);
}

std::error_code RemoveIn(int at, const std::string& name, int depth, Removal& removal);

// The entry `entry` of the folder `name`, open at `inner`.
std::error_code RemoveEntry(
    const std::string& name, const Folder& inner, const std::string& entry, int depth, Removal& removal)
{
    return removal.whole ? RemoveIn(AT_FDCWD, name + "/" + entry, depth + 1, removal)
                         : RemoveIn(inner.Fd(), entry, depth + 1, removal);
}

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
        int listing = 0;
        if (removal.Stops())
        {
            // One entry goes before the rest are read: a folder that refuses
            // its entries is found so at its first.
            const std::vector<FolderEntry> probe = EntriesIn(inner, listing, 1);
            if (listing != 0 && listing != ENOENT)
                return ErrorOf(listing);
            removal.read += probe.size();
            for (const FolderEntry& entry : probe)
                if (const std::error_code failed = RemoveEntry(name, inner, entry.name, depth, removal))
                    return failed;
            if (removal.stopped)
                return Stopped();
        }
        // Read whole before any (more) is removed, and closed before going
        // deeper, so that a level holds one descriptor.
        const std::vector<std::string> names = NamesIn(inner, listing, [&removal] {
            ++removal.read;
            return removal.Tell();
        });
        if (removal.stopped)
            return Stopped();
        std::error_code first;
        for (const auto& entry : names)
        {
            const std::error_code failed = RemoveEntry(name, inner, entry, depth, removal);
            if (removal.stopped)
                return Stopped();
            if (failed && !first)
                first = failed;
            if (failed && removal.Stops())
                return first;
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

std::error_code RemoveTreeIn(
    const Folder& folder, std::string_view name, const RemoveProgress& progress, OnRefusal onRefusal)
{
    if (!folder)
        return ErrorOf(EBADF);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return ErrorOf(EINVAL);
    Removal removal{false, onRefusal, &progress};
    return RemoveIn(folder.Fd(), std::string(name), 0, removal);
}

std::error_code RemoveTree(const fs::path& path)
{
    Removal removal{true};
    return RemoveIn(AT_FDCWD, path.string(), 0, removal);
}
}
