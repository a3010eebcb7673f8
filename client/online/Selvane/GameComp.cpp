/*
 * Runs the scripts' game room. Join makes an SDK game client together with a GameRoomLink. The
 * link turns the SDK's callbacks into closures on the component's delivery queue, and Process runs
 * them on the main thread into the scripts' callback table. A room that a later Join replaces is
 * retired, but its link is kept for as long as anyone else holds its client. When the component is
 * destroyed, its rooms move to a process-wide lingering list and each link is detached, so late
 * callbacks find no component. Release takes two steps: CanRelease asks a joined client to leave,
 * then keeps refusing until the leave is delivered or the configured limit passes.
 */
#include "Selvane/GameComp.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/DebugComp.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/NetComp.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"
#include "Vl2/UserClient.h"
#include "luabridge/Namespace.h"
#include "os/SafePath.h"

#include <lua.hpp>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace Selvane
{
// The callbacks of one game client. They read the values of their own
// client and queue the delivery at the component while it lives; the
// component detaches its links when it goes, since the session may keep a
// game client (and call it) longer than the component.
class GameRoomLink : public Vl2::IGameClientCallbacks
{
public:
    // m_mutex is declared before m_comp and m_client, so the mutex is built before the guards that
    // refer to it.
    explicit GameRoomLink(GameComp* comp) : m_comp(m_mutex, comp) {}

    // The client is held weakly, so the link never keeps a client alive; Post locks whatever is
    // left of it when a callback arrives.
    void SetClient(const std::shared_ptr<Vl2::IGameClient>& client)
    {
        std::lock_guard lock(m_mutex);
        *m_client = client;
    }

    // Takes the same lock as Post, so a Post already running finishes its Queue call before the
    // pointer is cleared; after this, every Post returns without queueing.
    void Detach()
    {
        std::lock_guard lock(m_mutex);
        *m_comp = nullptr;
    }

    // The join result is read from the client on the SDK's thread, inside Post, and only the
    // number travels to the main thread; if the client is already gone, USER_JOIN_GAME_UNDEF is
    // reported.
    void OnJoined() override
    {
        Post([](GameComp& comp, const GameRoomLink* from, const Vl2::IGameClient* client) {
            const std::uint32_t result = client ? client->GetJoinResult() : Vl2::USER_JOIN_GAME_UNDEF;
            // The link's address is captured only so DeliverJoined can compare it with the current
            // room's link; it is never called through.
            return [&comp, from, result] { comp.DeliverJoined(from, result); };
        });
    }

    void OnJoinFailed() override
    {
        Post([](GameComp& comp, const GameRoomLink* from, const Vl2::IGameClient* client) {
            const std::uint32_t result = client ? client->GetJoinResult() : Vl2::USER_JOIN_GAME_UNDEF;
            return [&comp, from, result] { comp.DeliverJoinFailed(from, result); };
        });
    }

    void OnLeft() override
    {
        Post([](GameComp& comp, const GameRoomLink* from, const Vl2::IGameClient* client) {
            // As in OnJoined, a client that is already gone reports LEAVE_GAME_NOT_LEFT.
            const std::uint32_t reason = client ? client->GetLeaveReason() : Vl2::LEAVE_GAME_NOT_LEFT;
            return [&comp, from, reason] { comp.DeliverLeft(from, reason); };
        });
    }

    void OnCurrencyExchange(const Vl2::ExchangeReply& reply) override
    {
        // The reply is copied into the binder and again into the delivery, so nothing refers to
        // the SDK's reply once this callback returns.
        Post([reply](GameComp& comp, const GameRoomLink*, const Vl2::IGameClient*) {
            return [&comp, reply] { comp.DeliverExchange(reply); };
        });
    }

    void OnCommand(const Vl2::Command& command) override
    {
        // The command is copied into a HeldCommand before the callback returns. Its size is queued
        // with the command flag set, which lets Process drop such entries while leaving.
        Vl2::HeldCommand held(command);
        const std::size_t bytes = held.GetSize();
        Post(
            [&held](GameComp& comp, const GameRoomLink*, const Vl2::IGameClient*) {
                // held is captured by reference, but Post calls the binder before OnCommand
                // returns, so the move happens while held still lives; when the component is
                // detached the binder never runs and held just goes out of scope.
                return [&comp, held = std::move(held)] { comp.DeliverCommand(held); };
            },
            bytes, true);
    }

private:
    // Binds the delivery under the link's lock, so that the component cannot
    // go while it is queued.
    template <class Bind>
    void Post(Bind bind, std::size_t bytes = 0, bool command = false)
    {
        std::lock_guard lock(m_mutex);
        GameComp* comp = *m_comp;
        if (!comp)
            return;
        // Locking the weak reference keeps the client alive while the binder reads from it; the
        // pointer may be null, and every binder checks for that.
        const std::shared_ptr<Vl2::IGameClient> client = m_client->lock();
        comp->Queue(bind(*comp, this, client.get()), bytes, command);
    }

    Orrin::CheckedLock<std::mutex> m_mutex;
    Orrin::Guarded<GameComp*> m_comp;
    Orrin::Guarded<std::weak_ptr<Vl2::IGameClient>> m_client{m_mutex};
};

namespace
{
std::shared_ptr<GameComp> GetFrameworkGameComp()
{
    // The framework's registered component, as opposed to one a script builds through the bound
    // constructor.
    return FindComp<GameComp>(COMP_GAME);
}

// Rooms of components that are gone, whose game clients the session still
// holds; their callbacks must stay until the clients go.
struct Lingering
{
    std::mutex mutex;
    // Each client is paired with the link it was made with, so the link lives at least as long as
    // this list keeps the client.
    std::vector<std::pair<std::shared_ptr<Vl2::IGameClient>, std::shared_ptr<GameRoomLink>>> rooms;

    // At the process's exit too, each client goes before its link: a session
    // that only a lingering client keeps stops its threads as the client
    // goes, and until then they may still call the link. Without the lock,
    // which those threads' callbacks may take.
    ~Lingering()
    {
        for (auto& room : rooms)
            room.first.reset();
    }
};

Lingering& LingeringRooms()
{
    // A function-local static, built on first use by a destructor or by RetireRoom and destroyed
    // at the process's exit.
    static Lingering lingering;
    return lingering;
}

// Drops the rooms that nobody but this list holds, each client before its link.
template <class Rooms>
void Prune(Rooms& rooms)
{
    // A room stays while anything besides this list holds its client: for example, the list plus
    // the session gives a use count of 2, so the room is kept. A room whose client is null or held
    // only here is dropped, with the client reset before the link so that a client stopping its
    // threads can still call the link.
    std::erase_if(rooms, [](auto& room) {
        auto& [client, link] = room;
        if (client && client.use_count() > 1)
            return false;
        client.reset();
        link.reset();
        return true;
    });
}

void PruneLingering()
{
    // Called from RetireRoom too, so rooms left by earlier components are freed as later joins
    // happen.
    Lingering& lingering = LingeringRooms();
    std::lock_guard lock(lingering.mutex);
    Prune(lingering.rooms);
}

// The setting "leaveConfirmLimit" in milliseconds, or the default when it is
// missing or no positive number.
std::uint32_t LeaveConfirmLimit()
{
    // Examples: "2500" gives 2500; an empty text gives the default with no warning; "0", "-1",
    // "12ab" and a value past the 32-bit range each give the default with a warning.
    const std::string text = Setting("leaveConfirmLimit");
    if (text.empty())
        return GameComp::DefaultLeaveConfirmLimit;
    std::uint32_t limit = 0;
    const char* end = text.data() + text.size();
    // from_chars rejects a leading minus for an unsigned type and reports overflow as an error,
    // and at == end rejects trailing text.
    const auto [at, error] = std::from_chars(text.data(), end, limit);
    if (error == std::errc() && at == end && limit != 0)
        return limit;
    Orrin::Trace::WriteWarning("GameComp: the setting \"leaveConfirmLimit\" (\"%s\") is no positive number of "
                               "milliseconds; %u ms are used",
        text, GameComp::DefaultLeaveConfirmLimit);
    return GameComp::DefaultLeaveConfirmLimit;
}

int JoinField(const luabridge::LuaRef& table, const char* name)
{
    // A missing field or a non-number raises a Lua exception, so Join fails before any room is
    // touched.
    const luabridge::LuaRef value = table[name];
    if (!value.isNumber())
        throw luabridge::LuaException(std::string("Join: the join table's ") + name + " is not a number");
    return value.cast<int>();
}
}

// The clock is the only source of time for the leave limit in CanRelease.
GameComp::GameComp(VlLegacy::Clock clock) : m_clock(std::move(clock)) {}

GameComp::~GameComp()
{
    // The queue is cleared first, because its closures refer to this component.
    m_queue.Clear();
    std::vector<Room> rooms = std::move(m_retired);
    // The current room is added even when it is empty; its null link is skipped below, and Prune
    // drops it at once because its client is null.
    rooms.push_back(std::move(m_room));
    Lingering& lingering = LingeringRooms();
    std::lock_guard lock(lingering.mutex);
    for (Room& room : rooms)
    {
        if (room.link)
            room.link->Detach();
        lingering.rooms.emplace_back(std::move(room.client), std::move(room.link));
    }
    // Rooms that nothing else holds are freed here; the rest wait for a later prune.
    Prune(lingering.rooms);
}

bool GameComp::CanInit()
{
    auto compMgr = Baal::GetInstance() ? Baal::GetInstance()->GetCompMgr() : nullptr;
    // Join takes its user client from the net component, so this component waits for that one.
    return compMgr && compMgr->IsCompReady(COMP_NET);
}

// Examples: a leave asked for at clock 10000 with a limit of 5000 keeps the release waiting until
// the clock reaches 15000, unless the client is gone, or it reports being left and the leave has
// also been delivered on the main thread (m_joined false). When the limit passes, a warning is
// written and the release goes ahead.
bool GameComp::CanRelease()
{
    if (m_state <= STATE_CREATED)
        return true;
    const auto& client = m_room.client;
    if (m_state == STATE_LEAVING)
    {
        if (!client || (client->IsLeft() && !m_joined))
            return true;
        if (m_clock() - m_leaveAskedAt < m_leaveLimit)
            return false;
        Orrin::Trace::WriteWarning("GameComp: the leave of \"%s\" was not confirmed within %u ms; released without it",
            os::PrintableName(client->GetThemeName()), m_leaveLimit);
        m_joined = false;
        return true;
    }
    if (client && client->IsJoined())
    {
        client->Leave();
        m_state = STATE_LEAVING;
        m_leaveAskedAt = m_clock();
        // The setting is read once for each leave, so a change affects the next release.
        m_leaveLimit = LeaveConfirmLimit();
        return false;
    }
    return true;
}

void GameComp::Release()
{
    // Setting RELEASED also stops DeliverCommand, which delivers only in REGISTERED.
    m_state = STATE_RELEASED;
    m_queue.Clear();
}

void GameComp::Process(float)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Commands are not delivered while leaving; what the release waits for
    // must not wait behind them.
    if (m_state == STATE_LEAVING)
        m_queue.DropCommands();
    m_queue.Drain("GameComp", 324);
}

void GameComp::Register()
{
    if (lua_State* L = GetEngineLuaState())
        RegisterLua(L);
}

void GameComp::RegisterLua(lua_State* L)
{
    // The bound no-argument constructor lets a script build its own GameComp with the default
    // clock, besides the framework's one from GetGameComp.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetGameComp", &GetFrameworkGameComp)
        .beginClass<GameComp>("GameComp")
        .addConstructor<void (*)()>()
        .addFunction("RegisterCallback", &GameComp::RegisterCallback)
        .addFunction("ClearCallback", &GameComp::ClearCallback)
        .addFunction("Join", &GameComp::Join)
        .addFunction("Leave", &GameComp::Leave)
        .addFunction("SendCommand", &GameComp::SendCommand)
        .addFunction("AddCallbackForLuaObserver", &GameComp::AddCallbackForLuaObserver)
        .addFunction("RemoveCallbackForLuaObserver", &GameComp::RemoveCallbackForLuaObserver)
        .addFunction("AddCallbackForLuaSequenceJsonCommand", &GameComp::AddCallbackForLuaSequenceJsonCommand)
        .addFunction("RemoveCallbackForLuaSequenceJsonCommand", &GameComp::RemoveCallbackForLuaSequenceJsonCommand)
        .endClass()
        .endNamespace();
}

void GameComp::RegisterCallback(const luabridge::LuaRef& table)
{
    // REGISTERED is the state DeliverCommand checks; the same table also goes to the processor.
    m_state = STATE_REGISTERED;
    m_callbacks = table;
    m_processor.SetCallback(table);
}

void GameComp::ClearCallback()
{
    // Undelivered callbacks are dropped with the table, so nothing queued before the clear reaches
    // a table registered later.
    m_state = STATE_READY;
    m_callbacks = luabridge::LuaRef();
    m_queue.Clear();
    m_processor.ClearCallbacks();
}

void GameComp::Join(const std::string& themeName, const luabridge::LuaRef& joinTable)
{
    Vl2::JoinGameParameters parameters;
    // All three fields are read before anything else, so a bad table raises while the current room
    // is still untouched.
    parameters.m_number = static_cast<std::uint32_t>(JoinField(joinTable, "m_number"));
    parameters.m_phase = static_cast<std::uint32_t>(JoinField(joinTable, "m_phase"));
    parameters.m_contry = static_cast<std::uint32_t>(JoinField(joinTable, "m_contry"));

    const std::shared_ptr<NetComp> net = FindComp<NetComp>(COMP_NET);
    const std::shared_ptr<Vl2::IUserClient> userClient = net ? net->GetUserClient() : nullptr;
    if (!userClient)
    {
        // The script's name, escaped; bounded with the other refused calls.
        DebugComp::TraceRefusal(
            std::string(ORRIN_FUNCTION), "\"" + os::PrintableName(themeName) + "\": no session to join with");
        return;
    }
    // The old room is retired before the new client exists. The link is made first because the
    // client is created with its address; SetClient follows because only then does the client
    // exist.
    RetireRoom();
    auto link = std::make_shared<GameRoomLink>(this);
    std::shared_ptr<Vl2::IGameClient> client = userClient->CreateGameClient(link.get());
    link->SetClient(client);
    m_room = {client, std::move(link)};
    // The new room counts as joined only once DeliverJoined arrives from its own link.
    m_joined = false;
    client->Join(themeName, parameters);
}

void GameComp::RetireRoom()
{
    if (!m_room.client)
        return;
    // A seat is left before another is taken; its leave still reaches the
    // scripts with its own reason.
    if (m_room.client->IsJoined())
        m_room.client->Leave();
    m_retired.push_back(std::move(m_room));
    m_room = {};
    // Both lists are pruned, so rooms whose clients the session has let go are freed now.
    Prune(m_retired);
    PruneLingering();
}

void GameComp::Leave()
{
    // The state does not change here; the leave reaches the scripts through DeliverLeft.
    if (m_room.client)
        m_room.client->Leave();
}

void GameComp::SendCommand(const luabridge::LuaRef& table)
{
    // Without a room the table is ignored and never converted.
    if (m_room.client)
        m_processor.SendCommand(table);
}

void GameComp::HandOverCommand(const Vl2::Command& command)
{
    if (m_room.client)
        m_room.client->SendCommand(command);
}

void GameComp::AddCallbackForLuaObserver(int type, const luabridge::LuaRef& table)
{
    m_processor.AddCallbackForLuaObserver(type, table);
}

void GameComp::RemoveCallbackForLuaObserver(int type)
{
    m_processor.RemoveCallbackForLuaObserver(type);
}

void GameComp::AddCallbackForLuaSequenceJsonCommand(int type, const luabridge::LuaRef& table)
{
    m_processor.AddCallbackForLuaSequenceJsonCommand(type, table);
}

void GameComp::RemoveCallbackForLuaSequenceJsonCommand(int type)
{
    m_processor.RemoveCallbackForLuaSequenceJsonCommand(type);
}

template <class... Args>
void GameComp::CallTable(const char* field, const Args&... args)
{
    if (!m_callbacks.isTable())
        return;
    // A local copy of the table is taken, so a callback that clears or replaces m_callbacks does
    // not pull the table away during its own call; the table is passed first, as self.
    const luabridge::LuaRef callbacks = m_callbacks;
    const luabridge::LuaRef function = callbacks[field];
    if (function.isFunction())
        function(callbacks, args...);
}

void GameComp::DeliverJoined(const GameRoomLink* from, std::uint32_t result)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // A late outcome from a retired room's link fails this comparison; it still reaches the
    // scripts but leaves m_joined alone.
    if (from == m_room.link.get())
        m_joined = true;
    CallTable("OnJoined", static_cast<std::int32_t>(result));
}

void GameComp::DeliverJoinFailed(const GameRoomLink* from, std::uint32_t result)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (from == m_room.link.get())
        m_joined = false;
    CallTable("OnJoinFailed", static_cast<std::int32_t>(result));
}

void GameComp::DeliverLeft(const GameRoomLink* from, std::uint32_t reason)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (from == m_room.link.get())
        m_joined = false;
    CallTable("OnLeft", static_cast<std::int32_t>(reason));
}

void GameComp::DeliverExchange(const Vl2::ExchangeReply& reply)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // With no Lua state behind the callback reference, the reply is dropped. Every field is
    // narrowed to a signed 32-bit number for the table.
    lua_State* L = m_callbacks.state();
    if (!L)
        return;
    luabridge::LuaRef table = luabridge::newTable(L);
    table.set("result", static_cast<std::int32_t>(reply.result));
    table.set("appDefinedReason", static_cast<std::int32_t>(reply.appDefinedReason));
    table.set("source", static_cast<std::int32_t>(reply.source));
    table.set("target", static_cast<std::int32_t>(reply.target));
    table.set("sourceAmount", static_cast<std::int32_t>(reply.sourceAmount));
    table.set("targetAmount", static_cast<std::int32_t>(reply.targetAmount));
    table.set("themeId", static_cast<std::int32_t>(reply.themeId));
    CallTable("OnCurrencyExchange", table);
}

void GameComp::DeliverCommand(const Vl2::HeldCommand& held)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // In READY, LEAVING and RELEASED, game commands are dropped unrun.
    if (m_state != STATE_REGISTERED)
        return;
    Vl2::Command command = held.Restore();
    m_processor.DispatchCommand(command);
}
}
