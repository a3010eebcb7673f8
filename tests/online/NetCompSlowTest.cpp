/*
 * Drives the login component end to end against a fake platform whose brand, session, verify and
 * HTTP servers record every frame or request they receive. Each test starts a client from the
 * shared fixture, calls the component through Lua with RunLua or EvalLua, runs frames until a
 * condition or login state holds, and then checks three things: the recorded login states, the
 * script's callback calls and the bytes the servers got. Time limits are reached by adding to the
 * fixture's clock `now`, never by waiting, so frames run before such an advance show that nothing
 * happens early. Table-driven tests reuse one client and must bring it back to LS_IDLE before the
 * next case starts its login.
 */
#include "OnlineClientFixture.h"

#include "Selvane/CompMgr.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/FileManager.h"
#include "Selvane/NetComp.h"

#include "TestSupport/FakePlatform.h"
#include "TestSupport/TraceCapture.h"

#include "cocos2d/Image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace
{
using namespace OnlineTests;

// Adds nothing to OnlineClientTest: the platform, the `net` component, the clock `now`, the
// recorded `states` and the Lua helpers used below all come from that fixture.
class NetCompSlowTest : public OnlineClientTest
{};

TEST_F(NetCompSlowTest, AccountLoginRunsTheBrandLoginAndTheSessionAndTellsTheScriptThenTheFramework)
{
    StartClient();
    // Recording starts before the login, so `states` holds every state the account login passes
    // through, in order, and the expected list pins that whole path.
    RecordStates();
    ASSERT_TRUE(LogIn());

    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 35, 36}), states);
    // A single login gives the script exactly one "OnConnected" and the framework's observers
    // exactly one "connected".
    EXPECT_EQ("OnConnected", Calls());
    EXPECT_EQ((std::vector<std::string>{"connected"}), BaseEvents());

    // The brand server got the reply record of an account login.
    auto reply = platform.Brand().WaitForFrame(31, std::chrono::seconds(1));
    ASSERT_TRUE(reply);
    // The record is 112 bytes long. Byte 0 is the login code's type: 1 for an account login, while
    // the guest and backup tests below expect 2 and 5.
    ASSERT_EQ(112u, reply->payload.size());
    EXPECT_EQ(1u, reply->payload[0]);
    EXPECT_EQ(7u, reply->payload[72]);
    EXPECT_EQ(1u, reply->payload[74]);
    EXPECT_EQ(1u, reply->payload[75]);
    // The text at offset 77 is read up to its first zero byte, so the comparison only stops at
    // "0.0.0" if the record carries that terminator within its 112 bytes.
    EXPECT_EQ("0.0.0", std::string(reinterpret_cast<const char*>(&reply->payload[77])));

    // The session's login server, reached at the address the brand server
    // named on the configured port, got the account and the login value.
    auto hello = platform.Session().Login().Frames();
    ASSERT_FALSE(hello.empty());
    // The user name is read as text from a 17-byte field at the record's user-name offset, and the
    // login value as a 32-bit number; 0x1234 is 4660, the number net:GetCheckKey() answers in a
    // session in the Lua getters' test.
    EXPECT_EQ(
        "tester", TestSupport::LoginRecord::TextAt(hello[0].payload, TestSupport::LoginRecord::UserNameOffset, 17));
    EXPECT_EQ(
        0x1234u, TestSupport::LoginRecord::Uint32At(hello[0].payload, TestSupport::LoginRecord::LoginValueOffset));

    // Every connection asks for the theme list of the client's game.
    EXPECT_TRUE(platform.Session().Base().WaitForFrame(17, std::chrono::seconds(5)));
    // These getters read the session the login created; before any login they answer their
    // defaults ("" or "0") instead.
    EXPECT_EQ("Nick", EvalLua("net:GetNickname()"));
    EXPECT_EQ("1001", EvalLua("net:GetAccountId()"));
    EXPECT_EQ("500", EvalLua("net:GetMoney()"));
    EXPECT_EQ("tester", EvalLua("net:GetAccount()"));
    EXPECT_EQ("0", EvalLua("net:GetLoginType()"));
}

TEST_F(NetCompSlowTest, StartersAreRefusedOutsideTheIdleStateAndABadTableRegistersNothing)
{
    StartClient();
    ASSERT_TRUE(LogIn());
    ClearCalls();
    // Connected: a second login is not started.
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0') net:StartGuestLogin()"));
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(NetComp::LS_CONNECTED, net->GetLoginState());

    // A table without one of the required functions replaces nothing and
    // silences the old one; one warning names the first field that is no function.
    TestSupport::TraceCapture trace;
    // The copy keeps every callback of the registered table `callbacks` but removes one and makes
    // another a number, so two fields fail; the warning counted below names only the first one
    // found.
    ASSERT_EQ("", RunLua("local t = {} for k, v in pairs(callbacks) do t[k] = v end "
                         "t.OnYahooLoginStart = nil t.OnAppleLoginError = 1 net:RegisterCallback(t)"));
    const std::string warning = "WARNING: Selvane::NetComp::RegisterCallback - the login callback table is refused: "
                                "its \"OnYahooLoginStart\" is no function";
    // A count of 1 shows the refusal is reported once, not once per bad field, and LevelOf checks
    // that it is logged at warning level.
    EXPECT_EQ(1u, trace.Count(warning)) << trace.All();
    EXPECT_EQ(Orrin::Trace::LevelWarning, trace.LevelOf(warning));
    // Dropping the base connection would normally reach the script's callbacks. The empty Calls()
    // after the return to LS_IDLE shows that the old table was silenced and the refused one was
    // never registered.
    platform.Session().Base().Close(1);
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    EXPECT_EQ("", Calls());
}

TEST_F(NetCompSlowTest, WrongPasswordsAreReportedTwiceThenTheVerifyPictureIsFetchedAndItsAnswerLogsIn)
{
    StartClient();
    // The first two wrong passwords are each denied with reason 5 and no picture ("false"), and
    // each attempt must return to LS_IDLE before the next one can start.
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'wrong', '0')"));
        ASSERT_TRUE(RunFrames([&] {
            return Calls() ==
                   (attempt == 1 ? "OnAccessDenied:5:false" : "OnAccessDenied:5:false|OnAccessDenied:5:false");
        }));
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }
    ClearCalls();
    RecordStates();
    // The third wrong password leads into the verify flow instead of a plain denial.
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'wrong', '0')"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_VERIFY_WAIT_CODE));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 38, 41, 42}), states);

    const std::string picture = Writable() + "verifyCode.png";
    // The denial call carries "true" and the path of the picture it wrote, verifyCode.png in the
    // writable directory.
    EXPECT_EQ("OnAccessDenied:5:true:" + picture, Calls());
    std::ifstream file(picture, std::ios::binary);
    std::vector<unsigned char> png((std::istreambuf_iterator<char>(file)), {});
    cocos2d::Image image;
    ASSERT_TRUE(image.initWithImageData(png.data(), png.size()));
    ASSERT_EQ(64, image.getWidth());
    ASSERT_EQ(24, image.getHeight());
    // The picture's dark pixels are black, the others white.
    const auto expected = FakePlatform::VerifyPicture(4321);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // `expected` holds four 16-pixel-wide columns of 24 rows, 384 bytes each, stored right
            // column first: x=0,y=0 reads byte 3*384 = 1152, and x=63,y=23 reads 0*384 + 23*16 +
            // 15 = 383. A byte 0xFF must come out as a red value of 0 at RGBA offset (y*64+x)*4,
            // and any other byte as 255.
            const bool dark = expected[static_cast<std::size_t>((3 - x / 16) * 384 + y * 16 + x % 16)] == 0xFF;
            ASSERT_EQ(dark ? 0 : 255, image.getRGBA()[static_cast<std::size_t>((y * 64 + x) * 4)]) << x << "," << y;
        }

    // A wrong code is refused: it counts as a refusal and a new picture comes.
    ClearCalls();
    // The code 1111 does not match the picture drawn for 4321 above. The verify server counts one
    // refusal, and the denial carries reason 29 with a fresh picture at the same path.
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '1111')"));
    ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_VERIFY_WAIT_CODE));
    EXPECT_EQ(1, platform.VerifyRefused());
    EXPECT_EQ("OnAccessDenied:29:true:" + picture, Calls());

    ClearCalls();
    RecordStates();
    // 4321 is the number the expected picture was drawn from, and the verify server accepts it
    // once; the recorded states then run on to LS_CONNECTED.
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '4321')"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
    EXPECT_EQ((std::vector<int>{42, 43, 2, 3, 4, 35, 36}), states);
    EXPECT_EQ(1, platform.VerifyAccepted());
    EXPECT_EQ("OnConnected", Calls());
    // The brand login's second reply record carries the verify result.
    auto frames = platform.Brand().Frames();
    // The loop keeps only the last type-31 frame, which is the reply record sent after the verify.
    std::vector<unsigned char> last;
    for (const auto& frame : frames)
        if (frame.type == 31)
            last = frame.payload;
    ASSERT_EQ(112u, last.size());
    EXPECT_EQ(0x5A, last[4]);
    EXPECT_EQ(8, last[5]);
    EXPECT_EQ(74, last[71]);
}

TEST_F(NetCompSlowTest, GuestLoginRegistersTheDeviceAndLogsInWithItsMasterLoginCode)
{
    StartClient();
    RecordStates();
    ASSERT_EQ("", RunLua("net:StartGuestLogin()"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
    // The guest path differs from the account login's only by one extra state (44) right after the
    // first.
    EXPECT_EQ((std::vector<int>{1, 44, 2, 3, 4, 35, 36}), states);
    EXPECT_EQ("OnConnected", Calls());
    EXPECT_EQ("2", EvalLua("net:GetLoginType()"));

    auto requests = platform.Http().Requests();
    // Exactly one request goes to the registration path, so the device is registered once per
    // guest login.
    ASSERT_EQ(1u, std::count_if(requests.begin(), requests.end(),
                      [](const auto& r) { return r.path == FakePlatform::RegistrationPath; }));
    // The reply record names the login code's type; the account is its bytes.
    auto reply = platform.Brand().WaitForFrame(31, std::chrono::seconds(1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(2u, reply->payload[0]);
    // The account at offset 93 is "123", the device number that DeviceUtility reports after the
    // registration.
    EXPECT_EQ("123", std::string(reinterpret_cast<const char*>(&reply->payload[93])));

    auto device = Selvane::FindComp<Selvane::DeviceUtility>(Selvane::COMP_DEVICE_UTILITY);
    EXPECT_EQ("123", device->GetWebDeviceNo());
    EXPECT_EQ("dev-abc", device->GetWebDeviceId());
    // The id is kept where only the user can read it, not in the defaults.
    struct stat info
    {};
    // Mode bits 0600 give read and write to the owner alone. The device id is stored under
    // secrets/ in the writable directory.
    ASSERT_EQ(0, ::stat((Writable() + "secrets/WebDeviceID").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(NetCompSlowTest, AGuestRegistrationThatFailsEndsInConnectFailedWithItsReason)
{
    struct Case
    {
        const char* what;
        std::string reply;
        const char* calls;
    };
    // Every case must end in LS_IDLE, so that the next StartGuestLogin is accepted on the same
    // client.
    const Case cases[] = {
        {"no code", R"({"RETURN_MESSAGE":"no code"})", "OnConnectFailed:successCode Failed:no code"},
        // Past 64 bits the reader would throw rather than convert.
        {"a code past 64 bits", R"({"RETURN_CODE":18446744073709551615,"RETURN_MESSAGE":"wide"})",
            "OnConnectFailed:successCode Failed:wide"},
        // The reader throws past its depth limit of 1000 levels.
        {"nested 1001 levels", R"({"RESULT":)" + std::string(1001, '[') + std::string(1001, ']') + "}",
            "OnConnectFailed:GuestRequest Parse Failed"},
    };
    StartClient();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case replaces the registration answer before its login starts.
        platform.Http().Route("POST", FakePlatform::RegistrationPath, Reply(c.reply));
        ClearCalls();
        ASSERT_EQ("", RunLua("net:StartGuestLogin()"));
        ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
        EXPECT_EQ(c.calls, Calls());
        EXPECT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }
}

TEST_F(NetCompSlowTest, ALoginServerThatCannotBeReachedIsReportedOncePerSecondOfRetries)
{
    // The brand login succeeds, but nothing listens where it points.
    platform.Brand().SetScript(TestSupport::BrandLoginScript({TestSupport::BrandFrames::LoginResult(1),
        TestSupport::BrandFrames::Address("Velmora2", "127.0.0.3", platform.BrandPort())}));
    StartClient();
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
    // The first failure is reported as "Login Server OnConnectFailed" once the connect to the
    // unreachable address fails.
    ASSERT_TRUE(RunFrames([&] { return Calls() == "OnConnectFailed:Login Server OnConnectFailed"; }));
    // After each report, 50 frames at an unmoved clock must add no report, and adding 1000 ms to
    // `now` must bring exactly one more. Second 1 expects 1 call before the advance and 2 after;
    // second 3 expects 3 and then 4.
    for (int second = 1; second <= 3; ++second)
    {
        // No retry before the second has passed.
        for (int i = 0; i < 50; ++i)
            Frame();
        EXPECT_EQ(static_cast<std::size_t>(second), static_cast<std::size_t>(std::stoi(EvalLua("#calls"))));
        now += 1000;
        ASSERT_TRUE(RunFrames([&] { return std::stoi(EvalLua("#calls")) == second + 1; })) << second;
    }
    // A login that never connected leaves LAST_LOGIN_TYPE empty in the saved game data.
    EXPECT_EQ("", Selvane::FindComp<Selvane::FileManager>(Selvane::COMP_FILE_MANAGER)->LoadGameData("LAST_LOGIN_TYPE"));
}

TEST_F(NetCompSlowTest, ABaseDropIsBroadcastWithItsReasonAndTheNextLoginConnectsAgain)
{
    StartClient();
    ASSERT_TRUE(LogIn());
    RecordStates();
    // Connection 1 is reset at the base server, the session's only connection after a single
    // login.
    platform.Session().Base().Reset(1);
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    EXPECT_EQ((std::vector<int>{36, 45, 1}), states);
    const std::string reason = EvalLua("net:GetDisconnectReason()");
    // Before any login the reason answers -1. After the drop it holds some other value, and the
    // observers' "disconnected" event carries that same value.
    EXPECT_NE("-1", reason);
    EXPECT_EQ((std::vector<std::string>{"connected", "disconnected:" + reason}), BaseEvents());

    // Reconnection: a new login makes a new session.
    ClearCalls();
    ASSERT_TRUE(LogIn());
    EXPECT_EQ("OnConnected", Calls());
    // The new session adds one more observer event, "connected", after the earlier two.
    EXPECT_EQ(3u, BaseEvents().size());
}

TEST_F(NetCompSlowTest, ABrandServerThatGoesSilentAfterTheConfirmFailsTheLoginWhenItsTimeIsUp)
{
    // A default PlatformScript sends nothing, so the brand connection stays open and quiet once
    // the client has connected.
    TestSupport::PlatformScript silent;
    platform.Brand().SetScript(silent);
    StartClient();
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
    ASSERT_TRUE(RunFrames([&] { return platform.Brand().ConnectionCount() == 1; }));
    // Thirty frames at an unmoved clock leave the login in LS_BRAND_RUNNING, because the limit is
    // measured on `now` and not on frames or wall time.
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_EQ(NetComp::LS_BRAND_RUNNING, net->GetLoginState());
    now += NetComp::BrandLoginLimit;
    ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
    EXPECT_EQ("OnConnectFailed:STATE_ACCOUNT_LOGIN_L1 Timeout", Calls());
}

// A brand server that misbehaves after the confirm: each case ends the login
// with "OnConnectFailed" and its text, once the clock has passed the limit
// where the server just stays quiet.
TEST_F(NetCompSlowTest, ABrandServerThatDoesNotCompleteItsAnswerFailsTheLogin)
{
    using TestSupport::PlatformConnection;
    using TestSupport::BrandFrames::Address;
    using TestSupport::BrandFrames::LoginResult;
    struct Case
    {
        const char* name;
        std::function<TestSupport::PlatformScript(std::uint16_t port)> script;
        std::uint64_t advance;
        const char* error;
    };
    // Builds a script that acts only once the connection is confirmed, for the cases that close
    // the connection, reset it or send frame type 4 on it.
    auto after = [](std::function<void(PlatformConnection&)> act) {
        TestSupport::PlatformScript script;
        script.onConfirmed = std::move(act);
        return script;
    };
    // Cases whose server ends the connection need no clock advance. The two whose server just
    // stops answering need the clock moved by BrandLoginLimit before the timeout text appears.
    const std::vector<Case> cases = {
        {"login answer only", [](std::uint16_t) { return TestSupport::BrandLoginScript({LoginResult(1)}); },
            NetComp::BrandLoginLimit, "STATE_ACCOUNT_LOGIN_L1 Timeout"},
        {"another platform's address",
            [](std::uint16_t port) {
                // The address names the platform "Other", so this case ends in the same timeout as
                // the login answer alone.
                return TestSupport::BrandLoginScript({LoginResult(1), Address("Other", "127.0.0.2", port)});
            },
            NetComp::BrandLoginLimit, "STATE_ACCOUNT_LOGIN_L1 Timeout"},
        {"close", [&](std::uint16_t) { return after([](PlatformConnection& c) { c.Close(); }); }, 0,
            "STATE_ACCOUNT_LOGIN_L1 IsConnectFailed"},
        {"reset", [&](std::uint16_t) { return after([](PlatformConnection& c) { c.Reset(); }); }, 0,
            "STATE_ACCOUNT_LOGIN_L1 IsConnectFailed"},
        {"logout", [&](std::uint16_t) { return after([](PlatformConnection& c) { c.Send(4, c.Record()); }); }, 0,
            "STATE_ACCOUNT_LOGIN_L1 IsConnectFailed"},
    };
    StartClient();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        platform.Brand().SetScript(c.script(platform.BrandPort()));
        ClearCalls();
        // Earlier cases left their own brand connections, so the count before this attempt tells
        // when this case's connection has been made.
        const std::size_t connections = platform.Brand().ConnectionCount();
        ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
        ASSERT_TRUE(RunFrames([&] { return platform.Brand().ConnectionCount() == connections + 1; }));
        for (int i = 0; i < 30; ++i)
            Frame();
        now += c.advance;
        ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
        EXPECT_EQ(std::string("OnConnectFailed:") + c.error, Calls());
        // Each case must reach LS_IDLE, so that the next StartLoginByAccount is accepted.
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }
}

TEST_F(NetCompSlowTest, ABrandServerThatNeverClosesIsLeftAfterTheCloseTimeAndTheSessionGoesOn)
{
    TestSupport::PlatformScript script = TestSupport::BrandLoginScript({TestSupport::BrandFrames::LoginResult(9),
        TestSupport::BrandFrames::Address("Velmora2", FakePlatform::LoginAddress, platform.BrandPort())});
    // The brand server no longer closes after the client ends its part, so the client itself has
    // to leave it.
    script.closeAfterClientEnd = false;
    platform.Brand().SetScript(script);
    StartClient();
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_BRAND_DONE));
    for (int i = 0; i < 30; ++i)
        Frame();
    // Thirty frames at the same clock keep the login in LS_BRAND_DONE; only adding 5000 ms to
    // `now` lets it go on to the session and connect.
    EXPECT_EQ(NetComp::LS_BRAND_DONE, net->GetLoginState());
    now += 5000;
    ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
    EXPECT_EQ("OnConnected", Calls());
}

TEST_F(NetCompSlowTest, AccessDenyReasonsThreeAndFiftyEightNeverLeadToTheVerifyPictureButThirtyFourDoesAtOnce)
{
    struct Case
    {
        std::uint8_t reason;
        int attempts;
        const char* lastCall;
    };
    // Reasons 3 and 58 are tried four times each, and every attempt ends in LS_IDLE with no
    // picture ("false"). Reason 34 shows the picture on its first attempt.
    for (const Case& c :
        {Case{3, 4, "OnAccessDenied:3:false"}, Case{58, 4, "OnAccessDenied:58:false"}, Case{34, 1, nullptr}})
    {
        SCOPED_TRACE(c.reason);
        TestSupport::PlatformScript script = TestSupport::BrandLoginScript({TestSupport::BrandFrames::Reply(c.reason)});
        platform.Brand().SetScript(script);
        // Only the first case starts the client; later cases swap the brand script and reuse the
        // same client.
        if (!net)
            StartClient();
        for (int attempt = 0; attempt < c.attempts; ++attempt)
        {
            ClearCalls();
            ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
            ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
            // The wait accepts either end state, because which one a reason leads to is what the
            // case checks afterwards.
            ASSERT_TRUE(RunFrames([&] {
                return net->GetLoginState() == NetComp::LS_IDLE || net->GetLoginState() == NetComp::LS_VERIFY_WAIT_CODE;
            }));
        }
        if (c.lastCall)
        {
            EXPECT_EQ(c.lastCall, Calls());
            EXPECT_EQ(NetComp::LS_IDLE, net->GetLoginState());
        }
        else
        {
            EXPECT_EQ("OnAccessDenied:34:true:" + Writable() + "verifyCode.png", Calls());
            EXPECT_EQ(NetComp::LS_VERIFY_WAIT_CODE, net->GetLoginState());
        }
    }
}

TEST_F(NetCompSlowTest, AVerifyServerThatDropsOrStaysSilentEndsInConnectFailed)
{
    // The verify server closes before it judges the answer.
    TestSupport::PlatformScript closing;
    // The verify server sends a picture on connect, then closes as soon as the client's answer
    // (type 11) arrives, before judging it.
    closing.onConfirmed = [](TestSupport::PlatformConnection& c) { c.Send(11, FakePlatform::VerifyPicture(1)); };
    closing.onFrame = [](TestSupport::PlatformConnection& c, const TestSupport::PlatformFrame& frame) {
        if (frame.type == 11)
            c.Close();
    };
    platform.Verify().SetScript(closing);
    // Reason 34 leads to the picture at once.
    platform.Brand().SetScript(TestSupport::BrandLoginScript({TestSupport::BrandFrames::Reply(34)}));
    StartClient();
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_VERIFY_WAIT_CODE));
    ClearCalls();
    // The answer goes to the verify server, which closes; this is reported as a connect failure,
    // not a denial.
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '1')"));
    ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
    EXPECT_EQ("OnConnectFailed:verifyCode OnConnectFailed", Calls());

    // A verify server that never sends the picture.
    TestSupport::PlatformScript silent;
    // A default script never sends the picture. The state first returns to LS_IDLE, so the next
    // login can start.
    platform.Verify().SetScript(silent);
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    ClearCalls();
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_VERIFY_FETCH));
    for (int i = 0; i < 30; ++i)
        Frame();
    // Thirty frames at the same clock report nothing; only moving `now` by VerifyLimit ends the
    // fetch, with the same failure text as the closing server.
    EXPECT_EQ("", Calls());
    now += NetComp::VerifyLimit;
    ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
    EXPECT_EQ("OnConnectFailed:verifyCode OnConnectFailed", Calls());
}

// A verify code that is not wholly a number in 16 bits is reported to the
// error sink and answered as 0, never as the number it starts with: the
// server refuses it like a wrong code.
TEST_F(NetCompSlowTest, AVerifyCodeThatIsNotWhollyANumberIsReportedAndSentAsZero)
{
    struct Case
    {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        {"letters_after_the_right_digits", "4321ab"},
        {"beyond_16_bits", "70000"},
        {"blank_before_the_digits", " 4321"},
        {"empty", ""},
    };
    // Reason 34 leads to the picture at once.
    platform.Brand().SetScript(TestSupport::BrandLoginScript({TestSupport::BrandFrames::Reply(34)}));
    StartClient();
    ASSERT_EQ("", RunLua("reports = {} Selvane.GetDebugComp():SetExceptionRcvFunc(function(text)\n"
                         "  reports[#reports + 1] = text end)"));
    // The code the verify server received last, from its answer command.
    auto lastAnswer = [&]() -> std::optional<std::uint32_t> {
        // Keeps the last type-11 frame long enough to hold bytes 20 to 23 and reads them as a
        // little-endian 32-bit number, e.g. 0xE1,0x10,0,0 gives 0x10E1 = 4321. The result stays
        // empty when no answer came.
        std::optional<std::uint32_t> code;
        for (const auto& frame : platform.Verify().Frames())
            if (frame.type == 11 && frame.payload.size() >= 24)
                code = std::uint32_t{frame.payload[20]} | std::uint32_t{frame.payload[21]} << 8 |
                       std::uint32_t{frame.payload[22]} << 16 | std::uint32_t{frame.payload[23]} << 24;
        return code;
    };
    // Each case answers from LS_VERIFY_WAIT_CODE. "4321ab" and " 4321" hold the right digits but
    // not only them, "70000" exceeds 65535, and "" has no digits; all four must reach the server
    // as 0.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A refusal shows the next picture only after a few denials; until
        // then the next login is denied with reason 34 and shows it.
        if (net->GetLoginState() != NetComp::LS_VERIFY_WAIT_CODE)
        {
            ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
            ASSERT_TRUE(FramesUntilState(NetComp::LS_VERIFY_WAIT_CODE));
        }
        // The refusal count taken before the answer lets the case check that exactly one more
        // refusal followed.
        const int refused = platform.VerifyRefused();
        ClearCalls();
        ASSERT_EQ("", RunLua("reports = {}"));
        ASSERT_EQ("", RunLua(std::string("net:StartLoginByAccount('tester', 'secret1', '") + c.code + "')"));
        ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
        ASSERT_TRUE(RunFrames([&] {
            return net->GetLoginState() == NetComp::LS_IDLE || net->GetLoginState() == NetComp::LS_VERIFY_WAIT_CODE;
        }));
        // An rfind at 0 checks that the call starts with "OnAccessDenied:29:", the same reason a
        // wrong code gets.
        EXPECT_EQ(0u, Calls().rfind("OnAccessDenied:29:", 0)) << Calls();
        EXPECT_EQ(refused + 1, platform.VerifyRefused());
        EXPECT_EQ(std::optional<std::uint32_t>(0), lastAnswer());
        // The report is compared whole, and `reports` was emptied before the attempt, so each case
        // expects exactly one report.
        EXPECT_EQ("Selvane::NetComp::StartLoginByAccount [459] \nThe verify code is not a number from 0 to 65535",
            EvalLua("table.concat(reports, '|')"));
    }
    // None of the four codes was accepted, even though two of them begin with the right digits.
    EXPECT_EQ(0, platform.VerifyAccepted());
}

TEST_F(NetCompSlowTest, SavedPasswordLivesInTheUserOnlyStoreAndAnOldDefaultsCopyMovesThere)
{
    StartClient();
    auto files = Selvane::FindComp<Selvane::FileManager>(Selvane::COMP_FILE_MANAGER);
    ASSERT_EQ("", RunLua("net:SaveAccountAndPassward('tester', 'pa55')"));
    // The saved password is not in the game-data defaults, yet GetLastLoginInfo still returns it,
    // so it is kept outside them.
    EXPECT_EQ("", files->LoadGameData("LOGIN_PASSWORD"));
    EXPECT_EQ("tester pa55", EvalLua("net:GetLastLoginInfo().account .. ' ' .. net:GetLastLoginInfo().password"));

    // An older client left the password base64-encoded in the defaults.
    files->SaveGameData("LOGIN_PASSWORD", "c2VjcmV0MQ==");
    files->SaveGameData("Base64Encode", "true");
    files->SaveGameData("LAST_LOGIN_TYPE", "velmora");
    // With a defaults copy and a last login type set, the component reports that a direct login is
    // possible, and StartAutoLogin(true) logs in with that copy.
    EXPECT_EQ("true", EvalLua("net:IsDirectLogin()"));
    ASSERT_EQ("", RunLua("net:StartAutoLogin(true)"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
    // After the auto login the defaults entry is empty, and the password sits in
    // secrets/LOGIN_PASSWORD with mode 0600, owner read and write only.
    EXPECT_EQ("", files->LoadGameData("LOGIN_PASSWORD"));
    EXPECT_EQ("secret1", EvalLua("net:GetLastLoginInfo().password"));
    struct stat info
    {};
    ASSERT_EQ(0, ::stat((Writable() + "secrets/LOGIN_PASSWORD").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

// The settings of the backup login's web service on the test HTTP server.
std::string BackupSettings(FakePlatform& platform)
{
    // Every service URL points at the test HTTP server. "&amp;" stands for "&" in the settings
    // text, and the three %s in facebookAuthCheck are filled in order, the first with the FBID "fb
    // 1".
    const std::string base = platform.Http().Url("");
    return "<FBID>fb 1</FBID><facebookAuthCheck>" + base +
           "/backup/fb?app=%s&amp;token=%s&amp;x=%s</facebookAuthCheck><LineLogin>" + base +
           "/backup/line</LineLogin><AppleLogin>" + base + "/backup/apple</AppleLogin>";
}

// A login code of type 5 for the backup service to hand out.
const std::string BackupLoginCode = "05" + std::string(64, 'B');

TEST_F(NetCompSlowTest, ABackupLoginAsksForTheLastAccountsLoginCodeAndLogsInWithIt)
{
    struct Case
    {
        const char* type;
        const char* method;
        const char* path;
        int codeState;
        const char* kind;
        // What the service received: the query of a GET, the body of a POST.
        const char* sent;
    };
    // The expected texts show the encoding: a space becomes %20, & becomes %26 and + becomes %2B.
    // POST bodies list their fields in name order, while the GET query keeps the format's three
    // fields first and appends its q_ fields after them.
    const std::vector<Case> cases = {
        {"line", "POST", "/backup/line", NetComp::LS_LINE_CODE, "4",
            "access_token=&f_nDeviceNo=123&f_nSdkDeviceType=1&f_strLastAccount=line%20acc&f_strLastErrorCode="
            "&f_strLastErrorDesc=&f_strSdkDeviceID=dev%20a%26b&gametype=Kesh&mode=1"},
        {"apple", "POST", "/backup/apple", NetComp::LS_APPLE_CODE, "6",
            "access_token=&f_nDeviceNo=123&f_nSdkDeviceType=1&f_strLastAccount=apple%2Bacc&f_strLastErrorCode="
            "&f_strLastErrorDesc=&f_strSdkDeviceID=dev%20a%26b&gametype=Kesh&mode=1"},
        {"facebook", "GET", "/backup/fb", NetComp::LS_FB_CODE, "1",
            "app=fb%201&token=&x=&q_strWebDeviceID=dev%20a%26b&q_nSdkDeviceType=1&q_nDeviceNo=123"
            "&q_strLastAccount=fb%26acc&q_strLastErrorCode=&q_strLastErrorDesc="},
    };
    StartClient(BackupSettings(platform));
    auto files = Selvane::FindComp<Selvane::FileManager>(Selvane::COMP_FILE_MANAGER);
    // The device number "123" and the id "dev a&b" appear, encoded, in every request below.
    Selvane::FindComp<Selvane::DeviceUtility>(Selvane::COMP_DEVICE_UTILITY)->UpdateWebDevice("123", "dev a&b");
    // One saved JSON object is keyed by login type, and each case's LAST_LOGIN_TYPE picks its
    // account from it.
    files->SaveGameData("LAST_LOGIN_ACCOUNT", R"({"facebook":"fb&acc","line":"line acc","apple":"apple+acc"})");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        platform.Http().Route(c.method, c.path, Reply(BackupLoginCode));
        files->SaveGameData("LAST_LOGIN_TYPE", c.type);
        ClearCalls();
        RecordStates();
        ASSERT_EQ("", RunLua("net:StartBackupLogin()"));
        ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
        // Every backup path runs the same states except the fourth, which is the code state of
        // that case's type.
        EXPECT_EQ((std::vector<int>{1, 39, 40, c.codeState, 2, 3, 4, 35, 36}), states);
        EXPECT_EQ("OnConnected", Calls());
        EXPECT_EQ(c.kind, EvalLua("net:GetLoginType()"));

        auto requests = platform.Http().Requests();
        // Searching from the end checks the last request sent to this case's path.
        const auto sent =
            std::find_if(requests.rbegin(), requests.rend(), [&](const auto& r) { return r.path == c.path; });
        ASSERT_NE(requests.rend(), sent);
        EXPECT_EQ(c.method, sent->method);
        EXPECT_EQ(c.sent, std::string(c.method) == "GET" ? sent->query : sent->body);
        // The brand login went on with the code's type.
        std::vector<unsigned char> record;
        for (const auto& frame : platform.Brand().Frames())
            if (frame.type == 31)
                record = frame.payload;
        ASSERT_FALSE(record.empty());
        // The brand login's reply record starts with 5, the type named by the code's leading "05".
        EXPECT_EQ(5u, record[0]);

        auto& base = platform.Session().Base();
        // Closing the base connection numbered by the current count ends this case's session, and
        // waiting for LS_IDLE lets the next case start a new login.
        base.Close(static_cast<std::uint32_t>(base.ConnectionCount()));
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }
}

TEST_F(NetCompSlowTest, AFailedBackupLoginReachesTheLoginsErrorCallbackWithTheBackupFlag)
{
    struct Case
    {
        const char* name;
        const char* type;
        // Whether "LAST_LOGIN_ACCOUNT" holds an account.
        bool account;
        std::function<void()> route;
        std::uint64_t advance;
        const char* call;
    };
    StartClient(BackupSettings(platform));
    auto files = Selvane::FindComp<Selvane::FileManager>(Selvane::COMP_FILE_MANAGER);
    auto& http = platform.Http();
    TestSupport::HttpReply stall;
    stall.stall = true;
    const std::vector<Case> cases = {
        // Neither the stored type nor the last login's kind has a backup.
        {"guest", "guest", true, [] {}, 0, nullptr},
        {"no code", "line", true, [&] { http.Route("POST", "/backup/line", Reply("-99")); }, 0,
            "OnLineLoginError:responseStr: -99:true"},
        {"server error", "facebook", true, [&] { http.Route("GET", "/backup/fb", Reply("", 500)); }, 0,
            "OnFacebookLoginError:FB_BackupLoginFail Fail msg:HTTP status 500:true"},
        {"no last account", "apple", false, [] {}, 0, "OnAppleLoginError::true"},
        // Last: the stalled request holds the request queue.
        {"no answer", "apple", true, [&] { http.Route("POST", "/backup/apple", stall); }, NetComp::BackupLimit,
            "OnAppleLoginError:APPLE_BackupLoginFail Fail msg:timed out:true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case sets its route before its attempt; routes set by earlier cases stay in place.
        c.route();
        files->SaveGameData("LAST_LOGIN_TYPE", c.type);
        files->SaveGameData("LAST_LOGIN_ACCOUNT", c.account ? R"({"line":"l","apple":"a","facebook":"f"})" : "");
        // The request count taken before the attempt shows whether this case sent a request at
        // all.
        const std::size_t requests = http.RequestCount();
        ClearCalls();
        RecordStates();
        ASSERT_EQ("", RunLua("net:StartBackupLogin()"));
        // The case without a call must go from the first state through 39 and back, with no HTTP
        // request and no script call during ten more frames.
        if (!c.call)
        {
            ASSERT_TRUE(RunFrames([&] { return states.size() >= 3; }));
            EXPECT_EQ((std::vector<int>{1, 39, 1}), states);
            for (int i = 0; i < 10; ++i)
                Frame();
            EXPECT_EQ(requests, http.RequestCount());
            EXPECT_EQ("", Calls());
            continue;
        }
        // For the stalled request the clock moves only after the request has reached the server
        // and thirty frames show the login still in LS_BACKUP_WAIT; BackupLimit then ends it with
        // "timed out".
        if (c.advance)
        {
            ASSERT_TRUE(RunFrames([&] { return http.RequestCount() > requests; }, std::chrono::seconds(5)))
                << ::testing::PrintToString(states);
            for (int i = 0; i < 30; ++i)
                Frame();
            EXPECT_EQ(NetComp::LS_BACKUP_WAIT, net->GetLoginState());
            now += c.advance;
        }
        ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
        EXPECT_EQ(c.call, Calls());
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }
    // The flag goes with the one report: a later failure is no backup's.
    ClearCalls();
    // StartLineLogin is no backup login, so its error carries false even though it directly
    // follows the backup failures.
    ASSERT_EQ("", RunLua("net:StartLineLogin()"));
    ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
    EXPECT_EQ("OnLineLoginError:Call Func Error:false", Calls());
}

TEST_F(NetCompSlowTest, ReleaseAndTheChangeToSceneTwoLetTheSessionsModelsGo)
{
    StartClient();
    for (const char* way : {"scene 2", "release"})
    {
        SCOPED_TRACE(way);
        ASSERT_TRUE(LogIn());
        // `client` keeps the session object alive after the component lets it go, so it can still
        // be asked for a service client afterwards.
        auto client = net->GetUserClient();
        ASSERT_TRUE(client);
        auto service = client->CreateServiceClient(8);
        // A second request for service 8 returns the same object, so the session keeps its service
        // clients.
        ASSERT_EQ(service, client->CreateServiceClient(8));
        if (std::string(way) == "scene 2")
        {
            // The change to scene 2 is started, the session is left to disconnect fully, and only
            // then is the change completed.
            net->OnChangeSceneStart(1, 2);
            ASSERT_TRUE(RunFrames([&] { return !client->IsConnected() && !client->IsDisconnecting(); }));
            net->OnChangeSceneComplete(2);
        }
        else
        {
            ASSERT_TRUE(RunFrames([&] { return net->CanRelease(); }));
            net->Release();
        }
        EXPECT_FALSE(net->GetUserClient());
        // The session forgot its service clients; the one held here lives on.
        EXPECT_NE(service, client->CreateServiceClient(8));
        // Scene 2 leaves the component ready to log in again (LS_IDLE), while Release ends it in
        // LS_NONE.
        ASSERT_TRUE(FramesUntilState(std::string(way) == "scene 2" ? NetComp::LS_IDLE : NetComp::LS_NONE));
    }
}

// A session dropped while connected is left to end on its own: the frame that
// drops it does not wait for its threads, it still logs out at the base, and
// its end never reaches the login state or the observers, which belong to the
// next session by then.
TEST_F(NetCompSlowTest, ASessionDroppedWhileConnectedLogsOutOnItsOwnAndItsEndStaysWithIt)
{
    StartClient();
    ASSERT_TRUE(LogIn());
    RecordStates();
    const std::size_t events = BaseEvents().size();
    // A weak pointer does not keep the session alive, so expired() after Release shows that no
    // owner is left.
    std::weak_ptr<Vl2::IUserClient> dropped = net->GetUserClient();

    const auto start = std::chrono::steady_clock::now();
    net->Release();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(dropped.expired());
    // Returning within a second shows that Release does not wait for the session's threads to
    // finish.
    EXPECT_LT(waited, std::chrono::seconds(1));

    // The dropped session still reaches the base server with its logout.
    EXPECT_TRUE(platform.Session().Base().WaitForFrame(21, std::chrono::seconds(5))); // logged out
    for (int i = 0; i < 20; ++i)
        Frame();
    // The recorded states hold only one change after the connected one, and the observers got no
    // new event, so the dropped session's end reached neither.
    EXPECT_EQ((std::vector<int>{36, 0}), states);
    EXPECT_EQ(events, BaseEvents().size());
}

TEST_F(NetCompSlowTest, SharingAndWallPostsAreStubsThatCheckTheirTexts)
{
    StartClient();
    ASSERT_EQ("", RunLua("posted = 0 "
                         "net:PostToFBWallWithCb({OnFBPostWallResult = function() posted = posted + 1 end}, "
                         "  nil, 'a', nil, nil, nil) "
                         "net:SharePicToFBWall(nil, nil) net:ShareToLine('a', 'b')"));
    // The wall post's callback is never called.
    EXPECT_EQ("0", EvalLua("posted"));
    // Arguments of the wrong type, a table where text or nil is taken, raise a Lua error, so pcall
    // returns false; nothing reaches the login callbacks.
    EXPECT_EQ("false", EvalLua("pcall(net.PostToFBWallWithCb, net, {}, {}, nil, nil, nil, nil)"));
    EXPECT_EQ("false", EvalLua("pcall(net.ShareToLine, net, 'a', {})"));
    EXPECT_EQ("", Calls());
}

TEST(NetCompTextTest, FormatTextFillsTheFormatOrNamesItInTheError)
{
    // FormatText3 fills %s fields in order. FormatText5 takes numbered fields, so "%5% %4% %3% %2%
    // %1%" prints its five texts in reverse.
    EXPECT_EQ("a-b-c", NetComp::FormatText3("%s-%s-%s", "a", "b", "c"));
    EXPECT_EQ("e d c b a", NetComp::FormatText5("%5% %4% %3% %2% %1%", "a", "b", "c", "d", "e"));
    try
    {
        // One field given three texts fails with a std::runtime_error whose message ends with "
        // format=" followed by the format itself.
        NetComp::FormatText3("%s", "a", "b", "c");
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        const std::string message = error.what();
        EXPECT_TRUE(message.ends_with(" format=%s\n")) << message;
    }
}
}

TEST_F(NetCompSlowTest, TheLoginCodePageIsAskedForOnceForEveryoneWaitingAndEachReceiverHearsIt)
{
    StartClient();
    ASSERT_TRUE(LogIn());
    TestSupport::FakePlatformServer& base = platform.Session().Base();
    // Connecting asked for the page already; a script asking meanwhile waits
    // for that answer.
    ASSERT_EQ("", RunLua("pages = {} net:ReqLcCode(function(page) pages[#pages + 1] = 'first:' .. page end)"));
    // This receiver is answered by the request the connection already sent, not by a new one.
    ASSERT_TRUE(RunFrames([&] { return EvalLua("#pages") == "1"; }));
    EXPECT_EQ("first:lc-page", EvalLua("pages[1]"));
    // requests() counts only type-40 frames sent after this point.
    const std::size_t before = base.Frames().size();
    auto requests = [&] {
        std::vector<TestSupport::Bytes> found;
        const auto frames = base.Frames();
        for (std::size_t i = before; i < frames.size(); ++i)
            if (frames[i].type == 40)
                found.push_back(frames[i].payload);
        return found;
    };

    // Two scripts, a non-function and a component ask before the answer: one
    // request; a receiver that asks again joins the same answer.
    bool componentCalled = false;
    // The receiver that asks again from inside its call is answered in the same round, after "b",
    // without a new request. The number 5 is no function and gets no call.
    ASSERT_EQ("", RunLua("pages = {}\n"
                         "net:ReqLcCode(function(page) pages[#pages + 1] = 'a:' .. page\n"
                         "    net:ReqLcCode(function(p) pages[#pages + 1] = 'again:' .. p end) end)\n"
                         "net:ReqLcCode(5)\n"
                         "net:ReqLcCode(function(page) pages[#pages + 1] = 'b:' .. page end)"));
    // A component's receiver joins the same waiting list as the scripts' receivers and shares
    // their single request.
    net->RequestWebPage([&](const std::string&) { componentCalled = true; });
    ASSERT_TRUE(RunFrames([&] { return EvalLua("#pages") == "3"; }));
    EXPECT_EQ("a:lc-page|b:lc-page|again:lc-page", EvalLua("table.concat(pages, '|')"));
    EXPECT_TRUE(componentCalled);
    ASSERT_EQ(1u, requests().size());
    // The game id's low byte and kind 0.
    EXPECT_EQ((TestSupport::Bytes{1, 7, 0}), requests()[0]);

    // A receiver that raises is reported to the error sink; the receivers
    // after it (a script's, a component's such as a waiting avatar upload)
    // still hear the page, and later requests are still sent.
    ASSERT_EQ("", RunLua("reports = {} Selvane.GetDebugComp():SetExceptionRcvFunc(function(text)\n"
                         "  reports[#reports + 1] = text end)\n"
                         "pages = {}\n"
                         "net:ReqLcCode(function(page) error('script fault') end)\n"
                         "net:ReqLcCode(function(page) pages[#pages + 1] = 'after:' .. page end)"));
    std::string componentHeard;
    net->RequestWebPage([&](const std::string& page) { componentHeard = page; });
    // The raising receiver yields one report, and both the script receiver and the component
    // receiver after it still get the page.
    ASSERT_TRUE(RunFrames([&] { return EvalLua("#reports") == "1"; }));
    EXPECT_EQ("after:lc-page", EvalLua("table.concat(pages, '|')"));
    EXPECT_EQ("lc-page", componentHeard);
    const std::string report = EvalLua("reports[1]");
    // The report starts with the name of the function that delivers the page.
    EXPECT_EQ(0u, report.find("Selvane::NetComp::OnReplyWebPage [")) << report;
    EXPECT_NE(std::string::npos, report.find("script fault")) << report;
    // This round sent one new request, the second since `before`; a further component request
    // after it is answered by a third.
    EXPECT_EQ(2u, requests().size());
    std::string heard;
    net->RequestWebPage([&](const std::string& page) { heard = page; });
    ASSERT_TRUE(RunFrames([&] { return !heard.empty(); }));
    EXPECT_EQ("lc-page", heard);
    EXPECT_EQ(3u, requests().size());
}

TEST_F(NetCompSlowTest, WithoutASessionTheLoginCodePageIsNeverAskedFor)
{
    StartClient();
    bool called = false;
    // Both receivers are registered before LogIn. Fifty frames in a session show they were let go,
    // not kept for the session's first page.
    net->RequestWebPage([&](const std::string&) { called = true; });
    ASSERT_EQ("", RunLua("net:ReqLcCode(function() lcCalled = true end)"));
    ASSERT_TRUE(LogIn());
    for (int i = 0; i < 50; ++i)
        Frame();
    EXPECT_FALSE(called);
    EXPECT_EQ("nil", EvalLua("tostring(lcCalled)"));
}

using NetCompSilentPageTest = WebPageAnswerTest;

TEST_F(NetCompSilentPageTest, AWebPageTheBaseServerNeverAnswersIsAskedForAgainAfterItsTime)
{
    StartClient();
    ASSERT_TRUE(LogIn());
    TestSupport::FakePlatformServer& base = platform.Session().Base();
    // The connection's own request for the page is sent and never answered.
    ASSERT_TRUE(base.WaitForFrameCount(40, 1, std::chrono::seconds(5)));

    // Within the time the unanswered request still stands: scripts and
    // components wait for it.
    std::string waited;
    ASSERT_EQ("", RunLua("pages = {} net:ReqLcCode(function(page) pages[#pages + 1] = page end)"));
    net->RequestWebPage([&](const std::string& page) { waited = page; });
    // One millisecond short of WebPageLimit, twenty frames send no second request within 100 ms,
    // so the receivers stay waiting on the first.
    now += NetComp::WebPageLimit - 1;
    for (int i = 0; i < 20; ++i)
        Frame();
    EXPECT_FALSE(base.WaitForFrameCount(40, 2, std::chrono::milliseconds(100)));

    // After it, the next request is sent, and its answer reaches everyone
    // still waiting.
    now += 1;
    // The answer is set only now, so the second request gets "late-page", and every receiver
    // waiting since the first request hears it.
    page->Set("late-page");
    std::string heard;
    net->RequestWebPage([&](const std::string& page) { heard = page; });
    ASSERT_TRUE(RunFrames([&] { return !heard.empty(); }));
    EXPECT_EQ("late-page", heard);
    EXPECT_EQ("late-page", EvalLua("table.concat(pages, '|')"));
    EXPECT_EQ("late-page", waited);
    EXPECT_TRUE(base.WaitForFrameCount(40, 2, std::chrono::seconds(1)));
}
