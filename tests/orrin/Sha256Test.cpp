/*
 * Runs the SHA-256 hex digest over known message and digest pairs through both block functions,
 * the processor-instruction one and the portable one, chosen by the test parameter. The
 * instruction path is skipped where the processor lacks it. A separate test compares the two paths
 * on every length from 0 to 130 bytes, so each padding layout across two block boundaries is
 * covered. The public function is checked once.
 */
#include "Orrin/Sha256.h"

#include "Orrin/Sha256Blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace
{
// A message with its expected lowercase hex digest.
struct Vector
{
    std::string message;
    const char* digest;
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

// The parameter says whether the test runs the SHA instruction path.
class Sha256PathTest : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam() && !Orrin::Detail::HasSha256Instructions())
            GTEST_SKIP() << "no SHA instructions on this processor";
    }

    // Passes the block function as an argument, so only that function differs between the two
    // runs.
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
    // A default string_view has a null data pointer and a size of zero, and must hash like the
    // empty string.
    EXPECT_EQ(Digest(std::string_view()), sha256Vectors[0].digest) << "a view without data";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Sha256PathTest, testing::Bool(), [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(Sha256Test, InstructionPathAgreesWithPortablePathAroundBlockEdges)
{
    if (!Orrin::Detail::HasSha256Instructions())
        GTEST_SKIP() << "no SHA instructions on this processor";
    // Lengths where the padding needs one block or spills into a second.
    std::string message;
    // The byte is appended after each check, so length 0 hashes the empty message. Each later pass
    // adds one byte whose value is the new length times 31, cut to a char.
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
