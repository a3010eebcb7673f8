/*
 * Checks relative names that come from outside and keeps them inside the folder they are meant
 * for. It does this in two ways: as path text resolved against a root, and as folder handles
 * opened beneath a root handle without following links. Check does the name test behind both
 * CheckRelativeName and WhyRefused, and ResolveNameInside runs that check and then ResolveInside.
 * OpenFolderBeneath and MakeFolderBeneath both go through Beneath, which tries the kernel's
 * one-call open first and falls back to Walk, a folder at a time. List reads a listing for NamesIn
 * and EntriesIn, and IdOf lets FolderStillAt tell whether a path still reaches the same folder.
 */
#include "os/SafePath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace os
{
namespace fs = std::filesystem;

namespace
{
// The checked name, or none with the reason in `why`.
std::optional<std::string> Check(std::string_view name, NameSource source, std::string& why)
{
    // A path given to a C call would be cut at the zero byte, so the name checked would not be the
    // name used.
    if (name.find('\0') != std::string_view::npos)
    {
        why = "it holds a zero byte";
        return std::nullopt;
    }
    std::string text(name);
    if (text.find('\\') != std::string::npos)
    {
        if (source == NameSource::Remote)
        {
            why = "it holds a backslash";
            return std::nullopt;
        }
        // For a local name, "a\b" is checked from here on as "a/b".
        std::replace(text.begin(), text.end(), '\\', '/');
    }
    std::string_view rest(text);
    // Only one trailing "/" is taken off: "a//" leaves "a/", whose empty last segment is refused
    // below.
    const bool folder = rest.ends_with('/');
    if (folder)
        rest.remove_suffix(1);
    if (rest.empty() || rest.front() == '/')
    {
        // "" gives "it is empty"; "/" (a folder with nothing before its slash) and "/a" both give
        // "it is an absolute path".
        why = rest.empty() && !folder ? "it is empty" : "it is an absolute path";
        return std::nullopt;
    }
    // A local path may name the folder it is in ("./a", "a/./b"): such
    // segments are dropped. A remote name keeps every segment it has, or is refused.
    std::string checked;
    for (;;)
    {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        const bool here = segment == "." && source == NameSource::Local;
        if (!here)
        {
            // The first test that matches gives the reason, so ".." is reported before the others.
            // "C:" and "C:x" are refused, while "ab:" is not.
            if (segment == "..")
                why = "it leads out of its folder";
            else if (segment.empty())
                why = "it holds an empty segment";
            else if (segment == ".")
                why = "it holds a \".\" segment";
            else if (segment.size() >= 2 && segment[1] == ':')
                why = "it holds a drive letter";
            // Both callers pass `why` empty, so any text here means this segment was refused.
            if (!why.empty())
                return std::nullopt;
            // A local "./a/./b" is built up here as "a/b".
            checked.append(checked.empty() ? "" : "/").append(segment);
        }
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    // A local ".", "./." or "./" drops every segment and ends here.
    if (checked.empty())
    {
        why = "it names the folder itself, not a name inside it";
        return std::nullopt;
    }
    if (folder)
        checked += '/';
    return checked;
}
}

std::optional<std::string> CheckRelativeName(std::string_view name, NameSource source)
{
    std::string why;
    return Check(name, source, why);
}

std::string WhyRefused(std::string_view name, NameSource source)
{
    std::string why;
    Check(name, source, why);
    return why;
}

bool NamesTheFolderItself(std::string_view name)
{
    // "" and a name that starts with a separator are never the folder itself.
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    for (const char c : name)
        if (c != '.' && c != '/' && c != '\\')
            return false;
    // Only dots and separators: each segment must be "." or empty.
    return name.find("..") == std::string_view::npos;
}

std::optional<fs::path> ResolveInside(const fs::path& root, const fs::path& relative)
{
    std::error_code error;
    // The root is the caller's own and need not exist yet.
    fs::path realRoot = fs::weakly_canonical(root, error).lexically_normal();
    if (error)
        return std::nullopt;
    // "/games/" becomes "/games", so the element-wise comparison below sees no empty last element;
    // "/" is kept as it is.
    if (!realRoot.has_filename() && realRoot.has_relative_path())
        realRoot = realRoot.parent_path(); // no trailing "/"
    fs::path current = realRoot;
    bool existing = true;
    // relative_path() drops any root a caller passes, so the walk stays below realRoot.
    for (const auto& part : relative.relative_path())
    {
        if (part.empty())
            continue; // a trailing "/"
        current /= part;
        if (!existing)
            continue;
        const auto status = fs::symlink_status(current, error);
        // Once one part is missing, nothing below it can exist, and the rest is appended without
        // being looked up.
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
    // The paths are compared element by element: with root /a/b, current /a/bc differs at its
    // third element and is refused, where a string prefix test would take it.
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
        // The first missing part ends the test: everything below it is yet to be made.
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

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Folder::Folder(Folder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1))
{}

Folder& Folder::operator=(Folder&& other) noexcept
{
    // Self-move would otherwise close the descriptor it keeps.
    if (this != &other)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace
{
// Only a handle to name the folder by: it needs no read permission, as a
// path through the folder needs none.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

Folder Opened(int fd, int& error)
{
    // errno is taken at once, before anything else can change it.
    error = fd >= 0 ? 0 : errno;
    return Folder(fd);
}

// The whole way down in one call, the kernel refusing every link and every
// step out of the root; ENOSYS where it cannot.
int OpenInOneCall(int root, const std::string& relative)
{
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // It returns a descriptor, or -1 with errno set: ELOOP for a link, EXDEV for a step out,
    // ENOSYS where the kernel lacks openat2.
    return static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
}

// One folder of the walk: `name` in `parent`, never through a link.
int OpenChild(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOTDIR)
    {
        // A link answers as a file would; told apart as the one call tells it.
        struct stat status = {};
        // O_PATH with O_NOFOLLOW opens a link as the link itself, and O_DIRECTORY then fails it
        // with ENOTDIR. This turns it into ELOOP, as RESOLVE_NO_SYMLINKS gives.
        errno = ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) ? ELOOP
                                                                                                              : ENOTDIR;
    }
    return fd;
}

using MadeFolder = std::function<void(std::string_view relative, const Folder& parent, const Folder& folder)>;

// A folder at a time from the root, making what is missing when asked to.
Folder Walk(const Folder& root, std::string_view relative, bool make, const MadeFolder& made, int& error)
{
    // A duplicate, so that replacing `current` closes only the walk's own handles and never the
    // caller's root.
    Folder current(::fcntl(root.Fd(), F_DUPFD_CLOEXEC, 0));
    if (!current)
    {
        error = errno;
        return {};
    }
    for (std::size_t start = 0; start < relative.size();)
    {
        // With no further slash, the end of `relative` ends the name: "a//b/." yields "a", "", "b"
        // and ".", and the empty name and "." are skipped.
        const auto slash = std::min(relative.find('/', start), relative.size());
        const std::string name(relative.substr(start, slash - start));
        // For "a/b", `done` is "a" at the first step and "a/b" at the second.
        const std::string_view done = relative.substr(0, slash);
        start = slash + 1;
        if (name.empty() || name == ".")
            continue;
        int fd = OpenChild(current.Fd(), name);
        bool madeHere = false;
        if (fd < 0 && errno == ENOENT && make)
        {
            // If another made it first, EEXIST opens it all the same, but madeHere stays false and
            // `made` is not told of it.
            madeHere = ::mkdirat(current.Fd(), name.c_str(), 0777) == 0;
            // Made meanwhile by another: as good.
            if (madeHere || errno == EEXIST)
                fd = OpenChild(current.Fd(), name);
        }
        if (fd < 0)
        {
            error = errno;
            return {};
        }
        Folder next(fd);
        if (madeHere && made)
            made(done, current, next);
        // The move assignment closes the parent handle that is no longer needed.
        current = std::move(next);
    }
    error = 0;
    return current;
}

// Refused here too, so that the walk refuses what the one call refuses.
int CheckBeneath(std::string_view relative)
{
    // ".." is refused only as a whole segment: "a/..b" passes. EXDEV is what RESOLVE_BENEATH gives
    // for a step out.
    if (relative.starts_with('/') || relative == ".." || relative.starts_with("../") || relative.ends_with("/..") ||
        relative.find("/../") != std::string_view::npos)
        return EXDEV;
    return relative.size() >= PATH_MAX ? ENAMETOOLONG : 0;
}
}

Folder OpenFolder(const fs::path& root, int& error)
{
    if (root.empty())
    {
        error = ENOENT;
        return {};
    }
    return Opened(::open(root.c_str(), kFolderFlags), error);
}

namespace
{
Folder Beneath(const Folder& root, std::string_view relative, bool make, const MadeFolder& made, int& error)
{
    if (!root)
    {
        error = EBADF;
        return {};
    }
    while (relative.ends_with('/'))
        relative.remove_suffix(1);
    if (relative.empty())
        return Opened(::fcntl(root.Fd(), F_DUPFD_CLOEXEC, 0), error);
    if ((error = CheckBeneath(relative)) != 0)
        return {};
    const int fd = OpenInOneCall(root.Fd(), std::string(relative));
    // openat2 cannot make folders, so a missing part with `make` falls back to Walk, as ENOSYS
    // does. Any other result is returned as the one call gave it.
    if (fd >= 0 || (errno != ENOSYS && !(make && errno == ENOENT)))
        return Opened(fd, error);
    return Walk(root, relative, make, made, error);
}
}

Folder OpenFolderBeneath(const Folder& root, std::string_view relative, bool make, int& error)
{
    return Beneath(root, relative, make, nullptr, error);
}

Folder MakeFolderBeneath(const Folder& root, std::string_view relative, int& error, const MadeFolder& made)
{
    return Beneath(root, relative, true, made, error);
}

namespace
{
// Calls `visit` with each entry of the folder's listing and its kind, up to
// `atMost` of them, while it answers true.
template <typename Visit>
void List(const Folder& folder, int& error, Visit visit, std::size_t atMost = std::numeric_limits<std::size_t>::max())
{
    // The folder's handle names it only: the listing reads it anew.
    const int fd = folder ? ::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing)
    {
        // An empty Folder has no errno of its own, so it reports EBADF.
        error = folder ? errno : EBADF;
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // readdir returns null both at the end and on failure, and only errno tells them apart, so
    // errno is cleared before each read.
    errno = 0;
    for (std::size_t listed = 0; listed < atMost;)
    {
        const dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
        {
            // The count is taken before `visit`, and "." and ".." are never counted toward atMost.
            ++listed;
            if (!visit(::dirfd(listing), entry))
            {
                // A stop asked for by `visit` ends with no error.
                errno = 0;
                break;
            }
        }
        errno = 0;
    }
    error = errno;
    ::closedir(listing);
}

FolderEntry::Kind KindOf(int at, const dirent* entry)
{
    const unsigned char type = EntryType(at, entry->d_name, entry->d_type);
    return type == DT_REG ? FolderEntry::Kind::File : type == DT_DIR ? FolderEntry::Kind::Folder : FolderEntry::Kind::Other;
}
}

unsigned char EntryType(int at, const char* name, unsigned char listed)
{
    struct stat status = {};
    // The file is asked about only when the listing gave no type. If that fails too, DT_UNKNOWN is
    // returned as it was listed.
    if (listed != DT_UNKNOWN || ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return listed;
    // A socket or a device is reported as DT_LNK as well; KindOf maps every such case to Other.
    return S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_LNK;
}

std::vector<std::string> NamesIn(const Folder& folder, int& error)
{
    // With an empty `reading`, the listing never stops early.
    return NamesIn(folder, error, {});
}

std::vector<std::string> NamesIn(const Folder& folder, int& error, const std::function<bool()>& reading)
{
    std::vector<std::string> names;
    List(folder, error, [&](int, const dirent* entry) {
        names.emplace_back(entry->d_name);
        return !reading || reading();
    });
    return names;
}

std::vector<FolderEntry> EntriesIn(const Folder& folder, int& error, std::size_t atMost)
{
    std::vector<FolderEntry> entries;
    List(
        folder, error,
        [&entries](int at, const dirent* entry) {
            entries.push_back({entry->d_name, KindOf(at, entry)});
            return true;
        },
        atMost);
    return entries;
}

std::vector<FolderEntry> EntriesIn(const Folder& folder, int& error, const std::function<bool()>& reading)
{
    std::vector<FolderEntry> entries;
    List(folder, error, [&](int at, const dirent* entry) {
        entries.push_back({entry->d_name, KindOf(at, entry)});
        return !reading || reading();
    });
    return entries;
}

std::optional<FileId> IdOf(const Folder& folder)
{
    struct stat status = {};
    if (!folder || ::fstat(folder.Fd(), &status) != 0)
        return std::nullopt;
    // Device and inode together tell one file from another only while it exists; a removed one's
    // numbers may be reused.
    return FileId{status.st_dev, status.st_ino};
}

std::optional<fs::path> PathOf(const Folder& folder)
{
    if (!folder)
        return std::nullopt;
    std::error_code error;
    // Linux procfs shows each open descriptor as a link to the path it stands for.
    fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.Fd()), error);
    // A folder removed meanwhile is named with " (deleted)" after it.
    if (error || !path.is_absolute() || path.string().ends_with(" (deleted)"))
        return std::nullopt;
    return path;
}

bool FolderStillAt(const Folder& root, std::string_view relative, const Folder& folder)
{
    int error = 0;
    const Folder now = OpenFolderBeneath(root, relative, false, error);
    const auto id = IdOf(folder);
    // All three must hold: the path still opens beneath the root without links, both ids can be
    // read, and they are equal.
    return now && id && IdOf(now) == id;
}

std::string PrintableName(std::string_view name)
{
    std::string shown;
    for (const char c : name)
    {
        // The cast keeps bytes of 0x80 and above, such as UTF-8, unchanged; "\n" becomes "\x0A".
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
        {
            shown += c;
            continue;
        }
        // This fits "\xNN" with its terminating zero.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    }
    return shown;
}

std::string WhyNotReached(int error)
{
    switch (error)
    {
    case ELOOP:
        return "a link stands on its way, which is not followed";
    case ENOTDIR:
        return "a file stands on its way";
    case EXDEV:
        return "it leads out of its folder";
    case ENOENT:
        return "it does not exist";
    case ESTALE:
        return "another folder stands where it was";
    default:
        // Any other errno is given the system's own message for it.
        return std::error_code(error, std::generic_category()).message();
    }
}
}
