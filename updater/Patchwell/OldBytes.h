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

// Compares a download, as its bytes arrive, with the file at its name in the
// installation, up to their first difference: the swap's journal then tells
// the old bytes from the new ones (the same bytes by their sum, others by
// their length) without reading the old file again once the downloads are
// done, when the swap waits for it. A file that cannot be read tells nothing,
// and the swap reads it for its sum where it must.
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
    // file to compare, or it could not be read.
    std::optional<OldBytesSeen> Seen() const;

private:
    void Close();

    int m_fd = -1;
    bool m_opened = false;
    bool m_failed = false;
    bool m_differ = false;
    // They differ by the announced length alone.
    bool m_toldByLength = false;
    std::uint64_t m_received = 0;
    FileStamp m_stamp;
    std::vector<char> m_buffer;
};
}
