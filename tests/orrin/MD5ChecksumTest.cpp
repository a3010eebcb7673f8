/*
 * Checks CMD5Checksum against known digests: the RFC 1321 vectors and a million 'a' bytes. It also
 * checks that HashFile agrees with HashString on a file read in several blocks, and that HashFile
 * gives an empty string when the path is gone or names a folder.
 */
#include "Orrin/MD5Checksum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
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

TEST(MD5ChecksumTest, HashesTheRfcTestSuite)
{
    for (const auto& [message, digest] : md5Vectors)
        EXPECT_EQ(Orrin::CMD5Checksum::HashString(message), digest) << message;
    // A default string_view has no data and zero size, and it must hash the same as the empty
    // message.
    EXPECT_EQ(Orrin::CMD5Checksum::HashString(std::string_view()), md5Vectors[0].digest) << "a view without data";
}

TEST(MD5ChecksumTest, HashesAMillionBytes)
{
    EXPECT_EQ(Orrin::CMD5Checksum::HashString(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5ChecksumTest, HashFileAgreesWithHashStringAcrossReadBlocks)
{
    const auto path = std::filesystem::temp_directory_path() / ("orrin-md5-" + std::to_string(::getpid()));
    // Spans several 1024-byte reads and ends mid-block; includes zero bytes.
    std::string bytes;
    // i * 7 wraps through char, so zero bytes occur at every multiple of 256; 3000 = 2 × 1024 +
    // 952, so the last read is partial.
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    // Binary mode writes the bytes with no newline translation.
    std::ofstream(path, std::ios::binary) << bytes;

    EXPECT_EQ(Orrin::CMD5Checksum::HashFile(path.string()), Orrin::CMD5Checksum::HashString(bytes));
    std::filesystem::remove(path);
    // Once the file is removed, HashFile returns an empty string.
    EXPECT_EQ(Orrin::CMD5Checksum::HashFile(path.string()), "");
    EXPECT_EQ(Orrin::CMD5Checksum::HashFile(path.parent_path().string()), "") << "a folder is no file";
}
}
