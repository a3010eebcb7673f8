#include "Quorvel/PlatformCompFactory.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"

#include "TestSupport/HttpTestServer.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Selvane::Environment;
using TestSupport::HttpReply;
using TestSupport::HttpTestServer;

// Where the settings of each environment are fetched, as the servers see it
// (this build has no device component, so the version folder is empty).
const char TestingPath[] = "/Game/Kesh_mobile_test/data//Selvane/SelvaneLua/Setting.xml";
const char DevelopmentPath[] = "/Game/Kesh_mobile_test/data/development//Selvane/SelvaneLua/Setting.xml";
const char ProductionPath[] = "/demo/kesh_mobile/data//Selvane/SelvaneLua/Setting.xml";
const char BackupPath[] = "/demo/backup_domain.xml";

std::string Settings(const std::string& label, const std::string& host = "content.invalid")
{
    return "<Settings>\n"
           "  <production>\n"
           "    <loginIP>" + label + " production</loginIP>\n"
           "    <patch>http://" + host + "/patch/ http://" + host + "/again/</patch>\n"
           "  </production>\n"
           "  <testing>\n"
           "    <loginIP>" + label + " testing</loginIP>\n"
           "    <patch>http://" + host + "/testing/</patch>\n"
           "  </testing>\n"
           "  <development><loginIP>" + label + " development</loginIP></development>\n"
           "</Settings>\n";
}

HttpReply Reply(std::string body, int status = 200)
{
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The client's own components started by the framework over a scratch
// installation: "shipped/" is the search path, "writable/" the writable folder.
// The production content host is the content server; the backup host the
// backup server.
class EnvironmentSlowTest : public ::testing::Test
{
protected:
    EnvironmentSlowTest()
        : m_folder(fs::path(::testing::TempDir()) /
              ("environment-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "shipped");
        fs::create_directories(m_folder / "writable");
        auto* files = cocos2d::FileUtils::getInstance();
        m_searchPaths = files->getSearchPaths();
        m_writablePath = files->getWritablePath();
        files->setSearchPaths({Shipped()});
        files->setWritablePath(Writable());
    }

    ~EnvironmentSlowTest() override
    {
        Selvane::Baal::GetInstance()->Shutdown();
        auto* director = cocos2d::Director::getInstance();
        director->end();
        director->mainLoop();
        cocos2d::ScriptEngineManager::getInstance()->removeScriptEngine();
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths(m_searchPaths);
        files->setWritablePath(m_writablePath);
        fs::remove_all(m_folder);
    }

    Selvane::ContentHosts Hosts() const
    {
        Selvane::ContentHosts hosts;
        hosts.content = content.Url("");
        hosts.test = content.Url("");
        hosts.cloudTest = content.Url("");
        hosts.backup = backup.Url("");
        hosts.contentFolder = "demo";
        return hosts;
    }

    // Starts the framework and runs frames until the environment is ready.
    bool StartUntilReady(const std::string& environmentName)
    {
        Write("shipped/SelvaneLua/WebEnvironment.xml", "<Environment><name>" + environmentName + "</name></Environment>");
        Selvane::Baal::GetInstance()->Start(std::make_shared<Quorvel::PlatformCompFactory>(Hosts()));
        environment = Selvane::FindComp<Environment>(Selvane::COMP_ENVIRONMENT);
        return environment && FramesUntil([&] {
            return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_ENVIRONMENT);
        });
    }

    static bool FramesUntil(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            cocos2d::Director::getInstance()->mainLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void Write(const std::string& relative, const std::string& text)
    {
        fs::path path = m_folder / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string Read(const std::string& relative) const
    {
        std::ifstream in(m_folder / relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::string Setting(const std::string& key) { return environment->GetSetting()->GetTagData(key); }

    std::vector<std::string> Paths(const HttpTestServer& server) const
    {
        std::vector<std::string> paths;
        for (const auto& record : server.Requests())
            paths.push_back(record.path);
        return paths;
    }

    std::string Shipped() const { return (m_folder / "shipped").string() + "/"; }
    std::string Writable() const { return (m_folder / "writable").string() + "/"; }

    HttpTestServer content;
    HttpTestServer backup;
    std::shared_ptr<Environment> environment;

private:
    fs::path m_folder;
    std::vector<std::string> m_searchPaths;
    std::string m_writablePath;
};

TEST_F(EnvironmentSlowTest, TestingDownloadsItsSettingsBeforeAnyoneLooksThemUp)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", TestingPath, Reply(Settings("downloaded")));
    ASSERT_TRUE(StartUntilReady("testing"));

    EXPECT_EQ("downloaded testing", Setting("loginIP"));
    EXPECT_EQ("testing", environment->GetEnvironmentName());
    EXPECT_TRUE(environment->IsTesting());
    EXPECT_EQ("t", environment->GetEnvironmentTag());
    EXPECT_EQ(Settings("downloaded"), Read("writable/SelvaneLua/Setting.xml"));
    EXPECT_FALSE(fs::exists(Writable() + "SelvaneLua/Setting.xml.new"));

    // The address carries a time stamp of twelve digits against stale caches.
    auto requests = content.Requests();
    ASSERT_EQ(1u, requests.size());
    const std::string& stamp = requests[0].query;
    EXPECT_TRUE(stamp.size() == 12 && stamp.find_first_not_of("0123456789") == std::string::npos) << stamp;
}

TEST_F(EnvironmentSlowTest, TestingTakesTheLocalCopyAfterOneFailedDownload)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", TestingPath, Reply("gone", 404));
    ASSERT_TRUE(StartUntilReady("testing"));
    EXPECT_EQ("shipped testing", Setting("loginIP"));
    EXPECT_EQ(1u, content.RequestCount());
    EXPECT_EQ(0u, backup.RequestCount());
}

TEST_F(EnvironmentSlowTest, ABrokenDownloadKeepsTheSettingsOfAnEarlierRun)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    Write("writable/SelvaneLua/Setting.xml", Settings("earlier"));
    content.Route("GET", DevelopmentPath, Reply("<Settings><development><loginIP>cut off"));
    ASSERT_TRUE(StartUntilReady("development"));

    EXPECT_EQ("earlier development", Setting("loginIP"));
    EXPECT_EQ(Settings("earlier"), Read("writable/SelvaneLua/Setting.xml"));
    EXPECT_FALSE(fs::exists(Writable() + "SelvaneLua/Setting.xml.new"));
    EXPECT_TRUE(environment->IsDelvelop());
    EXPECT_EQ("d", environment->GetEnvironmentTag());
}

TEST_F(EnvironmentSlowTest, ProductionTriesFourTimesThenMovesToTheBackupsHost)
{
    HttpTestServer replacement;
    std::string defaultHost = Selvane::HostOf(content.Url(""));
    std::string backupHost = Selvane::HostOf(replacement.Url(""));
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped", defaultHost));
    content.Route("GET", ProductionPath, Reply("down", 503));
    backup.Route("GET", BackupPath, Reply("<Backup><domain>" + backupHost + "</domain></Backup>"));
    replacement.Route("GET", ProductionPath, Reply(Settings("backup", defaultHost)));
    ASSERT_TRUE(StartUntilReady("production"));

    EXPECT_EQ(4u, content.RequestCount());
    EXPECT_EQ((std::vector<std::string>{BackupPath}), Paths(backup));
    EXPECT_EQ(1u, replacement.RequestCount());
    EXPECT_EQ("backup production", Setting("loginIP"));
    EXPECT_EQ(backupHost, environment->GetCDNDomain());
    // Only the first occurrence of the production host is replaced.
    EXPECT_EQ("http://" + backupHost + "/patch/ http://" + defaultHost + "/again/", Setting("patch"));
    EXPECT_EQ("v", environment->GetEnvironmentTag());

    // Another section keeps the replacement on, as the environment stays production.
    environment->SetEnvironment("testing");
    EXPECT_TRUE(environment->IsTesting());
    EXPECT_FALSE(environment->IsProduction());
    EXPECT_EQ("t", environment->GetEnvironmentTag());
    EXPECT_EQ("backup testing", Setting("loginIP"));
    EXPECT_EQ("http://" + backupHost + "/testing/", Setting("patch"));
    environment->SetEnvironment("nowhere");
    EXPECT_EQ("t", environment->GetEnvironmentTag()); // no such section: the tag stays
}

TEST_F(EnvironmentSlowTest, ProductionTakesTheLocalCopyWhenTheBackupHostFailsToo)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", ProductionPath, Reply("down", 503));
    backup.Route("GET", BackupPath, Reply("<Backup><domain>evil.example/path?</domain></Backup>"));
    ASSERT_TRUE(StartUntilReady("production"));
    EXPECT_EQ(4u, content.RequestCount());
    EXPECT_EQ(1u, backup.RequestCount());
    EXPECT_EQ("shipped production", Setting("loginIP"));
    EXPECT_EQ(Selvane::HostOf(content.Url("")), environment->GetCDNDomain());
}

TEST_F(EnvironmentSlowTest, OutsideProductionTextsAreNeverRewritten)
{
    std::string defaultHost = Selvane::HostOf(content.Url(""));
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped", defaultHost));
    content.Route("GET", TestingPath, Reply("gone", 404));
    ASSERT_TRUE(StartUntilReady("testing"));
    std::string text = "http://" + defaultHost + "/x";
    EXPECT_EQ(text, environment->ReplaceCDNDomain(text));
    EXPECT_EQ("http://" + defaultHost + "/testing/", Setting("patch"));
}

TEST_F(EnvironmentSlowTest, NoEnvironmentFileMeansProduction)
{
    content.Route("GET", ProductionPath, Reply(Settings("downloaded")));
    Selvane::Baal::GetInstance()->Start(std::make_shared<Quorvel::PlatformCompFactory>(Hosts()));
    environment = Selvane::FindComp<Environment>(Selvane::COMP_ENVIRONMENT);
    ASSERT_TRUE(FramesUntil([&] { return environment->GetState() == Environment::ES_READY; }));
    EXPECT_EQ("production", environment->GetEnvironmentName());
    EXPECT_EQ("downloaded production", Setting("loginIP"));
}

TEST_F(EnvironmentSlowTest, ScriptsReadSettingsThroughTheEnvironment)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", TestingPath, Reply(Settings("downloaded")));
    ASSERT_TRUE(StartUntilReady("testing"));
    lua_State* L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    ASSERT_EQ(0, luaL_dostring(L, "local environment = Selvane.GetEnvironment()\n"
                                  "value = environment:GetSetting():GetTagData('loginIP')\n"
                                  "tag = environment:GetEnvironmentTag()\n"
                                  "release = tostring(environment:IsReleaseBuild())"));
    for (auto [name, expected] : {std::pair{"value", "downloaded testing"}, {"tag", "t"}, {"release", "true"}})
    {
        lua_getglobal(L, name);
        EXPECT_STREQ(expected, lua_tostring(L, -1)) << name;
        lua_pop(L, 1);
    }
}
}

// A script reloading while a download is in flight: the answer to the
// abandoned download must not decide anything, only the new one does.
TEST_F(EnvironmentSlowTest, AReloadWhileDownloadingIgnoresTheAbandonedDownload)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    std::atomic<int> served{0};
    content.Route("GET", TestingPath, [&](const TestSupport::HttpRequestRecord&) {
        // the first (abandoned) download fails soon; the reloaded one succeeds later
        if (served++ == 0)
        {
            HttpReply failed = Reply("gone", 404);
            failed.delay = std::chrono::milliseconds(300);
            return failed;
        }
        HttpReply fresh = Reply(Settings("reloaded"));
        fresh.delay = std::chrono::milliseconds(1500);
        return fresh;
    });
    Write("shipped/SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
    Selvane::Baal::GetInstance()->Start(std::make_shared<Quorvel::PlatformCompFactory>(Hosts()));
    environment = Selvane::FindComp<Environment>(Selvane::COMP_ENVIRONMENT);
    ASSERT_TRUE(environment);
    ASSERT_TRUE(FramesUntil([&] { return content.RequestCount() == 1; }));

    environment->ReloadEnvironment();
    std::vector<std::string> seenWhenReady;
    ASSERT_TRUE(FramesUntil([&] {
        if (environment->GetState() == Environment::ES_READY)
            seenWhenReady.push_back(Setting("loginIP"));
        return content.RequestCount() == 2 && !seenWhenReady.empty();
    }));
    EXPECT_EQ("reloaded testing", seenWhenReady.front());
    EXPECT_EQ(2u, content.RequestCount());
}
