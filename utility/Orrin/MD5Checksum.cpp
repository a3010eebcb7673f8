/*
 * Computes MD5 digests of files and texts. HashFile and HashString each build a fresh CMD5Checksum
 * and feed bytes through Update, which gathers them into 64-byte blocks for Transform. They then
 * call Finish once, which pads the message, appends its bit length and returns the state words as
 * lower-case hex. Each object serves exactly one message.
 */
#include "Orrin/MD5Checksum.h"

#include "Orrin/HexText.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace Orrin
{
namespace
{
// Reads four bytes as a little-endian word, the byte order MD5 uses for message words and for the
// length.
std::uint32_t LoadLe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLe32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

constexpr std::uint32_t Rotl(std::uint32_t x, int n)
{
    // Only called with shifts from 4 to 23, so neither shift ever reaches 32.
    return x << n | x >> (32 - n);
}

// The round functions in forms that keep the chain through b short: the
// message word and constant are added first, and G's two halves are
// disjoint bit sets, so they add instead of or-ing and the half without b
// starts early.
#define MD5_F(a, b, c, d) a += (d) ^ ((b) & ((c) ^ (d)))
#define MD5_G(a, b, c, d)                                                                                              \
    a += (c) & ~(d);                                                                                                   \
    a += (b) & (d)
#define MD5_H(a, b, c, d) a += (b) ^ (c) ^ (d)
#define MD5_I(a, b, c, d) a += (c) ^ ((b) | ~(d))
// Each step adds the message word and constant, adds the round function, rotates, then adds b. The
// callers rotate the roles of a, b, c and d one place per step.
#define MD5_STEP(f, a, b, c, d, w, k, s)                                                                               \
    a += (w) + (k);                                                                                                    \
    f(a, b, c, d);                                                                                                     \
    a = Rotl(a, s) + (b)

void Transform(std::uint32_t state[4], const unsigned char* blocks, std::size_t count)
{
    // Works in locals and writes the state back once after every block; a count of 0 leaves the
    // state unchanged.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count != 0; --count, blocks += 64)
    {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLe32(blocks + 4 * i);
        // Saved for the feed-forward at the end, which adds each block's result onto the chaining
        // values it started from.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // Round one takes the sixteen words in order, with shifts repeating 7, 12, 17, 22.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // Round two takes the word at (1 + 5i) mod 16 for step i, with shifts 5, 9, 14, 20.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Round three takes the word at (5 + 3i) mod 16, with shifts 4, 11, 16, 23.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // Round four takes the word at 7i mod 16, with shifts 6, 10, 15, 21.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

struct FileCloser
{
    // unique_ptr calls this only for a non-null pointer, so fclose never sees a failed open.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
}

// The buffer starts zeroed, the bit count at zero, and the state at the fixed MD5 starting words.
CMD5Checksum::CMD5Checksum() : m_buffer{}, m_bitCount{0, 0}, m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
{}

void CMD5Checksum::Update(const unsigned char* data, std::size_t length)
{
    if (length == 0) // nothing to add, and an empty view may have no data at all
        return;
    // The bytes already waiting in the buffer are bits / 8 mod 64, taken from the count before it
    // grows.
    std::size_t index = (m_bitCount[0] >> 3) & 0x3F;
    // The count is added as one 64-bit number so a carry out of the low word reaches the high
    // word.
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(m_bitCount[1]) << 32 | m_bitCount[0]) + (static_cast<std::uint64_t>(length) << 3);
    m_bitCount[0] = static_cast<std::uint32_t>(bits);
    m_bitCount[1] = static_cast<std::uint32_t>(bits >> 32);

    // Example: with 10 bytes waiting and 100 added, room is 54. Those 54 fill the buffer, which is
    // hashed. The other 46 are too few for a block and go to the buffer's start, and the next
    // index is 110 mod 64 = 46.
    if (index != 0)
    {
        const std::size_t room = 64 - index;
        if (length < room)
        {
            std::memcpy(m_buffer + index, data, length);
            return;
        }
        std::memcpy(m_buffer + index, data, room);
        Transform(m_state, m_buffer, 1);
        data += room;
        length -= room;
    }
    // Whole blocks are hashed straight from the caller's data; with fewer than 64 bytes left this
    // hashes nothing.
    Transform(m_state, data, length / 64);
    std::memcpy(m_buffer, data + (length & ~std::size_t{63}), length & 63);
}

std::string CMD5Checksum::Finish()
{
    // The length is taken before padding because the padding's own Update calls raise the count.
    unsigned char length[8];
    StoreLe32(length, m_bitCount[0]);
    StoreLe32(length + 4, m_bitCount[1]);

    static const unsigned char padding[64] = {0x80};
    const std::size_t index = (m_bitCount[0] >> 3) & 0x3F;
    // Pads to 56 mod 64 so that the 8 length bytes end a block. Index 55 adds only the 0x80 byte,
    // while index 56 adds 64 bytes, a whole extra block.
    Update(padding, index < 56 ? 56 - index : 120 - index);
    Update(length, sizeof length);

    unsigned char digest[16];
    // The digest is the four state words, each with its low byte first.
    for (int i = 0; i < 4; ++i)
        StoreLe32(digest + 4 * i, m_state[i]);
    return ToLowerHex(digest, sizeof digest);
}

std::string CMD5Checksum::HashFile(const std::string& path)
{
    // A failed fstat also gives the empty text, as a failed open does.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat info
    {};
    // a folder opens here, but it is no file to read
    if (!file || fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode))
        return {};
    CMD5Checksum md5;
    unsigned char block[1024];
    while (const std::size_t read = std::fread(block, 1, sizeof block, file.get()))
        md5.Update(block, read);
    return md5.Finish();
}

std::string CMD5Checksum::HashString(std::string_view text)
{
    CMD5Checksum md5;
    // An empty text adds nothing, since Update returns at length 0, so the result is the digest of
    // the empty message.
    md5.Update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return md5.Finish();
}
}
