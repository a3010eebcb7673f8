#include "archive/ZipReader.h"

#include "os/SafePath.h"

#include <zlib.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace archive
{
namespace
{
constexpr std::string_view kEndSignature{"PK\x05\x06", 4};
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
// What a zip64 end record says of its own size: all of it but its first 12 bytes.
constexpr std::uint64_t kZip64RecordRest = kZip64EndSize - 12;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr unsigned kZip64ExtraId = 1;
// A 32-bit size or offset saying that the real value is in the zip64 extra field.
constexpr std::uint64_t kInZip64Extra = 0xFFFFFFFF;
constexpr std::size_t kBlockSize = 64 * 1024;
// The directory is held in memory whole. 65,536 entries with names of 200
// bytes take 16 MiB; a content pack or a patch holds far fewer.
constexpr std::uint64_t kMaxDirectorySize = 32 << 20;

ZipResult Fail(ZipFailure failure, std::string entry, std::string message)
{
    return ZipResult{failure, std::move(entry), std::move(message)};
}

ZipResult UnreadableDirectory()
{
    return Fail(ZipFailure::Unreadable, {}, "unreadable archive directory");
}

ZipResult DamagedDirectory(const std::string& why)
{
    return Fail(ZipFailure::Unreadable, {}, "damaged archive directory: " + why);
}

ZipResult UnreadableEntry(const std::string& name)
{
    return Fail(ZipFailure::Unreadable, name, "unreadable archive entry \"" + os::PrintableName(name) + "\"");
}

// Little-endian fields; the caller has checked that they lie inside the bytes.
std::uint64_t Field(const char* at, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}
unsigned Le16(const char* at)
{
    return static_cast<unsigned>(Field(at, 2));
}
std::uint32_t Le32(const char* at)
{
    return static_cast<std::uint32_t>(Field(at, 4));
}
std::uint64_t Le64(const char* at)
{
    return Field(at, 8);
}

// Puts the values that a zip64 entry keeps in its extra field in place of the
// 32-bit fields saying kInZip64Extra: the size, the packed size and the
// offset, each only when its field says so, in this order. False when the
// extra field lacks one of them.
bool ReadZip64Fields(std::string_view extra, ZipDirectoryEntry& entry)
{
    while (extra.size() >= 4)
    {
        const unsigned id = Le16(extra.data());
        const unsigned length = Le16(extra.data() + 2);
        if (length > extra.size() - 4)
            break; // what follows is no field
        if (id == kZip64ExtraId)
        {
            std::string_view values = extra.substr(4, length);
            for (std::uint64_t* field : {&entry.size, &entry.packedSize, &entry.localHeader})
            {
                if (*field != kInZip64Extra)
                    continue;
                if (values.size() < 8)
                    return false;
                *field = Le64(values.data());
                values.remove_prefix(8);
            }
            return true;
        }
        extra.remove_prefix(4 + length);
    }
    return true;
}

// Counts, checks and writes what an entry unpacks to.
class Output
{
public:
    Output(const ZipDirectoryEntry& entry, std::FILE* out) : m_entry(entry), m_out(out) {}

    ZipResult Take(const char* bytes, std::size_t size)
    {
        if (size > m_entry.size - m_written)
            return Fail(ZipFailure::TooLarge, m_entry.name,
                "\"" + os::PrintableName(m_entry.name) + "\" unpacks to more than the " + std::to_string(m_entry.size) +
                    " bytes it declares");
        if (std::fwrite(bytes, 1, size, m_out) != size)
            return Fail(
                ZipFailure::WriteFailed, m_entry.name, "cannot write \"" + os::PrintableName(m_entry.name) + "\"");
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
        m_written += size;
        return {};
    }

    // The data came to its end: it must be whole.
    ZipResult Check() const
    {
        if (m_written != m_entry.size)
            return Fail(ZipFailure::Unreadable, m_entry.name,
                "damaged data in \"" + os::PrintableName(m_entry.name) + "\": it ends after " +
                    std::to_string(m_written) + " of the " + std::to_string(m_entry.size) + " bytes it declares");
        if (m_crc != m_entry.crc)
            return Fail(ZipFailure::Unreadable, m_entry.name,
                "damaged data in \"" + os::PrintableName(m_entry.name) + "\": it fails its CRC");
        return {};
    }

private:
    const ZipDirectoryEntry& m_entry;
    std::FILE* m_out;
    std::uint64_t m_written = 0;
    uLong m_crc = crc32(0, nullptr, 0);
};

struct InflateEnder
{
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};
}

struct ZipReader::Directory
{
    std::uint64_t entries = 0;
    bool zip64 = false; // else the count is the low 16 bits of the real one
    std::uint64_t offset = 0; // as the archive records it
    std::uint64_t size = 0;
    // The bytes before the archive: every offset the archive records is that
    // much further on in the file.
    std::uint64_t shift = 0;
};

ZipReader::~ZipReader()
{
    if (m_file >= 0)
        ::close(m_file);
}

bool ZipReader::ReadAt(std::uint64_t offset, char* into, std::size_t size) const
{
    if (offset > m_fileSize || size > m_fileSize - offset)
        return false;
    while (size > 0)
    {
        const ssize_t got = ::pread(m_file, into, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        into += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

ZipResult ZipReader::Open(const std::string& path)
{
    m_file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (m_file < 0 || ::fstat(m_file, &status) != 0 || !S_ISREG(status.st_mode))
        return Fail(ZipFailure::Unreadable, {}, "not a readable zip archive");
    m_fileSize = static_cast<std::uint64_t>(status.st_size);
    Directory directory;
    if (auto result = FindDirectory(directory); !result)
        return result;
    return ReadEntries(directory);
}

// The end record is the last thing in the file but for a comment of up to
// 64 KiB; a zip64 archive puts its own end record and a locator before it.
ZipResult ZipReader::FindDirectory(Directory& directory) const
{
    const std::uint64_t tailSize = std::min<std::uint64_t>(m_fileSize, kEndSize + kMaxCommentSize);
    std::string tail(tailSize, '\0');
    if (tailSize < kEndSize || !ReadAt(m_fileSize - tailSize, tail.data(), tail.size()))
        return Fail(ZipFailure::Unreadable, {}, "not a readable zip archive");
    // The last signature with room for a whole record behind it.
    const std::size_t at = std::string_view(tail).substr(0, tail.size() - kEndSize + 4).rfind(kEndSignature);
    if (at == std::string_view::npos)
        return Fail(ZipFailure::Unreadable, {}, "not a readable zip archive");
    const char* end = tail.data() + at;
    std::uint64_t endOfDirectory = m_fileSize - tailSize + at;
    bool severalDisks = Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10);
    directory.entries = Le16(end + 10);
    directory.size = Le32(end + 12);
    directory.offset = Le32(end + 16);

    // The zip64 end record stands right before its locator. The offset the
    // locator records is not used: it misses the bytes before the archive.
    // Bytes that only look like a locator (the end of the last entry's
    // comment, say) have no zip64 end record before them: the plain end
    // record holds then.
    char locator[kZip64LocatorSize];
    char record[kZip64EndSize];
    if (endOfDirectory >= kZip64LocatorSize + kZip64EndSize &&
        ReadAt(endOfDirectory - kZip64LocatorSize, locator, sizeof(locator)) &&
        Le32(locator) == kZip64LocatorSignature &&
        ReadAt(endOfDirectory - kZip64LocatorSize - kZip64EndSize, record, sizeof(record)) &&
        Le32(record) == kZip64EndSignature && Le64(record + 4) == kZip64RecordRest)
    {
        endOfDirectory -= kZip64LocatorSize + kZip64EndSize;
        directory.zip64 = true;
        severalDisks = Le32(locator + 4) != 0 || Le32(locator + 16) > 1 || Le32(record + 16) != 0 ||
                       Le32(record + 20) != 0 || Le64(record + 24) != Le64(record + 32);
        directory.entries = Le64(record + 32);
        directory.size = Le64(record + 40);
        directory.offset = Le64(record + 48);
    }
    if (severalDisks)
        return Fail(ZipFailure::Unsupported, {}, "refused archive: it spans several disks");
    // The directory ends where the end records begin.
    if (directory.size > endOfDirectory || directory.offset > endOfDirectory - directory.size)
        return UnreadableDirectory();
    directory.shift = endOfDirectory - directory.size - directory.offset;
    return {};
}

// The directory's size, not its count, says where its records are: a writer
// that knows no zip64 keeps only the low 16 bits of the count. The records
// must fill the directory exactly and agree with the count.
ZipResult ZipReader::ReadEntries(const Directory& directory)
{
    if (directory.size > kMaxDirectorySize)
        return Fail(ZipFailure::TooLarge, {},
            "refused archive: its directory takes more than " + std::to_string(kMaxDirectorySize) + " bytes");
    const std::uint64_t start = directory.shift + directory.offset;
    std::string bytes(directory.size, '\0');
    if (!ReadAt(start, bytes.data(), bytes.size()))
        return UnreadableDirectory();
    std::string_view rest = bytes;
    while (!rest.empty())
    {
        const char* fixed = rest.data();
        if (rest.size() < kDirectoryEntrySize || Le32(fixed) != kDirectorySignature)
            return DamagedDirectory("its records do not fill the " + std::to_string(directory.size) +
                                    " bytes it declares");
        const std::size_t nameSize = Le16(fixed + 28);
        const std::size_t extraSize = Le16(fixed + 30);
        const std::size_t commentSize = Le16(fixed + 32);
        const std::size_t recordSize = kDirectoryEntrySize + nameSize + extraSize + commentSize;
        if (rest.size() < recordSize)
            return DamagedDirectory("its last record runs past the " + std::to_string(directory.size) +
                                    " bytes it declares");
        ZipDirectoryEntry entry;
        entry.name.assign(fixed + kDirectoryEntrySize, nameSize);
        entry.madeBy = Le16(fixed + 4);
        entry.flags = Le16(fixed + 8);
        entry.method = Le16(fixed + 10);
        entry.crc = Le32(fixed + 16);
        entry.packedSize = Le32(fixed + 20);
        entry.size = Le32(fixed + 24);
        entry.externalAttributes = Le32(fixed + 38);
        entry.localHeader = Le32(fixed + 42);
        if (!ReadZip64Fields(rest.substr(kDirectoryEntrySize + nameSize, extraSize), entry))
            return UnreadableEntry(entry.name);
        rest.remove_prefix(recordSize);

        // The local header: its own name and extra field lie before the data.
        if (entry.localHeader > directory.offset)
            return UnreadableEntry(entry.name);
        entry.localHeader += directory.shift;
        char local[kLocalHeaderSize];
        if (!ReadAt(entry.localHeader, local, sizeof(local)) || Le32(local) != kLocalSignature)
            return UnreadableEntry(entry.name);
        entry.data = entry.localHeader + kLocalHeaderSize + Le16(local + 26) + Le16(local + 28);
        // Its data lies before the directory.
        if (entry.data > start || entry.packedSize > start - entry.data)
            return UnreadableEntry(entry.name);
        m_entries.push_back(std::move(entry));
    }
    const std::uint64_t count = directory.zip64 ? m_entries.size() : m_entries.size() & 0xFFFF;
    if (count != directory.entries)
        return DamagedDirectory("it holds " + std::to_string(m_entries.size()) + " records and declares " +
                                std::to_string(directory.entries));
    return {};
}

// Any other entry would be written unchecked or not at all.
ZipResult ZipReader::CheckUnpackable(const ZipDirectoryEntry& entry)
{
    if ((entry.flags & ZipDirectoryEntry::kEncrypted) != 0)
        return Fail(ZipFailure::Unsupported, entry.name,
            "refused archive: \"" + os::PrintableName(entry.name) + "\" is encrypted");
    if (entry.method != ZipDirectoryEntry::kStored && entry.method != ZipDirectoryEntry::kDeflated)
        return Fail(ZipFailure::Unsupported, entry.name,
            "refused archive: \"" + os::PrintableName(entry.name) + "\" is packed by method " +
                std::to_string(entry.method) + ", and only stored and deflated entries are unpacked");
    return {};
}

ZipResult ZipReader::Unpack(const ZipDirectoryEntry& entry, std::FILE* out) const
{
    if (auto result = CheckUnpackable(entry); !result)
        return result;
    Output output(entry, out);
    // No bigger than the entry needs: an archive of many small files would
    // otherwise clear a whole block for each.
    std::vector<char> packed(static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.packedSize, 1, kBlockSize)));
    std::uint64_t offset = entry.data;
    const std::uint64_t end = entry.data + entry.packedSize;
    const auto readPacked = [&]() -> std::size_t {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, packed.size()));
        if (!ReadAt(offset, packed.data(), size))
            return 0;
        offset += size;
        return size;
    };
    if (entry.method == ZipDirectoryEntry::kStored)
    {
        while (offset < end)
        {
            const std::size_t size = readPacked();
            if (size == 0)
                return UnreadableEntry(entry.name);
            if (auto result = output.Take(packed.data(), size); !result)
                return result;
        }
        return output.Check();
    }

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return Fail(ZipFailure::Unreadable, entry.name,
            "cannot unpack \"" + os::PrintableName(entry.name) + "\": out of memory");
    std::unique_ptr<z_stream, InflateEnder> ender(&stream);
    // One byte past the declared size shows a stream that holds more.
    std::vector<char> unpacked(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, kBlockSize - 1) + 1));
    for (;;)
    {
        if (stream.avail_in == 0 && offset < end)
        {
            const std::size_t size = readPacked();
            if (size == 0)
                return UnreadableEntry(entry.name);
            stream.next_in = reinterpret_cast<Bytef*>(packed.data());
            stream.avail_in = static_cast<uInt>(size);
        }
        stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
        stream.avail_out = static_cast<uInt>(unpacked.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = unpacked.size() - stream.avail_out;
        if (auto result = output.Take(unpacked.data(), produced); !result)
            return result;
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK && status != Z_BUF_ERROR)
            return Fail(
                ZipFailure::Unreadable, entry.name, "damaged data in \"" + os::PrintableName(entry.name) + "\"");
        // Every packed byte was taken and no more comes out: the stream stops
        // short of its end, which the size and the CRC judge.
        if (offset == end && stream.avail_in == 0 && stream.avail_out > 0)
            break;
    }
    return output.Check();
}
}
