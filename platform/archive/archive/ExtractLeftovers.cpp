#include "archive/ExtractLeftovers.h"

#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace archive
{
namespace
{
// The old file's second name. Where the file system has no hard links, the
// extraction renamed the file itself aside: with its place empty, it is the
// only copy of that file.
void PutBackOrRemove(const os::Folder& folder, const std::string& piece, const std::string& target)
{
    struct stat status = {};
    if (::fstatat(folder.Fd(), piece.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return;
    struct stat standing = {};
    if (!target.empty() && ::fstatat(folder.Fd(), target.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0)
    {
        // Its place is empty: it gets its name back. Where that cannot be
        // told, it stays.
        if (errno == ENOENT)
            os::RenameWithoutReplacing(folder.Fd(), piece, folder.Fd(), target);
        return;
    }
    // A cut name does not tell its file: only a second name shows the old
    // file is kept elsewhere.
    if (!target.empty() || status.st_nlink > 1)
        ::unlinkat(folder.Fd(), piece.c_str(), 0);
}
}

void RemoveExtractionLeftovers(const std::string& folder)
{
    for (const auto& leftover : os::FindLeftoversBelow(folder, {kNewPieceSuffix, kOldPieceSuffix, kStagingSuffix}))
        RemoveExtractionLeftover(leftover);
}

bool RemoveExtractionLeftover(const os::Leftover& leftover)
{
    int error = 0;
    return RemoveExtractionLeftover(os::OpenFolder(leftover.piece.parent_path(), error), leftover);
}

bool RemoveExtractionLeftover(const os::Folder& folder, const os::Leftover& leftover)
{
    const std::string piece = leftover.piece.filename().string();
    if (leftover.suffix == kOldPieceSuffix)
        PutBackOrRemove(folder, piece, leftover.target.empty() ? std::string() : leftover.target.filename().string());
    else if (leftover.suffix == kNewPieceSuffix || leftover.suffix == kStagingSuffix)
        os::RemoveTreeIn(folder, piece);
    else
        return false;
    return true;
}
}
