#include "TestSupport/ZipBuilder.h"

#include <minizip/zip.h>

#include <stdexcept>

namespace TestSupport
{
void WriteZip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot create " + archive.string());
    bool ok = true;
    for (const auto& entry : entries)
    {
        zip_fileinfo info{};
        constexpr uLong kMadeOnUnix = 3 << 8 | 20;
        constexpr uLong kMadeOnDos = 20;
        if (entry.mode != 0)
            info.external_fa = static_cast<uLong>(entry.mode | (entry.name.ends_with('/') ? 040000 : 0100000)) << 16;
        ok = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                     0, entry.mode != 0 ? kMadeOnUnix : kMadeOnDos, 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok)
        throw std::runtime_error("cannot write " + archive.string());
}
}
