/*
 * Tests CRCDownloader in two layers. Fast tests cover its CRC-32, its parser of JSON maps of
 * unsigned numbers, a new instance's state and its Lua binding. Slow tests publish a Pack on an
 * HTTP test server: version.json, description.json, big_data_crc.json, crc_map.json and data files
 * under "<base>windows/". The cocos2d writable path points at a temporary folder for each test.
 * Each test calls Serve, then CheckVersion, then Sync; these tick the engine main loop until the
 * downloader finishes or fails. The request paths recorded during a sync show which files it
 * fetched, and files on disk show what it wrote. Calling Serve again replaces the routes of the
 * same names.
 */
#include "Selvane/CRCDownloader.h"

#include "TestSupport/HttpTestServer.h"
#include "TestSupport/LuaChunks.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "luabridge/Stack.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Selvane::CRCDownloader;
using Selvane::UnsignedMap;
using TestSupport::HttpReply;

std::uint32_t Crc(const std::string& text)
{
    return CRCDownloader::ComputeCrc32(text.data(), text.size());
}

// A map whose one member nests that many arrays.
std::string Nested(std::size_t levels)
{
    return R"({"a.txt":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// The empty input gives 0, and "123456789" gives the standard CRC-32 check value.
TEST(CRCDownloaderTest, Crc32IsTheOneOfZlib)
{
    struct Case
    {
        std::string body;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0},
        {"123456789", 0xCBF43926},
        {"a", 0xE8B7BE43},
        {std::string("\0\0\0\0", 4), 0x2144DF1C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.crc, Crc(c.body)) << c.body;
}

// Each case uses a fresh downloader because a parse failure stays recorded on the object that
// parsed. A top level that is not an object yields an empty map without a failure. A member of
// another kind, or above 4294967295, is skipped but flags the failure. Malformed JSON yields an
// empty map.
TEST(CRCDownloaderTest, ParsesMapsOfUnsignedNumbersAndFlagsEverythingElse)
{
    struct Case
    {
        const char* text;
        UnsignedMap map;
        bool failed;
    };
    const Case cases[] = {
        {R"({"b":2,"a":4294967295})", {{"a", 4294967295u}, {"b", 2}}, false},
        {R"({"a":1,"a":7})", {{"a", 7}}, false}, // the last of a name wins
        {R"({"dir/f\u00e9.txt":3})", {{"dir/f\xc3\xa9.txt", 3}}, false},
        {"{}", {}, false},
        {"[1,2]", {}, false}, // not an object: empty, not a failure
        {"7", {}, false},
        // a member of another kind is skipped; the rest are still taken
        {R"({"a":-1,"b":2})", {{"b", 2}}, true},
        {R"({"a":1.5,"b":2})", {{"b", 2}}, true},
        {R"({"a":4294967296,"b":2})", {{"b", 2}}, true},
        {R"({"a":"1","b":true,"c":null,"d":[],"e":{},"f":3})", {{"f", 3}}, true},
        // no JSON at all
        {"", {}, true},
        {R"({"a":1)", {}, true},
        {R"({"a":1} trailing)", {}, true},
    };
    for (const auto& c : cases)
    {
        CRCDownloader downloader;
        EXPECT_EQ(c.map, downloader.ParseUnsignedJsonMap(c.text)) << c.text;
        EXPECT_EQ(c.failed, downloader.CheckDownloadFail()) << c.text;
        EXPECT_EQ(c.failed ? CRCDownloader::FAILURE_PARSE : CRCDownloader::FAILURE_NONE, downloader.GetFailure().type)
            << c.text;
    }
}

// A new instance has no game, no progress and no recorded failure. Every version query answers
// false.
TEST(CRCDownloaderTest, ANewDownloaderReportsNothingDone)
{
    CRCDownloader downloader;
    EXPECT_EQ(0.0f, downloader.GetProgress());
    EXPECT_FALSE(downloader.GetIsDownloading());
    EXPECT_FALSE(downloader.GetIsVersionSame("never"));
    EXPECT_FALSE(downloader.GetIsVersionDownload("never"));
    EXPECT_FALSE(downloader.CheckDownloadFail());
    EXPECT_FALSE(downloader.GetFailure());
    EXPECT_EQ("", downloader.GetGameName());
    EXPECT_FALSE(downloader.IsStorageSpaceEnough(0));
    EXPECT_FALSE(downloader.IsStorageSpaceEnough(1e12));
}

// The object lambda pops what it pushed, keeping the Lua stack balanced between the checks.
TEST(CRCDownloaderTest, ScriptsReachTheProcessInstanceAndMakeTheirOwn)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    CRCDownloader::RegisterLuaBinding(L);
    using TestSupport::EvalLua;
    using TestSupport::RunLua;
    auto object = [L](const char* name) {
        lua_getglobal(L, name);
        auto* object = luabridge::Stack<CRCDownloader*>::get(L, -1);
        lua_pop(L, 1);
        return object;
    };
    ASSERT_EQ("", RunLua(L, "first = Selvane.GetCRCDownloader() second = Selvane.GetCRCDownloader()"));
    // GetCRCDownloader hands every script the same process instance, the one CreateInstance
    // returns.
    EXPECT_EQ(CRCDownloader::CreateInstance().get(), object("first"));
    EXPECT_EQ(CRCDownloader::CreateInstance().get(), object("second"));
    // Selvane.CRCDownloader() builds a separate object, which starts in the same empty state as
    // any new instance.
    ASSERT_EQ("", RunLua(L, "own = Selvane.CRCDownloader()"));
    EXPECT_NE(nullptr, object("own"));
    EXPECT_NE(CRCDownloader::CreateInstance().get(), object("own"));
    EXPECT_EQ("0", EvalLua(L, "own:GetProgress()"));
    EXPECT_EQ("false", EvalLua(L, "own:GetIsDownloading()"));
    EXPECT_EQ("false", EvalLua(L, "own:GetIsVersionSame('x')"));
    EXPECT_EQ("false", EvalLua(L, "own:GetIsVersionDownload('x')"));
    EXPECT_EQ("false", EvalLua(L, "own:CheckDownloadFail()"));
    EXPECT_EQ("", EvalLua(L, "own:GetGameName()"));
    EXPECT_EQ("false", EvalLua(L, "own:IsStorageSpaceEnough(100)"));
    // CheckFiles on a known and an unknown name leaves no failure recorded.
    EXPECT_EQ("", RunLua(L, "own:CheckFiles('ald3') own:CheckFiles('unknown')"));
    EXPECT_EQ("false", EvalLua(L, "own:CheckDownloadFail()"));
    lua_close(L);
}

// What the content server publishes for one game below "<base>windows/".
struct Pack
{
    // Written into version.json as "version". CheckVersion compares it with the local copy.
    std::uint32_t version = 1;
    // "Count"; the number of files when not given.
    std::optional<std::uint32_t> count;
    // Name to body. Each is served under "data/<name>" and listed in the CRC map.
    std::map<std::string, std::string> files;
    // Joined file name to number of parts. For example, "pak.dat" with 3 is joined from pak_1.7z
    // to pak_3.7z.
    UnsignedMap description;
    // CRC-32 of a joined file. A joined file without an entry here is not checked.
    UnsignedMap bigDataCrc;
    // CRCs the CRC map gives instead of the body's.
    UnsignedMap crcOverride;
    // Names in the CRC map without a file on the server (answered 404).
    std::set<std::string> missing;
};

std::string Json(const UnsignedMap& map)
{
    // Keys come out in std::map order. Only quotes and backslashes are escaped, and no newline
    // follows, unlike the files the downloader saves.
    std::string text = "{";
    for (const auto& [name, value] : map)
    {
        if (text.size() > 1)
            text += ",";
        text += "\"";
        for (char c : name)
        {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += "\":" + std::to_string(value);
    }
    return text + "}";
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // Creates the parent folders, so tests can place files in folders that do not exist yet.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Downloads on the headless engine: each tick runs one engine frame, which
// delivers HTTP answers and what the workers hand back.
class CRCDownloaderSlowTest : public ::testing::Test
{
protected:
    // The root combines the process id and the test name, so parallel runs and different tests
    // never share a folder. Leftovers from an earlier run are removed first.
    CRCDownloaderSlowTest()
        : m_root(fs::path(::testing::TempDir()) / ("crc-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "writable");
        auto* files = cocos2d::FileUtils::getInstance();
        m_writable = files->getWritablePath();
        // The previous writable path is kept so that the destructor can restore it for later
        // tests.
        files->setWritablePath((m_root / "writable").string() + "/");
    }

    ~CRCDownloaderSlowTest() override
    {
        // The downloader is released first and pending answers are let through. Director::end only
        // takes effect on the next mainLoop, hence the extra call before the folder is deleted.
        downloader.reset();
        Settle();
        auto* director = cocos2d::Director::getInstance();
        director->end();
        director->mainLoop();
        cocos2d::FileUtils::getInstance()->setWritablePath(m_writable);
        fs::remove_all(m_root);
    }

    std::string Base() const { return server.Url("/pack/"); }
    fs::path Game(const std::string& name = "Game") const { return m_root / "writable" / name; }

    // Publishes the pack; every answer of a data file takes a little while, so
    // that downloads overlap.
    void Serve(const Pack& pack)
    {
        UnsignedMap crcMap;
        for (const auto& [name, body] : pack.files)
        {
            // A name in crcOverride is listed with that CRC while its body stays the same. This is
            // how a test makes a body mismatch its map.
            crcMap[name] = pack.crcOverride.count(name) ? pack.crcOverride.at(name) : Crc(body);
            HttpReply reply;
            reply.body = body;
            // The 30 ms delay keeps several fetches open at once, so the number of requests in
            // flight can be measured.
            reply.delay = std::chrono::milliseconds(30);
            server.Route("GET", "/pack/windows/data/" + name, reply);
        }
        for (const auto& name : pack.missing)
        {
            // Missing names are listed with CRC 1 and answered 404.
            crcMap[name] = 1;
            // also when an earlier pack served it
            HttpReply reply;
            reply.status = 404;
            server.Route("GET", "/pack/windows/data/" + name, reply);
        }
        UnsignedMap version{
            {"version", pack.version}, {"Count", pack.count.value_or(static_cast<std::uint32_t>(crcMap.size()))}};
        Route("version.json", Json(version));
        Route("description.json", Json(pack.description));
        Route("big_data_crc.json", Json(pack.bigDataCrc));
        Route("crc_map.json", Json(crcMap));
    }

    void Route(const std::string& file, const std::string& body, int status = 200)
    {
        HttpReply reply;
        reply.body = body;
        reply.status = status;
        server.Route("GET", "/pack/windows/" + file, reply);
    }

    void Tick()
    {
        // One engine frame delivers HTTP answers and results from the workers. onTick then
        // inspects the state between frames.
        cocos2d::Director::getInstance()->mainLoop();
        if (onTick)
            onTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    bool TickUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        // done is checked before each tick, so a condition that already holds costs no frame.
        // After the timeout it returns false.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Tick();
        }
        return true;
    }

    // Long enough for whatever is still on its way to arrive.
    void Settle()
    {
        // About 150 frames with at least 2 ms between them, far longer than the 30 ms delay of a
        // served file.
        for (int i = 0; i < 150; ++i)
        {
            cocos2d::Director::getInstance()->mainLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The version check; true once it has saved or confirmed the version.
    bool CheckVersion(bool clearOnNewVersion = false, const std::string& game = "Game")
    {
        downloader->CheckVersion(Base(), game, clearOnNewVersion);
        // A failure also ends the wait, and the result is true only when the version was taken
        // without one.
        return TickUntil([&] { return downloader->GetIsVersionDownload(game) || downloader->CheckDownloadFail(); }) &&
               !downloader->CheckDownloadFail();
    }

    // A sync to its end: complete (true), or failed with nothing left on its way.
    bool Sync(const std::string& game = "Game")
    {
        // Requests made before this sync are skipped, so m_requested holds only this sync's paths,
        // stripped of "/pack/windows/".
        std::size_t before = server.RequestCount();
        downloader->Start(Base(), game);
        // A failed sync keeps GetIsDownloading true, so the failure flag must also end the wait.
        if (!TickUntil([&] { return !downloader->GetIsDownloading() || downloader->CheckDownloadFail(); }))
            ADD_FAILURE() << "the sync neither completed nor failed";
        Settle();
        m_requested.clear();
        auto requests = server.Requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            m_requested.push_back(requests[i].path.substr(std::string("/pack/windows/").size()));
        // True only for a finished sync without a failure. The Settle before it lets late answers
        // show up in the request list.
        return !downloader->GetIsDownloading() && !downloader->CheckDownloadFail();
    }

    // The data files the last sync asked for.
    std::set<std::string> Fetched() const
    {
        // Keeps only data files, with the 5 characters of "data/" removed.
        std::set<std::string> names;
        for (const auto& path : m_requested)
            if (path.starts_with("data/"))
                names.insert(path.substr(5));
        return names;
    }

    UnsignedMap LocalMap(const std::string& file, const std::string& game = "Game")
    {
        CRCDownloader parser;
        return parser.ParseUnsignedJsonMap(ReadFile(Game(game) / file));
    }

    // What a crash at this moment would leave: every file the local map lists
    // is on disk with the CRC listed.
    void ExpectLocalMapVouchesOnlyForWhatIsOnDisk(const std::string& game = "Game")
    {
        // No map yet counts as vouching for nothing.
        fs::path mapPath = Game(game) / "local_crc_map.json";
        if (!fs::exists(mapPath))
            return;
        CRCDownloader parser;
        UnsignedMap map = parser.ParseUnsignedJsonMap(ReadFile(mapPath));
        ASSERT_FALSE(parser.CheckDownloadFail()) << ReadFile(mapPath);
        for (const auto& [name, crc] : map)
        {
            fs::path file = Game(game) / name;
            if (fs::exists(file) && crc == Crc(ReadFile(file)))
                continue;
            // The finalize may have taken it out of the map since, and then away.
            UnsignedMap now = parser.ParseUnsignedJsonMap(ReadFile(mapPath));
            EXPECT_FALSE(now.count(name) && now[name] == crc) << name << " is listed but not on disk as listed";
        }
    }

    // Four plain files, one large file in three parts checked by the big data
    // map, one without a "." in two parts that no map checks.
    static Pack SamplePack()
    {
        Pack pack;
        pack.version = 7;
        // Nine served files: four plain, three parts of pak.dat and two of bigfile.
        pack.files = {{"a.txt", "first file"}, {"b.txt", "second file"}, {"maps/level1.bin", std::string(5000, 'L')},
            {"sound.ogg", std::string("\x01\x02\x00\x03", 4)}, {"pak_1.7z", "PART-ONE|"}, {"pak_2.7z", "PART-TWO|"},
            {"pak_3.7z", "PART-THREE"}, {"bigfile_1.7z", "big-1|"}, {"bigfile_2.7z", "big-2"}};
        pack.description = {{"pak.dat", 3}, {"bigfile", 2}};
        pack.bigDataCrc = {{"pak.dat", Crc("PART-ONE|PART-TWO|PART-THREE")}};
        return pack;
    }

    static std::set<std::string> PartNames()
    {
        return {"pak_1.7z", "pak_2.7z", "pak_3.7z", "bigfile_1.7z", "bigfile_2.7z"};
    }

    // Every route and request of a test goes through this one server.
    TestSupport::HttpTestServer server;
    // Tests replace it with a new instance to act like a client restart. The destructor releases
    // it before cleaning up.
    std::shared_ptr<CRCDownloader> downloader = std::make_shared<CRCDownloader>();
    // Runs after each Tick's frame while set. Tests clear it after the sync it watches.
    std::function<void()> onTick;
    fs::path m_root;

private:
    std::string m_writable;
    std::vector<std::string> m_requested;
};

TEST_F(CRCDownloaderSlowTest, AFirstSyncFetchesEveryFileThreeAtATimeAndJoinsTheParts)
{
    Pack pack = SamplePack();
    Serve(pack);
    // The check writes the server's version.json into the game folder, ending in a newline.
    ASSERT_TRUE(CheckVersion());
    EXPECT_FALSE(downloader->GetIsVersionSame("Game"));
    EXPECT_EQ(R"({"Count":9,"version":7})"
              "\n",
        ReadFile(Game() / "version.json"));

    onTick = [this] { ExpectLocalMapVouchesOnlyForWhatIsOnDisk(); };
    ASSERT_TRUE(Sync());
    onTick = nullptr;

    EXPECT_EQ(100.0f, downloader->GetProgress());
    EXPECT_EQ("Game", downloader->GetGameName());
    // At most three data files are fetched at once.
    EXPECT_EQ(3u, server.MaxInFlight());
    std::set<std::string> all;
    for (const auto& file : pack.files)
        all.insert(file.first);
    EXPECT_EQ(all, Fetched());

    for (const char* name : {"a.txt", "b.txt", "maps/level1.bin", "sound.ogg"})
        EXPECT_EQ(pack.files[name], ReadFile(Game() / name)) << name;
    EXPECT_EQ("PART-ONE|PART-TWO|PART-THREE", ReadFile(Game() / "pak.dat"));
    EXPECT_EQ("big-1|big-2", ReadFile(Game() / "bigfile"));
    for (const auto& part : PartNames())
        EXPECT_FALSE(fs::exists(Game() / part)) << part;

    UnsignedMap expected;
    for (const char* name : {"a.txt", "b.txt", "maps/level1.bin", "sound.ogg"})
        expected[name] = Crc(pack.files[name]);
    // The local map lists only the four plain files. Neither parts nor joined files appear in it.
    EXPECT_EQ(expected, LocalMap("local_crc_map.json"));
    EXPECT_EQ(R"({"bigfile":2,"pak.dat":3})"
              "\n",
        ReadFile(Game() / "local_Description.json"));
    EXPECT_EQ(R"({"Count":9,"version":7})"
              "\n",
        ReadFile(Game() / "local_version.json"));
    // version.json is gone after a complete sync, and local_version.json holds the same content.
    EXPECT_FALSE(fs::exists(Game() / "version.json"));
    // Nothing is left beside the files.
    for (const auto& entry : fs::recursive_directory_iterator(Game()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
}

TEST_F(CRCDownloaderSlowTest, ALaterSyncFetchesWhatChangedAndReplacesTheJoinedFiles)
{
    Pack pack = SamplePack();
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());

    // Version 8: one file changed, and the unchecked large file got shorter.
    pack.version = 8;
    pack.files["b.txt"] = "second file, changed";
    pack.files["bigfile_1.7z"] = "B1";
    pack.files["bigfile_2.7z"] = "B2";
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    EXPECT_FALSE(downloader->GetIsVersionSame("Game"));
    ASSERT_TRUE(Sync());

    // The parts were removed after the last join, so they come again.
    std::set<std::string> expected = PartNames();
    expected.insert("b.txt");
    EXPECT_EQ(expected, Fetched());
    EXPECT_EQ("second file, changed", ReadFile(Game() / "b.txt"));
    EXPECT_EQ("B1B2", ReadFile(Game() / "bigfile")); // not appended to the old one
    EXPECT_EQ("PART-ONE|PART-TWO|PART-THREE", ReadFile(Game() / "pak.dat"));
    EXPECT_EQ(8u, LocalMap("local_version.json")["version"]);
    EXPECT_EQ(100.0f, downloader->GetProgress());
}

TEST_F(CRCDownloaderSlowTest, TheSameVersionIsConfirmedWithoutWritingAnything)
{
    Serve(SamplePack());
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());

    // A new instance finds the local version equal to the server's. It reports the version as
    // downloaded without writing version.json.
    downloader = std::make_shared<CRCDownloader>(); // as after a restart of the client
    ASSERT_TRUE(CheckVersion());
    EXPECT_TRUE(downloader->GetIsVersionSame("Game"));
    EXPECT_TRUE(downloader->GetIsVersionDownload("Game"));
    EXPECT_FALSE(fs::exists(Game() / "version.json"));
}

TEST_F(CRCDownloaderSlowTest, ANewVersionWithClearingWipesTheGamesFilesAndFetchesEveryOne)
{
    Pack pack = SamplePack();
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());
    WriteFile(Game() / "saved.dat", "the player's own");

    pack.version = 8;
    Serve(pack);
    ASSERT_TRUE(CheckVersion(true));
    // Every file the previous sync placed is removed. saved.dat, which no map lists, stays.
    for (const char* name : {"a.txt", "b.txt", "maps/level1.bin", "sound.ogg", "pak.dat", "bigfile"})
        EXPECT_FALSE(fs::exists(Game() / name)) << name;
    EXPECT_EQ("the player's own", ReadFile(Game() / "saved.dat"));
    for (const char* name : {"local_crc_map.json", "local_Description.json", "local_version.json", "version.json"})
        EXPECT_TRUE(fs::exists(Game() / name)) << name;

    ASSERT_TRUE(Sync());
    // Everything is fetched again: five parts and four plain files.
    EXPECT_EQ(PartNames().size() + 4, Fetched().size());
    EXPECT_EQ("first file", ReadFile(Game() / "a.txt"));
    EXPECT_EQ("PART-ONE|PART-TWO|PART-THREE", ReadFile(Game() / "pak.dat"));

    // The flag holds until the next check: equal versions still fetch everything.
    ASSERT_TRUE(Sync());
    EXPECT_EQ(PartNames().size() + 4, Fetched().size());
}

TEST_F(CRCDownloaderSlowTest, AFileThatFailsKeepsItsOldContentAndTheNextSyncFetchesIt)
{
    struct Case
    {
        const char* what;
        std::function<void(Pack&)> spoil;
        CRCDownloader::Failure failure;
    };
    const Case cases[] = {
        {"a body whose CRC differs from the map", [](Pack& pack) { pack.crcOverride["b.txt"] = Crc("expected"); },
            {CRCDownloader::FAILURE_CRC, "data/b.txt has the CRC-32 " + std::to_string(Crc("second file, changed")) +
                                             ", the map " + std::to_string(Crc("expected"))}},
        {"a file the server does not have",
            [](Pack& pack) {
                pack.files.erase("b.txt");
                pack.missing.insert("b.txt");
            },
            {CRCDownloader::FAILURE_FETCH, "data/b.txt could not be fetched"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(Game());
        downloader = std::make_shared<CRCDownloader>();
        Pack pack = SamplePack();
        Serve(pack);
        ASSERT_TRUE(CheckVersion());
        ASSERT_TRUE(Sync());

        Pack changed = pack;
        changed.version = 8;
        changed.files["b.txt"] = "second file, changed";
        changed.files["a.txt"] = "first file, changed";
        c.spoil(changed);
        Serve(changed);
        ASSERT_TRUE(CheckVersion());
        // The map is checked on every frame of the failing sync, not only at its end.
        onTick = [this] { ExpectLocalMapVouchesOnlyForWhatIsOnDisk(); };
        EXPECT_FALSE(Sync());
        onTick = nullptr;
        EXPECT_TRUE(downloader->CheckDownloadFail());
        EXPECT_EQ(c.failure.type, downloader->GetFailure().type);
        EXPECT_EQ(c.failure.text, downloader->GetFailure().text);
        EXPECT_TRUE(downloader->GetIsDownloading()); // the sync never completes
        EXPECT_LT(downloader->GetProgress(), 100.0f);
        // The failed file keeps its version 7 content, and the local version is not moved to 8.
        EXPECT_EQ("second file", ReadFile(Game() / "b.txt"));
        EXPECT_EQ(7u, LocalMap("local_version.json")["version"]);
        ExpectLocalMapVouchesOnlyForWhatIsOnDisk();

        // The server mends it; a new sync on the same downloader gets it.
        changed = pack;
        changed.version = 8;
        changed.files["b.txt"] = "second file, changed";
        changed.files["a.txt"] = "first file, changed";
        Serve(changed);
        // The same downloader syncs again without a new version check, and succeeds.
        ASSERT_TRUE(Sync());
        EXPECT_FALSE(downloader->CheckDownloadFail());
        EXPECT_FALSE(downloader->GetFailure());
        EXPECT_EQ("second file, changed", ReadFile(Game() / "b.txt"));
        EXPECT_EQ("first file, changed", ReadFile(Game() / "a.txt"));
        EXPECT_EQ(8u, LocalMap("local_version.json")["version"]);
    }
}

TEST_F(CRCDownloaderSlowTest, AFailedMapStopsTheSyncBeforeAnyFile)
{
    struct Case
    {
        const char* file;
        std::string body;
        int status;
        CRCDownloader::FailureType failure;
    };
    const Case cases[] = {
        {"description.json", "", 500, CRCDownloader::FAILURE_FETCH},
        {"description.json", "{\"pak.dat\":", 200, CRCDownloader::FAILURE_PARSE},
        {"big_data_crc.json", "", 404, CRCDownloader::FAILURE_FETCH},
        {"big_data_crc.json", R"({"pak.dat":-5})", 200, CRCDownloader::FAILURE_PARSE},
        {"crc_map.json", "", 503, CRCDownloader::FAILURE_FETCH},
        {"crc_map.json", R"({"a.txt":"123"})", 200, CRCDownloader::FAILURE_PARSE},
        // Parsed without recursion, and refused past 64 levels.
        {"crc_map.json", Nested(18000), 200, CRCDownloader::FAILURE_PARSE},
    };
    // Fetch failures and parse failures have fixed texts after the name of the map file.
    const auto text = [](const Case& c) {
        return std::string(c.file) + (c.failure == CRCDownloader::FAILURE_FETCH
                                             ? " could not be fetched"
                                             : " is no object of unsigned 32-bit numbers");
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " " + c.body.substr(0, 40) + " " + std::to_string(c.status));
        downloader = std::make_shared<CRCDownloader>();
        Serve(SamplePack());
        ASSERT_TRUE(CheckVersion());
        // Only the named map is replaced after the version check. The sync must fail before any
        // data file and before writing a local map.
        Route(c.file, c.body, c.status);
        EXPECT_FALSE(Sync());
        EXPECT_TRUE(downloader->CheckDownloadFail());
        EXPECT_EQ(c.failure, downloader->GetFailure().type);
        EXPECT_EQ(text(c), downloader->GetFailure().text);
        EXPECT_TRUE(Fetched().empty());
        EXPECT_FALSE(fs::exists(Game() / "local_crc_map.json"));
    }
}

TEST_F(CRCDownloaderSlowTest, AVersionCheckFailsOnABadAnswerAndCanBeRetried)
{
    struct Case
    {
        std::string body;
        int status;
        CRCDownloader::FailureType failure;
    };
    const Case cases[] = {
        {R"({"version":-1,"Count":2})", 200, CRCDownloader::FAILURE_PARSE},
        {"not json", 200, CRCDownloader::FAILURE_PARSE},
        {"", 500, CRCDownloader::FAILURE_FETCH},
        {Nested(18000), 200, CRCDownloader::FAILURE_PARSE},
    };
    const auto text = [](const Case& c) {
        return c.failure == CRCDownloader::FAILURE_FETCH ? "version.json could not be fetched"
                                                         : "version.json is no object of unsigned 32-bit numbers";
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body.substr(0, 40) + " " + std::to_string(c.status));
        fs::remove_all(Game());
        Serve(SamplePack());
        // Only version.json is spoiled. After Serve restores it, the same downloader must succeed
        // and clear its failure.
        Route("version.json", c.body, c.status);
        EXPECT_FALSE(CheckVersion());
        EXPECT_EQ(c.failure, downloader->GetFailure().type);
        EXPECT_EQ(text(c), downloader->GetFailure().text);
        EXPECT_FALSE(downloader->GetIsVersionDownload("Game"));
        EXPECT_FALSE(fs::exists(Game() / "version.json"));

        Serve(SamplePack());
        EXPECT_TRUE(CheckVersion());
        EXPECT_FALSE(downloader->GetFailure());
        EXPECT_TRUE(fs::exists(Game() / "version.json"));
    }
}

TEST_F(CRCDownloaderSlowTest, ACountTheFilesDoNotReachEndsTheSyncAsFailed)
{
    struct Case
    {
        const char* what;
        std::uint32_t count;
        std::map<std::string, std::string> files;
        bool completes;
        std::string failure;
    };
    const Case cases[] = {
        {"Count 5, four files", 5, {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}, false,
            "4 files verified, \"Count\" is 5"},
        {"Count 2, no files", 2, {}, false, "0 files verified, \"Count\" is 2"},
        {"Count 0, no files", 0, {}, true, ""},
        {"Count 1, two files", 1, {{"1", "a"}, {"2", "b"}}, true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(Game());
        downloader = std::make_shared<CRCDownloader>();
        Pack pack;
        pack.count = c.count;
        pack.files = c.files;
        Serve(pack);
        ASSERT_TRUE(CheckVersion());
        EXPECT_EQ(c.completes, Sync());
        // Unlike a CRC failure, an incomplete sync is no longer downloading.
        EXPECT_FALSE(downloader->GetIsDownloading());
        EXPECT_EQ(!c.completes, downloader->CheckDownloadFail());
        EXPECT_EQ(c.completes ? CRCDownloader::FAILURE_NONE : CRCDownloader::FAILURE_INCOMPLETE,
            downloader->GetFailure().type);
        EXPECT_EQ(c.failure, downloader->GetFailure().text);
        EXPECT_EQ(c.files.size(), Fetched().size());
        for (const auto& [name, body] : c.files)
            EXPECT_EQ(body, ReadFile(Game() / name));
        // local_version.json is written only when the sync completes.
        EXPECT_EQ(c.completes, fs::exists(Game() / "local_version.json"));
    }
}

TEST_F(CRCDownloaderSlowTest, UnreadableLocalMapsCountAsAbsent)
{
    Pack pack = SamplePack();
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());

    std::string map = ReadFile(Game() / "local_crc_map.json");
    // Half a map and a non-JSON version file are read as no local state at all, so all nine files
    // are fetched again.
    WriteFile(Game() / "local_crc_map.json", map.substr(0, map.size() / 2));
    WriteFile(Game() / "local_version.json", "garbage");
    downloader = std::make_shared<CRCDownloader>();
    ASSERT_TRUE(CheckVersion());
    EXPECT_FALSE(downloader->GetIsVersionSame("Game"));
    EXPECT_TRUE(fs::exists(Game() / "version.json"));

    ASSERT_TRUE(Sync());
    EXPECT_EQ(pack.files.size(), Fetched().size());
    EXPECT_EQ(7u, LocalMap("local_version.json")["version"]);
    EXPECT_EQ(4u, LocalMap("local_crc_map.json").size());
}

TEST_F(CRCDownloaderSlowTest, AFileTheLocalMapListsButThatIsGoneIsFetchedAgain)
{
    Serve(SamplePack());
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());
    // Deleting a listed file makes the next sync fetch it again, along with the parts, which are
    // always fetched.
    fs::remove(Game() / "maps/level1.bin");

    ASSERT_TRUE(Sync());
    std::set<std::string> expected = PartNames();
    expected.insert("maps/level1.bin");
    EXPECT_EQ(expected, Fetched());
    EXPECT_EQ(std::string(5000, 'L'), ReadFile(Game() / "maps/level1.bin"));
}

TEST_F(CRCDownloaderSlowTest, AJoinedFileThatDoesNotMatchItsCrcLeavesTheOldOneAndTheParts)
{
    Pack pack = SamplePack();
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());

    pack.version = 8;
    // The part changes while big_data_crc.json keeps the CRC of the old join, so the join is
    // refused.
    pack.files["pak_2.7z"] = "PART-TWO, other|";
    Serve(pack); // the big data map still names the old CRC
    ASSERT_TRUE(CheckVersion());
    EXPECT_FALSE(Sync());
    EXPECT_TRUE(downloader->CheckDownloadFail());
    EXPECT_EQ(CRCDownloader::FAILURE_FINALIZE, downloader->GetFailure().type);
    EXPECT_TRUE(downloader->GetFailure().text.starts_with("pak.dat joined has the CRC-32"))
        << downloader->GetFailure().text;
    EXPECT_TRUE(downloader->GetIsDownloading());
    EXPECT_EQ("PART-ONE|PART-TWO|PART-THREE", ReadFile(Game() / "pak.dat"));
    EXPECT_EQ("PART-TWO, other|", ReadFile(Game() / "pak_2.7z"));
    // The downloaded part stays on disk and is listed in the local map with its own CRC.
    EXPECT_EQ(Crc("PART-TWO, other|"), LocalMap("local_crc_map.json")["pak_2.7z"]);
    EXPECT_EQ(7u, LocalMap("local_version.json")["version"]);
}

TEST_F(CRCDownloaderSlowTest, NamesAreAskedForAsPathsThatNoCharacterCanBend)
{
    Pack pack;
    pack.files = {{"notes #1?.txt", "notes"}, {"100%.txt", "full"}, {"dir/plain-name_1.txt", "plain"}};
    Serve(pack);
    // Extra routes answer at the encoded paths: a space becomes %20, "#" %23, "?" %3F and "%" %25.
    // Slashes, "-" and "_" stay as they are.
    for (const auto& [path, body] :
        std::map<std::string, std::string>{{"notes%20%231%3F.txt", "notes"}, {"100%25.txt", "full"}})
    {
        HttpReply reply;
        reply.body = body;
        server.Route("GET", "/pack/windows/data/" + path, reply);
    }
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());
    std::set<std::string> expected{"notes%20%231%3F.txt", "100%25.txt", "dir/plain-name_1.txt"};
    EXPECT_EQ(expected, Fetched());
    // The files are stored under the names from the map, not the encoded ones.
    EXPECT_EQ("notes", ReadFile(Game() / "notes #1?.txt"));
    EXPECT_EQ("full", ReadFile(Game() / "100%.txt"));
}

TEST_F(CRCDownloaderSlowTest, NamesFromTheMapsThatLeaveTheGameFolderFailTheSyncBeforeAnyFile)
{
    fs::path outside = m_root / "writable" / "outside.txt";
    fs::path elsewhere = m_root / "elsewhere";
    struct Case
    {
        std::string what;
        std::function<void(Pack&)> spoil;
        std::string failure;
    };
    const std::string crcMapNames = "crc_map.json names a file outside the game folder: ";
    // Every form of name is refused before any fetch. An empty name gives the prefix alone as its
    // text.
    const Case cases[] = {
        {"a parent step", [](Pack& pack) { pack.files["../outside.txt"] = "x"; }, crcMapNames + "../outside.txt"},
        {"a parent step inside the name", [](Pack& pack) { pack.files["dir/../../outside.txt"] = "x"; },
            crcMapNames + "dir/../../outside.txt"},
        {"an absolute name", [&](Pack& pack) { pack.files[outside.string()] = "x"; }, crcMapNames + outside.string()},
        {"a backslash", [](Pack& pack) { pack.files["dir\\..\\..\\outside.txt"] = "x"; },
            crcMapNames + "dir\\..\\..\\outside.txt"},
        {"a drive letter", [](Pack& pack) { pack.files["C:outside.txt"] = "x"; }, crcMapNames + "C:outside.txt"},
        {"an empty name", [](Pack& pack) { pack.files[""] = "x"; }, crcMapNames},
        {"a folder", [](Pack& pack) { pack.files["dir/"] = "x"; }, crcMapNames + "dir/"},
        {"a link out of the folder", [](Pack& pack) { pack.files["link/outside.txt"] = "x"; },
            crcMapNames + "link/outside.txt"},
        {"a large file out of the folder",
            [](Pack& pack) {
                // A joined name from description.json is checked too, and its text names that map.
                pack.description["../outside.dat"] = 1;
                pack.files["../outside_1.7z"] = "x";
            },
            "description.json names a file outside the game folder: ../outside.dat"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(Game());
        fs::create_directories(Game());
        fs::create_directories(elsewhere);
        // The link inside the game folder leads to `elsewhere`, which must stay empty.
        fs::create_directory_symlink(elsewhere, Game() / "link");
        downloader = std::make_shared<CRCDownloader>();
        Pack pack;
        pack.files = {{"a.txt", "inside"}};
        c.spoil(pack);
        Serve(pack);
        ASSERT_TRUE(CheckVersion());
        EXPECT_FALSE(Sync());
        EXPECT_TRUE(downloader->CheckDownloadFail());
        EXPECT_EQ(CRCDownloader::FAILURE_NAME, downloader->GetFailure().type);
        EXPECT_EQ(c.failure, downloader->GetFailure().text);
        EXPECT_TRUE(Fetched().empty());
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(m_root / "writable" / "outside.dat"));
    }
}

// Files are written through the engine, which follows no link below the
// writable folder: a folder of the game that became a link while its file
// came (the server makes it before it answers), even one leading to another
// place inside, gets nothing, and the sync fails.
TEST_F(CRCDownloaderSlowTest, AFolderThatBecameALinkWhileItsFileCameGetsNothing)
{
    Pack pack;
    pack.files = {{"maps/level1.bin", "level"}};
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    fs::create_directories(Game() / "real");
    // The handler creates the link just before it answers. The folder thus becomes a link after
    // the sync has started.
    server.Route("GET", "/pack/windows/data/maps/level1.bin", [&](const TestSupport::HttpRequestRecord&) {
        fs::create_directory_symlink(Game() / "real", Game() / "maps");
        HttpReply reply;
        reply.body = "level";
        return reply;
    });
    EXPECT_FALSE(Sync());
    EXPECT_EQ(CRCDownloader::FAILURE_WRITE, downloader->GetFailure().type);
    EXPECT_EQ("maps/level1.bin could not be written", downloader->GetFailure().text);
    EXPECT_TRUE(fs::is_empty(Game() / "real"));
}

TEST_F(CRCDownloaderSlowTest, AGameNameThatLeavesTheWritableFolderIsRefused)
{
    Serve(SamplePack());
    for (const char* game : {"../Other", "/tmp/Other", "Game/../../Other", ""})
    {
        SCOPED_TRACE(game);
        downloader->CheckVersion(Base(), game, false);
        EXPECT_TRUE(downloader->CheckDownloadFail());
        const std::string failure = "no game folder for \"" + std::string(game) + "\"";
        EXPECT_EQ(CRCDownloader::FAILURE_GAME_FOLDER, downloader->GetFailure().type);
        EXPECT_EQ(failure, downloader->GetFailure().text);
        downloader->Start(Base(), game);
        EXPECT_TRUE(downloader->CheckDownloadFail());
        EXPECT_EQ(CRCDownloader::FAILURE_GAME_FOLDER, downloader->GetFailure().type);
        EXPECT_EQ(failure, downloader->GetFailure().text);
        EXPECT_FALSE(downloader->GetIsDownloading());
    }
    Settle();
    EXPECT_EQ(0u, server.RequestCount());
    EXPECT_FALSE(fs::exists(m_root / "Other"));
    // A script's backslash is a separator.
    ASSERT_TRUE(CheckVersion(false, "Games\\Kesh"));
    EXPECT_TRUE(fs::exists(m_root / "writable" / "Games" / "Kesh" / "version.json"));
}

TEST_F(CRCDownloaderSlowTest, WipingLeavesFilesOutsideTheGameFolderAlone)
{
    Pack pack = SamplePack();
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    ASSERT_TRUE(Sync());
    fs::create_directories(m_root / "elsewhere");
    fs::create_directory_symlink(m_root / "elsewhere", Game() / "link");
    WriteFile(m_root / "writable" / "victim.txt", "keep");
    WriteFile(m_root / "elsewhere" / "victim.txt", "keep");
    UnsignedMap local = LocalMap("local_crc_map.json");
    // Forged entries point above the game folder and through a link out of it. The wipe must not
    // follow either.
    local["../victim.txt"] = 1;
    local["link/victim.txt"] = 2;
    WriteFile(Game() / "local_crc_map.json", Json(local));

    pack.version = 8;
    Serve(pack);
    ASSERT_TRUE(CheckVersion(true));
    EXPECT_FALSE(fs::exists(Game() / "a.txt"));
    EXPECT_EQ("keep", ReadFile(m_root / "writable" / "victim.txt"));
    EXPECT_EQ("keep", ReadFile(m_root / "elsewhere" / "victim.txt"));
}

TEST_F(CRCDownloaderSlowTest, ARestartedSyncDropsWhatTheAbandonedOneLeftBehind)
{
    Pack pack = SamplePack();
    Serve(pack);
    ASSERT_TRUE(CheckVersion());
    downloader->Start(Base(), "Game");
    // The version, the three maps and a first file.
    ASSERT_TRUE(TickUntil([&] { return server.RequestCount() >= 5; }));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(100.0f, downloader->GetProgress());
    EXPECT_EQ("PART-ONE|PART-TWO|PART-THREE", ReadFile(Game() / "pak.dat"));
    EXPECT_EQ(4u, LocalMap("local_crc_map.json").size());
}

TEST_F(CRCDownloaderSlowTest, AScriptMayDropItsDownloaderInTheMiddleOfASync)
{
    Serve(SamplePack());
    ASSERT_TRUE(CheckVersion());
    downloader->Start(Base(), "Game");
    ASSERT_TRUE(TickUntil([&] { return server.RequestCount() >= 6; }));
    // The downloader is released while fetches are open. Settling twice lets their answers arrive
    // with no owner; the test has no assertion and passes when nothing crashes or hangs.
    downloader.reset();
    Settle();
    Settle();
}
}
