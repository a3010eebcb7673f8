/*
 * Tracks one game join of a user client through the states INITIAL, JOINING, JOINED or
 * JOIN_FAILED, LEAVING and LEFT. Each state change is made under the state lock, either by
 * CompareAndSet or by an equivalent locked step. The application calls Join, Leave, SendCommand
 * and the exchange methods, which reach the game through the owning UserClient, held weakly.
 * OnJoinedGame, Expel, OnCommand and OnCurrencyExchange are checked to run in the session worker's
 * sequence, and the On methods report to IGameClientCallbacks. Models and chat objects are made
 * lazily under the model lock, and a ranking start is held back until the join has an outcome.
 */
#include "Vl2/GameClient.h"

#include "Orrin/CurrentException.h"
#include "Orrin/Exception.h"
#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Format.h"
#include "Orrin/ThreadCheck.h"
#include "Orrin/Trace.h"
#include "Vl2/ChatClient.h"
#include "Vl2/ChatroomModel.h"
#include "Vl2/RankingModel.h"
#include "Vl2/RouletteModel.h"
#include "Vl2/UserClientImpl.h"

#include <limits>

namespace Vl2
{
namespace
{
struct ResultName
{
    std::uint32_t value;
    const char* name;
};

// Known join results by value. A value not listed here is named by JoinResultName as a number.
constexpr ResultName JoinResultNames[] = {
    {0, "USER_JOIN_GAME_SUCCESS"},
    {10, "USER_JOIN_GAME_INVALID_THEME_NAME"},
    {11, "USER_JOIN_GAME_THEME_NOT_ACTIVE"},
    {12, "USER_JOIN_GAME_GAME_SERVER_TIMEOUT"},
    {13, "USER_JOIN_GAME_USER_IP_NOT_ALLOWED"},
    {14, "USER_JOIN_GAME_VERSION_NOT_MATCHED"},
    {15, "USER_JOIN_GAME_USER_ALREADY_JOINED"},
    {16, "USER_JOIN_GAME_CANNOT_JOIN_MORE_GAMES"},
    {17, "USER_JOIN_GAME_TEMPORARY_NOT_ALLOW"},
    {18, "USER_JOIN_GAME_PREPARING_SHUTDOWN"},
    {20, "USER_JOIN_GAME_INVALID_THEME_IP"},
    {30, "USER_JOIN_GAME_THEME_IS_FULL"},
    {31, "USER_JOIN_GAME_USER_IS_DUPLICATE"},
    {32, "USER_JOIN_GAME_GAME_SERVER_IS_SHUTTINGDOWN"},
    {33, "USER_JOIN_GAME_GAME_SERVER_HAS_EXCEPTION"},
    {34, "USER_JOIN_GAME_GAME_SERVER_BAD_REJECTION"},
    {35, "USER_JOIN_GAME_VALIDATION_TIMEOUT"},
    {80, "USER_JOIN_GAME_REJECTED"},
    {81, "USER_JOIN_GAME_MONEY_IS_BELOW_MINIMUM"},
    {82, "USER_JOIN_GAME_MONEY_IS_ABOVE_MAXIMUM"},
    {83, "USER_JOIN_GAME_LEVEL_IS_BELOW_MINIMUM"},
    {84, "USER_JOIN_GAME_LEVEL_IS_ABOVE_MAXIMUM"},
    {85, "USER_JOIN_GAME_REPEATED_DISCONNECT"},
    {89, "USER_JOIN_GAME_GUILD_CONTEST_HAS_NO_GUILD"},
    {90, "USER_JOIN_GAME_GUILD_CONTEST_AUDIT"},
    {254, "USER_JOIN_GAME_UNJOINED"},
    {255, "USER_JOIN_GAME_UNDEF"},
};

void Header(const char* header, const char* function, const char* text)
{
    Orrin::Trace::WriteWarning(header, function, text);
}
}

// Searches the table linearly. Worked: 12 gives "USER_JOIN_GAME_GAME_SERVER_TIMEOUT", while 7
// gives "7 (unknown value)".
std::string JoinResultName(std::uint32_t result)
{
    for (const ResultName& entry : JoinResultNames)
        if (entry.value == result)
            return entry.name;
    return Orrin::Format("%u (unknown value)", result);
}

void Serialize(Orrin::MemoryWriter& writer, const ExchangeReply& reply)
{
    // The result goes out as one byte, followed by six 32-bit words in the order Deserialize reads
    // them.
    writer.WriteUint8(static_cast<std::uint8_t>(reply.result));
    for (std::uint32_t value :
        {reply.appDefinedReason, reply.source, reply.target, reply.sourceAmount, reply.targetAmount, reply.themeId})
        writer.WriteUint32(value);
}

void Deserialize(Orrin::MemoryReader& reader, ExchangeReply& reply)
{
    // Fields are read into a local and assigned to the reply only after all seven reads complete.
    ExchangeReply read;
    read.result = reader.ReadUint8();
    read.appDefinedReason = reader.ReadUint32();
    read.source = reader.ReadUint32();
    read.target = reader.ReadUint32();
    read.sourceAmount = reader.ReadUint32();
    read.targetAmount = reader.ReadUint32();
    read.themeId = reader.ReadUint32();
    reply = read;
}

void Deserialize(Orrin::MemoryReader& reader, PermitJoinGameContent& permit)
{
    // Wire order: a one-byte result, the 32-bit game index and theme id, then the theme name and
    // title in Orrin's encoding.
    PermitJoinGameContent read;
    read.result = reader.ReadUint8();
    read.gameIndex = reader.ReadUint32();
    read.themeId = reader.ReadUint32();
    Orrin::Deserialize(reader, read.themeName);
    Orrin::Deserialize(reader, read.themeTitle);
    permit = std::move(read);
}

GameClient::GameClient(std::weak_ptr<UserClient> userClient, IGameClientCallbacks& callbacks)
    : m_userClient(std::move(userClient)), m_callbacks(callbacks)
{}

std::shared_ptr<IUserClient> GameClient::GetUserClient() const
{
    return Owner();
}

std::shared_ptr<UserClient> GameClient::Owner() const
{
    return m_userClient.lock();
}

std::string GameClient::GetThemeName() const
{
    // the state lock is taken before the tracer lock, never after it
    ORRIN_CHECK_NOT_HELD(Orrin::Trace::GetMutex());
    std::lock_guard lock(m_stateLock);
    return *m_themeName;
}

std::u16string GameClient::GetThemeTitle() const
{
    std::lock_guard lock(m_stateLock);
    return *m_themeTitle;
}

std::string GameClient::TraceName() const
{
    const std::string name = GetThemeName();
    return name.empty() ? "0.0.0.0" : name;
}

void GameClient::WarnState(const char* function, const char* text, std::uint32_t state) const
{
    const std::string name = TraceName(); // before the tracer lock: never the other way round
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Header("WARNING: %s - %s", function, text);
    Orrin::Trace::WriteInfo("  themeName: %s, state: %u", name, state);
}

// Returns the state it found rather than a flag; the caller won only when that equals expected.
// For example, a second Join finds JOINING instead of INITIAL and throws.
std::uint32_t GameClient::CompareAndSet(std::uint32_t expected, std::uint32_t next)
{
    std::lock_guard lock(m_stateLock);
    const std::uint32_t found = m_state;
    if (found == expected)
        m_state = next;
    return found;
}

void GameClient::Join(const std::string& themeName, const JoinGameParameters& parameters)
{
    if (CompareAndSet(STATE_INITIAL, STATE_JOINING) != STATE_INITIAL)
    {
        const std::string name = TraceName();
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("FAIL: %s - %s", "Vl2::GameClient::Join", "A GameClient can not join more than once");
        Orrin::Trace::WriteInfo("  themeName: %s", name);
        ORRIN_THROW_INVALID_OPERATION();
    }
    {
        // Stored before the request goes out, so every trace from here on names the theme.
        std::lock_guard lock(m_stateLock);
        *m_themeName = themeName;
    }
    const std::shared_ptr<UserClient> owner = Owner();
    if (!owner)
    {
        // the session is gone: the join can never be answered
        OnJoinDropped(USER_JOIN_GAME_UNDEF);
        return;
    }
    try
    {
        // shared_from_this requires that the client is already owned by a shared_ptr.
        owner->RequestJoinGame(shared_from_this(), parameters);
    }
    catch (...) // whatever the request throws, nothing went out: the client may join again, and the caller hears it
    {
        CompareAndSet(STATE_JOINING, STATE_INITIAL);
        throw;
    }
}

void GameClient::OnJoinedGame(const PermitJoinGameContent& permit)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    // Game and theme ids stay invalid until the first join outcome, so a second permit would trip
    // these checks.
    ORRIN_ASSERT(INVALID_GAME_ID == m_gameId);
    ORRIN_ASSERT(INVALID_THEME_ID == m_themeId);
    m_joinResult = permit.result;
    // The game id is the theme id's ten-thousands part. Worked: theme 120034 gives game 12.
    m_gameId = static_cast<std::uint16_t>(permit.themeId / 10000);
    m_themeId = permit.themeId;
    {
        std::lock_guard lock(m_stateLock);
        *m_themeTitle = permit.themeTitle;
    }
    if (permit.result == USER_JOIN_GAME_SUCCESS)
    {
        {
            std::lock_guard lock(m_stateLock);
            // the check's text is its message
            // clang-format off
            ORRIN_ASSERT(( m_themeName->empty() ) || ( *m_themeName == permit.themeName ));
            // clang-format on
            *m_themeName = permit.themeName;
        }
        // The index goes out with the state: a thread that sees the client
        // joined sends to its game, never to an index not yet set.
        std::uint32_t found = STATE_JOINING;
        {
            std::lock_guard lock(m_stateLock);
            found = m_state;
            if (found == STATE_JOINING)
            {
                m_gameIndex = static_cast<std::int32_t>(permit.gameIndex);
                m_state = STATE_JOINED;
            }
        }
        // Something moved the state off JOINING first. The index stays unset, and neither the
        // ranking start nor OnJoined happens.
        if (found != STATE_JOINING)
        {
            WarnState("Vl2::GameClient::OnJoinedGame", "State is not JOINING", found);
            return;
        }
        // The state is now JOINED, so a ranking start held back during the join goes out before
        // the application hears of the join.
        SendRankingStart();
        // OnJoined runs after the state lock is released. If it throws, the exception is traced
        // here instead of reaching the session worker.
        const Orrin::ExceptionCatcher catcher([this] { m_callbacks.OnJoined(); });
        if (catcher.IsCaught())
        {
            const std::string name = TraceName();
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Header("WARNING: %s - %s", "Vl2::GameClient::OnJoinedGame", "Callbacks OnJoined() throws");
            Orrin::Trace::WriteInfo("  themeName: %s", name);
        }
        return;
    }
    OnJoinDropped(permit.result);
}

void GameClient::OnJoinDropped(std::uint32_t result)
{
    // Reached both from a refused permit and from Join when the session is gone, and only the
    // first outcome of a join counts. The warning names OnJoinedGame in either case.
    const std::uint32_t found = CompareAndSet(STATE_JOINING, STATE_JOIN_FAILED);
    if (found != STATE_JOINING)
    {
        WarnState("Vl2::GameClient::OnJoinedGame", "State is not JOINING", found);
        return;
    }
    m_joinResult = result;
    // JOIN_FAILED is past JOINING, so a pending ranking start is released here too.
    SendRankingStart();
    // Trace mode 2 suppresses only this failure line; the callback below still runs.
    if (m_traceMode != 2)
    {
        const std::string name = TraceName();
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("WARNING: %s - %s", "Vl2::GameClient::OnJoinedGame", "Join game failed");
        Orrin::Trace::WriteInfo("  themeName: %s, result: %s", name, JoinResultName(result));
    }
    const Orrin::ExceptionCatcher catcher([this] { m_callbacks.OnJoinFailed(); });
    if (catcher.IsCaught())
    {
        const std::string name = TraceName();
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("WARNING: %s - %s", "Vl2::GameClient::OnJoinedGame", "Callbacks OnJoinFailed() throws");
        Orrin::Trace::WriteInfo("  themeName: %s", name);
    }
}

void GameClient::Leave()
{
    // Only a joined client starts leaving. The game is left once the session confirms it through
    // OnLeftGame.
    const std::uint32_t found = CompareAndSet(STATE_JOINED, STATE_LEAVING);
    if (found == STATE_JOINED)
    {
        if (const std::shared_ptr<UserClient> owner = Owner())
            owner->LeaveGame(this, LEAVE_GAME_REQUESTED);
        return;
    }
    // No warning is given once Expel has recorded a reason, so a Leave that follows an expulsion
    // stays quiet.
    if (m_requestedLeaveReason == LEAVE_GAME_NONE_REQUESTED)
        WarnState("Vl2::GameClient::Leave", "State is not JOINED, call Leave() twice.", found);
}

void GameClient::Expel(std::uint32_t reason)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    const std::uint32_t found = CompareAndSet(STATE_JOINED, STATE_LEAVING);
    if (found == STATE_JOINED)
    {
        // Recorded so that OnLeftGame accepts this reason as requested instead of tracing an early
        // leave.
        m_requestedLeaveReason = reason;
        if (const std::shared_ptr<UserClient> owner = Owner())
            owner->LeaveGame(this, reason);
        return;
    }
    // Only a repeated Expel warns. The first Expel that finds the client not JOINED has no reason
    // recorded yet, so it stays silent.
    if (m_requestedLeaveReason != LEAVE_GAME_NONE_REQUESTED)
        WarnState("Vl2::GameClient::Expel", "State is not JOINED, call Expel() twice.", found);
}

void GameClient::OnUserDisconnect()
{
    // A disconnect needs no reply from the game: from JOINED the client is left at once, and in
    // any other state nothing happens.
    if (CompareAndSet(STATE_JOINED, STATE_LEAVING) == STATE_JOINED)
        OnLeftGame(LEAVE_GAME_USER_DISCONNECT);
}

void GameClient::OnLeftGame(std::uint32_t reason)
{
    {
        std::unique_lock lock(m_stateLock);
        const std::uint32_t state = m_state;
        if (state == STATE_LEFT)
        {
            const std::string name = TraceName();
            std::lock_guard traceLock(Orrin::Trace::GetMutex());
            Header("WARNING: %s - %s", "Vl2::GameClient::OnLeftGame", "State is already LEFT");
            Orrin::Trace::WriteInfo("  themeName: %s, leaveGameReason: %u", name, reason);
            return;
        }
        // PERMITTED and USER_DISCONNECT are always expected, and any other reason only when Expel
        // recorded it. Worked: after Expel(r), OnLeftGame(r) in state LEAVING traces nothing, but
        // a reason nobody asked for gets the info line.
        if (reason != LEAVE_GAME_PERMITTED && reason != LEAVE_GAME_USER_DISCONNECT && reason != m_requestedLeaveReason)
        {
            const std::string name = TraceName();
            std::lock_guard traceLock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteInfo(
                "INFO: %s - %s", "Vl2::GameClient::OnLeftGame", "User leave game before he/she requested");
            Orrin::Trace::WriteInfo(
                "  themeName: %s, state: %u, reason: %d", name, state, static_cast<std::int32_t>(reason));
        }
        else if (state != STATE_LEAVING)
            WarnState("Vl2::GameClient::OnLeftGame", "User request to leave, but state is not LEAVING", state);
        // LEFT is set whatever was traced above. A later call only warns and returns.
        m_state = STATE_LEFT;
    }
    // Written after the state lock is released and before OnLeft runs, so the callback can read
    // it.
    m_leaveReason = reason;
    const Orrin::ExceptionCatcher catcher([this] { m_callbacks.OnLeft(); });
    if (catcher.IsCaught())
    {
        const std::string name = TraceName();
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("WARNING: %s - %s", "Vl2::GameClient::OnLeftGame", "Callbacks OnLeft throws");
        Orrin::Trace::WriteInfo("  themeName: %s, leaveGameReason: %u", name, reason);
    }
}

void GameClient::SendCommand(const Command& command)
{
    // Commands for a game that is not joined, or no longer joined, are dropped without a trace.
    if (m_state != STATE_JOINED)
        return;
    // Content that is too large throws after tracing, and nothing is queued.
    if (command.GetContentLength() > MaxContentLength)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteInfo("Command content is too large");
        Orrin::Trace::WriteInfo("  command: %s", command.ToString());
        ORRIN_THROW_INVALID_OPERATION();
    }
    if (const std::shared_ptr<UserClient> owner = Owner())
        owner->QueueGameCommand(static_cast<GameIndex>(m_gameIndex.load()), command);
}

void GameClient::OnCommand(const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    if (m_state != STATE_JOINED)
        return; // a command for a game not (or no longer) joined
    try
    {
        m_callbacks.OnCommand(command);
    }
    catch (...) // the application's callback may throw anything; the session goes on
    {
        const std::string name = TraceName();
        const std::string caught = Orrin::CurrentExceptionText();
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("FAIL: %s - %s", "Vl2::GameClient::OnCommand", "IGameClientCallbacks::OnCommand() throws");
        Orrin::Trace::WriteInfo("  themeName: %s, command: %s", name, command.ToString());
        Orrin::Trace::WriteInfo("  exception: %s", caught);
    }
}

void GameClient::OnCurrencyExchange(const ExchangeReply& reply)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    // Unlike OnCommand, this forwards the reply whatever the state, and a throw from the callback
    // reaches the caller.
    m_callbacks.OnCurrencyExchange(reply);
}

void GameClient::ExchangeCurrency(std::uint32_t source, std::uint32_t target, std::int32_t amount)
{
    // a negative amount would go out as a huge unsigned one
    ORRIN_CHECK(amount >= 0);
    const std::shared_ptr<UserClient> owner = Owner();
    ORRIN_CHECK(owner);
    // Both sides are compared as 64-bit signed values, so the unsigned balance is not narrowed.
    // For example, a balance of 3,000,000,000 stays larger than any int32 amount.
    ORRIN_CHECK(static_cast<std::int64_t>(amount) <= static_cast<std::int64_t>(owner->GetMoney(source)));
    QueueExchange(source, target, static_cast<std::uint32_t>(amount));
}

void GameClient::ExchangeAllCurrency(std::uint32_t source, std::uint32_t target)
{
    const std::shared_ptr<UserClient> owner = Owner();
    ORRIN_CHECK(owner);
    // The balance read at this moment is the amount sent, even when it is 0.
    QueueExchange(source, target, owner->GetMoney(source));
}

void GameClient::QueueExchange(std::uint32_t source, std::uint32_t target, std::uint32_t amount)
{
    // Payload order is source, target, amount, then the theme id, which is still invalid before a
    // join.
    Command command(BaseTransceiver::U2B_EXCHANGE_CURRENCY);
    command.Write(source);
    command.Write(target);
    command.Write(amount);
    command.Write(m_themeId.load());
    if (const std::shared_ptr<UserClient> owner = Owner())
        owner->QueueBaseCommand(command);
}

void GameClient::SetDiagnosticHandler(std::function<void(const DiagnosticInfo&)> handler)
{
    std::lock_guard lock(m_handlerLock);
    *m_diagnosticHandler = std::move(handler);
}

void GameClient::SendDiagnostic(const std::vector<std::uint32_t>& ticks)
{
    // Read once, so the check and the send use the same index.
    const std::int32_t index = m_gameIndex;
    if (index < 0)
        return; // not joined: no game to reach
    if (const std::shared_ptr<UserClient> owner = Owner())
        owner->QueueDiagnostic(static_cast<GameIndex>(index), ticks);
}

void GameClient::OnReceiveDiagnostic(const DiagnosticInfo& info)
{
    // The handler is copied under the handler lock and called outside it, so a handler may replace
    // itself. A replacement set in the meantime takes effect on the next record.
    std::function<void(const DiagnosticInfo&)> handler;
    {
        std::lock_guard lock(m_handlerLock);
        handler = *m_diagnosticHandler;
    }
    if (!handler)
        return;
    try
    {
        handler(info);
    }
    catch (...) // the application's handler may throw anything; the session goes on
    {
        const std::string caught = Orrin::CurrentExceptionText();
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Header("FAIL: %s - %s", "Vl2::GameClient::OnReceiveDiagnostic", "GameClient::OnReceiveDiagnostic() throws");
        Orrin::Trace::WriteInfo("  exception: %s", caught);
    }
}

void GameClient::AttachSystemMessageReceiver(std::weak_ptr<ISystemMessageReceiver> receiver)
{
    std::lock_guard lock(m_handlerLock);
    m_systemReceivers->push_back(std::move(receiver));
}

void GameClient::OnSystemMessage(const ThemeChat& chat)
{
    std::vector<std::shared_ptr<ISystemMessageReceiver>> receivers;
    {
        std::lock_guard lock(m_handlerLock);
        // Dead receivers are pruned here. Live ones are held strongly for the calls below, which
        // run without the handler lock.
        std::erase_if(*m_systemReceivers, [](const auto& receiver) { return receiver.expired(); });
        for (const auto& receiver : *m_systemReceivers)
            if (auto alive = receiver.lock())
                receivers.push_back(std::move(alive));
    }
    for (const auto& receiver : receivers)
    {
        const Orrin::ExceptionCatcher catcher([&] { receiver->OnSystemMessage(chat); });
        if (catcher.IsCaught())
            Header("FAIL: %s - %s", "Vl2::GameClient::OnSystemMessage", "OnSystemMessage() throws");
    }
}

std::shared_ptr<RankingModel> GameClient::GetRankingModel()
{
    std::shared_ptr<RankingModel> model;
    {
        std::lock_guard lock(m_modelLock);
        // The model is created once, and later calls return the same one.
        if (*m_rankingModel)
            return *m_rankingModel;
        // made after the session ended, the model has no route to a game: its
        // sends go to its send function, when one is set
        std::weak_ptr<IGamePassChannel> channel;
        // Only a client whose session still exists gives the model a route to its game.
        if (Owner())
            channel = shared_from_this();
        *m_rankingModel = std::make_shared<RankingModel>(std::move(channel));
        *m_rankingStartPending = true;
        model = *m_rankingModel;
    }
    // Called after the model lock is released, because it takes that lock itself. Before a join
    // outcome it returns with the start still pending.
    SendRankingStart();
    return model;
}

void GameClient::SendRankingStart()
{
    std::shared_ptr<RankingModel> model;
    {
        std::lock_guard lock(m_modelLock);
        // Worked: a model obtained in INITIAL leaves the flag set. OnJoinedGame or OnJoinDropped
        // then sends the one start and clears the flag, so later calls return early.
        const std::uint32_t state = m_state;
        // held while the join waits for its outcome
        if (!*m_rankingStartPending || state == STATE_INITIAL || state == STATE_JOINING)
            return;
        *m_rankingStartPending = false;
        model = *m_rankingModel;
    }
    // RequestStart runs without the model lock held.
    model->RequestStart();
}

PassSendOutcome GameClient::SendPassCommand(const Command& passCommand)
{
    const std::shared_ptr<UserClient> owner = Owner();
    // Checks run from gone to left to not joined, so a left client reports Left even if its index
    // is still set.
    if (!owner)
        return PassSendOutcome::Gone;
    if (IsLeft())
        return PassSendOutcome::Left;
    // a game not joined (yet, or ever) has no index to send to
    const std::int32_t gameIndex = GetGameIndex();
    if (gameIndex < 0)
        return PassSendOutcome::NotJoined;
    return owner->QueuePassCommandToGame(static_cast<GameIndex>(gameIndex), passCommand) ? PassSendOutcome::Queued
                                                                                         : PassSendOutcome::Refused;
}

std::shared_ptr<RouletteModel> GameClient::GetRouletteModel()
{
    std::lock_guard lock(m_modelLock);
    // Unlike the chatroom model and the chat client, the roulette model is not attached for system
    // messages.
    if (!*m_rouletteModel)
        *m_rouletteModel = std::make_shared<RouletteModel>(GetUserClient(), shared_from_this());
    return *m_rouletteModel;
}

// Returns null when no model has been made yet, and never creates one.
std::shared_ptr<RankingModel> GameClient::FindRankingModel() const
{
    std::lock_guard lock(m_modelLock);
    return *m_rankingModel;
}

std::shared_ptr<RouletteModel> GameClient::FindRouletteModel() const
{
    std::lock_guard lock(m_modelLock);
    return *m_rouletteModel;
}

// Creates the slot's receiver once under the model lock and attaches only the one just made,
// outside that lock, because attaching takes the handler lock. Later calls get the existing
// receiver without attaching it again.
template <typename Receiver, typename Make>
std::shared_ptr<Receiver> GameClient::MakeAttached(Orrin::Guarded<std::shared_ptr<Receiver>>& slot, Make make)
{
    std::shared_ptr<Receiver> made;
    {
        std::lock_guard lock(m_modelLock);
        if (*slot)
            return *slot;
        *slot = make();
        made = *slot;
    }
    AttachSystemMessageReceiver(made);
    return made;
}

std::shared_ptr<ChatroomModel> GameClient::GetChatroomModel()
{
    return MakeAttached(
        m_chatroomModel, [this] { return std::make_shared<ChatroomModel>(GetUserClient(), shared_from_this()); });
}

std::shared_ptr<ChatroomModel> GameClient::FindChatroomModel() const
{
    std::lock_guard lock(m_modelLock);
    return *m_chatroomModel;
}

std::shared_ptr<IChatClient> GameClient::GetChatClient()
{
    // The chat client gets weak references to both the user client and this game client.
    return MakeAttached(m_chatClient, [this] { return std::make_shared<ChatClient>(m_userClient, weak_from_this()); });
}

std::shared_ptr<ChatClient> GameClient::FindChatClient() const
{
    std::lock_guard lock(m_modelLock);
    return *m_chatClient;
}
}
