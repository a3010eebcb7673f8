#pragma once

#include "os/SafePath.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// How the swap takes a failed file operation, by the system's error number:
// the one place that decides which failures are waited out.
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
    // I/O error): the swap ends, and keeps what it owns for the next run.
    Lasting,
};

ErrorKind KindOf(int error);

// The file operations of the swap. Each returns 0 on success or the system's
// error number. Virtual so that a test can make one operation fail.
class FileOperations
{
public:
    // Acting by path: each path as the system resolves it.
    FileOperations() = default;
    // Every path below `root` is reached through its folder, opened beneath
    // the root without following any link the first time the run acts there
    // and kept open, and the operation acts on the name in that folder: the
    // check and the act are one. A folder swapped for a link afterwards is
    // never followed; a path with a link on its way when its folder is first
    // opened fails with ELOOP (or ENOTDIR, EXDEV).
    explicit FileOperations(const std::string& root);
    virtual ~FileOperations() = default;

    // Renames within a file system; fails with EEXIST when `to` exists.
    virtual int Rename(const std::string& from, const std::string& to);
    // As Rename, but copies and then deletes when the two lie on different file systems.
    virtual int Move(const std::string& from, const std::string& to);
    virtual int Delete(const std::string& path);
    // A second name `to` for the file `from` (a link itself, never where it
    // leads); fails with EEXIST when `to` exists, and where the file system
    // keeps one name a file (EPERM, EXDEV, ENOTSUP).
    virtual int Link(const std::string& from, const std::string& to);
    // Renames `from` over `to`, which keeps a name until the rename: no moment
    // without a file there.
    virtual int Replace(const std::string& from, const std::string& to);
    // Gives the file at `path` (itself, never where a link leads) the permission bits `mode`.
    int SetMode(const std::string& path, unsigned mode) const;

private:
    // The folder of `path` and its name there: below the root, the folder
    // opened beneath it (kept open for the operations that follow); elsewhere,
    // or without a root, the path as it is.
    struct Place
    {
        int at = AT_FDCWD;
        std::string name;
        std::string folder; // relative to the root; empty for a path as it is
        int error = 0;
    };
    Place Locate(const std::string& path) const;
    // Runs `act` on the places of `paths`; a folder kept open that has gone
    // since (ENOENT) is opened anew, once.
    template <typename Act>
    int At(std::initializer_list<const std::string*> paths, Act act) const;
    int RenameWith(const std::string& from, const std::string& to, unsigned flags) const;

    std::string m_rootPath;
    os::Folder m_root;
    // The folders below the root opened so far, by their path from it: each
    // reached without a link once, and acted in from then on.
    mutable std::map<std::string, os::Folder> m_folders;
};

// True when something that is not a folder exists at `path` (a link counts as itself).
bool FileExists(const std::string& path);

// The files below `folder`, as relative paths with "/" in ascending order, that
// the swap takes: plain files the owner may write. Hidden names (a leading ".")
// are skipped together with what lies below them; links are skipped.
std::vector<std::string> ListFilesRecursive(const std::string& folder);

// The sub-folders below `folder` (hidden ones skipped), relative, parents first.
std::vector<std::string> ListFoldersRecursive(const std::string& folder);

// Removes the empty sub-folders below `folder`, children first; a folder
// that holds anything stays.
void RemoveEmptyFolders(const std::string& folder);

// A file list, a record of the updater's or its configuration is held in
// memory whole. A line holds at most 1023 bytes and a real list names a few
// thousand files, well under 1 MiB: 32 MiB is no list.
inline constexpr std::uint64_t kMaxListBytes = 32ull << 20;

// Reads the whole file (through a link); 0, or the error number: ENOENT
// when nothing is there, EISDIR for a folder, EFBIG past `maxBytes`.
int ReadWholeFile(const std::filesystem::path& path, std::string& text, std::uint64_t maxBytes = kMaxListBytes);

// `mode` executable for whoever may read it: the bits a program needs to be started.
unsigned ProgramMode(unsigned mode);

// The suffix of the pieces the updater writes beside their targets before
// they take their place (the tree's own temporary names, see os/ReplacingFile.h).
inline constexpr std::string_view kPieceSuffix = ".partial";
}
