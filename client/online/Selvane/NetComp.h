#pragma once

#include "Selvane/IComp.h"
#include "Selvane/StateHolder.h"
#include "Selvane/VerifyCodeModel.h"

#include "Orrin/Format.h"
#include "Orrin/ThreadCheck.h"
#include "Vl2/ConnectParameters.h"
#include "Vl2/ThemeInfo.h"
#include "Vl2/UserClient.h"
#include "VlLegacy/Clock.h"
#include "luabridge/LuaRef.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace Vl2
{
class VlLoginTransceiver;
}

namespace cocos2d::network
{
class HttpResponse;
}

namespace Selvane
{
class ISecretStore;
struct WebSignIn;

// Component 5: the client's one platform session. Takes a login request from
// the scripts, runs the brand login, hands over to the SDK's user client and
// turns the session's events into calls on the scripts' callback table and
// into the framework's base broadcasts. Process steps the login state machine
// once a frame on the main thread; the session's threads only record values
// and request states.
class NetComp : public IComp,
                public IProcess,
                public ILuaBridge,
                public ILoginState,
                public VerifyCodeModelCallbacks,
                public std::enable_shared_from_this<NetComp>
{
public:
    // The login states.
    enum LoginState : int
    {
        LS_NONE = 0,
        LS_IDLE = 1,
        LS_BRAND_START = 2,
        LS_BRAND_RUNNING = 3,
        LS_BRAND_DONE = 4,
        LS_SESSION_CONNECTING = 5,
        LS_FB_BRIDGE = 6,
        LS_FB_ANSWERED = 7,
        LS_FB_AUTH_WAIT = 8,
        LS_FB_REGISTER_WAIT = 9,
        LS_FB_CODE = 10,
        LS_FB_FAILED = 11,
        LS_LINE_BRIDGE = 12,
        LS_LINE_WAIT = 13,
        LS_LINE_ANSWERED = 14,
        LS_LINE_REGISTER_WAIT = 15,
        LS_LINE_CODE = 16,
        LS_LINE_FAILED = 17,
        LS_WECHAT_BRIDGE = 18,
        LS_WECHAT_WAIT = 19,
        LS_WECHAT_ANSWERED = 20,
        LS_WECHAT_REGISTER_WAIT = 21,
        LS_WECHAT_CODE = 22,
        LS_WECHAT_FAILED = 23,
        LS_APPLE_BRIDGE = 24,
        LS_APPLE_WAIT = 25,
        LS_APPLE_ANSWERED = 26,
        LS_APPLE_REGISTER_WAIT = 27,
        LS_APPLE_CODE = 28,
        LS_PHONE_CODE = 29,
        LS_APPLE_FAILED = 30,
        LS_APPLE_FAILED_OLD_OS = 31,
        LS_YAHOO_START = 32,
        LS_YAHOO_WAIT = 33,
        LS_YAHOO_ENDED = 34,
        LS_CONNECTED_ENTER = 35,
        LS_CONNECTED = 36,
        LS_CONNECT_FAILED = 37,
        LS_ACCESS_DENIED = 38,
        LS_BACKUP_REQUEST = 39,
        LS_BACKUP_WAIT = 40,
        LS_VERIFY_FETCH = 41,
        LS_VERIFY_WAIT_CODE = 42,
        LS_VERIFY_ANSWERED = 43,
        LS_GUEST_REGISTRATION = 44,
        LS_DISCONNECTED = 45,
    };

    enum LoginKind : int
    {
        KIND_ACCOUNT = 0,
        KIND_FACEBOOK = 1,
        KIND_GUEST = 2,
        KIND_YAHOO = 3,
        KIND_LINE = 4,
        KIND_WECHAT = 5,
        KIND_APPLE = 6,
        KIND_PHONE = 7,
    };

    static constexpr std::size_t ReplyRecordSize = 112;
    // How long the brand login may take from its start to the login answer,
    // and from the answer to the server's close; after that it has failed.
    static constexpr std::uint64_t BrandLoginLimit = 30000;
    static constexpr std::uint64_t BrandCloseLimit = 10000;
    // A verify server that sends no picture, or no result for an answer.
    static constexpr std::uint64_t VerifyLimit = 20000;
    // A web page the base server has not answered by then is asked for again.
    static constexpr std::uint64_t WebPageLimit = 30000;
    // A backup login whose web request has not been answered by then fails.
    static constexpr std::uint64_t BackupLimit = 30000;
    static constexpr const char* VerifyPictureFile = "verifyCode.png";
    static constexpr const char* PasswordSecret = "LOGIN_PASSWORD";

    // The clock drives the brand login, the session and the login's own
    // time limits; the store keeps the saved password.
    explicit NetComp(VlLegacy::Clock clock = VlLegacy::DefaultClock(), std::shared_ptr<ISecretStore> secrets = {});
    ~NetComp() override;

    // IComp
    bool CanInit() override;
    void Init() override;
    void Start() override {}
    bool CanRelease() override;
    void Release() override;
    void OnChangeSceneStart(int currentSceneId, int targetSceneId) override;
    void OnChangeSceneComplete(int currentSceneId) override;
    // IProcess: the login state machine.
    void Process(float delta) override;
    // ILuaBridge
    void Register() override;
    // ILoginState
    int GetLoginState() const override { return m_state.GetState(); }

    // The current session's events, from its threads (SessionCallbacks).
    void OnConnectFailed(bool& retry, std::uint32_t& delayMilliseconds);
    void OnAccessDenied();
    void OnConnected();
    void OnDisconneted();

    // VerifyCodeModelCallbacks
    void OnConnectFailed() override;

    // Another reference to the session; empty before the first login reached
    // the session, after a release and after a change to scene 2.
    std::shared_ptr<Vl2::IUserClient> GetUserClient() const { return m_userClient; }
    void RequestState(int state) { m_state.SetNextState(state); }

    // The scripts' interface.
    void RegisterCallback(const luabridge::LuaRef& table);
    bool IsDirectLogin();
    void StartGuestLogin();
    void StartLoginByAccount(const std::string& account, const std::string& password, const std::string& verifyCode);
    void StartLoginByFB();
    void StartYahooLogin();
    void StartAutoLogin(const luabridge::LuaRef& unused);
    void SaveAccountAndPassward(const std::string& account, const std::string& password);
    void ClearLastLoginType();
    int GetMoney(lua_State* L);
    std::string GetNickname() const;
    int GetAccountId() const;
    int GetNetworkQuality() const;
    void StartLoginByLc(const std::string& loginCode);
    int GetLastLoginInfo(lua_State* L);
    int GetAllThemeInfo(lua_State* L);
    int GetLoginType() const { return m_loginKind; }
    int GetDisconnectReason() const;
    int GetCheckKey() const;
    void StartFidoRegister(const std::string& text, const luabridge::LuaRef& receiver);
    void StartFidoAssertion(const std::string& text, const luabridge::LuaRef& receiver);
    void OnYahooLoginFailed() { RequestState(LS_YAHOO_ENDED); }
    void FindThemes(const luabridge::LuaRef& receiver);
    void ReqLcCode(const luabridge::LuaRef& receiver);
    void SetIsForceLogin(bool flag) { m_isForceLogin = flag; }
    int GetUserStatus(lua_State* L);
    std::string GetAccount() const { return m_connectParameters.userName; }
    int GetVIP() const;
    bool IsAlias() const;
    void Win32StartLoginByFB(const std::string& loginCode);
    void Win32StartLoginByLine(const std::string& loginCode);
    void StopWin32LineWebLogin();
    std::string GetFBAppID();
    std::string GetFBLoginUrl();
    void StartLineLogin();
    void StartWeChatLogin();
    bool IsNetworkConnected() const { return true; }
    void StartAppleLogin();
    void StartPhoneLoginByLc(const std::string& loginCode);
    void StopAppleWebLogin();
    void StartBackupLogin() { RequestState(LS_BACKUP_REQUEST); }
    // Sharing does not exist on this platform: the wall-post receiver is kept
    // but never called, and nothing is posted.
    int PostToFBWallWithCb(lua_State* L);
    int SharePicToFBWall(lua_State* L);
    int ShareToLine(lua_State* L);

    // The format filled with the texts in order; a format that does not take
    // exactly these texts throws std::runtime_error with the cause,
    // " format=", the format and a line end.
    static std::string FormatText3(
        std::string_view format, const std::string& a, const std::string& b, const std::string& c)
    {
        return Orrin::Format(format, a, b, c);
    }
    static std::string FormatText5(std::string_view format, const std::string& a, const std::string& b,
        const std::string& c, const std::string& d, const std::string& e)
    {
        return Orrin::Format(format, a, b, c, d, e);
    }

    // The bridge results; on this platform only the Facebook one is reached.
    void OnFacebookSignIn(bool success, const std::string& message, const std::string& code);
    void OnLineSignIn(bool success, const std::string& accessToken, const std::string& code);
    void OnWeChatSignIn(bool success, const std::string& code);
    void OnAppleSignIn(bool success, const std::string& code, const std::string& familyName,
        const std::string& givenName, const std::string& email, const std::string& error);

    // The account web services (NetCompAccount.cpp): each answers on a
    // function of the reply table, later, on the main thread.
    void RegisterMember(const std::string& id, const std::string& password, const std::string& passwordCheck,
        const std::string& email, const std::string& guid, const std::string& registerCode,
        const luabridge::LuaRef& replyTable);
    void RegisterNickname(int avatarNo, const std::string& nickname, const luabridge::LuaRef& replyTable);
    void RequestRandomNickname(const luabridge::LuaRef& replyTable);

    // Asks the base server for the session's web page (the login code) and
    // calls the receiver with its text on the main thread. While a request is
    // outstanding the receiver waits for its answer; without a session it is
    // dropped, never called. A receiver that raises is reported to the error
    // sink and keeps no other from its call.
    void RequestWebPage(std::function<void(const std::string&)> receiver);

    // Registers "GetNetComp" and the class "NetComp" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

    // The verify picture (64 x 24, one byte a pixel as the server sends it)
    // as the PNG file at the path; false when it could not be written.
    static bool SaveVerifyPicture(
        const std::array<unsigned char, VerifyCodeModel::PictureSize>& picture, const std::string& path);

    // The login code's type and account bytes; false when it is no login code.
    static bool DecodeLoginCode(const std::string& code, std::uint32_t& loginType, std::string& userName);

private:
    // The text and reason that a session thread hands to the next tick.
    struct Outcome
    {
        std::string errorText;
        std::int32_t denyReason = 0;
        bool denyFromSession = false;
    };

    void EnterState(int state);
    void StepBrandStart();
    void StepBrandRunning();
    void StepBrandDone(bool entered);
    void EnterConnected();
    void EnterConnectFailed();
    void EnterAccessDenied();
    void StepVerifyFetch(bool entered);
    void StepVerifyAnswered();
    void StepGuestRegistration();
    void EnterDisconnected();
    void EnterBackupLogin();
    void StepBackupWait();
    void OnBackupReply(int kind, std::uint64_t serial, cocos2d::network::HttpResponse* response);
    // The backup login of the login kind failed with the error text.
    void FailBackup(int kind, const std::string& errorText);
    void Fail(int state, const std::string& errorText);

    // The social-network web steps (NetCompWebSteps.cpp): each request step
    // sends and requests its waiting state; its reply handler requests the
    // next one.
    using WebReply = std::function<void(cocos2d::network::HttpResponse* response)>;
    void StepSignInAnswered(int state);
    void ClearSignInResults(int failedState);
    void RequestFbAuthCheck();
    void RequestLcWithLineToken();
    void RequestLcWithAppleCode();
    void RequestLcWithWeChatToken();
    void OnFbAuthCheckResponse(cocos2d::network::HttpResponse* response);
    void RequestLoginCode(const WebSignIn& signIn, std::map<std::string, std::string> fields);
    void OnLoginCodeResponse(const WebSignIn& signIn, cocos2d::network::HttpResponse* response);
    void RequestRegister(const WebSignIn& signIn, const std::string& cookies);
    void OnRegisterResponse(const WebSignIn& signIn, cocos2d::network::HttpResponse* response);
    // The web-device identity every login-code request names.
    struct WebDevice
    {
        std::string id;
        std::string number;
    };
    static WebDevice CurrentWebDevice();
    // The Facebook authorisation check's address for the device; throws
    // std::runtime_error when the setting takes no three values.
    std::string FacebookCheckAddress(const WebDevice& device);
    // The request queue's request types.
    static constexpr int WebGet = 0;
    static constexpr int WebPost = 1;
    // Hands the request to the queue with the login's usual tries, priority
    // and time-out; the reply (none when empty) is handled only while this
    // component lives. False when there is no queue.
    bool SendWebRequest(const std::string& url, std::vector<std::string> headers, int type,
        std::map<std::string, std::string> fields, WebReply onReply);

    // Fills the connect parameters and the reply record from the settings;
    // false (nothing stored) when a setting does not convert.
    bool PrepareConnect(const std::string& userName, const std::string& password, std::uint32_t loginType);
    std::string LoadGameData(const std::string& key);
    void SaveGameData(const std::string& key, const std::string& value);
    std::string LoadPassword();
    void ApplyStateNow();
    // Drops the session without waiting for it: it stops on a thread of the
    // SDK's own, and its callbacks reach this object no more.
    void DropUserClient();
    // A new session, connecting with the connect parameters.
    void NewUserClient();
    // Tells the session to let go of its models, then drops it.
    void ReleaseUserClient();
    std::uint64_t Now() const { return m_clock(); }

    // Calls table:field(args...) when the table is registered and the field
    // is a function.
    template <class... Args>
    void CallTable(const char* field, const Args&... args);
    void PushThemeTable(lua_State* L);
    // The theme-list task: calls the waiting receivers (main thread).
    void DeliverThemeList();
    void SendWebPageRequest();
    // A web-page request is outstanding until its answer, or until
    // WebPageLimit has passed without one.
    bool WebPageOutstanding() const;

    const VlLegacy::Clock m_clock;
    std::shared_ptr<ISecretStore> m_secrets;
    StateHolder m_state{LS_NONE};
    std::uint64_t m_stateEnteredAt = 0;

    bool m_callbackRegistered = false;
    luabridge::LuaRef m_callbacks;

    Vl2::ConnectParameters m_connectParameters;
    std::array<unsigned char, ReplyRecordSize> m_replyRecord{};
    std::shared_ptr<Vl2::VlLoginTransceiver> m_brandLogin;
    std::shared_ptr<Vl2::IUserClient> m_userClient;
    // What the current session's callbacks reach; cut when it is dropped.
    class SessionCallbacks;
    struct SessionLink;
    std::shared_ptr<SessionLink> m_sessionLink;

    std::string m_loginCode;
    // Written by the session's threads, read by Process.
    mutable Orrin::CheckedLock<std::mutex> m_outcomeMutex;
    Orrin::Guarded<Outcome> m_outcome{m_outcomeMutex};
    std::int32_t m_denyCounter = 0;
    std::shared_ptr<VerifyCodeModel> m_verifyCodeModel;
    std::string m_verifyPicturePath;
    int m_loginKind = KIND_ACCOUNT;

    bool m_facebookResult = false;
    // What the LINE, WeChat and Apple sign-ins handed back.
    struct SignInResults
    {
        bool lineResult = false;
        bool weChatResult = false;
        bool appleResult = false;
        std::string lineAccessToken;
        std::string weChatCode;
        std::string appleCode;
        std::string appleFamilyName;
        std::string appleGivenName;
        std::string appleEmail;
    };
    SignInResults m_signIn;
    bool m_backupFailed = false;
    std::string m_errorCodeText;
    bool m_isForceLogin = false;
    // Tells a backup reply from one of an earlier, abandoned request.
    std::uint64_t m_backupSerial = 0;
    std::function<void(bool)> m_fbPostWallReceiver;

    std::vector<std::function<void()>> m_themeReceivers;
    bool m_themeListRequested = false;
    mutable Orrin::CheckedLock<std::recursive_mutex> m_themeMutex;
    Orrin::Guarded<std::vector<Vl2::ThemeInfo>> m_themes{m_themeMutex};
    // The halves of the session's answers: what is kept here, under the
    // component's own locks, and the task that the main thread runs later,
    // which holds the component weakly.
    void KeepThemes(const std::vector<Vl2::ThemeInfo>& themes);
    static void PushThemeAnswer(std::weak_ptr<NetComp> weak);
    static void PushWebPageAnswer(std::weak_ptr<NetComp> weak, const std::string& page);

    // Waiting for the session's web page; main thread only.
    std::vector<std::function<void(const std::string&)>> m_webPageReceivers;
    bool m_webPageRequested = false;
    std::uint64_t m_webPageRequestedAt = 0;

    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};
}
