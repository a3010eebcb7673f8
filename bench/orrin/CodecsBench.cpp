// MD5, SHA-256 and base64 beside OpenSSL's libcrypto on the same inputs.
#include "Orrin/Base64.h"
#include "Orrin/MD5Checksum.h"
#include "Orrin/Sha256.h"
#include "Orrin/Sha256Blocks.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <string>

namespace
{
// Input hands back the whole 1 MiB buffer only when size equals it exactly, and the first 64 KiB
// for any other size; both are built once, on first call, so every benchmark in a run hashes the
// same bytes.
const std::string& Input(std::size_t size)
{
    static std::string bytes = [] {
        std::string b(1 << 20, '\0');
        std::uint32_t x = 2463534242u;
        for (char& c : b)
        {
            // Three 32-bit xorshift steps (13, 17, 5) advance the state; its low byte becomes the
            // next input byte.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return b;
    }();
    static std::string small = bytes.substr(0, 64 << 10);
    return size == bytes.size() ? bytes : small;
}

// Each byte gives two lowercase digits, high nibble first: 0xA7 gives "a7", so a 16-byte MD5
// digest gives 32 characters and the OpenSSL lambdas also pay for text formatting.
std::string Hex(const unsigned char* digest, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
    {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text;
}

template <typename Hash>
void Run(benchmark::State& state, Hash hash)
{
    // range(0) is the argument CODEC_BENCH registers, 1 << 20 or 64 << 10.
    const std::string& input = Input(static_cast<std::size_t>(state.range(0)));
    // DoNotOptimize keeps the result alive so the call is not dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(hash(input));
    // Bytes are counted from the argument, so the reported rate is input bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Md5Orrin(benchmark::State& state)
{
    Run(state, [](const std::string& in) { return Orrin::CMD5Checksum::HashString(in); });
}

void Md5OpenSsl(benchmark::State& state)
{
    Run(state, [](const std::string& in) {
        unsigned char digest[MD5_DIGEST_LENGTH];
        unsigned int size = 0;
        EVP_Digest(in.data(), in.size(), digest, &size, EVP_md5(), nullptr);
        return Hex(digest, size);
    });
}

void Sha256Orrin(benchmark::State& state)
{
    Run(state, [](const std::string& in) { return Orrin::Sha256HexDigest(in); });
}

void Sha256OrrinPortable(benchmark::State& state)
{
    Run(state,
        [](const std::string& in) { return Orrin::Detail::Sha256HexDigest(in, Orrin::Detail::Sha256BlocksPortable); });
}

void Sha256OpenSsl(benchmark::State& state)
{
    Run(state, [](const std::string& in) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        unsigned int size = 0;
        EVP_Digest(in.data(), in.size(), digest, &size, EVP_sha256(), nullptr);
        return Hex(digest, size);
    });
}

void Base64EncodeOrrin(benchmark::State& state)
{
    Run(state, [](const std::string& in) { return Orrin::Base64::Encode(in.data(), in.size()); });
}

void Base64EncodeOpenSsl(benchmark::State& state)
{
    Run(state, [](const std::string& in) {
        // Four characters per three bytes rounded up, plus one for the NUL that EVP_EncodeBlock
        // writes: 65536 bytes give 21846 groups, 87384 characters and 87385 bytes of room;
        // resize(n) then drops the NUL.
        std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    });
}

// Decoding is measured per byte of decoded output, on the encoded input.
template <typename Decode>
void RunDecode(benchmark::State& state, Decode decode)
{
    const std::string& bytes = Input(static_cast<std::size_t>(state.range(0)));
    // The text is encoded once, before the timed loop, so only decoding is measured.
    const std::string text = Orrin::Base64::Encode(bytes.data(), bytes.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Base64DecodeOrrin(benchmark::State& state)
{
    RunDecode(state, [](const std::string& text) { return Orrin::Base64::Decode(text); });
}

void Base64DecodeOpenSsl(benchmark::State& state)
{
    RunDecode(state, [](const std::string& text) {
        // Three bytes of room per four characters: 87384 characters give 65538 bytes.
        std::string out(text.size() / 4 * 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    });
}
}

// Each codec runs at 1 MiB and 64 KiB; other arguments would still be counted as their own size
// while Input hashes only 64 KiB.
#define CODEC_BENCH(f) BENCHMARK(f)->Arg(1 << 20)->Arg(64 << 10)
CODEC_BENCH(Md5Orrin);
CODEC_BENCH(Md5OpenSsl);
CODEC_BENCH(Sha256Orrin);
CODEC_BENCH(Sha256OrrinPortable);
CODEC_BENCH(Sha256OpenSsl);
CODEC_BENCH(Base64EncodeOrrin);
CODEC_BENCH(Base64EncodeOpenSsl);
CODEC_BENCH(Base64DecodeOrrin);
CODEC_BENCH(Base64DecodeOpenSsl);

BENCHMARK_MAIN();
