#pragma once

#include "Orrin/Exception.h"

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The binary field encoding of every command and record: little-endian
// integers without alignment or tags, texts and wide texts behind a 16-bit
// count, lists behind a 16-bit item count. The cursors check every access
// against the end of their range and throw Orrin::Exception instead of
// touching a byte outside it.
namespace Orrin
{
class DateTime;

namespace Detail
{
template <std::unsigned_integral T>
T LoadLittleEndian(const unsigned char* p)
{
    T value = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&value, p, sizeof value);
    else
        for (std::size_t i = 0; i < sizeof value; ++i)
            value |= static_cast<T>(p[i]) << (8 * i);
    return value;
}

template <std::unsigned_integral T>
void StoreLittleEndian(unsigned char* p, T value)
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &value, sizeof value);
    else
        for (std::size_t i = 0; i < sizeof value; ++i)
            p[i] = static_cast<unsigned char>(value >> (8 * i));
}
}

// Reads fields from the caller's bytes. A failed read throws and leaves the
// cursor where it was, except the raw and text reads that run out of bytes:
// they move it to the end.
class MemoryReader
{
public:
    MemoryReader(const void* data, std::size_t size)
        : m_begin(static_cast<const unsigned char*>(data)), m_end(m_begin + size), m_current(m_begin)
    {}

    std::uint8_t ReadUint8()
    {
        if (GetRemaining() < sizeof(std::uint8_t))
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint8 )\"");
        return *m_current++;
    }

    std::uint16_t ReadUint16()
    {
        if (GetRemaining() < sizeof(std::uint16_t))
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint16 )\"");
        return Take<std::uint16_t>();
    }

    std::uint32_t ReadUint32()
    {
        if (GetRemaining() < sizeof(std::uint32_t))
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint32 )\"");
        return Take<std::uint32_t>();
    }

    std::uint64_t ReadUint64()
    {
        if (GetRemaining() < sizeof(std::uint64_t))
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint64 )\"");
        return Take<std::uint64_t>();
    }

    std::uint8_t PeekUint8() const
    {
        if (GetRemaining() < sizeof(std::uint8_t))
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint8 )\"");
        return *m_current;
    }

    // Copies size bytes. With fewer left it copies those, moves to the end and
    // throws "Read out of range".
    void Read(void* destination, std::size_t size);

    std::string ReadString();
    std::u16string ReadWstring();

    std::size_t GetBytesRead() const { return static_cast<std::size_t>(m_current - m_begin); }
    std::size_t GetRemaining() const { return static_cast<std::size_t>(m_end - m_current); }

private:
    template <std::unsigned_integral T>
    T Take()
    {
        const T value = Detail::LoadLittleEndian<T>(m_current);
        m_current += sizeof(T);
        return value;
    }

    const unsigned char* m_begin;
    const unsigned char* m_end;
    const unsigned char* m_current;
};

// Writes fields into the caller's bytes. A failed write throws; what was
// written before it stays, so callers drop the whole target.
class MemoryWriter
{
public:
    MemoryWriter(void* data, std::size_t size)
        : m_begin(static_cast<unsigned char*>(data)), m_end(m_begin + size), m_current(m_begin)
    {}

    void WriteUint8(std::uint8_t value)
    {
        if (GetRemaining() < sizeof value)
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint8 )\"");
        *m_current++ = value;
    }

    void WriteUint16(std::uint16_t value)
    {
        if (GetRemaining() < sizeof value)
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint16 )\"");
        Put(value);
    }

    void WriteUint32(std::uint32_t value)
    {
        if (GetRemaining() < sizeof value)
            ORRIN_THROW("Check failed \"m_end >= m_current + sizeof( Uint32 )\"");
        Put(value);
    }

    void Write(const void* data, std::size_t size);

    // More than 65535 bytes or units fail before anything is written; a text
    // without room fails after its count.
    void WriteString(const std::string& s);
    void WriteWstring(const std::u16string& s);

    std::size_t GetBytesWritten() const { return static_cast<std::size_t>(m_current - m_begin); }
    std::size_t GetRemaining() const { return static_cast<std::size_t>(m_end - m_current); }

private:
    template <std::unsigned_integral T>
    void Put(T value)
    {
        Detail::StoreLittleEndian(m_current, value);
        m_current += sizeof(T);
    }

    unsigned char* m_begin;
    unsigned char* m_end;
    unsigned char* m_current;
};

// A 32-bit value that travels in the width of Wire (8, 16 or 32 bits), as the
// records' enumerations do. Only the upper bound is checked: a negative value
// is valid and travels as its low bits.
template <typename Wire>
requires std::same_as<Wire, std::uint8_t> || std::same_as<Wire, std::uint16_t> || std::same_as<Wire, std::uint32_t>
class RangedValue
{
public:
    RangedValue() = default;
    explicit RangedValue(std::int32_t value) : m_value(value) {}

    std::int32_t GetValue() const { return m_value; }
    void SetValue(std::int32_t value) { m_value = value; }

    bool IsValidRange() const { return std::int64_t{m_value} <= std::int64_t{std::numeric_limits<Wire>::max()}; }

private:
    std::int32_t m_value = 0;
};

void Serialize(MemoryWriter& writer, const std::string& value);
void Serialize(MemoryWriter& writer, const std::u16string& value);
void Serialize(MemoryWriter& writer, const std::vector<std::uint32_t>& items);

// The target is replaced; its storage is reused where it is large enough.
void Deserialize(MemoryReader& reader, std::string& value);
void Deserialize(MemoryReader& reader, std::u16string& value);
void Deserialize(MemoryReader& reader, std::vector<std::uint32_t>& items);
// A 16-bit year, then one byte each for month, day, hour, minute and second.
// A bad date throws the calendar's out-of-range error, not Orrin::Exception.
void Deserialize(MemoryReader& reader, DateTime& value);

template <typename Wire>
void Serialize(MemoryWriter& writer, const RangedValue<Wire>& v)
{
    ORRIN_ASSERT(v.IsValidRange());
    const auto wire = static_cast<Wire>(v.GetValue());
    if constexpr (sizeof(Wire) == 1)
        writer.WriteUint8(wire);
    else if constexpr (sizeof(Wire) == 2)
        writer.WriteUint16(wire);
    else
        writer.WriteUint32(wire);
}

template <typename Wire>
void Deserialize(MemoryReader& reader, RangedValue<Wire>& v)
{
    if constexpr (sizeof(Wire) == 1)
        v.SetValue(reader.ReadUint8());
    else if constexpr (sizeof(Wire) == 2)
        v.SetValue(reader.ReadUint16());
    else
        v.SetValue(static_cast<std::int32_t>(reader.ReadUint32()));
}
}
