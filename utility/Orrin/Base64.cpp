/*
 * Converts bytes to Base64 text and back, using lookup tables that are built at compile time.
 * Encode turns each three-byte group into four characters through a table of character pairs
 * indexed by 12 bits, then pads any leftover bytes with "=". Decode maps every character through a
 * 256-entry table whose entries are either six-bit values or flags for invalid characters and
 * white space. It decodes clean groups of four at a time and otherwise falls back to collecting
 * bits one character at a time. Finally it cuts one byte for each trailing "=".
 */
#include "Orrin/Base64.h"

#include <boost/archive/iterators/dataflow_exception.hpp>

#include <array>
#include <cstdint>
#include <cstring>

namespace Orrin::Base64
{
namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits halve the table look-ups.
constexpr std::array<char, 2 * 4096> MakePairTable()
{
    // Entry i holds the characters for the high six and the low six bits of i; for example i = 65
    // (000001 000001) gives "B" then "B".
    std::array<char, 2 * 4096> table{};
    for (int i = 0; i < 4096; ++i)
    {
        table[2 * i] = alphabet[i >> 6];
        table[2 * i + 1] = alphabet[i & 0x3F];
    }
    return table;
}

constexpr std::array<char, 2 * 4096> pairTable = MakePairTable();

// Both flags lie above any six-bit value, so the fast path can test four entries for either flag
// with a single OR.
constexpr std::uint8_t invalid = 0x80;
constexpr std::uint8_t space = 0x40;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable()
{
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    // "=" decodes as zero bits like "A"; Decode trims the bytes it yields once decoding is done.
    table['='] = 0;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) // isspace in the C locale
        table[c] = space;
    return table;
}

constexpr std::array<std::uint8_t, 256> decodeTable = MakeDecodeTable();

[[noreturn]] void ThrowInvalidCharacter()
{
    using boost::archive::iterators::dataflow_exception;
    throw dataflow_exception(dataflow_exception::invalid_base64_character);
}
}

std::string Encode(const void* data, std::size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    // Every started group of three bytes takes four characters; for example, 4 bytes need (4 + 2)
    // / 3 * 4 = 8.
    std::string text((length + 2) / 3 * 4, '\0');
    char* out = text.data();
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3, out += 4)
    {
        // The group's 24 bits; the top 12 and the bottom 12 each select one character pair.
        const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 | in[i + 1] << 8 | in[i + 2];
        std::memcpy(out, &pairTable[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &pairTable[2 * (v & 0xFFF)], 2);
    }
    // With one byte left, its 8 bits make two characters (the last one padded with four zero
    // bits), followed by two pads; for example, 0x4D gives "TQ==".
    if (length - i == 1)
    {
        out[0] = alphabet[in[i] >> 2];
        out[1] = alphabet[(in[i] & 0x03) << 4];
        out[2] = '=';
        out[3] = '=';
    }
    else if (length - i == 2)
    {
        // With two bytes left, their 16 bits make three characters (the last one padded with two
        // zero bits), followed by one pad.
        const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 8 | in[i + 1];
        out[0] = alphabet[v >> 10];
        out[1] = alphabet[(v >> 4) & 0x3F];
        out[2] = alphabet[(v << 2) & 0x3F];
        out[3] = '=';
    }
    return text;
}

std::string Decode(std::string_view text)
{
    // Trailing white space makes the reader take the end of the text for a character.
    if (!text.empty() && decodeTable[static_cast<unsigned char>(text.back())] == space)
        ThrowInvalidCharacter();

    // There is room for every whole group plus one partial group; white space only lowers the
    // number of bytes produced, so this bound is enough.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint32_t bits = 0; // pending bits, right-aligned
    int pending = 0;        // how many of them
    std::size_t i = 0;
    while (i < n)
    {
        // Whole groups of four characters without white space take the short way.
        if (pending == 0)
        {
            while (i + 4 <= n)
            {
                const std::uint32_t a = decodeTable[in[i]], b = decodeTable[in[i + 1]];
                const std::uint32_t c = decodeTable[in[i + 2]], d = decodeTable[in[i + 3]];
                // Any flagged entry drops out to the per-character loop, which skips white space
                // and throws on an invalid character.
                if ((a | b | c | d) & (invalid | space))
                    break;
                const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
                out[0] = static_cast<unsigned char>(v >> 16);
                out[1] = static_cast<unsigned char>(v >> 8);
                out[2] = static_cast<unsigned char>(v);
                out += 3;
                i += 4;
            }
            if (i == n)
                break;
        }
        const std::uint8_t v = decodeTable[in[i++]];
        if (v == space)
            continue;
        if (v == invalid)
            ThrowInvalidCharacter();
        // Pending is at most 6 before each addition, so at most 12 bits are ever needed and the
        // mask drops only bits that were already output.
        bits = (bits << 6 | v) & 0xFFF;
        pending += 6;
        if (pending >= 8)
        {
            pending -= 8;
            *out++ = static_cast<unsigned char>(bits >> pending);
        }
    }
    // "TQ==" writes three bytes (0x4D, 0, 0), and its two pads leave one; the size never goes
    // below zero.
    std::size_t size = out - reinterpret_cast<unsigned char*>(bytes.data());

    // The bytes that the pad characters produced go.
    for (std::size_t pad = n; pad != 0 && text[pad - 1] == '=' && size != 0; --pad)
        --size;
    bytes.resize(size);
    return bytes;
}
}
