/*
 * Gives this platform's analytics, attribution and social-login bridges their empty forms.
 * Tracking calls send nothing, data getters return empty values, and the login bridge only keeps
 * its callbacks and returns false. Links to the social page and to other web pages go to the
 * application's URL opener, but only for http and https addresses.
 */
#include "Selvane/PlatformBridges.h"

#include "Selvane/CompIds.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"

#include "Orrin/Format.h"
#include "cocos2d/Application.h"

#include <strings.h>

namespace Selvane
{
namespace
{
// The page address of the social network; the page id follows the last "/".
constexpr const char* SocialPageFormat = "https://www.facebook.com/%s";

// What the attribution bridges of other platforms do first. Here the answer
// steers nothing, since nothing is sent.
void AskProduction()
{
    // The result is discarded; nothing here depends on it.
    if (auto environment = FindComp<Environment>(COMP_ENVIRONMENT))
        environment->IsProduction();
}

struct FacebookResults
{
    FacebookFriendsResult friends;
    FacebookInviteResult invite;
    FacebookSignInResult signIn;
};

// One function-local set of callbacks for the whole process, made on first use.
FacebookResults& KeptFacebookResults()
{
    static FacebookResults results;
    return results;
}

bool HasPrefixIgnoringCase(const std::string& text, const char* prefix)
{
    std::size_t length = std::char_traits<char>::length(prefix);
    return text.size() > length && strncasecmp(text.c_str(), prefix, length) == 0;
}
}

void AppsFlyerCross::SetCurrencyCode(const std::string& /*code*/)
{
    AskProduction();
}

void AppsFlyerCross::SetUserId(const std::string& /*userId*/)
{
    AskProduction();
}

void AppsFlyerCross::SendEvent(const std::string& /*name*/, const std::string& /*value*/)
{
    AskProduction();
}

void AppsFlyerCross::SendPurchaseEvent(
    const std::string& /*productId*/, const std::string& /*price*/, const std::string& /*currency*/)
{
    AskProduction();
}

// No attribution data on this platform: an empty map here and an empty id below.
std::map<std::string, std::string> AppsFlyerCross::GetAppsFlyerData()
{
    return {};
}

std::string AppsFlyerCross::GetUID()
{
    return {};
}

// Views and events are dropped without being sent.
void GoogleAnalytics::SendViewTracker(const std::string& /*viewName*/)
{}

void GoogleAnalytics::SendEventTracker(
    const std::string& /*category*/, const std::string& /*action*/, const std::string& /*label*/, int /*value*/)
{}

std::string FireBaseCross::GetAppInstanceId()
{
    return {};
}

bool FacebookLoginBridge(FacebookFriendsResult friends, FacebookInviteResult invite, FacebookSignInResult signIn)
{
    // Each call replaces the kept callbacks. None of them is called here, and the result is always
    // false.
    FacebookResults& kept = KeptFacebookResults();
    kept.friends = std::move(friends);
    kept.invite = std::move(invite);
    kept.signIn = std::move(signIn);
    return false;
}

std::string SocialPageAddress(const std::string& pageId)
{
    // The page id is put after the last slash of the page format.
    return Orrin::Format(SocialPageFormat, pageId);
}

void OpenPage(const std::string& pageId)
{
    // Whether the page opened is not passed back to the caller.
    OpenWebPage(SocialPageAddress(pageId));
}

bool OpenWebPage(const std::string& address)
{
    if (!HasPrefixIgnoringCase(address, "http://") && !HasPrefixIgnoringCase(address, "https://"))
        return false;
    // False when there is no application or when the opener refuses the address.
    cocos2d::Application* application = cocos2d::Application::getInstance();
    return application && application->openURL(address);
}
}
