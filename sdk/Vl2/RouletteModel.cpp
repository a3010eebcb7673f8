/*
 * Keeps the latest roulette state the game server sends and tells one listener what changed.
 * OnCommand finds the handler for the command type in RouletteCommandHandlers. That handler reads
 * the whole content into locals first, then stores it into a guarded field under m_lock and
 * returns an update code. The listener is then fetched under the lock and called outside it. The
 * Deserialize overloads fill a local record field by field and assign the target only at the end,
 * so a read that throws leaves the target as it was. The getters return copies taken under the
 * same lock, so a reader on another thread sees each value whole.
 */
#include "Vl2/RouletteModel.h"

#include "Vl2/CommandTable.h"
#include "Vl2/GameClient.h"
#include "Vl2/UserClientImpl.h"

#include "Orrin/Trace.h"

#include <utility>

namespace Vl2
{
// Wire order is tag, first, second, text, third; the tag from the wire replaces whatever tag the
// slot held, including RouletteRecordA's defaults.
void Deserialize(Orrin::MemoryReader& reader, RouletteSlot& slot)
{
    RouletteSlot read;
    read.tag = reader.ReadUint32();
    read.first = reader.ReadUint32();
    read.second = reader.ReadUint32();
    read.text = reader.ReadWstring();
    read.third = reader.ReadUint32();
    slot = std::move(read);
}

// Three 32-bit values, then exactly four slots, with no count on the wire.
void Deserialize(Orrin::MemoryReader& reader, RouletteRecordA& record)
{
    RouletteRecordA read;
    for (std::uint32_t& value : read.values)
        value = reader.ReadUint32();
    for (RouletteSlot& slot : read.slots)
        Deserialize(reader, slot);
    record = std::move(read);
}

// Wire order: two 32-bit values, two texts, five 32-bit values, one flag byte, one 32-bit value.
void Deserialize(Orrin::MemoryReader& reader, RouletteItem& item)
{
    RouletteItem read;
    read.first = reader.ReadUint32();
    read.second = reader.ReadUint32();
    read.text1 = reader.ReadWstring();
    read.text2 = reader.ReadWstring();
    for (std::uint32_t& value : read.values)
        value = reader.ReadUint32();
    // Any non-zero byte reads as true.
    read.flag = reader.ReadUint8() != 0;
    read.last = reader.ReadUint32();
    item = std::move(read);
}

// A 16-bit item count, that many items, then one more item stored apart in record.item.
void Deserialize(Orrin::MemoryReader& reader, RouletteRecordB& record)
{
    RouletteRecordB read;
    read.first = reader.ReadUint32();
    read.second = reader.ReadUint32();
    const std::uint16_t count = reader.ReadUint16();
    // Room for no more items than the remaining bytes could hold.
    read.items.reserve(std::min<std::size_t>(count, reader.GetRemaining()));
    // The loop still runs count times; a content too short for the items throws from the reader,
    // and record is not touched.
    for (std::uint16_t i = 0; i < count; ++i)
        Deserialize(reader, read.items.emplace_back());
    Deserialize(reader, read.item);
    record = std::move(read);
}

// Clients that are not the concrete UserClient or GameClient leave the weak pointer empty; holding
// them weakly keeps the model from keeping them alive.
RouletteModel::RouletteModel(
    const std::shared_ptr<IUserClient>& userClient, const std::shared_ptr<IGameClient>& gameClient)
    : m_userClient(std::dynamic_pointer_cast<UserClient>(userClient)),
      m_gameClient(std::dynamic_pointer_cast<GameClient>(gameClient))
{}

// Passing null removes the listener; commands after that still update the data.
void RouletteModel::SetListener(std::shared_ptr<IRouletteListener> listener)
{
    std::lock_guard lock(m_lock);
    *m_listener = std::move(listener);
}

// The handlers of the game's roulette commands, one per command. Each reads
// its content whole, then keeps it under the model lock, and answers what
// changed, or NoUpdate. A content cut short throws Orrin::Exception out of
// OnCommand before anything is kept.
struct RouletteCommandHandlers
{
    // Zero is none of the listener's update codes, so OnCommand returns before fetching the
    // listener.
    static constexpr std::uint8_t NoUpdate = 0;
    using Handler = std::uint8_t (*)(RouletteModel& model, Orrin::MemoryReader& reader);

    // Parsing happens before the lock is taken, so the lock is never held while reading and a
    // throw leaves the stored record untouched.
    static std::uint8_t RecordA(RouletteModel& model, Orrin::MemoryReader& reader)
    {
        RouletteRecordA read;
        Deserialize(reader, read);
        std::lock_guard lock(model.m_lock);
        *model.m_recordA = std::move(read);
        return IRouletteListener::UPDATE_RECORD_A;
    }

    static std::uint8_t RecordB(RouletteModel& model, Orrin::MemoryReader& reader)
    {
        RouletteRecordB read;
        Deserialize(reader, read);
        std::lock_guard lock(model.m_lock);
        *model.m_recordB = std::move(read);
        return IRouletteListener::UPDATE_RECORD_B;
    }

    // Two 32-bit values, replacing both members of the pair at once.
    static std::uint8_t Pair(RouletteModel& model, Orrin::MemoryReader& reader)
    {
        const std::uint32_t first = reader.ReadUint32();
        const std::uint32_t second = reader.ReadUint32();
        std::lock_guard lock(model.m_lock);
        *model.m_pair = {first, second};
        return IRouletteListener::UPDATE_PAIR;
    }

    // Nobody is told.
    static std::uint8_t ClearCounters(RouletteModel& model, Orrin::MemoryReader&)
    {
        // Reads no content, so any bytes the command carries are ignored.
        std::lock_guard lock(model.m_lock);
        *model.m_firstCounter = 0;
        *model.m_secondCounter = 0;
        return NoUpdate;
    }

    static std::uint8_t Status(RouletteModel& model, Orrin::MemoryReader& reader)
    {
        const std::uint32_t status = reader.ReadUint32();
        std::lock_guard lock(model.m_lock);
        *model.m_status = status;
        return IRouletteListener::UPDATE_STATUS;
    }

    // The wire carries 16 bits; the stored field and its getter are 32-bit, so the value is
    // widened, e.g. 0xFFFF stays 65535.
    static std::uint8_t FirstCounter(RouletteModel& model, Orrin::MemoryReader& reader)
    {
        const std::uint16_t counter = reader.ReadUint16();
        std::lock_guard lock(model.m_lock);
        *model.m_firstCounter = counter;
        return IRouletteListener::UPDATE_FIRST_COUNTER;
    }

    static std::uint8_t SecondCounter(RouletteModel& model, Orrin::MemoryReader& reader)
    {
        const std::uint16_t counter = reader.ReadUint16();
        std::lock_guard lock(model.m_lock);
        *model.m_secondCounter = counter;
        return IRouletteListener::UPDATE_SECOND_COUNTER;
    }

    // Nothing to keep.
    static std::uint8_t Notice(RouletteModel&, Orrin::MemoryReader&) { return IRouletteListener::UPDATE_NOTICE; }

    // The handler of the type, or null for a type the model does not know.
    static Handler Find(std::uint8_t type)
    {
        // Each G2U type maps to exactly one handler; a type added to the header needs a row here
        // or OnCommand traces it as unknown.
        static constexpr std::pair<std::uint8_t, Handler> table[] = {
            {RouletteModel::G2U_RECORD_A, &RecordA},
            {RouletteModel::G2U_RECORD_B, &RecordB},
            {RouletteModel::G2U_PAIR, &Pair},
            {RouletteModel::G2U_CLEAR_COUNTERS, &ClearCounters},
            {RouletteModel::G2U_STATUS, &Status},
            {RouletteModel::G2U_FIRST_COUNTER, &FirstCounter},
            {RouletteModel::G2U_SECOND_COUNTER, &SecondCounter},
            {RouletteModel::G2U_NOTICE, &Notice},
        };
        return FindHandler(table, type);
    }
};

// Order matters: the handler stores the data before the listener is told, so a listener that calls
// a getter sees the new value.
void RouletteModel::OnCommand(const Command& command)
{
    // Checks that all commands arrive on one sequence, the session's worker.
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    const RouletteCommandHandlers::Handler handler = RouletteCommandHandlers::Find(command.GetType());
    if (!handler)
    {
        // The trace mutex is held over both writes so the warning and its type line stay together.
        std::lock_guard traceLock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::RouletteModel::OnCommand", "Unknown Roulette Command Type ");
        Orrin::Trace::WriteInfo(" Command Type : %u", command.GetType());
        return;
    }
    Orrin::MemoryReader reader = command.GetContentReader();
    // May throw Orrin::Exception on short content; the exception leaves OnCommand and no listener
    // is called.
    const std::uint8_t code = handler(*this, reader);
    if (code == RouletteCommandHandlers::NoUpdate)
        return;
    std::shared_ptr<IRouletteListener> listener;
    {
        std::lock_guard lock(m_lock);
        // Copying the shared pointer keeps the listener alive for the call even if SetListener
        // replaces it meanwhile.
        listener = *m_listener;
    }
    // Outside the lock, so that the listener may read the model.
    if (listener)
        listener->OnRouletteUpdate(code);
}

// Zero until the first status command arrives.
std::uint32_t RouletteModel::GetStatus() const
{
    std::lock_guard lock(m_lock);
    return *m_status;
}

std::uint32_t RouletteModel::GetFirstCounter() const
{
    std::lock_guard lock(m_lock);
    return *m_firstCounter;
}

std::uint32_t RouletteModel::GetSecondCounter() const
{
    std::lock_guard lock(m_lock);
    return *m_secondCounter;
}

// Both members are 0xFFFFFFFF until the first pair command arrives.
std::array<std::uint32_t, 2> RouletteModel::GetPair() const
{
    std::lock_guard lock(m_lock);
    return *m_pair;
}

RouletteRecordA RouletteModel::GetRecordA() const
{
    std::lock_guard lock(m_lock);
    return *m_recordA;
}

// Copies the whole item vector while the lock is held.
RouletteRecordB RouletteModel::GetRecordB() const
{
    std::lock_guard lock(m_lock);
    return *m_recordB;
}
}
