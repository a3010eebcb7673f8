#include "Vl2/RankingModel.h"

#include "Vl2/GameClient.h"
#include "Vl2/UserClientImpl.h"

#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Trace.h"

namespace Vl2
{
namespace
{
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

void RankingCmdSender::Send(const Command& command)
{
    RankingModel& model = m_model;
    if (model.m_routed)
    {
        const std::shared_ptr<GameClient> gameClient = model.m_gameClient.lock();
        const std::shared_ptr<UserClient> userClient = model.m_userClient.lock();
        if (!gameClient || !userClient)
        {
            Orrin::Trace::WriteInfo("RankingCmdSender gameClient gone!! Cmd : %d", command.GetType());
            return;
        }
        if (gameClient->IsLeft())
        {
            Orrin::Trace::WriteInfo("RankingCmdSender gameClient left!! Cmd : %d", command.GetType());
            return;
        }
        // a game not joined (yet, or ever) has no index to send to
        const std::int32_t gameIndex = gameClient->GetGameIndex();
        if (gameIndex < 0)
        {
            Orrin::Trace::WriteInfo("RankingCmdSender gameClient not joined!! Cmd : %d", command.GetType());
            return;
        }
        userClient->QueuePassCommandToGame(
            static_cast<GameIndex>(gameIndex), Command(RankingModel::PassType, command));
        return;
    }
    std::function<void(const Command&)> function;
    {
        std::lock_guard lock(model.m_sendLock);
        function = model.m_sendFunction;
    }
    if (!function)
        return;
    const Orrin::ExceptionCatcher catcher([&] { function(command); });
    if (catcher.IsCaught())
        Orrin::Trace::WriteInfo("RankingCmdSender Fail!! Cmd : %d", command.GetType());
}

RankingModel::RankingModel(
    const std::shared_ptr<IUserClient>& userClient, const std::shared_ptr<IGameClient>& gameClient)
    : m_userClient(std::dynamic_pointer_cast<UserClient>(userClient)),
      m_gameClient(std::dynamic_pointer_cast<GameClient>(gameClient)),
      m_routed(!m_userClient.expired() && !m_gameClient.expired())
{}

void RankingModel::SetSendFunction(std::function<void(const Command&)> function)
{
    std::lock_guard lock(m_sendLock);
    m_sendFunction = std::move(function);
}

void RankingModel::SendKeyCommand(std::uint8_t type)
{
    Command command(type);
    command.Write(GetRankingKey());
    m_sender.Send(command);
}

void RankingModel::RequestStart()
{
    SendKeyCommand(1);
}

void RankingModel::OnCommand(const Command& command)
{
    std::lock_guard lock(m_lock);
    Orrin::Trace::WriteInfo("RankingModel::OnCommand Cmd : %d", command.GetType());
    switch (command.GetType())
    {
    case 1:
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        RankingInfoRecord record;
        Deserialize(reader, record);
        m_infoRecord = record;
        m_rankingKey = reader.ReadUint32();
        m_info = true;
        AddMessage(record.first + u" " + record.second);
        SendKeyCommand(15);
        SendKeyCommand(14);
        return;
    }
    case 7:
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        RankingPeriodRecord record;
        Deserialize(reader, record);
        m_period = std::move(record);
        return;
    }
    case 12:
        m_flag12 = true;
        return;
    case 25:
        if (m_conditionReceiver.OnCommand(command))
        {
            m_conditionReceiver.GetItems(m_conditions);
            m_conditionReceiver.Reset();
        }
        return;
    default:
    {
        std::lock_guard queueLock(m_queueLock);
        if (m_queue.size() >= MaxQueuedCommands)
        {
            if (m_dropped++ == 0)
                Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::RankingModel::OnCommand",
                    "Command queue is full, the oldest are dropped");
            m_queue.pop_front();
        }
        m_queue.emplace_back(command);
        return;
    }
    }
}

void RankingModel::AddMessage(const std::u16string& message)
{
    std::lock_guard lock(m_messageLock);
    if (m_messages.size() >= MaxMessages)
        m_messages.pop_front();
    m_messages.push_back(message);
}

bool RankingModel::HasInfo() const
{
    std::lock_guard lock(m_lock);
    return m_info;
}

bool RankingModel::HasFlag12() const
{
    std::lock_guard lock(m_lock);
    return m_flag12;
}

RankingInfoRecord RankingModel::GetInfo() const
{
    std::lock_guard lock(m_lock);
    return m_infoRecord;
}

std::uint32_t RankingModel::GetRankingKey() const
{
    std::lock_guard lock(m_lock);
    return m_rankingKey;
}

RankingPeriodRecord RankingModel::GetPeriod() const
{
    std::lock_guard lock(m_lock);
    return m_period;
}

std::vector<ConditionData> RankingModel::GetConditions() const
{
    std::lock_guard lock(m_lock);
    return m_conditions;
}

std::vector<std::u16string> RankingModel::GetMessages() const
{
    std::lock_guard lock(m_messageLock);
    return {m_messages.begin(), m_messages.end()};
}

std::vector<Command> RankingModel::TakeQueuedCommands()
{
    std::lock_guard lock(m_queueLock);
    std::vector<Command> taken;
    taken.reserve(m_queue.size());
    for (const HeldCommand& held : m_queue)
        taken.push_back(held.Restore());
    m_queue.clear();
    m_dropped = 0;
    return taken;
}

std::size_t RankingModel::GetDroppedCount() const
{
    std::lock_guard lock(m_queueLock);
    return m_dropped;
}
}
