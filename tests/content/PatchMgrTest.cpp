#include "Selvane/PatchMgr.h"
#include "HeldPlacing.h"
#include "TableRows.h"

#include "Quorvel/PlatformCompFactory.h"
#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/DebugComp.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/DownloadMgr.h"
#include "Selvane/Environment.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"
#include "Selvane/ResourceManager.h"
#include "Selvane/SqliteComp.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/ContentFolderBuilder.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/LuaChunks.h"
#include "TestSupport/TraceCapture.h"
#include "TestSupport/UnremovableFile.h"

#include "Orrin/TickCount.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Selvane::PatchMgr;
using TestSupport::ContentFolderBuilder;
using TestSupport::HttpReply;
using TestSupport::HttpTestServer;
using TestSupport::ZipEntry;

// The content components over a scratch installation, as the client makes
// them: the request queue, the environment (testing, whose content host is
// the test server), the file manager, the device utility, the databases and
// the patch manager.
class ContentFactory : public Quorvel::PlatformCompFactory
{
public:
    explicit ContentFactory(Selvane::ContentHosts hosts) : PlatformCompFactory(hosts), m_hosts(std::move(hosts)) {}

    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        std::shared_ptr<Selvane::IComp> comp;
        switch (id)
        {
        case Selvane::COMP_DEVICE_UTILITY:
            comp = std::make_shared<Selvane::DeviceUtility>();
            break;
        case Selvane::COMP_RESOURCE_MANAGER:
            comp = std::make_shared<Selvane::ResourceManager>();
            break;
        case Selvane::COMP_ENVIRONMENT:
            comp = std::make_shared<Selvane::Environment>(m_hosts);
            break;
        case Selvane::COMP_FILE_MANAGER:
            comp = std::make_shared<Selvane::FileManager>();
            break;
        case Selvane::COMP_PATCH_MGR:
            comp = std::make_shared<PatchMgr>();
            break;
        case Selvane::COMP_SQLITE:
            comp = std::make_shared<Selvane::SqliteComp>();
            break;
        default:
            return {};
        }
        return {comp, GroupOf(id)};
    }

private:
    Selvane::ContentHosts m_hosts;
};

constexpr const char* Version = "1.3.0";
constexpr int VersionCode = 1003000;
// Where the test server keeps the scene data of the installed version.
constexpr const char* DataPath = "/Game/Kesh_mobile_test/data/1.3.0/";

class PatchMgrSlowTest : public ::testing::Test
{
protected:
    PatchMgrSlowTest()
        : m_folder(
              fs::path(::testing::TempDir()) / ("patchmgr-" + std::to_string(getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "install");
        fs::create_directories(m_folder / "writable");
        fs::create_directories(m_folder / "server");
        m_currentFolder = fs::current_path();
        fs::current_path(m_folder / "install");
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths({Install()});
        files->setWritablePath(Writable());

        Write("install/SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
        Write("writable/AndroidManifest.xml",
            std::string("<manifest package=\"example.velmora\" android:versionName=\"") + Version + "\"/>");
        WriteSettings("");
        server.ServeFolder("/", m_folder / "server");
    }

    ~PatchMgrSlowTest() override
    {
        patchMgr.reset();
        m_engine.Stop();
        fs::current_path(m_currentFolder);
        fs::remove_all(m_folder);
    }

    // The settings the installation ships and the environment downloads;
    // extra elements go into the testing section.
    void WriteSettings(const std::string& extra)
    {
        std::string settings = "<Settings><testing>\n"
                               "  <gameId>77</gameId>\n"
                               "  <currentVersionCheck>" +
                               server.Url("/version/%s/%s/%s.xml") +
                               "</currentVersionCheck>\n"
                               "  <platformStatus>" +
                               server.Url("/status.xml") + "</platformStatus>\n" + extra + "</testing></Settings>\n";
        Write("install/SelvaneLua/Setting.xml", settings);
        Write(std::string("server") + DataPath + "Selvane/SelvaneLua/Setting.xml", settings);
    }

    // Starts the framework and waits for the patch manager; the scripts'
    // callback table "cb" appends every result to "results" and every
    // progress report to "progress".
    void StartFramework()
    {
        Selvane::ContentHosts hosts;
        hosts.content = hosts.test = hosts.cloudTest = server.Url("");
        hosts.backup = server.Url("/backup");
        Selvane::Baal::GetInstance()->Start(std::make_shared<ContentFactory>(hosts));
        L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
        ASSERT_TRUE(FramesUntil(
            [] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_PATCH_MGR); }));
        patchMgr = Selvane::FindComp<PatchMgr>(Selvane::COMP_PATCH_MGR);
        ASSERT_EQ("", Run(R"(
            pm = Selvane.GetPatchMgr()
            results = {}
            progress = {}
            local function record(kind)
                return function(self, scene, ok, upToDate, reason)
                    results[#results + 1] = kind .. " " .. scene .. " " .. tostring(ok) .. " " .. tostring(upToDate) .. " " .. reason
                end
            end
            cb = {
                OnGameVersionResoult = record("check"),
                OnResult = record("download"),
                OnWin32AppVersionDataResult = record("appcheck"),
                OnWin32AppDataResult = record("appdownload"),
                OnProgress = function(self, scene, percent) progress[#progress + 1] = percent end,
                OnVersionResoult = function(self, ok) results[#results + 1] = "version " .. tostring(ok) end,
                OnPlatformResoult = function(self, ok) results[#results + 1] = "platform " .. tostring(ok) end,
            }
            function last() return results[#results] end
        )"));
    }

    // Runs the Lua call that starts a request and frames until its result
    // arrives; the result line, or what went wrong ("no result" only for a
    // hang: a sync over a hostile name takes many seconds under
    // ThreadSanitizer on loaded cores).
    std::string Request(const std::string& call, std::chrono::milliseconds timeout = TestSupport::kHangBound)
    {
        std::string before = Eval("#results");
        std::string started = Eval(call);
        if (started != "true")
            return "not started: " + started;
        if (!FramesUntil([&] { return Eval("#results") != before; }, timeout))
            return "no result";
        return Eval("last()");
    }

    static bool FramesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = TestSupport::kHangBound)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            cocos2d::Director::getInstance()->mainLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            cocos2d::Director::getInstance()->mainLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    void Write(const std::string& relative, const std::string& content)
    {
        fs::path path = m_folder / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string Read(const std::string& relative) const
    {
        std::ifstream in(m_folder / relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    bool Exists(const std::string& relative) const { return fs::exists(m_folder / relative); }

    // The folder of a scene's content on the server.
    ContentFolderBuilder Folder(const std::string& remoteDir, const std::string& folder)
    {
        return ContentFolderBuilder(m_folder / "server" / (std::string(DataPath).substr(1) + remoteDir) / folder);
    }

    std::size_t RequestsFor(const std::string& path) const
    {
        std::size_t count = 0;
        for (const auto& request : server.Requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // A map whose one member nests that many arrays.
    static std::string Nested(std::size_t levels)
    {
        return R"({"/keep.txt":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    }

    // Every file below the folder, relative, in order.
    std::vector<std::string> FilesBelow(const std::string& relative) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_folder / relative))
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), m_folder / relative).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The rows of the patch manager's table, "scene=code".
    std::vector<std::string> RecordedVersions() const
    {
        return TableRows((m_folder / "writable/sql/PatchManager.db").string(),
            "SELECT SceneId, VersionCode FROM LastUpdateVersion ORDER BY SceneId");
    }

    std::string Install() const { return (m_folder / "install").string() + "/"; }
    std::string Writable() const { return (m_folder / "writable").string() + "/"; }

    HttpTestServer server;
    std::shared_ptr<PatchMgr> patchMgr;
    lua_State* L = nullptr;
    fs::path m_folder;

private:
    TestSupport::HeadlessEngine m_engine;
    fs::path m_currentFolder;
};

TEST_F(PatchMgrSlowTest, ASceneWithTwoFoldersIsCheckedDownloadedAndRecorded)
{
    auto art = Folder("Selvane", "GameArt");
    art.AddFile("/title.png", std::string(5000, 'p'));
    art.AddFile("/fonts/main.ttf", "font bytes");
    art.WriteMap("VersionV2.json");
    auto rules = Folder("Selvane", "GameLua");
    rules.AddZip("/rules.zip", {{"Rules/Main.lua", "return 1"}, {"Rules/Data/Table.lua", "return {}"}});
    rules.AddFile("/notes.txt", "notes");
    rules.WriteMap("VersionV2.json");
    StartFramework();

    ASSERT_EQ("", Run("pm:AddSceneRequireData(5, 'Selvane', 'GameArt', true)\n"
                      "pm:AddSceneRequireData(5, 'Selvane', 'GameLua', 1)"));
    EXPECT_EQ("false", Eval("pm:IsExistGameData(5)"));

    EXPECT_EQ("check 5 true false 0", Request("pm:CheckSceneVersionData2(5, cb, '/VersionV2.json')"));
    EXPECT_EQ("-1", Eval("pm:GetCurrentDonwloadSceneId()"));
    EXPECT_EQ(1u, RequestsFor(std::string(DataPath) + "Selvane/GameArt/VersionV2.json"));
    EXPECT_EQ(1u, RequestsFor(std::string(DataPath) + "Selvane/GameLua/VersionV2.json"));
    // Not complete yet: nothing recorded.
    EXPECT_EQ(std::vector<std::string>{}, RecordedVersions());

    ASSERT_EQ("", Run("progress = {}"));
    EXPECT_EQ("download 5 true true 0", Request("pm:DownloadSceneData(5, cb)"));
    EXPECT_EQ(std::string(5000, 'p'), Read("writable/GameArt/title.png"));
    EXPECT_EQ("font bytes", Read("writable/GameArt/fonts/main.ttf"));
    EXPECT_EQ("return 1", Read("writable/GameLua/Rules/Main.lua"));
    EXPECT_EQ("return {}", Read("writable/GameLua/Rules/Data/Table.lua"));
    EXPECT_EQ("notes", Read("writable/GameLua/notes.txt"));
    // The archive is gone once extracted, and nothing is left half done.
    EXPECT_EQ((std::vector<std::string>{
                  "LocalVersionV2.json", "Rules/Data/Table.lua", "Rules/Main.lua", "VersionV2.json", "notes.txt"}),
        FilesBelow("writable/GameLua"));

    // Progress: every tick of the download, never backwards, ending at 100.
    int reports = std::stoi(Eval("#progress"));
    EXPECT_GT(reports, 1);
    EXPECT_EQ("true", Eval("(function() for i = 2, #progress do if progress[i] < progress[i - 1] then return false "
                           "end end return true end)()"));
    EXPECT_EQ("100", Eval("progress[#progress]"));
    EXPECT_EQ("100", Eval("pm:GetPercentage()"));

    // The scene's version is recorded, in the database and in memory.
    EXPECT_EQ(std::vector<std::string>{"5=" + std::to_string(VersionCode)}, RecordedVersions());
    EXPECT_EQ("true", Eval("pm:IsExistGameData(5)"));
    EXPECT_EQ("true", Eval("pm:IsDownloadBefore(5.0)"));

    // The sync leaves the local maps as they were: a new check compares with
    // the stored maps, asking the server for nothing, and finds the same
    // files to fetch until the scripts bring the local maps up to date.
    std::size_t requests = server.RequestCount();
    EXPECT_EQ("{}\n", Read("writable/GameArt/LocalVersionV2.json"));
    EXPECT_EQ("check 5 true false 0", Request("pm:CheckSceneVersionData2(5, cb, '/VersionV2.json')"));
    EXPECT_EQ(requests, server.RequestCount());
    for (const char* folder : {"GameArt", "GameLua"})
        Write("writable/" + std::string(folder) + "/LocalVersionV2.json",
            Read("writable/" + std::string(folder) + "/VersionV2.json"));
    EXPECT_EQ("check 5 true true 0", Request("pm:CheckSceneVersionData2(5, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 5 true true 0", Request("pm:DownloadSceneData(5, cb)"));
    EXPECT_EQ(requests, server.RequestCount());
}

// A script starts the download from the check's result callback: the new
// request keeps its scene and its own callbacks, which the finished check
// does not call, and runs to its own end.
TEST_F(PatchMgrSlowTest, ARequestStartedFromAResultCallbackRunsToItsOwnEnd)
{
    auto art = Folder("Selvane", "GameArt");
    art.AddFile("/title.png", "picture");
    art.WriteMap("VersionV2.json");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(5, 'Selvane', 'GameArt', true)\n"
                      "chained = {\n"
                      "  OnProgress = function() end,\n"
                      "  OnGameVersionResoult = function(self, scene, ok, upToDate, reason)\n"
                      "    cb.OnGameVersionResoult(self, scene, ok, upToDate, reason)\n"
                      "    started = pm:DownloadSceneData(scene, cb)\n"
                      "  end,\n"
                      "}"));

    EXPECT_EQ("check 5 true false 0", Request("pm:CheckSceneVersionData2(5, chained, '/VersionV2.json')"));
    EXPECT_EQ("true", Eval("started"));
    EXPECT_EQ("5", Eval("pm:GetCurrentDonwloadSceneId()"));
    ASSERT_TRUE(FramesUntil([this] { return Eval("#results") == "2"; }));
    EXPECT_EQ("download 5 true true 0", Eval("last()"));
    EXPECT_EQ("picture", Read("writable/GameArt/title.png"));
    EXPECT_EQ(std::vector<std::string>{"5=" + std::to_string(VersionCode)}, RecordedVersions());
}

// A request that a result callback starts owns nothing of the one that
// ended: not its folder result, not its retries.
TEST_F(PatchMgrSlowTest, ARequestStartedFromAResultCallbackStartsClean)
{
    auto five = Folder("Selvane", "Five");
    five.AddFile("/five.txt", "five");
    five.WriteMap("VersionV2.json");
    // Nothing to fetch in scene 6.
    Folder("Selvane", "Six").WriteMap("VersionV2.json");
    // Scene 7's file fails once, scene 8's always.
    auto seven = Folder("Selvane", "Seven");
    seven.AddFile("/seven.txt", "seven");
    seven.WriteMap("VersionV2.json");
    HttpReply once;
    once.body = "seven";
    once.failFirst = 1;
    once.failStatus = 404;
    server.Route("GET", std::string(DataPath) + "Selvane/Seven/seven.txt", once);
    auto eight = Folder("Selvane", "Eight");
    eight.List("/eight.txt", ContentFolderBuilder::Md5("eight"));
    eight.WriteMap("VersionV2.json");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(5, 'Selvane', 'Five', true)\n"
                      "pm:AddSceneRequireData(6, 'Selvane', 'Six', true)\n"
                      "pm:AddSceneRequireData(7, 'Selvane', 'Seven', true)\n"
                      "pm:AddSceneRequireData(8, 'Selvane', 'Eight', true)\n"
                      "function chained(field, nextCall)\n"
                      "  local t = { OnProgress = function() end }\n"
                      "  t[field] = function(self, scene, ok, upToDate, reason)\n"
                      "    cb[field](cb, scene, ok, upToDate, reason)\n"
                      "    started = nextCall()\n"
                      "  end\n"
                      "  return t\n"
                      "end"));
    const auto next = [this](const std::string& count) {
        return FramesUntil([&] { return Eval("#results") == count; }) ? Eval("last()") : "no result";
    };

    // Scene 5 is out of date, scene 6 is not.
    EXPECT_EQ("check 5 true false 0",
        Request("pm:CheckSceneVersionData2(5, chained('OnGameVersionResoult', function() return "
                "pm:CheckSceneVersionData2(6, cb, '/VersionV2.json') end), '/VersionV2.json')"));
    EXPECT_EQ("true", Eval("started"));
    EXPECT_EQ("check 6 true true 0", next("2"));

    // Downloaded, then checked again: the local map is the scripts' to bring
    // up to date, so the file is still to fetch.
    EXPECT_EQ("download 5 true true 0", Request("pm:DownloadSceneData(5, chained('OnResult', function() return "
                                                "pm:CheckSceneVersionData2(5, cb, '/VersionV2.json') end))"));
    EXPECT_EQ("check 5 true false 0", next("4"));
    EXPECT_EQ(1u, RequestsFor(std::string(DataPath) + "Selvane/Five/five.txt"));

    // Scene 7 needed one retry; scene 8, started from its result, still has
    // all of its own: its file is asked for four times.
    EXPECT_EQ("check 7 true false 0", Request("pm:CheckSceneVersionData2(7, cb, '/VersionV2.json')"));
    EXPECT_EQ("check 8 true false 0", Request("pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 7 true true 0",
        Request("pm:DownloadSceneData(7, chained('OnResult', function() return pm:DownloadSceneData(8, cb) end))"));
    EXPECT_EQ(2u, RequestsFor(std::string(DataPath) + "Selvane/Seven/seven.txt"));
    EXPECT_EQ("download 8 false false 9", next("8"));
    EXPECT_EQ(4u, RequestsFor(std::string(DataPath) + "Selvane/Eight/eight.txt"));
    EXPECT_EQ(0, patchMgr->GetRetryCount());
}

// Every way a folder can fail ends the request: the failed folder is tried
// again three times, in the phase it failed in, and then the request fails
// with the sync's reason. Files already in place stay whole.
TEST_F(PatchMgrSlowTest, FailuresEndTheRequestAfterThreeRetriesAndLeaveOldFilesWhole)
{
    auto content = Folder("Selvane", "Game");
    content.AddFile("/keep.txt", "server copy");
    StartFramework();
    Write("writable/Game/keep.txt", "old copy");
    Write("writable/Game/LocalVersionV2.json", "{\"/keep.txt\":\"" + ContentFolderBuilder::Md5("old copy") + "\"}");
    ASSERT_EQ("", Run("pm:AddSceneRequireData(8, 'Selvane', 'Game', true)"));
    const std::string mapPath = std::string(DataPath) + "Selvane/Game/VersionV2.json";

    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        // The request that fails, its result (a failed check leaves the
        // folder's result unknown, which counts as up to date), and the map
        // requests it made (the request queue tries each three times).
        const char* call;
        const char* result;
        std::size_t mapRequests;
    };
    const Case cases[] = {
        {"the map is missing on the server", [&] { fs::remove(content.Folder() / "VersionV2.json"); },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 4", 12},
        {"the map is no JSON", [&] { Write("server" + mapPath, "{\"/keep.txt\":"); },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 5", 4},
        // A stored map that cannot be used is fetched again by the retries.
        {"the map names a file outside the folder",
            [&] { Write("server" + mapPath, R"({"/keep.txt":"00","/../escape.txt":"00"})"); },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 5", 4},
        {"the map names a file by an absolute path", [&] { Write("server" + mapPath, R"({"//etc/x":"00"})"); },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 5", 4},
        {"the map names a file through a link leading out of the folder",
            [&] {
                fs::create_directories(m_folder / "outside");
                fs::create_directory_symlink(m_folder / "outside", m_folder / "writable/Game/out");
                Write("server" + mapPath, R"({"/out/evil.txt":"00"})");
            },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 5", 4},
        {"the map names a file in the sync's staging folder",
            [&] { Write("server" + mapPath, R"({"/.VersionSync/keep.txt":"00"})"); },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 5", 4},
        {"the map names a file with a backslash", [&] { Write("server" + mapPath, R"({"/..\\x":"00"})"); },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 5", 4},
        {"the local map is no JSON",
            [&] {
                content.WriteMap("VersionV2.json");
                Write("writable/Game/LocalVersionV2.json", "[broken");
            },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 7", 1},
        // Parsed without recursion, and refused past 64 levels.
        {"the map nests 18,000 levels", [&] { Write("server" + mapPath, Nested(18000)); },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 5", 4},
        {"the local map nests 18,000 levels",
            [&] {
                content.WriteMap("VersionV2.json");
                Write("writable/Game/LocalVersionV2.json", Nested(18000));
            },
            "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')", "check 8 false true 7", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(m_folder / "writable/Game/VersionV2.json");
        std::size_t before = RequestsFor(mapPath);
        c.setUp();
        EXPECT_EQ(c.result, Request(c.call));
        EXPECT_EQ(c.mapRequests, RequestsFor(mapPath) - before);
        EXPECT_EQ("false", Eval("pm:IsSuccess()"));
        EXPECT_EQ(0, patchMgr->GetRetryCount());
        EXPECT_EQ("old copy", Read("writable/Game/keep.txt"));
        EXPECT_FALSE(Exists("writable/escape.txt"));
        EXPECT_FALSE(Exists("outside/evil.txt"));
        EXPECT_NE("", Eval("pm:GetFailMessage()"));
        Write("writable/Game/LocalVersionV2.json", "{\"/keep.txt\":\"" + ContentFolderBuilder::Md5("old copy") + "\"}");
    }
    EXPECT_EQ(std::vector<std::string>{}, RecordedVersions());
}

// A stored map that cannot be used is deleted when its check fails, so the
// next check fetches the map again and the folder syncs once the server's map
// is whole. Kept, it would fail every later check of the folder for good: a
// check compares against the stored map without fetching it.
TEST_F(PatchMgrSlowTest, AStoredMapThatCannotBeUsedIsFetchedAgainByTheNextCheck)
{
    auto content = Folder("Selvane", "Game");
    content.AddFile("/a.txt", "a1");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(8, 'Selvane', 'Game', true)"));
    const std::string mapPath = std::string(DataPath) + "Selvane/Game/VersionV2.json";
    const char* check = "pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')";

    struct Case
    {
        const char* what;
        const char* map;
    };
    const Case cases[] = {
        {"no JSON", "{\"/a.txt\":"},
        {"a file outside the folder", R"({"/a.txt":"00","/../escape.txt":"00"})"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Write("server" + mapPath, c.map);
        EXPECT_EQ("check 8 false true 5", Request(check));
        EXPECT_FALSE(Exists("writable/Game/VersionV2.json"));

        content.WriteMap("VersionV2.json");
        const std::size_t before = RequestsFor(mapPath);
        EXPECT_EQ("check 8 true false 0", Request(check));
        EXPECT_EQ(1u, RequestsFor(mapPath) - before);
        EXPECT_EQ(content.MapText(), Read("writable/Game/VersionV2.json"));
        EXPECT_EQ("download 8 true true 0", Request("pm:DownloadSceneData(8, cb)"));
        EXPECT_EQ("a1", Read("writable/Game/a.txt"));
        EXPECT_FALSE(Exists("writable/escape.txt"));

        fs::remove(m_folder / "writable/Game/VersionV2.json");
        fs::remove(m_folder / "writable/Game/a.txt");
    }
}

// A content folder is the script's name for a folder below the writable
// folder: one that would lead elsewhere fails the request after its retries,
// and nothing is fetched or written for it, neither maps nor files.
TEST_F(PatchMgrSlowTest, ContentFoldersThatLeaveTheWritableFolderAreRefused)
{
    struct Case
    {
        const char* what;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"a parent folder", "../escaped"},
        {"a parent folder after a name", "Game/../../escaped"},
        {"a parent folder written with a backslash", "..\\escaped"},
        {"an absolute path", (m_folder / "escaped").string()},
        {"a drive letter", "C:escaped"},
        {"the writable folder itself", ""},
        {"a link leading out of the writable folder", "out/Game"},
    };
    fs::create_directories(m_folder / "outside");
    fs::create_directory_symlink(m_folder / "outside", m_folder / "writable/out");
    // Each relative folder is published where its name leads on the server.
    for (const auto& c : cases)
    {
        if (fs::path(c.folder).is_absolute())
            continue;
        auto published = Folder("Selvane", c.folder);
        published.AddFile("/escape.txt", "escaped");
        published.WriteMap("VersionV2.json");
    }
    StartFramework();
    int scene = 50;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string id = std::to_string(scene++);
        std::size_t requests = server.RequestCount();
        ASSERT_EQ("", Run("pm:AddSceneRequireData(" + id + ", 'Selvane', [[" + c.folder + "]], true)"));
        EXPECT_EQ(
            "check " + id + " false true 9", Request("pm:CheckSceneVersionData2(" + id + ", cb, '/VersionV2.json')"));
        EXPECT_NE(std::string::npos, Eval("pm:GetFailMessage()").find("not one below the writable folder"))
            << Eval("pm:GetFailMessage()");
        EXPECT_EQ("download " + id + " false true 9", Request("pm:DownloadSceneData(" + id + ", cb)"));
        EXPECT_EQ(requests, server.RequestCount());
        EXPECT_EQ("false", Eval("pm:IsExistGameData(" + id + ")"));
    }
    EXPECT_FALSE(Exists("escaped"));
    EXPECT_FALSE(Exists("writable/LocalVersionV2.json"));
    EXPECT_FALSE(Exists("writable/VersionV2.json"));
    EXPECT_FALSE(Exists("writable/escape.txt"));
    EXPECT_TRUE(fs::is_empty(m_folder / "outside"));
    EXPECT_EQ(std::vector<std::string>{}, RecordedVersions());

    // A folder below another is one below the writable folder too.
    auto nested = Folder("Selvane", "Art/Sub");
    nested.AddFile("/inside.txt", "inside");
    nested.WriteMap("VersionV2.json");
    ASSERT_EQ("", Run("pm:AddSceneRequireData(70, 'Selvane', 'Art/Sub', true)"));
    EXPECT_EQ("check 70 true false 0", Request("pm:CheckSceneVersionData2(70, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 70 true true 0", Request("pm:DownloadSceneData(70, cb)"));
    EXPECT_EQ("inside", Read("writable/Art/Sub/inside.txt"));
}

// Failures of the download phase: each file is checked before it replaces
// anything; the first failure of a sync is the one reported.
TEST_F(PatchMgrSlowTest, DownloadedFilesThatFailTheirCheckReplaceNothing)
{
    struct Case
    {
        const char* what;
        std::function<void(ContentFolderBuilder&)> publish;
        int reason;
    };
    const Case cases[] = {
        {"a file whose bytes differ from its digest",
            [](ContentFolderBuilder& folder) {
                folder.AddFile("/keep.txt", "server copy");
                folder.List("/keep.txt", ContentFolderBuilder::Md5("something else"));
            },
            8},
        {"an archive whose bytes differ from its digest",
            [](ContentFolderBuilder& folder) {
                folder.AddZip("/pack.zip", {{"keep.txt", "from the archive"}});
                folder.List("/pack.zip", ContentFolderBuilder::Md5("not the archive"));
            },
            8},
        {"an archive that is no archive",
            [](ContentFolderBuilder& folder) { folder.AddFile("/pack.zip", "PK but not really a zip"); }, 10},
        {"an archive with an entry leaving the folder",
            [](ContentFolderBuilder& folder) {
                folder.AddZip("/pack.zip", {{"keep.txt", "inside"}, {"../escape.txt", "outside"}});
            },
            10},
        {"a file the server does not have", [](ContentFolderBuilder& folder) { folder.List("/missing.txt", "00"); }, 9},
        // 20 entries on one 5 MB stream would unpack to 100 MB.
        {"an archive whose entries share one stream",
            [](ContentFolderBuilder& folder) {
                std::vector<TestSupport::CraftedEntry> entries;
                for (int i = 0; i < 20; ++i)
                    entries.push_back({"f" + std::to_string(10 + i) + ".bin", 0, {}});
                folder.AddFile("/pack.zip", TestSupport::CraftedZip({std::string(5 << 20, '\0')}, entries));
            },
            10},
    };
    StartFramework();
    int scene = 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string name = "Game" + std::to_string(scene);
        auto folder = Folder("Selvane", name);
        // Entries that replace the map's earlier ones come last; the map keeps the first of a name.
        ContentFolderBuilder published(folder.Folder());
        c.publish(published);
        auto entries = published.Entries();
        std::reverse(entries.begin(), entries.end());
        ContentFolderBuilder map(folder.Folder());
        for (const auto& [entry, md5] : entries)
            map.List(entry, md5);
        map.WriteMap("VersionV2.json", false);
        Write("writable/" + name + "/keep.txt", "old copy");

        ASSERT_EQ("", Run("pm:AddSceneRequireData(" + std::to_string(scene) + ", 'Selvane', '" + name + "', true)"));
        EXPECT_EQ("check " + std::to_string(scene) + " true false 0",
            Request("pm:CheckSceneVersionData2(" + std::to_string(scene) + ", cb, '/VersionV2.json')"));
        EXPECT_EQ("download " + std::to_string(scene) + " false false " + std::to_string(c.reason),
            Request("pm:DownloadSceneData(" + std::to_string(scene) + ", cb)"));
        EXPECT_EQ("old copy", Read("writable/" + name + "/keep.txt"));
        EXPECT_FALSE(Exists("writable/escape.txt"));
        EXPECT_FALSE(Exists("writable/" + name + "/.VersionSync"));
        EXPECT_FALSE(Exists("writable/" + name + "/pack.zip"));
        EXPECT_EQ("false", Eval("pm:IsExistGameData(" + std::to_string(scene) + ")"));
        EXPECT_FALSE(Exists("writable/" + name + "/f10.bin"));
        ++scene;
    }
}

// A staging folder that cannot be removed (a file in it held by another
// program) costs the sync nothing but is reported; the next sync that can
// removes it.
TEST_F(PatchMgrSlowTest, AStagingFolderThatCannotBeRemovedIsReported)
{
    auto folder = Folder("Selvane", "Game");
    folder.AddFile("/a.txt", "text");
    folder.WriteMap("VersionV2.json");
    Write("writable/Game/.VersionSync/held/file.tmp", "held");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(3, 'Selvane', 'Game', false)"));
    EXPECT_EQ("check 3 true false 0", Request("pm:CheckSceneVersionData2(3, cb, '/VersionV2.json')"));
    {
        TestSupport::UnremovableFile held(m_folder / "writable/Game/.VersionSync/held/file.tmp");
        if (!held.Held())
            GTEST_SKIP() << "no file can be held in place here";
        TestSupport::TraceCapture trace;
        EXPECT_EQ("download 3 true true 0", Request("pm:DownloadSceneData(3, cb)"));
        EXPECT_EQ("text", Read("writable/Game/a.txt"));
        EXPECT_EQ(3, trace.LevelOf("DownloadMgr: cannot remove " + Writable() + "Game/.VersionSync/: ")) << trace.All();
    }
    EXPECT_TRUE(Exists("writable/Game/.VersionSync/held/file.tmp"));

    folder.AddFile("/b.txt", "more text");
    folder.WriteMap("VersionV2.json");
    fs::remove(m_folder / "writable/Game/VersionV2.json"); // the next check fetches the new map
    EXPECT_EQ("check 3 true false 0", Request("pm:CheckSceneVersionData2(3, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 3 true true 0", Request("pm:DownloadSceneData(3, cb)"));
    EXPECT_EQ("more text", Read("writable/Game/b.txt"));
    EXPECT_FALSE(Exists("writable/Game/.VersionSync"));
}

// The local map is only ever made, never rewritten by a sync: after a
// download it is byte for byte what it was, and a new check finds the same
// file to fetch.
TEST_F(PatchMgrSlowTest, ASyncLeavesTheLocalMapAsItWas)
{
    auto folder = Folder("Selvane", "Game");
    folder.AddFile("/a.txt", "text");
    folder.WriteMap("VersionV2.json");
    const std::string local = R"({ "/b.txt": "0" })";
    Write("writable/Game/LocalVersionV2.json", local);
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(3, 'Selvane', 'Game', false)"));
    EXPECT_EQ("check 3 true false 0", Request("pm:CheckSceneVersionData2(3, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 3 true true 0", Request("pm:DownloadSceneData(3, cb)"));
    EXPECT_EQ("text", Read("writable/Game/a.txt"));
    EXPECT_EQ(local, Read("writable/Game/LocalVersionV2.json"));
    EXPECT_EQ("check 3 true false 0", Request("pm:CheckSceneVersionData2(3, cb, '/VersionV2.json')"));
    EXPECT_EQ(local, Read("writable/Game/LocalVersionV2.json"));
}

// Digests compare without regard to letter case, for archives and other files alike.
TEST_F(PatchMgrSlowTest, UpperCaseDigestsMatch)
{
    auto folder = Folder("Selvane", "Game");
    ContentFolderBuilder files(folder.Folder());
    files.AddFile("/a.txt", "text");
    files.AddZip("/b.zip", {{"b.txt", "packed"}});
    ContentFolderBuilder map(folder.Folder());
    for (const auto& [name, md5] : files.Entries())
    {
        std::string upper = md5;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        map.List(name, upper);
    }
    map.WriteMap("VersionV2.json", false);
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(3, 'Selvane', 'Game', false)"));
    EXPECT_EQ("check 3 true false 0", Request("pm:CheckSceneVersionData2(3, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 3 true true 0", Request("pm:DownloadSceneData(3, cb)"));
    EXPECT_EQ("text", Read("writable/Game/a.txt"));
    EXPECT_EQ("packed", Read("writable/Game/b.txt"));
}

TEST_F(PatchMgrSlowTest, DifferenceMapsBringOnlyWhatChanged)
{
    auto folder = Folder("Selvane", "Game");
    folder.AddFile("/a.txt", "a1");
    folder.AddFile("/b.txt", "b1");
    folder.WriteMap("VersionV2.json");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(4, 'Selvane', 'Game', true)"));
    EXPECT_EQ("check 4 true false 0", Request("pm:CheckSceneVersionData2(4, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 4 true true 0", Request("pm:DownloadSceneData(4, cb)"));

    // The server publishes b.txt anew with a difference map.
    ContentFolderBuilder diff(folder.Folder());
    diff.AddFile("/b.txt", "b2");
    diff.WriteMap("VersionV2_1_2.json");
    std::size_t before = server.RequestCount();
    EXPECT_EQ("check 4 true false 0", Request("pm:CheckSceneVersionData2(4, cb, '/VersionV2_1_2.json')"));
    EXPECT_EQ(diff.MapText(), Read("writable/Game/VersionV2Diff.json"));
    EXPECT_EQ("download 4 true true 0", Request("pm:DownloadSceneData(4, cb)"));
    std::vector<std::string> paths;
    for (const auto& request : server.Requests())
        paths.push_back(request.path);
    paths.erase(paths.begin(), paths.begin() + static_cast<long>(before));
    EXPECT_EQ((std::vector<std::string>{std::string(DataPath) + "Selvane/Game/VersionV2_1_2.json",
                  std::string(DataPath) + "Selvane/Game/b.txt"}),
        paths);
    EXPECT_EQ("a1", Read("writable/Game/a.txt"));
    EXPECT_EQ("b2", Read("writable/Game/b.txt"));

    // A plain map name while a full map is stored: compared without a
    // request, with the difference map (the local map, not rewritten by the
    // sync, still lacks b.txt's new text).
    before = server.RequestCount();
    EXPECT_EQ("check 4 true false 0", Request("pm:CheckSceneVersionData2(4, cb, '/VersionV2.json')"));
    EXPECT_EQ(before, server.RequestCount());

    // A newer full map, fetched where none is stored, replaces the difference map.
    fs::remove(m_folder / "writable/Game/VersionV2.json");
    ContentFolderBuilder full(folder.Folder());
    full.List("/a.txt", ContentFolderBuilder::Md5("a1"));
    full.AddFile("/b.txt", "b2");
    full.AddFile("/c.txt", "c1");
    full.WriteMap("VersionV2.json");
    EXPECT_EQ("check 4 true false 0", Request("pm:CheckSceneVersionData2(4, cb, '/VersionV2.json')"));
    EXPECT_FALSE(Exists("writable/Game/VersionV2Diff.json"));
    EXPECT_EQ("download 4 true true 0", Request("pm:DownloadSceneData(4, cb)"));
    EXPECT_EQ("c1", Read("writable/Game/c.txt"));
}

// A content file stops at the size its map gives, and a version map (held in
// memory) at its own limit: a server answering with 1 GiB has each transfer
// ended at once, and nothing in the folder changes.
TEST_F(PatchMgrSlowTest, AnswersPastTheirSizeEndAtOnce)
{
    constexpr std::uint64_t kMiB = 1u << 20;
    constexpr std::uint64_t socketSlack = 32 * kMiB;
    struct Case
    {
        const char* what;
        const char* file; // the file that is answered with 1 GiB
        bool announced;
        const char* result;
        std::size_t requests; // the tries of the file: of the request queue and the patch manager's retries
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"a file of 6 bytes, 1 GiB announced", "big.bin", true, "download 30 false false 9", 4, 6},
        {"a file of 6 bytes, 1 GiB without a length", "big.bin", false, "download 30 false false 9", 4, 6},
        {"the map, 1 GiB without a length", "VersionV2.json", false, "check 30 false true 4", 12, 16 * kMiB},
    };
    auto folder = Folder("Selvane", "Game");
    folder.AddFile("/big.bin", "6bytes");
    folder.WriteMap("VersionV2.json"); // "totalSize": 6
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(30, 'Selvane', 'Game', true)"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(m_folder / "writable/Game/VersionV2.json");
        Write("writable/Game/big.bin", "old copy");
        const std::string path = std::string(DataPath) + "Selvane/Game/" + c.file;
        HttpReply huge;
        huge.stream = TestSupport::HttpStream{1024 * kMiB};
        huge.closeDelimited = !c.announced;
        server.Route("GET", path, huge);
        const std::size_t before = RequestsFor(path);
        const auto streamed = server.StreamedBytes();
        std::string result = Request("pm:CheckSceneVersionData2(30, cb, '/VersionV2.json')");
        if (result == "check 30 true false 0")
            result = Request("pm:DownloadSceneData(30, cb)");
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.requests, RequestsFor(path) - before);
        EXPECT_LT(server.StreamedBytes() - streamed, c.requests * (c.limit + socketSlack));
        EXPECT_EQ("old copy", Read("writable/Game/big.bin"));
        EXPECT_FALSE(Exists("writable/Game/.VersionSync/big.bin"));
        server.Route("GET", path, [this, path](const TestSupport::HttpRequestRecord&) {
            HttpReply published;
            published.body = Read("server" + path);
            return published;
        });
    }
}

TEST_F(PatchMgrSlowTest, VersionAndPlatformChecksReadTheFirstChildOfTheAnswer)
{
    StartFramework();
    const std::string versionPath = "/version/77/257/0.xml";
    struct Case
    {
        const char* call;
        const char* path;
        HttpReply reply;
        const char* result;
        int reason;
    };
    auto reply = [](int status, std::string body) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    const Case cases[] = {
        {"pm:CheckVersion(cb)", "/version/77/257/0.xml", reply(200, "<Version><Client>1.3.0</Client></Version>"),
            "version true", 0},
        {"pm:CheckVersion(cb)", "/version/77/257/0.xml", reply(200, "<Version><Client>1.4.0</Client></Version>"),
            "version false", 2},
        {"pm:CheckVersion(cb)", "/version/77/257/0.xml", reply(200, "<Version><Client>1.3.0</Version>"),
            "version false", 1},
        {"pm:CheckVersion(cb)", "/version/77/257/0.xml", reply(200, "<Version/>"), "version false", 1},
        {"pm:CheckVersion(cb)", "/version/77/257/0.xml", reply(200, ""), "version false", 1},
        {"pm:CheckVersion(cb)", "/version/77/257/0.xml", reply(500, "<Version><Client>1.3.0</Client></Version>"),
            "version false", 1},
        {"pm:CheckPlatformStatus(cb)", "/status.xml", reply(200, "<Status><Code>0</Code></Status>"), "platform true",
            0},
        {"pm:CheckPlatformStatus(cb)", "/status.xml", reply(200, "<Status><Code>1</Code></Status>"), "platform false",
            3},
        {"pm:CheckPlatformStatus(cb)", "/status.xml", reply(404, ""), "platform false", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.call) + " " + c.reply.body);
        server.Route("GET", c.path, c.reply);
        EXPECT_EQ(c.result, Request(c.call));
        EXPECT_EQ(std::to_string(c.reason), Eval("pm:GetFailReason()"));
        EXPECT_EQ("true", Eval("pm:IsFinish()"));
    }
}

// A template from the settings that does not take the values is a failed
// request, not an exception out of the frame.
TEST_F(PatchMgrSlowTest, SettingTemplatesThatDoNotFitFailTheRequest)
{
    WriteSettings("<patchWithCDN2>" + server.Url("/data/%s/%s") + "</patchWithCDN2>\n");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(6, 'Selvane', 'Game', true)"));
    EXPECT_EQ("check 6 false true 4", Request("pm:CheckSceneVersionData2(6, cb, '/VersionV2.json')"));
    EXPECT_NE(std::string::npos, Eval("pm:GetFailMessage()").find("format=")) << Eval("pm:GetFailMessage()");
}

TEST_F(PatchMgrSlowTest, RequestsFollowTheStateRules)
{
    auto folder = Folder("Selvane", "Game");
    folder.AddFile("/a.txt", "a");
    folder.WriteMap("VersionV2.json");
    StartFramework();

    // One record per remote folder and folder; the first flag stays.
    ASSERT_EQ("", Run("pm:AddSceneRequireData(9, 'Selvane', 'Game', true)\n"
                      "pm:AddSceneRequireData(9, 'Selvane', 'Game', false)\n"
                      "pm:AddSceneRequireData(9, 'Other', 'Game', false)"));
    ASSERT_EQ(2u, patchMgr->GetSceneRequireData().at(9).size());
    EXPECT_TRUE(patchMgr->GetSceneRequireData().at(9)[0].trackProgress);
    ASSERT_EQ("", Run("pm:ClearAllRequireData()\n"
                      "pm:AddSceneRequireData(9, 'Selvane', 'Game', true)"));

    // A scene without records finishes at once, successful and up to date,
    // and is recorded.
    EXPECT_EQ("download 12 true true 0", Request("pm:DownloadSceneData(12, cb)"));
    EXPECT_EQ(std::vector<std::string>{"12=" + std::to_string(VersionCode)}, RecordedVersions());

    // While a check runs, no other request starts; stopping a check stops it.
    EXPECT_EQ("true", Eval("pm:CheckSceneVersionData2(9, cb, '/VersionV2.json')"));
    Frames(1);
    EXPECT_EQ("false", Eval("pm:DownloadSceneData(9, cb)"));
    EXPECT_EQ("false", Eval("pm:CheckVersion(cb)"));
    EXPECT_EQ("9", Eval("pm:GetCurrentDonwloadSceneId()"));
    ASSERT_EQ("", Run("pm:StopCheckSceneData()"));
    Frames(2);
    EXPECT_EQ("-1", Eval("pm:GetCurrentDonwloadSceneId()"));
    EXPECT_EQ("false", Eval("pm:IsFinish()"));

    // Stopping has no effect on a download.
    EXPECT_EQ("true", Eval("pm:DownloadSceneData(9, cb)"));
    Frames(1);
    ASSERT_EQ("", Run("pm:StopCheckSceneData()"));
    EXPECT_EQ("9", Eval("pm:GetCurrentDonwloadSceneId()"));
    ASSERT_TRUE(FramesUntil([&] { return Eval("pm:IsFinish()") == "true"; }));

    // A table without both functions still runs the request, silently.
    ASSERT_EQ("", Run("silent = { OnGameVersionResoult = cb.OnGameVersionResoult }"));
    std::string count = Eval("#results");
    EXPECT_EQ("true", Eval("pm:CheckSceneVersionData2(9, silent, '/VersionV2.json')"));
    Frames(1);
    ASSERT_TRUE(FramesUntil([&] { return Eval("pm:IsFinish()") == "true"; }));
    EXPECT_EQ(count, Eval("#results"));
    EXPECT_EQ("true", Eval("pm:IsSuccess()"));

    // A script error inside a callback does not escape the frame.
    ASSERT_EQ("", Run("broken = { OnResult = function() error('callback broke') end, OnProgress = function() end }"));
    EXPECT_EQ("true", Eval("pm:DownloadSceneData(9, broken)"));
    Frames(1);
    ASSERT_TRUE(FramesUntil([&] { return Eval("pm:IsFinish()") == "true"; }));
    Frames(2);
}

TEST_F(PatchMgrSlowTest, TheClientCheckEmptiesTheStagingFolderAndUsesSceneZero)
{
    Write("install/Kesh_WinClient/a.dat", "a");
    Write("install/Kesh_WinClient/b.dat", "b");
    Write("install/Kesh_WinClient/keep/c.dat", "c");
    // The client's own check names no map file: the map is the folder's address itself.
    auto folder = Folder("Client", "Kesh_WinClient");
    folder.AddFile("/game.bin", "new client");
    HttpReply map;
    map.body = folder.MapText();
    server.Route("GET", std::string(DataPath) + "Client/Kesh_WinClient", map);
    StartFramework();

    // Refused while another request runs: the staging folder stays as it is.
    HttpReply slow;
    slow.body = "{}";
    slow.delay = std::chrono::milliseconds(300);
    server.Route("GET", std::string(DataPath) + "Selvane/Slow/VersionV2.json", slow);
    ASSERT_EQ("", Run("pm:AddSceneRequireData(40, 'Selvane', 'Slow', true)"));
    EXPECT_EQ("true", Eval("pm:CheckSceneVersionData2(40, cb, '/VersionV2.json')"));
    Frames(2);
    EXPECT_EQ("false", Eval("pm:CheckAppVersion(cb)"));
    EXPECT_TRUE(Exists("install/Kesh_WinClient/a.dat"));
    ASSERT_TRUE(FramesUntil([&] { return Eval("pm:IsFinish()") == "true"; }));

    ASSERT_EQ("", Run("pm:AddSceneRequireData(0, 'Client', 'Kesh_WinClient', true)"));
    EXPECT_EQ("appcheck 0 true false 0", Request("pm:CheckAppVersion(cb)"));
    EXPECT_FALSE(Exists("install/Kesh_WinClient/a.dat"));
    EXPECT_FALSE(Exists("install/Kesh_WinClient/b.dat"));
    EXPECT_TRUE(Exists("install/Kesh_WinClient/keep/c.dat"));

    ASSERT_EQ("", Run("progress = {}"));
    EXPECT_EQ("appdownload 0 true true 0", Request("pm:DownloadAppData(cb)"));
    EXPECT_EQ("new client", Read("writable/Kesh_WinClient/game.bin"));
    EXPECT_EQ("100", Eval("progress[#progress]"));
    EXPECT_EQ("0", Eval("progress[1]"));
    EXPECT_EQ((std::vector<std::string>{"0=" + std::to_string(VersionCode), "40=" + std::to_string(VersionCode)}),
        RecordedVersions());
}

TEST_F(PatchMgrSlowTest, TheHandOverEndsTheRunAndStartsTheUpdaterOnceTheRunIsTornDown)
{
    StartFramework();
    auto* director = cocos2d::Director::getInstance();
    {
        // Without an updater the client says so, once, and goes on.
        TestSupport::TraceCapture trace;
        EXPECT_EQ("false", Eval("pm:DoSwapApp()"));
        EXPECT_EQ(1, trace.Count("FAIL: Selvane::PatchMgr::DoSwapApp - the updater " + Install() +
                                 "Patchwell cannot be started: it is missing"))
            << trace.All();
        EXPECT_FALSE(trace.Contains("SendError")) << trace.All();
        EXPECT_FALSE(director->isEndRequested());
        EXPECT_FALSE(Selvane::Baal::GetInstance()->TakeHandOver());
    }

    Write("install/Patchwell", "#!/bin/sh\necho \"$@\" > started.txt\n");
    fs::permissions(m_folder / "install/Patchwell", fs::perms::owner_all);
    // The scripts are told, and go on until the frame ends.
    EXPECT_EQ("true", Eval("pm:DoSwapApp()"));
    EXPECT_TRUE(director->isEndRequested()) << "the engine's loop ends after this frame";
    auto handOver = Selvane::Baal::GetInstance()->TakeHandOver();
    ASSERT_TRUE(handOver);

    // The application's teardown; the updater comes after it.
    patchMgr.reset();
    Selvane::Baal::GetInstance()->Shutdown();
    EXPECT_TRUE(handOver());
    for (int i = 0; i < 1000 && Read("install/started.txt") != "game\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ("game\n", Read("install/started.txt"));
}

// An updater that is there but that the system cannot start (a download cut
// short can leave an empty or damaged file): the hand-over is refused as for
// a missing one, said once with the reason, and the run goes on.
TEST_F(PatchMgrSlowTest, AHandOverToAnUpdaterThatCannotStartIsRefused)
{
    struct Case
    {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const auto executable = [](const std::string& content) {
        return [content](const fs::path& updater) {
            std::ofstream(updater, std::ios::binary) << content;
            fs::permissions(updater, fs::perms::owner_all);
        };
    };
    std::string random(4096, '\0');
    std::mt19937 bytes(67);
    for (char& c : random)
        c = static_cast<char>(bytes());
    random[0] = 'x'; // neither "#!" nor an ELF image, whatever the seed gives
    const Case cases[] = {
        // Searchable, as folders are: the access test passes for it.
        {"a folder of that name",
            [](const fs::path& updater) {
                fs::create_directory(updater);
                fs::permissions(updater, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            },
            "it is a folder"},
        {"a file that may not be run",
            [](const fs::path& updater) {
                std::ofstream(updater) << "#!/bin/sh\n";
                fs::permissions(updater, fs::perms::owner_read | fs::perms::owner_write);
            },
            "it may not be run"},
        {"an empty file", executable(""), "it is empty"},
        {"random bytes", executable(random),
            "it is no program the system runs (neither an ELF image nor a \"#!\" line)"},
        {"a script whose interpreter is missing", executable("#!/nonexistent/sh\necho started\n"),
            "its interpreter /nonexistent/sh is missing"},
    };
    StartFramework();
    auto* director = cocos2d::Director::getInstance();
    const fs::path updater = m_folder / "install/Patchwell";
    for (const auto& c : cases)
    {
        fs::remove_all(updater);
        c.make(updater);
        TestSupport::TraceCapture trace;
        EXPECT_EQ("false", Eval("pm:DoSwapApp()")) << c.what;
        EXPECT_EQ(1, trace.Count("FAIL: Selvane::PatchMgr::DoSwapApp - the updater " + Install() +
                                 "Patchwell cannot be started: " + c.reason))
            << c.what << "\n"
            << trace.All();
        EXPECT_FALSE(director->isEndRequested()) << c.what;
        EXPECT_FALSE(Selvane::Baal::GetInstance()->TakeHandOver()) << c.what;
        // The next case's line is not a repeat of this one.
        Orrin::TickCountManager::Instance().Advance(Selvane::DebugComp::RepeatIntervalMs);
    }
}

// The error sink's receiver asks for the hand-over while no updater is
// there: the refusal raised inside the receiver's call is not handed back to
// it, and the trace tells of it once.
TEST_F(PatchMgrSlowTest, AReceiverThatAsksForTheHandOverIsNotCalledFromItsOwnCall)
{
    StartFramework();
    ASSERT_TRUE(
        FramesUntil([] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_DEBUG); }));
    ASSERT_EQ("", Run("received = 0\n"
                      "Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind)\n"
                      "  received = received + 1\n"
                      "  return pm:DoSwapApp()\n"
                      "end)"));
    TestSupport::TraceCapture trace;
    EXPECT_EQ("false", Eval("pm:DoSwapApp()"));
    EXPECT_EQ("1", Eval("received"));
    EXPECT_EQ(1, trace.Count("FAIL: Selvane::PatchMgr::DoSwapApp - the updater " + Install() +
                             "Patchwell cannot be started: it is missing"))
        << trace.All();
    const auto texts = trace.Texts();
    EXPECT_EQ(1, std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("DoSwapApp") != std::string::npos;
    })) << trace.All();
}

// The same receiver while a module fails to enter, which the module manager
// tries again every frame: each failure reaches the receiver once, and the
// refusals its calls raise show on the trace once, then with their count.
TEST_F(PatchMgrSlowTest, AReceiverThatAsksForTheHandOverOnEveryFailureFillsNoTrace)
{
    Write("install/SelvaneLua/main.lua", "received = 0\n"
                                         "Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind)\n"
                                         "  received = received + 1\n"
                                         "  return Selvane.GetPatchMgr():DoSwapApp()\n"
                                         "end)\n" +
                                             TestSupport::FailingModuleScene("'the lobby table is missing'"));
    TestSupport::TraceCapture trace;
    StartFramework();
    // Before the frame of the first failure, whose refusal opens the repeat interval.
    std::uint64_t started = 0;
    ASSERT_TRUE(FramesUntil([&] {
        if (Eval("entered") == "1")
            return true;
        started = Orrin::TickCountManager::Instance().GetTickCount();
        return false;
    }));
    Frames(20);
    ASSERT_LT(Orrin::TickCountManager::Instance().GetTickCount() - started, Selvane::DebugComp::RepeatIntervalMs)
        << "the frames alone took longer than the repeat interval";
    EXPECT_EQ(Eval("entered"), Eval("received"));
    const std::string refused =
        "FAIL: Selvane::PatchMgr::DoSwapApp - the updater " + Install() + "Patchwell cannot be started: it is missing";
    EXPECT_EQ(1, trace.Count(refused)) << trace.All();

    const int tried = std::stoi(Eval("entered"));
    Orrin::TickCountManager::Instance().Advance(Selvane::DebugComp::RepeatIntervalMs);
    Frames(1);
    ASSERT_EQ(tried + 1, std::stoi(Eval("entered")));
    EXPECT_EQ(1, trace.Count(refused + "\n  (" + std::to_string(tried - 1) + " times more since it was last shown)"))
        << trace.All();
    std::size_t lines = 0;
    for (const auto& text : trace.Texts())
        lines += text.find("DoSwapApp") != std::string::npos ? 1 : 0;
    EXPECT_EQ(2u, lines) << trace.All();
}

// The updater can vanish while the run is torn down: the end then says so and
// is a failure, not a hand-over that never happened.
TEST_F(PatchMgrSlowTest, AnUpdaterThatCannotBeStartedAfterTheTeardownFailsTheHandOver)
{
    Write("install/Patchwell", "#!/bin/sh\n");
    fs::permissions(m_folder / "install/Patchwell", fs::perms::owner_all);
    StartFramework();
    EXPECT_EQ("true", Eval("pm:DoSwapApp()"));
    auto handOver = Selvane::Baal::GetInstance()->TakeHandOver();
    ASSERT_TRUE(handOver);
    patchMgr.reset();
    Selvane::Baal::GetInstance()->Shutdown();
    fs::remove(m_folder / "install/Patchwell");

    TestSupport::TraceCapture trace;
    EXPECT_FALSE(handOver());
    EXPECT_EQ(Orrin::Trace::LevelError, trace.LevelOf("FAIL: Selvane::PatchMgr::DoSwapApp - the updater " + Install() +
                                                      "Patchwell could not be started: "))
        << trace.All();
}

// The hand-over does not wait for an archive of the client's update in
// extraction: it is under way at once, and the end of the run, which carries
// out every queued file task, waits for the extraction with one line before
// the updater starts. The extraction is held at its first file's placing
// until the end's wait has begun.
TEST_F(PatchMgrSlowTest, TheHandOverLeavesAnExtractionUnderWayToTheEndsWait)
{
    auto folder = Folder("Selvane", "Big");
    folder.AddZip("/big.zip", {{"big/a.bin", "new a"}, {"big/b.bin", "new b"}});
    folder.WriteMap("VersionV2.json");
    Write("writable/Big/big/a.bin", "old a");
    Write("install/Patchwell", "#!/bin/sh\n");
    fs::permissions(m_folder / "install/Patchwell", fs::perms::owner_all);
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(1, 'Selvane', 'Big', true)"));
    ASSERT_EQ("check 1 true false 0", Request("pm:CheckSceneVersionData2(1, cb, '/VersionV2.json')"));

    HeldPlacing held;
    ASSERT_EQ("", Run("pm:DownloadSceneData(1, cb)"));
    ASSERT_TRUE(FramesUntil([&] { return held.Holding(); }));
    EXPECT_EQ("true", Eval("pm:DoSwapApp()"));
    EXPECT_EQ(1, patchMgr->GetDownloadMgr()->GetRunningExtractions()) << "the hand-over did not wait";
    auto handOver = Selvane::Baal::GetInstance()->TakeHandOver();
    ASSERT_TRUE(handOver);

    // The application's end, the script still holding the patch manager.
    TestSupport::TraceCapture trace;
    held.ReleaseWhen([&] { return trace.Contains("waiting for"); });
    Selvane::Baal::GetInstance()->Shutdown();
    EXPECT_TRUE(Selvane::Baal::GetInstance()->GetFileTasks()->Finish(std::chrono::seconds(20)));
    EXPECT_EQ(1u, trace.Count("waiting for 1 queued file task, 20 s at most")) << trace.All();
    EXPECT_EQ("new a", Read("writable/Big/big/a.bin"));
    EXPECT_EQ("new b", Read("writable/Big/big/b.bin"));
    EXPECT_TRUE(handOver());
}

// The recorded scene versions are read when the component starts; a damaged
// row is skipped, the others count.
TEST_F(PatchMgrSlowTest, RecordedVersionsAreReadAtStart)
{
    fs::create_directories(m_folder / "writable/sql");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((m_folder / "writable/sql/PatchManager.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                             "CREATE TABLE LastUpdateVersion( SceneId INT PRIMARY KEY, VersionCode INT );"
                             "INSERT INTO LastUpdateVersion VALUES (3, 1002000), ('x', 5), (4, NULL), (7, 1003000)",
                             nullptr, nullptr, nullptr));
    sqlite3_close(db);
    StartFramework();
    EXPECT_EQ("true true false false false",
        Eval("tostring(pm:IsExistGameData(3)) .. ' ' .. tostring(pm:IsExistGameData(7))"
             " .. ' ' .. tostring(pm:IsExistGameData(4)) .. ' ' .. "
             "tostring(pm:IsExistGameData(5)) .. ' ' .. tostring(pm:IsExistGameData(0))"));
}

// Seven slow files: three transfers at a time, in name order, and a sync
// without progress tracking (whose folder is no script folder) still ends
// once the last file is in place.
TEST_F(PatchMgrSlowTest, DownloadsRunThreeAtATimeAndEveryFileEndsTheSync)
{
    auto folder = Folder("Selvane", "Art");
    for (int i = 0; i < 7; ++i)
    {
        std::string name = "/f" + std::to_string(i) + ".bin";
        folder.AddFile(name, "file " + std::to_string(i));
        HttpReply slow;
        slow.body = "file " + std::to_string(i);
        slow.delay = std::chrono::milliseconds(60);
        server.Route("GET", std::string(DataPath) + "Selvane/Art" + name, slow);
    }
    folder.WriteMap("VersionV2.json");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(2, 'Selvane', 'Art', false)"));
    EXPECT_EQ("check 2 true false 0", Request("pm:CheckSceneVersionData2(2, cb, '/VersionV2.json')"));
    EXPECT_EQ("download 2 true true 0", Request("pm:DownloadSceneData(2, cb)"));
    EXPECT_EQ(3u, server.MaxInFlight());
    std::vector<std::string> files;
    for (const auto& request : server.Requests())
        if (request.path.ends_with(".bin"))
            files.push_back(request.path.substr(request.path.rfind('/') + 1));
    ASSERT_EQ(7u, files.size());
    // The first three start together, the others as earlier ones end.
    std::sort(files.begin(), files.begin() + 3);
    std::sort(files.begin() + 3, files.end());
    EXPECT_EQ((std::vector<std::string>{"f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin", "f5.bin", "f6.bin"}), files);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ("file " + std::to_string(i), Read("writable/Art/f" + std::to_string(i) + ".bin"));
}

HttpReply Body(const std::string& body)
{
    HttpReply reply;
    reply.body = body;
    return reply;
}

// A JSON text of the name, its control characters written as \u escapes.
std::string JsonText(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            json += std::string("\\") + c;
        else if (byte < 0x20)
        {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        }
        else
            json += c;
    }
    return json + "\"";
}

// The trace lines holding the text.
std::vector<std::string> LinesWith(const TestSupport::TraceCapture& trace, const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : trace.Texts())
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// Two names of one file, as the file systems the folder may lie on take
// names, refuse the map, the second spelling named with the first: of the two
// files the map tells apart only one would be there, holding the bytes of one
// of them. So does a name whose fold cannot be told, in the fold's words, and
// the sync's staging folder in any spelling. Nothing is fetched.
TEST_F(PatchMgrSlowTest, NamesThatOneFileSystemTakesForOneFileRefuseTheMap)
{
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(8, 'Selvane', 'Game', true)"));
    const std::string mapPath = std::string(DataPath) + "Selvane/Game/VersionV2.json";
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        std::string reason;
    };
    const Case cases[] = {
        {"letters in another case", {"/sub/a.txt", "/SUB/A.TXT"},
            "refused a name: it names the file of \"/sub/a.txt\": \"/SUB/A.TXT\""},
        {"a letter composed and decomposed", {"/\xC3\xA9t\xC3\xA9.txt", "/e\xCC\x81t\xC3\xA9.txt"},
            "refused a name: it names the file of \"/\xC3\xA9t\xC3\xA9.txt\": \"/e\xCC\x81t\xC3\xA9.txt\""},
        {"sharp s and SS",
            {"/stra\xC3\x9F"
             "e.txt",
                "/STRASSE.txt"},
            "refused a name: it names the file of \"/stra\xC3\x9F"
            "e.txt\": \"/STRASSE.txt\""},
        {"with and without the leading slash", {"/a.txt", "a.txt"},
            "refused a name: it names the file of \"/a.txt\": \"a.txt\""},
        {"a code point file systems ignore",
            {"/a\xE2\x80\x8B"
             "b.txt"},
            "refused a name: it holds a code point that file systems ignore: \"/a\xE2\x80\x8B"
            "b.txt\""},
        {"the staging folder in another case", {"/.versionsync/a.txt"},
            "refused a name: it lies in the sync's staging folder: \"/.versionsync/a.txt\""},
        {"a part longer than a file name", {"/" + std::string(256, 'p') + "/a.txt"},
            "refused a name: a part of it is longer than a file name may be: \"/" + std::string(256, 'p') + "/a.txt\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string map = "{";
        for (std::size_t i = 0; i < c.names.size(); ++i)
        {
            map += (i == 0 ? "" : ",") + JsonText(c.names[i]) + ":\"" + ContentFolderBuilder::Md5(c.names[i]) + "\"";
            server.Route("GET",
                std::string(DataPath) + "Selvane/Game" + (c.names[i].starts_with('/') ? "" : "/") + c.names[i],
                Body(c.names[i]));
        }
        Write("server" + mapPath, map + "}");
        fs::remove(m_folder / "writable/Game/VersionV2.json");
        const std::size_t before = server.RequestCount();
        EXPECT_EQ("check 8 false true 5", Request("pm:CheckSceneVersionData2(8, cb, '/VersionV2.json')"));
        EXPECT_NE(std::string::npos, Eval("pm:GetFailMessage()").find("Reason: " + c.reason + " ,"))
            << Eval("pm:GetFailMessage()");
        EXPECT_EQ(4u, server.RequestCount() - before) << "the map, tried four times, and no file";
        EXPECT_EQ(std::vector<std::string>{}, FilesBelow("writable/Game"));
    }
}

// A sync whose files keep failing gives up once MaxFailedFiles of them
// failed, and so does every retry: the requests stay few, and the one line
// that reports the failed request counts the failures.
TEST_F(PatchMgrSlowTest, ASyncWhoseFilesKeepFailingGivesUpAndCountsTheFailures)
{
    constexpr std::size_t kFiles = 300;
    auto folder = Folder("Selvane", "Art");
    for (std::size_t i = 0; i < kFiles; ++i)
        folder.List("/missing" + std::to_string(i) + ".png", std::string(32, '0'));
    folder.WriteMap("VersionV2.json");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(2, 'Selvane', 'Art', true)"));
    ASSERT_EQ("check 2 true false 0", Request("pm:CheckSceneVersionData2(2, cb, '/VersionV2.json')"));

    TestSupport::TraceCapture trace;
    const std::size_t before = server.RequestCount();
    EXPECT_EQ("download 2 false false 9", Request("pm:DownloadSceneData(2, cb)"));
    const std::size_t tries = PatchMgr::MaxRetries + 1;
    EXPECT_LE(server.RequestCount() - before,
        tries * (Selvane::DownloadMgr::MaxFailedFiles + Selvane::DownloadMgr::QueuedFiles));
    const auto lines = LinesWith(trace, "the content sync failed");
    ASSERT_EQ(1u, lines.size()) << trace.All();
    EXPECT_EQ(
        0u, lines[0].find("WARNING: Selvane::PatchMgr::OnDownloadError - the content sync failed, tried 4 times; 8 "
                          "of the last try's 300 files failed, and it gave up on the other 292: "))
        << lines[0];
}

// The server's names that reach the line of a failed sync: each shown
// escaped, so that none steers the terminal or forges a line, and the line
// cut at the error sink's bound. A name the folder's file systems cannot
// hold is refused before anything is fetched.
struct HostileName
{
    const char* name;
    std::string mapName;
    // What the line must show of it.
    std::string shown;
};

void PrintTo(const HostileName& hostile, std::ostream* os)
{
    *os << hostile.name;
}

class PatchMgrFailureLineSlowTest : public PatchMgrSlowTest, public ::testing::WithParamInterface<HostileName>
{};

TEST_P(PatchMgrFailureLineSlowTest, TheLineShowsTheNamesEscapedAndBounded)
{
    const HostileName& hostile = GetParam();
    auto folder = Folder("Selvane", "Art");
    Write(std::string("server") + DataPath + "Selvane/Art/VersionV2.json",
        "{" + JsonText(hostile.mapName) + ":\"" + std::string(32, '0') + "\"}");
    StartFramework();
    ASSERT_EQ("", Run("pm:AddSceneRequireData(2, 'Selvane', 'Art', true)"));
    TestSupport::TraceCapture trace;
    const std::string check = Request("pm:CheckSceneVersionData2(2, cb, '/VersionV2.json')");
    if (check == "check 2 true false 0")
        EXPECT_EQ("download 2 false false 9", Request("pm:DownloadSceneData(2, cb)"));
    else
        EXPECT_EQ("check 2 false true 5", check);

    const auto lines = LinesWith(trace, "the content sync failed");
    ASSERT_EQ(1u, lines.size()) << trace.All();
    const std::string& line = lines[0];
    EXPECT_NE(std::string::npos, line.find(hostile.shown)) << line;
    for (const char c : line)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << "a raw control character";
    EXPECT_EQ(std::string::npos, line.find("\nWARNING: FAKE")) << "a forged line";
    EXPECT_LE(line.size(), Selvane::DebugComp::MaxTracedTextBytes + 200);
}

INSTANTIATE_TEST_SUITE_P(Names, PatchMgrFailureLineSlowTest,
    ::testing::Values(
        HostileName{"escape_and_bell_sequences", "/\x1B]0;owned\x07\x1B[2J.png", "/\\x1B]0;owned\\x07\\x1B[2J.png"},
        HostileName{
            "a_line_feed_forging_a_line", "/x.png\nWARNING: FAKE LINE.txt", "/x.png\\x0AWARNING: FAKE LINE.txt"},
        HostileName{"a_zero_byte", std::string("/a\0b.png", 8), "a name: it holds a zero byte: \"/a\\x00b.png\""},
        HostileName{"a_name_of_a_megabyte", "/" + std::string(1 << 20, 'n'),
            "a part of it is longer than a file name may be: \"/nnnn"},
        HostileName{"a_part_of_4_KiB", "/" + std::string(4096, 'p'),
            "a part of it is longer than a file name may be: \"/pppp"}),
    [](const ::testing::TestParamInfo<HostileName>& info) { return std::string(info.param.name); });
}
