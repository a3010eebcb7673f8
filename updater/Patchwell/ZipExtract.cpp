#include "Patchwell/ZipExtract.h"

#include "archive/ZipExtract.h"

namespace Patchwell
{
bool ExtractZipToFolder(const std::string& archivePath, const os::Folder& target, const std::string& shown,
    const UnpackRules& rules, std::string& error, bool* refused, bool* stopped)
{
    archive::ZipLimits limits;
    limits.refuseName = rules.refuseName;
    limits.isProgram = rules.isProgram;
    limits.beforePlacing = rules.beforePlacing;
    limits.stopRequested = rules.stopRequested;
    const auto result = archive::ExtractZipInto(archivePath, target, shown, limits);
    if (!result)
        error = result.message;
    if (refused)
    {
        using archive::ZipFailure;
        // A damaged archive may be a transfer cut short, and a write may fail
        // for a while: only these are the bytes' own.
        *refused = result.failure == ZipFailure::RefusedName || result.failure == ZipFailure::LeadsOutside ||
                   result.failure == ZipFailure::TooLarge || result.failure == ZipFailure::Unsupported;
    }
    if (stopped)
        *stopped = result.failure == archive::ZipFailure::Stopped;
    return static_cast<bool>(result);
}
}
