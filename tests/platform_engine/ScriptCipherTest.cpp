/*
 * Tests the block cipher and the chunk format built on it: fixed vectors for the word cipher,
 * round trips for plain lengths from 1 to 41 bytes, how a key text becomes a key, and the length
 * word that decipherChunk checks. As the tests show, an enciphered chunk is a whole number of
 * 32-bit words whose last word holds the plain length, and decipherChunk refuses a chunk whose
 * length word does not fit its word count, as well as input too short to hold data plus that word.
 */
#include "cocos2d/lua/ScriptCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace cocos2d;

// Reinterprets the words in host byte order, which is how decipherChunk reads the bytes back into
// words.
std::string Bytes(const std::vector<std::uint32_t>& words)
{
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

TEST(ScriptCipherTest, MatchesTheReferenceBlockCipher)
{
    // Computed with an independent implementation of the corrected block TEA.
    XxteaKey key = makeXxteaKey("0123456789abcdef");
    std::vector<std::uint32_t> two{1, 2};
    xxteaEncipher(two.data(), two.size(), key);
    EXPECT_EQ((std::vector<std::uint32_t>{0x7f7aa6df, 0x385bc774}), two);
    std::vector<std::uint32_t> three{0x64636261, 0x68676665, 0x6c6b6a69};
    xxteaEncipher(three.data(), three.size(), key);
    EXPECT_EQ((std::vector<std::uint32_t>{0xd6cb8022, 0xbf1cc6f7, 0x13602f65}), three);
    // Deciphering with the same key must restore the three words exactly.
    xxteaDecipher(three.data(), three.size(), key);
    EXPECT_EQ((std::vector<std::uint32_t>{0x64636261, 0x68676665, 0x6c6b6a69}), three);
}

TEST(ScriptCipherTest, RoundTripsEveryLengthAroundWordBoundaries)
{
    XxteaKey key = makeXxteaKey("HexaCrane_vukt7mz8q");
    // With a plain length L, n words are valid for 4n - 7 <= L <= 4n - 4, so L = 4 gives 8 bytes
    // and L = 5 gives 12; lengths 1 to 41 cross ten word boundaries.
    for (std::size_t size = 1; size <= 41; ++size)
    {
        std::string plain;
        for (std::size_t i = 0; i < size; ++i)
            plain += static_cast<char>('a' + i % 26);
        std::string cipher = encipherChunk(plain, key);
        EXPECT_EQ(0u, cipher.size() % 4);
        auto back = decipherChunk(cipher, key);
        ASSERT_TRUE(back) << size;
        EXPECT_EQ(plain, *back);
    }
}

TEST(ScriptCipherTest, KeyIsItsFirstSixteenBytesPaddedWithZeros)
{
    // A short key text is padded with zero bytes up to 16.
    EXPECT_EQ(makeXxteaKey(std::string("abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)), makeXxteaKey("abc"));
    // Bytes after the sixteenth are ignored, while the sixteenth itself still counts.
    EXPECT_EQ(makeXxteaKey("0123456789abcdefXYZ"), makeXxteaKey("0123456789abcdef"));
    EXPECT_NE(makeXxteaKey("0123456789abcdeX"), makeXxteaKey("0123456789abcdef"));
}

TEST(ScriptCipherTest, LengthWordMustFitTheWordCount)
{
    // Three words: the plain length is valid from 4 * 3 - 7 = 5 to 4 * 3 - 4 = 8.
    XxteaKey key = makeXxteaKey("key");
    struct Case
    {
        std::uint32_t length;
        const char* expected; // nullptr: refused
    };
    for (const Case& c :
        {Case{4, nullptr}, Case{5, "abcde"}, Case{8, "abcdefgh"}, Case{9, nullptr}, Case{0xFFFFFFFF, nullptr}})
    {
        // The length word is enciphered directly, so decipherChunk sees exactly c.length; 4 would
        // leave a whole data word unused, 9 needs more bytes than the two data words, and
        // 0xFFFFFFFF must be refused rather than wrap in the size arithmetic.
        std::vector<std::uint32_t> words{0x64636261, 0x68676665, c.length};
        xxteaEncipher(words.data(), words.size(), key);
        auto plain = decipherChunk(Bytes(words), key);
        if (c.expected)
        {
            ASSERT_TRUE(plain) << c.length;
            EXPECT_EQ(c.expected, *plain);
        }
        else
            EXPECT_FALSE(plain) << c.length;
    }
}

TEST(ScriptCipherTest, OneWordOrNothingIsNeverAValidChunk)
{
    XxteaKey key = makeXxteaKey("key");
    // The empty string, the output of enciphering "", a single zero word and 3 bytes that are not
    // a whole word are each refused.
    EXPECT_FALSE(decipherChunk("", key));
    EXPECT_FALSE(decipherChunk(encipherChunk("", key), key));
    EXPECT_FALSE(decipherChunk(std::string(4, '\0'), key));
    EXPECT_FALSE(decipherChunk("abc", key));
    std::uint32_t single = 0;
    xxteaDecipher(&single, 1, key); // a single word is left unchanged
    EXPECT_EQ(0u, single);
}

TEST(ScriptCipherTest, WrongKeyOrDamageFailsTheLengthCheck)
{
    std::string cipher = encipherChunk("print('hello')", makeXxteaKey("right key"));
    // A wrong key gives a garbled length word, and dropping the last word loses the length word
    // itself.
    EXPECT_FALSE(decipherChunk(cipher, makeXxteaKey("wrong key")));
    EXPECT_FALSE(decipherChunk(cipher.substr(0, cipher.size() - 4), makeXxteaKey("right key")));
}
}
