/*
 * Implements the XXTEA block cipher and the chunk format built on it. encipherChunk copies the
 * bytes into 32-bit words, adds one more word holding the plain length, and enciphers all the
 * words in place. decipherChunk reverses these steps and accepts the result only when the
 * recovered length fits the word count. makeXxteaKey builds the four key words that both
 * directions use. The two block functions share the mixing step and the round count, so each
 * undoes the other only with the same key and word count.
 */
#include "cocos2d/lua/ScriptCipher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

// Bytes are copied straight into words with memcpy, so the ciphertext matches the format only when
// the host stores words little-endian.
static_assert(std::endian::native == std::endian::little, "the cipher reads words in host order");

namespace cocos2d
{
namespace
{
constexpr std::uint32_t delta = 0x9E3779B9;
// The length word is 32 bits wide.
constexpr std::size_t maxPlainSize = 0xFFFFFFFF;

inline std::uint32_t mix(
    std::uint32_t y, std::uint32_t z, std::uint32_t sum, std::size_t p, std::uint32_t e, const XxteaKey& key)
{
    // (p & 3) ^ e picks one of the four key words, and the choice changes with both the word
    // position and the round.
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

std::vector<std::uint32_t> toWords(std::string_view bytes, std::size_t extra)
{
    // The byte count is rounded up to whole words, and extra zero words are added. For example, 5
    // bytes with extra 1 give 2 + 1 = 3 words, and the unused bytes of the partial word stay zero.
    std::vector<std::uint32_t> words((bytes.size() + 3) / 4 + extra, 0);
    if (!bytes.empty())
        std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}
}

XxteaKey makeXxteaKey(std::string_view key)
{
    XxteaKey words{};
    // A key shorter than 16 bytes leaves the remaining key bytes zero. A longer key contributes
    // only its first 16 bytes.
    std::memcpy(words.data(), key.data(), std::min(key.size(), sizeof(words)));
    return words;
}

void xxteaEncipher(std::uint32_t* v, std::size_t n, const XxteaKey& key)
{
    if (n < 2)
        return;
    // Fewer words get more rounds: 2 words take 32 rounds, 13 words take 10, and 53 or more words
    // take 6.
    auto rounds = static_cast<std::uint32_t>(6 + 52 / n);
    std::uint32_t sum = 0;
    std::uint32_t z = v[n - 1];
    do
    {
        sum += delta;
        std::uint32_t e = (sum >> 2) & 3;
        std::size_t p = 0;
        for (; p < n - 1; ++p)
        {
            std::uint32_t y = v[p + 1];
            z = v[p] += mix(y, z, sum, p, e, key);
        }
        std::uint32_t y = v[0];
        // The last word wraps around to v[0], which has already changed in this round.
        z = v[n - 1] += mix(y, z, sum, p, e, key);
    } while (--rounds);
}

void xxteaDecipher(std::uint32_t* v, std::size_t n, const XxteaKey& key)
{
    if (n < 2)
        return;
    auto rounds = static_cast<std::uint32_t>(6 + 52 / n);
    // Deciphering starts from the sum that enciphering ended with (wrapping modulo 2^32). It walks
    // the words backwards, subtracting the same mix values in reverse order.
    std::uint32_t sum = rounds * delta;
    std::uint32_t y = v[0];
    do
    {
        std::uint32_t e = (sum >> 2) & 3;
        std::size_t p = n - 1;
        for (; p > 0; --p)
        {
            std::uint32_t z = v[p - 1];
            y = v[p] -= mix(y, z, sum, p, e, key);
        }
        std::uint32_t z = v[n - 1];
        y = v[0] -= mix(y, z, sum, p, e, key);
        sum -= delta;
    } while (--rounds);
}

std::string encipherChunk(std::string_view plain, const XxteaKey& key)
{
    if (plain.size() > maxPlainSize)
        throw std::length_error("a script chunk holds at most 4 GiB");
    std::vector<std::uint32_t> words = toWords(plain, 1);
    words.back() = static_cast<std::uint32_t>(plain.size());
    xxteaEncipher(words.data(), words.size(), key);
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

std::optional<std::string> decipherChunk(std::string_view ciphertext, const XxteaKey& key)
{
    if (ciphertext.size() > maxPlainSize + 8)
        return std::nullopt;
    // A ciphertext whose size is not a multiple of 4 is padded with zero bytes here and will
    // usually fail the length check.
    std::vector<std::uint32_t> words = toWords(ciphertext, 0);
    std::size_t n = words.size();
    if (n < 2)
        return std::nullopt;
    xxteaDecipher(words.data(), n, key);
    std::size_t length = words.back();
    // For n words the plain length must lie between 4n - 7 and 4n - 4. For example, 3 words accept
    // lengths 5 to 8. Writing the check as length + 7 avoids unsigned underflow, and a wrong key
    // gives a length that usually falls outside this range.
    if (length + 7 < 4 * n || length > 4 * n - 4)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(words.data()), length);
}
}
