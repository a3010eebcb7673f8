// The session's game and service clients: creating, placing and removing
// game clients, routing the base server's game, pass, service and
// announcement traffic to them, and diagnostics.

#include "Vl2/UserClientImpl.h"

#include "Orrin/Exception.h"
#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Trace.h"
#include "Vl2/AppStoreModel.h"
#include "Vl2/ChatClient.h"
#include "Vl2/ChatroomModel.h"
#include "Vl2/RankingModel.h"
#include "Vl2/RouletteModel.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>

namespace Vl2
{
namespace
{
// Routes the base server's traffic for one session to its game clients and service clients. A game
// client waits in m_pendingJoins under its theme name from RequestJoinGame until PermitJoinGame
// takes it and stores it in m_gameClients at the permitted game index. From then on, game
// commands, pass commands and diagnostics find it by index, and chat, proclaims and announcements
// find it by theme id or game id. PermitLeaveGame, RemoveGameClient and RemoveAllGameClients take
// it out again. Service clients, their states and the app-store model are kept under
// m_serviceLock; worker and socket-thread entry points assert their thread with
// ORRIN_CHECK_SEQUENCE.
constexpr std::uint32_t NoSender = 0xFFFFFFFF;

// Writes a single warning line; callers that add a detail line take the trace mutex first, so that
// both lines come out together.
void Warn(const char* function, const char* text)
{
    Orrin::Trace::WriteWarning("WARNING: %s - %s", function, text);
}

// Lists the six service types whose pass commands OnPassCommandFromService accepts; any other type
// is traced and dropped there.
bool IsPassingService(std::uint32_t serviceType)
{
    switch (serviceType)
    {
    case SERVICE_TYPE_MESSAGE:
    case SERVICE_TYPE_ADMIN:
    case SERVICE_TYPE_FINANCE:
    case SERVICE_TYPE_INVENTORY:
    case SERVICE_TYPE_WEIBO:
    case SERVICE_TYPE_POKER:
        return true;
    default:
        return false;
    }
}
}

bool PendingJoins::Add(const std::string& themeName, const std::shared_ptr<GameClient>& client)
{
    std::lock_guard lock(m_lock);
    const auto gone = [](const Join& join) { return join.client.expired(); };
    // Only joins whose client is still alive count against the limit; given-up joins are counted
    // separately below.
    const auto live = static_cast<std::size_t>(std::count_if(m_joins.begin(), m_joins.end(), std::not_fn(gone)));
    // With MaxWaiting live joins already waiting, the join is refused, and nothing is added or
    // erased.
    if (live >= MaxWaiting)
        return false;
    // Joins given up stay, so that their permits find them and not another
    // join; the oldest go once as many wait as live ones may.
    for (std::size_t given = m_joins.size() - live; given >= MaxWaiting; --given)
        m_joins.erase(std::find_if(m_joins.begin(), m_joins.end(), gone));
    // Appending keeps arrival order, so Take finds the oldest join of a theme first.
    m_joins.push_back(Join{themeName, client});
    return true;
}

// Drops every waiting entry of this client; a null client would match and drop the given-up
// entries instead.
void PendingJoins::Remove(const std::shared_ptr<GameClient>& client)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_joins, [&](const Join& join) { return join.client.lock() == client; });
}

// Takes the oldest join whose theme name matches. If the client has expired, the entry is still
// returned, and the caller checks it. For example, with joins "A", "B", "A", a permit for "A"
// takes the first. A refusal that names no theme takes the oldest join of any theme.
std::optional<PendingJoins::Join> PendingJoins::Take(const std::string& themeName, bool refusal)
{
    std::lock_guard lock(m_lock);
    auto found = std::find_if(
        m_joins.begin(), m_joins.end(), [&](const Join& join) { return join.themeName == themeName; });
    if (found == m_joins.end() && refusal && themeName.empty() && !m_joins.empty())
        found = m_joins.begin();
    if (found == m_joins.end())
        return std::nullopt;
    Join join = std::move(*found);
    m_joins.erase(found);
    return join;
}

std::vector<PendingJoins::Join> PendingJoins::TakeAll()
{
    std::lock_guard lock(m_lock);
    // Given-up joins are moved out too, and the list is left empty, so a Take racing with this
    // finds nothing.
    std::vector<Join> joins(std::make_move_iterator(m_joins.begin()), std::make_move_iterator(m_joins.end()));
    m_joins.clear();
    return joins;
}

// Asserts a callbacks object. The client holds only a weak reference to the session and sits in no
// slot or waiting list until RequestJoinGame and a permit put it there.
std::shared_ptr<IGameClient> UserClient::CreateGameClient(IGameClientCallbacks* callbacks)
{
    ORRIN_ASSERT(callbacks);
    auto gameClient = std::make_shared<GameClient>(weak_from_this(), *callbacks);
    return gameClient;
}

void UserClient::RequestJoinGame(std::shared_ptr<GameClient> gameClient, const JoinGameParameters& parameters)
{
    // The serialization refuses values a byte cannot hold, before anything
    // changes.
    Command command(BaseTransceiver::U2B_JOIN_GAME);
    // The theme name is read once, so that the command and the waiting entry carry the same name
    // the permit will be matched against.
    const std::string themeName = gameClient->GetThemeName();
    command.WriteString(themeName);
    command.Write(Orrin::RangedValue<std::uint8_t>(static_cast<std::int32_t>(parameters.m_contry)));
    command.Write(Orrin::RangedValue<std::uint8_t>(static_cast<std::int32_t>(parameters.m_phase)));
    command.Write(parameters.m_number);
    // Several joins may wait; the base's permits name their theme.
    if (!m_pendingJoins.Add(themeName, gameClient))
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Warn("Vl2::UserClient::RequestJoinGame", "Too many joins are waiting");
            Orrin::Trace::WriteInfo("  themeName: %s, waiting: %u", themeName,
                static_cast<std::uint32_t>(PendingJoins::MaxWaiting));
        }
        // No command is sent; the client hears of the refusal through a posted callback with
        // USER_JOIN_GAME_UNDEF.
        PostCallback("UserClient::PermitJoinGame", [gameClient] { gameClient->OnJoinDropped(USER_JOIN_GAME_UNDEF); });
        return;
    }
    // The join already waits before the command is queued, so a permit handled on the worker finds
    // its entry.
    const bool queued = QueueBaseCommand(command);
    // Once the stop has ended the session's threads, its last sweep of the
    // waiting joins may have come before this one: it fails here.
    if (m_threadsEnded)
        FailWaitingJoins();
    // Refused only once the session has ended: the join fails with the
    // others that wait, on the worker.
    else if (!queued)
        PostCallback("UserClient::FailWaitingJoins", [this] { FailWaitingJoins(); });
}

// The reason is cast to a byte, so a reason of 257 is sent as 1. The slot is not emptied here;
// that waits for PermitLeaveGame. The result is whether the command was queued.
bool UserClient::LeaveGame(GameClient* gameClient, std::uint32_t reason)
{
    ORRIN_ASSERT(gameClient);
    Command command(BaseTransceiver::U2B_LEAVE_GAME);
    command.Write(static_cast<std::uint32_t>(gameClient->GetGameIndex()));
    command.Write(static_cast<std::uint8_t>(reason));
    return QueueBaseCommand(command);
}

// Gives back a seat that the base granted but no client holds; an index above MAX_GAME_INDEX is
// dropped without a trace.
void UserClient::LeaveSeat(std::uint32_t gameIndex)
{
    if (gameIndex > MAX_GAME_INDEX)
        return; // an index the base cannot be sent
    Command command(BaseTransceiver::U2B_LEAVE_GAME);
    command.Write(gameIndex);
    command.Write(static_cast<std::uint8_t>(LEAVE_GAME_REQUESTED));
    QueueBaseCommand(command);
}

void UserClient::PermitJoinGame(const PermitJoinGameContent& permit)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    // Any result other than USER_JOIN_GAME_SUCCESS counts as a refusal, and that lets Take fall
    // back to the oldest join when the permit names no theme.
    const bool granted = permit.result == USER_JOIN_GAME_SUCCESS;
    const std::optional<PendingJoins::Join> join = m_pendingJoins.Take(permit.themeName, !granted);
    // The waiting entry may be found while its client has already gone, and this case is handled
    // like a permit for no join.
    const std::shared_ptr<GameClient> gameClient = join ? join->client.lock() : nullptr;
    if (!gameClient)
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Warn("Vl2::UserClient::PermitJoinGame", "Game client not found");
            Orrin::Trace::WriteInfo("  gameIndex: %u, themeName: %s", permit.gameIndex, permit.themeName);
        }
        // nobody takes the seat: the base is told at once, so that it is free
        if (granted)
            LeaveSeat(permit.gameIndex);
        return;
    }
    if (!granted)
    {
        // A refusal still goes to OnJoinedGame, which receives the whole permit with its result;
        // no slot is touched.
        gameClient->OnJoinedGame(permit);
        return;
    }
    // A granted index beyond the slot array is both dropped for the client and handed back to the
    // base.
    if (permit.gameIndex >= GameSlotCount)
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Warn("Vl2::UserClient::PermitJoinGame", "Invalid game index");
            Orrin::Trace::WriteInfo("  gameIndex: %u, themeName: %s", permit.gameIndex, permit.themeName);
        }
        gameClient->OnJoinDropped(USER_JOIN_GAME_UNDEF);
        LeaveSeat(permit.gameIndex);
        return;
    }
    GameSlot& slot = m_gameClients[permit.gameIndex];
    if (slot.Load())
    {
        // the base names a seat another game holds: neither is left
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Warn("Vl2::UserClient::PermitJoinGame", "Game slot is occupied");
            Orrin::Trace::WriteInfo("  gameIndex: %u, themeName: %s", permit.gameIndex, permit.themeName);
        }
        gameClient->OnJoinDropped(USER_JOIN_GAME_UNDEF);
        return;
    }
    // The slot holds the client before OnJoinedGame runs, so lookups by this index made from that
    // callback already find it.
    slot.Store(gameClient);
    gameClient->OnJoinedGame(permit);
}

// A rejected leave is only traced, and the client stays in its slot. Otherwise the client's own
// requested reason is reported, or LEAVE_GAME_PERMITTED when it requested none.
void UserClient::PermitLeaveGame(bool rejected, std::uint32_t gameIndex, const std::string& themeName)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    if (rejected)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::PermitLeaveGame", "Base rejected user to leave game");
        Orrin::Trace::WriteInfo("  themeName: %s", themeName);
        return;
    }
    const std::shared_ptr<GameClient> gameClient = FindGameClient(gameIndex, "Vl2::UserClient::PermitLeaveGame");
    if (!gameClient)
        return;
    const std::uint32_t requested = gameClient->GetRequestedLeaveReason();
    RemoveGameClient(gameIndex, requested == LEAVE_GAME_NONE_REQUESTED ? LEAVE_GAME_PERMITTED : requested);
}

// Invalid indexes and empty slots are traced and change nothing; otherwise the client is taken
// from its slot before OnLeftGame is called.
void UserClient::RemoveGameClient(std::uint32_t gameIndex, std::uint32_t reason)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    if (gameIndex >= GameSlotCount)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::RemoveGameClient", "Invalid game index");
        Orrin::Trace::WriteInfo("  gameIndex: %u", gameIndex);
        return;
    }
    const std::shared_ptr<GameClient> gameClient = m_gameClients[gameIndex].Take();
    if (!gameClient)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::RemoveGameClient", "Game client not found");
        Orrin::Trace::WriteInfo("  gameIndex: %u", gameIndex);
        return;
    }
    gameClient->OnLeftGame(reason);
}

// Joins still waiting are failed first; then every slot is taken, and only clients not yet marked
// left hear OnLeftGame.
void UserClient::RemoveAllGameClients(std::uint32_t reason)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    FailWaitingJoins();
    for (GameSlot& slot : m_gameClients)
        if (std::shared_ptr<GameClient> gameClient = slot.Take(); gameClient && !gameClient->IsLeft())
            gameClient->OnLeftGame(reason);
}

// Called on the worker from RemoveAllGameClients and on the caller's thread from RequestJoinGame
// once the threads have ended; entries whose client has gone are discarded without a trace.
void UserClient::FailWaitingJoins()
{
    // taken at once: whichever thread takes a join answers it
    for (const PendingJoins::Join& join : m_pendingJoins.TakeAll())
        if (const std::shared_ptr<GameClient> pending = join.client.lock())
            pending->OnJoinDropped(USER_JOIN_GAME_UNDEF);
}

// Traces under the caller's function name for an out-of-range index or an empty slot and returns
// null; callers only test for null.
std::shared_ptr<GameClient> UserClient::FindGameClient(std::uint32_t gameIndex, const char* function) const
{
    if (gameIndex >= GameSlotCount)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn(function, "Invalid game index");
        Orrin::Trace::WriteInfo("  gameIndex: %u", gameIndex);
        return nullptr;
    }
    std::shared_ptr<GameClient> gameClient = m_gameClients[gameIndex].Load();
    if (!gameClient)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn(function, "Game client not found");
        Orrin::Trace::WriteInfo("  gameIndex: %u", gameIndex);
    }
    return gameClient;
}

// Builds a snapshot in slot order, so every search by theme id here stops at the lowest occupied
// index of that theme.
std::vector<std::shared_ptr<GameClient>> UserClient::GameClients() const
{
    std::vector<std::shared_ptr<GameClient>> clients;
    for (const GameSlot& slot : m_gameClients)
        if (std::shared_ptr<GameClient> gameClient = slot.Load())
            clients.push_back(std::move(gameClient));
    return clients;
}

void UserClient::OnGameCommand(std::uint32_t gameIndex, const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    // A command for an empty or invalid index is traced and dropped.
    if (const std::shared_ptr<GameClient> gameClient = FindGameClient(gameIndex, "Vl2::UserClient::OnGameCommand"))
        gameClient->OnCommand(command);
}

void UserClient::OnGameCommandByThemeId(std::uint32_t themeId, const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    // Only the first game of the theme gets the command; a theme with no game is traced below.
    for (const std::shared_ptr<GameClient>& gameClient : GameClients())
    {
        if (gameClient->GetThemeId() != themeId)
            continue;
        if (command.GetType() == BaseTransceiver::B2U_EXCHANGE_REPLY)
        {
            // An exchange reply is decoded here and handed over as a structure; all other types
            // pass through undecoded.
            ExchangeReply reply;
            Orrin::MemoryReader reader = command.GetContentReader();
            Deserialize(reader, reply);
            gameClient->OnCurrencyExchange(reply);
        }
        else
            gameClient->OnCommand(command);
        return;
    }
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Warn("Vl2::UserClient::OnGameCommandByThemeId", "Game client not found");
    Orrin::Trace::WriteInfo("  ThemeId: %u", themeId);
}

// Replaces any handler for this type; an empty function acts as no handler, because
// OnPassCommandFromGame tests for one.
void UserClient::SetPassCommandHandler(std::uint8_t passType, std::function<void(const Command&)> handler)
{
    std::lock_guard lock(m_passHandlerLock);
    (*m_passHandlers)[passType] = std::move(handler);
}

void UserClient::OnPassCommandFromGame(std::uint32_t gameIndex, Command command)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    // The pass command counts only while its game still holds the slot; otherwise it is traced and
    // dropped.
    const std::shared_ptr<GameClient> gameClient = FindGameClient(gameIndex, "Vl2::UserClient::OnPassCommandFromGame");
    if (!gameClient)
        return;
    const std::uint8_t passType = command.GetType();
    switch (passType)
    {
    case PASS_SERVICE_EVENTS:
        DeliverServiceEvents(command, "Vl2::UserClient::OnPassCommandFromGame");
        return;
    case PASS_EXPEL:
    {
        // The expel reason is one byte read from the pass command's content.
        std::uint8_t reason = 0;
        command.Read(reason);
        gameClient->Expel(reason);
        return;
    }
    case ChatroomModel::PassType:
    case RouletteModel::PassType:
    {
        // for the game's chat-room and roulette models, once it has made them
        std::function<void(const Command&)> deliver;
        if (passType == ChatroomModel::PassType)
        {
            if (std::shared_ptr<ChatroomModel> model = gameClient->FindChatroomModel())
                deliver = [model](const Command& inner) { model->OnCommand(inner); };
        }
        else if (std::shared_ptr<RouletteModel> model = gameClient->FindRouletteModel())
            deliver = [model](const Command& inner) { model->OnCommand(inner); };
        // When the game has not yet made the model, the pass command is dropped without a trace.
        if (deliver)
        {
            // A short record ends here with a trace rather than in the worker.
            Command inner;
            const Orrin::ExceptionCatcher catcher([&] {
                command.Read(inner);
                deliver(inner);
            });
            if (catcher.IsCaught())
            {
                std::lock_guard lock(Orrin::Trace::GetMutex());
                Warn("Vl2::UserClient::OnPassCommandFromGame", " PassCommandHandler throws ");
                Orrin::Trace::WriteInfo("  PassCommand type : %d, subCommand type : %d ", passType, inner.GetType());
            }
        }
        return;
    }
    default:
        break;
    }
    // Every other pass type carries a nested command, read here before the ranking model or a
    // registered handler sees it.
    Command inner;
    command.Read(inner);
    if (passType == RankingModel::PassType)
    {
        // Ranking commands go to the game's ranking model when it exists; otherwise they fall
        // through to a registered handler.
        if (const std::shared_ptr<RankingModel> model = gameClient->FindRankingModel())
        {
            const Orrin::ExceptionCatcher catcher([&] { model->OnCommand(inner); });
            if (catcher.IsCaught())
            {
                std::lock_guard lock(Orrin::Trace::GetMutex());
                Warn("Vl2::UserClient::OnPassCommandFromGame", " G2U_PASS_COMMAND_RANKING throws ");
                Orrin::Trace::WriteInfo("  PassCommand type %d", passType);
            }
            return;
        }
    }
    // The handler is copied out under the lock and run after the lock is released, so the lock is
    // not held while the handler runs.
    std::function<void(const Command&)> handler;
    {
        std::lock_guard lock(m_passHandlerLock);
        if (const auto found = m_passHandlers->find(passType); found != m_passHandlers->end())
            handler = found->second;
    }
    if (!handler)
    {
        // A ranking command with neither a model nor a handler is dropped quietly, unlike unknown
        // types.
        if (passType == RankingModel::PassType)
            return;
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::OnPassCommandFromGame", "Unknown PassCommand Type");
        Orrin::Trace::WriteInfo("  PassCommand type %d", passType);
        return;
    }
    const Orrin::ExceptionCatcher catcher([&] { handler(inner); });
    if (catcher.IsCaught())
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::OnPassCommandFromGame",
            passType == RankingModel::PassType ? " G2U_PASS_COMMAND_RANKING throws " : " PassCommandHandler throws ");
        if (passType == RankingModel::PassType)
            Orrin::Trace::WriteInfo("  PassCommand type %d", passType);
        else
            Orrin::Trace::WriteInfo("  PassCommand type : %d, subCommand type : %d ", passType, inner.GetType());
    }
}

// Shared by the game and service paths; function names the caller in the traces.
void UserClient::DeliverServiceEvents(const Command& command, const char* function)
{
    ServiceEventList events;
    Orrin::MemoryReader reader = command.GetContentReader();
    const Orrin::ExceptionCatcher read([&] { Deserialize(reader, events); });
    // A list that fails to decode is traced with its content length, and none of its events is
    // delivered.
    if (read.IsCaught())
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn(function, "Service event list does not decode");
        Orrin::Trace::WriteInfo("  contentLength: %u", command.GetContentLength());
        return;
    }
    for (const std::shared_ptr<ServiceEvent>& event : events)
    {
        if (!event)
        {
            // A null event is traced only the first time this line sees one, and the rest of the
            // list still goes out.
            if (Orrin::Trace::IsFirstTime(__FILE__, __LINE__))
                Orrin::Trace::WriteWarning("Service event is NULL");
            continue;
        }
        CheckNoSessionLockHeld();
        // Each event is caught separately, so one throwing callback does not stop the events after
        // it.
        const Orrin::ExceptionCatcher catcher([&] { m_callbacks.OnServiceEvent(event); });
        if (catcher.IsCaught())
            Orrin::Trace::WriteWarning("FAIL: %s - %s", function, "IUserClientCallbacks::OnServiceEvent() throws");
    }
}

void UserClient::DeliverChatCommand(std::uint32_t serviceType, const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    // The chat clients of every game, or of the first game of the theme the
    // command names.
    std::vector<std::shared_ptr<GameClient>> chosen;
    const std::uint8_t type = command.GetType();
    // Mute commands reach every game; message commands in the range from S2U_ROOM_MESSAGE to
    // S2U_FORBID reach one game; other types reach none.
    if (ChatClient::IsMuteCommand(serviceType, type))
        chosen = GameClients();
    else if (serviceType == SERVICE_TYPE_MESSAGE && type >= ChatClient::S2U_ROOM_MESSAGE &&
             type <= ChatClient::S2U_FORBID)
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        std::uint32_t themeId = 0;
        // Room messages and whispers carry a whole ThemeChat, and the theme id is taken from it;
        // the other commands in the range begin with the theme id itself.
        if (type == ChatClient::S2U_ROOM_MESSAGE || type == ChatClient::S2U_WHISPER)
        {
            ThemeChat chat;
            Deserialize(reader, chat);
            themeId = chat.themeId;
        }
        else
            themeId = reader.ReadUint32();
        for (const std::shared_ptr<GameClient>& gameClient : GameClients())
            if (gameClient->GetThemeId() == themeId)
            {
                chosen.push_back(gameClient);
                break;
            }
    }
    // Games that have not made a chat client are skipped.
    for (const std::shared_ptr<GameClient>& gameClient : chosen)
        if (const std::shared_ptr<ChatClient> chatClient = gameClient->FindChatClient())
            chatClient->OnServiceCommand(serviceType, command);
}

void UserClient::OnServiceCommand(std::uint32_t serviceType, const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    // The chat traffic of services 1 and 2 goes to the games' chat clients,
    // once they have them; every service's own client sees the command. A
    // chat command cut short is traced and spares the service client.
    if (serviceType == SERVICE_TYPE_MESSAGE || serviceType == SERVICE_TYPE_ADMIN)
    {
        const Orrin::ExceptionCatcher catcher([&] { DeliverChatCommand(serviceType, command); });
        if (catcher.IsCaught())
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Warn("Vl2::UserClient::OnServiceCommand", "Chat command throws");
            Orrin::Trace::WriteInfo("  serviceType: %u, commandType: %u, contentLength: %u", serviceType,
                std::uint32_t{command.GetType()}, command.GetContentLength());
        }
    }
    // The service client is looked up under m_serviceLock and receives the command after the lock
    // is released.
    std::shared_ptr<ServiceClient> serviceClient;
    {
        std::lock_guard lock(m_serviceLock);
        if (const auto found = m_serviceClients->find(serviceType); found != m_serviceClients->end())
            serviceClient = found->second;
    }
    if (serviceClient)
        serviceClient->DeliverCommand(command);
}

void UserClient::OnPassCommandFromService(std::uint32_t serviceType, Command command)
{
    ORRIN_CHECK_SEQUENCE(m_onWorker);
    // Only the six passing services are accepted, and of their pass commands only service events
    // are delivered.
    if (!IsPassingService(serviceType))
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::OnPassCommandFromService", "Unknown service type");
        Orrin::Trace::WriteInfo("  serviceType: %u", serviceType);
        return;
    }
    if (command.GetType() == PASS_SERVICE_EVENTS)
    {
        DeliverServiceEvents(command, "Vl2::UserClient::OnPassCommandFromService");
        return;
    }
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Warn("Vl2::UserClient::OnPassCommandFromService", "Unknown command Type");
    Orrin::Trace::WriteInfo("  Command type %d", command.GetType());
}

// Each service type gets at most one client, and a repeat request returns the existing one. A new
// client takes the last state recorded by SetServiceState, even one recorded before it existed.
std::shared_ptr<IServiceClientForUser> UserClient::CreateServiceClient(std::uint32_t serviceType)
{
    std::lock_guard lock(m_serviceLock);
    if (const auto found = m_serviceClients->find(serviceType); found != m_serviceClients->end())
    {
        Orrin::Trace::WriteInfo(" Already have this service client, ServiceType: %u", serviceType);
        return found->second;
    }
    auto serviceClient = std::make_shared<ServiceClient>(weak_from_this(), serviceType);
    m_serviceClients->emplace(serviceType, serviceClient);
    if (const auto state = m_serviceStates->find(serviceType); state != m_serviceStates->end())
        serviceClient->SetState(state->second);
    return serviceClient;
}

void UserClient::SetServiceState(std::uint32_t serviceType, std::uint32_t state)
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    std::shared_ptr<ServiceClient> serviceClient;
    {
        std::lock_guard lock(m_serviceLock);
        (*m_serviceStates)[serviceType] = state;
        if (const auto found = m_serviceClients->find(serviceType); found != m_serviceClients->end())
            serviceClient = found->second;
    }
    if (!serviceClient)
        return;
    // The client's handler runs outside m_serviceLock, and a throw from it is only traced.
    const Orrin::ExceptionCatcher catcher([&] { serviceClient->SetState(state); });
    if (catcher.IsCaught())
        Warn("Vl2::UserClient::SetServiceState", "Service state handler throws");
}

// A type that has never had a state set is traced and reported as disabled; otherwise only
// SERVICE_STATE_AVAILABLE counts as enabled.
bool UserClient::IsServiceEnabled(std::uint32_t serviceType) const
{
    std::lock_guard lock(m_serviceLock);
    const auto found = m_serviceStates->find(serviceType);
    if (found == m_serviceStates->end())
    {
        std::lock_guard traceLock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::IsServiceEnabled", "Service type is out of range");
        Orrin::Trace::WriteInfo("  type: %u", serviceType);
        return false;
    }
    return found->second == SERVICE_STATE_AVAILABLE;
}

// Builds the model on the first call. It is stored only after Init returns, so an Init that throws
// leaves none, and the next call tries again.
std::shared_ptr<AppStoreModel> UserClient::GetAppStoreModel()
{
    std::lock_guard lock(m_serviceLock);
    if (!*m_appStoreModel)
    {
        auto model = std::make_shared<AppStoreModel>();
        model->Init(*this, GetConnectParameters().gameIdentity);
        *m_appStoreModel = std::move(model);
    }
    return *m_appStoreModel;
}

void UserClient::ReleaseModels()
{
    std::lock_guard lock(m_serviceLock);
    // The model is released but kept, so a later GetAppStoreModel returns this same object;
    // recorded service states are kept as well.
    if (*m_appStoreModel)
        (*m_appStoreModel)->Release();
    m_serviceClients->clear();
}

void UserClient::ReceiveGameProclaim(Orrin::MemoryReader& reader)
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    ThemeChat chat;
    // Fields are read in this order: text, sender id, a scope byte, a 32-bit parameter, then the
    // display byte; the sender name is fixed rather than read.
    Orrin::Deserialize(reader, chat.text);
    chat.senderName = u"系統公告";
    chat.senderId = reader.ReadUint32();
    const std::uint32_t scope = reader.ReadUint8();
    const std::uint32_t parameter = reader.ReadUint32();
    chat.display = reader.ReadUint8();
    chat.kind = ThemeChat::KIND_SYSTEM;
    if (scope == PROCLAIM_SCOPE_THEME)
    {
        // A theme-scoped proclaim goes only to the first game of that theme.
        for (const std::shared_ptr<GameClient>& gameClient : GameClients())
            if (gameClient->GetThemeId() == parameter)
            {
                gameClient->OnSystemMessage(chat);
                break;
            }
        return;
    }
    if (scope == PROCLAIM_SCOPE_GAME)
    {
        // For game scope, only the low 16 bits of the parameter are compared, so 65541 matches
        // game id 5, and every game with that id receives the proclaim.
        for (const std::shared_ptr<GameClient>& gameClient : GameClients())
            if (gameClient->GetGameId() == static_cast<std::uint16_t>(parameter))
                gameClient->OnSystemMessage(chat);
        return;
    }
    // Unknown scopes reach no game.
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Warn("Vl2::UserClient::ReceiveGameProclaim", "Unknown proclaim scope type");
    Orrin::Trace::WriteInfo("  scope: %u, parameter: %u", scope, parameter);
}

void UserClient::ReceiveServiceAnnounce(Orrin::MemoryReader& reader)
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    // Fields are read in this order: service byte, sender name, scope byte, 32-bit parameter,
    // text, sender id, display byte.
    const std::uint32_t serviceType = reader.ReadUint8();
    ThemeChat chat;
    Orrin::Deserialize(reader, chat.senderName);
    const std::uint32_t scope = reader.ReadUint8();
    const std::uint32_t parameter = reader.ReadUint32();
    Orrin::Deserialize(reader, chat.text);
    chat.senderId = reader.ReadUint32();
    chat.display = reader.ReadUint8();
    // Announcements from the admin service are marked as admin messages; those from every other
    // service are marked as system messages.
    chat.kind = serviceType == SERVICE_TYPE_ADMIN ? ThemeChat::KIND_ADMIN : ThemeChat::KIND_SYSTEM;
    std::vector<std::shared_ptr<GameClient>> chosen;
    const std::vector<std::shared_ptr<GameClient>> clients = GameClients();
    switch (scope)
    {
    case ANNOUNCE_SCOPE_ALL:
        chosen = clients;
        break;
    // As with proclaims, the game id is compared with the parameter's low 16 bits, and every
    // matching game is chosen.
    case ANNOUNCE_SCOPE_GAME:
        for (const std::shared_ptr<GameClient>& gameClient : clients)
            if (gameClient->GetGameId() == static_cast<std::uint16_t>(parameter))
                chosen.push_back(gameClient);
        break;
    // Theme scope picks only the first game of the theme, in slot order.
    case ANNOUNCE_SCOPE_THEME:
        for (const std::shared_ptr<GameClient>& gameClient : clients)
            if (gameClient->GetThemeId() == parameter)
            {
                chosen.push_back(gameClient);
                break;
            }
        break;
    // An unknown scope is traced, and no game receives the announcement.
    default:
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::ReceiveServiceAnnounce", "Unknown announce scope type");
        Orrin::Trace::WriteInfo("  service: %u, scope: %u, parameter: %u", serviceType, scope, parameter);
        return;
    }
    }
    for (const std::shared_ptr<GameClient>& gameClient : chosen)
        gameClient->OnSystemMessage(chat);
}

void UserClient::OnReceiveDiagnosticCommand(const DiagnosticInfo& info)
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    // Only the game-index diagnostic type is handled, and its index field is used as the game
    // index.
    if (info.type != DiagnosticInfo::GAME_INDEX)
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Warn("Vl2::UserClient::OnReceiveDiagnosticCommand", "Unknown diagnostic type");
        Orrin::Trace::WriteInfo("  type: %u, gameIndex: %u", info.type, info.index);
        return;
    }
    OnReceiveDiagnosticFromGame(info.index, info);
}

// The diagnostic reaches the game at that index; an invalid index or an empty slot is traced by
// FindGameClient.
void UserClient::OnReceiveDiagnosticFromGame(std::uint32_t gameIndex, const DiagnosticInfo& info)
{
    ORRIN_CHECK_SEQUENCE(m_onSocketThread);
    if (const std::shared_ptr<GameClient> gameClient =
            FindGameClient(gameIndex, "Vl2::UserClient::OnReceiveDiagnosticFromGame"))
        gameClient->OnReceiveDiagnostic(info);
}
}
