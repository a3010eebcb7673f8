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

namespace
{
void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::string RawDeflate(const std::string& content)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// The fields a local header and a directory entry have in common, from the
// version needed on.
void PutCommonFields(std::string& out, std::uint32_t crc, std::size_t packed, std::uint32_t declared,
    const std::string& name)
{
    Put16(out, 20);         // version needed
    Put16(out, 0);          // flags
    Put16(out, Z_DEFLATED); // method
    Put16(out, 0);          // time
    Put16(out, 0x21);       // date
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(packed));
    Put32(out, declared);
    Put16(out, static_cast<unsigned>(name.size()));
    Put16(out, 0); // extra field
}
}

std::string CraftedZip(const std::vector<std::string>& streams, const std::vector<CraftedEntry>& entries)
{
    struct Written
    {
        std::uint32_t offset;
        std::uint32_t crc;
        std::size_t packed;
    };
    std::string out;
    std::vector<std::optional<Written>> written(streams.size());
    for (const auto& entry : entries)
    {
        auto& place = written.at(entry.stream);
        if (place)
            continue;
        const std::string& content = streams[entry.stream];
        const std::string packed = RawDeflate(content);
        place = Written{static_cast<std::uint32_t>(out.size()),
            static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()))),
            packed.size()};
        Put32(out, 0x04034b50);
        PutCommonFields(out, place->crc, packed.size(),
            entry.declaredSize.value_or(static_cast<std::uint32_t>(content.size())), entry.name);
        out += entry.name;
        out += packed;
    }
    const auto directory = static_cast<std::uint32_t>(out.size());
    for (const auto& entry : entries)
    {
        const Written& place = *written[entry.stream];
        Put32(out, 0x02014b50);
        Put16(out, 20); // made by
        PutCommonFields(out, place.crc, place.packed,
            entry.declaredSize.value_or(static_cast<std::uint32_t>(streams[entry.stream].size())), entry.name);
        Put16(out, 0); // comment
        Put16(out, 0); // disk
        Put16(out, 0); // internal attributes
        Put32(out, 0); // external attributes
        Put32(out, place.offset);
        out += entry.name;
    }
    const auto size = static_cast<std::uint32_t>(out.size()) - directory;
    Put32(out, 0x06054b50);
    Put16(out, 0); // this disk
    Put16(out, 0); // directory's disk
    Put16(out, static_cast<unsigned>(entries.size()));
    Put16(out, static_cast<unsigned>(entries.size()));
    Put32(out, size);
    Put32(out, directory);
    Put16(out, 0); // comment
    return out;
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
