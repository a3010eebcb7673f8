#pragma once

#include <cstddef>
#include <string>

namespace Orrin
{
namespace Detail
{
// Two digits of `digits` per byte, most significant nibble first.
inline std::string ToHex(const unsigned char* bytes, std::size_t count, const char (&digits)[17])
{
    std::string text(2 * count, '\0');
    for (std::size_t i = 0; i < count; ++i)
    {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}
}

// Two lower-case hexadecimal digits per byte, most significant nibble first.
inline std::string ToLowerHex(const unsigned char* bytes, std::size_t count)
{
    return Detail::ToHex(bytes, count, "0123456789abcdef");
}

// Two upper-case hexadecimal digits per byte, most significant nibble first.
inline std::string ToUpperHex(const unsigned char* bytes, std::size_t count)
{
    return Detail::ToHex(bytes, count, "0123456789ABCDEF");
}
}
