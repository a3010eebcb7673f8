/*
 * Builds zip and gzip data for tests. WriteZip goes through minizip and afterwards patches any
 * name holding a zero byte into the written file. CraftedZip assembles every header by hand with
 * the little-endian Put helpers. It first writes each stream once behind a local header and
 * remembers its offset, CRC, packed size and method. It then writes one directory record per entry
 * from those and ends with the end records. Packed and MethodOf must agree for each Packing value.
 */
#include "TestSupport/ZipBuilder.h"

#include <bzlib.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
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
            // The replacement is byte for byte, so the name keeps its length and can later be
            // overwritten in place without moving any offset.
            std::replace(name.begin(), name.end(), '\0', '\x01');
            zeroNames.emplace_back(name, entry.name);
        }
        zip_fileinfo info{};
        constexpr uLong kMadeOnUnix = 3 << 8 | 20;
        constexpr uLong kMadeOnDos = 20;
        // The Unix file type goes above the permission bits and the whole moves into the high 16
        // bits of the external attributes; mode 0644 for "a.txt" gives 0100644 << 16.
        if (entry.mode != 0)
            info.external_fa = static_cast<uLong>(entry.mode | (entry.name.ends_with('/') ? 040000 : 0100000)) << 16;
        // Each call runs only if the one before succeeded, and the first failure stops the loop.
        ok = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                 Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                 entry.mode != 0 ? kMadeOnUnix : kMadeOnDos, 0, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    // zipClose comes first in the expression, so the archive is closed even after an entry failed.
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
    // Every occurrence of a changed name, in local header and directory record alike, is
    // overwritten with the real name, and the search resumes past each replacement.
    for (const auto& [standIn, name] : zeroNames)
        for (auto at = bytes.find(standIn); at != std::string::npos; at = bytes.find(standIn, at + name.size()))
            bytes.replace(at, name.size(), name);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

namespace
{
// Little-endian: 0x1234 appends 0x34 then 0x12; Put32 and Put64 build on it, low half first.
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
    // Negative window bits give raw deflate with no zlib header or checksum, which is what zip
    // method 8 holds.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound makes the buffer large enough for one Z_FINISH call to end the stream; the
    // string is then cut to total_out.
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

std::string Bzip2(const std::string& content)
{
    // bzip2's own bound for what it writes: 1% and 600 bytes over the input.
    auto size = static_cast<unsigned>(content.size() + content.size() / 100 + 600);
    std::string out(size, '\0');
    // The size goes in as the buffer's capacity and comes back as the count written; 1000 input
    // bytes get a 1610-byte buffer.
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(content.data()),
            static_cast<unsigned>(content.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2");
    out.resize(size);
    return out;
}

// Deflate, and any value outside the enum, falls through to Z_DEFLATED.
unsigned MethodOf(Packing packing)
{
    switch (packing)
    {
    case Packing::Store:
        return 0;
    case Packing::Bzip2:
        return 12;
    case Packing::Lzma:
        return 14;
    case Packing::Deflate:
        break;
    }
    return Z_DEFLATED;
}

// Lzma takes Store's path, so its bytes stay raw while MethodOf still labels them 14.
std::string Packed(const std::string& content, Packing packing)
{
    switch (packing)
    {
    case Packing::Deflate:
        return RawDeflate(content);
    case Packing::Bzip2:
        return Bzip2(content);
    case Packing::Store:
    case Packing::Lzma:
        break;
    }
    return content;
}

std::uint32_t Crc(const std::string& content)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

// A 32-bit size or offset field holding this value says the real value is in the zip64 extra
// field.
constexpr std::uint32_t kInZip64Field = 0xFFFFFFFF;

// The fields a local header and a directory entry have in common, from the
// version needed on.
struct CommonFields
{
    unsigned flags;
    unsigned method;
    std::uint32_t crc;
    std::uint32_t packed;
    std::uint32_t declared;
    const std::string& name;
    std::size_t extraSize;
};

void PutCommonFields(std::string& out, const CommonFields& fields)
{
    Put16(out, fields.extraSize > 0 ? 45 : 20); // version needed: 4.5 for zip64
    Put16(out, fields.flags);
    Put16(out, fields.method);
    Put16(out, 0);    // time
    Put16(out, 0x21); // date
    Put32(out, fields.crc);
    Put32(out, fields.packed);
    Put32(out, fields.declared);
    Put16(out, static_cast<unsigned>(fields.name.size()));
    Put16(out, static_cast<unsigned>(fields.extraSize));
}

void Put64(std::string& out, std::uint64_t value)
{
    Put32(out, static_cast<std::uint32_t>(value));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The zip64 extra field holding the given values in their order.
std::string Zip64Extra(std::initializer_list<std::uint64_t> values)
{
    std::string extra;
    // Header id 1 marks zip64 and the data size is 8 per value, so two values give 16 and a
    // 20-byte extra. Callers pass the unpacked size, the packed size, then the offset.
    Put16(extra, 1);
    Put16(extra, static_cast<unsigned>(8 * values.size()));
    for (const auto value : values)
        Put64(extra, value);
    return extra;
}
}

CraftedEntry& CraftedEntry::CarryingCrcOf(std::string content)
{
    crcOf = std::move(content);
    return *this;
}

CraftedEntry& CraftedEntry::PackedBy(Packing how)
{
    packing = how;
    return *this;
}

CraftedEntry& CraftedEntry::FlaggedEncrypted()
{
    encrypted = true;
    return *this;
}

CraftedEntry& CraftedEntry::Commented(std::string text)
{
    comment = std::move(text);
    return *this;
}

std::string CraftedZip(
    const std::vector<std::string>& streams, const std::vector<CraftedEntry>& entries, const CraftedLayout& layout)
{
    // Records what a stream's local header held, for every directory record pointing at it; crc is
    // always the real one, because crcOf only changes what the headers say.
    struct Written
    {
        std::uint64_t offset;
        std::uint32_t crc;
        std::size_t packed;
        unsigned method;
    };
    std::string out = layout.stub;
    // Offsets count from the end of the stub: with a 10-byte stub, the first local header, at
    // string position 10, is recorded as offset 0.
    const auto offsetOf = [&](std::size_t at) { return static_cast<std::uint64_t>(at - layout.stub.size()); };
    std::vector<std::optional<Written>> written(streams.size());
    for (const auto& entry : entries)
    {
        // at throws for an index past the streams. A stream already written is skipped, so later
        // entries sharing it get no local header of their own.
        auto& place = written.at(entry.stream);
        if (place)
            continue;
        const std::string& content = streams[entry.stream];
        const std::string packed = Packed(content, entry.packing);
        // A declared size changes only the headers; the whole packed stream is still written.
        const std::uint32_t declared = entry.declaredSize.value_or(static_cast<std::uint32_t>(content.size()));
        place = Written{offsetOf(out.size()), Crc(content), packed.size(), MethodOf(entry.packing)};
        const std::string extra = layout.zip64 ? Zip64Extra({declared, packed.size()}) : std::string();
        Put32(out, 0x04034b50);
        PutCommonFields(out, {entry.encrypted ? 1u : 0u, place->method, entry.crcOf ? Crc(*entry.crcOf) : place->crc,
                                 layout.zip64 ? kInZip64Field : static_cast<std::uint32_t>(packed.size()),
                                 layout.zip64 ? kInZip64Field : declared, entry.name, extra.size()});
        out += entry.name;
        out += extra;
        out += packed;
    }
    const std::uint64_t directory = offsetOf(out.size());
    for (const auto& entry : entries)
    {
        const Written& place = *written[entry.stream];
        const std::uint32_t declared =
            entry.declaredSize.value_or(static_cast<std::uint32_t>(streams[entry.stream].size()));
        // The directory's extra also carries the offset, since under zip64 the 32-bit offset field
        // says FFFFFFFF too.
        const std::string extra = layout.zip64 ? Zip64Extra({declared, place.packed, place.offset}) : std::string();
        Put32(out, 0x02014b50);
        Put16(out, extra.empty() ? 20 : 45); // made by
        PutCommonFields(out, {entry.encrypted ? 1u : 0u, place.method, entry.crcOf ? Crc(*entry.crcOf) : place.crc,
                                 layout.zip64 ? kInZip64Field : static_cast<std::uint32_t>(place.packed),
                                 layout.zip64 ? kInZip64Field : declared, entry.name, extra.size()});
        Put16(out, static_cast<unsigned>(entry.comment.size()));
        Put16(out, 0); // disk
        Put16(out, 0); // internal attributes
        Put32(out, 0); // external attributes
        Put32(out, layout.zip64 ? kInZip64Field : static_cast<std::uint32_t>(place.offset));
        out += entry.name;
        out += extra;
        out += entry.comment;
    }
    out += layout.directoryTail;
    // The tail is appended before the size is taken, so the end records count it as directory
    // bytes.
    const std::uint64_t size = offsetOf(out.size()) - directory;
    const std::uint64_t count = layout.declaredCount.value_or(entries.size());
    if (layout.zip64)
    {
        const std::uint64_t record = offsetOf(out.size());
        Put32(out, 0x06064b50);
        // 44 is 2+2+4+4+8+8+8+8, the fields that follow up to the locator.
        Put64(out, 44); // the size of the rest of the record
        Put16(out, 45); // made by
        Put16(out, 45); // version needed
        Put32(out, 0);  // this disk
        Put32(out, 0);  // directory's disk
        Put64(out, count);
        Put64(out, count);
        Put64(out, size);
        Put64(out, directory);
        Put32(out, 0x07064b50);
        Put32(out, 0); // the record's disk
        Put64(out, record);
        Put32(out, 1); // disks
    }
    const auto inEndRecord = [&](std::uint64_t value) {
        return layout.zip64 ? kInZip64Field : static_cast<std::uint32_t>(value);
    };
    Put32(out, 0x06054b50);
    Put16(out, 0); // this disk
    Put16(out, 0); // directory's disk
    // A plain record keeps the low 16 bits, so a declared count of 65537 is written as 1; under
    // zip64, FFFF sends readers to the zip64 record.
    Put16(out, layout.zip64 ? 0xFFFF : static_cast<unsigned>(count & 0xFFFF));
    Put16(out, layout.zip64 ? 0xFFFF : static_cast<unsigned>(count & 0xFFFF));
    Put32(out, inEndRecord(size));
    Put32(out, inEndRecord(directory));
    Put16(out, 0); // comment
    return out;
}

std::string IncompressibleBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (auto& byte : bytes)
    {
        // The fixed seed gives the same bytes on every call; each byte is the top 8 bits of the
        // state after one linear congruential step.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Gzip(const std::string& bytes)
{
    z_stream stream{};
    // Window bits 15 plus 16 make zlib wrap the deflate data in a gzip header and trailer.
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
