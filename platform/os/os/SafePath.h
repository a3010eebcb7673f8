#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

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

// Why CheckRelativeName refuses the name, in a few words ("it leads out of
// its folder"); empty when it takes it.
std::string WhyRefused(std::string_view name, NameSource source);

// True for a local name that names the folder it is taken against itself,
// made only of "." segments and empty ones: ".", "./", "./.", ".//", ".\\".
bool NamesTheFolderItself(std::string_view name);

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

// A folder opened without following links: what is made, renamed or removed
// through it stays in it, whatever is renamed or linked on its path meanwhile.
// Move-only owner of the descriptor, which serves only as the folder of the
// system's *at calls (it cannot be read or listed itself).
class Folder
{
public:
    Folder() = default;
    explicit Folder(int fd) : m_fd(fd) {}
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int Fd() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Opens a root folder itself (the trusted start; it may be reached through
// links). An empty Folder and the errno when it cannot be.
Folder OpenFolder(const std::filesystem::path& root, int& error);

// Opens `relative` (a name that passed CheckRelativeName, "/" separated; empty
// = the root itself) below `root` without following any link and without
// leaving it; with `make`, missing folders are made on the way (0777, the
// umask applies). A link, a file in the way, or a name leading out gives an
// empty Folder and the errno (ELOOP, ENOTDIR, EXDEV, ENOENT...). In one call
// where the kernel has it, else a folder at a time.
Folder OpenFolderBeneath(const Folder& root, std::string_view relative, bool make, int& error);

// The names in the folder ("." and ".." left out), in the order the system
// lists them; what was read when the listing failed, with the errno.
std::vector<std::string> NamesIn(const Folder& folder, int& error);

// The same, `reading` told of each name as it is read: a caller that says how
// far a long listing is reads its clock there. Its false ends the listing
// there (a stop the caller was asked for): what was read so far, no error.
std::vector<std::string> NamesIn(const Folder& folder, int& error, const std::function<bool()>& reading);

// An entry of a folder's listing and its kind, as the listing tells it (a
// link is a link, never where it leads).
struct FolderEntry
{
    enum class Kind
    {
        File,
        Folder,
        // A link, or any other node.
        Other,
    };

    std::string name;
    Kind kind = Kind::Other;
};

// NamesIn with each entry's kind; a file system whose listing gives no kinds
// is asked for each. The listing stops after `atMost` entries: a caller that
// needs only to know whether a folder holds one entry or more reads no more
// of a large one.
std::vector<FolderEntry> EntriesIn(
    const Folder& folder, int& error, std::size_t atMost = std::numeric_limits<std::size_t>::max());

// EntriesIn, `reading` told of each entry as it is read: a caller that says
// how far a long listing is keeps the count where it reads it. Its false
// ends the listing there, as NamesIn's does.
std::vector<FolderEntry> EntriesIn(const Folder& folder, int& error, const std::function<bool()>& reading);

// The type of the entry `name` of the folder open at `at`, as its listing
// gave it (`listed`, a dirent's d_type); where the listing gave none, asked
// of the system without following a link: DT_REG, DT_DIR, or DT_LNK for
// anything else; DT_UNKNOWN where it cannot be told.
unsigned char EntryType(int at, const char* name, unsigned char listed);

// OpenFolderBeneath with `make`, telling `made` of each folder it made, from
// the top down: its name below the root, the folder it was made in, and the
// folder itself.
Folder MakeFolderBeneath(const Folder& root, std::string_view relative, int& error,
    const std::function<void(std::string_view relative, const Folder& parent, const Folder& folder)>& made);

// What tells a file or a folder from another while it exists.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The folder's id; none when the system cannot tell it.
std::optional<FileId> IdOf(const Folder& folder);

// The path the system knows the folder by now, with no link in it: for a
// library that opens its files by path only, handed the folder as it was
// reached. None when the system cannot tell it.
std::optional<std::filesystem::path> PathOf(const Folder& folder);

// True when `relative` below `root`, reached as OpenFolderBeneath reaches it,
// is still `folder`: it was neither moved away nor replaced by a link.
bool FolderStillAt(const Folder& root, std::string_view relative, const Folder& folder);

// A name from outside as a trace or a message shows it: whole, each byte that
// would steer a terminal or cut a C string (a control character, a zero byte,
// DEL) written as "\xNN".
std::string PrintableName(std::string_view name);

// Why OpenFolderBeneath or MakeFolderBeneath could not reach a folder, or a
// file could not be written in it, from the errno they gave, in a few words
// for a message ("a link stands on its way, which is not followed").
std::string WhyNotReached(int error);
}
