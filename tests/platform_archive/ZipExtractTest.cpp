#include "archive/ZipExtract.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/OpenFileLimit.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/UnremovableFile.h"
#include "TestSupport/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using archive::ZipFailure;
using TestSupport::CraftedEntry;
using TestSupport::CraftedZip;
using TestSupport::Packing;
using TestSupport::ZipEntry;

// The target "work/target" holds an old file and a folder; the archive is
// "work/a.zip". Nothing but those two may be left in "work" afterwards.
class ZipExtractTest : public testing::Test
{
protected:
    void SetUp() override
    {
        work.Write("target/keep.txt", "old");
        work.Write("target/sub/old.lua", "old lua");
        before = work.Snapshot("target");
    }

    archive::ZipResult Extract(const std::vector<ZipEntry>& entries)
    {
        TestSupport::WriteZip(work / "a.zip", entries);
        return ExtractWritten();
    }
    archive::ZipResult ExtractWritten() { return archive::ExtractZip(work / "a.zip", work / "target"); }

    // Only the archive and the target in the work folder: no staging or temporary file left.
    void ExpectNothingLeftBeside(const std::string& what)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"a.zip", "target"}), names) << what;
    }

    TestSupport::TempFolder work;
    TestSupport::TempFolder outside;
    std::vector<std::string> before;
};

TEST_F(ZipExtractTest, EntriesLandWithTheirFoldersAndPermissionBits)
{
    // Longer than the 512 bytes an entry name was once read into.
    const std::string longName = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');
    const auto result = Extract({{"keep.txt", "new"}, {"sub/deeper/b.lua", "print(1)"}, {"tool", "#!/bin/sh\n", 0750},
        {"private.txt", "p", 0600}, {"empty/", ""}, {"twice.txt", "first"}, {longName, "long name"},
        {"big.bin", TestSupport::IncompressibleBytes(300000)}, {"twice.txt", "second"}});
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ("new", work.Read("target/keep.txt"));
    EXPECT_EQ("old lua", work.Read("target/sub/old.lua"));
    EXPECT_EQ("print(1)", work.Read("target/sub/deeper/b.lua"));
    EXPECT_EQ("second", work.Read("target/twice.txt"));
    EXPECT_EQ("long name", work.Read("target/" + longName));
    EXPECT_TRUE(work.Read("target/big.bin") == TestSupport::IncompressibleBytes(300000));
    EXPECT_TRUE(fs::is_directory(work / "target/empty"));
    EXPECT_EQ(fs::perms(0750), fs::status(work / "target/tool").permissions());
    EXPECT_EQ(fs::perms(0600), fs::status(work / "target/private.txt").permissions());
    ExpectNothingLeftBeside("after success");
    for (const auto& entry : work.Snapshot("target"))
        EXPECT_NE('.', entry[0]) << "temporary file left: " << entry;
}

// A program by the caller's rule is one that runs once it has its name,
// whatever mode the archive gives it (none, where it was made without modes):
// its staged copy is made one before it takes the name. Nothing else becomes one.
TEST_F(ZipExtractTest, AProgramTakesItsNameAsOneThatRuns)
{
    TestSupport::WriteZip(work / "a.zip", {{"game", "#!/bin/sh\n"}, {"tool", "#!/bin/sh\n", 0640}, {"data.txt", "d"}});
    archive::ZipLimits limits;
    limits.isProgram = [](std::string_view name) { return name == "game" || name == "tool"; };
    const auto result = archive::ExtractZip(work / "a.zip", work / "target", {}, limits);
    ASSERT_TRUE(result) << result.message;
    for (const char* program : {"game", "tool"})
        EXPECT_NE(fs::perms::none, fs::status(work / ("target/" + std::string(program))).permissions() & fs::perms::owner_exec)
            << program;
    EXPECT_EQ(fs::perms::none, fs::status(work / "target/data.txt").permissions() & fs::perms::owner_exec);
    EXPECT_EQ(fs::perms(0750), fs::status(work / "target/tool").permissions()) << "executable for whoever may read it";
}

// The caller's word before the first file takes its place: once every entry
// is unpacked whole, and never for an archive that cannot be; an answer
// fails the extraction with it, the target as it was.
TEST_F(ZipExtractTest, TheCallerIsAskedOnceBeforeTheFirstFileTakesItsPlace)
{
    int asked = 0;
    archive::ZipLimits limits;
    limits.beforePlacing = [&] {
        ++asked;
        // Staged in the target's hidden folder; nothing in place yet.
        auto placed = work.Snapshot("target");
        std::erase_if(placed, [](const std::string& entry) { return entry.starts_with("."); });
        EXPECT_EQ(before, placed);
        return std::string("the record cannot be written");
    };
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"sub/new.lua", "n"}});
    auto result = archive::ExtractZip(work / "a.zip", work / "target", {}, limits);
    EXPECT_EQ(ZipFailure::WriteFailed, result.failure);
    EXPECT_EQ("the record cannot be written", result.message);
    EXPECT_EQ(1, asked);
    EXPECT_EQ(before, work.Snapshot("target"));
    ExpectNothingLeftBeside("after the caller's refusal");

    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", TestSupport::IncompressibleBytes(4000)}});
    fs::resize_file(work / "a.zip", fs::file_size(work / "a.zip") / 2);
    result = archive::ExtractZip(work / "a.zip", work / "target", {}, limits);
    EXPECT_FALSE(result);
    EXPECT_EQ(1, asked) << "not asked for an archive cut short";
}

// A stop is asked for before each entry is checked (the caller's rule may
// look at the disk for it), before each is looked at in the target, and
// before each is unpacked: three times an entry.
constexpr int kAskedEachEntry = 3;

// A stop asked while the entries are checked or looked at in the target ends
// the extraction before the next one, before anything is written: no staging
// folder is made and the target is as it was.
TEST_F(ZipExtractTest, AStopBeforeTheUnpackEndsTheChecksBeforeTheirNextEntry)
{
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"sub/a.lua", "a"}, {"sub/b.lua", "b"}});
    struct Case
    {
        const char* what;
        // The ask that stops, counted from 1.
        int stopsAt;
        const char* entry;
    };
    const Case cases[] = {
        {"the first entry's check", 1, "keep.txt"},
        {"the last entry's check", 3, "sub/b.lua"},
        {"the first entry's look at the target", 4, "keep.txt"},
        {"the last entry's look at the target", 6, "sub/b.lua"},
    };
    for (const Case& c : cases)
    {
        archive::ZipLimits limits;
        int asked = 0;
        std::vector<std::string> checked;
        limits.refuseName = [&](std::string_view name) {
            checked.emplace_back(name);
            return std::string();
        };
        limits.stopRequested = [&] { return ++asked >= c.stopsAt; };
        const auto result = archive::ExtractZip(work / "a.zip", work / "target", {}, limits);
        EXPECT_EQ(ZipFailure::Stopped, result.failure) << c.what << ": " << result.message;
        EXPECT_EQ(c.entry, result.entry) << c.what;
        EXPECT_EQ(c.stopsAt, asked) << c.what;
        EXPECT_EQ(static_cast<std::size_t>(std::min(c.stopsAt - 1, 3)), checked.size())
            << c.what << ": no entry is checked after the stop";
        EXPECT_EQ(before, work.Snapshot("target")) << c.what << ": no staging folder, nothing placed";
        ExpectNothingLeftBeside(c.what);
    }
}

// A stop asked while the entries are unpacked ends the extraction before the
// next one: nothing is placed, and what was unpacked stays in the hidden
// staging folder, a piece of this run for a later start to clear. Once every
// entry is unpacked, the files are placed whole, asked or not.
TEST_F(ZipExtractTest, AStopEndsTheUnpackBeforeItsNextEntryAndNothingIsPlaced)
{
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"sub/a.lua", "a"}, {"sub/b.lua", "b"}});
    archive::ZipLimits limits;
    int asked = 0;
    // Each entry checked and looked at, and two unpacked.
    constexpr int kBeforeTheThirdUnpack = 3 * (kAskedEachEntry - 1) + 2;
    limits.stopRequested = [&] { return ++asked > kBeforeTheThirdUnpack; };
    auto result = archive::ExtractZip(work / "a.zip", work / "target", {}, limits);
    EXPECT_EQ(ZipFailure::Stopped, result.failure) << result.message;
    EXPECT_EQ("sub/b.lua", result.entry);
    EXPECT_EQ(kBeforeTheThirdUnpack + 1, asked);
    auto placed = work.Snapshot("target");
    const auto staged =
        std::find_if(placed.begin(), placed.end(), [](const std::string& entry) { return entry.starts_with("."); });
    ASSERT_NE(placed.end(), staged) << "the unpacked entries stay";
    const std::string staging = staged->substr(0, staged->find('/'));
    EXPECT_TRUE(staging.ends_with(archive::kStagingSuffix)) << staging;
    EXPECT_EQ("new", work.Read("target/" + staging + "/keep.txt"));
    EXPECT_EQ("a", work.Read("target/" + staging + "/sub/a.lua"));
    EXPECT_FALSE(fs::exists(work / ("target/" + staging + "/sub/b.lua")));
    std::erase_if(placed, [](const std::string& entry) { return entry.starts_with("."); });
    EXPECT_EQ(before, placed);
    fs::remove_all(work / ("target/" + staging));

    // Asked first once every entry is unpacked: the files go in whole.
    constexpr int kPlacing = -1;
    limits.stopRequested = [&] { return asked == kPlacing; };
    limits.beforePlacing = [&] {
        asked = kPlacing;
        return std::string();
    };
    asked = 0;
    result = archive::ExtractZip(work / "a.zip", work / "target", {}, limits);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ("new", work.Read("target/keep.txt"));
    EXPECT_EQ("b", work.Read("target/sub/b.lua"));
    ExpectNothingLeftBeside("after a stop asked while the files were placed");
}

TEST_F(ZipExtractTest, HostileNamesRefuseTheWholeArchiveBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* what;
        ZipEntry hostile;
    };
    const Case cases[] = {
        {"parent", {"../evil.txt", "evil"}},
        {"parent further down", {"sub/../../evil.txt", "evil"}},
        {"absolute", {"/tmp/evil.txt", "evil"}},
        {"backslash parent", {"..\\evil.txt", "evil"}},
        {"backslash inside a name", {"sub\\evil.txt", "evil"}},
        {"drive letter", {"C:evil.txt", "evil"}},
        {"drive letter in a later segment", {"sub/D:/evil.txt", "evil"}},
        {"empty segment", {"sub//evil.txt", "evil"}},
        {"dot segment", {"./evil.txt", "evil"}},
        // Once unpacked onto "keep.txt" itself, the move of the second entry failed late.
        {"zero byte", {std::string("keep.txt\0y", 10), "evil"}},
        {"link entry", {"link", outside.Path(), 0120777}},
    };
    for (const auto& c : cases)
    {
        const auto result = Extract({{"keep.txt", "new"}, {"fresh/new.txt", "new"}, c.hostile});
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(ZipFailure::RefusedName, result.failure) << c.what;
        EXPECT_EQ(c.hostile.name, result.entry) << c.what;
        EXPECT_EQ(before, work.Snapshot("target")) << c.what;
        ExpectNothingLeftBeside(c.what);
    }
    EXPECT_TRUE(outside.Snapshot().empty());
    EXPECT_FALSE(fs::exists(fs::path(work.Path()).parent_path() / "evil.txt"));
}

// No link below the target is followed, wherever it leads; each refusal says
// what stands in the way.
TEST_F(ZipExtractTest, LinksInTheTargetCarryNothingOut)
{
    fs::create_directory_symlink(outside.Path(), work / "target/out");
    fs::create_directory_symlink("sub", work / "target/alias");
    fs::create_symlink(outside / "planted.txt", work / "target/dangling");
    work.Write("target/old.txt", "old");
    ASSERT_EQ(0, ::mkfifo((work / "target/fifo").c_str(), 0600));
    before = work.Snapshot("target");
    struct Case
    {
        const char* entry;
        ZipFailure failure;
        const char* reason;
    };
    const Case cases[] = {
        {"out/evil.txt", ZipFailure::LeadsOutside,
            "\"out\" in the target is a link leading outside it, which is not followed"},
        {"out/", ZipFailure::LeadsOutside, "a link of that name is in the way"},
        {"out/made/evil.txt", ZipFailure::LeadsOutside,
            "\"out\" in the target is a link leading outside it, which is not followed"},
        {"dangling/evil.txt", ZipFailure::LeadsOutside,
            "\"dangling\" in the target is a link that leads nowhere, which is not followed"},
        // A link that stays inside is not followed either.
        {"alias/through.txt", ZipFailure::LeadsOutside, "\"alias\" in the target is a link, which is not followed"},
        // A folder entry where a file stands, a file entry where a folder stands.
        {"old.txt/", ZipFailure::LeadsOutside, "a file of that name is in the way"},
        {"sub", ZipFailure::LeadsOutside, "a folder of that name is in the way"},
        {"fifo", ZipFailure::LeadsOutside, "a special file of that name is in the way"},
        // Through a folder where a file stands.
        {"old.txt/inner.txt", ZipFailure::LeadsOutside, "a file of the target stands where its folder must be"},
        {"old.txt/deeper/inner.txt", ZipFailure::LeadsOutside, "a file of the target stands where its folder must be"},
    };
    for (const auto& c : cases)
    {
        const auto result = Extract({{"keep.txt", "new"}, {"fresh/new.txt", "new"}, {c.entry, "evil"}});
        EXPECT_EQ(c.failure, result.failure) << c.entry << ": " << result.message;
        EXPECT_EQ(c.entry, result.entry);
        EXPECT_EQ("refused entry \"" + std::string(c.entry) + "\": " + c.reason, result.message);
        EXPECT_EQ(before, work.Snapshot("target")) << c.entry;
        ExpectNothingLeftBeside(c.entry);
    }
    EXPECT_TRUE(outside.Snapshot().empty());

    // A file entry at a link's own name replaces the link, never what it points at.
    const auto result = Extract({{"dangling", "replaced"}});
    ASSERT_TRUE(result) << result.message;
    EXPECT_FALSE(fs::is_symlink(work / "target/dangling"));
    EXPECT_EQ("replaced", work.Read("target/dangling"));
    EXPECT_TRUE(outside.Snapshot().empty());
}

// Names are shown whole in messages, whatever bytes they hold.
TEST_F(ZipExtractTest, RefusedNamesAreShownWholeWithTheirReason)
{
    struct Case
    {
        std::string entry;
        std::string message;
    };
    const Case cases[] = {
        {std::string("keep.txt\0y", 10), "refused entry name \"keep.txt\\x00y\": it holds a zero byte"},
        {"../evil.txt", "refused entry name \"../evil.txt\": it leads out of its folder"},
        {"/tmp/evil.txt", "refused entry name \"/tmp/evil.txt\": it is an absolute path"},
        {"sub\\evil.txt", "refused entry name \"sub\\evil.txt\": it holds a backslash"},
        {"sub//evil.txt", "refused entry name \"sub//evil.txt\": it holds an empty segment"},
        {"./evil.txt", "refused entry name \"./evil.txt\": it holds a \".\" segment"},
        {"C:evil.txt", "refused entry name \"C:evil.txt\": it holds a drive letter"},
        {"../tab\there\x1B[2J", "refused entry name \"../tab\\x09here\\x1B[2J\": it leads out of its folder"},
    };
    for (const auto& c : cases)
    {
        const auto result = Extract({{"keep.txt", "new"}, {c.entry, "evil"}});
        EXPECT_EQ(ZipFailure::RefusedName, result.failure) << c.message;
        EXPECT_EQ(c.entry, result.entry) << c.message;
        EXPECT_EQ(c.message, result.message);
        EXPECT_EQ(before, work.Snapshot("target")) << c.message;
    }
}

TEST_F(ZipExtractTest, DamagedArchivesLeaveTheTargetAsItWas)
{
    TestSupport::WriteZip(work / "a.zip",
        {{"keep.txt", TestSupport::IncompressibleBytes(5000)}, {"b.txt", TestSupport::IncompressibleBytes(5000)}});
    const std::string whole = work.Read("a.zip");
    std::string damaged = whole;
    damaged[7000] ^= 0x55; // inside the second entry's data: the first is unpacked by then
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {{"cut in half", whole.substr(0, whole.size() / 2)},
        {"directory cut off", whole.substr(0, whole.size() - 30)}, {"data damaged", damaged},
        {"not an archive", "<html>404</html>"}, {"empty", ""}};
    for (const auto& c : cases)
    {
        work.Write("a.zip", c.bytes);
        const auto result = ExtractWritten();
        EXPECT_EQ(ZipFailure::Unreadable, result.failure) << c.what;
        EXPECT_FALSE(result.message.empty()) << c.what;
        EXPECT_EQ(before, work.Snapshot("target")) << c.what;
        ExpectNothingLeftBeside(c.what);
    }
    fs::remove(work / "a.zip");
    EXPECT_EQ(ZipFailure::Unreadable, ExtractWritten().failure);
}

// A few kilobytes must not unpack to any size: what the archive would write
// is judged from its directory, so these archives are refused with nothing
// written, not even to the staging folder.
TEST_F(ZipExtractTest, ArchivesThatWouldUnpackPastTheirBoundsAreRefusedBeforeAnythingIsWritten)
{
    const std::string zeros(5 << 20, '\0');
    std::vector<TestSupport::CraftedEntry> sharing;
    for (int i = 0; i < 20; ++i)
        sharing.push_back({"f" + std::to_string(10 + i) + ".bin", 0, {}});
    const std::string oneStreamTwenty = TestSupport::CraftedZip({zeros}, sharing);
    TestSupport::WriteZip(work / "a.zip", {{"a.bin", std::string(400000, 'a')}, {"b.bin", std::string(400000, 'b')},
                                              {"sub/", ""}, {"c.bin", std::string(400000, 'c')}});
    const std::string threeFiles = work.Read("a.zip");
    struct Case
    {
        const char* what;
        std::string bytes;
        std::uint64_t limit;
        ZipFailure failure;
    };
    const Case cases[] = {
        {"twenty entries on one 5 MB stream", oneStreamTwenty, archive::ZipLimits{}.maxUnpackedBytes,
            ZipFailure::Unreadable},
        {"two entries on one stream", TestSupport::CraftedZip({"x"}, {{"a.txt", 0, {}}, {"b.txt", 0, {}}}),
            archive::ZipLimits{}.maxUnpackedBytes, ZipFailure::Unreadable},
        {"files declaring a byte past the limit", threeFiles, 1200000 - 1, ZipFailure::TooLarge},
        {"one file past a small limit", threeFiles, 399999, ZipFailure::TooLarge},
    };
    fs::create_directory(work / "staging");
    for (const auto& c : cases)
    {
        work.Write("a.zip", c.bytes);
        archive::ZipLimits limits;
        limits.maxUnpackedBytes = c.limit;
        const auto result = archive::ExtractZip(work / "a.zip", work / "target", work / "staging", limits);
        EXPECT_EQ(c.failure, result.failure) << c.what << ": " << result.message;
        EXPECT_FALSE(result.entry.empty()) << c.what;
        EXPECT_EQ(before, work.Snapshot("target")) << c.what;
        EXPECT_TRUE(work.Snapshot("staging").empty()) << c.what;
    }

    // Exactly at the limit is within it.
    work.Write("a.zip", threeFiles);
    archive::ZipLimits exactly;
    exactly.maxUnpackedBytes = 1200000;
    const auto result = archive::ExtractZip(work / "a.zip", work / "target", {}, exactly);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ(std::string(400000, 'c'), work.Read("target/c.bin"));
}

// The directory may understate an entry: unpacking stops at the size it
// declares, and the data then fails its check.
TEST_F(ZipExtractTest, AnEntryIsNeverUnpackedPastItsDeclaredSize)
{
    work.Write("a.zip", TestSupport::CraftedZip({std::string(5 << 20, '\0')}, {{"big.bin", 0, 1000}}));
    fs::create_directory(work / "staging");
    const auto result = archive::ExtractZip(work / "a.zip", work / "target", work / "staging");
    EXPECT_FALSE(result);
    EXPECT_EQ("big.bin", result.entry);
    EXPECT_EQ(before, work.Snapshot("target"));
    EXPECT_LE(fs::file_size(work / "staging/big.bin"), 1000u);
}

TEST_F(ZipExtractTest, CallersStagingFolderIsUsed)
{
    fs::create_directory(work / "staging");
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"sub/x", "x"}});
    const auto result = archive::ExtractZip(work / "a.zip", work / "target", work / "staging");
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ("new", work.Read("target/keep.txt"));
    EXPECT_EQ("x", work.Read("target/sub/x"));
    EXPECT_EQ(ZipFailure::WriteFailed, archive::ExtractZip(work / "a.zip", work / "missing").failure);
}

// An archive another program wrote, from the test data.
std::string ArchiveMadeElsewhere(const std::string& name)
{
    std::ifstream in(std::string(VELMORA_TEST_DATA_DIR) + "/zip/" + name, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.empty())
        throw std::runtime_error("no test archive " + name);
    return bytes;
}

// A new "keep.txt", then the entry "bad.txt" the case is about.
std::string KeepThen(const std::string& content, const CraftedEntry& bad)
{
    return CraftedZip({"new", content}, {{"keep.txt"}, bad});
}

CraftedEntry Bad(std::optional<std::uint32_t> declaredSize = {})
{
    return CraftedEntry("bad.txt", 1, declaredSize);
}

struct ShapeCase
{
    const char* what;
    std::function<std::string()> archive;
    ZipFailure failure;
    std::string entry;                                         // the entry a failure names
    std::vector<std::pair<std::string, std::string>> unpacked; // on success: the files added to the target
};

void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.what;
}

class ZipExtractShapeTest : public ZipExtractTest, public testing::WithParamInterface<ShapeCase>
{};

// Every entry comes out exactly as it went in, or nothing of the archive is
// installed; an entry the extractor cannot check is refused before anything
// is written.
TEST_P(ZipExtractShapeTest, EveryEntryUnpacksWholeAndCheckedOrTheArchiveIsRefused)
{
    const ShapeCase& c = GetParam();
    work.Write("a.zip", c.archive());
    const auto result = archive::ExtractZip(work / "a.zip", work / "target", outside.Path());
    EXPECT_EQ(c.failure, result.failure) << result.message;
    if (c.failure == ZipFailure::None)
    {
        auto expected = before;
        for (const auto& [name, content] : c.unpacked)
            expected.push_back(name + "=" + content);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, work.Snapshot("target"));
    }
    else
    {
        EXPECT_EQ(c.entry, result.entry);
        EXPECT_EQ(before, work.Snapshot("target"));
        if (c.failure == ZipFailure::Unsupported)
        {
            EXPECT_EQ(std::vector<std::string>{}, outside.Snapshot()) << "written before the refusal";
        }
    }
    ExpectNothingLeftBeside(c.what);
}

const std::string kText = "hello, world!";
const std::string kLongUtf8Name = [] {
    std::string name;
    while (name.size() < 254)
        name += "\xc3\xa9"; // é
    return name + "x";
}();

TestSupport::CraftedLayout Zip64Behind(std::string stub)
{
    TestSupport::CraftedLayout layout;
    layout.stub = std::move(stub);
    layout.zip64 = true;
    return layout;
}

const TestSupport::CraftedLayout kZip64 = Zip64Behind({});

INSTANTIATE_TEST_SUITE_P(Shapes, ZipExtractShapeTest,
    testing::Values(ShapeCase{"altered data declaring a byte more than it holds",
                        [] { return KeepThen("hello, World!", Bad(14).CarryingCrcOf(kText)); }, ZipFailure::Unreadable,
                        "bad.txt", {}},
        ShapeCase{"deflated data declaring a byte more than it holds", [] { return KeepThen(kText, Bad(14)); },
            ZipFailure::Unreadable, "bad.txt", {}},
        ShapeCase{"stored data declaring a byte more than it holds",
            [] { return KeepThen(kText, Bad(14).PackedBy(Packing::Store)); }, ZipFailure::Unreadable, "bad.txt", {}},
        ShapeCase{"stored data holding a byte more than it declares",
            [] { return KeepThen(kText, Bad(12).PackedBy(Packing::Store)); }, ZipFailure::TooLarge, "bad.txt", {}},
        ShapeCase{"bzip2", [] { return KeepThen(kText, Bad().PackedBy(Packing::Bzip2)); }, ZipFailure::Unsupported,
            "bad.txt", {}},
        ShapeCase{"bzip2 by Info-ZIP", [] { return ArchiveMadeElsewhere("infozip-bzip2.zip"); },
            ZipFailure::Unsupported, "bzip2.txt", {}},
        ShapeCase{"LZMA", [] { return KeepThen(kText, Bad().PackedBy(Packing::Lzma)); }, ZipFailure::Unsupported,
            "bad.txt", {}},
        ShapeCase{"encrypted", [] { return KeepThen(kText, Bad().FlaggedEncrypted()); }, ZipFailure::Unsupported,
            "bad.txt", {}},
        ShapeCase{"zip64 sizes and offsets",
            [] {
                return CraftedZip({"one", kText}, {{"one.txt"}, {"two.txt", 1}}, kZip64);
            },
            ZipFailure::None, "", {{"one.txt", "one"}, {"two.txt", kText}}},
        ShapeCase{"zip64 behind a stub",
            [] { return CraftedZip({kText}, {{"one.txt"}}, Zip64Behind("MZ self-extractor")); },
            ZipFailure::None, "", {{"one.txt", kText}}},
        ShapeCase{"zip64 by Info-ZIP", [] { return ArchiveMadeElsewhere("infozip-zip64.zip"); }, ZipFailure::None, "",
            {{"zip64.txt", "made by zip -fz\n"}}},
        ShapeCase{"no entries", [] { return CraftedZip({}, {}); }, ZipFailure::None, "", {}},
        ShapeCase{"no entries in zip64 records", [] { return CraftedZip({}, {}, kZip64); }, ZipFailure::None, "", {}},
        ShapeCase{"a name of 255 bytes", [] { return CraftedZip({kText}, {{std::string(255, 'n')}}); },
            ZipFailure::None, "", {{std::string(255, 'n'), kText}}},
        ShapeCase{"a name of 255 bytes of UTF-8", [] { return CraftedZip({kText}, {{kLongUtf8Name}}); },
            ZipFailure::None, "", {{kLongUtf8Name, kText}}}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return TestSupport::CaseName(info.param.what); });

// The temporary folder made beside a target fits wherever the target's name fits.
TEST_F(ZipExtractTest, ATargetOfTheLongestNameUnpacks)
{
    const std::string target = std::string(255, 't');
    work.Write(target + "/old.txt", "old");
    TestSupport::WriteZip(work / "a.zip", {{"new.txt", "new"}});
    const auto result = archive::ExtractZip(work / "a.zip", work / target);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ("new", work.Read(target + "/new.txt"));
    EXPECT_EQ("old", work.Read(target + "/old.txt"));
}

// A writer that knows no zip64 keeps the low 16 bits of the count: 65,537
// entries read as 1. The directory's bytes hold them all, and all of them
// are unpacked.
TEST_F(ZipExtractTest, MoreEntriesThanASixteenBitCountHoldsUnpackWhole)
{
    constexpr std::size_t kCount = 65537;
    std::vector<std::string> streams;
    std::vector<CraftedEntry> entries;
    for (std::size_t i = 0; i < kCount; ++i)
    {
        streams.push_back(std::to_string(i));
        entries.push_back(CraftedEntry("many/" + std::to_string(i), i).PackedBy(Packing::Store));
    }
    work.Write("a.zip", CraftedZip(streams, entries));
    const auto result = ExtractWritten();
    ASSERT_TRUE(result) << result.message;
    std::size_t unpacked = 0;
    for ([[maybe_unused]] const auto& file : fs::directory_iterator(work / "target/many"))
        ++unpacked;
    EXPECT_EQ(kCount, unpacked);
    EXPECT_EQ("0", work.Read("target/many/0"));
    EXPECT_EQ("65536", work.Read("target/many/65536"));
    ExpectNothingLeftBeside("after success");
}

// A file and a folder of one name cannot both be unpacked: the archive is
// refused before anything is written, naming the file.
TEST_F(ZipExtractTest, AFileAndAFolderOfOneNameAreRefusedBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string file;
    };
    const Case cases[] = {
        {"a file, then a file in a folder of its name", {{"x", "file"}, {"x/y", "in"}}, "x"},
        {"a file in a folder, then a file of the folder's name", {{"x/y", "in"}, {"x", "file"}}, "x"},
        {"a folder entry, then a file entry", {{"x/", ""}, {"x", "file"}}, "x"},
        {"a file entry, then a folder entry", {{"x", "file"}, {"x/", ""}}, "x"},
        {"deeper down", {{"d/x", "file"}, {"d/x/y/z", "in"}}, "d/x"},
    };
    for (const auto& c : cases)
    {
        auto entries = c.entries;
        entries.insert(entries.begin(), {"keep.txt", "new"});
        TestSupport::WriteZip(work / "a.zip", entries);
        const auto result = archive::ExtractZip(work / "a.zip", work / "target", outside.Path());
        EXPECT_EQ(ZipFailure::LeadsOutside, result.failure) << c.what << ": " << result.message;
        EXPECT_EQ(c.file, result.entry) << c.what;
        EXPECT_EQ(std::string::npos, result.message.find(outside.Path())) << c.what << ": " << result.message;
        EXPECT_EQ(before, work.Snapshot("target")) << c.what;
        EXPECT_TRUE(outside.Snapshot().empty()) << c.what << ": written before the refusal";
    }
}

// Sets the process's umask while it lives.
class Umask
{
public:
    explicit Umask(mode_t mask) : m_saved(::umask(mask)) {}
    ~Umask() { ::umask(m_saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_saved;
};

// The bits an archive made on Unix holds are masked as the process masks the
// files it makes, but an executable stays executable for its owner.
TEST_F(ZipExtractTest, PermissionBitsAreMaskedByTheUmaskKeepingTheOwnersExecutableBit)
{
    struct Case
    {
        const char* what;
        unsigned mode;
        mode_t umask;
        unsigned installed;
    };
    const Case cases[] = {
        {"writable by everyone under 022", 0777, 022, 0755},
        {"writable by everyone under 027", 0777, 027, 0750},
        {"a plain file under 022", 0666, 022, 0644},
        {"a private file", 0600, 022, 0600},
        {"an executable under a mask that takes the owner's execution", 0755, 0177, 0700},
    };
    for (const auto& c : cases)
    {
        {
            Umask mask(c.umask);
            const auto result = Extract({{"file", "bits", c.mode}});
            ASSERT_TRUE(result) << c.what << ": " << result.message;
        }
        EXPECT_EQ(fs::perms(c.installed), fs::status(work / "target/file").permissions()) << c.what;
    }
}

// A target is all that needs to be writable: nothing is made beside it, as
// for a writable folder inside an installation in a system folder.
TEST_F(ZipExtractTest, AFolderWhoseParentCannotBeWrittenIsUnpackedInto)
{
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"sub/deeper/x", "x"}});
    work.Write("damaged.zip", work.Read("a.zip").substr(0, 60));
    {
        TestSupport::UnwritableFolder parent(work.Path());
        if (!parent.Held())
            GTEST_SKIP() << "no way to keep " << work.Path() << " from being written here";
        const auto damaged = archive::ExtractZip(work / "damaged.zip", work / "target");
        EXPECT_EQ(ZipFailure::Unreadable, damaged.failure) << damaged.message;
        EXPECT_EQ(before, work.Snapshot("target")) << "nothing is left inside after a failure";
        const auto result = ExtractWritten();
        ASSERT_TRUE(result) << result.message;
    }
    EXPECT_EQ("new", work.Read("target/keep.txt"));
    EXPECT_EQ("x", work.Read("target/sub/deeper/x"));
    EXPECT_EQ("old lua", work.Read("target/sub/old.lua"));
    for (const auto& entry : work.Snapshot("target"))
        EXPECT_NE('.', entry[0]) << "left inside the target: " << entry;
}

// Makes a fault on purpose at the moment the entry `at` is about to take its
// place, once, while it lives.
class FaultWhilePlacing
{
public:
    FaultWhilePlacing(std::string at, std::function<void()> fault)
    {
        archive::SetPlacingHook([this, at = std::move(at), fault = std::move(fault)](const std::string& entry) {
            if (entry == at && !m_done)
            {
                m_done = true;
                fault();
            }
        });
    }
    ~FaultWhilePlacing() { archive::SetPlacingHook({}); }
    FaultWhilePlacing(const FaultWhilePlacing&) = delete;
    FaultWhilePlacing& operator=(const FaultWhilePlacing&) = delete;

    bool Done() const { return m_done; }

private:
    bool m_done = false;
};

// The archives of the placing cases: one entry, or many with the fault made
// halfway, after files were added and an old one replaced.
struct PlacingCase
{
    const char* what;
    std::vector<ZipEntry> entries;
    std::string at; // the entry before which the fault is made
};

std::vector<PlacingCase> PlacingCases(const std::string& folder)
{
    std::vector<ZipEntry> many{{"keep.txt", "new"}, {"fresh/deeper/new.txt", "new"}};
    for (int i = 0; i < 200; ++i)
        many.push_back({folder + "f" + std::to_string(i), "unpacked " + std::to_string(i)});
    return {
        {"one entry", {{folder + "only.txt", "new"}}, folder + "only.txt"}, {"many entries", many, folder + "f100"}};
}

// A folder swapped for a link out after the checks: the link is never
// followed, the extraction fails, and the folder that was moved away keeps
// nothing of it.
TEST_F(ZipExtractTest, AFolderSwappedForALinkOutWhileFilesArePlacedTakesNothingThere)
{
    work.Write("target/sub/old.lua", "old lua");
    for (const auto& c : PlacingCases("sub/"))
    {
        const auto sub = work.Snapshot("target/sub");
        const auto result = [&] {
            FaultWhilePlacing fault(c.at, [&] {
                fs::rename(work / "target/sub", work / "moved");
                fs::create_directory_symlink(outside.Path(), work / "target/sub");
            });
            TestSupport::WriteZip(work / "a.zip", c.entries);
            auto result = ExtractWritten();
            EXPECT_TRUE(fault.Done()) << c.what;
            return result;
        }();
        EXPECT_EQ(ZipFailure::WriteFailed, result.failure) << c.what << ": " << result.message;
        EXPECT_TRUE(outside.Snapshot().empty()) << c.what;
        EXPECT_EQ(sub, work.Snapshot("moved")) << c.what;
        fs::remove(work / "target/sub");
        fs::rename(work / "moved", work / "target/sub");
        EXPECT_EQ(before, work.Snapshot("target")) << c.what;
        ExpectNothingLeftBeside(c.what);
    }
}

// The same for the target itself, reached below the caller's root.
TEST_F(ZipExtractTest, ATargetSwappedForALinkOutWhileFilesArePlacedTakesNothingThere)
{
    for (const auto& c : PlacingCases(""))
    {
        const auto result = [&] {
            FaultWhilePlacing fault(c.at, [&] {
                fs::rename(work / "target", work / "moved");
                fs::create_directory_symlink(outside.Path(), work / "target");
            });
            TestSupport::WriteZip(work / "a.zip", c.entries);
            return archive::ExtractZipBeneath(work / "a.zip", work.Path(), "target");
        }();
        EXPECT_EQ(ZipFailure::WriteFailed, result.failure) << c.what << ": " << result.message;
        EXPECT_EQ(
            "the folder \"" + work / "target" + "\" or one in it was moved or replaced while its files were placed",
            result.message);
        EXPECT_TRUE(outside.Snapshot().empty()) << c.what;
        EXPECT_EQ(before, work.Snapshot("moved")) << c.what;
        fs::remove(work / "target");
        fs::rename(work / "moved", work / "target");
    }
}

// A target moved while its files are placed: the extraction fails, and the
// folder keeps, wherever it went, no staging folder, no piece beside a file
// and none of the files placed; a file it replaced is its old self again.
TEST_F(ZipExtractTest, ATargetMovedWhileFilesArePlacedIsTakenBackWhereItWent)
{
    for (const auto& c : PlacingCases("sub/"))
    {
        const auto result = [&] {
            FaultWhilePlacing fault(c.at, [&] { fs::rename(work / "target", work / "moved"); });
            TestSupport::WriteZip(work / "a.zip", c.entries);
            return archive::ExtractZipBeneath(work / "a.zip", work.Path(), "target");
        }();
        EXPECT_EQ(ZipFailure::WriteFailed, result.failure) << c.what << ": " << result.message;
        EXPECT_EQ(before, work.Snapshot("moved")) << c.what;
        EXPECT_FALSE(fs::exists(work / "target")) << c.what;
        fs::rename(work / "moved", work / "target");
        ExpectNothingLeftBeside(c.what);
    }
}

// Puts the target back as the fixture made it, with the old files `old`
// ("path=content") beside.
void ResetTarget(const TestSupport::TempFolder& work, const std::vector<std::string>& old = {})
{
    fs::remove_all(work / "target");
    work.Write("target/keep.txt", "old");
    work.Write("target/sub/old.lua", "old lua");
    for (const auto& file : old)
        work.Write("target/" + file.substr(0, file.find('=')), file.substr(file.find('=') + 1));
}

// Something else than a file at a file entry's name once the checks are done,
// as another extraction beside makes its folder there: the extraction fails
// in one line and takes back what it placed, and what stands there stays as
// it is, nowhere hidden. The other way round, a file where a folder goes
// fails it too.
TEST_F(ZipExtractTest, SomethingElseThanAFileAtAFilesNameFailsTheExtractionAndStaysWhereItIs)
{
    const TestSupport::TempFolder beside;
    TestSupport::WriteZip(beside / "folder.zip", {{"x/data.txt", "data"}});
    TestSupport::WriteZip(beside / "file.zip", {{"x", "their x"}});
    const auto extractBeside = [&](const std::string& archive) {
        return [&, archive] {
            const auto result = archive::ExtractZip(beside / archive, work / "target");
            EXPECT_TRUE(result) << archive << ": " << result.message;
        };
    };
    const std::vector<ZipEntry> placingX{
        {"fresh/new.txt", "new"}, {"sub/old.lua", "new lua"}, {"x", "archive's x"}, {"keep.txt", "new"}, {"z", "z"}};
    struct Case
    {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string at;
        std::function<void()> fault;
        ZipFailure failure;
        std::string message;
        std::vector<std::string> expected; // the target afterwards
    };
    const Case cases[] = {
        {"another extraction makes a folder of its name", placingX, "x", extractBeside("folder.zip"),
            ZipFailure::LeadsOutside, "refused entry \"x\": a folder of that name is in the way",
            {"keep.txt=old", "sub/", "sub/old.lua=old lua", "x/", "x/data.txt=data"}},
        {"a folder made where its old file was", placingX, "keep.txt",
            [&] {
                fs::remove(work / "target/keep.txt");
                work.Write("target/keep.txt/inner.txt", "inner");
            },
            ZipFailure::LeadsOutside, "refused entry \"keep.txt\": a folder of that name is in the way",
            {"keep.txt/", "keep.txt/inner.txt=inner", "sub/", "sub/old.lua=old lua"}},
        {"a fifo made at its name", placingX, "x", [&] { ASSERT_EQ(0, ::mkfifo((work / "target/x").c_str(), 0600)); },
            ZipFailure::LeadsOutside, "refused entry \"x\": a special file of that name is in the way",
            {"keep.txt=old", "sub/", "sub/old.lua=old lua", "x (special)"}},
        {"another extraction places a file where its folder goes",
            {{"fresh/new.txt", "new"}, {"sub/old.lua", "new lua"}, {"x/data.txt", "data"}, {"z", "z"}}, "x/data.txt",
            extractBeside("file.zip"), ZipFailure::WriteFailed,
            "cannot make the folder of \"x/data.txt\": a file stands on its way",
            {"keep.txt=old", "sub/", "sub/old.lua=old lua", "x=their x"}},
    };
    for (const auto& c : cases)
    {
        ResetTarget(work);
        const auto result = [&] {
            FaultWhilePlacing fault(c.at, c.fault);
            auto result = Extract(c.entries);
            EXPECT_TRUE(fault.Done()) << c.what;
            return result;
        }();
        EXPECT_EQ(c.failure, result.failure) << c.what << ": " << result.message;
        EXPECT_EQ(c.at, result.entry) << c.what;
        EXPECT_EQ(c.message, result.message) << c.what;
        EXPECT_EQ(c.expected, work.Snapshot("target")) << c.what;
        ExpectNothingLeftBeside(c.what);
    }
}

// What an extraction did in a folder that is moved away, or swapped for a
// link, before the extraction fails is taken back through the folder it was
// done in: the files it placed or replaced and the folders it made, however
// many folders the extraction holds and however low the system's limit on
// open files.
TEST_F(ZipExtractTest, WhatWasDoneInAFolderMovedAwayIsTakenBackWhereItWent)
{
    std::vector<ZipEntry> manyFolders;
    for (int i = 0; i < 400; ++i)
    {
        const std::string folder = "d" + std::to_string(i);
        manyFolders.push_back({folder + "/made/y.txt", "y " + std::to_string(i)});
        manyFolders.push_back({folder + "/x.txt", "new " + std::to_string(i)});
    }
    struct Case
    {
        const char* what;
        std::vector<std::string> old; // files in the target before, beside the fixture's
        std::vector<ZipEntry> entries;
        std::string at;
        std::string moved; // the folder moved away below the target
        bool link;         // a link out takes its place
        std::size_t room;  // open files the system allows beside those open; 0 for its own limit
    };
    const Case cases[] = {
        {"a folder made in a folder swapped for a link", {}, {{"sub/n/f", "f"}, {"a", "a"}}, "a", "sub", true, 0},
        {"a file replaced and a folder made in one moved, of 400 folders", {"d300/x.txt=old 300"}, manyFolders,
            "d399/x.txt", "d300", false, 0},
        {"the same swapped for a link", {"d300/x.txt=old 300"}, manyFolders, "d399/x.txt", "d300", true, 0},
        {"the same where few files may be open", {"d300/x.txt=old 300"}, manyFolders, "d399/x.txt", "d300", false, 64},
    };
    for (const auto& c : cases)
    {
        ResetTarget(work, c.old);
        before = work.Snapshot("target");
        const auto moved = work.Snapshot("target/" + c.moved);
        bool faultDone = false;
        const auto result = [&] {
            FaultWhilePlacing fault(c.at, [&] {
                fs::rename(work / ("target/" + c.moved), work / "moved");
                if (c.link)
                    fs::create_directory_symlink(outside.Path(), work / ("target/" + c.moved));
            });
            std::optional<TestSupport::LowOpenFileLimit> low;
            if (c.room != 0)
                low.emplace(c.room);
            auto result = Extract(c.entries);
            faultDone = fault.Done();
            return result;
        }();
        ASSERT_TRUE(faultDone) << c.what << ": " << result.message;
        EXPECT_EQ(ZipFailure::WriteFailed, result.failure) << c.what << ": " << result.message;
        EXPECT_EQ(moved, work.Snapshot("moved")) << c.what;
        EXPECT_TRUE(outside.Snapshot().empty()) << c.what;
        fs::remove(work / ("target/" + c.moved));
        fs::rename(work / "moved", work / ("target/" + c.moved));
        EXPECT_EQ(before, work.Snapshot("target")) << c.what;
        ExpectNothingLeftBeside(c.what);
    }
}

// Every folder an extraction takes steps in stays open until its end: where
// the system allows few open files the limit is raised for it, and where
// even the hard limit leaves no room, the extraction is refused before
// anything is written.
TEST_F(ZipExtractTest, AnArchiveOfManyFoldersUnpacksWithinTheOpenFileLimit)
{
    std::vector<ZipEntry> entries{{"keep.txt", "new"}};
    for (int i = 0; i < 1000; ++i)
        entries.push_back({"many/d" + std::to_string(i) + "/x.txt", std::to_string(i)});
    TestSupport::WriteZip(work / "a.zip", entries);
    {
        const TestSupport::LowOpenFileLimit low(64);
        const auto result = ExtractWritten();
        ASSERT_TRUE(result) << result.message;
    }
    EXPECT_EQ("new", work.Read("target/keep.txt"));
    EXPECT_EQ("999", work.Read("target/many/d999/x.txt"));

    ResetTarget(work);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit hard = {};
            ::getrlimit(RLIMIT_NOFILE, &hard);
            hard.rlim_cur = hard.rlim_max = TestSupport::OpenFileCount() + 64;
            ::setrlimit(RLIMIT_NOFILE, &hard);
            const auto result = ExtractWritten();
            std::fprintf(stderr, "%s\n", result.message.c_str());
            std::exit(result.failure == ZipFailure::WriteFailed && work.Snapshot("target") == before &&
                              fs::exists(work / "target/many") == false
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "it would hold [0-9]+ folders open at once, more than this process may");
}

// Below the root, the target's own way is not followed through a link either;
// a missing target is made with the folders above it, which a failure takes back.
TEST_F(ZipExtractTest, ATargetBelowARootIsReachedWithoutLinksAndMadeWhenMissing)
{
    fs::create_directory_symlink(outside.Path(), work / "out");
    fs::create_directory_symlink(work / "target", work / "alias");
    TestSupport::WriteZip(work / "a.zip", {{"sub/new.txt", "new"}});
    struct Case
    {
        const char* target;
        ZipFailure failure;
        const char* message;
    };
    const Case cases[] = {
        {"out", ZipFailure::LeadsOutside, "a link stands on its way, which is not followed"},
        {"out/made", ZipFailure::LeadsOutside, "a link stands on its way, which is not followed"},
        {"alias", ZipFailure::LeadsOutside, "a link stands on its way, which is not followed"},
        {"target/keep.txt", ZipFailure::LeadsOutside, "a file stands on its way"},
        {"target/keep.txt/made", ZipFailure::LeadsOutside, "a file stands on its way"},
    };
    for (const auto& c : cases)
    {
        const auto result = archive::ExtractZipBeneath(work / "a.zip", work.Path(), c.target);
        EXPECT_EQ(c.failure, result.failure) << c.target << ": " << result.message;
        EXPECT_NE(std::string::npos, result.message.find(c.message)) << c.target << ": " << result.message;
        EXPECT_EQ(before, work.Snapshot("target")) << c.target;
    }
    EXPECT_TRUE(outside.Snapshot().empty());

    auto result = archive::ExtractZipBeneath(work / "a.zip", work.Path(), "made/deeper");
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ("new", work.Read("made/deeper/sub/new.txt"));

    // Its data is found damaged once the target is made.
    TestSupport::WriteZip(work / "b.zip", {{"x.txt", TestSupport::IncompressibleBytes(5000)}});
    std::string damaged = work.Read("b.zip");
    damaged[2000] ^= 0x55;
    work.Write("b.zip", damaged);
    result = archive::ExtractZipBeneath(work / "b.zip", work.Path(), "made/other/deeper");
    EXPECT_EQ(ZipFailure::Unreadable, result.failure) << result.message;
    EXPECT_TRUE(fs::exists(work / "made/deeper"));
    EXPECT_FALSE(fs::exists(work / "made/other")) << "the folders it made are taken back";
}

// The staging folder of a run killed while unpacking stays inside the
// target; the next extraction into it removes it, and only such folders.
TEST_F(ZipExtractTest, WhatAKilledExtractionLeftInsideTheTargetGoesWithTheNext)
{
    const std::string left = os::TemporaryName(TestSupport::EndedRun(), "unzip", archive::kStagingSuffix);
    const std::string running = os::TemporaryName("unzip", archive::kStagingSuffix);
    work.Write("target/" + left + "/sub/half.txt", "half");
    work.Write("target/" + running + "/running.txt", "a running process's");
    const auto result = Extract({{"keep.txt", "new"}});
    ASSERT_TRUE(result) << result.message;
    EXPECT_FALSE(fs::exists(work / ("target/" + left)));
    EXPECT_EQ("a running process's", work.Read("target/" + running + "/running.txt"));
    EXPECT_EQ("new", work.Read("target/keep.txt"));
}

// A move that fails when the archive's files are all written but the last: it
// goes into "locked", which nothing may be made in.
TEST_F(ZipExtractTest, AFailedMoveTakesBackTheFilesAndTheFoldersItMade)
{
    fs::create_directory(work / "target/locked");
    before = work.Snapshot("target");
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"fresh/deeper/new.txt", "new"}, {"sub/more/x", "x"},
                                              {"made/", ""}, {"locked/last.txt", "last"}});
    TestSupport::UnwritableFolder locked(work / "target/locked");
    if (!locked.Held())
        GTEST_SKIP() << "no way to keep a folder from being written here";
    const auto result = ExtractWritten();
    EXPECT_EQ(ZipFailure::WriteFailed, result.failure) << result.message;
    EXPECT_EQ("locked/last.txt", result.entry);
    EXPECT_EQ(before, work.Snapshot("target"));
    ExpectNothingLeftBeside("after the failed move");
}

// Unpacks run side by side into one folder, as the content sync unpacks a
// folder's archives on the pool and scripts unzip at once: each on its own
// thread, all let go at the same moment.
class ZipExtractSideBySideTest : public testing::Test
{
protected:
    // The results in the order of the archives.
    static std::vector<archive::ZipResult> ExtractAtOnce(
        const std::vector<std::string>& archives, const std::string& target)
    {
        std::vector<archive::ZipResult> results(archives.size());
        std::latch start(static_cast<std::ptrdiff_t>(archives.size()));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < archives.size(); ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = archive::ExtractZip(archives[i], target);
            });
        for (auto& thread : threads)
            thread.join();
        return results;
    }

    // Hidden names below the target: staging folders or pieces left behind.
    std::vector<std::string> HiddenBelow(const std::string& target) const
    {
        std::vector<std::string> hidden;
        for (const auto& entry : work.Snapshot(target))
            if (entry.starts_with('.') || entry.find("/.") != std::string::npos)
                hidden.push_back(entry);
        return hidden;
    }

    TestSupport::TempFolder work;
};

// Every archive needs the same new folders: two unpacks that both find one
// missing both make it, and neither fails for it.
TEST_F(ZipExtractSideBySideTest, ArchivesSharingNewFoldersAllUnpackAtOnce)
{
    constexpr int kArchives = 12;
    constexpr int kShared = 30;
    std::vector<std::string> archives;
    for (int a = 0; a < kArchives; ++a)
    {
        std::vector<ZipEntry> entries;
        for (int k = 0; k < kShared; ++k)
            entries.push_back({"shared/" + std::to_string(k) + "/deeper/" + std::to_string(a) + ".txt",
                std::to_string(a) + " in " + std::to_string(k)});
        entries.push_back({"own/" + std::to_string(a) + "/", ""});
        // Half of them from the other end, so that unpacks meet at a folder.
        if (a % 2 == 1)
            std::reverse(entries.begin(), entries.end());
        archives.push_back(work / ("p" + std::to_string(a) + ".zip"));
        TestSupport::WriteZip(archives.back(), entries);
    }
    // Rounds into new targets, for the moments at which the unpacks meet to vary.
    for (int round = 0; round < 5; ++round)
    {
        const std::string target = "round" + std::to_string(round);
        fs::create_directory(work / target);
        const auto results = ExtractAtOnce(archives, work / target);
        for (int a = 0; a < kArchives; ++a)
        {
            EXPECT_TRUE(results[a]) << "round " << round << ", p" << a << ".zip: " << results[a].message;
            if (!results[a])
                continue;
            for (int k = 0; k < kShared; ++k)
                EXPECT_EQ(std::to_string(a) + " in " + std::to_string(k),
                    work.Read(target + "/shared/" + std::to_string(k) + "/deeper/" + std::to_string(a) + ".txt"))
                    << "round " << round;
            EXPECT_TRUE(fs::is_directory(work / (target + "/own/" + std::to_string(a)))) << "round " << round;
        }
        EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(target)) << "round " << round;
    }
}

// Unpacks that fail late, at their last file, beside unpacks that succeed,
// all of them needing the same new folders: a failing one takes back its own
// files, and no folder that another unpack puts its files in or holds as an
// entry of its own, though the failing one made it.
TEST_F(ZipExtractSideBySideTest, AFailingUnpackTakesNothingFromTheOthers)
{
    // One fails: another failing unpack's files would keep the folders it
    // made from being empty when it takes them back.
    constexpr int kArchives = 9;
    const auto failing = [](int a) { return a == 4; };
    constexpr int kShared = 30;
    std::vector<std::string> archives;
    for (int a = 0; a < kArchives; ++a)
    {
        std::vector<ZipEntry> entries;
        for (int k = 0; k < kShared; ++k)
        {
            // Alike in the work they take, so that they keep pace: a failing
            // one makes each shared folder just before the good ones come to it.
            if (failing(a))
            {
                entries.push_back({"shared/" + std::to_string(k) + "/" + std::to_string(a) + ".txt", "taken back"});
                entries.push_back({"own" + std::to_string(a) + "/" + std::to_string(k) + "/", ""});
                continue;
            }
            entries.push_back({"files/" + std::to_string(k) + "/" + std::to_string(a) + ".txt", std::to_string(a)});
            entries.push_back({"shared/" + std::to_string(k) + "/", ""});
        }
        if (failing(a))
            entries.push_back({"locked/last.txt", "never"});
        archives.push_back(work / ("p" + std::to_string(a) + ".zip"));
        TestSupport::WriteZip(archives.back(), entries);
    }
    // The good archives' files and folder entries, and nothing of the failing ones.
    std::vector<std::string> expected{"files/", "locked/", "shared/"};
    for (int k = 0; k < kShared; ++k)
    {
        expected.push_back("files/" + std::to_string(k) + "/");
        expected.push_back("shared/" + std::to_string(k) + "/");
        for (int a = 0; a < kArchives; ++a)
            if (!failing(a))
                expected.push_back(
                    "files/" + std::to_string(k) + "/" + std::to_string(a) + ".txt=" + std::to_string(a));
    }
    std::sort(expected.begin(), expected.end());

    // Rounds into new targets, for the moments at which the unpacks meet to vary.
    for (int round = 0; round < 20; ++round)
    {
        const std::string target = "round" + std::to_string(round);
        fs::create_directories(work / (target + "/locked"));
        std::vector<archive::ZipResult> results;
        {
            TestSupport::UnwritableFolder locked(work / (target + "/locked"));
            if (!locked.Held())
                GTEST_SKIP() << "no way to keep a folder from being written here";
            results = ExtractAtOnce(archives, work / target);
        }
        for (int a = 0; a < kArchives; ++a)
        {
            if (!failing(a))
                EXPECT_TRUE(results[a]) << "round " << round << ", p" << a << ".zip: " << results[a].message;
            else
                EXPECT_EQ("locked/last.txt", results[a].entry)
                    << "round " << round << ", p" << a << ".zip: " << results[a].message;
        }
        const auto found = work.Snapshot(target);
        std::vector<std::string> missing;
        std::vector<std::string> unexpected;
        std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
        std::set_difference(
            found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(unexpected));
        EXPECT_EQ(std::vector<std::string>{}, missing) << "round " << round;
        EXPECT_EQ(std::vector<std::string>{}, unexpected) << "round " << round;
    }
}
}
