/*
 * Computes a SHA-256 digest and returns it as lower-case hex. The public Sha256HexDigest picks a
 * block function once: the SHA-instruction path when the processor has it, otherwise the portable
 * one. It passes that function to Detail::Sha256HexDigest, which compresses the input's full
 * 64-byte blocks in place, then pads the remainder into a one- or two-block tail and compresses
 * that too. It writes the eight state words big-endian and hex-encodes them. Both block functions
 * take and return the state in a..h order, so either can be called again on the state the other
 * left.
 */
#include "Orrin/Sha256.h"

#include "Orrin/HexText.h"
#include "Orrin/Sha256Blocks.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ORRIN_SHA256_HARDWARE 1
#endif

namespace Orrin
{
namespace
{
// One constant per round. The portable loop reads them by index; the hardware loop reads four at a
// time with an aligned 16-byte load, which is why the array is aligned.
alignas(16) constexpr std::uint32_t K[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7,
    0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85,
    0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c,
    0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1..31, since a shift by 32 is undefined; every call here uses 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n)
{
    return x >> n | x << (32 - n);
}

// Reads the most significant byte first, whatever the host order: bytes 01 02 03 04 give
// 0x01020304.
std::uint32_t LoadBe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Inverse of LoadBe32: 0x01020304 is stored as bytes 01 02 03 04.
void StoreBe32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Called only from the function-local static in the public Sha256HexDigest, so the processor is
// queried once per process.
Detail::Sha256Blocks ChooseBlocks()
{
    return Detail::HasSha256Instructions() ? Detail::Sha256BlocksHardware : Detail::Sha256BlocksPortable;
}
}

namespace Detail
{
// Each block is 64 bytes. With blocks == 0 the state is left untouched, which the digest needs
// when the input is shorter than one block.
void Sha256BlocksPortable(std::uint32_t state[8], const unsigned char* data, std::size_t blocks)
{
    for (; blocks != 0; --blocks, data += 64)
    {
        std::uint32_t w[64];
        // The first 16 schedule words come straight from the block; the other 48 are mixed from
        // earlier words.
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBe32(data + 4 * i);
        for (int i = 16; i < 64; ++i)
        {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }

        // The rounds work on copies; the per-block sums at the end add the block's result onto the
        // state it started from.
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i)
        {
            const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            // Takes f's bit where e has a 1 and g's bit where e has a 0. For an e bit of 1: g ^ (f
            // ^ g) = f.
            const std::uint32_t ch = g ^ (e & (f ^ g));
            const std::uint32_t t1 = h + s1 + ch + K[i] + w[i];
            const std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            // A bit is set where at least two of a, b, c have it: a & b covers a and b together,
            // and c & (a | b) covers c with either one.
            const std::uint32_t maj = (a & b) | (c & (a | b));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + s0 + maj;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef ORRIN_SHA256_HARDWARE
// SSSE3 and SSE4.1 come from leaf 1 and SHA from leaf 7 subleaf 0. If either leaf cannot be read,
// the answer is false.
bool HasSha256Instructions()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & bit_SSSE3;
    const bool sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return ssse3 && sse41 && (ebx & bit_SHA);
}

// The state is kept as the two halves the instructions work on: ABEF and CDGH.
__attribute__((target("sha,ssse3,sse4.1"))) void Sha256BlocksHardware(
    std::uint32_t state[8], const unsigned char* data, std::size_t blocks)
{
    // Used with _mm_shuffle_epi8 so each loaded message word has the same big-endian value
    // LoadBe32 gives the portable path.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The a..d and e..h words are loaded and rearranged into the abef and cdgh halves before any
    // block is processed.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks != 0; --blocks, data += 64)
    {
        // Kept so the block's result can be added onto its starting state after its 64 rounds.
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        // Each pass covers four rounds. w is a ring of four vectors of four schedule words each.
        // Before it is overwritten, w[g & 3] still holds group g - 4. For g = 4, msg1 mixes groups
        // 0 and 1, alignr takes words 9..12 from groups 2 and 3, and msg2 finishes with group 3.
        for (int g = 0; g < 16; ++g)
        {
            __m128i& cur = w[g & 3];
            if (g < 4)
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            else
            {
                const __m128i prev1 = w[(g - 1) & 3];
                const __m128i prev2 = w[(g - 2) & 3];
                const __m128i x = _mm_sha256msg1_epu32(cur, w[(g - 3) & 3]);
                cur = _mm_sha256msg2_epu32(_mm_add_epi32(x, _mm_alignr_epi8(prev1, prev2, 4)), prev1);
            }
            // K + 4 * g lies at a 16-byte offset within the aligned table, so the aligned load
            // holds.
            __m128i wk = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&K[4 * g])));
            // Each rnds2 performs two rounds using the low two sums of wk; the shuffle moves the
            // upper two sums down for the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }

    // Returns the halves to a..h order, so the array is laid out as the portable path leaves it
    // and the tail compression in Sha256HexDigest can run on it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}
#else
// Builds without x86 instructions always report false, so ChooseBlocks picks the portable path.
bool HasSha256Instructions()
{
    return false;
}

// Kept as a forward so the tests can call both entry points on any build.
void Sha256BlocksHardware(std::uint32_t state[8], const unsigned char* data, std::size_t blocks)
{
    Sha256BlocksPortable(state, data, blocks);
}
#endif

// The block function is a parameter so the tests can check each path against the same expected
// digests.
std::string Sha256HexDigest(std::string_view text, Sha256Blocks compress)
{
    std::uint32_t state[8] = {
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Whole blocks are hashed straight from the caller's bytes; only the remainder is copied into
    // the tail.
    const std::size_t fullBlocks = text.size() / 64;
    compress(state, bytes, fullBlocks);

    // The rest, 0x80, zero bytes and the big-endian bit length fill one or two blocks.
    unsigned char tail[128] = {};
    const std::size_t rest = text.size() % 64;
    if (rest != 0) // an empty view may have no data at all
        std::memcpy(tail, bytes + 64 * fullBlocks, rest);
    // The zero-initialised tail already supplies the zero padding that follows this marker.
    tail[rest] = 0x80;
    // Eight length bytes and the marker must fit after the remainder. rest 55 needs 55 + 1 + 8 =
    // 64 bytes, one block; rest 56 needs 65, so two blocks.
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    // The length is in bits: a 3-byte text gives 24.
    const std::uint64_t bitLength = static_cast<std::uint64_t>(text.size()) * 8;
    // The 64-bit length goes high word first into the last eight bytes of the tail.
    StoreBe32(tail + tailSize - 8, static_cast<std::uint32_t>(bitLength >> 32));
    StoreBe32(tail + tailSize - 4, static_cast<std::uint32_t>(bitLength));
    compress(state, tail, tailSize / 64);

    // Eight words of four big-endian bytes make 32 bytes, which become 64 hex digits.
    unsigned char digest[32];
    for (int i = 0; i < 8; ++i)
        StoreBe32(digest + 4 * i, state[i]);
    return ToLowerHex(digest, sizeof digest);
}
}

std::string Sha256HexDigest(std::string_view text)
{
    // Static local initialisation runs once even when threads race on the first call, so all
    // threads use one choice.
    static const Detail::Sha256Blocks blocks = ChooseBlocks();
    return Detail::Sha256HexDigest(text, blocks);
}
}
