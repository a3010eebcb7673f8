#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The script cipher: XXTEA (corrected block TEA) over little-endian 32-bit
// words with a 128-bit key.
//
// An enciphered chunk is the sign followed by the ciphertext. Deciphered, the
// words hold the plain chunk in their leading bytes and, in the last word, the
// plain length in bytes; the length is valid between 4n - 7 and 4n - 4 for n
// words, and never for a single word (a single word is not enciphered at all).
namespace cocos2d
{
using XxteaKey = std::array<std::uint32_t, 4>;

// The first 16 bytes of the key text, padded with zero bytes.
XxteaKey makeXxteaKey(std::string_view key);

// In place; fewer than two words are left unchanged.
void xxteaEncipher(std::uint32_t* words, std::size_t count, const XxteaKey& key);
void xxteaDecipher(std::uint32_t* words, std::size_t count, const XxteaKey& key);

// The ciphertext of a plain chunk (without the sign). The format has no valid
// form for an empty chunk: its single word never passes the length check.
std::string encipherChunk(std::string_view plain, const XxteaKey& key);

// The plain chunk of a ciphertext (the bytes after the sign); nothing when the
// deciphered length check fails (wrong key, truncated or damaged chunk).
std::optional<std::string> decipherChunk(std::string_view ciphertext, const XxteaKey& key);
}
