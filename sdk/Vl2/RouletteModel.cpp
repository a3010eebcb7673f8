#include "Vl2/RouletteModel.h"

#include "Vl2/GameClient.h"
#include "Vl2/UserClientImpl.h"

#include "Orrin/Trace.h"

namespace Vl2
{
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

void Deserialize(Orrin::MemoryReader& reader, RouletteRecordA& record)
{
    RouletteRecordA read;
    for (std::uint32_t& value : read.values)
        value = reader.ReadUint32();
    for (RouletteSlot& slot : read.slots)
        Deserialize(reader, slot);
    record = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, RouletteItem& item)
{
    RouletteItem read;
    read.first = reader.ReadUint32();
    read.second = reader.ReadUint32();
    read.text1 = reader.ReadWstring();
    read.text2 = reader.ReadWstring();
    for (std::uint32_t& value : read.values)
        value = reader.ReadUint32();
    read.flag = reader.ReadUint8() != 0;
    read.last = reader.ReadUint32();
    item = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, RouletteRecordB& record)
{
    RouletteRecordB read;
    read.first = reader.ReadUint32();
    read.second = reader.ReadUint32();
    const std::uint16_t count = reader.ReadUint16();
    // Room for no more items than the remaining bytes could hold.
    read.items.reserve(std::min<std::size_t>(count, reader.GetRemaining()));
    for (std::uint16_t i = 0; i < count; ++i)
        Deserialize(reader, read.items.emplace_back());
    Deserialize(reader, read.item);
    record = std::move(read);
}

RouletteModel::RouletteModel(
    const std::shared_ptr<IUserClient>& userClient, const std::shared_ptr<IGameClient>& gameClient)
    : m_userClient(std::dynamic_pointer_cast<UserClient>(userClient)),
      m_gameClient(std::dynamic_pointer_cast<GameClient>(gameClient))
{}

void RouletteModel::SetListener(std::shared_ptr<IRouletteListener> listener)
{
    std::lock_guard lock(m_lock);
    *m_listener = std::move(listener);
}

void RouletteModel::OnCommand(const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    Orrin::MemoryReader reader = command.GetContentReader();
    std::uint8_t code = 0;
    std::shared_ptr<IRouletteListener> listener;
    {
        std::unique_lock lock(m_lock, std::defer_lock);
        switch (command.GetType())
        {
        case 65:
        {
            RouletteRecordA read;
            Deserialize(reader, read);
            lock.lock();
            *m_recordA = std::move(read);
            code = 1;
            break;
        }
        case 66:
        {
            RouletteRecordB read;
            Deserialize(reader, read);
            lock.lock();
            *m_recordB = std::move(read);
            code = 2;
            break;
        }
        case 67:
        {
            const std::uint32_t first = reader.ReadUint32();
            const std::uint32_t second = reader.ReadUint32();
            lock.lock();
            *m_pair = {first, second};
            code = 3;
            break;
        }
        case 68:
            lock.lock();
            *m_firstCounter = 0;
            *m_secondCounter = 0;
            return;
        case 69:
        {
            const std::uint32_t status = reader.ReadUint32();
            lock.lock();
            *m_status = status;
            code = 5;
            break;
        }
        case 70:
        {
            const std::uint16_t counter = reader.ReadUint16();
            lock.lock();
            *m_firstCounter = counter;
            code = 6;
            break;
        }
        case 71:
        {
            const std::uint16_t counter = reader.ReadUint16();
            lock.lock();
            *m_secondCounter = counter;
            code = 7;
            break;
        }
        case 95:
            lock.lock();
            code = 8;
            break;
        default:
        {
            std::lock_guard traceLock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning(
                "WARNING: %s - %s", "Vl2::RouletteModel::OnCommand", "Unknown Roulette Command Type ");
            Orrin::Trace::WriteInfo(" Command Type : %u", command.GetType());
            return;
        }
        }
        listener = *m_listener;
    }
    // Outside the lock, so that the listener may read the model.
    if (listener)
        listener->OnRouletteUpdate(code);
}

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

RouletteRecordB RouletteModel::GetRecordB() const
{
    std::lock_guard lock(m_lock);
    return *m_recordB;
}
}
