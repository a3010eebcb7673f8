/*
 * Tests the device and platform bridge functions without a real device or framework. It covers the
 * hardware address text built from adapter lists, mobile service bridges that answer with empty
 * values, a social sign-in bridge that fails at once but keeps its latest callbacks, and pages
 * opened through the cocos2d application. It also checks that DeviceUtility's Lua registration
 * works on a headless engine. Each test stands alone. The page test must build an application
 * before pages can open, and the Lua test starts the engine and Baal before calling RegisterLua.
 */
#include "Selvane/DeviceUtility.h"
#include "Selvane/PlatformBridges.h"

#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"

#include "cocos2d/Application.h"
#include "cocos2d/Director.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
TEST(MacAddressTest, TheFirstAdapterWithASixByteAddressCounts)
{
    const std::vector<std::uint8_t> ethernet{0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xE5};
    const std::vector<std::uint8_t> second{0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
    const std::vector<std::uint8_t> longer{0x80, 0x00, 0x02, 0x08, 0xFE, 0x80, 0x00, 0x00};
    // Each adapter is a name, its hardware bytes and its addresses; text is the address
    // MacAddressText must give for the list.
    struct Case
    {
        const char* name;
        std::vector<os::NetworkAdapter> adapters;
        const char* text;
    };
    // Without any six-byte address the text is all zeros; "after adapters without one" skips an
    // empty and an eight-byte address, and "the first of two" shows list order decides.
    const Case cases[] = {
        {"none", {}, "00-00-00-00-00-00"},
        {"no hardware address", {{"tun0", {}, {"10.8.0.1"}}}, "00-00-00-00-00-00"},
        {"only a longer address", {{"ib0", longer, {}}}, "00-00-00-00-00-00"},
        {"after adapters without one", {{"tun0", {}, {}}, {"ib0", longer, {}}, {"eth0", ethernet, {}}},
            "00-1A-2B-C3-D4-E5"},
        {"the first of two", {{"eth0", ethernet, {}}, {"eth1", second, {}}}, "00-1A-2B-C3-D4-E5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Selvane::MacAddressText(c.adapters)) << c.name;
}

TEST(PlatformBridgesTest, MobileServicesAnswerWithTheirFixedValues)
{
    EXPECT_TRUE(Selvane::AppsFlyerCross::GetAppsFlyerData().empty());
    EXPECT_EQ("", Selvane::AppsFlyerCross::GetUID());
    EXPECT_EQ("", Selvane::FireBaseCross::GetAppInstanceId());
    // Without a framework there is no environment to ask; nothing happens.
    Selvane::AppsFlyerCross::SetCurrencyCode("TWD");
    Selvane::AppsFlyerCross::SendEvent("purchase", "1");
    Selvane::AppsFlyerCross::SendPurchaseEvent("gold", "30", "TWD");
    Selvane::GoogleAnalytics::SendEventTracker("HttpResponseHandler", "1.3.0", "http://x/", 1);
    Selvane::GoogleAnalytics::SendViewTracker("lobby");
}

TEST(PlatformBridgesTest, TheSocialSignInFailsAtOnceAndKeepsOnlyTheLatestResults)
{
    // calls counts every callback invocation; each callback captures holder only so that use_count
    // reveals how many copies are alive.
    auto calls = std::make_shared<int>(0);
    auto first = std::make_shared<int>(0);
    auto makeResults = [&](const std::shared_ptr<int>& holder) {
        return std::tuple{Selvane::FacebookFriendsResult([calls, holder](const std::vector<std::string>&,
                                                             const std::vector<std::string>&) { ++*calls; }),
            Selvane::FacebookInviteResult([calls, holder](int) { ++*calls; }),
            Selvane::FacebookSignInResult([calls, holder](bool, const std::string&, const std::string&) { ++*calls; })};
    };
    EXPECT_FALSE(std::apply(Selvane::FacebookLoginBridge, makeResults(first)));
    // 4 is the local pointer plus one copy in each of the three stored callbacks, since the tuple
    // itself is gone once the call returns.
    EXPECT_EQ(4, first.use_count()) << "a copy of each result is kept";

    auto latest = std::make_shared<int>(0);
    EXPECT_FALSE(std::apply(Selvane::FacebookLoginBridge, makeResults(latest)));
    // A second call replaces the stored callbacks, so first keeps only its local reference; calls
    // stays 0 because failing invokes none of them.
    EXPECT_EQ(1, first.use_count()) << "the earlier results are let go of";
    EXPECT_EQ(4, latest.use_count());
    EXPECT_EQ(0, *calls);

    // Null callbacks still fail and replace the stored ones, which lets latest fall back to 1.
    EXPECT_FALSE(Selvane::FacebookLoginBridge(nullptr, nullptr, nullptr));
    EXPECT_EQ(1, latest.use_count());
}

class RecordingApplication : public cocos2d::Application
{
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
};

TEST(PlatformBridgesTest, PagesOpenInTheBrowserOnlyForWebAddresses)
{
    EXPECT_FALSE(Selvane::OpenWebPage("https://example.com/")) << "no application to open it";

    // Once this application exists, page requests reach it and getOpenedURLs lists each one passed
    // on.
    RecordingApplication application;
    Selvane::OpenPage("VelmoraDrovik");
    std::vector<std::string> opened = application.getOpenedURLs();
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(Selvane::SocialPageAddress("VelmoraDrovik"), opened[0]);
    EXPECT_EQ(0u, opened[0].rfind("https://", 0));
    // The social page address ends in a slash followed by the page name.
    EXPECT_EQ("/VelmoraDrovik", opened[0].substr(opened[0].rfind('/')));

    // Refused are other schemes, a scheme without a host, empty text and a leading space; accepted
    // shows the scheme is matched without regard to case.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "http://", "",
             "mailto:a@example.com", " https://example.com/"})
        EXPECT_FALSE(Selvane::OpenWebPage(refused)) << refused;
    for (const char* accepted : {"http://example.com/", "HTTPS://example.com/page"})
        EXPECT_TRUE(Selvane::OpenWebPage(accepted)) << accepted;
    // 3 is the social page plus the two accepted addresses; refused ones add nothing.
    EXPECT_EQ(3u, application.getOpenedURLs().size());
}

// Scripts asking for the device before component 2 exists get nil.
TEST(DeviceUtilityLuaTest, TheGetterGivesNilWithoutTheComponent)
{
    // The engine supplies the Lua stack; Baal starts with a fresh factory, so component 2 does not
    // exist yet.
    TestSupport::HeadlessEngine engine;
    Selvane::Baal::GetInstance()->Start(std::make_shared<Selvane::CompFactory>());
    lua_State* L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    Selvane::DeviceUtility::RegisterLua(L);
    EXPECT_EQ("nil", TestSupport::EvalLua(L, "Selvane.GetDeviceUtiliy()"));
    EXPECT_EQ("table", TestSupport::EvalLua(L, "type(Selvane.DeviceUtility)"));
    // A nonempty result from RunLua is taken as the sign that calling the type as a function
    // fails.
    EXPECT_NE("", TestSupport::RunLua(L, "Selvane.DeviceUtility()")) << "scripts cannot make one";
}
}
