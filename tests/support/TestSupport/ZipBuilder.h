#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{
struct ZipEntry
{
    std::string name; // taken verbatim (a zero byte too), so that tests can build hostile archives; "dir/" is a folder
    std::string content;
    unsigned mode = 0; // when set, the entry is marked as made on Unix with these permission bits
};

// Writes a deflated zip archive holding the entries in order. Throws
// std::runtime_error when the archive cannot be written.
void WriteZip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// How a crafted stream is packed.
enum class Packing
{
    Deflate,
    Store,
    Bzip2, // a real bzip2 stream (method 12)
    Lzma,  // method 14 over the stored bytes: only the method number is real
};

// One directory entry of a crafted archive.
struct CraftedEntry
{
    CraftedEntry(std::string name, std::size_t stream = 0, std::optional<std::uint32_t> declaredSize = {})
        : name(std::move(name)), stream(stream), declaredSize(declaredSize)
    {}
    // Carries the CRC of `content` instead of its stream's.
    CraftedEntry& CarryingCrcOf(std::string content);
    // Packs its stream so, when it is the first entry pointing at it.
    CraftedEntry& PackedBy(Packing how);
    // Says it is encrypted; the data stays as packed.
    CraftedEntry& FlaggedEncrypted();
    // Carries this comment in its directory record.
    CraftedEntry& Commented(std::string text);

    std::string name;
    std::size_t stream;                        // the data it points at, an index into the streams
    std::optional<std::uint32_t> declaredSize; // the size it claims; the stream's own when unset
    std::optional<std::string> crcOf;
    Packing packing = Packing::Deflate;
    bool encrypted = false;
    std::string comment;
};

// What surrounds the entries of a crafted archive.
struct CraftedLayout
{
    // Bytes before the archive, as a self-extracting program has them; the
    // offsets inside the archive do not count them.
    std::string stub;
    // Every size and offset in a zip64 extra field (the 32-bit fields saying
    // FFFFFFFF), and zip64 end records, as `zip -fz` writes them.
    bool zip64 = false;
    // The entry count the end records declare, where it is not the number of
    // entries; a plain end record keeps its low 16 bits, as a writer that
    // knows no zip64 does.
    std::optional<std::uint64_t> declaredCount;
    // Bytes after the directory's records that the end records count as part
    // of the directory.
    std::string directoryTail;
};

// The bytes of an archive written by hand, for shapes that minizip's writer
// will not make: each stream is packed once behind a local header carrying
// the name and sizes of the first entry that points at it, and the directory
// lists every entry, so that several may share one stream. Without entries
// it is the end record alone.
std::string CraftedZip(const std::vector<std::string>& streams, const std::vector<CraftedEntry>& entries,
    const CraftedLayout& layout = {});

// Bytes that deflate cannot shrink (a fixed pseudo-random run), so that an
// archive's data is as long as the entry.
std::string IncompressibleBytes(std::size_t size);

// The bytes as one gzip member, as a compressed file or an HTTP body with
// "Content-Encoding: gzip" carries them.
std::string Gzip(const std::string& bytes);
}
