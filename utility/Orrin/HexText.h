#pragma once

#include <cstddef>
#include <string>

namespace Orrin
{
// Two lower-case hexadecimal digits per byte, most significant nibble first.
inline std::string ToLowerHex(const unsigned char* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * count, '\0');
    for (std::size_t i = 0; i < count; ++i)
    {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

// Two upper-case hexadecimal digits per byte, most significant nibble first.
inline std::string ToUpperHex(const unsigned char* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(2 * count, '\0');
    for (std::size_t i = 0; i < count; ++i)
    {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}
}
