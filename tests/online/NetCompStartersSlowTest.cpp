#include "OnlineClientFixture.h"

#include "Selvane/Baal.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/Environment.h"
#include "Selvane/FileManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The login starters the scripts call, each against the fake platform: what
// each one reaches, and how each answers settings it cannot use.
namespace
{
using namespace OnlineTests;

// The guest device's master login code, which the fake platform takes.
const std::string GuestCode = "02" + std::string(64, 'A');

class NetCompStartersSlowTest : public OnlineClientTest
{
protected:
    void StartStartersClient()
    {
        StartClient();
        files = Selvane::FindComp<Selvane::FileManager>(Selvane::COMP_FILE_MANAGER);
        // The automatic login's script callbacks beside the table's eight.
        ASSERT_EQ("", RunLua("for _, name in ipairs({'OnFacebookAutoLogin', 'OnWin32LineAutoLogin', "
                             "'OnPhoneAutoLogin'}) do\n"
                             "  callbacks[name] = function(self) calls[#calls + 1] = name end\n"
                             "end"));
    }

    // Ends the session, so that the next login starts idle.
    void EndSession()
    {
        auto& base = platform.Session().Base();
        base.Reset(static_cast<std::uint32_t>(base.ConnectionCount()));
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }

    // The login type the brand server read in the last reply record.
    int LastRecordType()
    {
        int type = -1;
        for (const auto& frame : platform.Brand().Frames())
            if (frame.type == 31 && !frame.payload.empty())
                type = frame.payload[0];
        return type;
    }

    std::shared_ptr<Selvane::FileManager> files;
};

// The section of the settings with one value replaced.
std::string WithSetting(std::string section, const std::string& key, const std::string& value)
{
    const std::string open = "<" + key + ">";
    const std::size_t from = section.find(open);
    const std::size_t to = section.find("</" + key + ">");
    if (from == std::string::npos || to == std::string::npos)
        return section;
    return section.replace(from + open.size(), to - from - open.size(), value);
}

// A setting the login cannot convert answers every starter the same way:
// "OnConnectFailed" with "Invalid login settings", back to idle, nothing sent
// to the brand server.
TEST_F(NetCompStartersSlowTest, EveryStarterAnswersSettingsItCannotConvertWithConnectFailed)
{
    StartStartersClient();
    auto environment = Selvane::FindComp<Selvane::Environment>(Selvane::COMP_ENVIRONMENT);
    const struct
    {
        const char* key;
        const char* value;
    } settings[] = {
        {"loginPort", "port"},
        {"loginPort", "70000"},
        {"gameId", "seven"},
        {"gameId", "-1"},
        {"loginIP", "no address"},
    };
    const struct
    {
        const char* name;
        std::string call;
    } starters[] = {
        {"account", "net:StartLoginByAccount('tester', 'secret1', '0')"},
        {"automatic", "net:StartAutoLogin(true)"},
        {"guest", "net:StartGuestLogin()"},
        {"phone code", "net:StartPhoneLoginByLc('" + GuestCode + "')"},
        {"Facebook code", "net:Win32StartLoginByFB('" + GuestCode + "')"},
        {"LINE code", "net:Win32StartLoginByLine('" + GuestCode + "')"},
    };
    ASSERT_EQ("", RunLua("net:SaveAccountAndPassward('tester', 'secret1')"));
    for (const auto& setting : settings)
    {
        Write("writable/SelvaneLua/Setting.xml",
            "<Settings><testing>" + WithSetting(platform.SettingsSection(), setting.key, setting.value) +
                "</testing></Settings>");
        environment->ReloadSetting();
        ASSERT_EQ(setting.value, Selvane::Setting(setting.key));
        for (const auto& starter : starters)
        {
            SCOPED_TRACE(std::string(setting.key) + "=" + setting.value + ", " + starter.name);
            files->SaveGameData("LAST_LOGIN_TYPE", "velmora");
            ClearCalls();
            ASSERT_EQ("", RunLua(starter.call));
            ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
            EXPECT_EQ("OnConnectFailed:Invalid login settings", Calls());
            ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
            EXPECT_EQ("", files->LoadGameData("LAST_LOGIN_TYPE"));
        }
    }
    EXPECT_EQ(0u, platform.Brand().ConnectionCount());
}

// The automatic login follows the last login's type: a login of its own, a
// script callback for the sign-ins a script must start, or nothing.
TEST_F(NetCompStartersSlowTest, TheAutomaticLoginFollowsTheLastLoginType)
{
    struct Case
    {
        const char* name;
        const char* type;
        std::function<void()> setUp;
        // The script's calls; "OnConnected" when the login reaches the session.
        const char* calls;
        int endState;
        // The type left stored afterwards.
        const char* typeAfter;
    };
    StartStartersClient();
    const std::vector<Case> cases = {
        {"an account without a password", "velmora", [&] { files->SaveGameData("LOGIN_ACCOUNT", "tester"); }, "",
            NetComp::LS_IDLE, ""},
        {"a password without an account", "velmora",
            [&] { ASSERT_EQ("", RunLua("net:SaveAccountAndPassward('', 'secret1')")); }, "", NetComp::LS_IDLE, ""},
        {"an account", "velmora", [&] { ASSERT_EQ("", RunLua("net:SaveAccountAndPassward('tester', 'secret1')")); },
            "OnConnected", NetComp::LS_CONNECTED, "velmora"},
        {"Facebook", "facebook", [] {}, "OnFacebookAutoLogin", NetComp::LS_IDLE, "facebook"},
        {"LINE", "line", [] {}, "OnWin32LineAutoLogin", NetComp::LS_IDLE, "line"},
        {"phone", "phone", [] {}, "OnPhoneAutoLogin", NetComp::LS_IDLE, "phone"},
        {"WeChat", "wechat", [] {}, "OnWeChatLoginError:Call Func Error", NetComp::LS_IDLE, "wechat"},
        {"Apple without a login code", "apple", [] {}, "OnAppleLoginError:Call Func Error:false", NetComp::LS_IDLE,
            "apple"},
        {"Yahoo", "yahoo", [] {}, "OnYahooLoginStart", NetComp::LS_YAHOO_WAIT, "yahoo"},
        {"guest", "guest", [] {}, "OnConnected", NetComp::LS_CONNECTED, "guest"},
        {"no type", "", [] {}, "", NetComp::LS_IDLE, ""},
        {"an unknown type", "other", [] {}, "", NetComp::LS_IDLE, "other"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.setUp();
        files->SaveGameData("LAST_LOGIN_TYPE", c.type);
        ClearCalls();
        const std::size_t brandLogins = platform.Brand().ConnectionCount();
        ASSERT_EQ("", RunLua("net:StartAutoLogin(true)"));
        if (std::string(c.calls).empty())
        {
            for (int i = 0; i < 20; ++i)
                Frame();
        }
        else
            ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
        ASSERT_TRUE(FramesUntilState(c.endState));
        EXPECT_EQ(c.calls, Calls());
        EXPECT_EQ(c.typeAfter, files->LoadGameData("LAST_LOGIN_TYPE"));
        EXPECT_EQ(brandLogins + (c.endState == NetComp::LS_CONNECTED ? 1 : 0), platform.Brand().ConnectionCount());
        if (c.endState == NetComp::LS_CONNECTED)
            EndSession();
        if (c.endState == NetComp::LS_YAHOO_WAIT)
        {
            // Outside the idle state it starts nothing.
            ClearCalls();
            ASSERT_EQ("", RunLua("net:StartAutoLogin(true)"));
            for (int i = 0; i < 10; ++i)
                Frame();
            EXPECT_EQ("", Calls());
            ASSERT_EQ("", RunLua("net:OnYahooLoginFailed()"));
            ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
        }
    }
}

// Without a sign-in bridge the Facebook login ends in its error callback;
// the Apple login does too, unless a login code is stored, with which it
// logs in.
TEST_F(NetCompStartersSlowTest, SignInsWithoutABridgeEndInTheirErrorCallbackAndAppleUsesAStoredCode)
{
    StartStartersClient();
    RecordStates();
    ASSERT_EQ("", RunLua("net:StartLoginByFB()"));
    ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
    EXPECT_EQ("OnFacebookLoginError:call Func Error:false", Calls());
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    EXPECT_EQ(
        (std::vector<int>{NetComp::LS_IDLE, NetComp::LS_FB_ANSWERED, NetComp::LS_FB_FAILED, NetComp::LS_IDLE}), states);
    EXPECT_EQ("1", EvalLua("net:GetLoginType()"));

    ClearCalls();
    RecordStates();
    ASSERT_EQ("", RunLua("net:StartAppleLogin()"));
    ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
    EXPECT_EQ("OnAppleLoginError:Call Func Error:false", Calls());
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    EXPECT_EQ(
        (std::vector<int>{NetComp::LS_IDLE, NetComp::LS_APPLE_BRIDGE, NetComp::LS_APPLE_FAILED, NetComp::LS_IDLE}),
        states);
    EXPECT_EQ(0u, platform.Brand().ConnectionCount());

    // A guest login leaves its login code stored; the Apple login takes it
    // through the login code state of LINE.
    ClearCalls();
    ASSERT_EQ("", RunLua("net:StartGuestLogin()"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
    EndSession();
    ClearCalls();
    RecordStates();
    ASSERT_EQ("", RunLua("net:StartAppleLogin()"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
    EXPECT_EQ("OnConnected", Calls());
    EXPECT_EQ((std::vector<int>{NetComp::LS_IDLE, NetComp::LS_LINE_CODE, NetComp::LS_BRAND_START,
                  NetComp::LS_BRAND_RUNNING, NetComp::LS_BRAND_DONE, NetComp::LS_CONNECTED_ENTER,
                  NetComp::LS_CONNECTED}),
        states);
    EXPECT_EQ("6", EvalLua("net:GetLoginType()"));
    EXPECT_EQ(2, LastRecordType());
    EXPECT_EQ(2u, platform.Brand().ConnectionCount());
}

// The Yahoo login waits for the script: a login code logs in with it, a
// failure returns to idle; a second start while it waits does nothing.
TEST_F(NetCompStartersSlowTest, TheYahooLoginWaitsForALoginCodeOrItsFailure)
{
    StartStartersClient();
    RecordStates();
    ASSERT_EQ("", RunLua("net:StartYahooLogin()"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_YAHOO_WAIT));
    EXPECT_EQ("OnYahooLoginStart", Calls());
    ASSERT_EQ("", RunLua("net:StartYahooLogin() net:StartLineLogin()"));
    for (int i = 0; i < 10; ++i)
        Frame();
    EXPECT_EQ(NetComp::LS_YAHOO_WAIT, net->GetLoginState());
    EXPECT_EQ("OnYahooLoginStart", Calls());
    ASSERT_EQ("", RunLua("net:OnYahooLoginFailed()"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    EXPECT_EQ((std::vector<int>{NetComp::LS_IDLE, NetComp::LS_YAHOO_START, NetComp::LS_YAHOO_WAIT,
                  NetComp::LS_YAHOO_ENDED, NetComp::LS_IDLE}),
        states);
    // A login code outside the states that take one is ignored.
    ASSERT_EQ("", RunLua("net:StartLoginByLc('" + GuestCode + "')"));
    for (int i = 0; i < 10; ++i)
        Frame();
    EXPECT_EQ(NetComp::LS_IDLE, net->GetLoginState());

    ClearCalls();
    ASSERT_EQ("", RunLua("net:StartYahooLogin()"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_YAHOO_WAIT));
    ASSERT_EQ("", RunLua("net:StartLoginByLc('" + GuestCode + "')"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
    EXPECT_EQ("OnYahooLoginStart|OnConnected", Calls());
    EXPECT_EQ("3", EvalLua("net:GetLoginType()"));
    EXPECT_EQ(2, LastRecordType());
}

// The address the client was started from reaches the scripts' global
// "LaunchAppFromURL" once, at the first connection that finds the function.
TEST_F(NetCompStartersSlowTest, TheLaunchAddressReachesTheScriptOnceAtTheFirstConnectionThatCanTakeIt)
{
    StartStartersClient();
    Selvane::Baal* root = Selvane::Baal::GetInstance();
    root->SetSchemesData("velmora://table?id=7");
    // No function yet: the address waits.
    ASSERT_TRUE(LogIn());
    EXPECT_EQ("OnConnected", Calls());
    EXPECT_EQ("velmora://table?id=7", root->GetSchemesData());
    EndSession();

    ClearCalls();
    ASSERT_EQ("", RunLua("function LaunchAppFromURL(address) calls[#calls + 1] = 'launch:' .. address end"));
    ASSERT_TRUE(LogIn());
    EXPECT_EQ("launch:velmora://table?id=7|OnConnected", Calls());
    EXPECT_EQ("", root->GetSchemesData());
    EndSession();

    // Taken: the next connection has nothing to hand over.
    ClearCalls();
    ASSERT_TRUE(LogIn());
    EXPECT_EQ("OnConnected", Calls());
}
}

namespace
{
// Each reply of the web-device registration as the guest login meets it: a
// login with the first master entry's code, or "OnConnectFailed" with the
// registration's reason. The device's identity in memory follows a reply
// that was read; what was stored stays unless the reply names new values.
TEST_F(NetCompStartersSlowTest, EachRegistrationReplyEndsInALoginOrConnectFailedWithItsReason)
{
    struct Case
    {
        const char* name;
        TestSupport::HttpReply reply;
        // The script's calls; "OnConnected" when the login reaches the session.
        std::string calls;
        // The login type the brand server reads (a login only).
        int recordType;
        // The device number in memory and in the user defaults afterwards.
        const char* number;
        const char* storedNumber;
    };
    const std::string first = "03" + std::string(64, 'A');
    const std::string second = "04" + std::string(64, 'B');
    auto success = [](const std::string& result) {
        return Reply("{\"RETURN_CODE\":0,\"RETURN_MESSAGE\":\"\"" + result + "}");
    };
    const std::vector<Case> cases = {
        {"no JSON", Reply("{\"RETURN_CODE\":"), "OnConnectFailed:GuestRequest Parse Failed", 0, "55", "55"},
        {"no JSON object", Reply("[0]"), "OnConnectFailed:GuestRequest Parse Failed", 0, "55", "55"},
        {"a failed transfer", Reply("", 500), "OnConnectFailed:Response Failed:HTTP status 500", 0, "55", "55"},
        {"a code that is a text", Reply("{\"RETURN_CODE\":\"0\",\"RETURN_MESSAGE\":\"as text\"}"),
            "OnConnectFailed:successCode Failed:as text", 0, "55", "55"},
        {"no RESULT", success(""), "OnConnectFailed:Lc is empty! ", 0, "", "55"},
        {"a master entry without its code",
            success(",\"RESULT\":{\"WebDeviceNoString\":\"66\",\"WebDeviceID\":\"dev-66\","
                    "\"AccountList\":[{\"Type\":\"master\"},{\"Type\":\"master\",\"LoginCode\":\"" +
                    second + "\"}]}"),
            "OnConnectFailed:Lc is empty! ", 0, "66", "66"},
        {"a master entry with an empty code",
            success(",\"RESULT\":{\"WebDeviceNoString\":\"67\",\"WebDeviceID\":\"dev-67\","
                    "\"AccountList\":[{\"Type\":\"master\",\"LoginCode\":\"\"}]}"),
            "OnConnectFailed:Lc is empty! ", 0, "67", "67"},
        {"two master entries",
            success(",\"RESULT\":{\"WebDeviceNoString\":\"77\",\"WebDeviceID\":\"dev-77\","
                    "\"AccountList\":[{\"Type\":\"guest\",\"LoginCode\":\"" +
                    second + "\"},{\"Type\":\"master\",\"LoginCode\":\"" + first +
                    "\"},{\"Type\":\"master\",\"LoginCode\":\"" + second + "\"}]}"),
            "OnConnected", 3, "77", "77"},
    };
    StartStartersClient();
    auto device = Selvane::FindComp<Selvane::DeviceUtility>(Selvane::COMP_DEVICE_UTILITY);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        device->UpdateWebDevice("55", "dev-55");
        platform.Http().Route("POST", FakePlatform::RegistrationPath, c.reply);
        ClearCalls();
        ASSERT_EQ("", RunLua("net:StartGuestLogin()"));
        ASSERT_TRUE(RunFrames([&] { return !Calls().empty(); }));
        EXPECT_EQ(c.calls, Calls());
        EXPECT_EQ(c.number, device->GetWebDeviceNo());
        EXPECT_EQ(c.storedNumber, files->LoadGameData("WebDeviceNo"));
        if (c.recordType)
        {
            EXPECT_EQ(c.recordType, LastRecordType());
            ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
            EndSession();
        }
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }
}
}
