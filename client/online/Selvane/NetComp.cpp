/*
 * Runs the login as a state machine that Process steps on the main thread. A brand login
 * (VlLoginTransceiver) yields the credentials and the login server's address, and these then start
 * the SDK user session; outcomes reach the scripts' callback table. The Start methods check the
 * current state and request the first step. Session callbacks from the SDK's threads reach the
 * component only through a SessionLink, which is cut when the session is dropped; they record
 * outcomes under m_outcomeMutex and request states that Process then acts on. Theme lists and web
 * pages are answered on the main thread through the task queue, using weak references. The
 * component also keeps the saved login type, the account and the password, moving a password found
 * in the game data into the secret store.
 */
#include "Selvane/NetComp.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/DebugComp.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/Environment.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/Notifications.h"
#include "Selvane/SecretStore.h"
#include "Selvane/TaskQueue.h"

#include "Orrin/Base64.h"
#include "Orrin/Exception.h"
#include "Orrin/Serialization.h"
#include "Orrin/TextEncoding.h"
#include "Orrin/Trace.h"
#include "Vl2/VlLoginTransceiver.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"

#include <lua.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>

namespace Selvane
{
namespace
{
// Keys in the game data kept through the file manager.
const char* const LastLoginType = "LAST_LOGIN_TYPE";
const char* const LoginAccount = "LOGIN_ACCOUNT";
const char* const LoginPassword = "LOGIN_PASSWORD";
const char* const Base64Flag = "Base64Encode";

// Reply record offsets.
constexpr std::size_t RecordLoginType = 0;
// Byte offsets into m_replyRecord, filled by PrepareConnect and StepVerifyAnswered;
// RecordTextField is the width of each text field.
constexpr std::size_t RecordVerifyByte = 4;
constexpr std::size_t RecordVerifyBytes = 5;
constexpr std::size_t RecordGameId = 72;
constexpr std::size_t RecordFlags = 74;
constexpr std::size_t RecordVersion = 77;
constexpr std::size_t RecordDeviceNo = 93;
constexpr std::size_t RecordTextField = 16;

// A refused verify answer is reported with reason 29; reason 34 goes to the verify picture even
// before the denial count reaches three.
constexpr std::int32_t DenyReasonVerifyRefused = 29;
constexpr std::int32_t DenyReasonVerifyAtOnce = 34;

// The value of a text that is wholly a decimal number in range; otherwise
// false and the value untouched (from_chars fills in what it read of "12ab").
template <class Number>
bool ParseNumber(const std::string& text, Number& value)
{
    // Examples: "8080" sets 8080; "80x" and "" return false with the value unchanged; "70000" into
    // a 16-bit number is out of range and also returns false.
    const char* end = text.data() + text.size();
    Number read{};
    auto [next, error] = std::from_chars(text.data(), end, read);
    if (error != std::errc() || next != end || text.empty())
        return false;
    value = read;
    return true;
}

// A text into a 16-byte field: at most 15 characters and the terminator.
void WriteField(
    std::array<unsigned char, NetComp::ReplyRecordSize>& record, std::size_t offset, const std::string& text)
{
    // The whole 16-byte field is zeroed first, so a text of 20 characters keeps its first 15 and a
    // terminator at byte 15. The fields at 77 and 93 lie exactly 16 bytes apart, so neither write
    // spills into the other.
    std::fill_n(record.begin() + offset, RecordTextField, 0);
    std::copy_n(text.begin(), std::min(text.size(), RecordTextField - 1), record.begin() + offset);
}

void Wipe(std::string& text)
{
    // The writes go through a volatile pointer, so the zeroing cannot be dropped as dead stores
    // before the clear.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Only uppercase hexadecimal is accepted; a lowercase digit returns -1, which makes
    // DecodeLoginCode refuse the code.
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}

template <class... Args>
void NetComp::CallTable(const char* field, const Args&... args)
{
    // Nothing is called before a table is registered; the table is passed as the first argument,
    // as self.
    if (!m_callbackRegistered)
        return;
    luabridge::LuaRef function = m_callbacks[field];
    if (function.isFunction())
        function(m_callbacks, args...);
}

// Cut by the component (main thread) when it drops the session or ends; the
// session's threads hold it while they call in.
struct NetComp::SessionLink
{
    // owner is guarded by the link's mutex, which both the session's threads and DropUserClient
    // take.
    explicit SessionLink(NetComp* comp) : owner(mutex, comp) {}

    Orrin::CheckedLock<std::mutex> mutex;
    Orrin::Guarded<NetComp*> owner;
};

// The callbacks one session calls. They reach the component only while the
// session is its current one: a dropped session winds down on its own threads
// (it still logs out and reports its end) without touching the login of the
// next one, and never keeps the component alive, which must end on the main
// thread. Under the link's lock a call takes only the component's own locks;
// a task for the main thread is pushed after it, outside.
class NetComp::SessionCallbacks final : public Vl2::IUserClientCallbacks
{
public:
    explicit SessionCallbacks(std::shared_ptr<SessionLink> link) : m_link(std::move(link)) {}

    void OnConnectFailed(bool& retry, std::uint32_t& delayMilliseconds) override
    {
        // a dropped session is stopping anyway
        if (!Forward([&](NetComp& comp) { comp.OnConnectFailed(retry, delayMilliseconds); }))
            retry = false;
    }
    void OnAccessDenied() override
    {
        Forward([](NetComp& comp) { comp.OnAccessDenied(); });
    }
    void OnConnected() override
    {
        Forward([](NetComp& comp) { comp.OnConnected(); });
    }
    void OnDisconneted() override
    {
        Forward([](NetComp& comp) { comp.OnDisconneted(); });
    }
    // The login takes nothing from service events.
    void OnServiceEvent(const std::shared_ptr<Vl2::ServiceEvent>&) override {}
    void OnReceiveThemeList(const std::vector<Vl2::ThemeInfo>& themes) override
    {
        std::weak_ptr<NetComp> weak;
        // The themes are stored and the weak pointer is taken while the link holds. The pointer is
        // all the main-thread task keeps, so if the component ends first, or is not owned by a
        // shared_ptr, nothing is delivered.
        if (Forward([&](NetComp& comp) {
                comp.KeepThemes(themes);
                weak = comp.weak_from_this();
            }))
            PushThemeAnswer(std::move(weak));
    }
    void OnReplyWebPage(const std::string& page, std::uint8_t, bool) override
    {
        std::weak_ptr<NetComp> weak;
        // The page is copied into the task, so it outlives this callback.
        if (Forward([&](NetComp& comp) { weak = comp.weak_from_this(); }))
            PushWebPageAnswer(std::move(weak), page);
    }
    void OnTapjoyState(bool) override {}

private:
    template <class Call>
    bool Forward(Call call)
    {
        // Returns whether the call ran, so a caller can tell a cut link apart and, for example,
        // stop retries.
        std::lock_guard lock(m_link->mutex);
        NetComp* owner = *m_link->owner;
        if (!owner)
            return false;
        call(*owner);
        return true;
    }

    const std::shared_ptr<SessionLink> m_link;
};

// secrets may be null; Init then puts in the store in the writable folder.
NetComp::NetComp(VlLegacy::Clock clock, std::shared_ptr<ISecretStore> secrets)
    : m_clock(std::move(clock)), m_secrets(std::move(secrets))
{}

NetComp::~NetComp()
{
    // Cutting the session link first means the session's threads stop reaching this object before
    // its members are destroyed.
    DropUserClient();
    m_brandLogin.reset();
}

void NetComp::DropUserClient()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (m_sessionLink)
    {
        // a callback running now finishes before the link is cut
        std::lock_guard lock(m_sessionLink->mutex);
        *m_sessionLink->owner = nullptr;
    }
    m_sessionLink.reset();
    // The session owns its callbacks, so its last reference never waits for
    // its threads, here or in another component that held it.
    m_userClient.reset();
}

void NetComp::NewUserClient()
{
    DropUserClient();
    // A new link for each session keeps the callbacks of the dropped session cut, so at most one
    // session reaches the component.
    m_sessionLink = std::make_shared<SessionLink>(this);
    m_userClient = Vl2::IUserClient::Create(std::make_shared<SessionCallbacks>(m_sessionLink), false, m_clock);
    m_userClient->Connect(m_connectParameters);
}

void NetComp::ReleaseUserClient()
{
    // The session's models are released before the last reference here goes.
    if (m_userClient)
        m_userClient->ReleaseModels();
    DropUserClient();
}

bool NetComp::CanInit()
{
    auto compMgr = Baal::GetInstance() ? Baal::GetInstance()->GetCompMgr() : nullptr;
    return compMgr && compMgr->IsCompReady(COMP_FILE_MANAGER) && compMgr->IsCompReady(COMP_ENVIRONMENT) &&
           compMgr->IsCompReady(COMP_RESOURCE_MANAGER) && compMgr->IsCompReady(COMP_TASK_QUEUE);
}

void NetComp::Init()
{
    // The store is picked here, after the file manager and environment components are ready,
    // rather than in the constructor.
    if (!m_secrets)
        m_secrets = WritableFolderSecretStore();
    RequestState(LS_IDLE);
}

bool NetComp::CanRelease()
{
    if (!m_userClient)
        return true;
    // A connected session is asked to disconnect once, and the release then waits for as long as
    // the session reports it is disconnecting.
    if (m_userClient->IsConnected())
    {
        m_userClient->Disconnect();
        return false;
    }
    return !m_userClient->IsDisconnecting();
}

void NetComp::Release()
{
    m_brandLogin.reset();
    ReleaseUserClient();
    RequestState(LS_NONE);
}

void NetComp::OnChangeSceneStart(int, int targetSceneId)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Only for scene 2: it disconnects, forgets the login code, every waiting receiver and the
    // kept theme list, and stops the state machine. The session itself is released when that scene
    // completes.
    if (targetSceneId != 2)
        return;
    if (m_userClient && m_userClient->IsConnected())
        m_userClient->Disconnect();
    m_loginCode.clear();
    m_themeReceivers.clear();
    m_webPageReceivers.clear();
    m_webPageRequested = false;
    {
        std::lock_guard lock(m_themeMutex);
        m_themes->clear();
    }
    RequestState(LS_NONE);
}

void NetComp::OnChangeSceneComplete(int currentSceneId)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (currentSceneId != 2)
        return;
    // Releasing the session here lets the next login build a fresh one from IDLE.
    ReleaseUserClient();
    RequestState(LS_IDLE);
}

std::string NetComp::GetFBAppID()
{
    return Setting("FBID");
}

std::string NetComp::GetFBLoginUrl()
{
    return Setting("win32FacebookLoginUrl");
}

std::string NetComp::LoadGameData(const std::string& key)
{
    auto files = FindComp<FileManager>(COMP_FILE_MANAGER);
    return files ? files->LoadGameData(key) : std::string();
}

void NetComp::SaveGameData(const std::string& key, const std::string& value)
{
    if (auto files = FindComp<FileManager>(COMP_FILE_MANAGER))
        files->SaveGameData(key, value);
}

// ---------------------------------------------------------------------------
// Session callbacks (the session's threads)

void NetComp::OnConnectFailed(bool& retry, std::uint32_t& delayMilliseconds)
{
    {
        // The error text and the state are set under one lock, and EnterConnectFailed takes the
        // text under the same lock, so it reads the text of this failure. The session is then told
        // to retry after 1000 ms.
        std::lock_guard lock(m_outcomeMutex);
        m_outcome->errorText = "Login Server OnConnectFailed";
        RequestState(LS_CONNECT_FAILED);
    }
    retry = true;
    delayMilliseconds = 1000;
}

void NetComp::OnAccessDenied()
{
    // The reason is read from the session on the main thread, which owns the
    // reference.
    std::lock_guard lock(m_outcomeMutex);
    // Only a flag is set here; EnterAccessDenied reads the reason itself.
    m_outcome->denyFromSession = true;
    RequestState(LS_ACCESS_DENIED);
}

void NetComp::OnConnected()
{
    RequestState(LS_CONNECTED_ENTER);
}

void NetComp::OnDisconneted()
{
    RequestState(LS_DISCONNECTED);
}

void NetComp::KeepThemes(const std::vector<Vl2::ThemeInfo>& themes)
{
    // m_themes is written here on a session thread and cleared on the main thread, so both sides
    // take m_themeMutex.
    std::lock_guard lock(m_themeMutex);
    *m_themes = themes;
}

void NetComp::PushThemeAnswer(std::weak_ptr<NetComp> weak)
{
    // Without a task queue the answer is dropped, and waiting receivers stay until a later list
    // arrives.
    auto queue = FindComp<TaskQueue>(COMP_TASK_QUEUE);
    if (!queue)
        return;
    queue->PushTask([weak] {
        if (auto self = weak.lock())
            self->DeliverThemeList();
    });
}

void NetComp::DeliverThemeList()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // The receivers waiting now are called once each with this list, and one
    // that raises is reported without keeping the others from theirs. A
    // receiver that asks again meanwhile waits for the next list, which its
    // request asks for at once.
    std::vector<std::function<void()>> receivers = std::exchange(m_themeReceivers, {});
    // The flag is cleared before any receiver runs, so a receiver that calls FindThemes sends a
    // new request rather than waiting on this answered one.
    m_themeListRequested = false;
    for (auto& receiver : receivers)
        try
        {
            receiver();
        }
        catch (const std::exception& error)
        {
            // Only std::exception is caught; it is reported by name and the loop goes on.
            DebugComp::ReportError("Selvane::NetComp::OnReceiveThemeList", __LINE__, error.what());
        }
}

void NetComp::OnConnectFailed()
{
    // Reports a different error text from the session's OnConnectFailed and leaves retries alone.
    Fail(LS_CONNECT_FAILED, "ConnectFailedWithHSServer");
}

void NetComp::Fail(int state, const std::string& errorText)
{
    // As in the session callback, the text and the state change together under the outcome lock.
    std::lock_guard lock(m_outcomeMutex);
    m_outcome->errorText = errorText;
    RequestState(state);
}

// ---------------------------------------------------------------------------
// The login state machine

namespace
{
// For the trace: what the login is doing in a state.
const char* LoginStateName(int state)
{
    switch (state)
    {
    case NetComp::LS_NONE:
        return "none";
    case NetComp::LS_IDLE:
        return "idle";
    case NetComp::LS_BRAND_START:
        return "brand login starting";
    case NetComp::LS_BRAND_RUNNING:
        return "brand login";
    case NetComp::LS_BRAND_DONE:
        return "brand login done, to the login server";
    case NetComp::LS_SESSION_CONNECTING:
        return "session connecting";
    case NetComp::LS_CONNECTED_ENTER:
        return "connected";
    case NetComp::LS_CONNECTED:
        return "in session";
    case NetComp::LS_CONNECT_FAILED:
        return "connect failed";
    case NetComp::LS_ACCESS_DENIED:
        return "access denied";
    case NetComp::LS_BACKUP_REQUEST:
        return "backup login";
    case NetComp::LS_BACKUP_WAIT:
        return "backup login waiting";
    case NetComp::LS_VERIFY_FETCH:
        return "verify picture";
    case NetComp::LS_VERIFY_WAIT_CODE:
        return "verify code awaited";
    case NetComp::LS_VERIFY_ANSWERED:
        return "verify code sent";
    case NetComp::LS_GUEST_REGISTRATION:
        return "guest device registration";
    case NetComp::LS_DISCONNECTED:
        return "disconnected";
    // Every sign-in state not listed above falls here.
    default:
        return "social-network sign-in step";
    }
}
}

void NetComp::Process(float)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Update applies the requested state, and IsEntered is true on the first frame in it. One-shot
    // work checks entered; the rest runs every frame, and limits are measured from
    // m_stateEnteredAt.
    const int state = m_state.Update();
    const bool entered = m_state.IsEntered();
    if (entered)
    {
        m_stateEnteredAt = Now();
        Orrin::Trace::WriteInfo(
            "INFO: %s - login state %d (%s)", "Selvane::NetComp::Process", state, LoginStateName(state));
    }
    switch (state)
    {
    case LS_BRAND_START:
        StepBrandStart();
        break;
    case LS_BRAND_RUNNING:
        StepBrandRunning();
        break;
    case LS_BRAND_DONE:
        StepBrandDone(entered);
        break;
    case LS_FB_ANSWERED:
    case LS_LINE_ANSWERED:
    case LS_WECHAT_ANSWERED:
    case LS_APPLE_ANSWERED:
        StepSignInAnswered(state);
        break;
    case LS_LINE_BRIDGE:
    case LS_WECHAT_BRIDGE:
    case LS_APPLE_BRIDGE:
        // These bridges never answer here, so each fails at once into its matching failed state.
        Fail(state == LS_LINE_BRIDGE     ? LS_LINE_FAILED
             : state == LS_WECHAT_BRIDGE ? LS_WECHAT_FAILED
                                         : LS_APPLE_FAILED,
            "Call Func Error");
        break;
    case LS_FB_CODE:
    case LS_LINE_CODE:
    case LS_WECHAT_CODE:
    case LS_APPLE_CODE:
    case LS_PHONE_CODE:
        // Started once on entry with the stored code; an empty code fails the login with the
        // device's error text.
        if (entered)
            StartLoginByLc(m_loginCode);
        break;
    case LS_FB_FAILED:
    case LS_LINE_FAILED:
    case LS_WECHAT_FAILED:
    case LS_APPLE_FAILED:
        if (entered)
        {
            std::string error;
            {
                std::lock_guard lock(m_outcomeMutex);
                error = std::exchange(m_outcome->errorText, {});
            }
            // A WeChat failure leaves the backup-failure flag to the next
            // login that reports it.
            const bool backupFailed = state == LS_WECHAT_FAILED ? false : std::exchange(m_backupFailed, false);
            m_loginCode.clear();
            ClearSignInResults(state);
            if (state == LS_FB_FAILED)
            {
                RequestState(LS_IDLE);
                CallTable("OnFacebookLoginError", error, backupFailed);
            }
            else if (state == LS_LINE_FAILED)
            {
                RequestState(LS_IDLE);
                CallTable("OnLineLoginError", error, backupFailed);
            }
            else if (state == LS_WECHAT_FAILED)
            {
                RequestState(LS_IDLE);
                CallTable("OnWeChatLoginError", error);
            }
            else
            {
                // An Apple error whose text names an old iOS version parks the login in
                // LS_APPLE_FAILED_OLD_OS, which only StopAppleWebLogin leaves.
                RequestState(
                    error.find("IOS Version Less than") != std::string::npos ? LS_APPLE_FAILED_OLD_OS : LS_IDLE);
                CallTable("OnAppleLoginError", error, backupFailed);
            }
        }
        break;
    case LS_YAHOO_START:
        if (entered)
        {
            // The wait state is requested before the callback, so any state the callback itself
            // requests comes after it.
            RequestState(LS_YAHOO_WAIT);
            CallTable("OnYahooLoginStart");
        }
        break;
    case LS_YAHOO_ENDED:
        if (entered)
            RequestState(LS_IDLE);
        break;
    case LS_CONNECTED_ENTER:
        if (entered)
            EnterConnected();
        else
            RequestState(LS_CONNECTED);
        break;
    case LS_CONNECT_FAILED:
        if (entered)
            EnterConnectFailed();
        break;
    case LS_ACCESS_DENIED:
        if (entered)
            EnterAccessDenied();
        break;
    case LS_BACKUP_REQUEST:
        if (entered)
            EnterBackupLogin();
        break;
    case LS_BACKUP_WAIT:
        StepBackupWait();
        break;
    case LS_VERIFY_FETCH:
        StepVerifyFetch(entered);
        break;
    case LS_VERIFY_WAIT_CODE:
        if (m_verifyCodeModel)
            m_verifyCodeModel->Process();
        break;
    case LS_VERIFY_ANSWERED:
        StepVerifyAnswered();
        break;
    case LS_GUEST_REGISTRATION:
        StepGuestRegistration();
        break;
    case LS_DISCONNECTED:
        if (entered)
            EnterDisconnected();
        break;
    default:
        break;
    }
}

void NetComp::ApplyStateNow()
{
    // Lets a starter act on the state it just requested within the same call, because
    // StartLoginByLc checks m_state.GetState().
    m_state.Update();
    m_stateEnteredAt = Now();
}

void NetComp::StepBrandStart()
{
    // Each attempt gets a fresh transceiver holding the current reply record. Every kind whose
    // value lies from KIND_FACEBOOK through KIND_PHONE uses FacebookConnect.
    m_brandLogin = std::make_shared<Vl2::VlLoginTransceiver>(0, m_clock);
    m_brandLogin->SetReplyRecord(m_replyRecord);
    if (m_loginKind >= KIND_FACEBOOK && m_loginKind <= KIND_PHONE)
        m_brandLogin->FacebookConnect(m_connectParameters);
    else
        m_brandLogin->Connect(m_connectParameters);
    RequestState(LS_BRAND_RUNNING);
}

void NetComp::StepBrandRunning()
{
    if (!m_brandLogin)
    {
        Fail(LS_CONNECT_FAILED, "STATE_ACCOUNT_LOGIN_L1 IsConnectFailed");
        return;
    }
    m_brandLogin->MainProcess();
    const std::int32_t connectState = m_brandLogin->GetConnectState();
    // These checks do not exclude each other: one frame can request BRAND_DONE and then a failure,
    // and the denial check runs last.
    if (m_brandLogin->IsLoginResultReceived() && m_brandLogin->IsAddressReceived())
        RequestState(LS_BRAND_DONE);
    if (connectState == Vl2::VlLoginTransceiver::CS_CONNECT_FAILED ||
        connectState == Vl2::VlLoginTransceiver::CS_DISCONNECTED)
        Fail(LS_CONNECT_FAILED, "STATE_ACCOUNT_LOGIN_L1 IsConnectFailed");
    else if (!m_brandLogin->IsLoginResultReceived() || !m_brandLogin->IsAddressReceived())
    {
        // A server that never completes its answer (silent, one command
        // only, another platform's address) fails the login after a while.
        if (Now() - m_stateEnteredAt >= BrandLoginLimit)
            Fail(LS_CONNECT_FAILED, "STATE_ACCOUNT_LOGIN_L1 Timeout");
    }
    if (connectState == Vl2::VlLoginTransceiver::CS_DENIED || m_brandLogin->IsVersionRefused())
    {
        std::lock_guard lock(m_outcomeMutex);
        m_outcome->denyReason = m_brandLogin->GetDenyReason();
        m_outcome->denyFromSession = false;
        RequestState(LS_ACCESS_DENIED);
    }
}

void NetComp::StepBrandDone(bool entered)
{
    if (!m_brandLogin)
        return;
    if (entered)
    {
        // On entry the user name, password and login value are taken from the brand login, which
        // is then asked to close; every later frame pumps it until it has disconnected.
        const auto& record = m_brandLogin->GetLoginRecord();
        m_connectParameters.userName = record.GetUserName();
        std::string password = record.GetPassword();
        m_connectParameters.password = password;
        // Only the local copy is wiped; the password in m_connectParameters stays for the session.
        Wipe(password);
        // The address the brand server named; the port stays the login port.
        m_connectParameters.loginEndpoint =
            Orrin::IpEndpoint(m_brandLogin->GetConnectParameters().loginEndpoint.GetAddress(),
                m_connectParameters.loginEndpoint.GetPort());
        m_connectParameters.loginValue = m_brandLogin->GetConnectParameters().loginValue;
        m_brandLogin->Disconnect();
    }
    m_brandLogin->MainProcess();
    if (m_brandLogin->GetConnectState() == Vl2::VlLoginTransceiver::CS_DISCONNECTED)
    {
        m_brandLogin.reset();
        // Asked for before the session starts: its outcome may be requested
        // on its own threads before NewUserClient returns, and must replace
        // this state rather than be replaced by it.
        RequestState(LS_SESSION_CONNECTING);
        NewUserClient();
    }
    else if (m_brandLogin->GetConnectState() == Vl2::VlLoginTransceiver::CS_CONNECT_FAILED ||
             Now() - m_stateEnteredAt >= BrandCloseLimit)
        Fail(LS_CONNECT_FAILED, "STATE_ACCOUNT_LOGIN_L1 IsConnectFailed");
}

void NetComp::EnterConnected()
{
    lua_State* L = GetEngineLuaState();
    if (L)
    {
        luabridge::LuaRef launch = luabridge::LuaRef::getGlobal(L, "LaunchAppFromURL");
        Baal* root = Baal::GetInstance();
        if (launch.isFunction() && root && !root->GetSchemesData().empty())
        {
            // The scheme data is cleared before the launch function runs, so it is handed over at
            // most once.
            std::string schemes = root->GetSchemesData();
            root->SetSchemesData("");
            launch(schemes);
        }
    }
    // Denials are counted anew after each successful connection.
    m_denyCounter = 0;
    // Every connection asks for the theme list of the client's game.
    if (m_userClient)
        m_userClient->RequestThemeList(Setting("initGameName"));
    CallTable("OnConnected");
    // An empty receiver, so the page is requested on every connection even when no script waits
    // for it.
    RequestWebPage([](const std::string&) {});
    NotifyOnBaseConnected();
}

void NetComp::EnterConnectFailed()
{
    // Clearing the saved type stops the next StartAutoLogin from retrying the way that just
    // failed.
    SaveGameData(LastLoginType, "");
    std::string error;
    {
        std::lock_guard lock(m_outcomeMutex);
        error = std::exchange(m_outcome->errorText, {});
    }
    RequestState(LS_IDLE);
    CallTable("OnConnectFailed", error);
}

void NetComp::EnterAccessDenied()
{
    std::int32_t reason = 0;
    {
        std::lock_guard lock(m_outcomeMutex);
        if (m_outcome->denyFromSession && m_userClient)
            m_outcome->denyReason = static_cast<std::int32_t>(m_userClient->GetAccessDenyReason());
        m_outcome->denyFromSession = false;
        reason = m_outcome->denyReason;
    }
    // Reasons 58 and 3 are not counted. Example: two counted denials each go back to IDLE with
    // OnAccessDenied(reason, false); the third goes to the verify picture. The count stays at
    // three or more until the next connection, so every later counted denial goes there too.
    if (reason != 58 && reason != 3)
        ++m_denyCounter;
    if (m_denyCounter >= 3 || reason == DenyReasonVerifyAtOnce)
    {
        RequestState(LS_VERIFY_FETCH);
        return;
    }
    RequestState(LS_IDLE);
    CallTable("OnAccessDenied", reason, false);
}

void NetComp::StepVerifyFetch(bool entered)
{
    if (entered)
    {
        // A missing or invalid "verifyPort" leaves port 0 for both servers.
        std::uint16_t port = 0;
        ParseNumber(Setting("verifyPort"), port);
        std::vector<VerifyCodeModel::Server> servers{{Setting("verifyIp1"), port}, {Setting("verifyIp2"), port}};
        m_verifyCodeModel = std::make_shared<VerifyCodeModel>(this, servers, m_clock);
        m_verifyCodeModel->Reset();
        return;
    }
    if (!m_verifyCodeModel)
        return;
    m_verifyCodeModel->Process();
    const std::int32_t modelState = m_verifyCodeModel->GetState();
    // The picture is saved to the writable path, and the scripts get the path with the flag true
    // and the pending deny reason.
    if (modelState == VerifyCodeModel::VM_PICTURE)
    {
        const std::string path = cocos2d::FileUtils::getInstance()->getWritablePath() + VerifyPictureFile;
        if (!SaveVerifyPicture(m_verifyCodeModel->GetPicture(), path))
        {
            Fail(LS_CONNECT_FAILED, "verifyCode SavePicture Failed");
            return;
        }
        std::int32_t reason = 0;
        {
            std::lock_guard lock(m_outcomeMutex);
            reason = m_outcome->denyReason;
        }
        RequestState(LS_VERIFY_WAIT_CODE);
        CallTable("OnAccessDenied", reason, true, path);
    }
    else if (modelState == VerifyCodeModel::VM_NO_SERVER || modelState == VerifyCodeModel::VM_DROPPED ||
             Now() - m_stateEnteredAt >= VerifyLimit)
        Fail(LS_CONNECT_FAILED, "verifyCode OnConnectFailed");
}

void NetComp::StepVerifyAnswered()
{
    if (!m_verifyCodeModel)
        return;
    m_verifyCodeModel->Process();
    const std::int32_t modelState = m_verifyCodeModel->GetState();
    if (modelState == VerifyCodeModel::VM_RESULT)
    {
        const auto& result = m_verifyCodeModel->GetResult();
        m_replyRecord[RecordVerifyByte] = result[0];
        // result[0] goes to byte 4 and result[8..74], 67 bytes, to bytes 5..71, so the copy ends
        // just before RecordGameId at 72. The login value comes from result[4..7], little-endian,
        // and the brand login then runs again.
        std::copy(result.begin() + 8, result.begin() + 75, m_replyRecord.begin() + RecordVerifyBytes);
        m_connectParameters.loginValue = Orrin::Detail::LoadLittleEndian<std::uint32_t>(result.data() + 4);
        RequestState(LS_BRAND_START);
    }
    else if (modelState == VerifyCodeModel::VM_REFUSED)
    {
        std::lock_guard lock(m_outcomeMutex);
        // Reason 29 is neither 58 nor 3, so it counts as a denial in EnterAccessDenied.
        m_outcome->denyReason = DenyReasonVerifyRefused;
        m_outcome->denyFromSession = false;
        RequestState(LS_ACCESS_DENIED);
    }
    else if (modelState != VerifyCodeModel::VM_PICTURE || Now() - m_stateEnteredAt >= VerifyLimit)
        // The answer was not sent, the server dropped it, or never judged it.
        Fail(LS_CONNECT_FAILED, "verifyCode OnConnectFailed");
}

void NetComp::StepGuestRegistration()
{
    auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);
    std::string loginCode;
    // Polled every frame until the device has a code; with no device utility the login fails with
    // an empty error text.
    if (!device)
        StartLoginByLc({});
    else if (device->PollWebDeviceRegistration(loginCode))
        StartLoginByLc(loginCode);
}

void NetComp::EnterDisconnected()
{
    RequestState(LS_IDLE);
    // With no session, -1 is reported as the reason.
    NotifyOnBaseDisConnected(m_userClient ? static_cast<int>(m_userClient->GetDisconnectReason()) : -1);
}

bool NetComp::SaveVerifyPicture(
    const std::array<unsigned char, VerifyCodeModel::PictureSize>& picture, const std::string& path)
{
    constexpr int Width = 64;
    constexpr int Height = 24;
    std::vector<unsigned char> rgba(static_cast<std::size_t>(Width * Height * 4));
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
        {
            // The source holds four strips, each 16 pixels wide and 384 bytes long (16 × 24),
            // stored right to left. Example: x = 17, y = 2 reads (3 − 1) × 384 + 32 + 1 = 801. A
            // byte of 0xFF becomes a black pixel and any other byte a white one, all fully opaque.
            const std::size_t source = static_cast<std::size_t>((3 - x / 16) * 384 + y * 16 + x % 16);
            const unsigned char value = picture[source] == 0xFF ? 0 : 255;
            unsigned char* pixel = &rgba[static_cast<std::size_t>((y * Width + x) * 4)];
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = 255;
        }
    cocos2d::Image image;
    // The saving fails if either the image cannot be built from the pixels or the file cannot be
    // written.
    return image.initWithRawData(rgba.data(), rgba.size(), Width, Height, 8, false) && image.saveToFile(path, true);
}

// ---------------------------------------------------------------------------
// Starters

bool NetComp::PrepareConnect(const std::string& userName, const std::string& password, std::uint32_t loginType)
{
    Orrin::IpAddress address;
    std::uint16_t port = 0;
    std::uint16_t gameId = 0;
    try
    {
        // When the address or a number in the settings does not parse, this returns false before
        // anything is written, so m_connectParameters and m_replyRecord keep their earlier values.
        address.InitFromString(Setting("loginIP"));
    }
    catch (const Orrin::Exception&)
    {
        return false;
    }
    if (!ParseNumber(Setting("loginPort"), port) || !ParseNumber(Setting("gameId"), gameId))
        return false;
    auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);

    Vl2::ConnectParameters parameters;
    parameters.userName = userName;
    parameters.password = password;
    parameters.loginEndpoint = Orrin::IpEndpoint(address, port);
    parameters.gameName = Setting("initGameName");
    parameters.gameIdentity.gameId = gameId;
    parameters.gameIdentity.identityWord = 0x0101;
    parameters.gameIdentity.identityByte = 0;
    parameters.loginValue = 0;
    parameters.reconnectDelay = 10;
    parameters.maxReconnectRetries = 0;
    parameters.loginByteA = loginType;
    parameters.loginByteB = m_isForceLogin ? 1 : 0;
    m_connectParameters = parameters;

    // The record is zeroed and rebuilt on every attempt, so verify bytes from an earlier answer
    // are gone before a new login starts.
    m_replyRecord.fill(0);
    Orrin::Detail::StoreLittleEndian(m_replyRecord.data() + RecordLoginType, loginType);
    Orrin::Detail::StoreLittleEndian(m_replyRecord.data() + RecordGameId, gameId);
    Orrin::Detail::StoreLittleEndian(m_replyRecord.data() + RecordFlags, std::uint16_t{257});
    WriteField(m_replyRecord, RecordVersion, device ? device->GetVersion() : std::string());
    WriteField(m_replyRecord, RecordDeviceNo, device ? device->GetWebDeviceNo() : std::string());
    return true;
}

void NetComp::StartLoginByAccount(
    const std::string& account, const std::string& password, const std::string& verifyCode)
{
    const int state = m_state.GetState();
    // Accepted only from IDLE, or while a verify code is awaited; any other state ignores the
    // call.
    if (state != LS_IDLE && state != LS_VERIFY_WAIT_CODE)
        return;
    if (!PrepareConnect(account, password, 1))
    {
        // Left here, the login screen would wait for an answer for good.
        Fail(LS_CONNECT_FAILED, "Invalid login settings");
        return;
    }
    m_loginKind = KIND_ACCOUNT;
    if (state == LS_VERIFY_WAIT_CODE && m_verifyCodeModel)
    {
        // An answer that is not wholly a number is reported to the scripts and
        // sent as 0, so the verify server still judges it (a refusal brings a
        // new picture) and the login never waits on it.
        std::uint16_t code = 0;
        if (!ParseNumber(verifyCode, code))
            DebugComp::ReportError(
                "Selvane::NetComp::StartLoginByAccount", 459, "The verify code is not a number from 0 to 65535");
        // The account name goes with the answer, and BRAND_START follows once the verify server
        // accepts it.
        m_verifyCodeModel->SubmitAnswer(account, code);
        RequestState(LS_VERIFY_ANSWERED);
    }
    else
        RequestState(LS_BRAND_START);
}

void NetComp::StartGuestLogin()
{
    const int state = m_state.GetState();
    if (state != LS_IDLE && state != LS_VERIFY_WAIT_CODE)
        return;
    if (auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY))
        device->StartWebDeviceRegistration();
    m_loginKind = KIND_GUEST;
    RequestState(LS_GUEST_REGISTRATION);
}

bool NetComp::DecodeLoginCode(const std::string& code, std::uint32_t& loginType, std::string& userName)
{
    // Two decimal digits of type, then 32 bytes in hexadecimal.
    if (code.size() < 66 || code[0] < '0' || code[0] > '9' || code[1] < '0' || code[1] > '9')
        return false;
    // Examples: "01" followed by 64 hexadecimal digits gives type 99 and a 32-byte user name; "12"
    // gives type 12. Anything past 66 characters is ignored, and the name may contain zero bytes.
    loginType = static_cast<std::uint32_t>((code[0] - '0') * 10 + (code[1] - '0'));
    if (loginType == 1)
        loginType = 99;
    std::string bytes;
    for (std::size_t i = 2; i < 66; i += 2)
    {
        const int high = HexDigit(code[i]);
        const int low = HexDigit(code[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    userName = bytes;
    return true;
}

void NetComp::StartLoginByLc(const std::string& loginCode)
{
    // An empty code means the device registration failed, so its error text is reported.
    if (loginCode.empty())
    {
        auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);
        Fail(LS_CONNECT_FAILED, device ? device->GetWebDeviceError() : std::string());
        return;
    }
    switch (m_state.GetState())
    {
    case LS_FB_CODE:
    case LS_LINE_CODE:
    case LS_WECHAT_CODE:
    case LS_APPLE_CODE:
    case LS_PHONE_CODE:
    case LS_APPLE_FAILED_OLD_OS:
    case LS_YAHOO_WAIT:
    case LS_GUEST_REGISTRATION:
        break;
    default:
        return;
    }
    // The code is cut at its first NUL before being decoded and stored.
    m_loginCode = loginCode.substr(0, loginCode.find('\0'));
    std::uint32_t loginType = 0;
    std::string userName;
    if (!DecodeLoginCode(m_loginCode, loginType, userName))
    {
        // A code too short or not hexadecimal cannot name an account.
        Fail(LS_CONNECT_FAILED, "Invalid login code");
        return;
    }
    if (!PrepareConnect(userName, std::string(), loginType))
    {
        // Left here, the login would wait in its code state for good.
        Fail(LS_CONNECT_FAILED, "Invalid login settings");
        return;
    }
    RequestState(LS_BRAND_START);
}

void NetComp::StartLoginByFB()
{
    const int state = m_state.GetState();
    if (state != LS_IDLE && state != LS_VERIFY_WAIT_CODE)
        return;
    m_loginKind = KIND_FACEBOOK;
    RequestState(LS_FB_BRIDGE);
    // This platform has no Facebook sign-in: the bridge refuses at once.
    OnFacebookSignIn(false, "call Func Error", "CALL_FUNC_ERROR");
}

void NetComp::OnFacebookSignIn(bool success, const std::string& message, const std::string& code)
{
    m_loginKind = KIND_FACEBOOK;
    m_facebookResult = success;
    m_errorCodeText = code;
    // Fail is used to set the message as the error text together with the ANSWERED state.
    Fail(LS_FB_ANSWERED, message);
}

void NetComp::StartLineLogin()
{
    if (m_state.GetState() != LS_IDLE)
        return;
    m_loginKind = KIND_LINE;
    RequestState(LS_LINE_BRIDGE);
}

void NetComp::StartWeChatLogin()
{
    if (m_state.GetState() != LS_IDLE)
        return;
    m_loginKind = KIND_WECHAT;
    RequestState(LS_WECHAT_BRIDGE);
}

void NetComp::StartAppleLogin()
{
    if (m_state.GetState() != LS_IDLE)
        return;
    m_loginKind = KIND_APPLE;
    RequestState(LS_APPLE_BRIDGE);
    // A login code left from earlier also requests LS_LINE_CODE after the bridge state.
    if (!m_loginCode.empty())
        RequestState(LS_LINE_CODE);
}

void NetComp::StartYahooLogin()
{
    if (m_state.GetState() != LS_IDLE)
        return;
    m_loginKind = KIND_YAHOO;
    RequestState(LS_YAHOO_START);
}

void NetComp::Win32StartLoginByFB(const std::string& loginCode)
{
    m_loginKind = KIND_FACEBOOK;
    // The state is applied at once so that StartLoginByLc's state check passes within this call.
    RequestState(LS_FB_CODE);
    ApplyStateNow();
    StartLoginByLc(loginCode);
}

void NetComp::Win32StartLoginByLine(const std::string& loginCode)
{
    m_loginKind = KIND_LINE;
    RequestState(LS_LINE_CODE);
    ApplyStateNow();
    StartLoginByLc(loginCode);
}

void NetComp::StartPhoneLoginByLc(const std::string& loginCode)
{
    m_loginKind = KIND_PHONE;
    RequestState(LS_PHONE_CODE);
    ApplyStateNow();
    StartLoginByLc(loginCode);
}

void NetComp::StopWin32LineWebLogin()
{
    const int state = m_state.GetState();
    // Only the Line states move back to IDLE, but the code, the sign-in results, the error text
    // and the backup flag are cleared in every state.
    if (state == LS_LINE_WAIT || state == LS_LINE_ANSWERED || state == LS_LINE_REGISTER_WAIT || state == LS_LINE_FAILED)
        RequestState(LS_IDLE);
    m_loginCode.clear();
    ClearSignInResults(LS_LINE_FAILED);
    {
        std::lock_guard lock(m_outcomeMutex);
        m_outcome->errorText.clear();
    }
    m_backupFailed = false;
}

void NetComp::StopAppleWebLogin()
{
    if (m_state.GetState() != LS_APPLE_FAILED_OLD_OS)
        return;
    RequestState(LS_IDLE);
    m_loginCode.clear();
    ClearSignInResults(LS_APPLE_FAILED);
    {
        std::lock_guard lock(m_outcomeMutex);
        m_outcome->errorText.clear();
    }
    m_backupFailed = false;
}

std::string NetComp::LoadPassword()
{
    // A password the defaults still hold (base64 when flagged) moves into the
    // secret store once.
    std::string stored = LoadGameData(LoginPassword);
    if (!stored.empty())
    {
        // Example: the flag "true" Base64-decodes the stored text. If the secret store takes the
        // password, the game-data copies are cleared; if it refuses, they stay and the move is
        // tried again next time. Either way the password is returned.
        std::string password = LoadGameData(Base64Flag) == "true" ? Orrin::Base64::Decode(stored) : stored;
        if (m_secrets && m_secrets->Save(PasswordSecret, password))
        {
            SaveGameData(LoginPassword, "");
            SaveGameData(Base64Flag, "");
        }
        Wipe(stored);
        return password;
    }
    return m_secrets ? m_secrets->Load(PasswordSecret) : std::string();
}

void NetComp::StartAutoLogin(const luabridge::LuaRef&)
{
    if (m_state.GetState() != LS_IDLE)
        return;
    // Some saved types start a login here; "facebook", "line" and "phone" only call the scripts.
    const std::string type = LoadGameData(LastLoginType);
    if (type == "facebook")
        CallTable("OnFacebookAutoLogin");
    else if (type == "velmora")
    {
        const std::string account = LoadGameData(LoginAccount);
        std::string password = LoadPassword();
        if (!account.empty() && !password.empty())
            StartLoginByAccount(account, password, "0");
        else
            SaveGameData(LastLoginType, "");
        Wipe(password);
    }
    else if (type == "guest")
        StartGuestLogin();
    else if (type == "yahoo")
        StartYahooLogin();
    else if (type == "line")
        CallTable("OnWin32LineAutoLogin");
    else if (type == "wechat")
        StartWeChatLogin();
    else if (type == "apple")
        StartAppleLogin();
    else if (type == "phone")
        CallTable("OnPhoneAutoLogin");
}

void NetComp::SaveAccountAndPassward(const std::string& account, const std::string& password)
{
    SaveGameData(LoginAccount, account);
    // With no secret store the password is not kept anywhere.
    if (m_secrets)
        m_secrets->Save(PasswordSecret, password);
    // No copy of the password stays in the defaults.
    if (!LoadGameData(LoginPassword).empty())
        SaveGameData(LoginPassword, "");
    SaveGameData(Base64Flag, "");
}

void NetComp::ClearLastLoginType()
{
    SaveGameData(LastLoginType, "");
}

bool NetComp::IsDirectLogin()
{
    // True only in IDLE with a saved login type, which is also the only state in which
    // StartAutoLogin acts.
    return m_state.GetState() == LS_IDLE && !LoadGameData(LastLoginType).empty();
}

// ---------------------------------------------------------------------------
// Getters

std::string NetComp::GetNickname() const
{
    // With no session the getters return fixed values: an empty nickname, 0, quality 2 and
    // disconnect reason -1.
    return m_userClient ? Orrin::WideToUtf8(m_userClient->GetNickname()) : std::string();
}

int NetComp::GetAccountId() const
{
    return m_userClient ? static_cast<int>(m_userClient->GetAccountId()) : 0;
}

int NetComp::GetNetworkQuality() const
{
    return m_userClient ? static_cast<int>(m_userClient->GetNetworkQuality()) : 2;
}

int NetComp::GetDisconnectReason() const
{
    return m_userClient ? static_cast<int>(m_userClient->GetDisconnectReason()) : -1;
}

int NetComp::GetCheckKey() const
{
    return m_userClient ? static_cast<int>(m_userClient->GetConnectParameters().loginValue) : 0;
}

int NetComp::GetVIP() const
{
    return m_userClient ? static_cast<int>(m_userClient->GetVIP()) : 0;
}

bool NetComp::IsAlias() const
{
    return m_userClient ? m_userClient->IsAlias() : false;
}

void NetComp::StartFidoRegister(const std::string&, const luabridge::LuaRef& receiver)
{
    // The receiver is answered at once with failure.
    if (receiver.isFunction())
        receiver(false, std::string(), std::string("Platform not supported"));
}

void NetComp::StartFidoAssertion(const std::string& text, const luabridge::LuaRef& receiver)
{
    StartFidoRegister(text, receiver);
}

void NetComp::FindThemes(const luabridge::LuaRef& receiver)
{
    // With no session the receiver is never queued or called.
    if (!m_userClient)
        return;
    std::weak_ptr<NetComp> weak = weak_from_this();
    m_themeReceivers.push_back([weak, receiver] {
        auto self = weak.lock();
        // The component may have ended, or the receiver may no longer be a function, by the time
        // the list arrives.
        if (!self || !receiver.isFunction())
            return;
        lua_State* L = GetEngineLuaState();
        self->PushThemeTable(L);
        luabridge::LuaRef table = luabridge::LuaRef::popFromStack(L);
        receiver(table);
    });
    // Only one request is sent while receivers wait; DeliverThemeList clears the flag and calls
    // them all.
    if (!m_themeListRequested)
    {
        m_userClient->RequestThemeList(Setting("initGameName"));
        m_themeListRequested = true;
    }
}

void NetComp::ReqLcCode(const luabridge::LuaRef& receiver)
{
    RequestWebPage([receiver](const std::string& page) {
        if (receiver.isFunction())
            receiver(page);
    });
}

void NetComp::RequestWebPage(std::function<void(const std::string&)> receiver)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (!m_userClient)
        return;
    // Receivers pile up until a page arrives; an empty function is not queued.
    if (receiver)
        m_webPageReceivers.push_back(std::move(receiver));
    // Example: a request within WebPageLimit of the last one joins the receivers waiting for it;
    // after the limit, a new request is sent, and every waiting receiver is answered by the page
    // that arrives.
    if (!WebPageOutstanding())
        SendWebPageRequest();
}

void NetComp::SendWebPageRequest()
{
    const Vl2::ConnectParameters parameters = m_userClient->GetConnectParameters();
    // Only the low byte of the game id is sent.
    m_userClient->RequestWebPage(static_cast<std::uint8_t>(parameters.gameIdentity.gameId & 0xFF), false);
    m_webPageRequested = true;
    m_webPageRequestedAt = Now();
}

bool NetComp::WebPageOutstanding() const
{
    return m_webPageRequested && Now() - m_webPageRequestedAt < WebPageLimit;
}

void NetComp::PushWebPageAnswer(std::weak_ptr<NetComp> weak, const std::string& page)
{
    auto queue = FindComp<TaskQueue>(COMP_TASK_QUEUE);
    if (!queue)
        return;
    queue->PushTask([weak, page] {
        auto self = weak.lock();
        if (!self)
            return;
        ORRIN_CHECK_SEQUENCE(self->m_onMainThread);
        // Every receiver is called once with the page, and one that raises is
        // reported without keeping the others from theirs. A receiver may ask
        // again while it runs: that receiver joins this pass and is answered
        // with the same page.
        for (std::size_t i = 0; i < self->m_webPageReceivers.size(); ++i)
        {
            // a copy: the list may grow while the receiver runs
            std::function<void(const std::string&)> receiver = self->m_webPageReceivers[i];
            try
            {
                receiver(page);
            }
            catch (const std::exception& error)
            {
                DebugComp::ReportError("Selvane::NetComp::OnReplyWebPage", __LINE__, error.what());
            }
        }
        // Cleared only after the loop, so receivers added during the pass were answered before the
        // list empties.
        self->m_webPageReceivers.clear();
        self->m_webPageRequested = false;
    });
}
}
