#include "Patchwell/OldBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Patchwell
{
OldBytesComparison::OldBytesComparison(FileOperations& operations, const std::string& oldPath)
{
    m_opened = operations.OpenToRead(oldPath, m_fd, m_stamp) == 0;
    if (m_opened)
        m_end.resize(static_cast<std::size_t>(std::min<std::uint64_t>(m_stamp.size, kEnd)));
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
    const std::uint64_t before = m_received;
    m_received += piece.size();
    if (m_fd < 0)
        return;
    // Past the old file's end the two differ: nothing more is read.
    if (m_received > m_stamp.size)
    {
        m_differ = true;
        return Close();
    }
    // The download's bytes that fall in the old file's last part, each at its
    // place there, for the comparison of the ends.
    const std::uint64_t endFrom = m_stamp.size - m_end.size();
    if (m_received > endFrom)
    {
        const std::uint64_t from = std::max(before, endFrom);
        std::memcpy(m_end.data() + (from - endFrom), piece.data() + (from - before), m_received - from);
    }
    // Its first bytes, compared as they arrive, from the old file read in turn.
    if (before >= kEnd)
        return;
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), kEnd - before));
    m_buffer.resize(head);
    std::size_t got = 0;
    while (got < head)
    {
        const ssize_t read = ::read(m_fd, m_buffer.data() + got, head - got);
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
    if (std::memcmp(m_buffer.data(), piece.data(), head) != 0)
    {
        m_differ = true;
        Close();
    }
}

bool OldBytesComparison::EndsAlike(bool& alike) const
{
    std::vector<char> end(m_end.size());
    const auto from = static_cast<off_t>(m_stamp.size - end.size());
    std::size_t got = 0;
    while (got < end.size())
    {
        const ssize_t read = ::pread(m_fd, end.data() + got, end.size() - got, from + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        got += static_cast<std::size_t>(read);
    }
    alike = end == m_end;
    return true;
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
    if (m_differ || m_received != m_stamp.size)
        return OldBytesSeen{m_stamp, false};
    bool alike = false;
    if (!EndsAlike(alike))
        return std::nullopt;
    if (!alike)
        return OldBytesSeen{m_stamp, false};
    // Both ends alike: the same bytes where they cover the whole file, else
    // the swap reads it.
    if (m_stamp.size <= 2 * kEnd)
        return OldBytesSeen{m_stamp, true};
    return std::nullopt;
}
}
