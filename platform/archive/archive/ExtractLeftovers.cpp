#include "archive/ExtractLeftovers.h"

#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace archive
{
namespace
{
bool Exists(const std::filesystem::path& path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The old file's second name. Where the file system has no hard links, the
// extraction renamed the file itself aside: with its place empty, it is the
// only copy of that file.
void PutBackOrRemove(const os::Leftover& old)
{
    struct stat status = {};
    if (::lstat(old.piece.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    if (!old.target.empty() && !Exists(old.target))
    {
        os::RenameWithoutReplacing(AT_FDCWD, old.piece.string(), AT_FDCWD, old.target.string());
        return;
    }
    // A cut name does not tell its file: only a second name shows the old
    // file is kept elsewhere.
    if (!old.target.empty() || status.st_nlink > 1)
        ::unlink(old.piece.c_str());
}
}

void RemoveExtractionLeftovers(const std::string& folder)
{
    for (const auto& leftover : os::FindLeftoversBelow(folder, {kNewPieceSuffix, kOldPieceSuffix, kStagingSuffix}))
        RemoveExtractionLeftover(leftover);
}

bool RemoveExtractionLeftover(const os::Leftover& leftover)
{
    if (leftover.suffix == kOldPieceSuffix)
        PutBackOrRemove(leftover);
    else if (leftover.suffix == kNewPieceSuffix || leftover.suffix == kStagingSuffix)
        os::RemoveTree(leftover.piece);
    else
        return false;
    return true;
}
}
