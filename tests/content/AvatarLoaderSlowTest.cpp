/*
 * Runs the avatar loader inside the whole client, against a content test server and a fake
 * platform. StartClient writes and serves a settings XML whose avatar, FB avatar and upload
 * addresses all point at that server. It then starts the client with a factory whose AvatarLoader
 * reads the fixture's `now` as its clock, and defines the Lua globals `al`, `results`, `cb` and
 * `last`. Tests call the loader from Lua and run frames until `results` grows. They then check the
 * served requests, the files in the writable folder and the rows of the loader's SQLite table.
 * Every test must call StartClient first, since the helpers and the Lua globals exist only after
 * it.
 */
#include "ClientFrameworkFixture.h"
#include "TableRows.h"

#include "Selvane/AvatarLoader.h"
#include "Selvane/CompMgr.h"
#include "Selvane/ImageEditor.h"
#include "Selvane/ImageProcessor.h"
#include "Selvane/NetComp.h"
#include "Selvane/ResourceManager.h"

#include "Orrin/HexText.h"

#include "TestEngine/PictureFile.h"
#include "TestSupport/FakePlatform.h"
#include "TestSupport/PngBuilder.h"
#include "TestSupport/TraceCapture.h"

#include "cocos2d/Device.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Image.h"
#include "cocos2d/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>

namespace
{
using Selvane::AvatarLoader;
using TestSupport::HttpReply;

const char TestingPath[] = "/Game/Kesh_mobile_test/data/0.0.0/Selvane/SelvaneLua/Setting.xml";
// 2026-12-12 12:00 UTC.
constexpr std::time_t Noon = 1796990400;

// The client's factory with the avatar loader on the test's clock.
class AvatarFactory : public Quorvel::PlatformCompFactory
{
public:
    // The hosts go to the base factory unchanged. The clock is kept for every avatar loader this
    // factory creates.
    AvatarFactory(Selvane::ContentHosts hosts, AvatarLoader::Clock clock)
        : PlatformCompFactory(std::move(hosts)), m_clock(std::move(clock))
    {}

    // Only the avatar loader id is replaced, and it is placed in GROUP_SCENE. Every other id falls
    // through to the base factory, so the rest of the client is built as usual.
    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        if (id == Selvane::COMP_AVATAR_LOADER)
            return {std::make_shared<AvatarLoader>(m_clock), Selvane::GROUP_SCENE};
        return PlatformCompFactory::CreatePlatformComp(id);
    }

private:
    // Copied into each loader made, so a loader that is removed and added again still reads the
    // fixture's `now`.
    AvatarLoader::Clock m_clock;
};

// A 150 x 150 picture: a white frame around a green centre, opaque.
std::vector<unsigned char> Framed(int side = 150)
{
    // Rows run top to bottom with four bytes per pixel, so side 150 gives 150 * 150 * 4 = 90000
    // bytes.
    std::vector<unsigned char> rgba;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            // The frame is 10 pixels wide. For example, pixel (5, 70) is white 255,255,255,255 and
            // pixel (75, 75) is green 0,255,0,255.
            bool frame = x < 10 || y < 10 || x >= side - 10 || y >= side - 10;
            rgba.insert(rgba.end(),
                {static_cast<unsigned char>(frame ? 255 : 0), 255, static_cast<unsigned char>(frame ? 255 : 0), 255});
        }
    return rgba;
}

// A square size gets the framed picture. Any other size gets every channel at 200, alpha included,
// and serves as a picture of the wrong size (151 x 150 gives 90600 bytes).
std::string Picture(int width = 150, int height = 150)
{
    if (width == height)
        return TestSupport::EncodePng(width, height, Framed(width));
    return TestSupport::EncodePng(width, height, std::vector<unsigned char>(std::size_t(width) * height * 4, 200));
}

// The client against the content server (settings and avatars) and, for the
// tests of the own picture, the fake platform; the scripts' callback "cb"
// appends "ok kind path" to "results".
class AvatarLoaderSlowTest : public ClientFrameworkTest
{
protected:
    // The order matters. The settings must be on disk and routed before Start, and the loader must
    // be ready before the Lua chunk binds `al`. An avatarMod of "10" is what Serve's address
    // scheme assumes; one test passes "0" to get a setting that yields no address.
    void StartClient(const std::string& avatarMod = "10")
    {
        // The avatar address is a template with "%d", and so is the default picture path under the
        // shipped folder.
        std::string settings = "<Settings><testing>" + platform.SettingsSection() + "<avatar>" +
                               content.Url("/avatar/%d") + "</avatar><avatarMod>" + avatarMod +
                               "</avatarMod><FBAvatar>" + content.Url("/fb.png") + "</FBAvatar><uploadAvatar>" +
                               content.Url("/upload") +
                               "</uploadAvatar><avatarImgDefaultPath>defaults/%d.png</avatarImgDefaultPath>"
                               "</testing></Settings>";
        Write("shipped/SelvaneLua/Setting.xml", settings);
        Write("shipped/SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
        content.Route("GET", TestingPath, Reply(settings));
        // The clock lambda captures the fixture. Assigning `now` in a test therefore moves the
        // loader's idea of the time and day.
        Selvane::Baal::GetInstance()->Start(std::make_shared<AvatarFactory>(Hosts(), [this] { return now.load(); }));
        AddLoader();
        // No scene is entered here: the components start at once.
        Selvane::Baal::GetInstance()->GetCompMgr()->SetStartEnabled(true);
        TestSupport::HeadlessEngine::Frames(3);
        // Failed loads show up in the tests as "false 1 ", so the loader hands an empty string as
        // the path. A nil path would raise in this concatenation instead.
        ASSERT_EQ("", RunLua(R"(
            al = Selvane.GetAvatarLoader()
            results = {}
            function cb(ok, kind, path) results[#results + 1] = tostring(ok) .. " " .. kind .. " " .. path end
            function last() return results[#results] end
        )"));
    }

    // The fatal assertions here leave only this helper, not the test. The later uses of `loader`
    // rely on them having passed.
    void AddLoader()
    {
        auto compMgr = Selvane::Baal::GetInstance()->GetCompMgr();
        compMgr->AddComp(Selvane::COMP_AVATAR_LOADER);
        ASSERT_TRUE(FramesUntil([&] { return compMgr->IsCompReady(Selvane::COMP_AVATAR_LOADER); }));
        loader = Selvane::FindComp<AvatarLoader>(Selvane::COMP_AVATAR_LOADER);
        ASSERT_TRUE(loader);
    }

    // Serves the picture of an account at the place "avatar" and "avatarMod" 10 give.
    void Serve(int accountId, HttpReply reply)
    {
        content.Route("GET", "/avatar/" + std::to_string(accountId % 10) + "/" + std::to_string(accountId) + ".png",
            std::move(reply));
    }

    // Counts requests whose path starts with "/avatar/". Settings fetches, FB requests and uploads
    // are not counted.
    std::size_t AvatarRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : content.Requests())
            count += request.path.rfind("/avatar/", 0) == 0 ? 1 : 0;
        return count;
    }

    // Compares Lua's text of `#results` with the number and runs frames until they match or
    // FramesUntil gives up.
    bool ResultsReach(int count)
    {
        return FramesUntil([&] { return EvalLua("#results") == std::to_string(count); });
    }

    std::string CachePath(int accountId) const { return Writable() + "avatar/" + std::to_string(accountId) + ".png"; }

    // The rows of the record table, "account=time".
    std::vector<std::string> Rows() const
    {
        // Reads the loader's record table straight from its database file in the writable folder,
        // independent of the loader instance.
        return TableRows(Writable() + "sql/AvatarLoader.db",
            "SELECT AccountId, CreateTime FROM AvatarRecoreTable ORDER BY AccountId");
    }

    // Logs in and waits until the login code the connection asks for has
    // arrived, so that an upload asks for a code of its own.
    bool LogIn()
    {
        // Each step of the chain runs only if the one before it succeeded. A missing NetComp or a
        // failing Lua call therefore returns false at once.
        auto net = Selvane::FindComp<Selvane::NetComp>(Selvane::COMP_NET);
        return net && RunLua("Selvane.GetNetComp():StartLoginByAccount('tester', 'secret1', '0')").empty() &&
               FramesUntil([&] { return net->GetLoginState() == Selvane::NetComp::LS_CONNECTED; }) &&
               RunLua("Selvane.GetNetComp():ReqLcCode(function(code) loginCode = code end)").empty() &&
               FramesUntil([&] { return EvalLua("tostring(loginCode)") != "nil"; });
    }

    TestSupport::FakePlatform platform;
    // Atomic because it is read through the loader's clock and written by the tests.
    std::atomic<std::time_t> now{Noon};
    // Reset before a loader is added again, so that the removed instance is not kept alive by the
    // fixture.
    std::shared_ptr<AvatarLoader> loader;
};

TEST_F(AvatarLoaderSlowTest, AFreshLoadIsStoredMaskedRecordedAndThenServedFromTheCacheUntilTheNextDay)
{
    StartClient();
    Serve(27, Reply(Picture()));

    // "1" is the number given to a load that waits for a download. A load answered at once from
    // the cache returns "0", and a refused one returns "-1".
    EXPECT_EQ("1", EvalLua("al:LoadAvatar(27, cb, 3)"));
    ASSERT_TRUE(ResultsReach(1));
    EXPECT_EQ("true 1 " + CachePath(27), EvalLua("last()"));
    ASSERT_EQ(1u, AvatarRequests());
    EXPECT_EQ("/avatar/7/27.png", content.Requests().back().path);
    // The request carries the loader's current time as its date query.
    EXPECT_EQ("date=" + std::to_string(Noon), content.Requests().back().query);

    // 150 x 150 RGBA: the corners cleared, the top centre (exactly on the
    // circle) and the middle kept.
    auto stored = TestSupport::DecodeFile(CachePath(27));
    ASSERT_TRUE(stored);
    ASSERT_EQ(150, stored->getWidth());
    ASSERT_EQ(150, stored->getHeight());
    EXPECT_EQ("0,0,0,0", TestSupport::PixelAt(*stored, 0, 0));
    EXPECT_EQ("0,0,0,0", TestSupport::PixelAt(*stored, 149, 149));
    EXPECT_EQ("255,255,255,255", TestSupport::PixelAt(*stored, 75, 0));
    EXPECT_EQ("0,0,0,0", TestSupport::PixelAt(*stored, 74 - 53, 74 - 53)); // just outside, on the diagonal
    // The middle of the picture lies in the green centre, which the mask keeps unchanged.
    EXPECT_EQ("0,255,0,255", TestSupport::PixelAt(*stored, 75, 75));
    // The record holds the time of the fetch, taken from the clock.
    EXPECT_EQ(std::vector<std::string>{"27=" + std::to_string(Noon)}, Rows());

    // Fresh: answered at once from the cache, no request.
    now = Noon + 3600;
    // One hour later is still the same day. The callback runs before LoadAvatar returns, so
    // `last()` is already set without any frames.
    EXPECT_EQ("0", EvalLua("al:LoadAvatar(27, cb, 3)"));
    EXPECT_EQ("true 1 " + CachePath(27), EvalLua("last()"));
    EXPECT_EQ(1u, AvatarRequests());

    // A new instance reads the table and serves the cache as well.
    Selvane::Baal::GetInstance()->GetCompMgr()->RemoveComp(Selvane::COMP_AVATAR_LOADER);
    ASSERT_TRUE(FramesUntil([] { return !Selvane::FindComp<AvatarLoader>(Selvane::COMP_AVATAR_LOADER); }));
    loader.reset();
    AddLoader();
    EXPECT_EQ("loaded", loader->GetEntries().count(27) ? "loaded" : "none");
    EXPECT_EQ("0", EvalLua("Selvane.GetAvatarLoader():LoadAvatar(27, cb, 3)"));
    EXPECT_EQ(1u, AvatarRequests());

    // The next day the picture is fetched again.
    now = Noon + 24 * 3600;
    // Results so far are the fresh load, the cached load an hour later and the cached load by the
    // new instance. This download makes four.
    EXPECT_EQ("1", EvalLua("Selvane.GetAvatarLoader():LoadAvatar(27, cb, 3)"));
    ASSERT_TRUE(ResultsReach(4));
    EXPECT_EQ(2u, AvatarRequests());
    // The record of account 27 is replaced rather than added, and now holds the new time.
    EXPECT_EQ(std::vector<std::string>{"27=" + std::to_string(Noon + 24 * 3600)}, Rows());
}

TEST_F(AvatarLoaderSlowTest, WaitersOfOneAccountShareOneDownloadAndACancelledOneIsNotCalled)
{
    StartClient();
    HttpReply reply = Reply(Picture());
    // The delay keeps the download open while all three loads and the cancels run in one Lua
    // chunk.
    reply.delay = std::chrono::milliseconds(200);
    Serve(5, reply);

    ASSERT_EQ("", RunLua("ids = {al:LoadAvatar(5, function(ok, k, p) cb(ok, k, 'first') end, 3),"
                         "       al:LoadAvatar(5, function(ok, k, p) cb(ok, k, 'second') end, 3),"
                         "       al:LoadAvatar(5, function(ok, k, p) cb(ok, k, 'third') end, 3)}"
                         "al:CancelLoadAvatar(ids[2]) al:CancelLoadAvatar(0) al:CancelLoadAvatar(-1)"
                         "al:CancelLoadAvatar(99)"));
    // The loads get the numbers 1, 2 and 3, and only number 2 is cancelled. The values 0, -1 and
    // 99 name no waiting load and change nothing.
    EXPECT_EQ("1 2 3", EvalLua("table.concat(ids, ' ')"));
    ASSERT_TRUE(ResultsReach(2));
    EXPECT_EQ("true 1 first|true 1 third", EvalLua("table.concat(results, '|')"));
    EXPECT_EQ(1u, AvatarRequests());
}

TEST_F(AvatarLoaderSlowTest, FailedDownloadsAreReportedAndNotTriedAgainTheSameDay)
{
    StartClient();
    struct Case
    {
        int accountId;
        HttpReply reply;
        const char* what;
    };
    // The first 100 bytes of a valid PNG, cut off mid-file.
    std::string hundred = Picture().substr(0, 100);
    const Case cases[] = {
        {11, Reply("", 404), "404"},
        {12, Reply(Picture(151, 150)), "151 x 150"},
        {13, Reply(hundred), "a body of 100 bytes"},
        {14, Reply(std::string(5000, 'x')), "no picture"},
        {15, Reply(TestSupport::PngAnnouncing(16384, 16384) + std::string(200, '\0')), "announcing 16384 x 16384"},
    };
    // A cached file for account 12 already exists, so the test can see that the refused 151 x 150
    // picture does not replace it.
    Write("writable/avatar/12.png", "the older picture");
    for (const auto& c : cases)
        Serve(c.accountId, c.reply);
    int count = 0;
    for (const auto& c : cases)
    {
        // Each load must be accepted and answered with its failure before the next case starts,
        // which `++count` checks in order.
        EXPECT_NE("-1", EvalLua("al:LoadAvatar(" + std::to_string(c.accountId) + ", cb, 1)")) << c.what;
        ASSERT_TRUE(ResultsReach(++count)) << c.what;
        EXPECT_EQ("false 1 ", EvalLua("last()")) << c.what;
    }
    // A refused picture leaves the cached file alone.
    EXPECT_EQ("the older picture", Read("writable/avatar/12.png"));
    // Recorded in memory only: refused at once for the rest of the day.
    std::size_t requests = AvatarRequests();
    // The refusal is answered at once on the same day. The callback has run by the time LoadAvatar
    // returns, and no request is sent.
    EXPECT_EQ("-1", EvalLua("al:LoadAvatar(11, cb, 1)"));
    EXPECT_EQ("false 1 ", EvalLua("last()"));
    EXPECT_EQ(requests, AvatarRequests());
    EXPECT_EQ(std::vector<std::string>{}, Rows());
    // Account 0 is refused.
    EXPECT_EQ("-1", EvalLua("al:LoadAvatar(0, cb, 1)"));
    EXPECT_EQ(requests, AvatarRequests());
}

TEST_F(AvatarLoaderSlowTest, AScriptErrorInOneCallbackLeavesTheOthersCalledAndRemoved)
{
    StartClient();
    HttpReply reply = Reply(Picture());
    reply.delay = std::chrono::milliseconds(100);
    Serve(8, reply);
    // The first callback raises a Lua error. The second, registered for the same download, must
    // still run.
    ASSERT_EQ("", RunLua("al:LoadAvatar(8, function() error('broken script') end, 3) al:LoadAvatar(8, cb, 3)"));
    ASSERT_TRUE(ResultsReach(1));
    EXPECT_EQ("true 1 " + CachePath(8), EvalLua("last()"));
    // Nobody waits any more: the next load answers from the cache.
    EXPECT_EQ("0", EvalLua("al:LoadAvatar(8, cb, 3)"));
}

TEST_F(AvatarLoaderSlowTest, InvalidatingDropsTheWaitersTheFileAndTheRecord)
{
    StartClient();
    Serve(3, Reply(Picture()));
    // The first download completes and writes one record, which the invalidation must later
    // remove.
    EXPECT_EQ("1", EvalLua("al:LoadAvatar(3, cb, 3)"));
    ASSERT_TRUE(ResultsReach(1));
    ASSERT_EQ(1u, Rows().size());

    HttpReply slow = Reply(Picture());
    slow.delay = std::chrono::milliseconds(200);
    Serve(3, slow);
    now = Noon + 24 * 3600;
    // The next day the cached picture is stale, so this load waits for the slow reply and gets the
    // number 2.
    EXPECT_EQ("2", EvalLua("al:LoadAvatar(3, cb, 3)"));
    ASSERT_EQ("", RunLua("al:InvalidateAvatar(3)"));
    EXPECT_FALSE(std::filesystem::exists(CachePath(3)));
    EXPECT_EQ(std::vector<std::string>{}, Rows());
    // Waits until the slow request has actually been sent. The 300 ms pause outlasts its 200 ms
    // delay, and the frames on both sides deliver the answer.
    ASSERT_TRUE(FramesUntil([&] { return AvatarRequests() == 2; }));
    TestSupport::HeadlessEngine::Frames(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TestSupport::HeadlessEngine::Frames(30);
    // The late answer calls nobody and stores nothing.
    EXPECT_EQ("1", EvalLua("#results"));
    EXPECT_FALSE(std::filesystem::exists(CachePath(3)));
    EXPECT_EQ(0u, loader->GetEntries().count(3));
}

TEST_F(AvatarLoaderSlowTest, StoringFromAPathTakesOnlyDecodable150By150Pictures)
{
    StartClient();
    // A JPEG of one solid colour. Because JPEG is lossy, only the alpha of the middle pixel is
    // checked later.
    std::string jpeg = TestSupport::EncodeJpeg(150, 150, [] {
        std::vector<unsigned char> rgb;
        for (int i = 0; i < 150 * 150; ++i)
            rgb.insert(rgb.end(), {200, 30, 40});
        return rgb;
    }());
    const std::pair<std::string, std::string> cases[] = {
        {"a 150 x 150 PNG", Picture()},
        {"a 150 x 150 JPEG", jpeg},
        {"a 151 x 150 PNG", Picture(151, 150)},
        {"a JPEG cut short", jpeg.substr(0, jpeg.size() / 2)},
        {"a 41-byte PNG whose text chunk claims 1.9 GB", TestSupport::PngClaimingChunk("tEXt", 0x7A000000)},
        {"a PNG announcing 16384 x 16384", TestSupport::PngAnnouncing(16384, 16384)},
        {"no picture", "plain text"},
    };
    // Account ids 100 to 106 follow the cases in order, so 101 is the 150 x 150 JPEG.
    int accountId = 100;
    for (const auto& [what, bytes] : cases)
    {
        Write("shipped/pick/" + std::to_string(accountId) + ".bin", bytes);
        // Only the two cases whose text contains "150 x 150" may succeed. "151 x 150" does not
        // contain it.
        bool expected = what.find("150 x 150") != std::string::npos;
        EXPECT_EQ(expected ? "true" : "false", EvalLua("al:SaveAvatarImageFromLocalPath(" + std::to_string(accountId) +
                                                       ", 'pick/" + std::to_string(accountId) + ".bin')"))
            << what;
        EXPECT_EQ(expected, std::filesystem::exists(CachePath(accountId))) << what;
        ++accountId;
    }
    // The JPEG became an RGBA PNG: cleared corners, its colour opaque in the middle.
    auto stored = TestSupport::DecodeFile(CachePath(101));
    ASSERT_TRUE(stored);
    EXPECT_EQ("0,0,0,0", TestSupport::PixelAt(*stored, 0, 149));
    const std::string middle = TestSupport::PixelAt(*stored, 75, 75);
    // The alpha byte is the value after the last comma of the pixel text.
    EXPECT_EQ("255", middle.substr(middle.rfind(',') + 1));
    EXPECT_EQ("false", EvalLua("al:SaveAvatarImageFromLocalPath(100, 'pick/missing.png')"));
    // Neither entries nor records change.
    EXPECT_TRUE(loader->GetEntries().empty());
    EXPECT_TRUE(loader->GetRecords().empty());
}

TEST_F(AvatarLoaderSlowTest, AnAvatarSettingThatCannotMakeAnAddressFailsTheLoadAndIsReportedOnce)
{
    // An avatarMod of "0" is given, from which the tests expect no address to be made.
    StartClient("0");
    TestSupport::TraceCapture trace;
    EXPECT_EQ("-1", EvalLua("al:LoadAvatar(7, cb, 1)"));
    EXPECT_EQ("-1", EvalLua("al:LoadAvatar(8, cb, 1)"));
    EXPECT_EQ("false 1 |false 1 ", EvalLua("table.concat(results, '|')"));
    EXPECT_EQ(0u, AvatarRequests());
    auto texts = trace.Texts();
    // The problem is written to the trace once for both loads. The test counts trace texts that
    // mention the avatarMod setting.
    EXPECT_EQ(1, std::count_if(texts.begin(), texts.end(),
                     [](const std::string& text) { return text.find("avatarMod") != std::string::npos; }));
}
}

namespace
{
std::string Hex(const std::string& bytes)
{
    // Upper-case hex of the raw bytes, as the upload form carries them.
    return Orrin::ToUpperHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<TestSupport::HttpRequestRecord> Posts(const TestSupport::HttpTestServer& server)
{
    std::vector<TestSupport::HttpRequestRecord> posts;
    for (const auto& request : server.Requests())
        if (request.method == "POST")
            posts.push_back(request);
    return posts;
}

TEST_F(AvatarLoaderSlowTest, TheOwnPictureGetsADefaultAtLoginAndAnUploadSendsTheLastStoredFileOnce)
{
    StartClient();
    content.Route("POST", "/upload", Reply("ok"));
    // 1001 mod 15 + 1: the twelfth default picture.
    Write("shipped/defaults/12.png", Picture());
    ASSERT_TRUE(LogIn());
    // After login the loader stores a default picture as the cached file of account 1001, the
    // account these tests log in as.
    ASSERT_TRUE(FramesUntil([&] { return std::filesystem::exists(CachePath(1001)); }));

    std::string first = Picture();
    std::string second = TestSupport::EncodePng(150, 150, std::vector<unsigned char>(150 * 150 * 4, 77));
    Write("shipped/pick/first.png", first);
    Write("shipped/pick/second.png", second);
    Write("shipped/pick/text.png", "no picture at all");
    // Four uploads are queued in one chunk. Only one POST follows, carrying the second file: the
    // text file and the missing file are refused and do not replace it.
    ASSERT_EQ("", RunLua("al:UploadAvatarImg('pick/first.png') al:UploadAvatarImg('pick/second.png')"
                         "al:UploadAvatarImg('pick/text.png') al:UploadAvatarImg('pick/missing.png')"));
    ASSERT_TRUE(FramesUntil([&] { return Posts(content).size() == 1 && !Rows().empty(); }));
    // Extra frames give any further post time to appear before the count is checked again.
    TestSupport::HeadlessEngine::Frames(20);
    auto posts = Posts(content);
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("/upload", posts[0].path);
    // The account fields come from the login and the login code. The picture is the hex of the
    // stored file's bytes.
    const std::string body = "accountId=1001&account=tester&lc=lc-page&image=" + Hex(second);
    EXPECT_EQ(body, posts[0].body);
    EXPECT_EQ("application/x-www-form-urlencoded", posts[0].Header("Content-Type").value_or(""));
    EXPECT_EQ(std::to_string(body.size()), posts[0].Header("Content-Length").value_or(""));
    // The second file is the own picture now, and fetched as of today.
    auto stored = TestSupport::DecodeFile(CachePath(1001));
    ASSERT_TRUE(stored);
    EXPECT_EQ("77,77,77,77", TestSupport::PixelAt(*stored, 75, 75));
    EXPECT_EQ(std::vector<std::string>{"1001=" + std::to_string(Noon)}, Rows());

    // The finished upload is no longer the loader's to stop: releasing the
    // loader leaves another caller's post to the same address alone.
    HttpReply slow = Reply("ok");
    slow.delay = std::chrono::milliseconds(300);
    content.Route("POST", "/upload", slow);
    bool answered = false;
    Selvane::FindComp<Selvane::ResourceManager>(Selvane::COMP_RESOURCE_MANAGER)
        ->LoadRawPost(
            content.Url("/upload"), {}, "another", false, [&](cocos2d::network::HttpResponse*) { answered = true; });
    Selvane::Baal::GetInstance()->GetCompMgr()->RemoveComp(Selvane::COMP_AVATAR_LOADER);
    ASSERT_TRUE(FramesUntil([] { return !Selvane::FindComp<AvatarLoader>(Selvane::COMP_AVATAR_LOADER); }));
    loader.reset();
    // With a 300 ms delay, the answer cannot have arrived while the loader was being removed.
    ASSERT_FALSE(answered) << "the loader was released only after the post had been answered";
    EXPECT_TRUE(FramesUntil([&] { return answered; }));
}

// The own picture that cannot be fetched is answered with its local copy,
// when there is one; a server that lacks the picture is sent that copy.
TEST_F(AvatarLoaderSlowTest, AnOwnPictureThatCannotBeFetchedIsAnsweredWithItsLocalCopy)
{
    StartClient();
    content.Route("POST", "/upload", Reply("ok"));
    Write("shipped/defaults/12.png", Picture());
    ASSERT_TRUE(LogIn());
    ASSERT_TRUE(FramesUntil([&] { return std::filesystem::exists(CachePath(1001)); }));
    struct Case
    {
        const char* what;
        int status;
        bool localCopy;
        std::string result;
        std::size_t uploads;
    };
    const Case cases[] = {
        {"missing on the server, with the default picture", 404, true, "true 1 " + CachePath(1001), 1},
        {"a server error, with the local copy", 500, true, "true 1 " + CachePath(1001), 1},
        {"missing on the server, no local copy", 404, false, "false 1 ", 1},
        {"a server error, no local copy", 500, false, "false 1 ", 1},
    };
    int count = 0;
    std::string sent;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Forgotten, so that the load fetches again.
        ASSERT_EQ("", RunLua("al:InvalidateAvatar(1001)"));
        if (c.localCopy)
        {
            ASSERT_EQ("true", EvalLua("al:SaveAvatarImageFromLocalPath(1001, 'defaults/12.png')"));
        }
        // Only the first case both has a copy and gets a 404, so `sent` holds the bytes of the one
        // upload made.
        if (c.localCopy && c.status == 404)
            sent = Read("writable/avatar/1001.png");
        Serve(1001, Reply("", c.status));
        // Load numbers keep counting across the cases, from 1 to 4.
        EXPECT_EQ(std::to_string(count + 1), EvalLua("al:LoadAvatar(1001, cb, 1)"));
        ASSERT_TRUE(ResultsReach(++count));
        EXPECT_EQ(c.result, EvalLua("last()"));
        // The count of posts stays at one for every case. Only a 404 with a local copy sends an
        // upload; a 500 error, or no copy, sends none.
        ASSERT_TRUE(FramesUntil([&] { return Posts(content).size() == c.uploads; }));
        TestSupport::HeadlessEngine::Frames(10);
        EXPECT_EQ(c.uploads, Posts(content).size());
    }
    EXPECT_EQ(Hex(sent), Posts(content)[0].body.substr(Posts(content)[0].body.find("image=") + 6));

    // An account login has no Facebook picture; a callback must be a function.
    EXPECT_EQ("-1", EvalLua("al:LoadFBAvatar(cb)"));
    EXPECT_EQ("false 2 ", EvalLua("last()"));
    for (const auto& request : content.Requests())
        EXPECT_NE("/fb.png", request.path);
    // A callback that is not a function makes the call raise, which EvalLua reports as text
    // starting with "error:".
    EXPECT_EQ(0u, EvalLua("al:LoadAvatar(5, 'not a function', 1)").rfind("error:", 0));
}

// After a Facebook login the picture that cannot be fetched is answered
// with the own local copy, when there is one.
TEST_F(AvatarLoaderSlowTest, AFacebookPictureThatCannotBeFetchedIsAnsweredWithTheOwnLocalCopy)
{
    StartClient();
    Write("shipped/defaults/12.png", Picture());
    content.Route("GET", "/fb.png", Reply("", 404));
    auto net = Selvane::FindComp<Selvane::NetComp>(Selvane::COMP_NET);
    // Logs in through the FB path, using a token string built in the test.
    ASSERT_EQ("", RunLua("Selvane.GetNetComp():Win32StartLoginByFB('02" + std::string(64, 'A') + "')"));
    ASSERT_TRUE(FramesUntil([&] { return net->GetLoginState() == Selvane::NetComp::LS_CONNECTED; }));
    ASSERT_TRUE(FramesUntil([&] { return std::filesystem::exists(CachePath(1001)); }));

    // The FB picture gets a 404, so the load is answered with account 1001's cached copy, reported
    // with kind 2.
    EXPECT_EQ("1", EvalLua("al:LoadFBAvatar(cb)"));
    ASSERT_TRUE(ResultsReach(1));
    EXPECT_EQ("true 2 " + CachePath(1001), EvalLua("last()"));

    ASSERT_EQ("", RunLua("al:InvalidateAvatar(1001)"));
    // After invalidating there is no local copy, so the same failure is reported as a failure.
    EXPECT_EQ("2", EvalLua("al:LoadFBAvatar(cb)"));
    ASSERT_TRUE(ResultsReach(2));
    EXPECT_EQ("false 2 ", EvalLua("last()"));
}

TEST_F(AvatarLoaderSlowTest, APickedPictureBecomesTheOwnAvatarAndACancelledPickEndsTheLoad)
{
    // A GL view and a running scene are set up because the image editor is added as a child of the
    // running scene.
    auto* view = cocos2d::GLViewImpl::create("avatar");
    view->setDesignResolutionSize(1400, 640, cocos2d::ResolutionPolicy::SHOW_ALL);
    cocos2d::Director::getInstance()->setOpenGLView(view);
    cocos2d::Director::getInstance()->runWithScene(cocos2d::Scene::create());
    StartClient();
    content.Route("POST", "/upload", Reply("ok"));
    // Before any login there is no own account to pick for.
    EXPECT_EQ("-1", EvalLua("al:LoadCostomerAvatar(cb)"));
    EXPECT_EQ("false 3 ", EvalLua("last()"));
    ASSERT_TRUE(LogIn());

    std::vector<unsigned char> photo;
    for (int i = 0; i < 300 * 200; ++i)
        photo.insert(photo.end(), {10, 20, 30, 255});
    Write("shipped/pick/photo.png", TestSupport::EncodePng(300, 200, photo));
    // Finds the editor among the running scene's children, or returns null when none is shown.
    auto editor = []() -> Selvane::ImageEditor* {
        for (cocos2d::Node* child : cocos2d::Director::getInstance()->getRunningScene()->getChildren())
            if (auto* found = dynamic_cast<Selvane::ImageEditor*>(child))
                return found;
        return nullptr;
    };
    // The file dialog answers with this path, so the pick needs no user.
    cocos2d::Device::setFileDialogAnswer(Shipped() + "pick/photo.png");
    EXPECT_EQ("1", EvalLua("al:LoadCostomerAvatar(cb)"));
    ASSERT_NE(nullptr, editor());
    editor()->Confirm();
    ASSERT_TRUE(ResultsReach(2));
    EXPECT_EQ("true 3 " + CachePath(1001), EvalLua("last()"));
    ASSERT_TRUE(FramesUntil([&] { return Posts(content).size() == 1; }));
    // The written square of the picture is what was sent.
    std::ifstream in(Selvane::ImageProcessor::GetInstance()->OutputPath(), std::ios::binary);
    std::string square((std::istreambuf_iterator<char>(in)), {});
    const std::string body = Posts(content)[0].body;
    EXPECT_EQ("image=" + Hex(square), body.substr(body.find("image=")));
    auto stored = TestSupport::DecodeFile(CachePath(1001));
    ASSERT_TRUE(stored);
    EXPECT_EQ("10,20,30,255", TestSupport::PixelAt(*stored, 75, 75));
    EXPECT_EQ("0,0,0,0", TestSupport::PixelAt(*stored, 0, 0));
    TestSupport::HeadlessEngine::Frames(3);

    // Cancelled: the previous picture stays.
    cocos2d::Device::setFileDialogAnswer(Shipped() + "pick/photo.png");
    // The second pick gets load number 2. Cancelling it still calls back with success and the
    // existing cached path.
    EXPECT_EQ("2", EvalLua("al:LoadCostomerAvatar(cb)"));
    ASSERT_NE(nullptr, editor());
    editor()->Cancel();
    ASSERT_TRUE(ResultsReach(3));
    EXPECT_EQ("true 3 " + CachePath(1001), EvalLua("last()"));
}
}
