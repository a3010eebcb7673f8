#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Orrin
{
// MD5 digests as 32 lower-case hexadecimal digits; the content downloader
// compares them with the version map, the scripts hash files with them.
class CMD5Checksum final
{
public:
    // The digest of the file's bytes, or the empty text when the file cannot
    // be opened. A read error mid-file ends the input there.
    static std::string HashFile(const std::string& path);
    static std::string HashString(std::string_view text);

private:
    CMD5Checksum();
    void Update(const unsigned char* data, std::size_t length);
    std::string Finish();

    unsigned char m_buffer[64];
    std::uint32_t m_bitCount[2]; // message length in bits: low, high
    std::uint32_t m_state[4];    // A, B, C, D
};
}
