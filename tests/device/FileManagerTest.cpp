/*
 * Drives the file manager component through a headless engine over a scratch folder per test, then
 * checks its answers against the real files on disk. The fixture sets the engine's search and
 * writable paths before the framework starts, so the component adopts them, and waits a few frames
 * before looking it up. File questions depend on a mode, where 1 means the writable folder and 0
 * the search paths. Every call that removes, creates or writes a file is held to paths below the
 * writable folder, and each refusal leaves one warning on the trace. Lua scripts reach the same
 * object through Selvane.GetFileMgr(), and its results come back to Lua callbacks on later frames.
 */
#include "Selvane/FileManager.h"

#include "Quorvel/PlatformCompFactory.h"
#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"

#include "Orrin/Exception.h"
#include "Orrin/TickCount.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/UserDefault.h"
#include "cocos2d/lua/LuaEngine.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"
#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <lua.hpp>
#include <png.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Selvane::FileManager;

// Hands the framework a file manager when it asks for that id; every other id gets a
// default-constructed CreatedComp.
class FileManagerFactory : public Quorvel::PlatformCompFactory
{
public:
    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        if (id == Selvane::COMP_FILE_MANAGER)
            return {std::make_shared<FileManager>(), GroupOf(id)};
        return {};
    }
};

// The framework started with the file manager over a scratch folder: "search/"
// is the one search path, "writable/" the writable folder.
class FileManagerTest : public ::testing::Test
{
protected:
    // The folder name joins the process id and the test name, so concurrent test processes and
    // successive tests never share a folder.
    FileManagerTest()
        : m_folder(
              fs::path(::testing::TempDir()) / ("device-" + std::to_string(getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Clears whatever an earlier run with the same pid and test name may have left, so every
        // test starts from three empty folders.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "writable");
        fs::create_directories(m_folder / "search");
        fs::create_directories(m_folder / "outside");
        auto* files = cocos2d::FileUtils::getInstance();
        // Both paths must be set before the framework starts, because the first test expects the
        // component's list to begin with this writable folder.
        files->setSearchPaths({Search()});
        files->setWritablePath(Writable());
        // Drops the user-defaults singleton, so the next use builds a new one under the writable
        // path just set instead of reusing one from an earlier test.
        cocos2d::UserDefault::destroyInstance();

        Selvane::Baal::GetInstance()->Start(std::make_shared<FileManagerFactory>());
        L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
        // The component is found only after these frames; looking it up straight after Start may
        // find nothing yet.
        Frames(5);
        manager = Selvane::FindComp<FileManager>(Selvane::COMP_FILE_MANAGER);
    }

    // The shared pointer is dropped before the engine stops, so the fixture does not keep the
    // component alive past the framework's end.
    ~FileManagerTest() override
    {
        manager.reset();
        m_engine.Stop();
        cocos2d::UserDefault::destroyInstance();
        fs::remove_all(m_folder);
    }

    static void Frames(int count) { TestSupport::HeadlessEngine::Frames(count); }
    static bool FramesUntil(const std::function<bool()>& done)
    {
        return TestSupport::HeadlessEngine::FramesUntil(done);
    }

    // Returns an empty string when the chunk runs and error text otherwise, which is why the tests
    // assert on "".
    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }
    std::string Global(const char* name) { return TestSupport::EvalLua(L, name); }

    // Creates any missing parent folders first, so a test can name a file at any depth below the
    // scratch folder.
    void Write(const std::string& relative, const std::string& content)
    {
        fs::path path = m_folder / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // Each path ends in "/", matching the form FileUtils hands back, so plain string comparisons
    // with engine paths hold.
    std::string Writable() const { return (m_folder / "writable").string() + "/"; }
    std::string Search() const { return (m_folder / "search").string() + "/"; }
    std::string Outside() const { return (m_folder / "outside").string() + "/"; }

    // Set in the constructor and reset in the destructor; it stays null if the framework created
    // no file manager.
    std::shared_ptr<FileManager> manager;
    lua_State* L = nullptr;
    fs::path m_folder;

private:
    // Declared last, so it is built before the constructor body runs and destroyed only after the
    // destructor body has stopped it.
    TestSupport::HeadlessEngine m_engine;
};

// A small picture with an alpha channel, as PNG bytes.
std::string PngBytes()
{
    // Sixteen bytes: four channels for each of the 2 by 2 pixels that the image header below
    // describes.
    const unsigned char pixels[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    // A first guess at the buffer size; the library writes the real encoded length back into size,
    // and the string is then cut to that length.
    png_alloc_size_t size = 1024;
    std::string bytes(size, '\0');
    // A row stride of 0 lets the library take rows as width times four bytes, and a null colour
    // map suits an RGBA format.
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr));
    bytes.resize(size);
    return bytes;
}

// While it lives, the calling thread, and every thread it starts meanwhile, is
// refused unreadable files as any user is, also when the tests run as root.
class WithoutFileAccessOverride
{
public:
    // Reads the thread's current capability sets into m_saved so that the destructor can put them
    // back exactly.
    WithoutFileAccessOverride()
    {
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Both capabilities number below 32, so they sit in the first data word, and only the
        // effective set is narrowed; permitted and inheritable stay as they were.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &m_header, reduced);
    }
    // Restores the sets read at construction, undoing the reduction on this thread.
    ~WithoutFileAccessOverride() { syscall(SYS_capset, &m_header, m_saved); }

private:
    // Version 3 of the interface carries capabilities in two 32-bit data words, hence the
    // two-element arrays; pid 0 names the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
};

// Turns each byte into two hex digits, in upper or lower case; the bytes 00 AB 0F give "00AB0F",
// or "00ab0f" with upper false.
std::string Hex(const std::string& bytes, bool upper = true)
{
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes)
    {
        // The buffer holds two digits plus the terminator; the byte is unsigned, so a value such
        // as 0xAB never turns into a sign-extended "FFFFFFAB".
        std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", byte);
        text += pair;
    }
    return text;
}

// The component's search paths begin with the writable folder and match the engine's, and they
// only reach the engine when ApplySearchPaths is called.
TEST_F(FileManagerTest, PutsTheWritableFolderFirstAndKeepsItsOwnSearchPaths)
{
    ASSERT_TRUE(manager);
    auto* files = cocos2d::FileUtils::getInstance();
    auto engine = files->getSearchPaths();
    ASSERT_FALSE(engine.empty());
    EXPECT_EQ(Writable(), engine.front());
    EXPECT_EQ(engine, std::vector<std::string>(manager->GetSearchPaths().begin(), manager->GetSearchPaths().end()));

    // Adding the same path twice grows the list by one only, and the path given with both flags
    // false, which names a folder that was never created, does not join the list at all.
    manager->AddSearchPath(Outside(), true, true);
    manager->AddSearchPath(Outside(), true, true);
    manager->AddSearchPath(m_folder.string() + "/forgotten/", false, false);
    EXPECT_EQ(Outside(), manager->GetSearchPaths().front());
    EXPECT_EQ(engine.size() + 1, manager->GetSearchPaths().size());

    // Until this call the engine still holds its old list; afterwards it holds exactly the
    // component's list.
    manager->ApplySearchPaths();
    auto applied = files->getSearchPaths();
    EXPECT_EQ(std::vector<std::string>(manager->GetSearchPaths().begin(), manager->GetSearchPaths().end()), applied);
    EXPECT_EQ(applied.end(), std::find(applied.begin(), applied.end(), m_folder.string() + "/forgotten/"));
}

// Mode 1 resolves paths below the writable folder and mode 0 through the search paths, with the
// writable folder searched first; any other mode throws.
TEST_F(FileManagerTest, AnswersFileQuestionsByMode)
{
    Write("writable/data/a.txt", "under the writable folder");
    Write("search/data/b.txt", "through the search paths");
    Write("writable/empty.txt", "");
    fs::create_directories(fs::path(Writable()) / "folder");

    struct Case
    {
        std::string path;
        int mode;
        bool exists;
        std::string text;
    };
    // In each row, exists and text are the answers that IsFileExist and ReadTextFile must give; a
    // missing file reads as "".
    const Case cases[] = {
        {"data/a.txt", 1, true, "under the writable folder"},
        {Writable() + "data/a.txt", 1, true, "under the writable folder"}, // the folder is not doubled
        {"data/b.txt", 1, false, ""},
        {"data/b.txt", 0, true, "through the search paths"},
        {"data/a.txt", 0, true, "under the writable folder"}, // the writable folder is searched first
        {"missing.txt", 0, false, ""},
        {"empty.txt", 1, true, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.exists, manager->IsFileExist(c.path, c.mode)) << c.path << " " << c.mode;
        EXPECT_EQ(c.text, manager->ReadTextFile(c.path, c.mode)) << c.path << " " << c.mode;
    }
    EXPECT_TRUE(manager->IsDirectory("folder", 1));
    EXPECT_TRUE(manager->IsDirectory(Writable() + "folder", 1));
    EXPECT_FALSE(manager->IsDirectory("data/a.txt", 1));

    // Each unknown mode, whether below, just above or far above the two known ones, throws from
    // all three calls alike.
    for (int mode : {-1, 2, 7})
    {
        for (const auto& call : std::vector<std::function<void()>>{[&] { manager->IsFileExist("a", mode); },
                 [&] { manager->IsDirectory("a", mode); }, [&] { manager->ReadTextFile("a", mode); }})
        {
            try
            {
                call();
                ADD_FAILURE() << "mode " << mode << " was accepted";
            }
            catch (const Orrin::Exception& error)
            {
                EXPECT_EQ("Not implemented", error.GetMessage());
            }
        }
    }
    // The same exception reaches a script as a Lua error, so pcall answers false together with the
    // message.
    ASSERT_EQ("", Run("ok, message = pcall(function() return Selvane.GetFileMgr():IsFileExist('a', 2) end)\n"
                      "ok = tostring(ok)"));
    EXPECT_EQ("false", Global("ok"));
    EXPECT_NE(std::string::npos, Global("message").find("Not implemented"));
}

// Every refused path makes all three calls fail, whether it climbs out, is absolute, goes through
// a link out, carries a drive letter, is empty or names the writable folder itself; paths below
// the folder succeed.
TEST_F(FileManagerTest, RemovesCreatesAndWritesOnlyInsideTheWritableFolder)
{
    fs::create_symlink(m_folder / "outside", fs::path(Writable()) / "link");
    Write("outside/victim.txt", "keep me");
    Write("writable/doomed.txt", "remove me");
    Write("writable/also doomed.txt", "remove me too");

    struct Case
    {
        std::string path;
        std::string why;
        std::string whyMade; // of the folder below it
    };
    const std::string out = "it leads out of its folder";
    const std::string linkOut = "a link in it leads out of the folder";
    const std::string drive = "it holds a drive letter";
    const std::string absolute = "it is an absolute path";
    // whyMade is the reason for the path with "/made" appended, so "" turns into "/made" and the
    // writable folder into an absolute path with more after it; both are then refused as absolute.
    const Case refused[] = {{"../outside/victim.txt", out, out}, {Outside() + "victim.txt", absolute, absolute},
        {"a/../../outside/victim.txt", out, out}, {"..\\outside\\victim.txt", out, out},
        {"link/victim.txt", linkOut, linkOut}, {"C:/victim.txt", drive, drive}, {"sub/d:victim.txt", drive, drive},
        {"", "it is empty", absolute}, {Writable(), "it names the writable folder itself", absolute}};
    for (const auto& c : refused)
    {
        TestSupport::TraceCapture trace;
        manager->RemoveFile(c.path);
        EXPECT_FALSE(manager->CreateDirectory(c.path + "/made")) << c.path;
        // A valid picture is offered, so the path is the only reason for each refusal.
        EXPECT_FALSE(manager->SaveStringToImage(c.path, Hex(PngBytes()))) << c.path;
        // each refusal told in one warning that names the path and its reason
        const std::string below = "\": not a path below the writable folder " + Writable() + ": ";
        EXPECT_EQ(
            (std::vector<std::string>{
                "3 WARNING: Selvane::FileManager::RemoveFile - refused \"" + c.path + below + c.why,
                "3 WARNING: Selvane::FileManager::CreateDirectory - refused \"" + c.path + "/made" + below + c.whyMade,
                "3 WARNING: Selvane::FileManager::SaveStringToImage - refused \"" + c.path + below + c.why,
            }),
            trace.LevelLines());
        // The next path's refusals are not counted with these as a flood.
        Orrin::TickCountManager::Instance().Advance(Selvane::DebugComp::RepeatIntervalMs);
    }
    // The file the link leads to is still there, and nothing new was made beside it.
    EXPECT_TRUE(fs::exists(m_folder / "outside/victim.txt"));
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(m_folder / "outside"), fs::directory_iterator()));

    TestSupport::TraceCapture trace;
    manager->RemoveFile("doomed.txt");
    manager->RemoveFile(Writable() + "also doomed.txt");
    EXPECT_FALSE(fs::exists(fs::path(Writable()) / "doomed.txt"));
    EXPECT_FALSE(fs::exists(fs::path(Writable()) / "also doomed.txt"));
    EXPECT_TRUE(manager->CreateDirectory("made/deep"));
    EXPECT_TRUE(manager->CreateDirectory(Writable() + "made/other"));
    EXPECT_TRUE(fs::is_directory(fs::path(Writable()) / "made/deep"));
    EXPECT_TRUE(fs::is_directory(fs::path(Writable()) / "made/other"));

    // "." segments name places inside the folder like any other path.
    Write("writable/dot.txt", "remove me");
    manager->RemoveFile("./dot.txt");
    EXPECT_FALSE(fs::exists(fs::path(Writable()) / "dot.txt"));
    // "." segments are dropped, so the folder lands at made/dot.
    EXPECT_TRUE(manager->CreateDirectory("./made/./dot"));
    EXPECT_TRUE(fs::is_directory(fs::path(Writable()) / "made/dot"));
    EXPECT_TRUE(manager->SaveStringToImage("./made/dot/picture.png", Hex(PngBytes())));
    EXPECT_TRUE(fs::exists(fs::path(Writable()) / "made/dot/picture.png"));
    // Every one of the accepted calls ran without a single refusal on the trace.
    EXPECT_FALSE(trace.Contains("refused")) << trace.All();
}

// An empty key is neither stored nor found, and a stored value can be read back from disk by a
// fresh UserDefault.
TEST_F(FileManagerTest, KeepsGameDataInTheUserDefaults)
{
    EXPECT_EQ("", manager->LoadGameData("never stored"));
    manager->SaveGameData("", "dropped");
    EXPECT_EQ("", manager->LoadGameData(""));
    manager->SaveGameData("best score", "12000");
    EXPECT_EQ("12000", manager->LoadGameData("best score"));

    // On disk when the call returns.
    cocos2d::UserDefault::destroyInstance();
    // After the singleton is gone the value can only come from the file, so this shows the save
    // was written out before the call returned.
    EXPECT_EQ("12000", manager->LoadGameData("best score"));
    EXPECT_EQ("", cocos2d::UserDefault::getInstance()->getStringForKey(""));
}

// Hex text of PNG bytes, in either case, is saved as a picture below the writable folder, and the
// written file has no alpha channel.
TEST_F(FileManagerTest, SavesHexadecimalTextAsAPictureWithoutAlpha)
{
    std::string png = PngBytes();
    ASSERT_TRUE(manager->CreateDirectory("pictures"));
    EXPECT_TRUE(manager->SaveStringToImage("pictures/upper.png", Hex(png)));
    EXPECT_TRUE(
        manager->SaveStringToImage(Writable() + "lower.png", Hex(png, false) + "A")); // a last odd digit is ignored

    for (const char* name : {"pictures/upper.png", "lower.png"})
    {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, (Writable() + name).c_str())) << name;
        EXPECT_EQ(2u, image.width);
        // The source image is RGBA, yet the saved file's format carries no alpha flag.
        EXPECT_EQ(0u, image.format & PNG_FORMAT_FLAG_ALPHA) << name;
        png_image_free(&image);
    }

    struct Case
    {
        std::string text;
        const char* why;
    };
    // The first text has a non-hex digit inside it, the second is valid hex that does not decode
    // to a picture, and the third is empty.
    const Case refused[] = {
        {Hex(png).replace(10, 2, "G0"), "not hexadecimal"},
        {Hex("no picture at all"), "not a picture"},
        {"", "empty"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(manager->SaveStringToImage("refused.png", c.text)) << c.why;
    EXPECT_FALSE(fs::exists(fs::path(Writable()) / "refused.png"));

    // Written through no link, even one that stays inside the writable folder.
    fs::create_directory_symlink(fs::path(Writable()) / "pictures", fs::path(Writable()) / "linked");
    // The link points to a folder inside the writable folder, yet the save is still refused and
    // nothing shows up at the link's target.
    EXPECT_FALSE(manager->SaveStringToImage("linked/through.png", Hex(png)));
    EXPECT_FALSE(fs::exists(fs::path(Writable()) / "pictures/through.png"));
}

// Reading works on any readable path, outside the writable folder too, and each result reaches its
// Lua callback as uppercase hex on a later frame.
TEST_F(FileManagerTest, HandsAFileToLuaAsHexadecimalTextOnTheMainThread)
{
    Write("outside/three.bin", std::string("\x00\xAB\x0F", 3));
    Write("outside/empty.bin", "");
    ASSERT_EQ("", Run("results = {}\n"
                      "local files = Selvane.GetFileMgr()\n"
                      "files:GetFileDataToString('" +
                      Outside() +
                      "three.bin', function(text) three = text end)\n"
                      "files:GetFileDataToString('" +
                      Outside() +
                      "empty.bin', function(text) empty = '[' .. text .. ']' end)\n"
                      "files:GetFileDataToString('" +
                      Outside() +
                      "missing.bin', function(text, why)\n"
                      "  missing = tostring(text) .. ' ' .. why end)\n"
                      "files:GetFileDataToString('" +
                      Outside() + "three.bin', 'not a function')"));
    // The callbacks run on frames after the call, so the test keeps running frames until all three
    // globals are set.
    ASSERT_TRUE(FramesUntil(
        [&] { return Global("three") != "nil" && Global("empty") != "nil" && Global("missing") != "nil"; }));
    EXPECT_EQ("00AB0F", Global("three"));
    EXPECT_EQ("[]", Global("empty"));
    // A missing file calls back with nil and a reason that names the path.
    EXPECT_EQ("nil cannot read " + Outside() + "missing.bin", Global("missing"));
    // Extra frames give any call for the non-function callback time to fail; the test only passes
    // if it fails quietly.
    Frames(5);
}

// A file no one may read calls back with nil and the same reason as a missing one, even when the
// tests run as root.
TEST_F(FileManagerTest, AFileThatCannotBeReadCallsBackWithAFailure)
{
    Write("outside/locked.bin", "secret");
    // With every permission bit cleared, only the access-override capabilities would still let the
    // process read the file.
    fs::permissions(m_folder / "outside/locked.bin", fs::perms::none);
    {
        WithoutFileAccessOverride refused;
        ASSERT_EQ("", Run("Selvane.GetFileMgr():GetFileDataToString('" + Outside() +
                          "locked.bin',\n"
                          "  function(text, why) locked = tostring(text) .. ' ' .. tostring(why) end)"));
    }
    ASSERT_TRUE(FramesUntil([&] { return Global("locked") != "nil"; }));
    EXPECT_EQ("nil cannot read " + Outside() + "locked.bin", Global("locked"));
}

// A script can construct its own file manager, which is a different object from the component, yet
// both share one store of game data.
TEST_F(FileManagerTest, ScriptsMakeSeparateObjectsWithTheClass)
{
    ASSERT_EQ("", Run("local own = Selvane.FileManager()\n"
                      "same = tostring(rawequal(own, Selvane.GetFileMgr()))\n"
                      "own:SaveGameData('from a script', 'yes')\n"
                      "stored = Selvane.GetFileMgr():LoadGameData('from a script')"));
    EXPECT_EQ("false", Global("same"));
    EXPECT_EQ("yes", Global("stored"));
}
}
