/*
 * Runs a user session whose socket thread steps a connection state machine and sends queued
 * commands, while a worker thread (or the thread pool) runs posted callbacks. A singleton manager
 * keeps weak references to every session and runs the stops that cannot wait on the caller's
 * thread. Create builds the session, registers it, and publishes it behind a deleter that calls
 * Destroy. Connect stores the parameters, starts the threads and wakes the socket thread, whose
 * Execute loop alternates MainProcess and WaitForWork. Queue methods append to deques under
 * m_queueLock for SendQueued to drain. A stop requests, joins the socket thread, drains and joins
 * the worker, then fails waiting joins.
 */
#include "Vl2/UserClientImpl.h"

#include "Orrin/Event.h"
#include "Orrin/Exception.h"
#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Format.h"
#include "Orrin/ThreadPool.h"
#include "Orrin/Trace.h"
#include "Vl2/AppStoreModel.h"
#include "Vl2/Configuration.h"

#include <algorithm>

namespace Vl2
{
namespace
{
// How long a destroy waits for the session to stop, and then for each thread.
constexpr std::uint32_t StopLimit = 10000;
constexpr std::uint32_t JoinLimit = 10000;
// How long the worker may take to run the callbacks posted before the stop.
constexpr std::uint32_t DrainLimit = 1000;
constexpr std::uint32_t WorkerInterval = 1;
// Steps in a row without a pause while each leaves more to do: a bound on a
// state machine that keeps changing without waiting on anything.
constexpr std::uint32_t MaxQuickSteps = 64;

// A diagnostic frame is its type, index, 16-bit count and the ticks, of which
// the sender appends one: no more fit in a command.
constexpr std::size_t MaxDiagnosticTicks = (Command::ContentCapacity - 7) / 4 - 1;

// Every message goes through WriteWarning, including those whose header reads FAIL; the header
// text is the only sign of severity.
void TraceHeader(const char* header, const char* function, const char* text)
{
    Orrin::Trace::WriteWarning(header, function, text);
}
}

// Only records the request: m_current keeps its old value until the socket thread's next Read, so
// GetCurrent on any other thread still sees the previous state until then.
void SessionStateCell::Request(std::uint32_t state)
{
    std::lock_guard lock(m_lock);
    m_requested = state;
    m_pending = true;
}

// Applying a pending request stamps the change tick that GetTimeInState measures from, and sets
// m_entered for this one read only. For example, Request(6) then Read returns 6 with IsEntered
// true; the next Read, with nothing pending, returns 6 with IsEntered false.
std::uint32_t SessionStateCell::Read()
{
    // Entry is tied to a single reader's steps, so Read must stay on one sequence (the socket
    // thread).
    ORRIN_CHECK_SEQUENCE(m_reader);
    std::lock_guard lock(m_lock);
    if (m_pending)
    {
        m_current = m_requested;
        m_changeTick = m_clock();
        m_pending = false;
        m_entered = true;
    }
    else
        m_entered = false;
    return m_current;
}

bool SessionStateCell::IsEntered() const
{
    std::lock_guard lock(m_lock);
    return m_entered;
}

bool SessionStateCell::HasPending() const
{
    std::lock_guard lock(m_lock);
    return m_pending;
}

std::uint64_t SessionStateCell::GetTimeInState() const
{
    std::lock_guard lock(m_lock);
    return m_clock() - m_changeTick;
}

UserClientManager::UserClientManager() : m_group("")
{}

UserClientManager::~UserClientManager()
{
    m_group.Shutdown(JoinLimit);
}

void UserClientManager::CreateThread(const std::string& name, std::function<void()> function)
{
    m_group.CreateThread(name, std::move(function));
}

// Sessions are held weakly, so the manager never keeps one alive. Pruning on each call bounds the
// list by the live sessions plus those dropped since the last registration.
void UserClientManager::Register(const std::shared_ptr<UserClient>& client)
{
    std::lock_guard lock(m_sessionsLock);
    std::erase_if(m_sessions, [](const std::weak_ptr<UserClient>& session) { return session.expired(); });
    m_sessions.push_back(client);
}

// Strong references are copied out under the lock and used after it is released, so the stops,
// which take session locks and join threads, never run under m_sessionsLock. The copies keep every
// session alive through its wait.
void UserClientManager::StopAll()
{
    std::vector<std::shared_ptr<UserClient>> live;
    {
        std::lock_guard lock(m_sessionsLock);
        std::erase_if(m_sessions, [](const std::weak_ptr<UserClient>& session) { return session.expired(); });
        for (const std::weak_ptr<UserClient>& session : m_sessions)
            if (std::shared_ptr<UserClient> client = session.lock())
                live.push_back(std::move(client));
    }
    // All asked first, so that the logouts go out together.
    for (const std::shared_ptr<UserClient>& client : live)
        client->RequestStop();
    // The waits run one after another, so the total time grows with the number of sessions.
    for (const std::shared_ptr<UserClient>& client : live)
        client->WaitToStop();
    // The deferred stops of dropped sessions have nothing left to wait for;
    // their threads end here, with the last references they hold.
    if (!m_group.Join(JoinLimit))
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::UserClientManager::StopAll", "Join deferred stop threads timeout");
}

void IUserClient::StopAllSessions()
{
    // once the manager is gone, so are its sessions
    if (!UserClientManager::IsDestroyed())
        UserClientManager::Instance().StopAll();
}

// The session only refers to these callbacks (no owner), so Destroy blocks the releasing thread
// unless that thread is one of the session's own.
std::shared_ptr<IUserClient> IUserClient::Create(
    IUserClientCallbacks* callbacks, bool useThreadPool, VlLegacy::Clock clock)
{
    ORRIN_ASSERT(callbacks);
    UserClientManager& manager = UserClientManager::Instance();
    auto client = std::make_shared<UserClient>(*callbacks, nullptr, useThreadPool, std::move(clock));
    manager.Register(client);
    return UserClient::Publish(std::move(client));
}

// The reference is taken before the move, because afterwards callbacks is empty.
std::shared_ptr<IUserClient> IUserClient::Create(
    std::shared_ptr<IUserClientCallbacks> callbacks, bool useThreadPool, VlLegacy::Clock clock)
{
    ORRIN_ASSERT(callbacks);
    UserClientManager& manager = UserClientManager::Instance();
    IUserClientCallbacks& face = *callbacks;
    auto client = std::make_shared<UserClient>(face, std::move(callbacks), useThreadPool, std::move(clock));
    manager.Register(client);
    return UserClient::Publish(std::move(client));
}

// The lambda holds the inner reference, so the object survives until the deleter hands it to
// Destroy. It is freed only once Destroy and every thread or callback holding a copy have let go.
std::shared_ptr<IUserClient> UserClient::Publish(std::shared_ptr<UserClient> client)
{
    // The application's reference has its own count: when it ends, the
    // deleter stops the threads, which hold the object by the inner one.
    IUserClient* face = client.get();
    return std::shared_ptr<IUserClient>(face, [client](IUserClient*) { UserClient::Destroy(client); });
}

// m_state is built from m_clock, which only works while m_clock is declared before m_state.
// m_schedulable exists only with the thread pool, and IsDone and PostCallback dereference it only
// under that flag.
UserClient::UserClient(IUserClientCallbacks& callbacks, std::shared_ptr<IUserClientCallbacks> callbacksOwner,
    bool useThreadPool, VlLegacy::Clock clock)
    : m_callbacksOwner(std::move(callbacksOwner)), m_callbacks(callbacks), m_clock(std::move(clock)),
      m_threadPoolEnabled(useThreadPool), m_state(m_clock)
{
    if (m_threadPoolEnabled)
        m_schedulable.emplace();
}

UserClient::~UserClient()
{
    // the store model and its handler on the finance service hold each other
    std::lock_guard lock(m_serviceLock);
    if (*m_appStoreModel)
        (*m_appStoreModel)->Release();
}

// Three paths. A session with no threads left is marked ended and its joins fail at once. A
// release on another thread, with callbacks the session does not own, blocks here in WaitToStop.
// Otherwise a stop is requested and a manager thread does the waiting. A null pointer does
// nothing.
void UserClient::Destroy(std::shared_ptr<UserClient> userClient)
{
    if (!userClient)
        return;
    UserClient& uc = *userClient;
    // Connect takes this lock too, so it cannot start threads while the checks below read their
    // state.
    std::unique_lock lock(uc.m_sessionLock);
    // Never connected, or stopped already (StopAllSessions): no thread is
    // left to wait for, nor to answer a join made meanwhile.
    if (uc.m_threadsEnded ||
        (uc.IsIdle() && !uc.m_socketThread.IsRunning() && !uc.m_workerThread.GetThread().IsRunning()))
    {
        uc.m_threadsEnded = true;
        // Unlocked first, because failing joins calls into the game clients and no application
        // call may run under a session lock.
        lock.unlock();
        uc.FailWaitingJoins();
        return;
    }
    const std::uint32_t self = Orrin::ThisThread::GetCurrentThreadId();
    // When the last reference drops inside a callback on the worker or during a socket step,
    // joining that same thread would never return.
    const bool ownThread = self == uc.m_socketThread.GetId() || self == uc.m_workerThread.GetThread().GetId();
    const bool detached = uc.m_callbacksOwner && !uc.m_threadPoolEnabled;
    if (!ownThread && !detached)
    {
        lock.unlock();
        uc.WaitToStop();
        return;
    }
    ORRIN_ASSERT(!uc.m_threadPoolEnabled);
    // A thread cannot wait for itself, and a session that owns its callbacks
    // is not waited for by its application: a new thread waits, holding it.
    uc.RequestStop();
    // For a user name such as "u1", the thread is named UserClient[u1]::WaitToStop.
    const std::string name = Orrin::Format("UserClient[%s]::WaitToStop", uc.GetUserName());
    // The lambda copies userClient, so the object outlives the wait; StopAll joins these threads
    // through the manager's group.
    UserClientManager::Instance().CreateThread(name, [userClient] { userClient->WaitToStop(); });
}

// The exchange makes the trace and the wake happen on the first call only. The warning fires when
// the session is still connected and the application has not acknowledged the destroy with value
// 1.
void UserClient::RequestStop()
{
    {
        std::lock_guard lock(m_sessionLock);
        // Honoured in every state at the socket thread's next step: a session
        // still connecting gives up at once, a connected one logs out and
        // reports its end.
        if (m_toStop.exchange(true))
            return;
        if (IsConnected() && m_destroyAcknowledged != 1)
            TraceHeader("WARNING: %s - %s", "Vl2::UserClient::WaitToStop", "Destroy user client before disconnect it");
    }
    m_connectionWait.Wake();
}

// Asserts it is not on the socket thread, because StopThreads joins that thread. m_stopLock lets a
// deferred stop and StopAll meet without joining the same threads twice at once.
void UserClient::WaitToStop()
{
    ORRIN_ASSERT(Orrin::ThisThread::GetCurrentThreadId() != m_socketThread.GetId());
    {
        std::lock_guard stop(m_stopLock);
        StopThreads();
    }
    // A join the worker had no time to fail (or made while the session
    // stopped) is answered here, as no thread of the session is left.
    FailWaitingJoins();
}

// The socket thread is joined before the worker because it posts the session's last callbacks to
// the worker. Each join gets a second chance and then an interrupt. The worst case adds up to
// StopLimit + 2×JoinLimit + DrainLimit plus two sleeps of 1000, i.e. 33000.
void UserClient::StopThreads()
{
    ORRIN_CHECK_HELD(m_stopLock);
    RequestStop();

    // The socket thread ends at the step that reaches S_STOPPED.
    if (m_socketThread.IsRunning() && !m_socketThread.TimedJoin(StopLimit))
    {
        TraceHeader("WARNING: %s - %s", "Vl2::UserClient::WaitToStop", "Disconnect timeout");
        if (!m_socketThread.TimedJoin(JoinLimit))
        {
            TraceHeader("WARNING: %s - %s", "Vl2::UserClient::WaitToStop", "Join socket thread timeout");
            m_socketThread.Interrupt();
            Orrin::ThisThread::Sleep(1000);
        }
    }
    Orrin::Thread& worker = m_workerThread.GetThread();
    if (worker.IsRunning())
    {
        // What the socket thread posted last (the end of the session) runs
        // before the worker stops, unless a callback holds it up.
        auto drained = std::make_shared<Orrin::Event>();
        // The event is shared, so it stays valid if the wait below times out and the marker runs
        // later.
        m_workerThread.Post([drained] { drained->Set(); }, "UserClient::WaitToStop");
        if (!drained->TimedWait(DrainLimit))
            TraceHeader("WARNING: %s - %s", "Vl2::UserClient::WaitToStop", "Worker callbacks still running");
        worker.RequestStop();
        if (!worker.TimedJoin(JoinLimit))
        {
            TraceHeader("WARNING: %s - %s", "Vl2::UserClient::WaitToStop", "Join worker thread timeout");
            worker.Interrupt();
            Orrin::ThisThread::Sleep(1000);
        }
    }
    // callbacks that never ran hold the session; they go with it
    m_workerThread.DiscardPending();
    // Destroy's fast path reads this flag, so a later release returns without waiting.
    m_threadsEnded = true;
}

// The checks run in order under the session lock: not idle, empty user name, a user name already
// stored, stop requested. The first failure traces and throws.
void UserClient::Connect(const ConnectParameters& parameters)
{
    std::lock_guard lock(m_sessionLock);
    if (!IsIdle())
    {
        TraceHeader("FAIL: %s - %s", "Vl2::UserClient::Connect", "Can't call Connected() again");
        ORRIN_THROW_INVALID_OPERATION();
    }
    if (parameters.userName.empty())
    {
        TraceHeader("FAIL: %s - %s", "Vl2::UserClient::Connect", "user name can't be empty");
        ORRIN_THROW_INVALID_ARGUMENT();
    }
    if (!GetUserName().empty())
    {
        TraceHeader("FAIL: %s - %s", "Vl2::UserClient::Connect", "Connect() can't be called more than once");
        ORRIN_THROW_INVALID_OPERATION();
    }
    if (m_toStop)
    {
        // threads started now would outlive the stop that has ended
        TraceHeader("FAIL: %s - %s", "Vl2::UserClient::Connect", "The session has been stopped");
        ORRIN_THROW_INVALID_OPERATION();
    }
    {
        // Both values are written under m_parametersLock because GetUserName and
        // GetConnectParameters read them from any thread.
        std::lock_guard parametersLock(m_parametersLock);
        *m_connectParameters = parameters;
        *m_userName = parameters.userName;
    }
    if (!m_threadPoolEnabled)
    {
        // Read only when the session runs its own threads; with the pool, m_pollingInterval keeps
        // its default of 20. WaitForWork uses it as its longest pause.
        m_pollingInterval = Configuration::GetSection("UserClient").GetUintValue("SocketPollingInterval");
        // the socket thread pauses in its own wait (WaitForWork), which work
        // queued for it and bytes on its connections end early
        m_socketThread.Start(std::shared_ptr<Orrin::Executable>(shared_from_this()), 0);
        m_workerThread.Start(Orrin::Format("UserClient[%s].WorkerThread", parameters.userName), WorkerInterval);
    }
    DoConnect();
}

// Only raises the flag and wakes the socket thread; the state machine's next step acts on it. The
// assertion demands S_INITIAL and no earlier request.
void UserClient::DoConnect()
{
    ORRIN_ASSERT(S_INITIAL == m_state.GetCurrent() && !m_toConnect);
    m_toConnect = true;
    m_connectionWait.Wake();
}

void UserClient::DoDisconnect()
{
    m_toDisconnect = true;
    m_connectionWait.Wake();
}

// While connecting, the call only adds a trace and still goes on to set the reason, notify the
// game clients and request the disconnect. States counted as neither connecting nor connected
// return early.
void UserClient::Disconnect()
{
    {
        std::lock_guard lock(m_sessionLock);
        if (IsConnecting())
            TraceHeader("WARNING: %s - %s", "Vl2::UserClient::Disconnect", "Still connecting");
        else if (!IsConnected())
        {
            if (m_disconnectReason == DISCONNECT_REASON_NEVER_CONNECTED)
                TraceHeader("WARNING: %s - %s", "Vl2::UserClient::Disconnect", "Not connected yet");
            else
                Orrin::Trace::WriteInfo("INFO: %s - %s", "Vl2::UserClient::Disconnect", "Already disconnected");
            return;
        }
        m_disconnectReason = DISCONNECT_REASON_USER;
    }
    // outside the session lock: the game clients call the application
    for (const std::shared_ptr<GameClient>& gameClient : GameClients())
        gameClient->OnUserDisconnect();
    DoDisconnect();
}

// Reads the state without a lock. MainProcess consumes the flag and closes the base transceiver at
// most once per request.
void UserClient::BreakConnection()
{
    if (!IsConnected())
        return;
    m_toBreak = true;
    m_connectionWait.Wake();
}

// S_LOGIN_CHECK_RECONNECT, S_LOGIN_CLOSING, S_BASE_CHECK_RECONNECT, S_BASE_WAIT_RECONNECT,
// S_BASE_REGISTERING and S_BASE_CLOSING count as neither connecting nor connected, so Disconnect
// returns early in them.
bool UserClient::IsConnecting() const
{
    switch (State())
    {
    case S_LOGIN_CONNECTING:
    case S_LOGIN_WAIT_RECONNECT:
    case S_LOGIN_CONNECTED:
    case S_BASE_CONNECTING:
    case S_BASE_TRANSFERING:
        return true;
    default:
        return false;
    }
}

// True at once when idle, in the state compared here, or when access was denied. Otherwise the
// disconnect must have been reported, and then either the pool must hold no unfinished work or
// both threads must have ended.
bool UserClient::IsDone() const
{
    if (IsIdle() || State() == 13 || m_accessDenyReason != ACCESS_DENY_UNDEF)
        return true;
    if (!m_disconnectReported)
        return false;
    if (m_threadPoolEnabled)
        return m_schedulable->GetIncompleteWorkCount() == 0;
    return !m_socketThread.IsRunning() && !m_workerThread.GetThread().IsRunning();
}

ConnectParameters UserClient::GetConnectParameters() const
{
    std::lock_guard lock(m_parametersLock);
    return *m_connectParameters;
}

UserInfo UserClient::GetUserInfo() const
{
    std::lock_guard lock(m_userDataLock);
    return *m_userInfo;
}

UserStatus UserClient::GetUserStatus() const
{
    std::lock_guard lock(m_userDataLock);
    return *m_userStatus;
}

ContestRecharge UserClient::GetContestRecharge() const
{
    std::lock_guard lock(m_userDataLock);
    return *m_contestRecharge;
}

UserCurrenciesCredit UserClient::GetCurrencyCredits() const
{
    std::lock_guard lock(m_userDataLock);
    return *m_currencyCredits;
}

std::uint32_t UserClient::GetAccountId() const
{
    std::lock_guard lock(m_userDataLock);
    return m_userInfo->accountId;
}

std::string UserClient::GetUserName() const
{
    std::lock_guard lock(m_parametersLock);
    return *m_userName;
}

std::u16string UserClient::GetNickname() const
{
    std::lock_guard lock(m_userDataLock);
    return m_userInfo->nickname;
}

std::uint32_t UserClient::GetUserInfoByte() const
{
    std::lock_guard lock(m_userDataLock);
    return *m_userInfoByte;
}

// Type 1 comes from m_money; any other type is looked up in a copy of the credits.
std::uint32_t UserClient::GetMoney(std::uint32_t currencyType) const
{
    std::lock_guard lock(m_userDataLock);
    if (currencyType == 1)
        return *m_money;
    const UserCurrenciesCredit credits = *m_currencyCredits;
    return Currency::Find(credits, currencyType).amount;
}

std::uint32_t UserClient::GetMoney2() const
{
    return GetMoney(2);
}

bool UserClient::HasCurrency(const std::string& prizeCode) const
{
    std::lock_guard lock(m_userDataLock);
    return m_currencyCredits->Contains(prizeCode);
}

std::uint32_t UserClient::GetVIP() const
{
    std::lock_guard lock(m_userDataLock);
    return *m_vip;
}

// Maps the drift to 0 to 4: negative or under 70 gives 0, 70–119 gives 1, 120–349 gives 2, 350–699
// gives 3, and 700 or more gives 4. Without a base transceiver it returns 2. For example, a drift
// of 200 gives 2.
std::uint32_t UserClient::GetNetworkQuality() const
{
    if (!m_hasBaseTransceiver)
        return 2;
    const std::int64_t drift = m_keepAliveDrift;
    // keep-alives that come early are as good as it gets
    if (drift < 0)
        return 0;
    const auto late = static_cast<std::uint32_t>(drift);
    // Tested on the untruncated drift: 2^32+5 truncates to 5, yet still gives 4.
    if (drift > 0xFFFFFFFF || late >= 700)
        return 4;
    if (late < 70)
        return 0;
    if (late < 120)
        return 1;
    if (late < 350)
        return 2;
    return 3;
}

// The info is copied out every time, but only the first call after a refill returns true; the
// pending mark is cleared here.
bool UserClient::TakeRefillInfo(RefillInfo& refill)
{
    std::lock_guard lock(m_userDataLock);
    const bool pending = *m_refillPending;
    refill = *m_refillInfo;
    *m_refillPending = false;
    return pending;
}

bool UserClient::RequestThemeList(const std::string& gameName)
{
    return QueueBaseCommand(Command(BaseTransceiver::U2B_REQUEST_THEME_LIST, gameName));
}

bool UserClient::SendRequest26(const std::string& text)
{
    return QueueBaseCommand(Command(BaseTransceiver::U2B_REQUEST_26, text));
}

bool UserClient::SendRequest27(std::uint8_t value, bool flag)
{
    // The flag only picks the command type; the payload is the same for both.
    Command command(flag ? BaseTransceiver::U2B_REQUEST_29 : BaseTransceiver::U2B_REQUEST_27);
    command.Write(std::uint8_t{1});
    command.Write(value);
    return QueueBaseCommand(command);
}

bool UserClient::RequestWebPage(std::uint8_t kind, bool flag)
{
    Command command(BaseTransceiver::U2B_REQUEST_WEB_PAGE);
    command.Write(std::uint8_t{1});
    command.Write(kind);
    command.Write(static_cast<std::uint8_t>(flag ? 1 : 0));
    return QueueBaseCommand(command);
}

bool UserClient::RequestTapjoyState()
{
    return QueueBaseCommand(Command(BaseTransceiver::U2B_REQUEST_TAPJOY_STATE));
}

bool UserClient::RequestDepositValue()
{
    return QueueBaseCommand(Command(BaseTransceiver::U2B_REQUEST_DEPOSIT_VALUE));
}

bool UserClient::RequestLoginCount()
{
    return QueueBaseCommand(Command(BaseTransceiver::U2B_REQUEST_LOGIN_COUNT));
}

bool UserClient::SendRequest39(const std::string& text)
{
    return QueueBaseCommand(Command(BaseTransceiver::U2B_REQUEST_39, text));
}

// Only S_DISCONNECTING and S_STOPPED refuse. Commands queued earlier, even in S_INITIAL, wait in
// the deque, because SendQueued runs only while connected. The trace mutex keeps the two trace
// lines together.
bool UserClient::IsSessionOpen(const char* function) const
{
    // once disconnecting, nothing queued goes out any more
    const std::uint32_t state = State();
    if (state != S_DISCONNECTING && state != S_STOPPED)
        return true;
    std::lock_guard lock(Orrin::Trace::GetMutex());
    TraceHeader("WARNING: %s - %s", function, "Session has ended, command dropped");
    Orrin::Trace::WriteInfo("  state: %u", state);
    return false;
}

// Only game and service entries get the index and envelope checks; base entries go straight to the
// session check. When both checks fail, the message names the invalid index.
bool UserClient::Queue(OutgoingCommand entry)
{
    if (entry.kind != OutgoingCommand::BASE)
    {
        const char* function =
            entry.kind == OutgoingCommand::GAME ? "Vl2::UserClient::QueueGameCommand" : "Vl2::UserClient::QueueServiceCommand";
        // checked here, on the caller's thread: on the socket thread a
        // refusal could only be thrown away
        const bool indexValid = entry.kind != OutgoingCommand::GAME || entry.gameIndex <= MAX_GAME_INDEX;
        if (!indexValid || entry.command.GetContentLength() > BaseTransceiver::MaxEnvelopedContent)
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            TraceHeader("WARNING: %s - %s", function, indexValid ? "Command content is too large" : "Invalid game index");
            Orrin::Trace::WriteInfo("  gameIndex: %u, serviceType: %u, command: %s", entry.gameIndex,
                entry.serviceType, entry.command.ToString());
            return false;
        }
    }
    if (!IsSessionOpen("Vl2::UserClient::Queue"))
        return false;
    {
        std::lock_guard lock(m_queueLock);
        m_outgoing.push_back(std::move(entry));
    }
    m_connectionWait.Wake();
    return true;
}

bool UserClient::QueueBaseCommand(const Command& command)
{
    // A type-0 command is refused here without any trace.
    if (command.GetType() == 0)
        return false;
    return Queue(OutgoingCommand{OutgoingCommand::BASE, 0, 0, command, false});
}

bool UserClient::QueueGameCommand(GameIndex gameIndex, const Command& command)
{
    return Queue(OutgoingCommand{OutgoingCommand::GAME, gameIndex, 0, command, false});
}

bool UserClient::QueuePassCommandToGame(GameIndex gameIndex, const Command& command)
{
    return Queue(OutgoingCommand{OutgoingCommand::GAME, gameIndex, 0, command, true});
}

bool UserClient::QueueServiceCommand(std::uint32_t serviceType, const Command& command)
{
    return Queue(OutgoingCommand{OutgoingCommand::SERVICE, 0, serviceType, command, false});
}

// Diagnostics wait in their own deque, which SendQueued drains after all outgoing commands. A
// diagnostic queued before a command therefore goes out after it in the same drain.
bool UserClient::QueueDiagnostic(GameIndex gameIndex, const std::vector<std::uint32_t>& ticks)
{
    if (gameIndex > MAX_GAME_INDEX || ticks.size() > MaxDiagnosticTicks)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        TraceHeader("WARNING: %s - %s", "Vl2::UserClient::QueueDiagnostic",
            gameIndex > MAX_GAME_INDEX ? "Invalid game index" : "Too many ticks");
        Orrin::Trace::WriteInfo("  gameIndex: %u, ticks: %u", gameIndex, static_cast<std::uint32_t>(ticks.size()));
        return false;
    }
    if (!IsSessionOpen("Vl2::UserClient::QueueDiagnostic"))
        return false;
    {
        std::lock_guard lock(m_queueLock);
        m_diagnostics.push_back(DiagnosticInfo{DiagnosticInfo::GAME_INDEX, gameIndex, ticks});
    }
    m_connectionWait.Wake();
    return true;
}

// shared_from_this needs an existing owning shared_ptr, so this must not run from the constructor.
// The captured reference keeps the session alive until the work runs, and the pool orders the work
// by this session's schedulable.
void UserClient::PostCallback(const std::string& name, std::function<void()> function)
{
    auto work = [self = shared_from_this(), function = std::move(function)] { function(); };
    if (m_threadPoolEnabled)
        Orrin::ThreadPool::SubmitWork(
            name, "IUserClient::OnCommand", std::move(work), Orrin::ThreadPool::Order(&*m_schedulable));
    else
        m_workerThread.Post(std::move(work), name);
}

std::string UserClient::GetName() const
{
    return Orrin::Format("UserClient[%s].SocketThread", GetUserName());
}

// Returns 1 after the step that leaves the state at S_STOPPED, which ends the thread that
// StopThreads joins. Otherwise it pauses and returns 0 for another round.
std::int32_t UserClient::Execute()
{
    MainProcess();
    if (IsStopped())
        return 1;
    WaitForWork();
    return 0;
}

// The stepped flags are cleared so that WaitForWork watches only the connections this step served.
// The mark and frame count taken first are compared afterwards.
void UserClient::MainProcess()
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    const auto before = StepMark();
    const std::uint64_t framesBefore = FramesHandedOut();
    m_steppedLogin = false;
    m_steppedBase = false;
    if (IsConnected())
    {
        // closed as the transmitter closes a connection whose frame it
        // cannot take
        if (m_toBreak.exchange(false))
            m_baseTransceiver->Disconnect();
        SendQueued();
    }
    DoMainProcess();
    // A state reached, a request waiting, or frames taken with more already
    // read: the next step has work without waiting for anything.
    m_stepAgain =
        m_state.HasPending() || StepMark() != before || (FramesHandedOut() != framesBefore && HasWholeFrame());
}

// A step with work left returns at once up to 63 times in a row; the 64th falls through, resets
// the count and waits. The timeout example: with an interval of 20 and 5 left on the reconnect
// deadline, it waits 5. An unarmed deadline keeps 20.
void UserClient::WaitForWork()
{
    if (m_stepAgain && ++m_quickSteps < MaxQuickSteps)
        return;
    m_quickSteps = 0;
    // A reconnect delay shorter than the interval ends the wait on time.
    std::uint32_t timeout = m_pollingInterval;
    const std::uint32_t state = State();
    if (state == S_LOGIN_WAIT_RECONNECT || state == S_BASE_WAIT_RECONNECT)
        if (const auto remaining = m_reconnectWait.Remaining(m_clock()))
            timeout = static_cast<std::uint32_t>(std::min<std::uint64_t>(timeout, *remaining));
    const VlLegacy::Connector* login =
        m_steppedLogin && m_loginTransceiver ? &m_loginTransceiver->GetConnector() : nullptr;
    const VlLegacy::Connector* base = m_steppedBase && m_baseTransceiver ? &m_baseTransceiver->GetConnector() : nullptr;
    m_connectionWait.Wait({login, base}, timeout);
}

// Absent transceivers fill their slots with -1, so creating or dropping one changes the mark.
std::array<std::int64_t, 8> UserClient::StepMark() const
{
    std::array<std::int64_t, 8> mark{State(), -1, -1, -1, -1, -1, -1, -1};
    if (m_loginTransceiver)
    {
        mark[1] = m_loginTransceiver->GetState();
        mark[2] = m_loginTransceiver->GetConnectState();
        mark[3] = m_loginTransceiver->GetTransferState();
    }
    if (m_baseTransceiver)
    {
        mark[4] = m_baseTransceiver->GetState();
        mark[5] = m_baseTransceiver->GetBaseState();
        mark[6] = m_baseTransceiver->IsRegistered() ? 1 : 0;
    }
    mark[7] = m_disconnectReported ? 1 : 0;
    return mark;
}

// The sum of both connectors' counters; MainProcess compares it before and after a step.
std::uint64_t UserClient::FramesHandedOut() const
{
    std::uint64_t frames = 0;
    if (m_loginTransceiver)
        frames += m_loginTransceiver->GetConnector().GetFramesHandedOut();
    if (m_baseTransceiver)
        frames += m_baseTransceiver->GetConnector().GetFramesHandedOut();
    return frames;
}

bool UserClient::HasWholeFrame() const
{
    return (m_loginTransceiver && m_loginTransceiver->GetConnector().HasWholeFrame()) ||
           (m_baseTransceiver && m_baseTransceiver->GetConnector().HasWholeFrame());
}

// Entries are popped one at a time under the lock and sent outside it, so other threads can keep
// queuing. Entries added during the drain go out in the same call, in FIFO order.
void UserClient::SendQueued()
{
    ORRIN_ASSERT(m_baseTransceiver);
    for (;;)
    {
        OutgoingCommand entry;
        {
            std::lock_guard lock(m_queueLock);
            if (m_outgoing.empty())
                break;
            entry = std::move(m_outgoing.front());
            m_outgoing.pop_front();
        }
        switch (entry.kind)
        {
        case OutgoingCommand::BASE:
            m_baseTransceiver->SendCommand(entry.command);
            break;
        case OutgoingCommand::SERVICE:
            if (entry.pass)
                m_baseTransceiver->SendPassCommandToService(entry.serviceType, entry.command);
            else
                m_baseTransceiver->SendCommandToService(entry.serviceType, entry.command);
            break;
        case OutgoingCommand::GAME:
            if (entry.pass)
                m_baseTransceiver->SendPassCommandToGame(entry.gameIndex, entry.command);
            else
                m_baseTransceiver->SendCommandToGame(entry.gameIndex, entry.command);
            break;
        default:
            ORRIN_THROW_NOT_REACHED();
        }
    }
    for (;;)
    {
        DiagnosticInfo diagnostic;
        {
            std::lock_guard lock(m_queueLock);
            if (m_diagnostics.empty())
                break;
            diagnostic = std::move(m_diagnostics.front());
            m_diagnostics.pop_front();
        }
        // QueueDiagnostic pushes only this type, so any other type here fails the assertion.
        ORRIN_ASSERT(DiagnosticInfo::GAME_INDEX == diagnostic.type);
        m_baseTransceiver->SendDiagnosticCommandToGame(std::move(diagnostic));
    }
}
}
