#include "Patchwell/ZipExtract.h"

#include "archive/ZipExtract.h"

namespace Patchwell
{
bool ExtractZipToFolder(
    const std::string& archivePath, const std::string& staging, const std::string& target, std::string& error)
{
    const auto result = archive::ExtractZip(archivePath, target, staging);
    if (!result)
        error = result.message;
    return static_cast<bool>(result);
}
}
