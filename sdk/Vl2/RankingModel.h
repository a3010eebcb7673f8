#pragma once

#include "Vl2/Command.h"
#include "Vl2/GamePassChannel.h"
#include "Vl2/SequenceCommandReceiver.h"

#include "Orrin/DateTime.h"
#include "Orrin/Serialization.h"
#include "Orrin/ThreadCheck.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vl2
{
// The items of the ranking sequences, each in its wire order. The model
// collects the ConditionData sequences.
struct AwardDescription
{
    std::uint32_t id = 0;
    std::u16string name;
    std::u16string text;
};
void Deserialize(Orrin::MemoryReader& reader, AwardDescription& item);

struct ConditionData
{
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::uint32_t kind = 0; // one byte on the wire
    std::u16string text;
    std::uint32_t target = 0;
};
void Deserialize(Orrin::MemoryReader& reader, ConditionData& item);

struct ConditionDescription
{
    std::uint32_t id = 0;
    std::u16string text;
    std::uint32_t value = 0;
};
void Deserialize(Orrin::MemoryReader& reader, ConditionDescription& item);

struct ExAwardData
{
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::string key;
    std::u16string text;
    std::uint32_t amount = 0;
};
void Deserialize(Orrin::MemoryReader& reader, ExAwardData& item);

struct MonsterAttackHistory
{
    std::uint32_t id = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::u16string name;
    std::uint32_t points = 0;
    Orrin::DateTime time; // the earliest date-time until read
};
void Deserialize(Orrin::MemoryReader& reader, MonsterAttackHistory& item);

struct MonsterAttackPoint
{
    std::uint32_t id = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    std::u16string name;
};
void Deserialize(Orrin::MemoryReader& reader, MonsterAttackPoint& item);

struct RankingListInfo
{
    std::uint32_t id = 0;
    std::u16string name;
    std::uint32_t value = 0;
    std::vector<ExAwardData> awards;
    bool flag = false;
    std::u16string text1;
    std::u16string text2;
};
void Deserialize(Orrin::MemoryReader& reader, RankingListInfo& item);

// The content of the game's info command (before the ranking key).
struct RankingInfoRecord
{
    std::u16string first;
    std::u16string second;
    std::string text;
};
void Deserialize(Orrin::MemoryReader& reader, RankingInfoRecord& record);

// The content of the game's period command. What the fields mean is the game
// server's own; they are named by their place in the record.
struct RankingPeriodRecord
{
    std::uint32_t field1 = 0; // one byte on the wire
    std::u16string field2;
    Orrin::DateTime field3 = Orrin::DateTime::MaxValue;
    Orrin::DateTime field4 = Orrin::DateTime::MaxValue;
    std::uint32_t field5 = 1;
    Orrin::DateTime field6 = Orrin::DateTime::MaxValue;
    Orrin::DateTime field7 = Orrin::DateTime::MaxValue;
    std::uint32_t field8 = 0; // one byte on the wire
    std::array<std::uint32_t, 4> field9{100, 100, 100, 100};
};
void Deserialize(Orrin::MemoryReader& reader, RankingPeriodRecord& record);

// Sends ranking commands to the game, wrapped in pass command 12: through the
// game client's channel when it was given one, else through the send
// function. Called on any thread.
class RankingCmdSender
{
public:
    explicit RankingCmdSender(std::weak_ptr<IGamePassChannel> channel);

    // Used when the sender has no channel.
    void SetSendFunction(std::function<void(const Command&)> function);
    void Send(const Command& command);

private:
    void SendToFunction(const Command& command);

    // Set when made for a game client; it stays the sender's route after the
    // game client is gone, and a send then does nothing but say so.
    const std::weak_ptr<IGamePassChannel> m_channel;
    const bool m_routed;

    mutable Orrin::CheckedLock<std::mutex> m_functionLock;
    Orrin::Guarded<std::function<void(const Command&)>> m_function{m_functionLock};
};

// The ranking data the game server sends for one game client. Commands arrive
// on the session's callback worker; the readers copy under the locks.
//
// The model reaches its game through the game client's channel, held weakly:
// the application may keep the model after its game client is gone.
class RankingModel
{
public:
    static constexpr std::uint8_t PassType = 12;

    // The game's ranking commands, passed in PassType; it queues the others.
    static constexpr std::uint8_t G2U_INFO = 1;
    static constexpr std::uint8_t G2U_PERIOD = 7;
    static constexpr std::uint8_t G2U_FLAG_12 = 12;
    static constexpr std::uint8_t G2U_CONDITION_DATA = 25; // a ConditionData sequence piece

    // The model's commands to the game, each with the ranking key as its content.
    static constexpr std::uint8_t U2G_START = 1;
    // The two answers to G2U_INFO, 15 first.
    static constexpr std::uint8_t U2G_INFO_REPLY_15 = 15;
    static constexpr std::uint8_t U2G_INFO_REPLY_14 = 14;
    static constexpr std::size_t MaxMessages = 21;
    // Commands of the other types, kept for the application to take; the
    // oldest go first. Nothing in the client takes them, so this is what a
    // long session, or a server that sends nothing else, leaves behind: each
    // holds just its bytes, at most 257 KiB in all.
    static constexpr std::size_t MaxQueuedCommands = 128;

    // Without a channel (or once it is gone) sends go to the send function.
    explicit RankingModel(std::weak_ptr<IGamePassChannel> channel = {});

    // Used when the model has no channel.
    void SetSendFunction(std::function<void(const Command&)> function);

    // The start-up request: command 1 with the ranking key.
    void RequestStart();
    // One command from the game; a content cut short throws Orrin::Exception
    // and leaves what was read whole before it. What it answers goes out once
    // the model lock is released.
    void OnCommand(const Command& command);
    void Send(const Command& command) { m_sender.Send(command); }

    bool HasInfo() const;
    bool HasFlag12() const;
    RankingInfoRecord GetInfo() const;
    std::uint32_t GetRankingKey() const;
    RankingPeriodRecord GetPeriod() const;
    std::vector<ConditionData> GetConditions() const;
    std::vector<std::u16string> GetMessages() const;
    // Takes the queued commands of the other types, oldest first.
    std::vector<Command> TakeQueuedCommands();
    // Commands dropped from a full queue since the last take.
    std::size_t GetDroppedCount() const;

private:
    friend struct RankingCommandHandlers;

    void AddMessage(const std::u16string& message);
    void QueueCommand(const Command& command);

    RankingCmdSender m_sender;

    mutable Orrin::CheckedLock<std::recursive_mutex> m_lock;
    Orrin::Guarded<bool> m_info{m_lock, false};
    Orrin::Guarded<bool> m_flag12{m_lock, false};
    Orrin::Guarded<RankingInfoRecord> m_infoRecord{m_lock};
    Orrin::Guarded<std::uint32_t> m_rankingKey{m_lock, 0u};
    Orrin::Guarded<RankingPeriodRecord> m_period{m_lock};
    Orrin::Guarded<std::vector<ConditionData>> m_conditions{m_lock};
    SequenceCommandReceiver<ConditionData, EmptyType> m_conditionReceiver;

    mutable Orrin::CheckedLock<std::mutex> m_messageLock;
    Orrin::Guarded<std::deque<std::u16string>> m_messages{m_messageLock};

    mutable Orrin::CheckedLock<std::mutex> m_queueLock;
    Orrin::Guarded<std::deque<HeldCommand>> m_queue{m_queueLock};
    Orrin::Guarded<std::size_t> m_dropped{m_queueLock, std::size_t{0}};
    ORRIN_SEQUENCE_CHECKER(m_onSessionWorker);
};
}
