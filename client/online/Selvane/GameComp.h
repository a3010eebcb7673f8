#pragma once

#include "Selvane/CommandProcessor.h"
#include "Selvane/DeliveryQueue.h"
#include "Selvane/IComp.h"

#include "Orrin/ThreadCheck.h"
#include "Vl2/GameClient.h"
#include "VlLegacy/Clock.h"
#include "luabridge/LuaRef.h"

#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace Selvane
{
class GameRoomLink;

// Component 13: the scripts' seat in one game room. "Join" makes an SDK game
// client from the session's user client and joins a theme; the room's
// commands go both ways as Lua command tables through the processor, and the
// outcome of the join, the leave, currency exchanges and the game's commands
// reach the scripts' callback table. The SDK calls back on its worker; every
// callback is queued and delivered on the main thread, five a frame.
//
// A scene change leaves a joined room first and waits for the leave to be
// delivered. Meanwhile the room's commands, which are no longer delivered,
// are dropped unrun, so the leave never waits behind a backlog; a leave the
// server does not confirm within the setting "leaveConfirmLimit"
// (milliseconds, DefaultLeaveConfirmLimit when missing) is given up with a
// warning and the component is released as after the confirmation.
class GameComp : public IComp, public ILuaBridge, public IProcess
{
public:
    enum State : int
    {
        STATE_CREATED = 0,
        STATE_READY = 1,      // initialised, or "ClearCallback"
        STATE_REGISTERED = 2, // "RegisterCallback": game commands are delivered
        STATE_LEAVING = 3,    // waiting to be released after asking to leave
        STATE_RELEASED = 4,
    };

    static constexpr const char* ProcessorFunction =
        "Selvane::CommandProcessor<class Selvane::GameComp>::GetCommandFromLuaTable";
    // A base server answers a leave within a round trip; a few seconds
    // cover a slow line.
    static constexpr std::uint32_t DefaultLeaveConfirmLimit = 5000;

    explicit GameComp(VlLegacy::Clock clock = VlLegacy::DefaultClock());
    ~GameComp() override;

    // IComp
    bool CanInit() override;
    void Init() override { m_state = STATE_READY; }
    void Start() override {}
    bool CanRelease() override;
    void Release() override;
    // IProcess
    void Process(float delta) override;
    // ILuaBridge
    void Register() override;
    static void RegisterLua(lua_State* L);

    // The scripts' interface.
    void RegisterCallback(const luabridge::LuaRef& table);
    void ClearCallback();
    // Leaves a room the component is in first. Ignored (with a warning)
    // before the session exists.
    void Join(const std::string& themeName, const luabridge::LuaRef& joinTable);
    void Leave();
    void SendCommand(const luabridge::LuaRef& table);
    void AddCallbackForLuaObserver(int type, const luabridge::LuaRef& table);
    void RemoveCallbackForLuaObserver(int type);
    void AddCallbackForLuaSequenceJsonCommand(int type, const luabridge::LuaRef& table);
    void RemoveCallbackForLuaSequenceJsonCommand(int type);

    int GetState() const { return m_state; }
    bool IsJoined() const { return m_joined; }
    std::shared_ptr<Vl2::IGameClient> GetGameClient() const { return m_room.client; }
    std::size_t QueuedCount() const { return m_queue.Size(); }

    // The processor's channel: the current game client.
    void HandOverCommand(const Vl2::Command& command);

private:
    friend class GameRoomLink;
    // A game client with the callbacks it was made with; the callbacks stay
    // as long as the client may call them.
    struct Room
    {
        std::shared_ptr<Vl2::IGameClient> client;
        std::shared_ptr<GameRoomLink> link;
    };

    // From a link, on the SDK's thread.
    void Queue(std::function<void()> call, std::size_t bytes, bool command)
    {
        m_queue.Push(std::move(call), bytes, command);
    }

    // The deliveries, on the main thread. Only the current room's outcomes
    // move the joined flag; an earlier room's still reach the scripts.
    void DeliverJoined(const GameRoomLink* from, std::uint32_t result);
    void DeliverJoinFailed(const GameRoomLink* from, std::uint32_t result);
    void DeliverLeft(const GameRoomLink* from, std::uint32_t reason);
    void DeliverExchange(const Vl2::ExchangeReply& reply);
    void DeliverCommand(const Vl2::HeldCommand& held);
    template <class... Args>
    void CallTable(const char* field, const Args&... args);
    void RetireRoom();

    const VlLegacy::Clock m_clock;
    int m_state = STATE_CREATED;
    bool m_joined = false;
    // While leaving: when the leave was asked for, and how long it may take.
    std::uint64_t m_leaveAskedAt = 0;
    std::uint32_t m_leaveLimit = DefaultLeaveConfirmLimit;
    luabridge::LuaRef m_callbacks;
    Room m_room;
    std::vector<Room> m_retired;
    CommandProcessor<GameComp> m_processor{"GameComp", this};
    DeliveryQueue m_queue;
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};
}
