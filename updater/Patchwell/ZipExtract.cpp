#include "Patchwell/ZipExtract.h"

#include "archive/ZipExtract.h"

namespace Patchwell
{
bool ExtractZipToFolder(const std::string& archivePath, const os::Folder& target, const std::string& shown,
    const std::function<std::string(std::string_view name)>& refuseName, std::string& error, bool* refusedName)
{
    archive::ZipLimits limits;
    limits.refuseName = refuseName;
    const auto result = archive::ExtractZipInto(archivePath, target, shown, limits);
    if (!result)
        error = result.message;
    if (refusedName)
        *refusedName = result.failure == archive::ZipFailure::RefusedName;
    return static_cast<bool>(result);
}
}
