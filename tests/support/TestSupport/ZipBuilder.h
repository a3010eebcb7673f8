#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// One directory entry of a crafted archive.
struct CraftedEntry
{
    std::string name;
    std::size_t stream = 0;                    // the data it points at, an index into the streams
    std::optional<std::uint32_t> declaredSize; // the size it claims; the stream's own when unset
};

// The bytes of an archive written by hand, for shapes that minizip's writer
// will not make: each stream is deflated once behind a local header carrying
// the name and sizes of the first entry that points at it, and the directory
// lists every entry, so that several may share one stream (a reader checks
// only the length of the local name against the directory's: give sharing
// entries names of one length). Every entry carries its stream's CRC.
std::string CraftedZip(const std::vector<std::string>& streams, const std::vector<CraftedEntry>& entries);

// Bytes that deflate cannot shrink (a fixed pseudo-random run), so that an
// archive's data is as long as the entry.
std::string IncompressibleBytes(std::size_t size);

// The bytes as one gzip member, as a compressed file or an HTTP body with
// "Content-Encoding: gzip" carries them.
std::string Gzip(const std::string& bytes);
}
