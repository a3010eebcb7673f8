/*
 * Tests of the Environment component, which picks an environment, fetches that environment's
 * settings from a content server and serves them to C++ and Lua code. Each test writes shipped and
 * writable settings files, routes answers on the fixture's test servers (content, backup,
 * sometimes a replacement), starts the framework and steps frames until the state reaches
 * ES_READY. It then checks which copy won through Setting lookups, tags, stored files and request
 * counts. Production retries the content host, then asks the backup server for a domain to fetch
 * from. Failed or rejected downloads fall back to a copy kept by an earlier run, else to the
 * shipped copy.
 */
#include "ClientFrameworkFixture.h"

#include "Quorvel/PlatformCompFactory.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"

#include "Orrin/TickCount.h"

#include "TestSupport/EndedProcess.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/TraceCapture.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"
#include "os/ReplacingFile.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Selvane::Environment;
using TestSupport::HttpReply;
using TestSupport::HttpTestServer;

// Where the settings of each environment are fetched, as the servers see it.
// No manifest is installed, so outside production the version folder is that
// of version 0.0.0.
const char DownloadedSettingsPath[] = "/Game/Kesh_mobile_test/data/0.0.0/Selvane/SelvaneLua/Setting.xml";
const char DevelopmentPath[] = "/Game/Kesh_mobile_test/data/development/0.0.0/Selvane/SelvaneLua/Setting.xml";
// Production's path has its own root and no version folder; it is requested first from the content
// host and, after the backup lookup, from the replacement host.
const char ProductionPath[] = "/demo/kesh_mobile/data/production/Selvane/SelvaneLua/Setting.xml";
// The backup server is asked for this file only in production, and only once the content host has
// failed.
const char BackupPath[] = "/demo/backup_domain.xml";

// Each loginIP is the label followed by the section name, so Settings("shipped") yields "shipped
// testing" under testing; a test can therefore tell which copy was used and which section was
// read. Production's patch names the host twice, so a test can count how many occurrences get
// rewritten; development has no patch.
std::string Settings(const std::string& label, const std::string& host = "content.invalid")
{
    return "<Settings>\n"
           "  <production>\n"
           "    <loginIP>" +
           label +
           " production</loginIP>\n"
           "    <patch>http://" +
           host + "/patch/ http://" + host +
           "/again/</patch>\n"
           "  </production>\n"
           "  <testing>\n"
           "    <loginIP>" +
           label +
           " testing</loginIP>\n"
           "    <patch>http://" +
           host +
           "/testing/</patch>\n"
           "  </testing>\n"
           "  <development><loginIP>" +
           label +
           " development</loginIP></development>\n"
           "</Settings>\n";
}

class EnvironmentSlowTest : public ClientFrameworkTest
{};

// The download is stored byte for byte in the writable folder, and its ".new" side file must be
// gone once it is in place.
TEST_F(EnvironmentSlowTest, TestingDownloadsItsSettingsBeforeAnyoneLooksThemUp)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", DownloadedSettingsPath, Reply(Settings("downloaded")));
    ASSERT_TRUE(StartUntilReady("testing"));

    EXPECT_EQ("downloaded testing", Setting("loginIP"));
    EXPECT_EQ("testing", environment->GetEnvironmentName());
    EXPECT_TRUE(environment->IsTesting());
    EXPECT_EQ("t", environment->GetEnvironmentTag());
    EXPECT_EQ(Settings("downloaded"), Read("writable/SelvaneLua/Setting.xml"));
    EXPECT_FALSE(fs::exists(Writable() + "SelvaneLua/Setting.xml.new"));

    // The address carries a time stamp of twelve digits against stale caches.
    auto requests = content.Requests();
    // Exactly one request: a successful download is not repeated.
    ASSERT_EQ(1u, requests.size());
    const std::string& stamp = requests[0].query;
    // The query must be exactly twelve characters, all digits.
    EXPECT_TRUE(stamp.size() == 12 && stamp.find_first_not_of("0123456789") == std::string::npos) << stamp;
}

// Outside production, a 404 is not retried and the backup server is never asked: one request in
// all.
TEST_F(EnvironmentSlowTest, TestingTakesTheLocalCopyAfterOneFailedDownload)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", DownloadedSettingsPath, Reply("gone", 404));
    ASSERT_TRUE(StartUntilReady("testing"));
    EXPECT_EQ("shipped testing", Setting("loginIP"));
    EXPECT_EQ(1u, content.RequestCount());
    EXPECT_EQ(0u, backup.RequestCount());
}

// A truncated XML answer is rejected without touching the writable file, and that earlier run's
// copy wins over the shipped one.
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

// Four 503s from the content host lead to one request to the backup server; the domain it names is
// then used for one fetch from the replacement server.
TEST_F(EnvironmentSlowTest, ProductionTriesFourTimesThenMovesToTheBackupsHost)
{
    HttpTestServer replacement;
    // HostOf reduces each server's URL to its host, so the host can be embedded in settings text
    // and compared with GetCDNDomain.
    std::string defaultHost = Selvane::HostOf(content.Url(""));
    std::string backupHost = Selvane::HostOf(replacement.Url(""));
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped", defaultHost));
    content.Route("GET", ProductionPath, Reply("down", 503));
    backup.Route("GET", BackupPath, Reply("<Backup><domain>" + backupHost + "</domain></Backup>"));
    // The replacement's settings still name defaultHost, so the rewrite to backupHost shows up in
    // Setting("patch").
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
    // The named domain carries a path and a query; the test expects the shipped settings and the
    // content host as CDN domain afterwards.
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
    content.Route("GET", DownloadedSettingsPath, Reply("gone", 404));
    ASSERT_TRUE(StartUntilReady("testing"));
    std::string text = "http://" + defaultHost + "/x";
    // ReplaceCDNDomain hands text back unchanged when the environment is not production.
    EXPECT_EQ(text, environment->ReplaceCDNDomain(text));
    EXPECT_EQ("http://" + defaultHost + "/testing/", Setting("patch"));
}

// No environment name is written before the start, so the framework falls back to production and
// fetches ProductionPath.
TEST_F(EnvironmentSlowTest, NoEnvironmentFileMeansProduction)
{
    content.Route("GET", ProductionPath, Reply(Settings("downloaded")));
    Selvane::Baal::GetInstance()->Start(std::make_shared<Quorvel::PlatformCompFactory>(Hosts()));
    environment = Selvane::FindComp<Environment>(Selvane::COMP_ENVIRONMENT);
    // FramesUntil steps frames until the predicate holds; false means it never held.
    ASSERT_TRUE(FramesUntil([&] { return environment->GetState() == Environment::ES_READY; }));
    EXPECT_EQ("production", environment->GetEnvironmentName());
    EXPECT_EQ("downloaded production", Setting("loginIP"));
}

TEST_F(EnvironmentSlowTest, ScriptsReadSettingsThroughTheEnvironment)
{
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", DownloadedSettingsPath, Reply(Settings("downloaded")));
    ASSERT_TRUE(StartUntilReady("testing"));
    lua_State* L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    // The whole chunk must run without a Lua error; it leaves its results in the globals value,
    // tag and release.
    ASSERT_EQ(0, luaL_dostring(L, "local environment = Selvane.GetEnvironment()\n"
                                  "value = environment:GetSetting():GetTagData('loginIP')\n"
                                  "tag = environment:GetEnvironmentTag()\n"
                                  "release = tostring(environment:IsReleaseBuild())"));
    // Each global is pushed, compared as a string and popped, so the stack ends as it began.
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
    // served numbers the requests, so the first and second downloads get different answers.
    std::atomic<int> served{0};
    content.Route("GET", DownloadedSettingsPath, [&](const TestSupport::HttpRequestRecord&) {
        // the first (abandoned) download fails soon; the reloaded one succeeds later
        if (served++ == 0)
        {
            HttpReply failed = Reply("gone", 404);
            // The abandoned download fails after 300 ms, well before the reloaded one succeeds at
            // 1500 ms. If its failure were acted on, ES_READY would come first with the shipped
            // settings.
            failed.delay = std::chrono::milliseconds(300);
            return failed;
        }
        HttpReply fresh = Reply(Settings("reloaded"));
        fresh.delay = std::chrono::milliseconds(1500);
        return fresh;
    });
    // The test starts Baal itself, so it names the environment in WebEnvironment.xml.
    Write("shipped/SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
    Selvane::Baal::GetInstance()->Start(std::make_shared<Quorvel::PlatformCompFactory>(Hosts()));
    environment = Selvane::FindComp<Environment>(Selvane::COMP_ENVIRONMENT);
    ASSERT_TRUE(environment);
    // Reloading only after the first request arrives makes sure that download is in flight.
    ASSERT_TRUE(FramesUntil([&] { return content.RequestCount() == 1; }));

    environment->ReloadEnvironment();
    std::vector<std::string> seenWhenReady;
    // Every frame in ES_READY records loginIP, so the front entry is the first value seen as
    // ready; an early ready from the abandoned download would put "shipped testing" there.
    ASSERT_TRUE(FramesUntil([&] {
        if (environment->GetState() == Environment::ES_READY)
            seenWhenReady.push_back(Setting("loginIP"));
        return content.RequestCount() == 2 && !seenWhenReady.empty();
    }));
    EXPECT_EQ("reloaded testing", seenWhenReady.front());
    EXPECT_EQ(2u, content.RequestCount());
}

namespace
{
// A settings download that trickles in, or that brings far more than a
// settings file, fails like one from a silent host: the local settings are
// taken, long before the low-speed abort would have ended a trickle. The
// deadline runs on the client's clock, moved forward once the trickle began.
struct HostileSettingsAnswer
{
    // The name becomes the test's name through PrintTo and the name generator.
    const char* name;
    TestSupport::HttpStream stream;
    // When set, the handler moves the client's tick count forward as the answer begins, so the
    // deadline passes without a real wait.
    bool movesTheClock;
};

void PrintTo(const HostileSettingsAnswer& answer, std::ostream* out)
{
    *out << answer.name;
}

class EnvironmentHostileAnswerSlowTest : public ClientFrameworkTest,
                                         public testing::WithParamInterface<HostileSettingsAnswer>
{};

TEST_P(EnvironmentHostileAnswerSlowTest, FallsBackToTheLocalCopy)
{
    // limit is 4u << 20 = 4194304 bytes. socketSlack, 32u << 20 = 33554432 bytes, allows for what
    // sockets buffer beyond what the client reads.
    constexpr std::uint64_t limit = 4u << 20;
    constexpr std::uint64_t socketSlack = 32u << 20;
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", TestingPath, [&](const TestSupport::HttpRequestRecord&) {
        if (GetParam().movesTheClock)
            Orrin::TickCountManager::Instance().Advance(61'000);
        HttpReply reply;
        reply.stream = GetParam().stream;
        // With no length, the body ends only when the connection closes, so the client cannot know
        // the size in advance.
        reply.closeDelimited = true;
        return reply;
    });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartUntilReady("testing"));
    EXPECT_EQ("shipped testing", Setting("loginIP"));
    // Ten seconds of real time bounds both cases, far less than a four-byte-a-second trickle of
    // any settings file would need.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_LT(content.StreamedBytes(), limit + socketSlack);
    EXPECT_EQ(1u, content.RequestCount());
    // Neither the settings file nor its side file may hold anything of the answer.
    EXPECT_FALSE(fs::exists(Writable() + "SelvaneLua/Setting.xml")) << "nothing of the answer is kept";
    EXPECT_FALSE(fs::exists(Writable() + "SelvaneLua/Setting.xml.new"));
}

INSTANTIATE_TEST_SUITE_P(Answers, EnvironmentHostileAnswerSlowTest,
    testing::Values(HostileSettingsAnswer{"FourBytesASecond", {std::nullopt, 4, std::chrono::seconds(1)}, true},
        HostileSettingsAnswer{"OneGiBWithoutALength", {1u << 30}, false}),
    [](const testing::TestParamInfo<HostileSettingsAnswer>& info) { return std::string(info.param.name); });

// A run ended while downloading the settings leaves its piece beside them;
// the next start removes what processes that no longer run left, and only that.
TEST_F(EnvironmentSlowTest, PiecesOfDownloadsOfEndedRunsAreRemovedAtTheNextStart)
{
    // EndedRun gives the identity of a process that is no longer running, so its pieces count as
    // abandoned.
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    const std::string folder = "writable/SelvaneLua/";
    const std::vector<std::string> removed = {
        os::TemporaryName(ended, "Setting.xml.new", ".tmp"),
        ".Setting.xml.new.1-0.tmp", // an earlier release's
    };
    // For a name shaped like ".Setting.xml.new.1-0.tmp", mark is "1-0.tmp" and mark.substr(0,
    // mark.rfind('.')) is "1-0"; the kept ".bak" name therefore differs from a piece only in its
    // suffix.
    const std::string mark = removed.front().substr(std::string(".Setting.xml.new.").size());
    const std::vector<std::string> kept = {
        os::TemporaryName("Setting.xml.new", ".tmp"), // this process: a download may be running
        ".Setting.xml.new.x-0.tmp",                   // not a piece
        ".Setting.xml.new." + mark.substr(0, mark.rfind('.')) + ".bak", // not a piece
        os::TemporaryName(ended, "Other.xml.new", ".tmp"),              // a piece of another file
    };
    // Removed pieces hold truncated settings, so reading one as the settings would fail the
    // loginIP check.
    for (const auto& name : removed)
        Write(folder + name, "<Settings><testing><loginIP>cut");
    for (const auto& name : kept)
        Write(folder + name, "kept");
    content.Route("GET", TestingPath, Reply(Settings("downloaded")));
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    ASSERT_TRUE(StartUntilReady("testing"));
    EXPECT_EQ("downloaded testing", Setting("loginIP"));
    // Each removed piece must be gone and each kept file untouched, holding "kept".
    for (const auto& name : removed)
        EXPECT_FALSE(fs::exists(Writable() + "SelvaneLua/" + name)) << name;
    for (const auto& name : kept)
        EXPECT_EQ("kept", Read(folder + name)) << name;
}
}

namespace
{
// Settings that cannot be written, as in a read-only installation: the one
// warning names the file whose write failed and gives the system's reason,
// and the shipped settings are used. Run as root, the permission bits of a
// read-only folder bind nobody: something in the way makes the write fail
// for everyone.
struct UnwritableSettings
{
    const char* name;
    const char* inTheWay; // made in the writable folder: a folder when it ends in "/"
    const char* file;     // the write that fails, under the writable folder
    // The system's error text, expected verbatim inside the warning.
    const char* reason;
};

void PrintTo(const UnwritableSettings& settings, std::ostream* out)
{
    *out << settings.name;
}

class EnvironmentUnwritableSlowTest : public ClientFrameworkTest,
                                      public testing::WithParamInterface<UnwritableSettings>
{};

TEST_P(EnvironmentUnwritableSlowTest, TheWarningNamesTheWriteAndTheSystemsReason)
{
    const UnwritableSettings& c = GetParam();
    const std::string inTheWay = c.inTheWay;
    // A trailing "/" makes the obstacle a folder, created with its parents; otherwise it is a file
    // with content.
    if (inTheWay.ends_with('/'))
        fs::create_directories(Writable() + inTheWay);
    else
        Write("writable/" + inTheWay, "in the way");
    Write("shipped/SelvaneLua/Setting.xml", Settings("shipped"));
    content.Route("GET", DownloadedSettingsPath, Reply(Settings("downloaded")));
    // TraceCapture records the trace lines written during the start, so the warning can be
    // counted.
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(StartUntilReady("testing"));

    EXPECT_EQ("shipped testing", Setting("loginIP"));
    // The warning must appear exactly once, with the full path under Writable() and the system's
    // reason; trace.All() is printed on failure.
    EXPECT_EQ(1u, trace.Count("WARNING: Selvane::Environment::TakeLocalCopy - the settings could not be written (" +
                              Writable() + c.file + ": " + c.reason + "): using the local settings"))
        << trace.All();
}

INSTANTIATE_TEST_SUITE_P(InTheWay, EnvironmentUnwritableSlowTest,
    testing::Values(UnwritableSettings{"AFileWhereTheirFolderGoes", "SelvaneLua", "SelvaneLua/Setting.xml.new",
                        "Not a directory"},
        UnwritableSettings{"AFolderWhereTheyGo", "SelvaneLua/Setting.xml/in_the_way/",
            "SelvaneLua/Setting.xml", "Is a directory"}),
    [](const testing::TestParamInfo<UnwritableSettings>& info) { return std::string(info.param.name); });
}
