#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the little-endian field encoding byte by byte, the way a server
// writes it, independently of the reader under test.
class WireBuilder
{
public:
    WireBuilder& U8(std::uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    WireBuilder& U16(std::uint16_t value) { return Little(value, 2); }
    WireBuilder& U32(std::uint32_t value) { return Little(value, 4); }
    WireBuilder& U64(std::uint64_t value) { return Little(value, 8); }

    WireBuilder& Text(const std::string& text)
    {
        U16(static_cast<std::uint16_t>(text.size()));
        // byte by byte: g++ 12 warns wrongly about an insert of a short text
        for (char c : text)
            m_bytes.push_back(static_cast<unsigned char>(c));
        return *this;
    }

    WireBuilder& Wide(const std::u16string& text)
    {
        U16(static_cast<std::uint16_t>(text.size()));
        for (char16_t unit : text)
            U16(unit);
        return *this;
    }

    WireBuilder& Date(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour = 0,
        std::uint8_t minute = 0, std::uint8_t second = 0)
    {
        return U16(year).U8(month).U8(day).U8(hour).U8(minute).U8(second);
    }

    WireBuilder& Bytes(const std::vector<unsigned char>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const std::vector<unsigned char>& Get() const { return m_bytes; }

private:
    WireBuilder& Little(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            m_bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        return *this;
    }

    std::vector<unsigned char> m_bytes;
};
