// The social-network logins' web steps: the Facebook authorisation check and
// the LINE, Apple and WeChat login-code requests, the member registration
// that follows for a sign-in that is no member yet, and the bridge results
// that start them.
#include "Selvane/NetComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/CompServices.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"
#include "Selvane/WebReply.h"

#include "cocos2d/network/HttpResponse.h"
#include "transfer/PercentEncode.h"

#include <stdexcept>

namespace Selvane
{
// The values that set one social network's web steps apart.
struct WebSignIn
{
    // Setting key of the login-code address. Facebook's key is the same one FacebookCheckAddress
    // reads directly.
    const char* loginUrlKey;
    // Setting key of the registration address, which RequestRegister requests with GET.
    const char* registerUrlKey;
    // Where a successful registration is counted; nullptr when it is not.
    const char* registerCountUrlKey;
    // State entered once the login-code request is queued; registerWaitState is the same for the
    // registration request.
    int loginWaitState;
    int registerWaitState;
    // State entered with m_loginCode set, from either the login-code reply or the registration
    // reply. errorState is the state every Fail of this network goes to.
    int codeState;
    int errorState;
    // Prefixes put before the error text of a failed login-code request, of a failed registration
    // request and of a registration reply that carries MESSAGE.
    const char* loginFailPrefix;
    const char* registerFailPrefix;
    const char* messagePrefix;
    // A registration reply that holds neither a login code nor a message;
    // the body follows when bodyFollows is set.
    const char* unknownText;
    bool bodyFollows;
    // Only an answer with status 200 counts.
    bool needsStatus200;
};

namespace
{
// Passed to every LoadHttpRequest call SendWebRequest makes, as the tries, the priority and the
// connect timeout.
constexpr int Tries = 3;
constexpr int Priority = 1;
constexpr int ConnectTimeout = 5000;

// The only table with a count address, and the only one whose unknown-reply error leaves out the
// body. Facebook reaches its login code through OnFbAuthCheckResponse rather than
// OnLoginCodeResponse.
const WebSignIn FacebookWeb{"facebookAuthCheck", "facebookRegisterUrl", "facebookRegisterCountUrl",
    NetComp::LS_FB_AUTH_WAIT, NetComp::LS_FB_REGISTER_WAIT, NetComp::LS_FB_CODE, NetComp::LS_FB_FAILED,
    "RequestFbAuthCheck Fail msg:", "RequestFbRegister Fail msg:", "RequestFbRegister MESSAGE Fail msg:",
    "RequestFbRegister Unknow Fail", false, false};
const WebSignIn LineWeb{"LineLogin", "LineRegisterUrl", nullptr, NetComp::LS_LINE_WAIT, NetComp::LS_LINE_REGISTER_WAIT,
    NetComp::LS_LINE_CODE, NetComp::LS_LINE_FAILED, "RequestLcWithLineToken Fail msg:", "RequestLineRegister Fail msg:",
    "RequestLineRegister MESSAGE msg:", "RequestLineRegister Unkonw msg:", true, false};
// The only table that sets needsStatus200, so an Apple login-code reply with any status other than
// 200 fails even when ReplySucceeded accepts it.
const WebSignIn AppleWeb{"AppleLogin", "AppleRegisterUrl", nullptr, NetComp::LS_APPLE_WAIT,
    NetComp::LS_APPLE_REGISTER_WAIT, NetComp::LS_APPLE_CODE, NetComp::LS_APPLE_FAILED,
    "RequestLcWithAppleCode Fail msg:", "RequestAppleRegister Fail msg:", "RequestAppleRegister MESSAGE msg:",
    "RequestAppleRegister Unkonw msg:", true, true};
const WebSignIn WeChatWeb{"WeChatLogin", "WeChatRegisterUrl", nullptr, NetComp::LS_WECHAT_WAIT,
    NetComp::LS_WECHAT_REGISTER_WAIT, NetComp::LS_WECHAT_CODE, NetComp::LS_WECHAT_FAILED,
    "RequestLcWithWeChatToken Fail msg:", "RequestWeChatRegister Fail msg:", "RequestWeChatRegister MESSAGE msg:",
    "RequestWeChatRegister Unkonw msg:", true, false};
}

// When the device component cannot be found, this returns a default-built WebDevice, so the check
// address and the form fields then carry its default id and number.
NetComp::WebDevice NetComp::CurrentWebDevice()
{
    auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);
    return device ? WebDevice{device->GetWebDeviceId(), device->GetWebDeviceNo()} : WebDevice{};
}

// The facebookAuthCheck setting is formatted with the percent-encoded FBID setting and two empty
// values. The percent-encoded web device id and number are then appended as query fields, with the
// SDK device type fixed at 1.
std::string NetComp::FacebookCheckAddress(const WebDevice& device)
{
    return FormatText3(Setting("facebookAuthCheck"), transfer::PercentEncode(Setting("FBID")), "", "") +
           "&q_strWebDeviceID=" + transfer::PercentEncode(device.id) +
           "&q_nSdkDeviceType=1&q_nDeviceNo=" + transfer::PercentEncode(device.number);
}

// Returns false only when no request queue component is found; true means the request was handed
// to the queue, not that it was answered. A null onReply sends with an empty completion, so
// nothing runs on the answer.
bool NetComp::SendWebRequest(const std::string& url, std::vector<std::string> headers, int type,
    std::map<std::string, std::string> fields, WebReply onReply)
{
    auto queue = FindComp<IHttpRequestQueue>(COMP_RESOURCE_MANAGER);
    if (!queue)
        return false;
    IHttpRequestQueue::Callback completion;
    if (onReply)
    {
        // A reply that comes after the component is gone is dropped.
        std::weak_ptr<NetComp> weak = weak_from_this();
        completion = [weak, onReply = std::move(onReply)](cocos2d::network::HttpResponse* response) {
            if (auto self = weak.lock())
                onReply(response);
        };
    }
    queue->LoadHttpRequest(url, std::move(headers), type, Tries, Priority, ConnectTimeout, false, std::move(fields),
        std::move(completion), {});
    return true;
}

// ---------------------------------------------------------------------------
// Bridge results

void NetComp::OnLineSignIn(bool success, const std::string& accessToken, const std::string& code)
{
    // The sign-in kind and the bridge's values are stored before the state change, so they are in
    // place when StepSignInAnswered handles LS_LINE_ANSWERED. WeChat and Apple below keep the same
    // order.
    m_loginKind = KIND_LINE;
    m_signIn.lineResult = success;
    m_signIn.lineAccessToken = accessToken;
    m_errorCodeText = code;
    RequestState(LS_LINE_ANSWERED);
}

void NetComp::OnWeChatSignIn(bool success, const std::string& code)
{
    m_loginKind = KIND_WECHAT;
    m_signIn.weChatResult = success;
    m_signIn.weChatCode = code;
    RequestState(LS_WECHAT_ANSWERED);
}

void NetComp::OnAppleSignIn(bool success, const std::string& code, const std::string& familyName,
    const std::string& givenName, const std::string& email, const std::string& error)
{
    m_loginKind = KIND_APPLE;
    m_signIn.appleResult = success;
    m_signIn.appleCode = code;
    m_signIn.appleFamilyName = familyName;
    m_signIn.appleGivenName = givenName;
    m_signIn.appleEmail = email;
    m_errorCodeText = error;
    RequestState(LS_APPLE_ANSWERED);
}

// Turns an answered bridge state into the matching web request when the stored result is true, or
// into that network's failed state when it is false. Any other state is ignored.
void NetComp::StepSignInAnswered(int state)
{
    switch (state)
    {
    case LS_FB_ANSWERED:
        // The bridge's message is already the error text.
        if (m_facebookResult)
            RequestFbAuthCheck();
        else
            RequestState(LS_FB_FAILED);
        break;
    case LS_LINE_ANSWERED:
        // A refused sign-in hands its message over in place of the token.
        if (m_signIn.lineResult)
            RequestLcWithLineToken();
        else
            Fail(LS_LINE_FAILED, m_signIn.lineAccessToken);
        break;
    case LS_WECHAT_ANSWERED:
        if (m_signIn.weChatResult)
            RequestLcWithWeChatToken();
        else
            Fail(LS_WECHAT_FAILED, m_signIn.weChatCode);
        break;
    case LS_APPLE_ANSWERED:
        if (m_signIn.appleResult)
            RequestLcWithAppleCode();
        else
            Fail(LS_APPLE_FAILED, m_errorCodeText);
        break;
    default:
        break;
    }
}

// Only LINE and WeChat lose their stored token or code. Apple only has its result flag cleared and
// keeps its code, names and email. Any other state, Facebook's included, changes nothing.
void NetComp::ClearSignInResults(int failedState)
{
    if (failedState == LS_LINE_FAILED)
    {
        m_signIn.lineAccessToken.clear();
        m_signIn.lineResult = false;
    }
    else if (failedState == LS_WECHAT_FAILED)
    {
        m_signIn.weChatCode.clear();
        m_signIn.weChatResult = false;
    }
    else if (failedState == LS_APPLE_FAILED)
        m_signIn.appleResult = false;
}

// ---------------------------------------------------------------------------
// Facebook authorisation check

void NetComp::RequestFbAuthCheck()
{
    // The address is built before anything is sent, so a std::runtime_error while building it ends
    // the check in LS_FB_FAILED with no request made.
    std::string url;
    try
    {
        url = FacebookCheckAddress(CurrentWebDevice());
    }
    catch (const std::runtime_error&)
    {
        Fail(LS_FB_FAILED, std::string(FacebookWeb.loginFailPrefix) + "the check address takes no three values");
        return;
    }
    // The wait state is entered only after the request is queued; without a queue the check goes
    // straight to LS_FB_FAILED.
    if (!SendWebRequest(url, {}, WebGet, {}, [this](auto* response) { OnFbAuthCheckResponse(response); }))
    {
        Fail(LS_FB_FAILED, std::string(FacebookWeb.loginFailPrefix) + "no request queue");
        return;
    }
    RequestState(LS_FB_AUTH_WAIT);
}

// A body of 0 sends the member to registration with the reply's cookies. The three listed negative
// bodies fail without the usual prefix. Any other body, an empty one included, becomes the login
// code: a body of 4711 sets m_loginCode to 4711 and enters LS_FB_CODE.
void NetComp::OnFbAuthCheckResponse(cocos2d::network::HttpResponse* response)
{
    if (!ReplySucceeded(response))
    {
        Fail(LS_FB_FAILED, FacebookWeb.loginFailPrefix + ReplyError(response));
        return;
    }
    const std::string body = ReplyBody(response);
    if (body == "0")
    {
        const std::vector<char>& headers = *response->getResponseHeader();
        RequestRegister(FacebookWeb, CookieHeader(std::string_view(headers.data(), headers.size()), true));
    }
    else if (body == "-99" || body == "-100" || body == "-101")
        Fail(LS_FB_FAILED, "responseStr: " + body);
    else
    {
        m_loginCode = body;
        RequestState(LS_FB_CODE);
    }
}

// ---------------------------------------------------------------------------
// Login-code requests

void NetComp::RequestLcWithLineToken()
{
    // id_token is always sent empty, and the device id and number are whatever CurrentWebDevice
    // gives, defaults included.
    const WebDevice device = CurrentWebDevice();
    RequestLoginCode(LineWeb,
        FormFields({{"mode", "1"}, {"gametype", "Kesh"}, {"access_token", m_signIn.lineAccessToken}, {"id_token", ""},
            {"f_strSdkDeviceID", device.id}, {"f_nSdkDeviceType", "1"}, {"f_nDeviceNo", device.number}}));
}

// Apple sends the names and the email that the bridge passed with the code, each as its own form
// field.
void NetComp::RequestLcWithAppleCode()
{
    const WebDevice device = CurrentWebDevice();
    RequestLoginCode(AppleWeb, FormFields({{"mode", "1"}, {"gametype", "Kesh"}, {"code", m_signIn.appleCode},
                                   {"familyname", m_signIn.appleFamilyName}, {"givenname", m_signIn.appleGivenName},
                                   {"email", m_signIn.appleEmail}, {"f_strSdkDeviceID", device.id},
                                   {"f_nSdkDeviceType", "1"}, {"f_nDeviceNo", device.number}}));
}

void NetComp::RequestLcWithWeChatToken()
{
    const WebDevice device = CurrentWebDevice();
    RequestLoginCode(
        WeChatWeb, FormFields({{"mode", "1"}, {"gametype", "Kesh"}, {"code", m_signIn.weChatCode},
                       {"f_strSdkDeviceID", device.id}, {"f_nSdkDeviceType", "1"}, {"f_nDeviceNo", device.number}}));
}

// Shared by LINE, Apple and WeChat: the form is posted to the table's login address, and the reply
// goes to OnLoginCodeResponse with the same table.
void NetComp::RequestLoginCode(const WebSignIn& signIn, std::map<std::string, std::string> fields)
{
    // The sign-in tables live as long as the program, so a reply may name one.
    if (!SendWebRequest(Setting(signIn.loginUrlKey), {}, WebPost, std::move(fields),
            [this, &signIn](auto* response) { OnLoginCodeResponse(signIn, response); }))
    {
        Fail(signIn.errorState, std::string(signIn.loginFailPrefix) + "no request queue");
        return;
    }
    RequestState(signIn.loginWaitState);
}

void NetComp::OnLoginCodeResponse(const WebSignIn& signIn, cocos2d::network::HttpResponse* response)
{
    // With needsStatus200, a reply that ReplySucceeded accepts still fails on any other status.
    // When ReplyError has no text, the status stands in: an Apple reply with status 302 fails with
    // the Apple login prefix followed by HTTP status 302.
    if (!ReplySucceeded(response) || (signIn.needsStatus200 && response->getResponseCode() != 200))
    {
        std::string error = ReplyError(response);
        if (error.empty())
            error = "HTTP status " + std::to_string(response->getResponseCode());
        Fail(signIn.errorState, signIn.loginFailPrefix + error);
        return;
    }
    // Cookies are read from the headers before the body is examined, because a registration
    // request may need them.
    const std::vector<char>& headers = *response->getResponseHeader();
    const std::string cookies = CookieHeader(std::string_view(headers.data(), headers.size()), false);
    const std::string body = ReplyBody(response);
    // An XML answer, whatever it holds, means the member is not registered yet.
    if (ReplyXml(body).IsValid() || body == "0")
        RequestRegister(signIn, cookies);
    else if (body == "-99")
        Fail(signIn.errorState, "responseStr: -99");
    else
    {
        // Only -99 is singled out here, unlike the three values of the Facebook check. Any other
        // non-XML body, an empty one included, is taken as the login code.
        m_loginCode = body;
        RequestState(signIn.codeState);
    }
}

// ---------------------------------------------------------------------------
// Member registration

void NetComp::RequestRegister(const WebSignIn& signIn, const std::string& cookies)
{
    // The registration carries the referUrl setting as its Referer header. When the earlier reply
    // gave cookies, they go along as a second header.
    std::vector<std::string> headers{"Referer:" + Setting("referUrl")};
    if (!cookies.empty())
        headers.push_back(cookies);
    if (!SendWebRequest(Setting(signIn.registerUrlKey), std::move(headers), WebGet, {},
            [this, &signIn](auto* response) { OnRegisterResponse(signIn, response); }))
    {
        Fail(signIn.errorState, std::string(signIn.registerFailPrefix) + "no request queue");
        return;
    }
    RequestState(signIn.registerWaitState);
}

// The LC test comes first, so a body holding both LC and MESSAGE is handled as a login code. A
// MESSAGE whose text is not found as a child of the root fails with the message prefix alone.
void NetComp::OnRegisterResponse(const WebSignIn& signIn, cocos2d::network::HttpResponse* response)
{
    if (!ReplySucceeded(response))
    {
        Fail(signIn.errorState, signIn.registerFailPrefix + ReplyError(response));
        return;
    }
    // A body with neither tag fails with the unknown text. For LINE, a body of oops ends as that
    // text followed by oops; for Facebook, as the text alone.
    const std::string body = ReplyBody(response);
    if (body.find("<LC>") != std::string::npos)
    {
        // Nobody reads the count's answer.
        if (signIn.registerCountUrlKey)
            SendWebRequest(Setting(signIn.registerCountUrlKey), {}, WebGet, {}, nullptr);
        // The count request goes out before the LC text is read, so it is sent even when LC is not
        // found as a child of the root.
        const std::optional<std::string> loginCode = ReplyXml(body).RootChildText("LC");
        if (!loginCode)
        {
            // No login code to log in with (the body, which may hold one
            // elsewhere, is not repeated in the error text).
            Fail(signIn.errorState, signIn.unknownText);
            return;
        }
        m_loginCode = *loginCode;
        RequestState(signIn.codeState);
    }
    else if (body.find("<MESSAGE>") != std::string::npos)
        Fail(signIn.errorState, signIn.messagePrefix + ReplyXml(body).RootChildText("MESSAGE").value_or(""));
    else
        Fail(signIn.errorState, signIn.unknownText + (signIn.bodyFollows ? body : std::string()));
}
}
