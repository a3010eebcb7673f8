/*
 * Checks the MD5 and SHA-256 helpers against published digest vectors. MD5 is tested through
 * HashString and through HashFile on a temporary file. SHA-256 runs through both the portable
 * block function and the SHA-instruction block function as a parameterised suite. The hardware
 * path is skipped on processors without those instructions, and the two paths are compared around
 * block edges. The last test checks the public entry point on one vector.
 */
#include "Orrin/MD5Checksum.h"
#include "Orrin/Sha256.h"
#include "Orrin/Sha256Blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
// A message with its expected digest as lower-case hex.
struct Vector
{
    std::string message;
    const char* digest;
};

// RFC 1321, appendix A.5.
const Vector md5Vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
        "57edf4a22be3c955ac49da2e2107b67a"},
};

// FIPS 180-4 examples and the long NIST test messages.
const Vector sha256Vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
        "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(MD5ChecksumTest, HashesTheRfcTestSuite)
{
    for (const auto& [message, digest] : md5Vectors)
        EXPECT_EQ(Orrin::CMD5Checksum::HashString(message), digest) << message;
    // A default string_view has a null data pointer and size zero, and must hash like the empty
    // string.
    EXPECT_EQ(Orrin::CMD5Checksum::HashString(std::string_view()), md5Vectors[0].digest) << "a view without data";
}

TEST(MD5ChecksumTest, HashesAMillionBytes)
{
    EXPECT_EQ(Orrin::CMD5Checksum::HashString(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5ChecksumTest, HashFileAgreesWithHashStringAcrossReadBlocks)
{
    // The process id in the name keeps parallel runs from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("orrin-md5-" + std::to_string(::getpid()));
    // Spans several 1024-byte reads and ends mid-block; includes zero bytes.
    std::string bytes;
    // i*7 wraps at 256, so bytes of value zero recur whenever i is a multiple of 256; 3000 bytes
    // make two full 1024-byte reads and a final 952.
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    // The temporary stream is flushed and closed at the end of this statement, before HashFile
    // reads the file.
    std::ofstream(path, std::ios::binary) << bytes;

    EXPECT_EQ(Orrin::CMD5Checksum::HashFile(path.string()), Orrin::CMD5Checksum::HashString(bytes));
    std::filesystem::remove(path);
    // A missing file and a folder both give an empty string rather than a digest.
    EXPECT_EQ(Orrin::CMD5Checksum::HashFile(path.string()), "");
    EXPECT_EQ(Orrin::CMD5Checksum::HashFile(path.parent_path().string()), "") << "a folder is no file";
}

// The parameter says whether the test runs the SHA instruction path.
class Sha256PathTest : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body for the hardware parameter.
        if (GetParam() && !Orrin::Detail::HasSha256Instructions())
            GTEST_SKIP() << "no SHA instructions on this processor";
    }

    static std::string Digest(std::string_view message)
    {
        return Orrin::Detail::Sha256HexDigest(
            message, GetParam() ? Orrin::Detail::Sha256BlocksHardware : Orrin::Detail::Sha256BlocksPortable);
    }
};

TEST_P(Sha256PathTest, HashesTheStandardVectors)
{
    for (const auto& [message, digest] : sha256Vectors)
        EXPECT_EQ(Digest(message), digest) << message.substr(0, 64);
    EXPECT_EQ(Digest(std::string_view()), sha256Vectors[0].digest) << "a view without data";
}

// The name generator labels the two instances "Hardware" and "Portable" instead of numbers.
INSTANTIATE_TEST_SUITE_P(
    Paths, Sha256PathTest, testing::Bool(), [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(Sha256Test, InstructionPathAgreesWithPortablePathAroundBlockEdges)
{
    if (!Orrin::Detail::HasSha256Instructions())
        GTEST_SKIP() << "no SHA instructions on this processor";
    // Lengths where the padding needs one block or spills into a second.
    std::string message;
    // Incrementing before the push keeps the message length equal to length at each check. Padding
    // adds at least 9 bytes to 64-byte blocks, so lengths 55/56 and 119/120 switch the block
    // count, and 128 to 130 start a third block.
    for (std::size_t length = 0; length <= 130; ++length, message.push_back(static_cast<char>(length * 31)))
        EXPECT_EQ(Orrin::Detail::Sha256HexDigest(message, Orrin::Detail::Sha256BlocksHardware),
            Orrin::Detail::Sha256HexDigest(message, Orrin::Detail::Sha256BlocksPortable))
            << length;
}

TEST(Sha256Test, PublicFunctionGivesTheStandardDigest)
{
    EXPECT_EQ(Orrin::Sha256HexDigest("abc"), sha256Vectors[1].digest);
}
}
