#include "Patchwell/ZipExtract.h"

#include "archive/ZipExtract.h"

namespace Patchwell
{
bool ExtractZipToFolder(const std::string& archivePath, const std::string& staging, const std::string& target,
    const std::function<std::string(std::string_view name)>& refuseName, std::string& error)
{
    archive::ZipLimits limits;
    limits.refuseName = refuseName;
    const auto result = archive::ExtractZip(archivePath, target, staging, limits);
    if (!result)
        error = result.message;
    return static_cast<bool>(result);
}
}
