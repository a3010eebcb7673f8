#pragma once

#include "Vl2/ConnectParameters.h"
#include "Vl2/ServiceEvent.h"
#include "Vl2/ThemeInfo.h"
#include "Vl2/UserCurrencies.h"
#include "Vl2/UserRecords.h"
#include "VlLegacy/Clock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vl2
{
class AppStoreModel;
class IGameClient;
class IGameClientCallbacks;
class IServiceClientForUser;

// Why a session's access was denied (GetAccessDenyReason), besides the
// permission types the servers send.
enum AccessDenyReason : std::uint32_t
{
    ACCESS_DENY_UNDEF = 0,
    ACCESS_DENY_NO_BASE = 27, // no transfer, or the base could not be reached
    ACCESS_DENY_BASE_CLOSED_REGISTERING = 28,
};

// Why a session ended (GetDisconnectReason).
enum DisconnectReason : std::uint32_t
{
    DISCONNECT_REASON_CONNECTION_LOST = 5,
    DISCONNECT_REASON_CONNECTION_RESET = 6,
    DISCONNECT_REASON_USER = 24,             // the application called Disconnect
    DISCONNECT_REASON_KICKED = 72,           // the administrator ended the session
    DISCONNECT_REASON_CALLBACK_FAILED = 253, // OnConnected threw
    DISCONNECT_REASON_NEVER_CONNECTED = 254,
};

// What the application hears from a session. Each callback runs on the
// thread its comment names: the session's socket thread
// ("UserClient[<user>].SocketThread") or its worker thread
// ("UserClient[<user>].WorkerThread"). None is called under a session lock.
class IUserClientCallbacks
{
public:
    virtual ~IUserClientCallbacks() = default;

    // Socket thread. A connect to the login or base server failed; retry and
    // delay come preset by the session's retry rules, and the answer decides.
    virtual void OnConnectFailed(bool& retry, std::uint32_t& delayMilliseconds) = 0;
    // Worker thread; the reason is GetAccessDenyReason.
    virtual void OnAccessDenied() = 0;
    // Socket thread. A throw ends the session at once.
    virtual void OnConnected() = 0;
    // Worker thread; the reason is GetDisconnectReason.
    virtual void OnDisconneted() = 0;
    // Worker thread.
    virtual void OnServiceEvent(const std::shared_ptr<ServiceEvent>& event) = 0;
    // Socket thread.
    virtual void OnReceiveThemeList(const std::vector<ThemeInfo>& themes) = 0;
    virtual void OnTapjoyState(bool enabled) = 0;
    virtual void OnReceiveDepositValue(std::uint32_t) {}
    virtual void OnReceiveLoginCount(std::uint32_t) {}
    // Socket thread: the address (or text) of a web page of that kind.
    virtual void OnReplyWebPage(const std::string& /*address*/, std::uint8_t /*kind*/, bool /*flag*/) {}
    // Worker thread. Query result 0 carries the statistics; 2 to 4 are
    // failures without data.
    virtual void OnReplyCareerStats(
        const std::string& /*gameName*/, std::uint32_t /*queryResult*/, const std::vector<unsigned char>& /*data*/)
    {}
};

// The session of one user with the platform: connects to the login server,
// is transferred to a base server, registers there and stays connected until
// Disconnect, a server's end or a failure. Used for one connection only.
//
// Thread-safe: any thread may call any operation.
class IUserClient
{
public:
    // The shared reference's deleter stops the session's threads before it
    // returns: in any state the socket thread's next step gives up a connect
    // or logs a connected session out, which then reports OnDisconneted
    // (reason 24 unless it ended otherwise). Threads that do not stop by
    // themselves are given at most about 20 s; one that still runs then keeps
    // the session's memory until it ends.
    // callbacks must outlive the session. With the thread pool no thread is
    // started and the session is not stepped. The clock drives every
    // time-out, keep-alive and reconnect delay.
    static std::shared_ptr<IUserClient> Create(
        IUserClientCallbacks* callbacks, bool useThreadPool = false, VlLegacy::Clock clock = VlLegacy::DefaultClock());
    // The same, the session holding its callbacks until its threads have
    // ended, so that its deleter never waits, on any thread (the frame loop
    // may drop a session at any moment): the stop is asked for at once and
    // waited for on a thread of the SDK's own, as when the last reference
    // goes on one of the session's threads.
    static std::shared_ptr<IUserClient> Create(std::shared_ptr<IUserClientCallbacks> callbacks,
        bool useThreadPool = false, VlLegacy::Clock clock = VlLegacy::DefaultClock());
    // Stops every session of the process, however it is held, as its deleter
    // would (a connected one logs out and reports its end; joins still
    // waiting fail), and returns once their threads and the threads stopping
    // dropped sessions have ended. For the end of the application's run,
    // before the process tears down what those threads use; not on a
    // session's own thread. A stopped session stays readable, and its
    // deleter has nothing left to wait for.
    static void StopAllSessions();

    virtual ~IUserClient() = default;

    // Once per session, with a user name.
    virtual void Connect(const ConnectParameters& parameters) = 0;
    virtual void Disconnect() = 0;
    // Ends the base connection as a broken stream from the server ends it:
    // no logout is sent, and the session disconnects with the reason
    // DISCONNECT_REASON_CONNECTION_LOST. For an application that finds the
    // server sending more than it can take. Nothing while not connected.
    virtual void BreakConnection() = 0;

    virtual bool IsIdle() const = 0;
    virtual bool IsConnecting() const = 0;
    virtual bool IsConnected() const = 0;
    virtual bool IsDisconnecting() const = 0;
    virtual bool IsStopped() const = 0;
    virtual bool IsActive() const = 0;
    virtual bool IsDone() const = 0;

    virtual ConnectParameters GetConnectParameters() const = 0;
    virtual std::uint32_t GetAccessDenyReason() const = 0;
    virtual std::uint32_t GetDisconnectReason() const = 0;

    virtual UserInfo GetUserInfo() const = 0;
    virtual UserStatus GetUserStatus() const = 0;
    virtual ContestRecharge GetContestRecharge() const = 0;
    virtual UserCurrenciesCredit GetCurrencyCredits() const = 0;
    virtual bool IsAlias() const { return false; }
    virtual std::uint32_t GetAccountId() const = 0;
    virtual std::string GetUserName() const = 0;
    virtual std::u16string GetNickname() const = 0;
    virtual std::uint32_t GetUserInfoByte() const = 0;
    // Currency type 1 is the session's money; others come from the credits.
    virtual std::uint32_t GetMoney(std::uint32_t currencyType) const = 0;
    virtual std::uint32_t GetMoney2() const = 0;
    virtual bool HasCurrency(const std::string& prizeCode) const = 0;
    virtual std::uint32_t GetVIP() const = 0;

    // Requests to the base server, queued and sent while connected; false
    // when nothing was queued.
    virtual bool RequestThemeList(const std::string& gameName) = 0;
    virtual bool SendRequest26(const std::string& text) = 0;
    virtual bool SendRequest27(std::uint8_t value, bool flag) = 0;
    virtual bool RequestWebPage(std::uint8_t kind, bool flag) = 0;
    virtual bool RequestTapjoyState() = 0;
    virtual bool RequestDepositValue() = 0;
    virtual bool RequestLoginCount() = 0;
    virtual bool SendRequest39(const std::string& text) = 0;

    // A game client of this session; it joins a theme with Join. Null
    // callbacks throw; they must outlive the game client.
    virtual std::shared_ptr<IGameClient> CreateGameClient(IGameClientCallbacks* callbacks) = 0;
    // The one service client of that type, made on the first call.
    virtual std::shared_ptr<IServiceClientForUser> CreateServiceClient(std::uint32_t serviceType) = 0;
    // The store model on the finance service, made on the first call.
    virtual std::shared_ptr<AppStoreModel> GetAppStoreModel() = 0;
    // Unbinds the store model and forgets the service clients; clients the
    // application still holds stay usable.
    virtual void ReleaseModels() = 0;

    // 0 (best) to 4 from the base connection's keep-alive timing; 2 without
    // a base connection.
    virtual std::uint32_t GetNetworkQuality() const = 0;
    // Whether a refill offer is pending; copies it out and clears the pending
    // flag.
    virtual bool TakeRefillInfo(RefillInfo& refill) = 0;
};

// The internal side of a session.
class IUserClientConcealed
{
public:
    virtual ~IUserClientConcealed() = default;
    // 1 silences the warning for a session destroyed while connected.
    virtual void SetDestroyAcknowledged(std::int32_t value) = 0;
    // The folder that holds "gamesn.dat"; the current folder by default.
    virtual void SetInstallationFolder(const std::string& folder) = 0;
};
}
