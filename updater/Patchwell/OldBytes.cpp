#include "Patchwell/OldBytes.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Patchwell
{
OldBytesComparison::OldBytesComparison(FileOperations& operations, const std::string& oldPath)
{
    m_opened = operations.OpenToRead(oldPath, m_fd, m_stamp) == 0;
}

OldBytesComparison::~OldBytesComparison()
{
    Close();
}

void OldBytesComparison::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void OldBytesComparison::Add(std::string_view piece)
{
    m_received += piece.size();
    if (m_fd < 0)
        return;
    // Past the old file's end the two differ: nothing more is read.
    if (m_received > m_stamp.size)
    {
        m_differ = true;
        return Close();
    }
    m_buffer.resize(piece.size());
    std::size_t got = 0;
    while (got < piece.size())
    {
        const ssize_t read = ::read(m_fd, m_buffer.data() + got, piece.size() - got);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
        {
            // Shorter than it was when opened, or unreadable: it tells nothing.
            m_failed = true;
            return Close();
        }
        got += static_cast<std::size_t>(read);
    }
    // From the first difference on, the rest of the old file is not read.
    if (std::memcmp(m_buffer.data(), piece.data(), piece.size()) != 0)
    {
        m_differ = true;
        Close();
    }
}

void OldBytesComparison::Expect(std::uint64_t length)
{
    if (m_fd >= 0 && length > 0 && length != m_stamp.size)
    {
        m_differ = true;
        m_toldByLength = true;
        Close();
    }
}

std::optional<OldBytesSeen> OldBytesComparison::Seen() const
{
    // An announced length the bytes did not keep to tells nothing.
    if (!m_opened || m_failed || (m_toldByLength && m_received == m_stamp.size))
        return std::nullopt;
    return OldBytesSeen{m_stamp, !m_differ && m_received == m_stamp.size};
}
}
