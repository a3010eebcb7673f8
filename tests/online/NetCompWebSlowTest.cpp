/*
 * Drives the login component's web sign-ins and account services against the fake platform's HTTP
 * server, and checks both what is sent and how each answer ends. StartWebClient starts the client
 * with settings that point every sign-in, registration and account service at that server, gives
 * the client a known web device, and loads a Lua reply table. SignedIn then hands a bridge answer
 * straight to the component, and frames run until the script records calls or a login state is
 * reached. Requests are compared from a mark taken before each case, so requests from earlier
 * cases never count.
 */
#include "OnlineClientFixture.h"

#include "Selvane/DeviceUtility.h"

#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using Selvane::NetComp;
using TestSupport::HttpReply;
using TestSupport::HttpRequestRecord;

// The four platform sign-ins whose successful bridge answer SignedIn hands to the login component.
// KindOf maps each one to the login type the script reads after that sign-in logs in.
enum class SignIn
{
    Facebook,
    Line,
    Apple,
    WeChat,
};

// The login's web services on the fake platform's HTTP server; the client
// knows this web device.
class NetCompWebSlowTest : public OnlineTests::OnlineClientTest
{
protected:
    // Must run before any sign-in. The settings fragment built here goes to StartClient. The check
    // address keeps three %s slots, and its separators are written as &amp; because the fragment
    // is XML. With FBID "fb 1" and an empty token, the slots become app=fb%201&token=&x=, as the
    // first test expects.
    void StartWebClient()
    {
        auto& http = platform.Http();
        // Wraps one server path as a setting element. For example, url("LineLogin", "/line/login")
        // gives <LineLogin>, then the server's full address for /line/login, then the closing tag.
        auto url = [&http](const char* key, const std::string& path) {
            return "<" + std::string(key) + ">" + http.Url(path) + "</" + key + ">";
        };
        StartClient(url("facebookAuthCheck", "/fb/check?app=%s&amp;token=%s&amp;x=%s") + "<FBID>fb 1</FBID>" +
                    url("facebookRegisterUrl", "/fb/register") +
                    url("facebookRegisterCountUrl", "/fb/count?game=kesh") + url("LineLogin", "/line/login") +
                    url("LineRegisterUrl", "/line/register") + url("AppleLogin", "/apple/login") +
                    url("AppleRegisterUrl", "/apple/register") + url("WeChatLogin", "/wechat/login") +
                    url("WeChatRegisterUrl", "/wechat/register") + "<referUrl>http://refer.example/page</referUrl>" +
                    url("registerUrl", "/member/register") + url("nicknameRegister", "/nickname/register?key=%s") +
                    "<nicknameReferer>http://refer.example/nick</nicknameReferer>" +
                    url("randomNickname", "/nickname/random"));
        // Device number 123 and ID dev/abc appear in every sign-in request, as q_nDeviceNo=123 or
        // f_nDeviceNo=123 and as dev%2Fabc with the slash percent-encoded.
        Selvane::FindComp<Selvane::DeviceUtility>(Selvane::COMP_DEVICE_UTILITY)->UpdateWebDevice("123", "dev/abc");
        // Defines the replies table that the account services answer on. It runs after
        // StartClient, which must have the script state ready.
        ASSERT_EQ("", RunLua(ReplyTable));
    }

    // What a platform sign-in bridge hands back when the user signed in.
    void SignedIn(SignIn signIn)
    {
        // Each branch stands for a user who signed in, with true as the first argument. The tokens
        // and codes hold characters that need encoding, so the expected bodies prove the encoding.
        // For example, "line token+1" is sent as line%20token%2B1.
        switch (signIn)
        {
        case SignIn::Facebook:
            // Facebook passes an empty token, so both the token slot and the third slot of the
            // check address stay empty.
            net->OnFacebookSignIn(true, "", "");
            break;
        case SignIn::Line:
            net->OnLineSignIn(true, "line token+1", "");
            break;
        case SignIn::Apple:
            // The code, family name, given name and email each become a form field:
            // familyname=Lin, givenname=Mei, email=mei%40example.com.
            net->OnAppleSignIn(true, "apple code", "Lin", "Mei", "mei@example.com", "");
            break;
        case SignIn::WeChat:
            // The ampersand inside the code must be encoded, or it would split the form. It is
            // expected as code=wx%26code.
            net->OnWeChatSignIn(true, "wx&code");
            break;
        }
    }

    // The requests the server read since the mark.
    std::vector<HttpRequestRecord> RequestsSince(std::size_t mark)
    {
        // Copies all recorded requests and keeps those from index mark on. mark must be a count
        // taken earlier with RequestCount, no greater than the number of records.
        auto all = platform.Http().Requests();
        return std::vector<HttpRequestRecord>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }

    // True once the script has recorded at least one call within RunFrames' limit. Cases assert on
    // it before they compare Calls().
    bool WaitForCalls()
    {
        return RunFrames([&] { return !Calls().empty(); });
    }

    // Records every reply of the account services as "name:state:text", and
    // whether it was called as a method of the table.
    static constexpr const char* ReplyTable = R"(
replies = {}
for _, name in ipairs({"OnRegisterReponse", "OnRegisterNicknameReponse", "OnRegisterRandomNicknameReponse"}) do
    replies[name] = function(self, state, text)
        assert(self == replies, "not called as a method")
        calls[#calls + 1] = name .. ":" .. state .. ":" .. text
    end
end
)";
};

// These are the texts net:GetLoginType() returns once each sign-in's code has logged in; they are
// compared as text at the login check. The empty return after the switch covers only a value
// outside the four.
std::string KindOf(SignIn signIn)
{
    switch (signIn)
    {
    case SignIn::Facebook:
        return "1";
    case SignIn::Line:
        return "4";
    case SignIn::Apple:
        return "6";
    case SignIn::WeChat:
        return "5";
    }
    return {};
}

// A login code of 66 characters. Answers that carry it log in, as the member cases expect.
const std::string MemberCode = "02" + std::string(64, 'A');

// What each sign-in sends for its login code, what its registration sends
// with the cookies of that answer, and what Facebook sends to count a
// registration that gave a login code.
TEST_F(NetCompWebSlowTest, EachSignInAsksForItsLoginCodeThenRegistersWithTheAnswersCookies)
{
    // One sign-in's expected traffic: the method, path, query and body of its login-code request,
    // the path of its registration, the Cookie header that registration must send, and whether a
    // count request follows.
    struct Case
    {
        SignIn signIn;
        const char* loginMethod;
        const char* loginPath;
        std::string loginQuery;
        std::string loginBody;
        const char* registerPath;
        const char* cookie;
        bool countsRegistrations;
    };
    // Two Set-Cookie headers whose names differ only in case. The expected Cookie keeps only the
    // name=value part of each. Facebook's registration sends both, a=1; b=2, while LINE, Apple and
    // WeChat send only a=1.
    const TestSupport::HttpHeaders cookies{{"Set-Cookie", "a=1; Path=/; HttpOnly"}, {"set-cookie", "b=2"}};
    // Facebook asks with a GET whose query fills the check address's slots and then adds the
    // device fields. The other three POST a form whose keys run in byte order, for example
    // f_strSdkDeviceID before familyname, with gametype=Kesh and mode=1 beside the device fields.
    const std::vector<Case> cases = {
        {SignIn::Facebook, "GET", "/fb/check",
            "app=fb%201&token=&x=&q_strWebDeviceID=dev%2Fabc&q_nSdkDeviceType=1&q_nDeviceNo=123", "", "/fb/register",
            "a=1; b=2", true},
        {SignIn::Line, "POST", "/line/login", "",
            "access_token=line%20token%2B1&f_nDeviceNo=123&f_nSdkDeviceType=1&f_strSdkDeviceID=dev%2Fabc&"
            "gametype=Kesh&id_token=&mode=1",
            "/line/register", "a=1", false},
        {SignIn::Apple, "POST", "/apple/login", "",
            "code=apple%20code&email=mei%40example.com&f_nDeviceNo=123&f_nSdkDeviceType=1&"
            "f_strSdkDeviceID=dev%2Fabc&familyname=Lin&gametype=Kesh&givenname=Mei&mode=1",
            "/apple/register", "a=1", false},
        {SignIn::WeChat, "POST", "/wechat/login", "",
            "code=wx%26code&f_nDeviceNo=123&f_nSdkDeviceType=1&f_strSdkDeviceID=dev%2Fabc&gametype=Kesh&mode=1",
            "/wechat/register", "a=1", false},
    };
    // A login code that does not log in ends each case at once.
    for (const char* path : {"/fb/register", "/line/register", "/apple/register", "/wechat/register"})
        platform.Http().Route("GET", path, Reply("<R><LC>x</LC></R>"));
    // Only a Facebook registration that gave a login code goes on to this count address.
    platform.Http().Route("GET", "/fb/count", Reply("1"));
    StartWebClient();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.loginPath);
        // The answer 0 sends each sign-in on to its registration, and the cookies on that answer
        // are what the registration must send back.
        platform.Http().Route(c.loginMethod, c.loginPath, Reply("0", 200, cookies));
        const std::size_t mark = platform.Http().RequestCount();
        ClearCalls();
        // The registration answers with the login code x. The login refuses it, so each case ends
        // in the connect failure asserted next.
        SignedIn(c.signIn);
        ASSERT_TRUE(WaitForCalls());
        EXPECT_EQ("OnConnectFailed:Invalid login code", Calls());
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
        // The count request has no reader: the queue sends it in a later frame.
        const std::size_t expected = c.countsRegistrations ? 3 : 2;
        // The result is not checked here, because the size assertion below reports any shortfall
        // together with the actual count.
        RunFrames([&] { return RequestsSince(mark).size() >= expected; }, std::chrono::seconds(5));

        const auto requests = RequestsSince(mark);
        ASSERT_EQ(expected, requests.size());
        EXPECT_EQ(c.loginMethod, requests[0].method);
        EXPECT_EQ(c.loginPath, requests[0].path);
        EXPECT_EQ(c.loginQuery, requests[0].query);
        EXPECT_EQ(c.loginBody, requests[0].body);
        // The login-code request goes out with neither Referer nor Cookie; only the registration
        // carries them.
        EXPECT_FALSE(requests[0].Header("Referer"));
        EXPECT_FALSE(requests[0].Header("Cookie"));

        EXPECT_EQ("GET", requests[1].method);
        EXPECT_EQ(c.registerPath, requests[1].path);
        EXPECT_EQ("", requests[1].body);
        // value_or("(none)") makes a missing header fail with readable text rather than an empty
        // optional.
        EXPECT_EQ("http://refer.example/page", requests[1].Header("Referer").value_or("(none)"));
        EXPECT_EQ(c.cookie, requests[1].Header("Cookie").value_or("(none)"));

        // The count request carries only its fixed query game=kesh: no body, no Referer and no
        // cookie from the earlier answer.
        if (c.countsRegistrations)
        {
            EXPECT_EQ("GET", requests[2].method);
            EXPECT_EQ("/fb/count", requests[2].path);
            EXPECT_EQ("game=kesh", requests[2].query);
            EXPECT_EQ("", requests[2].body);
            EXPECT_FALSE(requests[2].Header("Referer"));
            EXPECT_FALSE(requests[2].Header("Cookie"));
        }
    }
}

// Every answer of a login-code request and of a registration, per sign-in:
// the script's error callback with its text, or a login with the code.
TEST_F(NetCompWebSlowTest, EachAnswerEndsInTheSignInsErrorCallbackOrALoginWithItsCode)
{
    // One answer to test: the login-code reply, the registration reply (left default when it is
    // never reached), and the expected script calls and request paths.
    struct Case
    {
        const char* name;
        SignIn signIn;
        HttpReply login;
        HttpReply registration;
        // The script's calls; empty when the login reaches the session.
        std::string calls;
        // Every request path, in order. In the status 404 cases the failing path appears three
        // times, while Apple's status 203 case lists it once.
        std::vector<std::string> paths;
    };
    const char* fbCheck = "/fb/check";
    const char* fbRegister = "/fb/register";
    // A negative number such as -99 ends in the sign-in's error callback with "responseStr:". The
    // answer 0 leads on to registration. A member code logs in. For Apple and WeChat, any XML
    // answer also leads to registration. The error texts of Facebook, LINE and Apple end in
    // ":false"; WeChat's texts do not.
    const std::vector<Case> cases = {
        // Facebook authorisation check.
        {"fb error -99", SignIn::Facebook, Reply("-99"), {}, "OnFacebookLoginError:responseStr: -99:false", {fbCheck}},
        {"fb error -100", SignIn::Facebook, Reply("-100"), {}, "OnFacebookLoginError:responseStr: -100:false",
            {fbCheck}},
        {"fb error -101", SignIn::Facebook, Reply("-101"), {}, "OnFacebookLoginError:responseStr: -101:false",
            {fbCheck}},
        {"fb status 404", SignIn::Facebook, Reply("<R><LC>x</LC></R>", 404), {},
            "OnFacebookLoginError:RequestFbAuthCheck Fail msg:HTTP status 404:false", {fbCheck, fbCheck, fbCheck}},
        {"fb member", SignIn::Facebook, Reply(MemberCode), {}, "", {fbCheck}},
        {"fb empty answer", SignIn::Facebook, Reply(""), {}, "OnConnectFailed:", {fbCheck}},
        // Facebook registration.
        {"fb registered", SignIn::Facebook, Reply("0"), Reply("<R><LC>" + MemberCode + "</LC></R>"), "",
            {fbCheck, fbRegister, "/fb/count"}},
        {"fb register message", SignIn::Facebook, Reply("0"), Reply("<R><MESSAGE>name taken</MESSAGE></R>"),
            "OnFacebookLoginError:RequestFbRegister MESSAGE Fail msg:name taken:false", {fbCheck, fbRegister}},
        {"fb register unknown", SignIn::Facebook, Reply("0"), Reply("<R><OK/></R>"),
            "OnFacebookLoginError:RequestFbRegister Unknow Fail:false", {fbCheck, fbRegister}},
        {"fb register code not under the root", SignIn::Facebook, Reply("0"),
            Reply("<R><A><LC>" + MemberCode + "</LC></A></R>"),
            "OnFacebookLoginError:RequestFbRegister Unknow Fail:false", {fbCheck, fbRegister, "/fb/count"}},
        {"fb register broken xml", SignIn::Facebook, Reply("0"), Reply("<R><LC>x</R>"),
            "OnFacebookLoginError:RequestFbRegister Unknow Fail:false", {fbCheck, fbRegister, "/fb/count"}},
        {"fb register status 404", SignIn::Facebook, Reply("0"), Reply("", 404),
            "OnFacebookLoginError:RequestFbRegister Fail msg:HTTP status 404:false",
            {fbCheck, fbRegister, fbRegister, fbRegister}},
        // LINE.
        {"line error", SignIn::Line, Reply("-99"), {}, "OnLineLoginError:responseStr: -99:false", {"/line/login"}},
        {"line member", SignIn::Line, Reply(MemberCode), {}, "", {"/line/login"}},
        {"line -100 is a code, not a valid one", SignIn::Line, Reply("-100"), {}, "OnConnectFailed:Invalid login code",
            {"/line/login"}},
        {"line xml answer registers", SignIn::Line, Reply("<anything/>"), Reply("<R><LC>" + MemberCode + "</LC></R>"),
            "", {"/line/login", "/line/register"}},
        {"line status 404", SignIn::Line, Reply("", 404), {},
            "OnLineLoginError:RequestLcWithLineToken Fail msg:HTTP status 404:false",
            {"/line/login", "/line/login", "/line/login"}},
        {"line register message", SignIn::Line, Reply("0"), Reply("<R><MESSAGE>banned</MESSAGE></R>"),
            "OnLineLoginError:RequestLineRegister MESSAGE msg:banned:false", {"/line/login", "/line/register"}},
        {"line register unknown", SignIn::Line, Reply("0"), Reply("busy"),
            "OnLineLoginError:RequestLineRegister Unkonw msg:busy:false", {"/line/login", "/line/register"}},
        {"line register status 404", SignIn::Line, Reply("0"), Reply("<R><LC>x</LC></R>", 404),
            "OnLineLoginError:RequestLineRegister Fail msg:HTTP status 404:false",
            {"/line/login", "/line/register", "/line/register", "/line/register"}},
        // Apple: its own texts, and only status 200 counts.
        {"apple error", SignIn::Apple, Reply("-99"), {}, "OnAppleLoginError:responseStr: -99:false", {"/apple/login"}},
        {"apple member at status 200", SignIn::Apple, Reply(MemberCode), {}, "", {"/apple/login"}},
        // An XML answer means "register", whatever it holds.
        {"apple xml answer with a code registers", SignIn::Apple, Reply("<R><LC>" + MemberCode + "</LC></R>"),
            Reply("<R><MESSAGE>m</MESSAGE></R>"), "OnAppleLoginError:RequestAppleRegister MESSAGE msg:m:false",
            {"/apple/login", "/apple/register"}},
        {"apple xml answer with a message registers", SignIn::Apple, Reply("<R><MESSAGE>m</MESSAGE></R>"),
            Reply("<R><LC>" + MemberCode + "</LC></R>"), "", {"/apple/login", "/apple/register"}},
        {"apple status 404", SignIn::Apple, Reply(MemberCode, 404), {},
            "OnAppleLoginError:RequestLcWithAppleCode Fail msg:HTTP status 404:false",
            {"/apple/login", "/apple/login", "/apple/login"}},
        {"apple status 203", SignIn::Apple, Reply(MemberCode, 203), {},
            "OnAppleLoginError:RequestLcWithAppleCode Fail msg:HTTP status 203:false", {"/apple/login"}},
        {"apple registered", SignIn::Apple, Reply("0"), Reply("<R><LC>" + MemberCode + "</LC></R>"), "",
            {"/apple/login", "/apple/register"}},
        {"apple register message", SignIn::Apple, Reply("0"), Reply("<R><MESSAGE>m</MESSAGE></R>"),
            "OnAppleLoginError:RequestAppleRegister MESSAGE msg:m:false", {"/apple/login", "/apple/register"}},
        {"apple register unknown", SignIn::Apple, Reply("0"), Reply("?"),
            "OnAppleLoginError:RequestAppleRegister Unkonw msg:?:false", {"/apple/login", "/apple/register"}},
        {"apple register status 404", SignIn::Apple, Reply("0"), Reply("<R><LC>x</LC></R>", 404),
            "OnAppleLoginError:RequestAppleRegister Fail msg:HTTP status 404:false",
            {"/apple/login", "/apple/register", "/apple/register", "/apple/register"}},
        // WeChat.
        {"wechat error", SignIn::WeChat, Reply("-99"), {}, "OnWeChatLoginError:responseStr: -99", {"/wechat/login"}},
        {"wechat member", SignIn::WeChat, Reply(MemberCode), {}, "", {"/wechat/login"}},
        {"wechat status 404", SignIn::WeChat, Reply(MemberCode, 404), {},
            "OnWeChatLoginError:RequestLcWithWeChatToken Fail msg:HTTP status 404",
            {"/wechat/login", "/wechat/login", "/wechat/login"}},
        {"wechat xml answer with a code registers", SignIn::WeChat, Reply("<R><LC>" + MemberCode + "</LC></R>"),
            Reply("<R><MESSAGE>m</MESSAGE></R>"), "OnWeChatLoginError:RequestWeChatRegister MESSAGE msg:m",
            {"/wechat/login", "/wechat/register"}},
        {"wechat xml answer with a message registers", SignIn::WeChat, Reply("<R><MESSAGE>m</MESSAGE></R>"),
            Reply("<R><LC>" + MemberCode + "</LC></R>"), "", {"/wechat/login", "/wechat/register"}},
        {"wechat registered", SignIn::WeChat, Reply("0"), Reply("<R><LC>" + MemberCode + "</LC></R>"), "",
            {"/wechat/login", "/wechat/register"}},
        {"wechat register message", SignIn::WeChat, Reply("0"), Reply("<R><MESSAGE>m</MESSAGE></R>"),
            "OnWeChatLoginError:RequestWeChatRegister MESSAGE msg:m", {"/wechat/login", "/wechat/register"}},
        {"wechat register unknown", SignIn::WeChat, Reply("0"), Reply("busy"),
            "OnWeChatLoginError:RequestWeChatRegister Unkonw msg:busy", {"/wechat/login", "/wechat/register"}},
        {"wechat register status 404", SignIn::WeChat, Reply("0"), Reply("", 404),
            "OnWeChatLoginError:RequestWeChatRegister Fail msg:HTTP status 404",
            {"/wechat/login", "/wechat/register", "/wechat/register", "/wechat/register"}},
    };
    // Set once and kept for every case. Only Facebook registrations that yield a code reach it,
    // adding /fb/count to their paths.
    platform.Http().Route("GET", "/fb/count", Reply("1"));
    StartWebClient();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every sign-in's login path gets this case's login answer, so only the path the case's
        // sign-in uses is reached. The second character 'f' picks /fb/check, the only login
        // address asked with GET.
        for (const char* path : {"/fb/check", "/line/login", "/apple/login", "/wechat/login"})
            platform.Http().Route(path[1] == 'f' ? "GET" : "POST", path, c.login);
        // Every registration is a GET. In cases with a default reply these paths are never
        // reached.
        for (const char* path : {"/fb/register", "/line/register", "/apple/register", "/wechat/register"})
            platform.Http().Route("GET", path, c.registration);
        // Both marks are taken before the sign-in, so only this case's requests and brand logins
        // are counted.
        const std::size_t mark = platform.Http().RequestCount();
        const std::size_t brandLogins = platform.Brand().ConnectionCount();
        ClearCalls();
        SignedIn(c.signIn);
        ASSERT_TRUE(WaitForCalls());
        // An empty expectation means the code should log in; otherwise the callback text is
        // compared as it stands.
        if (c.calls.empty())
        {
            // The code logs in: the brand login gets its type and the session connects.
            EXPECT_EQ("OnConnected", Calls());
            // Exactly one brand login per logged-in case shows that the code reached the brand
            // server once.
            EXPECT_EQ(brandLogins + 1, platform.Brand().ConnectionCount());
            ASSERT_TRUE(FramesUntilState(NetComp::LS_CONNECTED));
            // For example, a LINE code that logs in leaves "4".
            EXPECT_EQ(KindOf(c.signIn), EvalLua("net:GetLoginType()"));
            // The session ends so that the next case starts idle.
            auto& base = platform.Session().Base();
            // Resetting with the base's current connection count ends the session, so the wait for
            // idle below can succeed.
            base.Reset(static_cast<std::uint32_t>(base.ConnectionCount()));
        }
        else
            EXPECT_EQ(c.calls, Calls());
        // Every case, whether it logged in or failed, must end idle before the next case's routes
        // replace these.
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
        // The count request has no reader: the queue sends it in a later frame.
        RunFrames([&] { return RequestsSince(mark).size() >= c.paths.size(); }, std::chrono::seconds(5));
        // Only the paths are compared, in order, so a repeat or an extra request shows up as a
        // different list.
        std::vector<std::string> paths;
        for (const auto& request : RequestsSince(mark))
            paths.push_back(request.path);
        EXPECT_EQ(c.paths, paths);
    }
}

// A bridge that reports failure: each sign-in's error callback gets the bridge's own text, and
// nothing goes to the HTTP server.
TEST_F(NetCompWebSlowTest, ARefusedSignInReportsTheBridgesMessage)
{
    StartWebClient();
    // The message comes in the token's place.
    net->OnLineSignIn(false, "user cancelled", "CANCEL");
    ASSERT_TRUE(WaitForCalls());
    // The third argument, CANCEL, does not show in the callback. The text ends in ":false", like
    // LINE's other errors.
    EXPECT_EQ("OnLineLoginError:user cancelled:false", Calls());
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));

    ClearCalls();
    net->OnWeChatSignIn(false, "no WeChat");
    ASSERT_TRUE(WaitForCalls());
    // WeChat's error text has no ":false" suffix, matching its other errors in the previous test.
    EXPECT_EQ("OnWeChatLoginError:no WeChat", Calls());
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));

    // An old system: a login code may still come, until the script stops.
    ClearCalls();
    // Apple on an old system does not go back to idle after the callback. It holds
    // LS_APPLE_FAILED_OLD_OS until the script calls StopAppleWebLogin.
    net->OnAppleSignIn(false, "", "", "", "", "IOS Version Less than 13");
    ASSERT_TRUE(WaitForCalls());
    EXPECT_EQ("OnAppleLoginError:IOS Version Less than 13:false", Calls());
    ASSERT_TRUE(FramesUntilState(NetComp::LS_APPLE_FAILED_OLD_OS));
    ASSERT_EQ("", RunLua("net:StopAppleWebLogin()"));
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    // None of the three refusals sent a request.
    EXPECT_EQ(0u, platform.Http().RequestCount());
}

// A login component destroyed while its request is out: the answer finds
// nothing to act on and is dropped (a reply that reached the destroyed
// object would be a use after free).
TEST_F(NetCompWebSlowTest, AnAnswerAfterTheLoginComponentIsGoneIsDropped)
{
    // The answer is delayed by 300 ms, so the component can be destroyed while the request is
    // still out.
    HttpReply late = Reply(MemberCode);
    late.delay = std::chrono::milliseconds(300);
    platform.Http().Route("POST", "/line/login", late);
    StartWebClient();
    // A second login component of its own, which the framework does not hold.
    auto own = std::make_shared<NetComp>([this] { return now.load(); });
    own->OnLineSignIn(true, "token", "");
    own->Process(0);
    // The comma expression runs a second Process(0) before reading the state, so the state is
    // checked after two passes.
    EXPECT_EQ(NetComp::LS_LINE_WAIT, (own->Process(0), own->GetLoginState()));
    // Waits until the server holds the request, so the destruction below happens while the answer
    // is pending.
    ASSERT_TRUE(RunFrames([&] { return platform.Http().RequestCount() == 1; }));
    own.reset();
    // Frames go on past the answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until)
        Frame();
    // No script call and no brand login show that the answer was dropped rather than acted on.
    EXPECT_EQ("", Calls());
    EXPECT_EQ(0u, platform.Brand().ConnectionCount());
}

// Addresses that cannot be sent end the step with the failure, not a wait.
TEST_F(NetCompWebSlowTest, AStepWhoseAddressCannotBeSentFailsAtOnce)
{
    // Only two addresses are set. The check address has a single %s where three values are filled,
    // and the nickname address has no %s for its key. LINE, member and random-nickname addresses
    // are absent.
    StartClient("<facebookAuthCheck>" + platform.Http().Url("/fb/check?app=%s") + "</facebookAuthCheck>" +
                "<nicknameRegister>" + platform.Http().Url("/nick") + "</nicknameRegister>");
    ASSERT_EQ("", RunLua(ReplyTable));
    struct Case
    {
        const char* name;
        std::function<void()> start;
        const char* calls;
    };
    // Each start should end in its callback without a request. The member and random-nickname
    // failures answer with state -1 on the reply table.
    const std::vector<Case> cases = {
        {"check address without its three values", [&] { net->OnFacebookSignIn(true, "", ""); },
            "OnFacebookLoginError:RequestFbAuthCheck Fail msg:the check address takes no three values:false"},
        {"no LINE address", [&] { net->OnLineSignIn(true, "token", ""); },
            "OnLineLoginError:RequestLcWithLineToken Fail msg:only http and https addresses are sent:false"},
        {"no member address",
            [&] { ASSERT_EQ("", RunLua("net:RegisterMember('a', 'b', 'b', 'c', 'd', 'e', replies)")); },
            "OnRegisterReponse:-1:only http and https addresses are sent"},
        {"no random nickname address", [&] { ASSERT_EQ("", RunLua("net:RequestRandomNickname(replies)")); },
            "OnRegisterRandomNicknameReponse:-1:only http and https addresses are sent"},
        {"nickname before any login", [&] { ASSERT_EQ("", RunLua("net:RegisterNickname(1, 'x', replies)")); },
            "OnRegisterNicknameReponse:-1:not logged in"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClearCalls();
        c.start();
        ASSERT_TRUE(WaitForCalls());
        EXPECT_EQ(c.calls, Calls());
        // Each failure leaves the component idle, so the next case starts clean.
        ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    }
    // Logged in, the nickname address must take the login server's text.
    ASSERT_TRUE(LogIn());
    // The login succeeds, so the remaining refusal comes from the address itself, not from the
    // missing login.
    ClearCalls();
    ASSERT_EQ("", RunLua("net:RegisterNickname(1, 'x', replies)"));
    EXPECT_EQ("OnRegisterNicknameReponse:-1:the nickname address takes no one value", Calls());
    // Counted over the whole test: none of the six failures reached the server.
    EXPECT_EQ(0u, platform.Http().RequestCount());
}

// The account services: each request, and each answer as the reply table's
// function sees it. The nickname services speak Big5.
TEST_F(NetCompWebSlowTest, TheAccountServicesSendTheirFormsAndAnswerOnTheReplyTable)
{
    // One account-service call, the route its reply comes back on, and the reply-table call it
    // should produce.
    struct Case
    {
        const char* name;
        const char* call;
        const char* method;
        const char* path;
        HttpReply reply;
        std::string calls;
    };
    const std::string big5Success = "\xA6\xA8\xA5\x5C"; // "成功", whose last byte is a backslash
    // The password, email and guid hold &, @ and a space, so the recorded body shows each encoded.
    const char* member = "net:RegisterMember('me', 'p&w', 'p&w', 'a@b.c', 'g 1', 'rc', replies)";
    // The nickname is sent in Big5, so the recorded body carries Big5 bytes rather than the
    // script's own text.
    const char* nickname = "net:RegisterNickname(7, '中文', replies)";
    const char* random = "net:RequestRandomNickname(replies)";
    // In the first case, STATE appears twice; the callback gets 1, the later value, along with the
    // MESSAGE text.
    const std::vector<Case> cases = {
        {"member: last STATE counts", member, "POST", "/member/register",
            Reply("<R><STATE>0</STATE><MESSAGE>ok</MESSAGE><STATE>1</STATE></R>"), "OnRegisterReponse:1:ok"},
        {"member: not xml", member, "POST", "/member/register", Reply("oops"), "OnRegisterReponse:-1:parse xml error"},
        {"member: neither STATE nor MESSAGE", member, "POST", "/member/register", Reply("<R><X>1</X></R>"),
            "OnRegisterReponse:-1:"},
        {"member: status 404", member, "POST", "/member/register", Reply("<R><STATE>0</STATE></R>", 404),
            "OnRegisterReponse:-1:HTTP status 404"},
        {"nickname: Big5 answer", nickname, "POST", "/nickname/register",
            Reply("<R><STATE>0</STATE><MESSAGE>" + big5Success + "</MESSAGE></R>"), "OnRegisterNicknameReponse:0:成功"},
        {"nickname: not xml", nickname, "POST", "/nickname/register", Reply("oops"), "OnRegisterNicknameReponse:-1:"},
        {"nickname: neither STATE nor MESSAGE", nickname, "POST", "/nickname/register", Reply("<R/>"),
            "OnRegisterNicknameReponse:-1:"},
        {"nickname: status 404", nickname, "POST", "/nickname/register", Reply("", 404),
            "OnRegisterNicknameReponse:-1:HTTP status 404"},
        {"random: Big5 nickname", random, "GET", "/nickname/random", Reply("{\"strNickname\":\"" + big5Success + "\"}"),
            "OnRegisterRandomNicknameReponse:0:成功"},
        {"random: empty nickname", random, "GET", "/nickname/random", Reply("{\"strNickname\":\"\"}"),
            "OnRegisterRandomNicknameReponse:-1:"},
        {"random: no nickname", random, "GET", "/nickname/random", Reply("{\"other\":\"x\"}"),
            "OnRegisterRandomNicknameReponse:-1:"},
        {"random: empty body", random, "GET", "/nickname/random", Reply(""), "OnRegisterRandomNicknameReponse:-1:"},
        {"random: not json", random, "GET", "/nickname/random", Reply("{"), "OnRegisterRandomNicknameReponse:-1:"},
        {"random: status 404", random, "GET", "/nickname/random", Reply("{\"strNickname\":\"x\"}", 404),
            "OnRegisterRandomNicknameReponse:-1:HTTP status 404"},
    };
    // The brand server refuses with a text, which the nickname address carries.
    platform.Brand().SetScript(TestSupport::BrandLoginScript({TestSupport::BrandFrames::Reply(35, "key 9/1")}));
    StartWebClient();
    // The refused login leaves its text behind. The nickname service later sends it as its key,
    // with the space and slash encoded: key=key%209%2F1.
    ASSERT_EQ("", RunLua("net:StartLoginByAccount('tester', 'secret1', '0')"));
    ASSERT_TRUE(WaitForCalls());
    ASSERT_TRUE(FramesUntilState(NetComp::LS_IDLE));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Routed per case. A method and path that were never routed would not produce this reply.
        platform.Http().Route(c.method, c.path, c.reply);
        const std::size_t mark = platform.Http().RequestCount();
        ClearCalls();
        ASSERT_EQ("", RunLua(c.call));
        ASSERT_TRUE(WaitForCalls());
        EXPECT_EQ(c.calls, Calls());
        const auto requests = RequestsSince(mark);
        // At least one request is needed before the first one can be read.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(c.method, requests[0].method);
        EXPECT_EQ(c.path, requests[0].path);
    }

    // What each service sent.
    std::map<std::string, HttpRequestRecord> sent;
    // Later requests to a path overwrite earlier ones. Every case on a path makes the same call,
    // so the last one stands for all of them.
    for (const auto& request : platform.Http().Requests())
        sent[request.path] = request;
    // Keys run in byte order, with f_bConsent=true and f_strAreaCode=TW added to the script's six
    // values; "g 1" becomes g%201 and "p&w" becomes p%26w.
    EXPECT_EQ("f_bConsent=true&f_strAreaCode=TW&f_strGuid=g%201&f_strID=me&f_strPasswordTemp=p%26w&"
              "f_strPasswordTempCheck=p%26w&f_strRegisterCode=rc&f_strRegisterEMail=a%40b.c",
        sent["/member/register"].body);
    EXPECT_EQ("http://refer.example/page", sent["/member/register"].Header("Referer").value_or("(none)"));
    EXPECT_EQ("key=key%209%2F1", sent["/nickname/register"].query);
    // The avatar number goes in f_nAvatraNo, and the nickname goes as Big5 bytes, each
    // percent-encoded.
    EXPECT_EQ("f_nAvatraNo=7&f_strNickname=%A4%A4%A4%E5", sent["/nickname/register"].body);
    EXPECT_EQ("http://refer.example/nick", sent["/nickname/register"].Header("Referer").value_or("(none)"));
    // The random nickname is a bare GET: no body and no Referer.
    EXPECT_EQ("", sent["/nickname/random"].body);
    EXPECT_FALSE(sent["/nickname/random"].Header("Referer"));
}

// A system without the Big5 code page: the nickname is refused with "-100"
// before anything is sent, and the conversion's failure goes to the error
// sink. The converters read their configuration once per process, so the
// case runs in a child started with one that maps Big5 to no converter.
TEST_F(NetCompWebSlowTest, ANicknameTheSystemCannotConvertIsRefusedBeforeAnythingIsSent)
{
    // The threadsafe style runs the child by re-running the test binary to this test, rather than
    // forking a process that already has running threads. The child's client starts fresh in a
    // process whose converters have not yet been loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TestSupport::TempFolder converters;
    // glibc's iconv reads gconv-modules from GCONV_PATH. This alias sends CP950 to a name that no
    // module provides, so opening that conversion fails.
    converters.Write("gconv-modules", "alias\tCP950//\tNO-SUCH-CODE-PAGE//\n");
    // Set before EXPECT_EXIT so that the child inherits it, overwriting any existing value.
    ASSERT_EQ(0, setenv("GCONV_PATH", converters.Path().c_str(), 1));
    auto child = [this] {
        StartWebClient();
        // _Exit skips destructors and exit handlers, so the exit code and stderr are the child's
        // only results; 1 reports a failed login.
        if (!LogIn())
        {
            std::fputs("no login\n", stderr);
            std::_Exit(1);
        }
        // Records each error-sink text with its newlines turned into spaces, so the whole report
        // can match the single-line pattern below.
        RunLua("Selvane.GetDebugComp():SetExceptionRcvFunc(function(text)\n"
               "  calls[#calls + 1] = 'error:' .. text:gsub('\\n', ' ') end)");
        ClearCalls();
        const std::size_t mark = platform.Http().RequestCount();
        RunLua("net:RegisterNickname(7, '中文', replies)");
        // The condition never holds, so frames run for the full second. That gives any request or
        // callback time to show up.
        RunFrames([] { return false; }, std::chrono::seconds(1));
        // Prints the calls and the number of requests since the mark; the parent matches this line
        // against its pattern.
        std::fprintf(stderr, "calls=%s requests=%zu\n", Calls().c_str(), platform.Http().RequestCount() - mark);
        std::_Exit(0);
    };
    // The pattern expects the -100 callback with empty text, followed by the error from
    // RegisterNickname. The | and brackets are escaped because the matcher treats them as regex
    // syntax, and requests=0 shows nothing was sent.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
        "calls=OnRegisterNicknameReponse:-100:\\|error:Selvane::NetComp::RegisterNickname \\[2652\\] .*"
        "What: Function failed requests=0");
    // Unset here so that the converter configuration does not reach later tests or their child
    // processes.
    unsetenv("GCONV_PATH");
}
}
