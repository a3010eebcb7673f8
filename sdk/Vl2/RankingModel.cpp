/*
 * Decodes the ranking records and runs the ranking model. A game command reaches
 * RankingModel::OnCommand on the session worker, which looks its type up in a fixed handler table.
 * A handler updates state under the model lock and may collect replies; any other type is held in
 * a bounded queue for TakeQueuedCommands. RankingCmdSender sends a command wrapped in pass type 12
 * through the game client's channel, or passes it unwrapped to the send function when it has no
 * channel. Messages and the queue have separate locks, so their readers do not wait on the model
 * lock.
 */
#include "Vl2/RankingModel.h"

#include "Vl2/CommandTable.h"

#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Trace.h"

#include <utility>

namespace Vl2
{
namespace
{
// Builds a command whose only content is the ranking key; the start request and both info replies
// use it.
Command KeyCommand(std::uint8_t type, std::uint32_t rankingKey)
{
    Command command(type);
    command.Write(rankingKey);
    return command;
}

// Reads a 16-bit count, then that many items, into a local vector that replaces the caller's list
// only after every item was read. The reservation is capped by the bytes left, so a count of 65535
// in a short content does not reserve 65535 items.
template <typename T>
void ReadList(Orrin::MemoryReader& reader, std::vector<T>& items)
{
    const std::uint16_t count = reader.ReadUint16();
    std::vector<T> read;
    read.reserve(std::min<std::size_t>(count, reader.GetRemaining()));
    for (std::uint16_t i = 0; i < count; ++i)
        Deserialize(reader, read.emplace_back());
    items = std::move(read);
}
}

// Each Deserialize below reads its fields in wire order into a local record and assigns it only at
// the end, so a throw partway leaves the target as it was.
void Deserialize(Orrin::MemoryReader& reader, AwardDescription& item)
{
    AwardDescription read;
    read.id = reader.ReadUint32();
    read.name = reader.ReadWstring();
    read.text = reader.ReadWstring();
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, ConditionData& item)
{
    ConditionData read;
    read.id = reader.ReadUint32();
    read.value = reader.ReadUint32();
    read.kind = reader.ReadUint8();
    read.text = reader.ReadWstring();
    read.target = reader.ReadUint32();
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, ConditionDescription& item)
{
    ConditionDescription read;
    read.id = reader.ReadUint32();
    read.text = reader.ReadWstring();
    read.value = reader.ReadUint32();
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, ExAwardData& item)
{
    ExAwardData read;
    read.id = reader.ReadUint32();
    read.value = reader.ReadUint32();
    read.key = reader.ReadString();
    read.text = reader.ReadWstring();
    read.amount = reader.ReadUint32();
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, MonsterAttackHistory& item)
{
    MonsterAttackHistory read;
    read.id = reader.ReadUint32();
    read.first = reader.ReadUint32();
    read.second = reader.ReadUint32();
    read.name = reader.ReadWstring();
    read.points = reader.ReadUint32();
    Orrin::Deserialize(reader, read.time);
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, MonsterAttackPoint& item)
{
    MonsterAttackPoint read;
    read.id = reader.ReadUint32();
    read.first = reader.ReadUint32();
    read.second = reader.ReadUint32();
    read.third = reader.ReadUint32();
    read.name = reader.ReadWstring();
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, RankingListInfo& item)
{
    RankingListInfo read;
    read.id = reader.ReadUint32();
    read.name = reader.ReadWstring();
    read.value = reader.ReadUint32();
    ReadList(reader, read.awards);
    read.flag = reader.ReadUint8() != 0;
    read.text1 = reader.ReadWstring();
    read.text2 = reader.ReadWstring();
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, RankingInfoRecord& record)
{
    RankingInfoRecord read;
    read.first = reader.ReadWstring();
    read.second = reader.ReadWstring();
    read.text = reader.ReadString();
    record = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, RankingPeriodRecord& record)
{
    RankingPeriodRecord read;
    read.field1 = reader.ReadUint8();
    read.field2 = reader.ReadWstring();
    Orrin::Deserialize(reader, read.field3);
    Orrin::Deserialize(reader, read.field4);
    read.field5 = reader.ReadUint32();
    Orrin::Deserialize(reader, read.field6);
    Orrin::Deserialize(reader, read.field7);
    read.field8 = reader.ReadUint8();
    for (std::uint32_t& value : read.field9)
        value = reader.ReadUint32();
    record = std::move(read);
}

// m_routed is fixed here. A sender made with a live channel keeps using that channel after it
// expires and never falls back to the send function; one made with an expired channel uses the
// function.
RankingCmdSender::RankingCmdSender(std::weak_ptr<IGamePassChannel> channel)
    : m_channel(std::move(channel)), m_routed(!m_channel.expired())
{}

void RankingCmdSender::SetSendFunction(std::function<void(const Command&)> function)
{
    std::lock_guard lock(m_functionLock);
    *m_function = std::move(function);
}

void RankingCmdSender::Send(const Command& command)
{
    if (!m_routed)
    {
        SendToFunction(command);
        return;
    }
    // Locking the weak pointer keeps the channel alive for this send, and an expired channel
    // counts as Gone. The command travels as the content of a pass command of type 12.
    const std::shared_ptr<IGamePassChannel> channel = m_channel.lock();
    const PassSendOutcome outcome =
        channel ? channel->SendPassCommand(Command(RankingModel::PassType, command)) : PassSendOutcome::Gone;
    // Every outcome ends the send. Only Gone, Left and NotJoined are traced here, with the inner
    // command's type.
    switch (outcome)
    {
    case PassSendOutcome::Gone:
        Orrin::Trace::WriteInfo("RankingCmdSender gameClient gone!! Cmd : %d", command.GetType());
        return;
    case PassSendOutcome::Left:
        Orrin::Trace::WriteInfo("RankingCmdSender gameClient left!! Cmd : %d", command.GetType());
        return;
    case PassSendOutcome::NotJoined:
        Orrin::Trace::WriteInfo("RankingCmdSender gameClient not joined!! Cmd : %d", command.GetType());
        return;
    case PassSendOutcome::Queued:
    case PassSendOutcome::Refused: // the session said why
        return;
    }
}

void RankingCmdSender::SendToFunction(const Command& command)
{
    // The function is copied under its lock and called outside it, so a function that calls
    // SetSendFunction does not deadlock on the non-recursive mutex.
    std::function<void(const Command&)> function;
    {
        std::lock_guard lock(m_functionLock);
        function = *m_function;
    }
    // With no function set, the command is dropped without a trace.
    if (!function)
        return;
    // A throw from the function is caught and traced here instead of reaching the caller.
    const Orrin::ExceptionCatcher catcher([&] { function(command); });
    if (catcher.IsCaught())
        Orrin::Trace::WriteInfo("RankingCmdSender Fail!! Cmd : %d", command.GetType());
}

// The handlers of the game's ranking commands, one per command, under the
// model lock. Each reads its record whole before it keeps it, and leaves what
// it answers for OnCommand to send once the lock is released. A malformed
// command has one report: the reader throws Orrin::Exception on a content cut
// short, out of OnCommand to the session's pass-command handling, which
// traces it.
struct RankingCommandHandlers
{
    using Replies = std::vector<Command>;
    using Handler = void (*)(RankingModel& model, const Command& command, Replies& replies);

    // The record is kept before the key is read: an info command without its
    // key keeps the new record and the old key, and is not answered.
    static void Info(RankingModel& model, const Command& command, Replies& replies)
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        RankingInfoRecord record;
        Deserialize(reader, record);
        *model.m_infoRecord = record;
        *model.m_rankingKey = reader.ReadUint32();
        *model.m_info = true;
        model.AddMessage(record.first + u" " + record.second);
        // Replies are sent in push order, so reply 15 leaves before reply 14.
        replies.push_back(KeyCommand(RankingModel::U2G_INFO_REPLY_15, *model.m_rankingKey));
        replies.push_back(KeyCommand(RankingModel::U2G_INFO_REPLY_14, *model.m_rankingKey));
    }

    static void Period(RankingModel& model, const Command& command, Replies&)
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        RankingPeriodRecord record;
        Deserialize(reader, record);
        *model.m_period = std::move(record);
    }

    static void Flag12(RankingModel& model, const Command&, Replies&) { *model.m_flag12 = true; }

    // The list is replaced once a sequence is complete.
    static void ConditionPiece(RankingModel& model, const Command& command, Replies&)
    {
        // The receiver collects pieces. Once it reports a finished sequence, the list is replaced
        // and the receiver is reset, so the next sequence starts empty.
        if (!model.m_conditionReceiver.OnCommand(command))
            return;
        model.m_conditionReceiver.GetItems(*model.m_conditions);
        model.m_conditionReceiver.Reset();
    }

    // The handler of the type, or null for a type that is queued as it came.
    static Handler Find(std::uint8_t type)
    {
        // Types not listed here are queued; a new command type needs an entry in this table.
        static constexpr std::pair<std::uint8_t, Handler> table[] = {
            {RankingModel::G2U_INFO, &Info},
            {RankingModel::G2U_PERIOD, &Period},
            {RankingModel::G2U_FLAG_12, &Flag12},
            {RankingModel::G2U_CONDITION_DATA, &ConditionPiece},
        };
        return FindHandler(table, type);
    }
};

RankingModel::RankingModel(std::weak_ptr<IGamePassChannel> channel) : m_sender(std::move(channel))
{}

void RankingModel::SetSendFunction(std::function<void(const Command&)> function)
{
    m_sender.SetSendFunction(std::move(function));
}

// Reads the key under the model lock and sends outside it; before any info command the key is 0.
void RankingModel::RequestStart()
{
    m_sender.Send(KeyCommand(U2G_START, GetRankingKey()));
}

void RankingModel::OnCommand(const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    RankingCommandHandlers::Replies replies;
    {
        // If a handler throws, the guard releases the lock and replies collected so far are not
        // sent, because the throw leaves OnCommand before the send loop.
        std::lock_guard lock(m_lock);
        Orrin::Trace::WriteInfo("RankingModel::OnCommand Cmd : %d", command.GetType());
        if (const RankingCommandHandlers::Handler handler = RankingCommandHandlers::Find(command.GetType()))
            handler(*this, command, replies);
        else
            QueueCommand(command);
    }
    // A send calls out of the model (the game client's channel, or the send
    // function): never under the lock.
    for (const Command& reply : replies)
        m_sender.Send(reply);
}

// At MaxQueuedCommands, the oldest entry is dropped before the new one is added. Only the first
// drop since the last take writes the warning; later drops are only counted. Example: with 128
// queued, a new command drops the oldest, m_dropped goes from 0 to 1, and the warning is written
// once.
void RankingModel::QueueCommand(const Command& command)
{
    std::lock_guard lock(m_queueLock);
    if (m_queue->size() >= MaxQueuedCommands)
    {
        if ((*m_dropped)++ == 0)
            Orrin::Trace::WriteWarning(
                "WARNING: %s - %s", "Vl2::RankingModel::OnCommand", "Command queue is full, the oldest are dropped");
        m_queue->pop_front();
    }
    m_queue->emplace_back(command);
}

// Uses the same drop-oldest rule as the queue but keeps no count: the 22nd message pushes out the
// first.
void RankingModel::AddMessage(const std::u16string& message)
{
    std::lock_guard lock(m_messageLock);
    if (m_messages->size() >= MaxMessages)
        m_messages->pop_front();
    m_messages->push_back(message);
}

bool RankingModel::HasInfo() const
{
    std::lock_guard lock(m_lock);
    return *m_info;
}

bool RankingModel::HasFlag12() const
{
    std::lock_guard lock(m_lock);
    return *m_flag12;
}

// Each getter copies under its lock, so the caller gets a snapshot that later commands do not
// change.
RankingInfoRecord RankingModel::GetInfo() const
{
    std::lock_guard lock(m_lock);
    return *m_infoRecord;
}

std::uint32_t RankingModel::GetRankingKey() const
{
    std::lock_guard lock(m_lock);
    return *m_rankingKey;
}

RankingPeriodRecord RankingModel::GetPeriod() const
{
    std::lock_guard lock(m_lock);
    return *m_period;
}

std::vector<ConditionData> RankingModel::GetConditions() const
{
    std::lock_guard lock(m_lock);
    return *m_conditions;
}

std::vector<std::u16string> RankingModel::GetMessages() const
{
    std::lock_guard lock(m_messageLock);
    return {m_messages->begin(), m_messages->end()};
}

// Restores the held commands oldest first, empties the queue and resets the drop count, so
// GetDroppedCount reports only drops since this take.
std::vector<Command> RankingModel::TakeQueuedCommands()
{
    std::lock_guard lock(m_queueLock);
    std::vector<Command> taken;
    taken.reserve(m_queue->size());
    for (const HeldCommand& held : *m_queue)
        taken.push_back(held.Restore());
    m_queue->clear();
    *m_dropped = 0;
    return taken;
}

std::size_t RankingModel::GetDroppedCount() const
{
    std::lock_guard lock(m_queueLock);
    return *m_dropped;
}
}
