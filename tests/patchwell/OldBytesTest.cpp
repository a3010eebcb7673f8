#include "Patchwell/OldBytes.h"

#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using PatchwellTest::TempFolder;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;

constexpr std::size_t kLarge = 1024 * 1024;

std::string Bytes(std::size_t size, char fill = 'a')
{
    std::string bytes(size, fill);
    for (std::size_t at = 0; at < size; at += 997)
        bytes[at] = static_cast<char>('0' + at % 10);
    return bytes;
}

std::string Changed(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
}

// What a download tells of the file it replaces. A file told for the
// download's very bytes ("same") must hold them: the swap's journal then
// counts it for both releases, and a torn or other file so counted would be
// started as either. Where the comparison cannot tell, it tells nothing and
// the swap reads the old file for its sum.
TEST(OldBytesTest, ADownloadTellsTheFileItReplacesOnlyWhatItsBytesShow)
{
    enum class Told
    {
        Nothing,
        Same,
        Other
    };
    struct Case
    {
        const char* name;
        std::optional<std::string> old; // none: no file at the name
        std::string download;
        std::size_t piece = 16384;
        std::uint64_t announced = 0; // 0: no length announced
        Told told;
    };
    const std::string large = Bytes(kLarge);
    const std::string small = Bytes(3000);
    const Case cases[] = {
        {"the same small bytes", small, small, 16384, 0, Told::Same},
        {"the same small bytes in one piece", small, small, 1 << 20, 0, Told::Same},
        {"an empty file for an empty download", std::string(), std::string(), 16384, 0, Told::Same},
        {"the same bytes of two ends only", Bytes(131072), Bytes(131072), 1000, 0, Told::Same},
        {"the same large bytes: the middle is unread", large, large, 16384, 0, Told::Nothing},
        {"another middle: unread", large, Changed(large, kLarge / 2), 16384, 0, Told::Nothing},
        {"another first byte", large, Changed(large, 0), 16384, 0, Told::Other},
        {"another byte at the end of the first part", large, Changed(large, 65535), 16384, 0, Told::Other},
        {"another byte at the start of the last part", large, Changed(large, kLarge - 65536), 16384, 0,
            Told::Other},
        {"another last byte", large, Changed(large, kLarge - 1), 16384, 0, Told::Other},
        {"another last byte in odd pieces", large, Changed(large, kLarge - 1), 7777, 0, Told::Other},
        {"another last byte of a small file", small, Changed(small, 2999), 16384, 0, Told::Other},
        {"a longer download", small, small + "x", 16384, 0, Told::Other},
        {"a shorter download", small, small.substr(0, 2999), 16384, 0, Told::Other},
        {"a download cut to nothing", small, std::string(), 16384, 0, Told::Other},
        {"another length announced", large, large + "x", 16384, kLarge + 1, Told::Other},
        {"another length announced and not kept to", large, large, 16384, kLarge + 1, Told::Nothing},
        {"no old file", std::nullopt, small, 16384, 0, Told::Nothing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder / "file.dat";
        if (c.old)
            WriteFile(path, *c.old);
        Patchwell::FileOperations operations(folder.Path());
        Patchwell::OldBytesComparison comparison(operations, path);
        if (c.announced)
            comparison.Expect(c.announced);
        for (std::size_t at = 0; at < c.download.size(); at += c.piece)
            comparison.Add(std::string_view(c.download).substr(at, c.piece));
        const auto seen = comparison.Seen();
        const Told told = !seen ? Told::Nothing : seen->same ? Told::Same : Told::Other;
        EXPECT_EQ(c.told, told);
        if (seen)
        {
            EXPECT_EQ(c.old->size(), seen->old.size);
        }
    }
}

// A link at the name is none of the installation's files: nothing is read
// through it.
TEST(OldBytesTest, ALinkAtTheNameTellsNothing)
{
    TempFolder folder;
    WriteFile(folder / "elsewhere", "bytes");
    fs::create_symlink(folder / "elsewhere", folder / "file.dat");
    Patchwell::FileOperations operations(folder.Path());
    Patchwell::OldBytesComparison comparison(operations, folder / "file.dat");
    comparison.Add("bytes");
    EXPECT_FALSE(comparison.Seen());
}
}
