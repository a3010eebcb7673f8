/*
 * Checks the platform bridges with no framework running. The mobile-services calls give empty
 * answers and do nothing. The social sign-in fails at once while holding only the latest set of
 * result callbacks. Pages open through the application only for http and https addresses. The
 * sign-in test counts shared_ptr owners to see which callbacks the bridge still holds, and the
 * page test reads back the addresses the application recorded.
 */
#include "Selvane/PlatformBridges.h"

#include "cocos2d/Application.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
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
    // calls counts every invocation of any callback; each lambda also captures holder, so holder's
    // use_count tells how many copies of that set of callbacks are alive.
    auto calls = std::make_shared<int>(0);
    auto first = std::make_shared<int>(0);
    // The three callbacks come back as a tuple so std::apply can pass them as the bridge's three
    // arguments.
    auto makeResults = [&](const std::shared_ptr<int>& holder) {
        return std::tuple{Selvane::FacebookFriendsResult([calls, holder](const std::vector<std::string>&,
                                                             const std::vector<std::string>&) { ++*calls; }),
            Selvane::FacebookInviteResult([calls, holder](int) { ++*calls; }),
            Selvane::FacebookSignInResult([calls, holder](bool, const std::string&, const std::string&) { ++*calls; })};
    };
    EXPECT_FALSE(std::apply(Selvane::FacebookLoginBridge, makeResults(first)));
    // Four owners are the local holder plus one copy in each of the three callbacks the bridge
    // keeps; the tuple itself is gone once the statement ends.
    EXPECT_EQ(4, first.use_count()) << "a copy of each result is kept";

    auto latest = std::make_shared<int>(0);
    EXPECT_FALSE(std::apply(Selvane::FacebookLoginBridge, makeResults(latest)));
    // The second call replaced the stored callbacks, dropping the only copies that still held
    // first.
    EXPECT_EQ(1, first.use_count()) << "the earlier results are let go of";
    EXPECT_EQ(4, latest.use_count());
    EXPECT_EQ(0, *calls);

    // Null callbacks also replace the stored set, so latest falls back to its single local owner.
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

    RecordingApplication application;
    Selvane::OpenPage("VelmoraDrovik");
    std::vector<std::string> opened = application.getOpenedURLs();
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(Selvane::SocialPageAddress("VelmoraDrovik"), opened[0]);
    EXPECT_EQ(0u, opened[0].rfind("https://", 0));
    EXPECT_EQ("/VelmoraDrovik", opened[0].substr(opened[0].rfind('/')));

    // Each of these is refused, including a leading space, a scheme with no host and the empty
    // string.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "http://", "",
             "mailto:a@example.com", " https://example.com/"})
        EXPECT_FALSE(Selvane::OpenWebPage(refused)) << refused;
    // The scheme is matched without regard to case, as the upper-case HTTPS shows.
    for (const char* accepted : {"http://example.com/", "HTTPS://example.com/page"})
        EXPECT_TRUE(Selvane::OpenWebPage(accepted)) << accepted;
    // Three in all: the page from OpenPage plus the two accepted addresses; refused ones record
    // nothing.
    EXPECT_EQ(3u, application.getOpenedURLs().size());
}
}
