#include "TestSupport/ZipBuilder.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace TestSupport
{
void WriteZip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot create " + archive.string());
    bool ok = true;
    // minizip takes names as C strings: a name holding a zero byte goes in with
    // a stand-in byte, put back in the written archive afterwards.
    std::vector<std::pair<std::string, std::string>> zeroNames;
    for (const auto& entry : entries)
    {
        std::string name = entry.name;
        if (name.find('\0') != std::string::npos)
        {
            std::replace(name.begin(), name.end(), '\0', '\x01');
            zeroNames.emplace_back(name, entry.name);
        }
        zip_fileinfo info{};
        constexpr uLong kMadeOnUnix = 3 << 8 | 20;
        constexpr uLong kMadeOnDos = 20;
        if (entry.mode != 0)
            info.external_fa = static_cast<uLong>(entry.mode | (entry.name.ends_with('/') ? 040000 : 0100000)) << 16;
        ok = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                 Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                 entry.mode != 0 ? kMadeOnUnix : kMadeOnDos, 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok)
        throw std::runtime_error("cannot write " + archive.string());
    if (zeroNames.empty())
        return;
    std::string bytes;
    {
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const auto& [standIn, name] : zeroNames)
        for (auto at = bytes.find(standIn); at != std::string::npos; at = bytes.find(standIn, at + name.size()))
            bytes.replace(at, name.size(), name);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

std::string IncompressibleBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (auto& byte : bytes)
    {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Gzip(const std::string& bytes)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
}
