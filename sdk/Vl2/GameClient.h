#pragma once

#include "Orrin/ThreadCheck.h"
#include "Vl2/BaseTransceiver.h"
#include "Vl2/Command.h"
#include "Vl2/DiagnosticInfo.h"
#include "Vl2/GamePassChannel.h"
#include "Vl2/ThemeChat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vl2
{
class IUserClient;
class UserClient;
class IChatClient;
class ChatClient;
class ChatroomModel;
class RankingModel;
class RouletteModel;

// The base server's answer to a join (UserJoinGameResult); JoinResultName
// gives the names.
enum UserJoinGameResult : std::uint32_t
{
    USER_JOIN_GAME_SUCCESS = 0,
    USER_JOIN_GAME_THEME_IS_FULL = 30,
    USER_JOIN_GAME_UNJOINED = 254,
    USER_JOIN_GAME_UNDEF = 255,
};
std::string JoinResultName(std::uint32_t result);

// Why a game client left (one byte on the wire). The server and the session
// give further values.
enum LeaveGameReason : std::uint32_t
{
    LEAVE_GAME_PERMITTED = 0,       // the base permitted a leave that Leave asked for
    LEAVE_GAME_DISCONNECTED = 3,    // the game or the base connection went away
    LEAVE_GAME_KICKED = 4,          // the administrator ended the session
    LEAVE_GAME_USER_DISCONNECT = 7, // the application disconnected the session
    LEAVE_GAME_REQUESTED = 62,      // what Leave sends
    LEAVE_GAME_NOT_LEFT = 254,
    LEAVE_GAME_NONE_REQUESTED = 255,
};

inline constexpr std::uint16_t INVALID_GAME_ID = 0xFFFF;
inline constexpr std::uint32_t INVALID_THEME_ID = 0xFFFFFFFF;
// The game slots a session keeps; the base may name indexes up to
// MAX_GAME_INDEX, of which only these are taken.
inline constexpr GameIndex GameSlotCount = 8;

struct JoinGameParameters
{
    std::uint32_t m_contry = 0; // one byte on the wire
    std::uint32_t m_phase = 0;  // one byte on the wire
    std::uint32_t m_number = 0;
};

// The answer to a currency exchange (BaseTransceiver::B2U_EXCHANGE_REPLY).
struct ExchangeReply
{
    std::uint32_t result = 0; // one byte on the wire
    std::uint32_t appDefinedReason = 0;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    std::uint32_t sourceAmount = 0;
    std::uint32_t targetAmount = 0;
    std::uint32_t themeId = 0;
};
void Serialize(Orrin::MemoryWriter& writer, const ExchangeReply& reply);
// On failure the reply is left as it was.
void Deserialize(Orrin::MemoryReader& reader, ExchangeReply& reply);

// The base server's answer to a join request (base command 18).
struct PermitJoinGameContent
{
    std::uint32_t result = USER_JOIN_GAME_UNDEF; // one byte on the wire
    std::uint32_t gameIndex = 0;
    std::uint32_t themeId = 0;
    std::string themeName;
    std::u16string themeTitle;
};
// On failure the permit is left as it was.
void Deserialize(Orrin::MemoryReader& reader, PermitJoinGameContent& permit);

// What the application hears from its game client, on the session's worker
// thread; but OnLeft after the application's own Disconnect runs on the thread
// that disconnects, and OnJoinFailed of a join made once the session is gone
// on the joining thread.
class IGameClientCallbacks
{
public:
    virtual ~IGameClientCallbacks() = default;
    virtual void OnJoined() = 0;
    // The reason is GetJoinResult.
    virtual void OnJoinFailed() = 0;
    // The reason is GetLeaveReason.
    virtual void OnLeft() = 0;
    virtual void OnCurrencyExchange(const ExchangeReply& reply) = 0;
    virtual void OnCommand(const Command& command) = 0;
};

// The user's seat in one game (a theme) of the base server. Joins once; a
// left or failed client is not reused.
class IGameClient
{
public:
    virtual ~IGameClient() = default;

    // Empty once the session is gone.
    virtual std::shared_ptr<IUserClient> GetUserClient() const = 0;
    virtual std::uint16_t GetGameId() const = 0;
    virtual std::uint32_t GetThemeId() const = 0;
    virtual std::string GetThemeName() const = 0;
    virtual std::u16string GetThemeTitle() const = 0;
    virtual bool IsJoined() const = 0;
    virtual bool IsLeft() const = 0;
    // -1 until joined.
    virtual std::int32_t GetGameIndex() const = 0;
    virtual std::uint32_t GetJoinResult() const = 0;
    virtual std::uint32_t GetLeaveReason() const = 0;

    // Throws "Invalid operation" when called a second time.
    virtual void Join(const std::string& themeName, const JoinGameParameters& parameters) = 0;
    virtual void Leave() = 0;
    // Made on the first call and kept for the client's life. The models reach
    // this client through weak references: kept after it is gone, they send
    // nothing and say so.
    virtual std::shared_ptr<IChatClient> GetChatClient() = 0;
    virtual std::shared_ptr<ChatroomModel> GetChatroomModel() = 0;
    virtual std::shared_ptr<RouletteModel> GetRouletteModel() = 0;
    // The model's start-up request goes out when the client is joined: at
    // once, or when the join completes.
    virtual std::shared_ptr<RankingModel> GetRankingModel() = 0;
    // Throws for a negative amount or one above the balance of source.
    virtual void ExchangeCurrency(std::uint32_t source, std::uint32_t target, std::int32_t amount) = 0;
    virtual void ExchangeAllCurrency(std::uint32_t source, std::uint32_t target) = 0;
    // Sent only while joined; a content of more than 2048 bytes throws.
    virtual void SendCommand(const Command& command) = 0;
};

// The session's side of a game client.
class IGameClientConcealed
{
public:
    virtual ~IGameClientConcealed() = default;
    // 2 silences the "Join game failed" trace.
    virtual void SetTraceMode(std::int32_t mode) = 0;
    virtual void SetDiagnosticHandler(std::function<void(const DiagnosticInfo&)> handler) = 0;
    virtual void SendDiagnostic(const std::vector<std::uint32_t>& ticks) = 0;
    virtual void OnReceiveDiagnostic(const DiagnosticInfo& info) = 0;
};

class GameClient : public IGameClient,
                   public IGameClientConcealed,
                   public IGamePassChannel,
                   public std::enable_shared_from_this<GameClient>
{
public:
    enum State : std::uint32_t
    {
        STATE_INITIAL = 0,
        STATE_JOINING = 1,
        STATE_JOIN_FAILED = 2,
        STATE_JOINED = 3,
        STATE_LEAVING = 4,
        STATE_LEFT = 5,
    };

    static constexpr std::uint32_t MaxContentLength = 2048;

    // The callbacks must outlive the client.
    GameClient(std::weak_ptr<UserClient> userClient, IGameClientCallbacks& callbacks);

    std::shared_ptr<IUserClient> GetUserClient() const override;
    std::uint16_t GetGameId() const override { return m_gameId; }
    std::uint32_t GetThemeId() const override { return m_themeId; }
    std::string GetThemeName() const override;
    std::u16string GetThemeTitle() const override;
    bool IsJoined() const override { return m_state == STATE_JOINED; }
    bool IsLeft() const override { return m_state == STATE_LEFT; }
    std::int32_t GetGameIndex() const override { return m_gameIndex; }
    std::uint32_t GetJoinResult() const override { return m_joinResult; }
    std::uint32_t GetLeaveReason() const override { return m_leaveReason; }

    void Join(const std::string& themeName, const JoinGameParameters& parameters) override;
    void Leave() override;
    // Attached to the game's system messages when made.
    std::shared_ptr<IChatClient> GetChatClient() override;
    // Attached to the game's system messages when made.
    std::shared_ptr<ChatroomModel> GetChatroomModel() override;
    std::shared_ptr<RouletteModel> GetRouletteModel() override;
    std::shared_ptr<RankingModel> GetRankingModel() override;
    void ExchangeCurrency(std::uint32_t source, std::uint32_t target, std::int32_t amount) override;
    void ExchangeAllCurrency(std::uint32_t source, std::uint32_t target) override;
    void SendCommand(const Command& command) override;

    void SetTraceMode(std::int32_t mode) override { m_traceMode = mode; }
    void SetDiagnosticHandler(std::function<void(const DiagnosticInfo&)> handler) override;
    void SendDiagnostic(const std::vector<std::uint32_t>& ticks) override;
    void OnReceiveDiagnostic(const DiagnosticInfo& info) override;

    // The models' channel to the game: queued only while the game is joined.
    PassSendOutcome SendPassCommand(const Command& passCommand) override;

    // Called by the session, on its worker thread unless said otherwise.
    void Expel(std::uint32_t reason);
    void OnJoinedGame(const PermitJoinGameContent& permit);
    // A join the session could not complete (a slot taken, an index it does
    // not keep, a newer join, the session's end): reported as failed.
    void OnJoinDropped(std::uint32_t result);
    void OnLeftGame(std::uint32_t reason);
    void OnCommand(const Command& command);
    void OnCurrencyExchange(const ExchangeReply& reply);
    // On the thread that disconnects: a joined client leaves with reason 7.
    void OnUserDisconnect();
    // A system announcement for this game, to every receiver still attached.
    void OnSystemMessage(const ThemeChat& chat);
    // The chat client and the chat-room model attach themselves here.
    void AttachSystemMessageReceiver(std::weak_ptr<ISystemMessageReceiver> receiver);
    // The models made so far (empty when not), for the session's delivery.
    std::shared_ptr<RankingModel> FindRankingModel() const;
    std::shared_ptr<RouletteModel> FindRouletteModel() const;
    std::shared_ptr<ChatroomModel> FindChatroomModel() const;
    std::shared_ptr<ChatClient> FindChatClient() const;
    std::uint32_t GetRequestedLeaveReason() const { return m_requestedLeaveReason; }
    std::uint32_t GetState() const { return m_state; }

private:
    // Stores next when the state is expected; answers the state found.
    std::uint32_t CompareAndSet(std::uint32_t expected, std::uint32_t next);
    std::shared_ptr<UserClient> Owner() const;
    std::string TraceName() const;
    void WarnState(const char* function, const char* text, std::uint32_t state) const;
    void QueueExchange(std::uint32_t source, std::uint32_t target, std::uint32_t amount);
    // The ranking model's start-up request, once, when the model is made and
    // the join has an outcome: a game not joined refuses it with a trace.
    void SendRankingStart();
    // The receiver in the slot, or one made now and attached to the game's
    // system messages.
    template <typename Receiver, typename Make>
    std::shared_ptr<Receiver> MakeAttached(Orrin::Guarded<std::shared_ptr<Receiver>>& slot, Make make);

    const std::weak_ptr<UserClient> m_userClient;
    IGameClientCallbacks& m_callbacks;

    mutable Orrin::CheckedLock<std::recursive_mutex> m_stateLock;
    std::atomic<std::uint32_t> m_state{STATE_INITIAL};
    std::atomic<std::int32_t> m_gameIndex{-1};
    std::atomic<std::uint16_t> m_gameId{INVALID_GAME_ID};
    std::atomic<std::uint32_t> m_themeId{INVALID_THEME_ID};
    Orrin::Guarded<std::string> m_themeName{m_stateLock};
    Orrin::Guarded<std::u16string> m_themeTitle{m_stateLock};
    std::atomic<std::uint32_t> m_joinResult{USER_JOIN_GAME_UNJOINED};
    std::atomic<std::uint32_t> m_leaveReason{LEAVE_GAME_NOT_LEFT};
    std::atomic<std::uint32_t> m_requestedLeaveReason{LEAVE_GAME_NONE_REQUESTED};
    std::atomic<std::int32_t> m_traceMode{0};

    Orrin::CheckedLock<std::mutex> m_handlerLock;
    Orrin::Guarded<std::function<void(const DiagnosticInfo&)>> m_diagnosticHandler{m_handlerLock};
    Orrin::Guarded<std::vector<std::weak_ptr<ISystemMessageReceiver>>> m_systemReceivers{m_handlerLock};

    // The session's worker delivers to the models while the application may
    // be making them.
    mutable Orrin::CheckedLock<std::mutex> m_modelLock;
    Orrin::Guarded<std::shared_ptr<RankingModel>> m_rankingModel{m_modelLock};
    Orrin::Guarded<bool> m_rankingStartPending{m_modelLock, false};
    Orrin::Guarded<std::shared_ptr<RouletteModel>> m_rouletteModel{m_modelLock};
    Orrin::Guarded<std::shared_ptr<ChatroomModel>> m_chatroomModel{m_modelLock};
    Orrin::Guarded<std::shared_ptr<ChatClient>> m_chatClient{m_modelLock};

    ORRIN_SEQUENCE_CHECKER(m_onSessionWorker);
};
}
