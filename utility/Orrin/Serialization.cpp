/*
 * Reads and writes values in fixed memory buffers through MemoryReader and MemoryWriter. Texts and
 * uint32 lists put a 16-bit count before their items. UTF-16 units are little-endian on every
 * host, and a date is a 16-bit year followed by five single bytes. Both sides throw when the
 * buffer is too short.
 */
#include "Orrin/Serialization.h"

#include "Orrin/DateTime.h"

#include <algorithm>

namespace Orrin
{
namespace
{
// The largest count the 16-bit length prefix can hold.
constexpr std::size_t MAX_UINT16 = 0xFFFF;
}

void MemoryReader::Read(void* destination, std::size_t size)
{
    // On a short buffer the bytes that are there are still copied, and the reader is left at its
    // end before the throw, so nothing more can be read from it.
    if (GetRemaining() < size)
    {
        if (GetRemaining() != 0) // a reader over no bytes may have no data at all
            std::memcpy(destination, m_current, GetRemaining());
        m_current = m_end;
        ORRIN_THROW("Read out of range");
    }
    if (size != 0)
        std::memcpy(destination, m_current, size);
    m_current += size;
}

std::string MemoryReader::ReadString()
{
    std::string value;
    Deserialize(*this, value);
    return value;
}

std::u16string MemoryReader::ReadWstring()
{
    std::u16string value;
    Deserialize(*this, value);
    return value;
}

void MemoryWriter::Write(const void* data, std::size_t size)
{
    // The writer checks before copying, so a refused write changes neither the buffer nor the
    // position.
    if (GetRemaining() < size)
        ORRIN_THROW("Check failed \"m_end >= m_current + size\"");
    if (size != 0)
        std::memcpy(m_current, data, size);
    m_current += size;
}

void MemoryWriter::WriteString(const std::string& s)
{
    ORRIN_ASSERT(MAX_UINT16 >= s.length());
    WriteUint16(static_cast<std::uint16_t>(s.length()));
    // By the time this throws, the count is already written and the position has moved two bytes.
    if (GetRemaining() < s.length())
        ORRIN_THROW("Check failed \"m_end >= m_current + s.length()\"");
    std::memcpy(m_current, s.data(), s.length());
    m_current += s.length();
}

void MemoryWriter::WriteWstring(const std::u16string& s)
{
    ORRIN_ASSERT(MAX_UINT16 >= s.length());
    WriteUint16(static_cast<std::uint16_t>(s.length()));
    if (GetRemaining() < s.length() * sizeof(char16_t))
        ORRIN_THROW("Check failed \"m_end >= m_current + s.length() * sizeof( Wchar )\"");
    // little-endian units whatever the host
    if constexpr (std::endian::native == std::endian::little)
    {
        // On a little-endian host the units already sit in the wire order, so one copy writes them
        // all.
        std::memcpy(m_current, s.data(), s.length() * sizeof(char16_t));
        m_current += s.length() * sizeof(char16_t);
    }
    else
        for (char16_t unit : s)
            Put(static_cast<std::uint16_t>(unit));
}

void Serialize(MemoryWriter& writer, const std::string& value)
{
    writer.WriteString(value);
}

void Serialize(MemoryWriter& writer, const std::u16string& value)
{
    writer.WriteWstring(value);
}

void Serialize(MemoryWriter& writer, const std::vector<std::uint32_t>& items)
{
    // The count must fit the 16-bit prefix before anything is written.
    ORRIN_CHECK(MAX_UINT16 >= items.size());
    writer.WriteUint16(static_cast<std::uint16_t>(items.size()));
    for (std::uint32_t item : items)
        writer.WriteUint32(item);
}

void Deserialize(MemoryReader& reader, std::string& value)
{
    const std::uint16_t count = reader.ReadUint16();
    // Only as much room as there are bytes: a short text fails in Read.
    value.resize(std::min<std::size_t>(count, reader.GetRemaining()));
    // Example: count 10 with 4 bytes left sizes the text to 4; Read copies those 4 into it and
    // then throws.
    reader.Read(value.data(), count);
}

void Deserialize(MemoryReader& reader, std::u16string& value)
{
    const std::uint16_t count = reader.ReadUint16();
    // Room for every byte that is there, an odd one too: a short text fails in Read.
    value.resize(std::min<std::size_t>(count, (reader.GetRemaining() + 1) / 2));
    // Example: count 5 with 3 bytes left gives 2 units, 4 bytes of room for the 3 bytes Read
    // copies before it throws.
    reader.Read(value.data(), count * sizeof(char16_t));
    if constexpr (std::endian::native == std::endian::big)
        for (char16_t& unit : value)
            unit = static_cast<char16_t>(unit >> 8 | unit << 8);
}

void Deserialize(MemoryReader& reader, std::vector<std::uint32_t>& items)
{
    // The vector takes its full count first, so on a short buffer ReadUint32 throws with the
    // unread entries left at zero.
    items.resize(reader.ReadUint16());
    for (std::uint32_t& item : items)
        item = reader.ReadUint32();
}

void Deserialize(MemoryReader& reader, DateTime& value)
{
    // The date takes seven bytes in this order, and FromParts builds the value from them.
    const std::uint16_t year = reader.ReadUint16();
    const std::uint8_t month = reader.ReadUint8();
    const std::uint8_t day = reader.ReadUint8();
    const std::uint8_t hour = reader.ReadUint8();
    const std::uint8_t minute = reader.ReadUint8();
    const std::uint8_t second = reader.ReadUint8();
    value = DateTime::FromParts(year, month, day, hour, minute, second);
}
}
