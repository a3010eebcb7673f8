/*
 * Exercises the FileUtils singleton: search-path building and lookup, reads and whole-file writes,
 * folder listing, property-list parsing and its log lines, and unzipFile. WritableFolderTest adds
 * rules below the writable folder, where no link is followed. FileUtilsTest points the resource
 * root at a fresh per-test folder and empties the search paths. It saves and restores the root,
 * the writable path and the search paths, because the singleton outlives every test in the
 * process. UnzipTest adds helpers to build an archive and to run an unzip with its log captured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

#include "EngineTestFolder.h"

#include "archive/ZipExtract.h"
#include "cocos2d/FileUtils.h"
#include "os/DebugOutput.h"

#include "TestSupport/ZipBuilder.h"

namespace
{
using cocos2d::FileUtils;
using cocos2d::Value;

class FileUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedRoot = files->getDefaultResourceRootPath();
        m_savedWritable = files->getWritablePath();
        m_savedSearchPaths = files->getSearchPaths();
        // With no search paths, lookups fall back to the root alone, which is folder/res.
        files->setDefaultResourceRootPath(folder.str() + "res");
        files->setSearchPaths({});
    }
    void TearDown() override
    {
        files->setDefaultResourceRootPath(m_savedRoot);
        files->setWritablePath(m_savedWritable);
        files->setSearchPaths(m_savedSearchPaths);
    }

    FileUtils* files = FileUtils::getInstance();
    EngineTestFolder folder;

private:
    std::string m_savedRoot;
    std::string m_savedWritable;
    std::vector<std::string> m_savedSearchPaths;
};

TEST_F(FileUtilsTest, SearchPathsAreFullFoldersWithTheRootLast)
{
    // A relative name is joined under the root with a trailing slash, an absolute one is kept with
    // a slash added, and the root itself is appended last.
    files->setSearchPaths({"first", folder.str() + "abs"});
    std::vector<std::string> expected{folder.str() + "res/first/", folder.str() + "abs/", folder.str() + "res/"};
    EXPECT_EQ(expected, files->getSearchPaths());

    // "" stands for the root. Named first, it stays first, and no second copy is added at the end.
    files->setSearchPaths({"", "second"}); // the root named first stays first
    expected = {folder.str() + "res/", folder.str() + "res/second/"};
    EXPECT_EQ(expected, files->getSearchPaths());

    files->addSearchPath("front", true);
    files->addSearchPath("back");
    EXPECT_EQ(folder.str() + "res/front/", files->getSearchPaths().front());
    EXPECT_EQ(folder.str() + "res/back/", files->getSearchPaths().back());
}

TEST_F(FileUtilsTest, LookupTakesTheFirstSearchPathThatHoldsTheFile)
{
    folder.write("res/low/a.txt", "low");
    folder.write("res/high/a.txt", "high");
    folder.write("res/root-only.txt", "root");
    // A folder named like a file, to show that lookup skips folders.
    std::filesystem::create_directories(folder.path() / "res/high/folder.txt");

    files->setSearchPaths({"low", "high"});
    EXPECT_EQ("low", files->getStringFromFile("a.txt"));
    EXPECT_EQ(folder.str() + "res/low/a.txt", files->fullPathForFilename("a.txt"));
    // "high" is already in the list. Adding it in front makes it win the lookup for a.txt.
    files->addSearchPath("high", true);
    EXPECT_EQ("high", files->getStringFromFile("a.txt"));
    EXPECT_EQ("root", files->getStringFromFile("root-only.txt"));

    // A folder is not a file; a missing file has no path and no content.
    for (const char* name : {"folder.txt", "missing.txt", ""})
    {
        EXPECT_EQ("", files->fullPathForFilename(name)) << name;
        EXPECT_FALSE(files->isFileExist(name)) << name;
        EXPECT_EQ("", files->getStringFromFile(name)) << name;
        EXPECT_TRUE(files->getDataFromFile(name).isNull()) << name;
    }
}

TEST_F(FileUtilsTest, AbsolutePathsAreTakenAsTheyAre)
{
    // Three bytes with a NUL in the middle, to show the read does not stop at NUL.
    folder.write("abs.bin", std::string("a\0b", 3));
    auto path = folder.str() + "abs.bin";
    EXPECT_EQ(path, files->fullPathForFilename(path));
    auto data = files->getDataFromFile(path);
    ASSERT_EQ(3u, data.getSize());
    EXPECT_EQ(0, data.getBytes()[1]);
    EXPECT_EQ("", files->fullPathForFilename(folder.str() + "missing.bin"));
}

TEST_F(FileUtilsTest, DirectoriesAbsoluteOrBelowSearchPaths)
{
    std::filesystem::create_directories(folder.path() / "res/pack/sub");
    folder.write("res/pack/file.txt", "x");
    files->setSearchPaths({"pack"});
    EXPECT_TRUE(files->isDirectoryExist("sub"));
    // No "pack" folder exists below the search path "pack", but one does below the root, which is
    // searched last.
    EXPECT_TRUE(files->isDirectoryExist("pack")); // below the root, searched last
    EXPECT_TRUE(files->isDirectoryExist(folder.str() + "res/pack"));
    EXPECT_FALSE(files->isDirectoryExist("file.txt"));
    EXPECT_FALSE(files->isDirectoryExist("missing"));
    EXPECT_FALSE(files->isDirectoryExist(""));
}

TEST_F(FileUtilsTest, WriteReplacesWholeFilesAndLeavesNothingBehind)
{
    auto target = folder.str() + "deep/er/file.txt";
    EXPECT_TRUE(files->createDirectory(folder.str() + "deep/er"));
    // Creating a folder that already exists still counts as success.
    EXPECT_TRUE(files->createDirectory(folder.str() + "deep/er")); // already there
    EXPECT_TRUE(files->writeStringToFile("first version", target));
    EXPECT_TRUE(files->writeStringToFile("second", target));
    EXPECT_EQ("second", folder.read("deep/er/file.txt"));
    EXPECT_TRUE(files->writeDataToFile(cocos2d::Data(reinterpret_cast<const unsigned char*>("xyz"), 3), target));
    EXPECT_EQ("xyz", folder.read("deep/er/file.txt"));
    // Three writes to one path leave one file, with no temporary file beside it.
    EXPECT_EQ(1u, folder.fileCount());

    // The write does not create a missing folder, and the failed attempt leaves nothing behind.
    EXPECT_FALSE(files->writeStringToFile("lost", folder.str() + "missing-folder/file.txt"));
    EXPECT_EQ(1u, folder.fileCount());

    // removeFile refuses a folder, and it reports false for a file that is already gone.
    EXPECT_FALSE(files->removeFile(folder.str() + "deep")); // folders are not removed
    EXPECT_TRUE(files->removeFile(target));
    EXPECT_FALSE(files->removeFile(target));
}

TEST_F(FileUtilsTest, ListsTheEntriesOfAFolderWithFoldersEndingInASlash)
{
    folder.write("game/a.txt", "a");
    folder.write("game/sub/b.txt", "b");
    // Only direct entries are listed, as full paths, with folders ending in a slash. The list is
    // sorted first because its order is not fixed.
    std::vector<std::string> entries = files->listFiles(folder.str() + "game");
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected{folder.str() + "game/a.txt", folder.str() + "game/sub/"};
    EXPECT_EQ(expected, entries);
    EXPECT_EQ(expected.size(), files->listFiles(folder.str() + "game/").size());
    EXPECT_TRUE(files->listFiles(folder.str() + "missing").empty());
    // A file path, a missing path and the empty name all list nothing.
    EXPECT_TRUE(files->listFiles(folder.str() + "game/a.txt").empty());
    EXPECT_TRUE(files->listFiles("").empty());
}

TEST_F(FileUtilsTest, WritablePathEndsWithASlash)
{
    files->setWritablePath(folder.str() + "writable");
    EXPECT_EQ(folder.str() + "writable/", files->getWritablePath());
}

TEST_F(FileUtilsTest, PropertyListDictionary)
{
    folder.write("res/strings.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>title</key><string>Hello &amp; %s</string>
  <key>count</key><integer>12</integer>
  <key>ratio</key><real>1.5</real>
  <key>on</key><true/>
  <key>off</key><false/>
  <key>list</key><array><string>a</string><integer>2</integer></array>
  <key>nested</key><dict><key>k</key><string>v</string></dict>
</dict>
</plist>)");
    auto map = files->getValueMapFromFile("strings.plist");
    EXPECT_EQ("Hello & %s", map["title"].asString());
    // Integers, reals and booleans read back as text as well as numbers; &amp; comes back as &.
    EXPECT_EQ("12", map["count"].asString());
    EXPECT_EQ(12, map["count"].asInt());
    EXPECT_EQ("1.5", map["ratio"].asString());
    EXPECT_EQ("true", map["on"].asString());
    EXPECT_EQ("false", map["off"].asString());
    ASSERT_EQ(2u, map["list"].asValueVector().size());
    EXPECT_EQ("2", map["list"].asValueVector()[1].asString());
    EXPECT_EQ("v", map["nested"].asValueMap().at("k").asString());
    // operator[] on an absent key gives a value of type NONE.
    EXPECT_EQ(Value::Type::NONE, map["absent"].getType());
}

TEST_F(FileUtilsTest, BrokenPropertyListsGiveAnEmptyMapAndALogLine)
{
    // The first file leaves its string element unclosed. The second has a root other than plist.
    folder.write("res/broken.plist", "<plist><dict><key>a</key><string>b</dict>");
    folder.write("res/other.xml", "<root><dict/></root>");
    for (const char* name : {"broken.plist", "other.xml", "missing.plist"})
    {
        std::string log;
        // Captures the debug output for this one call, then puts the previous sink back.
        auto previous = os::SetDebugOutputSink([&](std::string_view text) { log += text; });
        EXPECT_TRUE(files->getValueMapFromFile(name).empty()) << name;
        os::SetDebugOutputSink(std::move(previous));
        EXPECT_NE(std::string::npos, log.find(name)) << log;
    }

    // Each line shows the name whole, every byte that would steer a terminal
    // or cut the line escaped.
    const std::string steering = std::string("bro\x1B]0;owned\x07") + "ken.plist";
    folder.write("res/" + steering, "<plist><dict><key>a</key><string>b</dict>");
    // Split because "\x1Bd" would read d as another hex digit of the escape.
    const std::string noDictionary = std::string("no\x1B") + "dict.plist";
    folder.write("res/" + noDictionary, "<plist><array/></plist>");
    const struct
    {
        std::string name;
        std::string line;
    } cases[] = {
        {steering, "cocos2d::FileUtils::getValueMapFromFile: \"bro\\x1B]0;owned\\x07ken.plist\" is not a property "
                   "list: "},
        {noDictionary,
            "cocos2d::FileUtils::getValueMapFromFile: \"no\\x1Bdict.plist\" holds no property list dictionary\n"},
        {"mis\x1B[2Jsing.plist",
            "cocos2d::FileUtils::getValueMapFromFile: cannot read the property list \"mis\\x1B[2Jsing.plist\"\n"},
    };
    for (const auto& c : cases)
    {
        std::string log;
        auto previous = os::SetDebugOutputSink([&](std::string_view text) { log += text; });
        EXPECT_TRUE(files->getValueMapFromFile(c.name).empty()) << c.line;
        os::SetDebugOutputSink(std::move(previous));
        EXPECT_TRUE(log.starts_with(c.line)) << log;
        // No raw escape byte may reach the log.
        EXPECT_EQ(std::string::npos, log.find('\x1B')) << log;
    }
}

class UnzipTest : public FileUtilsTest
{
protected:
    // Each call rewrites the same folder/archive.zip.
    std::string archive(const std::vector<TestSupport::ZipEntry>& entries)
    {
        auto path = folder.str() + "archive.zip";
        TestSupport::WriteZip(path, entries);
        return path;
    }
    std::string quietUnzip(const std::string& zip, const std::string& destination)
    {
        std::string log;
        auto previous = os::SetDebugOutputSink([&](std::string_view text) { log += text; });
        // The result is kept in m_result, so callers can use the returned log and still check
        // success.
        m_result = files->unzipFile(zip, destination);
        os::SetDebugOutputSink(std::move(previous));
        return log;
    }
    bool m_result = false;
};

TEST_F(UnzipTest, ExtractsFilesAndFoldersReplacingOldFiles)
{
    folder.write("out/keep.txt", "untouched");
    folder.write("out/a/one.txt", "old");
    // Names ending in a slash are folder entries. The 200000-byte entry needs real compression.
    auto zip = archive({{"a/", ""}, {"a/one.txt", "one"}, {"a/b/two.txt", std::string(200000, 't')}, {"empty/", ""}});
    EXPECT_TRUE(files->unzipFile(zip, folder.str() + "out"));
    EXPECT_EQ("one", folder.read("out/a/one.txt"));
    EXPECT_TRUE(folder.read("out/a/b/two.txt") == std::string(200000, 't'));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "out/empty"));
    EXPECT_EQ("untouched", folder.read("out/keep.txt"));
    // Four files: the archive, keep.txt, one.txt and two.txt.
    EXPECT_EQ(4u, folder.fileCount()); // the archive and three files: no temporary file left
}

TEST_F(UnzipTest, EntriesLeavingTheFolderRefuseTheWholeArchive)
{
    folder.write("secret.txt", "outside");
    struct Case
    {
        const char* hostile;
        const char* reason;
    };
    const Case cases[] = {
        {"../secret.txt", "it leads out of its folder"},
        {"a/../../secret.txt", "it leads out of its folder"},
        {"..\\secret.txt", "it holds a backslash"},
        {"/tmp/abs.txt", "it is an absolute path"},
        {"C:/win.txt", "it holds a drive letter"},
        {"a\\good.txt", "it holds a backslash"},
    };
    for (const auto& c : cases)
    {
        // The allowed entry comes first, so the refusal shows that every name is checked before
        // anything is written.
        auto zip = archive({{"good.txt", "good"}, {c.hostile, "evil"}});
        auto log = quietUnzip(zip, folder.str() + "out");
        EXPECT_FALSE(m_result) << c.hostile;
        EXPECT_NE(std::string::npos,
            log.find("unzipFile: refusing \"" + zip + "\": refused entry name \"" + c.hostile + "\": " + c.reason))
            << log;
        // Nothing was written, not even the allowed entry.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "out/good.txt")) << c.hostile;
        EXPECT_EQ("outside", folder.read("secret.txt")) << c.hostile;
    }
}

TEST_F(UnzipTest, LinkInsideTheFolderDoesNotCarryEntriesOut)
{
    std::filesystem::create_directories(folder.path() / "elsewhere");
    std::filesystem::create_directories(folder.path() / "out");
    // A link inside the destination leads to a sibling folder. Entries through it are refused.
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "out/link");
    auto zip = archive({{"link/planted.txt", "evil"}});
    quietUnzip(zip, folder.str() + "out");
    EXPECT_FALSE(m_result);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere/planted.txt"));

    // Nor are folders made through the link.
    zip = archive({{"link/made/planted.txt", "evil"}});
    quietUnzip(zip, folder.str() + "out");
    EXPECT_FALSE(m_result);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere/made"));
}

TEST_F(UnzipTest, DamagedArchiveLeavesExistingFilesWhole)
{
    folder.write("out/data.txt", "old data");
    auto zip = archive({{"data.txt", std::string(5000, 'n')}});
    {
        // Spoil the compressed bytes right after the local header (30 bytes + name).
        std::fstream file(zip, std::ios::in | std::ios::out | std::ios::binary);
        // 30 + 8 + 10 = 48: past the 30-byte local header and the eight bytes of "data.txt", then
        // ten bytes further on.
        file.seekp(30 + 8 + 10);
        file.write("\xFF\x00\xFF\x00\xFF\x00", 6);
    }
    quietUnzip(zip, folder.str() + "out");
    EXPECT_FALSE(m_result);
    EXPECT_EQ("old data", folder.read("out/data.txt"));
    // Two files: the archive and the untouched data.txt.
    EXPECT_EQ(2u, folder.fileCount());

    folder.write("not-a-zip.zip", "plain text");
    quietUnzip(folder.str() + "not-a-zip.zip", folder.str() + "out");
    EXPECT_FALSE(m_result);
    quietUnzip(folder.str() + "missing.zip", folder.str() + "out");
    EXPECT_FALSE(m_result);
}

// Unzips side by side into one folder that none of them found: one that fails
// takes the folder away from none that unzips into it. An archive of many
// entries takes a while to check before it writes anything.
TEST_F(UnzipTest, AFailedUnzipTakesTheNewFolderFromNoneBesideIt)
{
    std::vector<TestSupport::ZipEntry> entries;
    // 2000 entries make the good archive slow to check, so the failing unzips finish while the
    // good ones are still working.
    for (int i = 0; i < 2000; ++i)
        entries.push_back({"many/" + std::to_string(i) + ".txt", "x"});
    const std::string good = archive(entries);
    folder.write("text.zip", "this is no archive");
    const std::string text = folder.str() + "text.zip";
    // The sink is silenced for the whole loop, because many threads log at once.
    auto previous = os::SetDebugOutputSink([](std::string_view) {});
    for (int round = 0; round < 10; ++round)
    {
        const std::string destination = folder.str() + "new" + std::to_string(round);
        constexpr int kEach = 4;
        // The latch holds every thread until all eight have arrived, so they start together.
        std::latch start(2 * kEach);
        // vector<char> rather than vector<bool>, so each thread writes its own byte instead of
        // sharing packed bits.
        std::vector<char> unzipped(2 * kEach, false);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2 * kEach; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Even threads unzip the text file and must fail; odd threads unzip the real
                // archive into the same new folder.
                unzipped[i] = files->unzipFile(i % 2 == 0 ? text : good, destination);
            });
        for (auto& thread : threads)
            thread.join();
        for (int i = 0; i < 2 * kEach; ++i)
            EXPECT_EQ(i % 2 == 1, static_cast<bool>(unzipped[i])) << "round " << round << ", unzip " << i;
        // The last entry of the good archive is in place despite the failures beside it.
        EXPECT_EQ("x", folder.read("new" + std::to_string(round) + "/many/1999.txt")) << "round " << round;
    }
    os::SetDebugOutputSink(std::move(previous));
}

// The writable folder as the scripts' files see it: "writable/" in the test
// folder, "outside/" beside it.
class WritableFolderTest : public UnzipTest
{
protected:
    void SetUp() override
    {
        UnzipTest::SetUp();
        std::filesystem::create_directories(folder.path() / "writable");
        std::filesystem::create_directories(folder.path() / "outside");
        files->setWritablePath(folder.str() + "writable");
    }

    std::string Writable() const { return folder.str() + "writable/"; }
    bool OutsideEmpty() const { return std::filesystem::is_empty(folder.path() / "outside"); }
};

// Below the writable folder no link is followed, wherever it leads: a file or
// an unpack through one writes nothing.
TEST_F(WritableFolderTest, NothingIsWrittenThroughALinkBelowTheWritableFolder)
{
    // "out" leads outside the writable folder, and "in" leads to a real folder inside it. Both
    // must be refused.
    std::filesystem::create_directory_symlink(folder.path() / "outside", folder.path() / "writable/out");
    std::filesystem::create_directories(folder.path() / "writable/real");
    std::filesystem::create_directory_symlink(folder.path() / "writable/real", folder.path() / "writable/in");
    // "out/deeper" would also need a folder made through the link.
    for (const char* path : {"out/a.txt", "in/a.txt", "out/deeper/a.txt"})
        EXPECT_FALSE(files->writeStringToFile("through a link", Writable() + path)) << path;
    const auto zip = archive({{"a.txt", "unpacked"}});
    for (const char* destination : {"out", "in", "out/made"})
    {
        const auto log = quietUnzip(zip, Writable() + destination);
        EXPECT_FALSE(m_result) << destination;
        EXPECT_NE(std::string::npos, log.find("a link stands on its way, which is not followed")) << log;
    }
    EXPECT_TRUE(OutsideEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "writable/real"));

    // The same write without a link on the way succeeds.
    EXPECT_TRUE(files->writeStringToFile("written", Writable() + "real/a.txt"));
    EXPECT_EQ("written", folder.read("writable/real/a.txt"));
}

// Making, renaming and removing below the writable folder follow no link
// either, wherever it leads: what a link leads to stays as it was, and the
// call fails with the reason in errno.
TEST_F(WritableFolderTest, NothingIsMadeRenamedOrRemovedThroughALinkBelowTheWritableFolder)
{
    std::filesystem::create_directory_symlink(folder.path() / "outside", folder.path() / "writable/out");
    std::filesystem::create_directories(folder.path() / "writable/real");
    std::filesystem::create_directory_symlink(folder.path() / "writable/real", folder.path() / "writable/in");
    for (const char* where : {"outside/", "writable/real/"})
    {
        folder.write(std::string(where) + "victim.txt", "kept");
        folder.write(std::string(where) + "tree/a.txt", "kept");
    }
    folder.write("writable/mine.txt", "mine");
    const std::string w = Writable();
    const struct
    {
        const char* what;
        std::function<bool()> call;
    } cases[] = {
        {"a folder made through a link out", [&] { return files->createDirectory(w + "out/made"); }},
        {"folders made through a link out", [&] { return files->createDirectory(w + "out/deeper/made/"); }},
        {"a folder made through a link in", [&] { return files->createDirectory(w + "in/made"); }},
        {"a file removed through a link out", [&] { return files->removeFile(w + "out/victim.txt"); }},
        {"a file removed through a link in", [&] { return files->removeFile(w + "in/victim.txt"); }},
        {"a folder removed through a link out", [&] { return files->removeDirectory(w + "out/tree"); }},
        {"a folder removed through a link in", [&] { return files->removeDirectory(w + "in/tree/"); }},
        {"a file renamed into a link out", [&] { return files->renameFile(w + "mine.txt", w + "out/mine.txt"); }},
        {"a file renamed out of a link out", [&] { return files->renameFile(w + "out/victim.txt", w + "taken.txt"); }},
        {"a file renamed out of a link in", [&] { return files->renameFile(w + "in/victim.txt", w + "taken.txt"); }},
    };
    for (const auto& c : cases)
    {
        // errno is cleared first, so the ELOOP must come from the call itself.
        errno = 0;
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(ELOOP, errno) << c.what;
    }
    for (const char* where : {"outside/", "writable/real/"})
    {
        EXPECT_EQ("kept", folder.read(std::string(where) + "victim.txt")) << where;
        EXPECT_EQ("kept", folder.read(std::string(where) + "tree/a.txt")) << where;
    }
    // Outside holds exactly three entries: victim.txt, tree and tree/a.txt.
    EXPECT_EQ(3u, std::distance(std::filesystem::recursive_directory_iterator(folder.path() / "outside"), {}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "writable/real/made"));
    EXPECT_EQ("mine", folder.read("writable/mine.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "writable/taken.txt"));

    // The same calls without a link on the way.
    EXPECT_TRUE(files->createDirectory(w + "real/made/deeper"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "writable/real/made/deeper"));
    EXPECT_TRUE(files->renameFile(w + "mine.txt", w + "real/made/mine.txt"));
    EXPECT_EQ("mine", folder.read("writable/real/made/mine.txt"));
    EXPECT_TRUE(files->removeFile(w + "real/victim.txt"));
    EXPECT_TRUE(files->removeDirectory(w + "real/tree/"));
    // The writable folder itself cannot be removed.
    EXPECT_FALSE(files->removeDirectory(w));
    // Removing the link removes only the link; the folder it led to stays.
    EXPECT_TRUE(files->removeFile(w + "out")) << "a link in a file's place goes itself";
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "outside"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "writable/real/victim.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "writable/real/tree"));
}

// The check and the write are one act: the destination swapped for a link out
// after the unzip has checked every entry takes nothing out, and the folder
// moved away keeps nothing of the unzip.
TEST_F(WritableFolderTest, ADestinationSwappedForALinkWhileItIsUnpackedIntoTakesNothingOut)
{
    folder.write("writable/dest/old.txt", "old");
    std::vector<TestSupport::ZipEntry> entries;
    for (int i = 0; i < 50; ++i)
        entries.push_back({"sub/" + std::to_string(i) + ".txt", "unpacked"});
    const auto zip = archive(entries);
    bool swapped = false;
    // The hook runs as each entry is placed. At sub/25.txt it moves dest away and puts a link to
    // outside in its place.
    archive::SetPlacingHook([&](const std::string& entry) {
        if (entry != "sub/25.txt")
            return;
        swapped = true;
        std::filesystem::rename(folder.path() / "writable/dest", folder.path() / "writable/moved");
        std::filesystem::create_directory_symlink(folder.path() / "outside", folder.path() / "writable/dest");
    });
    const auto log = quietUnzip(zip, Writable() + "dest");
    // Cleared at once, so later unzips run without the hook.
    archive::SetPlacingHook({});
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(m_result);
    EXPECT_NE(std::string::npos, log.find("was moved or replaced while its files were placed")) << log;
    EXPECT_TRUE(OutsideEmpty());
    std::vector<std::string> moved;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path() / "writable/moved"))
        moved.push_back(std::filesystem::relative(entry.path(), folder.path() / "writable/moved").string());
    // The moved folder keeps only its old file; none of the 50 entries, nor their sub folder,
    // remains there.
    EXPECT_EQ(std::vector<std::string>{"old.txt"}, moved);
}

// The writable folder itself is the system's: it may be a link.
TEST_F(WritableFolderTest, AWritableFolderThatIsALinkIsWrittenAndUnpackedInto)
{
    // The writable path is itself a link, which is allowed.
    std::filesystem::create_directory_symlink(folder.path() / "writable", folder.path() / "linked");
    files->setWritablePath(folder.str() + "linked");
    const std::string linked = folder.str() + "linked/";
    EXPECT_TRUE(files->writeStringToFile("written", linked + "a.txt"));
    const auto zip = archive({{"sub/b.txt", "unpacked"}});
    // Spellings with and without a slash or ".", plus "made/." for a folder that does not exist
    // yet, all succeed.
    for (const std::string& destination :
        {linked, folder.str() + "linked", linked + ".", linked + "./", linked + "made/."})
    {
        quietUnzip(zip, destination);
        EXPECT_TRUE(m_result) << destination;
    }
    EXPECT_TRUE(files->createDirectory(linked + "folder/below"));
    EXPECT_TRUE(files->renameFile(linked + "a.txt", linked + "folder/a.txt"));
    EXPECT_EQ("written", folder.read("writable/folder/a.txt"));
    EXPECT_EQ("unpacked", folder.read("writable/sub/b.txt"));
    EXPECT_EQ("unpacked", folder.read("writable/made/sub/b.txt"));
    EXPECT_TRUE(OutsideEmpty());
}
}
