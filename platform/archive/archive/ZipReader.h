#pragma once

#include "archive/ZipExtract.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The reading half of ExtractZip: the directory of a ".zip" archive and the
// data of its entries, read with zlib. Nothing else in the tree reads archives.
namespace archive
{
// One entry of an archive's directory. The sizes and the offset are the real
// ones: where a zip64 archive keeps them in the entry's extra field, they are
// read from there.
struct ZipDirectoryEntry
{
    std::string name;    // the bytes of the name as stored
    unsigned madeBy = 0; // the high byte names the system it was made on (3: Unix)
    unsigned flags = 0;
    unsigned method = 0; // kStored or kDeflated are unpacked
    std::uint32_t crc = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0; // the size it declares unpacked
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeader = 0; // where its local header starts in the file
    std::uint64_t data = 0;        // where its packed data starts in the file

    static constexpr unsigned kStored = 0;
    static constexpr unsigned kDeflated = 8;
    static constexpr unsigned kEncrypted = 1; // a flag
};

class ZipReader
{
public:
    ZipReader() = default;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    // Reads the end records, the directory and each entry's local header.
    // Unreadable when the file is no archive or any of those is damaged or cut
    // short; Unsupported when the archive spans several disks. The directory
    // is read whole by the size its end record gives: its records must fill
    // it exactly and agree with the count declared there, of which a writer
    // without zip64 records keeps only the low 16 bits; else it is damaged.
    // TooLarge when the directory takes more than 32 MiB. An archive may
    // follow other bytes (a self-extracting program) and may hold no entry.
    ZipResult Open(const std::string& path);

    // In the order of the directory.
    const std::vector<ZipDirectoryEntry>& Entries() const { return m_entries; }

    // Unsupported for an entry whose data is packed by another method than
    // store or deflate, or encrypted.
    static ZipResult CheckUnpackable(const ZipDirectoryEntry& entry);

    // Writes the entry's data to `out`, never more than the size it declares.
    // Unreadable when the data is damaged, comes to less than that size or
    // fails its CRC; TooLarge when it holds more; what CheckUnpackable says;
    // WriteFailed when `out` fails.
    ZipResult Unpack(const ZipDirectoryEntry& entry, std::FILE* out) const;

private:
    struct Directory;
    ZipResult FindDirectory(Directory& directory) const;
    ZipResult ReadEntries(const Directory& directory);
    bool ReadAt(std::uint64_t offset, char* into, std::size_t size) const;

    int m_file = -1;
    std::uint64_t m_fileSize = 0;
    std::vector<ZipDirectoryEntry> m_entries;
};
}
