// The session's connection state machine, stepped on the socket thread.

#include "Vl2/UserClientImpl.h"

#include "Orrin/CurrentException.h"
#include "Orrin/Exception.h"
#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Trace.h"
#include "Vl2/Configuration.h"

#include <cerrno>
#include <mutex>

namespace Vl2
{
namespace
{
// The login server answers a transfer request within this time.
constexpr std::uint64_t TransferAnswerLimit = 5000;
// The registration at the base completes within this time.
constexpr std::uint32_t RegistrationLimit = 10000;

// Writes the warning header line for an event; callers that follow it with detail lines hold the
// trace mutex around both, so other threads' trace output cannot land between them.
void Header(const char* function, const char* text)
{
    Orrin::Trace::WriteWarning("WARNING: %s - %s", function, text);
}
}

std::int32_t UserClient::LoginState() const
{
    // With no login transceiver (not yet created, or reset by ReleaseTransceivers) the state reads
    // as CS_INITIAL, so the handlers can switch on it without a null check.
    return m_loginTransceiver ? m_loginTransceiver->GetConnectState() : LoginTransceiver::CS_INITIAL;
}

std::int32_t UserClient::BaseState() const
{
    // As for login: no base transceiver reads as S_INITIAL.
    return m_baseTransceiver ? m_baseTransceiver->GetBaseState() : BaseTransceiver::S_INITIAL;
}

void UserClient::StepLogin()
{
    if (!m_loginTransceiver)
        return;
    m_loginTransceiver->MainProcess();
    // Set only when a transceiver exists and was run; the early return above leaves the flag
    // untouched.
    m_steppedLogin = true;
}

void UserClient::StepBase()
{
    if (!m_baseTransceiver)
        return;
    m_baseTransceiver->MainProcess();
    m_steppedBase = true;
    // The drift is copied after every base step, so it reflects the step just run.
    m_keepAliveDrift = m_baseTransceiver->GetKeepAliveDrift();
}

void UserClient::StepBoth()
{
    // Login is run before base; each step skips itself when its transceiver is absent, so either
    // side may be missing.
    StepLogin();
    StepBase();
}

void UserClient::CloseLogin()
{
    // Disconnect is sent only while the transceiver is between TS_WAIT_ANSWER and TS_CONNECTED in
    // the enumeration's order; before an attempt or after the connection ended, nothing is sent.
    if (m_loginTransceiver && m_loginTransceiver->GetState() >= VlLegacy::TS_WAIT_ANSWER &&
        m_loginTransceiver->GetState() <= VlLegacy::TS_CONNECTED)
        m_loginTransceiver->Disconnect();
}

void UserClient::CloseBase()
{
    if (m_baseTransceiver && m_baseTransceiver->GetState() >= VlLegacy::TS_WAIT_ANSWER &&
        m_baseTransceiver->GetState() <= VlLegacy::TS_CONNECTED)
        m_baseTransceiver->Disconnect();
}

void UserClient::DoMainProcess()
{
    // State and entry flag are read once, so every decision in this pass uses the same snapshot
    // even though the handlers request a new state.
    const std::uint32_t state = m_state.Read();
    const bool entered = m_state.IsEntered();
    // Before S_CONNECTED there is no server session to log out of, so a stop bypasses all
    // handlers.
    if (m_toStop && state < S_CONNECTED)
    {
        StopAtOnce();
        return;
    }
    if (m_toStop && state == S_CONNECTED && !m_toDisconnect)
    {
        // destroyed while connected, however late the stop came: the session
        // logs out and reports its end as after Disconnect
        std::uint32_t neverConnected = DISCONNECT_REASON_NEVER_CONNECTED;
        // Only NEVER_CONNECTED is replaced: a reason already stored, such as KICKED, makes the
        // exchange fail and stays as the reported reason.
        m_disconnectReason.compare_exchange_strong(neverConnected, DISCONNECT_REASON_USER);
        // From here the stop takes the normal DoConnected path: logout, S_DISCONNECTING, then the
        // disconnect callback.
        m_toDisconnect = true;
    }
    switch (state)
    {
    case S_INITIAL:
        // A disconnect before any connect ends the session without contacting a server;
        // m_toConnect is cleared so one connect request starts exactly one attempt.
        if (m_toDisconnect)
            m_state.Request(S_STOPPED);
        else if (m_toConnect)
        {
            m_toConnect = false;
            m_state.Request(S_LOGIN_CONNECTING);
        }
        return;
    case S_LOGIN_CONNECTING:
        DoLoginConnecting(entered);
        return;
    case S_LOGIN_CHECK_RECONNECT:
        DoLoginCheckReconnect();
        return;
    case S_LOGIN_WAIT_RECONNECT:
        DoLoginWaitReconnect();
        return;
    case S_LOGIN_CONNECTED:
        DoLoginConnected(entered);
        return;
    case S_LOGIN_CLOSING:
        DoLoginClosing();
        return;
    case S_BASE_CONNECTING:
        DoBaseConnecting();
        return;
    case S_BASE_CHECK_RECONNECT:
        DoBaseCheckReconnect();
        return;
    case S_BASE_WAIT_RECONNECT:
        DoBaseWaitReconnect();
        return;
    case S_BASE_TRANSFERING:
        DoBaseTransfering();
        return;
    case S_BASE_REGISTERING:
        DoBaseRegistering(entered);
        return;
    case S_BASE_CLOSING:
        DoBaseClosing(entered);
        return;
    case S_CONNECTED:
        DoConnected(entered);
        return;
    case S_DISCONNECTING:
        DoDisconnecting();
        return;
    case S_STOPPED:
        // No step follows: a close asked for on the way would never go out,
        // so the connections end with their transceivers. No permit can come
        // any more: joins still waiting fail, whichever way the session
        // ended.
        if (entered)
        {
            ReleaseTransceivers();
            // The failures are posted as a callback rather than run on this thread, and only on
            // entry, so they happen once per session.
            PostCallback("UserClient::FailWaitingJoins", [this] { FailWaitingJoins(); });
        }
        return;
    default:
        // Any state value outside the switch throws.
        ORRIN_THROW_NOT_REACHED();
    }
}

// The session is being destroyed before it connected: no server is waited
// for, the connections close with the transceivers.
void UserClient::StopAtOnce()
{
    // The transceivers are destroyed before the state moves on, closing the connections without
    // any logout or disconnect step.
    ReleaseTransceivers();
    m_state.Request(S_STOPPED);
}

void UserClient::ReleaseTransceivers()
{
    // The flag is cleared together with the base transceiver; it is set again only when a transfer
    // is permitted.
    m_hasBaseTransceiver = false;
    m_loginTransceiver.reset();
    m_baseTransceiver.reset();
}

void UserClient::DoLoginConnecting(bool entered)
{
    if (entered)
    {
        // Each entry makes a new login transceiver; a retry returns here through
        // S_LOGIN_WAIT_RECONNECT, and the assignment destroys the previous one.
        m_loginTransceiver = std::make_unique<LoginTransceiver>(m_clock);
        m_loginTransceiver->Connect(GetConnectParameters());
    }
    // The step runs on the entry pass as well, so a result that is available at once is acted on
    // in this same pass.
    StepLogin();
    switch (LoginState())
    {
    case LoginTransceiver::CS_CONNECTED:
        m_state.Request(S_LOGIN_CONNECTED);
        break;
    case LoginTransceiver::CS_CONNECT_FAILED:
        Orrin::Trace::WriteInfo("S_LOGIN_CONNECTING ( %s )", GetUserName());
        m_state.Request(S_LOGIN_CHECK_RECONNECT);
        break;
    case LoginTransceiver::CS_ACCESS_DENIED:
        // The state is requested before the denial is posted; CallAccessDenied stores the reason
        // and asserts none was stored before.
        m_state.Request(S_STOPPED);
        CallAccessDenied(m_loginTransceiver->GetAccessDenyReason());
        break;
    default:
        break;
    }
}

void UserClient::DoLoginCheckReconnect()
{
    // Empty when no login transceiver exists, so the trace still prints.
    const std::string endpoint =
        m_loginTransceiver ? m_loginTransceiver->GetRemoteEndpoint().ToString() : std::string();
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("Vl2::UserClient::DoLoginCheckReconnect", "Connect to Login failed");
        Orrin::Trace::WriteInfo("  ip: %s", endpoint);
    }
    bool retry = false;
    std::uint32_t delay = 0;
    // Raises m_retries and proposes a retry; e.g. with maxReconnectRetries 3, failures one to
    // three retry after reconnectDelay and the fourth stops, unless the application's callback
    // changes the answer.
    CallConnectFailed(retry, delay);
    if (retry)
    {
        // The wait starts now and runs for the delay the callback left in place.
        m_reconnectWait.Reset(m_clock(), delay);
        m_state.Request(S_LOGIN_WAIT_RECONNECT);
        return;
    }
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("Vl2::UserClient::DoLoginCheckReconnect", "Connect to Login failed");
        Orrin::Trace::WriteInfo("  %s ip: %s, retries: %u of %u", GetUserName(), endpoint, m_retries,
            GetConnectParameters().maxReconnectRetries);
    }
    m_state.Request(S_STOPPED);
}

void UserClient::DoLoginWaitReconnect()
{
    // A disconnect asked for during the wait ends the session without a new attempt.
    if (m_toDisconnect)
        m_state.Request(S_STOPPED);
    else if (m_reconnectWait.IsExpired(m_clock()))
        m_state.Request(S_LOGIN_CONNECTING);
}

void UserClient::DoLoginConnected(bool entered)
{
    // The transfer is requested once on entry, using the game name from the connect parameters.
    if (entered)
        m_loginTransceiver->RequestTransfer(GetConnectParameters().gameName);
    StepLogin();
    if (m_toDisconnect)
    {
        m_state.Request(S_STOPPED);
        CloseLogin();
        return;
    }
    // Read after the step so an answer received in this pass is handled now.
    switch (m_loginTransceiver->GetTransferState())
    {
    case LoginTransceiver::TS_PERMITTED:
        // The base connection is opened with parameters the login server supplied; the login
        // transceiver stays open and is stepped alongside base until the transfer completes.
        m_baseTransceiver = std::make_unique<BaseTransceiver>(this, m_clock);
        m_hasBaseTransceiver = true;
        m_baseTransceiver->Connect(m_loginTransceiver->GetBaseConnectParameters());
        m_state.Request(S_BASE_CONNECTING);
        return;
    case LoginTransceiver::TS_REJECTED:
        Header("Vl2::UserClient::DoLoginConnected", "Transfer to Base rejected");
        // Rejections count against the same m_retries as connect failures; e.g. with a limit of 2
        // and one failed connect already counted, the second rejection gives up.
        if (++m_retries <= GetConnectParameters().maxReconnectRetries)
            m_state.Request(S_LOGIN_CONNECTED);
        else
            GiveUpTransfer();
        return;
    default:
        break;
    }
    // Reached only while the transfer is neither permitted nor rejected.
    if (LoginState() == LoginTransceiver::CS_DISCONNECTED)
    {
        // the login server is gone before it answered: a failed login, with
        // its retry rules, so that the application hears of it
        Header("Vl2::UserClient::DoLoginConnected", "Login closed before the transfer answer");
        m_state.Request(S_LOGIN_CHECK_RECONNECT);
    }
    else if (m_state.GetTimeInState() > TransferAnswerLimit)
        GiveUpTransfer();
}

void UserClient::GiveUpTransfer()
{
    // The state is requested first, then the login is closed and the denial reported as
    // ACCESS_DENY_NO_BASE.
    m_state.Request(S_LOGIN_CLOSING);
    CloseLogin();
    CallAccessDenied(ACCESS_DENY_NO_BASE);
}

void UserClient::DoLoginClosing()
{
    StepLogin();
    const std::int32_t login = LoginState();
    // A failed connect counts as ended too, so the closing state cannot wait for a disconnect that
    // will never come.
    if (login == LoginTransceiver::CS_DISCONNECTED || login == LoginTransceiver::CS_CONNECT_FAILED)
        m_state.Request(S_STOPPED);
}

void UserClient::DoBaseConnecting()
{
    // Login is stepped as well because the transfer answer still arrives over it.
    StepBoth();
    switch (BaseState())
    {
    case BaseTransceiver::S_CONNECTED:
        m_state.Request(S_BASE_TRANSFERING);
        break;
    case BaseTransceiver::S_CONNECT_FAILED:
        m_state.Request(S_BASE_CHECK_RECONNECT);
        break;
    case BaseTransceiver::S_ACCESS_DENIED:
        Header("Vl2::UserClient::DoBaseConnecting", "Access denied by Base");
        m_state.Request(S_STOPPED);
        CloseLogin();
        CallAccessDenied(m_baseTransceiver->GetAccessDenyReason());
        break;
    case BaseTransceiver::S_DISCONNECTED:
        Header("Vl2::UserClient::DoBaseConnecting", "Before Base Connecting, Base get OnDisconnect ");
        // Base dropped before connecting: the transfer is requested again over the open login
        // without counting a retry.
        m_state.Request(S_LOGIN_CONNECTED);
        break;
    default:
        break;
    }
}

void UserClient::DoBaseCheckReconnect()
{
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("Vl2::UserClient::DoBaseCheckReconnect", "Connect to Base failed");
        Orrin::Trace::WriteInfo("  ip: %s", m_baseTransceiver->GetRemoteEndpoint().ToString());
    }
    bool retry = false;
    std::uint32_t delay = 0;
    // The base connect failure shares the retry counter and callback with login failures.
    CallConnectFailed(retry, delay);
    if (retry)
    {
        m_reconnectWait.Reset(m_clock(), delay);
        m_state.Request(S_BASE_WAIT_RECONNECT);
        return;
    }
    // No retry: the session goes straight to disconnecting, whose pass reports the end after the
    // access denial posted here.
    m_state.Request(S_DISCONNECTING);
    CloseLogin();
    CallAccessDenied(ACCESS_DENY_NO_BASE);
}

void UserClient::DoBaseWaitReconnect()
{
    StepBoth();
    if (m_toDisconnect)
    {
        m_state.Request(S_STOPPED);
        CloseLogin();
        CallAccessDenied(ACCESS_DENY_NO_BASE);
    }
    else if (m_reconnectWait.IsExpired(m_clock()))
        m_state.Request(S_LOGIN_CONNECTED);
}

void UserClient::DoBaseTransfering()
{
    StepBoth();
    const std::int32_t transfer = m_loginTransceiver->GetTransferState();
    // Base was connected when this state was requested, so normally registration starts on the
    // first pass here, with a RegistrationLimit of 10000 on its timer.
    if (BaseState() == BaseTransceiver::S_CONNECTED)
    {
        m_transferWait.Reset(m_clock(), RegistrationLimit);
        m_state.Request(S_BASE_REGISTERING);
    }
    else if (transfer == LoginTransceiver::TS_CANCELED)
    {
        Header("Vl2::UserClient::DoBaseTransfering", "Transfer to Base canceled");
        m_state.Request(S_BASE_CLOSING);
    }
    else if (LoginState() == LoginTransceiver::CS_DISCONNECTED && transfer != LoginTransceiver::TS_COMPLETED)
        m_state.Request(S_BASE_CLOSING);
}

void UserClient::SendRegister()
{
    const ConnectParameters parameters = GetConnectParameters();
    Command command(BaseTransceiver::U2B_REGISTER);
    command.WriteString(parameters.gameName);
    command.Write(parameters.gameIdentity.gameId);
    // The identity word is narrowed to 16 bits on the wire; fields go out in this order after the
    // game name.
    command.Write(static_cast<std::uint16_t>(parameters.gameIdentity.identityWord));
    command.Write(parameters.gameIdentity.identityByte);
    m_baseTransceiver->SendCommand(command);
}

void UserClient::DoBaseRegistering(bool entered)
{
    // queued before the step, whose flush sends it at once
    if (entered)
        SendRegister();
    StepBoth();
    // On expiry the base is closed and the timer cleared so it fires only once; the resulting
    // S_DISCONNECTED is handled by the last branch on a later pass.
    if (m_transferWait.IsExpired(m_clock()))
    {
        CloseBase();
        m_transferWait.Clear();
    }
    const std::int32_t transfer = m_loginTransceiver->GetTransferState();
    const std::int32_t login = LoginState();
    // Connected needs all three: the login server completed the transfer, then closed, and the
    // base reports registration.
    if (transfer == LoginTransceiver::TS_COMPLETED && login == LoginTransceiver::CS_DISCONNECTED &&
        m_baseTransceiver->IsRegistered())
    {
        // A success resets the counter, so later failures get the full number of retries again.
        m_retries = 0;
        m_transferWait.Clear();
        m_state.Request(S_CONNECTED);
    }
    else if (transfer == LoginTransceiver::TS_CANCELED)
    {
        Header("Vl2::UserClient::DoBaseRegistering", "Transfer to Base canceled");
        m_state.Request(S_BASE_CLOSING);
    }
    else if (login == LoginTransceiver::CS_DISCONNECTED && transfer != LoginTransceiver::TS_COMPLETED)
        m_state.Request(S_BASE_CLOSING);
    else if (BaseState() == BaseTransceiver::S_DISCONNECTED)
    {
        Orrin::Trace::WriteWarning("Disconnected by Base when registering: %s", GetUserName());
        // Login is closed only if still connected; otherwise it has already ended.
        if (login == LoginTransceiver::CS_CONNECTED)
            CloseLogin();
        CallAccessDenied(ACCESS_DENY_BASE_CLOSED_REGISTERING);
        m_state.Request(S_STOPPED);
    }
}

void UserClient::DoBaseClosing(bool entered)
{
    // Both are stepped before the close on entry, so the close acts on current transceiver state.
    StepBoth();
    if (entered)
        CloseBase();
    const std::int32_t base = BaseState();
    // Closing is done once base is neither connected nor connecting; the failure then goes through
    // the login retry path.
    if (base != BaseTransceiver::S_CONNECTED && base != BaseTransceiver::S_CONNECTING)
        m_state.Request(S_LOGIN_CHECK_RECONNECT);
}

void UserClient::DoConnected(bool entered)
{
    if (entered)
    {
        // OnConnected runs on this thread; if it throws, CallConnected sets m_toDisconnect and the
        // check below starts the logout in this same pass.
        CallConnected();
        if (Configuration::GetSection("UserClient").GetBoolValue("DisableKeepAlive"))
            m_baseTransceiver->SetKeepAliveDisabled(true);
    }
    StepBase();
    if (m_toDisconnect)
    {
        m_state.Request(S_DISCONNECTING);
        // The logout is only queued here; the single step in DoDisconnecting sends it before the
        // transceivers are released in S_STOPPED.
        m_baseTransceiver->SendCommand(Command(BaseTransceiver::U2B_LOGOUT));
    }
    else if (BaseState() == BaseTransceiver::S_DISCONNECTED)
    {
        m_state.Request(S_DISCONNECTING);
        const int socketError = m_baseTransceiver->GetLastSocketError();
        Orrin::Trace::WriteVerbose(
            "%s doesn't call Disconnect() but disconnected, socket error: %u", GetUserName(), socketError);
        // a kick is set on this thread, so it cannot come in between
        if (m_disconnectReason != DISCONNECT_REASON_KICKED)
            m_disconnectReason =
                socketError == ECONNRESET ? DISCONNECT_REASON_CONNECTION_RESET : DISCONNECT_REASON_CONNECTION_LOST;
    }
}

void UserClient::DoDisconnecting()
{
    // This last step flushes a queued logout; S_STOPPED releases the transceivers without stepping
    // them again.
    StepBase();
    m_state.Request(S_STOPPED);
    // games still held leave with the base connection, before the session
    // reports its end
    PostCallback("UserClient::RemoveGameClients", [this] { RemoveAllGameClients(LEAVE_GAME_DISCONNECTED); });
    CallDisconnected();
}

void UserClient::CallConnectFailed(bool& retry, std::uint32_t& delay)
{
    // Runs the application's callback synchronously, so it must be on the socket thread with no
    // session lock held, unlike the posted callbacks.
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    CheckNoSessionLockHeld();
    const ConnectParameters parameters = GetConnectParameters();
    // The proposal is set before the callback, which sees it and may change both values.
    if (++m_retries <= parameters.maxReconnectRetries)
    {
        retry = true;
        delay = parameters.reconnectDelay;
    }
    try
    {
        m_callbacks.OnConnectFailed(retry, delay);
    }
    catch (...) // the application's callback may throw anything; the safe answer is not to reconnect
    {
        const std::string caught = Orrin::CurrentExceptionText();
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "FAIL: %s - %s", "Vl2::UserClient::CallConnectFailed", "OnConnectFailed() throws, stop to reconnect");
        Orrin::Trace::WriteInfo("  exception: %s", caught);
        // Only retry is forced off; delay keeps whatever value it had.
        retry = false;
    }
}

void UserClient::CallAccessDenied(std::uint32_t reason)
{
    std::uint32_t undefined = ACCESS_DENY_UNDEF;
    // Only the first denial is stored; a second one fails the exchange and trips the assertion.
    ORRIN_ASSERT(m_accessDenyReason.compare_exchange_strong(undefined, reason));
    PostCallback("IUserClientCallbacks::OnAccessDenied", [this] {
        ORRIN_CHECK_SEQUENCE(m_onWorker);
        CheckNoSessionLockHeld();
        m_callbacks.OnAccessDenied();
    });
}

void UserClient::CallConnected()
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    CheckNoSessionLockHeld();
    // The catcher runs the callback and records whether it threw instead of letting the exception
    // leave.
    const Orrin::ExceptionCatcher catcher([this] { m_callbacks.OnConnected(); });
    if (!catcher.IsCaught())
        return;
    Orrin::Trace::WriteWarning(
        "FAIL: %s - %s", "Vl2::UserClient::CallConnected", "OnConnected() throws, go to disconnect");
    // Overwrites any earlier reason; with m_toDisconnect set, DoMainProcess's stop branch no
    // longer changes it.
    m_disconnectReason = DISCONNECT_REASON_CALLBACK_FAILED;
    m_toDisconnect = true;
}

void UserClient::CallDisconnected()
{
    if (!Configuration::GetSection("UserClient").GetBoolValue("QuietDisconnectTrace"))
        Orrin::Trace::WriteVerbose("%s disconnected, reason: %u", GetUserName(), m_disconnectReason.load());
    PostCallback("IUserClientCallbacks::OnDisconneted", [this] {
        ORRIN_CHECK_SEQUENCE(m_onWorker);
        CheckNoSessionLockHeld();
        m_callbacks.OnDisconneted();
    });
    // Set after posting, so the end of the session counts as reported from here.
    m_disconnectReported = true;
}
}
