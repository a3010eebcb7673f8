#pragma once

#include "Patchwell/FileOperations.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Patchwell
{
// What a download told of the file it replaces, its bytes compared with the
// download's as they arrived.
struct OldBytesSeen
{
    // The file compared, as it stood then: one that changed since tells nothing.
    FileStamp old;
    // Its bytes are the download's, every one of them and no more.
    bool same = false;
};

// Compares a download with the file at its name in the installation at both
// ends: its first bytes as they arrive, its last once it is whole. Bytes that
// differ there, or another length, tell the two apart without the rest of the
// old file being read; the swap's journal then tells the old bytes by their
// length. Where both ends are alike (most often the very bytes under a new
// value), nothing is told, and the swap reads the old file for its sum, as
// it does for one that cannot be read.
class OldBytesComparison
{
public:
    // Opens what stands at `oldPath`, where it is a plain file.
    OldBytesComparison(FileOperations& operations, const std::string& oldPath);
    ~OldBytesComparison();
    OldBytesComparison(const OldBytesComparison&) = delete;
    OldBytesComparison& operator=(const OldBytesComparison&) = delete;

    // The download's next bytes.
    void Add(std::string_view piece);
    // The download's length, where its server announced it: another length
    // than the old file's differs without a byte read.
    void Expect(std::uint64_t length);
    // Once the download is whole: what it told; none where there was no
    // file to compare, it could not be read, or its ends are the download's
    // and what lies between is larger than they are.
    std::optional<OldBytesSeen> Seen() const;

private:
    // How much of each end is compared.
    static constexpr std::size_t kEnd = 65536;

    void Close();
    // The old file's end, compared with the download's; false where it
    // could not be read.
    bool EndsAlike(bool& alike) const;

    int m_fd = -1;
    bool m_opened = false;
    bool m_failed = false;
    bool m_differ = false;
    // They differ by the announced length alone.
    bool m_toldByLength = false;
    std::uint64_t m_received = 0;
    FileStamp m_stamp;
    std::vector<char> m_buffer;
    // The download's bytes at the old file's last kEnd (or fewer) places.
    std::vector<char> m_end;
};
}
