#pragma once

#include <filesystem>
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

// Bytes that deflate cannot shrink (a fixed pseudo-random run), so that an
// archive's data is as long as the entry.
std::string IncompressibleBytes(std::size_t size);

// The bytes as one gzip member, as a compressed file or an HTTP body with
// "Content-Encoding: gzip" carries them.
std::string Gzip(const std::string& bytes);
}
