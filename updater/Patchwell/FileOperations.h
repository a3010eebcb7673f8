#pragma once

#include "Patchwell/InstallName.h"
#include "os/RunPieces.h"
#include "os/SafePath.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace Patchwell
{
// The codes the swap's status texts give for a failed operation: the
// system's error numbers of the target platform, where one matches.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorAlreadyExists = 183;
// Any other failure is shown as this base plus the errno value.
inline constexpr int kErrorOtherBase = 10000;

int ErrorCodeFromErrno(int error);

// How the updater takes a failed file operation, by the system's error
// number: the one place that sorts them.
enum class ErrorKind
{
    // Nothing stands at the name: there is nothing to do for it.
    Gone,
    // Something stands where the operation puts its file.
    Taken,
    // Busy or locked for a while (a running program's file, a file another
    // program holds): the operation is tried again after a pause.
    Passing,
    // Waiting does not change it (no permission, a read-only or full disk, an
    // I/O error, a link on the way): the swap ends, and keeps what it owns for
    // the next run.
    Lasting,
};

ErrorKind KindOf(int error);

// What stands on the way to a name: the folders above it, each reached
// without following a link.
enum class Way
{
    Reached,
    // A folder on the way is missing: nothing stands at the name yet.
    Missing,
    // A link stands where a folder must be: never followed.
    Link,
    // A file (or another node that is no folder) stands where a folder must be.
    File,
    // A folder on the way cannot be looked into (no permission, an I/O error):
    // what stands below it cannot be told.
    Unsearchable,
};

// The way, by the error that reaching a folder gave; Reached for 0.
Way WayOf(int error);
// The words for what keeps a name from being reached: "a link stands on its way".
const char* WordsFor(Way way);

// The file system keeps one name a file: a second name must be a copy.
bool NoHardLinks(int error);

// A file's bytes, told by their count and their CRC-32: what tells the
// bytes a swap put at a name from those that stood there before it, where a
// name alone tells nothing. Honest data's two releases of a file do not
// share both; the release's server is trusted for what it sends.
struct FileSum
{
    std::uint64_t size = 0;
    std::uint32_t crc = 0;

    // Takes `bytes` into the sum, after those it holds: a file's sum is made
    // as its bytes arrive.
    void Add(std::string_view bytes);

    friend bool operator==(const FileSum&, const FileSum&) = default;
};

// What tells that a file's bytes did not change since it was last looked at,
// without reading them: which file it is, its size and when its bytes last
// changed.
struct FileStamp
{
    os::FileId id;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The sum of the running program's own file, read from the pages it runs
// from (cheap: they are in memory); 0, or the system's reason.
int SumOfThisProgram(FileSum& sum);

// "<size>:<crc as 8 hexadecimal digits>", the form the swap's records keep.
std::string ToText(const FileSum& sum);
// The sum `text` holds in that form; none for anything else.
std::optional<FileSum> FileSumFrom(std::string_view text);

// A file list, a record of the updater's or its configuration is held in
// memory whole. A line holds at most 1023 bytes and a real list names a few
// thousand files, well under 1 MiB: 32 MiB is no list.
inline constexpr std::uint64_t kMaxListBytes = 32ull << 20;

// What stands at a name, told without following a link there.
enum class Stands
{
    Nothing,
    File,
    Folder,
    // A link or any other node: never a file the updater made.
    Other,
    // The system would not tell (a folder on the way that cannot be searched).
    Unknown,
};

// What stands at a name and on its way, the one answer every caller acts
// on: a name whose way is not reached has Nothing at it, or Unknown where a
// folder on the way cannot be looked into.
struct Standing
{
    Stands at = Stands::Nothing;
    Way way = Way::Reached;
    // The system's reason where the way is not reached or the name cannot be told.
    int error = 0;
};

// The one way the updater reaches a file of the installation. The
// installation's folder is opened once; every folder below it is reached
// from there without following any link, the first time the run acts there,
// and kept open until the run itself renames or removes it (or a folder
// above it), or until it is among the least recently used of more folders
// than the run holds open at once: then the path is reached anew, so what
// stands there now is what answers. Each operation acts on the name in its folder, so the check and
// the act are one. A folder swapped for a link by someone else is never
// followed (its own folder, wherever it went, is acted in); a path with a
// link on its way when its folder is first opened fails with ELOOP (or
// ENOTDIR, EXDEV), and a path outside the installation with EXDEV. What the
// file system cannot do (hard links, rename's "do not replace" flag) is done
// another way here, and nowhere else.
// Each operation gives 0 or the system's error number; reads follow a link
// at the name itself (a record the user keeps elsewhere), nothing else does.
class FileOperations
{
public:
    explicit FileOperations(const std::string& installFolder);
    virtual ~FileOperations() = default;
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;

    // The swap's operations; virtual so that a test can make one fail.
    // Renames within a file system; fails with EEXIST when `to` exists.
    virtual int Rename(const std::string& from, const std::string& to);
    // As Rename, but copies and then deletes when the two lie on different file systems.
    virtual int Move(const std::string& from, const std::string& to);
    virtual int Delete(const std::string& path);
    // A second name `to` for the file `from` (a link itself, never where it
    // leads), `from` keeping its own: a hard link, or where the file system
    // keeps one name a file, a copy flushed to disk before it takes the name.
    // Fails with EEXIST when `to` exists.
    virtual int KeepSecondName(const std::string& from, const std::string& to);
    // Renames `from` over `to`, which keeps a name until the rename: no moment
    // without a file there.
    virtual int Replace(const std::string& from, const std::string& to);
    // Gives the file at `path` (itself, never where a link leads) the permission bits `mode`.
    virtual int SetMode(const std::string& path, unsigned mode);

    // What stands at `path` and on its way.
    virtual Standing StandsAt(const std::string& path);
    // The permission bits of the plain file at `path` into `mode`; ENOENT
    // for anything else, or the system's reason it cannot be read.
    virtual int ModeOf(const std::string& path, unsigned& mode);
    // The size of the plain file at `path` into `size`; errors as ModeOf.
    int SizeOf(const std::string& path, std::uint64_t& size);
    // True when the two names are one file, or two plain files of the same
    // bytes (a copy kept as a second name).
    bool SameFile(const std::string& first, const std::string& second);
    // The sum of the plain file at `path` (itself: a link is none) into
    // `sum`; ENOENT for anything else, or the system's reason it cannot be read.
    virtual int SumOf(const std::string& path, FileSum& sum);
    // Opens the plain file at `path` (itself: a link is none) for reading, as
    // the file system holds it now, into `fd`, which the caller closes, with
    // its stamp; ENOENT for anything else, or the system's reason.
    int OpenToRead(const std::string& path, int& fd, FileStamp& stamp);
    // The stamp of the plain file at `path`; errors as ModeOf.
    int StampOf(const std::string& path, FileStamp& stamp);
    // Flushes the bytes of the plain file at `path` (itself: a link is none),
    // and its own entry, to disk.
    int FlushFile(const std::string& path);
    // The file at `path` itself (a link is one); none when nothing can be told.
    std::optional<os::FileId> FileIdOf(const std::string& path);
    // True when the folder of `path` lies on a file system through FUSE.
    bool ThroughFuse(const std::string& path);

    // Makes the folder at `path` and those missing above it.
    int MakeFolders(const std::string& path);
    // 0 when this process may make, rename and remove names in the folder at
    // `path` (where it is missing, in the nearest folder above it, where the
    // missing ones are made); else the system's reason: EACCES for a folder
    // it may not write or look into, EROFS for a read-only file system, or
    // why the folder cannot be reached.
    int MayChange(const std::string& path);
    // Removes the folder at `path` when it is empty.
    int RemoveEmptyFolder(const std::string& path);
    // Removes what stands at `path`, a folder with everything in it. A
    // `stopRequested` that says so between two entries ends it there
    // (ECANCELED): what it had not removed stays.
    int RemoveTree(const std::string& path, const std::function<bool()>& stopRequested = {});
    // Replaces the file at `path` whole with `data`, written beside it and
    // renamed over it; with `durable`, its data flushed first.
    int Write(const std::string& path, std::string_view data, bool durable = true);
    // Reads the whole file at `path`: ENOENT when nothing is there, EISDIR
    // for a folder, EFBIG past `maxBytes`.
    int Read(const std::string& path, std::string& text, std::uint64_t maxBytes = kMaxListBytes);
    // Flushes the names made, renamed or removed in the folder at `path`.
    int FlushFolder(const std::string& path);
    // Flushes everything written on the file system of the folder at `path`.
    int FlushFileSystem(const std::string& path);
    // The folder at `path`, made with the folders missing above it when
    // `make`; null with the error when it cannot be reached. Kept open for
    // the run: a writer of its own names (a download streamed into it) acts
    // through it.
    const os::Folder* FolderAt(const std::string& path, bool make, int& error);

    struct Entry
    {
        std::string name;
        Stands stands = Stands::Nothing;
    };
    // The entries of the folder at `path` by the kind its listing gives; a
    // folder that cannot be listed gives what was read, and the error.
    std::vector<Entry> EntriesOf(const std::string& path, int& error);
    // The files below the folder at `path`, relative to it and spelt as the
    // folders hold them, in InstallName's order, that the swap takes: plain
    // files the owner may write. Hidden names are skipped together with what
    // lies below them; links are skipped. A folder below that cannot be
    // listed whole gives its error in `error` (the first one), and what was
    // read.
    std::vector<InstallName> FilesBelow(const std::string& path, int& error);
    // The sub-folders below the folder at `path` (hidden ones skipped),
    // relative, parents first; `error` as for FilesBelow.
    std::vector<InstallName> FoldersBelow(const std::string& path, int& error);
    // Removes the empty sub-folders below the folder at `path`, children
    // first; a folder that holds anything stays.
    void RemoveEmptyFoldersBelow(const std::string& path);
    // Closes every folder kept open below the installation's: for a caller
    // that changed the installation's folders by other means (an unpack).
    void ForgetFolders();

private:
    // What the system tells of the plain file at `path` (itself); ENOENT
    // for anything else.
    int StatusOfFile(const std::string& path, struct stat& status);
    // The folder of `path` and its name there; the folder itself for the root.
    struct Place
    {
        const os::Folder* folder = nullptr;
        std::string name;
        std::string relative; // the folder's path below the root
        int error = 0;

        // What the place names, below the root.
        InstallName Named() const { return InstallName(relative).Child(name); }
    };
    Place Locate(const std::string& path, bool make = false);
    // True for a path below the root, with its part below it.
    bool Below(const std::string& path, std::string& relative) const;
    // The folder at `relative` below the root, opened once.
    const os::Folder* Opened(const std::string& relative, bool make, int& error);
    // Runs `act` on the places of `paths`; a folder kept open that has gone
    // since (ENOENT) is opened anew, once.
    template <typename Act>
    int At(std::initializer_list<const std::string*> paths, Act act);
    // Adds the files (or folders) below `relative` in the folder at `folder`.
    void ListInto(const std::string& folder, const std::string& relative, bool wantFolders,
        std::vector<InstallName>& out, int& error);
    // Forgets the folders kept open at `relative` and below, in any spelling:
    // on a file system that takes two spellings for one folder, a folder
    // moved away is forgotten by each.
    void Forget(const InstallName& relative);
    // After an operation that renamed or removed what stood at `places`:
    // the folders kept open there and below are forgotten; `error` is returned.
    int Moved(const std::vector<Place>& places, int error);

    std::string m_rootPath;
    os::Folder m_root;
    int m_rootError = 0;
    // Closes the folders used least recently beyond kHeldFolders; a folder
    // closed is reached anew, without a link, when next it is needed.
    void Trim();

    // The folders below the root held open at once: far below any limit on
    // a process's open files (1024 by default on a desktop), whatever the
    // number of folders a release touches.
    static constexpr std::size_t kHeldFolders = 64;
    struct Held
    {
        os::Folder folder;
        // When it was last used, in this run's operations.
        std::uint64_t used = 0;
    };
    // The folders below the root opened so far, by their path from it: each
    // reached without a link, and acted in while it is held. A path reaches
    // the folder opened by its very spelling (where the file system keeps
    // "d" and "D" apart, they are two folders).
    std::multimap<InstallName, Held> m_folders;
    std::uint64_t m_uses = 0;
};

// The path of `relative` in the folder at `folder`, "/" between them; the
// folder itself for an empty `relative`: the one way the updater makes the
// path of a name of the installation or of its download folder.
std::string Join(const std::string& folder, std::string_view relative);

// The suffix of the pieces the updater writes beside their targets before
// they take their place (the tree's own temporary names, see os/ReplacingFile.h,
// among the pieces both programs' clean-up knows, os/RunPieces.h).
inline constexpr std::string_view kPieceSuffix = os::kUpdatePieceSuffix;
}
