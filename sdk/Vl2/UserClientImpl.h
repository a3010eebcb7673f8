#pragma once

#include "Orrin/Singleton.h"
#include "Orrin/Thread.h"
#include "Orrin/ThreadCheck.h"
#include "Orrin/ThreadGroup.h"
#include "Orrin/ThreadPoolBarriers.h"
#include "Orrin/WorkerThread.h"
#include "Vl2/BaseTransceiver.h"
#include "Vl2/Command.h"
#include "Vl2/GameClient.h"
#include "Vl2/LoginTransceiver.h"
#include "Vl2/SequenceCommandReceiver.h"
#include "Vl2/ServiceClient.h"
#include "Vl2/UserClient.h"
#include "VlLegacy/ConnectionWait.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vl2
{
// The session's connection states, stepped on the socket thread.
enum SessionState : std::uint32_t
{
    S_INITIAL = 0,
    S_LOGIN_CONNECTING = 1,
    S_LOGIN_CHECK_RECONNECT = 2,
    S_LOGIN_WAIT_RECONNECT = 3,
    S_LOGIN_CONNECTED = 4,
    S_LOGIN_CLOSING = 5,
    S_BASE_CONNECTING = 6,
    S_BASE_CHECK_RECONNECT = 7,
    S_BASE_WAIT_RECONNECT = 8,
    S_BASE_TRANSFERING = 9,
    S_BASE_REGISTERING = 10,
    S_BASE_CLOSING = 11,
    S_CONNECTED = 12,
    S_DISCONNECTING = 14,
    S_STOPPED = 15,
};

// The state cell: a request takes effect at the next read, which marks the
// state as entered for that one step.
class SessionStateCell
{
public:
    explicit SessionStateCell(VlLegacy::Clock clock) : m_clock(std::move(clock)) {}

    // Any thread; the last request before a read wins.
    void Request(std::uint32_t state);
    // Once per step, on the socket thread: applies a pending request.
    std::uint32_t Read();
    bool IsEntered() const;
    // Whether a request waits for the next read.
    bool HasPending() const;
    // Milliseconds since the current state was entered.
    std::uint64_t GetTimeInState() const;
    std::uint32_t GetCurrent() const { return m_current.load(); }

private:
    const VlLegacy::Clock m_clock;
    mutable std::recursive_mutex m_lock;
    std::atomic<std::uint32_t> m_current{S_INITIAL};
    std::uint32_t m_requested = S_INITIAL;
    std::uint64_t m_changeTick = 0;
    bool m_pending = true; // the first read enters S_INITIAL
    bool m_entered = false;
    ORRIN_SEQUENCE_CHECKER(m_reader);
};

// A deadline on the session's clock; without one it never expires.
class SessionTimeout
{
public:
    void Reset(std::uint64_t now, std::uint32_t duration)
    {
        m_deadline = now + duration;
        m_armed = true;
    }
    void Clear() { m_armed = false; }
    bool IsExpired(std::uint64_t now) const { return m_armed && now >= m_deadline; }
    // Milliseconds left; none when not armed.
    std::optional<std::uint64_t> Remaining(std::uint64_t now) const
    {
        if (!m_armed)
            return std::nullopt;
        return now >= m_deadline ? 0 : m_deadline - now;
    }

private:
    std::uint64_t m_deadline = 0;
    bool m_armed = false;
};

// One place for a game client, read and written by the socket thread, the
// worker and the application: a reader copies the reference out.
class GameSlot
{
public:
    std::shared_ptr<GameClient> Load() const
    {
        std::lock_guard lock(m_lock);
        return *m_client;
    }
    void Store(std::shared_ptr<GameClient> client)
    {
        std::lock_guard lock(m_lock);
        *m_client = std::move(client);
    }
    std::shared_ptr<GameClient> Take()
    {
        std::lock_guard lock(m_lock);
        return std::exchange(*m_client, nullptr);
    }

private:
    mutable Orrin::CheckedLock<std::mutex> m_lock;
    Orrin::Guarded<std::shared_ptr<GameClient>> m_client{m_lock};
};

// The joins that wait for the base's permit, oldest first. A join holds its
// game client weakly: one the application has let go of has given up, and the
// seat its permit grants is left at once. Permits are matched by theme name.
class PendingJoins
{
public:
    // A session holds at most GameSlotCount games, so no more joins may wait;
    // an application joins one or two themes at a time.
    static constexpr std::size_t MaxWaiting = GameSlotCount;

    struct Join
    {
        std::string themeName;
        std::weak_ptr<GameClient> client;
    };

    // False when MaxWaiting joins of live clients wait already.
    bool Add(const std::string& themeName, const std::shared_ptr<GameClient>& client);
    void Remove(const std::shared_ptr<GameClient>& client);
    // The oldest join of the permit's theme. A refusal without a theme name
    // goes to the oldest join, as the base answers in order.
    std::optional<Join> Take(const std::string& themeName, bool refusal);
    std::vector<Join> TakeAll();

private:
    mutable std::mutex m_lock;
    std::deque<Join> m_joins;
};

class UserClient;

// Runs the deferred stops of sessions whose last reference went on one of
// their own threads, and knows every live session so that the application
// can stop them all at the end of its run.
class UserClientManager : public Orrin::Singleton<UserClientManager, 102>
{
public:
    void CreateThread(const std::string& name, std::function<void()> function);
    // Any thread.
    void Register(const std::shared_ptr<UserClient>& client);
    // See IUserClient::StopAllSessions.
    void StopAll();

private:
    friend class Orrin::Singleton<UserClientManager, 102>;
    UserClientManager();
    ~UserClientManager();

    Orrin::ThreadGroup m_group;
    std::mutex m_sessionsLock;
    std::vector<std::weak_ptr<UserClient>> m_sessions; // m_sessionsLock; the expired go at each Register
};

// The session. Its socket thread steps the connection state machine and sends
// what is queued; its worker thread runs the posted callbacks. Both threads
// share the object, so it lives until they end (see Destroy).
class UserClient : public IUserClient,
                   public IUserClientConcealed,
                   public IBaseCommandHandler,
                   public Orrin::Executable,
                   public std::enable_shared_from_this<UserClient>
{
public:
    // The pass types the session handles itself; the chat room's, the
    // roulette's and the ranking's are their models' PassType.
    static constexpr std::uint8_t PASS_SERVICE_EVENTS = 0;
    static constexpr std::uint8_t PASS_EXPEL = 1;

    // Where a game proclamation goes: the game of a theme id, or every game
    // of a game id.
    static constexpr std::uint32_t PROCLAIM_SCOPE_THEME = 0;
    static constexpr std::uint32_t PROCLAIM_SCOPE_GAME = 1;
    // Where a service announcement goes: every game, every game of a game
    // id, or the game of a theme id.
    static constexpr std::uint32_t ANNOUNCE_SCOPE_ALL = 1;
    static constexpr std::uint32_t ANNOUNCE_SCOPE_GAME = 2;
    static constexpr std::uint32_t ANNOUNCE_SCOPE_THEME = 3;

    // The owner, when given, is the callbacks' and is kept to the end.
    UserClient(IUserClientCallbacks& callbacks, std::shared_ptr<IUserClientCallbacks> callbacksOwner,
        bool useThreadPool, VlLegacy::Clock clock);
    ~UserClient() override;

    UserClient(const UserClient&) = delete;
    UserClient& operator=(const UserClient&) = delete;

    // The deleter of the application's reference: stops the threads, waiting
    // here or, on one of the session's own threads or when the session owns
    // its callbacks, on a new thread.
    static void Destroy(std::shared_ptr<UserClient> userClient);
    // Wraps a new session in the application's reference.
    static std::shared_ptr<IUserClient> Publish(std::shared_ptr<UserClient> client);

    void Connect(const ConnectParameters& parameters) override;
    void Disconnect() override;
    void BreakConnection() override;

    bool IsIdle() const override { return State() == S_INITIAL; }
    bool IsConnecting() const override;
    bool IsConnected() const override { return State() == S_CONNECTED; }
    bool IsDisconnecting() const override { return State() == S_DISCONNECTING; }
    bool IsStopped() const override { return State() == S_STOPPED; }
    bool IsActive() const override { return State() != S_INITIAL && State() != S_STOPPED; }
    bool IsDone() const override;

    ConnectParameters GetConnectParameters() const override;
    std::uint32_t GetAccessDenyReason() const override { return m_accessDenyReason.load(); }
    std::uint32_t GetDisconnectReason() const override { return m_disconnectReason.load(); }

    UserInfo GetUserInfo() const override;
    UserStatus GetUserStatus() const override;
    ContestRecharge GetContestRecharge() const override;
    UserCurrenciesCredit GetCurrencyCredits() const override;
    std::uint32_t GetAccountId() const override;
    std::string GetUserName() const override;
    std::u16string GetNickname() const override;
    std::uint32_t GetUserInfoByte() const override;
    std::uint32_t GetMoney(std::uint32_t currencyType) const override;
    std::uint32_t GetMoney2() const override;
    bool HasCurrency(const std::string& prizeCode) const override;
    std::uint32_t GetVIP() const override;

    bool RequestThemeList(const std::string& gameName) override;
    bool SendRequest26(const std::string& text) override;
    bool SendRequest27(std::uint8_t value, bool flag) override;
    bool RequestWebPage(std::uint8_t kind, bool flag) override;
    bool RequestTapjoyState() override;
    bool RequestDepositValue() override;
    bool RequestLoginCount() override;
    bool SendRequest39(const std::string& text) override;

    std::uint32_t GetNetworkQuality() const override;
    bool TakeRefillInfo(RefillInfo& refill) override;

    std::shared_ptr<IGameClient> CreateGameClient(IGameClientCallbacks* callbacks) override;
    std::shared_ptr<IServiceClientForUser> CreateServiceClient(std::uint32_t serviceType) override;
    std::shared_ptr<AppStoreModel> GetAppStoreModel() override;
    void ReleaseModels() override;

    void SetDestroyAcknowledged(std::int32_t value) override { m_destroyAcknowledged = value; }
    void SetInstallationFolder(const std::string& folder) override;

    // For the game clients: the join waits with the others for its permit
    // and request 18 is queued. A join that cannot go out (too many wait, the
    // session has ended) is reported as failed, and so is every join still
    // waiting when the session stops, in whatever state it stops.
    void RequestJoinGame(std::shared_ptr<GameClient> gameClient, const JoinGameParameters& parameters);
    bool LeaveGame(GameClient* gameClient, std::uint32_t reason);
    // Whether the base reported the service as available.
    bool IsServiceEnabled(std::uint32_t serviceType) const;
    // The handler for commands a game passes with that type.
    void SetPassCommandHandler(std::uint8_t passType, std::function<void(const Command&)> handler);

    // Queues for the socket thread, from any thread; false, with a trace,
    // when the command is not queued: a command of type 0, once the session
    // has ended, a game index the base cannot address, a content too large
    // for its envelope.
    bool QueueBaseCommand(const Command& command);
    bool QueueGameCommand(GameIndex gameIndex, const Command& command);
    bool QueuePassCommandToGame(GameIndex gameIndex, const Command& command);
    bool QueueServiceCommand(std::uint32_t serviceType, const Command& command);
    bool QueueDiagnostic(GameIndex gameIndex, const std::vector<std::uint32_t>& ticks);
    // Runs the function on the worker thread (or in the pool), in posting
    // order, with the session kept alive until it has run.
    void PostCallback(const std::string& name, std::function<void()> function);

    // The base connection's commands, on the socket thread.
    void OnCommand(std::uint8_t type, const unsigned char* content, std::uint16_t length) override;
    void OnReceiveDiagnosticCommand(const DiagnosticInfo& info) override;

    // The socket thread's cycle.
    std::string GetName() const override;
    std::int32_t Execute() override;

private:
    // The base server's commands, one handler each (UserClientCommands.cpp).
    friend struct BaseCommandHandlers;
    friend class UserClientManager;

    struct OutgoingCommand
    {
        enum Kind : std::uint32_t
        {
            BASE = 4,
            SERVICE = 8,
            GAME = 16,
        };
        Kind kind = BASE;
        GameIndex gameIndex = 0;
        std::uint32_t serviceType = 0;
        Command command;
        bool pass = false;
    };

    std::uint32_t State() const { return m_state.GetCurrent(); }
    bool Queue(OutgoingCommand entry);
    // Any thread: the socket thread's next step gives up a connect or logs a
    // connected session out.
    void RequestStop();
    // Stops the threads and fails the joins still waiting; any thread but the
    // socket thread, once or more.
    void WaitToStop();
    void StopThreads(); // m_stopLock held
    void DoConnect();
    void DoDisconnect();

    // The socket thread's pause after a step: none while the step left more
    // to do at once, else until bytes arrive on a connection the step
    // serves, work is queued (Wake), or the polling interval has passed.
    void WaitForWork();
    // What a step may change that lets the next one do more at once: the
    // session's and the transceivers' states.
    std::array<std::int64_t, 8> StepMark() const;
    std::uint64_t FramesHandedOut() const;
    bool HasWholeFrame() const;

    // One step of the socket thread: send what is queued, then step the state
    // machine once.
    void MainProcess();
    void SendQueued();
    void DoMainProcess();
    void DoLoginConnecting(bool entered);
    void DoLoginCheckReconnect();
    void DoLoginWaitReconnect();
    void DoLoginConnected(bool entered);
    void DoLoginClosing();
    void DoBaseConnecting();
    void DoBaseCheckReconnect();
    void DoBaseWaitReconnect();
    void DoBaseTransfering();
    void DoBaseRegistering(bool entered);
    void DoBaseClosing(bool entered);
    void DoConnected(bool entered);
    void DoDisconnecting();
    void GiveUpTransfer();
    void StopAtOnce();
    void ReleaseTransceivers();
    // Step a transceiver and mark its connection as one the next wait watches.
    void StepLogin();
    void StepBase();
    void StepBoth();
    std::int32_t LoginState() const;
    std::int32_t BaseState() const;
    void CloseLogin();
    void CloseBase();
    void SendRegister();

    // Before each call of the application: none is made under a session lock.
    void CheckNoSessionLockHeld() const
    {
        ORRIN_CHECK_NOT_HELD(m_sessionLock);
        ORRIN_CHECK_NOT_HELD(m_parametersLock);
        ORRIN_CHECK_NOT_HELD(m_userDataLock);
        ORRIN_CHECK_NOT_HELD(m_serviceLock);
        ORRIN_CHECK_NOT_HELD(m_passHandlerLock);
    }
    void CallConnectFailed(bool& retry, std::uint32_t& delay);
    void CallAccessDenied(std::uint32_t reason);
    void CallConnected();
    void CallDisconnected();

    void OnUserInfo(const unsigned char* content, std::uint16_t length);
    void OnThemeListPiece(Orrin::MemoryReader& reader);
    void OnCurrencyInfo(Orrin::MemoryReader& reader);
    void OnMoney(Orrin::MemoryReader& reader);
    void OnWebPage(std::uint8_t type, Orrin::MemoryReader& reader);
    void TakeRefill(const RefillInfo& refill, const char* overwritten);
    void SendGameSerial();
    void CallThemeList(const std::vector<ThemeInfo>& themes);

    // Posted handlers, on the worker thread.
    void PermitJoinGame(const PermitJoinGameContent& permit);
    void PermitLeaveGame(bool rejected, std::uint32_t gameIndex, const std::string& themeName);
    void RemoveGameClient(std::uint32_t gameIndex, std::uint32_t reason);
    // Every game client leaves with the reason; a join still waiting fails.
    void RemoveAllGameClients(std::uint32_t reason);
    // Each join still waiting is told once that it failed; any thread.
    void FailWaitingJoins();
    // A seat the base granted to a join nobody waits for any more.
    void LeaveSeat(std::uint32_t gameIndex);
    // Whether a command can still go out; traces the refusal.
    bool IsSessionOpen(const char* function) const;
    void OnGameCommand(std::uint32_t gameIndex, const Command& command);
    void OnGameCommandByThemeId(std::uint32_t themeId, const Command& command);
    void OnPassCommandFromGame(std::uint32_t gameIndex, Command command);
    void OnServiceCommand(std::uint32_t serviceType, const Command& command);
    // The message and admin services' commands for the games' chat clients;
    // a content cut short throws.
    void DeliverChatCommand(std::uint32_t serviceType, const Command& command);
    void OnPassCommandFromService(std::uint32_t serviceType, Command command);
    void DeliverServiceEvents(const Command& command, const char* function);
    void ReplyCareerStats(const std::string& gameName, std::uint8_t result, const std::vector<unsigned char>& data);
    // Direct, on the socket thread.
    void SetServiceState(std::uint32_t serviceType, std::uint32_t state);
    void ReceiveGameProclaim(Orrin::MemoryReader& reader);
    void ReceiveServiceAnnounce(Orrin::MemoryReader& reader);
    void OnReceiveDiagnosticFromGame(std::uint32_t gameIndex, const DiagnosticInfo& info);
    // The game client in the slot, or a trace naming the function; an index
    // the session does not keep is traced too.
    std::shared_ptr<GameClient> FindGameClient(std::uint32_t gameIndex, const char* function) const;
    std::vector<std::shared_ptr<GameClient>> GameClients() const;
    template <typename Callback>
    void CallDirect(const char* failure, std::int32_t value, Callback callback);

    const std::shared_ptr<IUserClientCallbacks> m_callbacksOwner;
    IUserClientCallbacks& m_callbacks;
    const VlLegacy::Clock m_clock;
    const bool m_threadPoolEnabled;

    mutable Orrin::CheckedLock<std::recursive_mutex> m_sessionLock;
    // One stop at a time: the deferred one of a dropped session and the
    // application's StopAllSessions may meet.
    Orrin::CheckedLock<std::mutex> m_stopLock;
    mutable Orrin::CheckedLock<std::recursive_mutex> m_parametersLock;
    mutable Orrin::CheckedLock<std::recursive_mutex> m_userDataLock;

    Orrin::Guarded<ConnectParameters> m_connectParameters{m_parametersLock};
    Orrin::Guarded<std::string> m_userName{m_parametersLock};
    Orrin::Guarded<std::string> m_installationFolder{m_parametersLock}; // empty: the current folder

    // the socket thread's own
    std::uint32_t m_retries = 0;
    std::uint32_t m_pollingInterval = 20;
    bool m_steppedLogin = false;
    bool m_steppedBase = false;
    bool m_stepAgain = false;
    std::uint32_t m_quickSteps = 0;
    SessionTimeout m_reconnectWait;
    SessionTimeout m_transferWait;
    std::unique_ptr<LoginTransceiver> m_loginTransceiver;
    std::unique_ptr<BaseTransceiver> m_baseTransceiver;

    // read by any thread
    std::atomic<bool> m_hasBaseTransceiver{false};
    std::atomic<std::int64_t> m_keepAliveDrift{0};
    std::atomic<std::uint32_t> m_accessDenyReason{ACCESS_DENY_UNDEF};
    std::atomic<std::uint32_t> m_disconnectReason{DISCONNECT_REASON_NEVER_CONNECTED};
    SessionStateCell m_state;
    std::atomic<bool> m_toConnect{false};
    std::atomic<bool> m_toDisconnect{false};
    // set by BreakConnection: the socket thread closes the base connection
    std::atomic<bool> m_toBreak{false};
    // set by the deleter: a session still connecting gives up at once
    std::atomic<bool> m_toStop{false};
    std::atomic<bool> m_disconnectReported{false};
    // set by the stop once the session's threads are gone: nothing posted
    // runs any more
    std::atomic<bool> m_threadsEnded{false};
    std::atomic<std::int32_t> m_destroyAcknowledged{0};

    Orrin::Guarded<UserInfo> m_userInfo{m_userDataLock};
    Orrin::Guarded<std::uint32_t> m_userInfoByte{m_userDataLock, 255u};
    Orrin::Guarded<std::uint32_t> m_money{m_userDataLock, 0u};
    Orrin::Guarded<UserStatus> m_userStatus{m_userDataLock};
    Orrin::Guarded<ContestRecharge> m_contestRecharge{m_userDataLock};
    Orrin::Guarded<UserCurrenciesCredit> m_currencyCredits{m_userDataLock};
    Orrin::Guarded<std::vector<std::vector<std::uint32_t>>> m_userInfoList{m_userDataLock};
    Orrin::Guarded<bool> m_userInfoFlag{m_userDataLock, false};
    Orrin::Guarded<std::uint32_t> m_vip{m_userDataLock, 0u};
    Orrin::Guarded<bool> m_refillPending{m_userDataLock, false};
    Orrin::Guarded<RefillInfo> m_refillInfo{m_userDataLock};

    std::vector<ThemeInfo> m_themes; // the last complete list

    // the socket thread's own
    SequenceCommandReceiver<ThemeInfo, EmptyType> m_themeReceiver;

    PendingJoins m_pendingJoins;
    std::array<GameSlot, GameSlotCount> m_gameClients;

    mutable Orrin::CheckedLock<std::recursive_mutex> m_serviceLock;
    Orrin::Guarded<std::map<std::uint32_t, std::shared_ptr<ServiceClient>>> m_serviceClients{m_serviceLock};
    Orrin::Guarded<std::map<std::uint32_t, std::uint32_t>> m_serviceStates{m_serviceLock};
    Orrin::Guarded<std::shared_ptr<AppStoreModel>> m_appStoreModel{m_serviceLock};

    mutable Orrin::CheckedLock<std::mutex> m_passHandlerLock;
    Orrin::Guarded<std::map<std::uint8_t, std::function<void(const Command&)>>> m_passHandlers{m_passHandlerLock};

    std::mutex m_queueLock;
    std::deque<OutgoingCommand> m_outgoing;
    std::deque<DiagnosticInfo> m_diagnostics;

    std::optional<Orrin::ThreadPool::Schedulable> m_schedulable; // with the thread pool only
    VlLegacy::ConnectionWait m_connectionWait;
    Orrin::Thread m_socketThread;
    mutable Orrin::WorkerThread m_workerThread; // mutable: its thread is read by the state tests

    ORRIN_SEQUENCE_CHECKER(m_onSocketThread);
    ORRIN_SEQUENCE_CHECKER(m_onWorker);
};
}
