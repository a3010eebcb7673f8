#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// The client's bridges to services that only the mobile platforms have
// (install attribution, analytics, the social network's sign-in and pages).
// Each platform has its own bodies; on this one nothing is sent anywhere and
// the answers are fixed, except that a social page opens in the browser.
// Main thread only.
namespace Selvane
{
// Install attribution.
class AppsFlyerCross
{
public:
    // Settings and events: nothing leaves the client.
    static void SetCurrencyCode(const std::string& code);
    static void SetUserId(const std::string& userId);
    static void SendEvent(const std::string& name, const std::string& value);
    static void SendPurchaseEvent(const std::string& productId, const std::string& price, const std::string& currency);
    // The attribution data of the install, by key: none here.
    static std::map<std::string, std::string> GetAppsFlyerData();
    // The attribution user id: empty here.
    static std::string GetUID();
};

class GoogleAnalytics
{
public:
    static void SendViewTracker(const std::string& viewName);
    static void SendEventTracker(
        const std::string& category, const std::string& action, const std::string& label, int value);
};

class FireBaseCross
{
public:
    // The analytics app-instance id: empty here.
    static std::string GetAppInstanceId();
};

// The social network's sign-in: what it would hand back.
using FacebookFriendsResult =
    std::function<void(const std::vector<std::string>& ids, const std::vector<std::string>& names)>;
using FacebookInviteResult = std::function<void(int count)>;
using FacebookSignInResult = std::function<void(bool success, const std::string& message, const std::string& code)>;

// Keeps copies of the three results (each replacing the one kept before) and
// answers false: this platform has no native sign-in, so they are never
// called and the caller takes the failure path.
bool FacebookLoginBridge(FacebookFriendsResult friends, FacebookInviteResult invite, FacebookSignInResult signIn);

// The social network's page address for a page id.
std::string SocialPageAddress(const std::string& pageId);
// Opens the page of the id in the system's web browser.
void OpenPage(const std::string& pageId);
// Hands the address to the system's web browser when it is an http or https
// address; false (and nothing opened) otherwise.
bool OpenWebPage(const std::string& address);
}
