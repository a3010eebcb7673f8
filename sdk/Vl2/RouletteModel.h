/*
 * Declares the roulette records read from the game server, the listener interface that receives
 * update codes, and the model that stores the records. Each record type comes with a Deserialize
 * overload that RouletteModel::OnCommand's handlers use. Every stored value sits in an
 * Orrin::Guarded tied to the single m_lock. Commands arrive under the G2U type numbers listed on
 * RouletteModel; each known one except G2U_CLEAR_COUNTERS is reported to the listener as one
 * UPDATE code.
 */
#pragma once

#include "Vl2/Command.h"

#include "Orrin/Serialization.h"
#include "Orrin/ThreadCheck.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vl2
{
class IUserClient;
class IGameClient;
class UserClient;
class GameClient;

// One entry of RouletteRecordA.
struct RouletteSlot
{
    std::uint32_t tag = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::u16string text;
    std::uint32_t third = 0;
};
void Deserialize(Orrin::MemoryReader& reader, RouletteSlot& slot);

// Filled by RouletteModel::G2U_RECORD_A.
struct RouletteRecordA
{
    std::array<std::uint32_t, 3> values{};
    // Before any record arrives, the four slots carry tags 13 to 16 and zero elsewhere; the first
    // read replaces the tags with those on the wire.
    std::array<RouletteSlot, 4> slots{Slot(13), Slot(14), Slot(15), Slot(16)};

private:
    // Builds a slot with only its tag set, for the defaults above.
    static RouletteSlot Slot(std::uint32_t tag)
    {
        RouletteSlot slot;
        slot.tag = tag;
        return slot;
    }
};
void Deserialize(Orrin::MemoryReader& reader, RouletteRecordA& record);

// One entry of RouletteRecordB, also used for its separate trailing item.
struct RouletteItem
{
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::u16string text1;
    std::u16string text2;
    std::array<std::uint32_t, 5> values{};
    bool flag = false;
    std::uint32_t last = 0;
};
void Deserialize(Orrin::MemoryReader& reader, RouletteItem& item);

// Filled by RouletteModel::G2U_RECORD_B.
struct RouletteRecordB
{
    // Both start at 0xFFFFFFFF rather than 0 until a record arrives.
    std::uint32_t first = 0xFFFFFFFF;
    std::uint32_t second = 0xFFFFFFFF;
    std::vector<RouletteItem> items;
    RouletteItem item;
};
void Deserialize(Orrin::MemoryReader& reader, RouletteRecordB& record);

// Implemented by the application to learn which part of RouletteModel changed; it then reads that
// part through the model's getters.
class IRouletteListener
{
public:
    // What changed.
    static constexpr std::uint8_t UPDATE_RECORD_A = 1;
    static constexpr std::uint8_t UPDATE_RECORD_B = 2;
    static constexpr std::uint8_t UPDATE_PAIR = 3;
    static constexpr std::uint8_t UPDATE_STATUS = 5;
    static constexpr std::uint8_t UPDATE_FIRST_COUNTER = 6;
    static constexpr std::uint8_t UPDATE_SECOND_COUNTER = 7;
    static constexpr std::uint8_t UPDATE_NOTICE = 8; // the server's bare notice

    virtual ~IRouletteListener() = default;
    // Called on the session worker, outside the model lock, with one of the UPDATE codes above.
    virtual void OnRouletteUpdate(std::uint8_t code) = 0;
};

// The latest roulette data the game server passes for one game client. It
// only receives. Commands arrive on the session's callback worker; the
// readers copy under the model's lock.
class RouletteModel
{
public:
    // The pass type that carries the G2U commands below.
    static constexpr std::uint8_t PassType = 11;

    // The game's roulette commands, passed in PassType.
    static constexpr std::uint8_t G2U_RECORD_A = 65;
    static constexpr std::uint8_t G2U_RECORD_B = 66;
    static constexpr std::uint8_t G2U_PAIR = 67;
    static constexpr std::uint8_t G2U_CLEAR_COUNTERS = 68;
    static constexpr std::uint8_t G2U_STATUS = 69;
    static constexpr std::uint8_t G2U_FIRST_COUNTER = 70;
    static constexpr std::uint8_t G2U_SECOND_COUNTER = 71;
    static constexpr std::uint8_t G2U_NOTICE = 95;

    RouletteModel(const std::shared_ptr<IUserClient>& userClient, const std::shared_ptr<IGameClient>& gameClient);

    // Without a listener the data is kept and nobody is told.
    void SetListener(std::shared_ptr<IRouletteListener> listener);
    // A content shorter than its fields throws before anything changes.
    void OnCommand(const Command& command);

    std::uint32_t GetStatus() const;
    std::uint32_t GetFirstCounter() const;
    std::uint32_t GetSecondCounter() const;
    std::array<std::uint32_t, 2> GetPair() const;
    RouletteRecordA GetRecordA() const;
    RouletteRecordB GetRecordB() const;

private:
    // Lets the handlers write the guarded fields directly, under m_lock.
    friend struct RouletteCommandHandlers;

    // Weak, so the model does not keep the clients alive.
    std::weak_ptr<UserClient> m_userClient;
    std::weak_ptr<GameClient> m_gameClient;

    // Mutable so that the const getters can take it.
    mutable Orrin::CheckedLock<std::mutex> m_lock;
    Orrin::Guarded<std::uint32_t> m_status{m_lock, 0u};
    Orrin::Guarded<std::uint32_t> m_firstCounter{m_lock, 0u};
    // Holds 16-bit wire values; G2U_CLEAR_COUNTERS sets this and m_firstCounter to 0.
    Orrin::Guarded<std::uint32_t> m_secondCounter{m_lock, 0u};
    Orrin::Guarded<RouletteRecordB> m_recordB{m_lock};
    Orrin::Guarded<std::array<std::uint32_t, 2>> m_pair{m_lock, std::array<std::uint32_t, 2>{0xFFFFFFFF, 0xFFFFFFFF}};
    Orrin::Guarded<RouletteRecordA> m_recordA{m_lock};
    // Guarded by the same lock as the data, so OnCommand reads it under that lock and calls it
    // outside.
    Orrin::Guarded<std::shared_ptr<IRouletteListener>> m_listener{m_lock};
    ORRIN_SEQUENCE_CHECKER(m_onSessionWorker);
};
}
