#include "Vl2/ChatroomModel.h"

#include "Vl2/GameClient.h"
#include "Vl2/UserClientImpl.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"
#include "Orrin/WideFormat.h"

#include <array>

namespace Vl2
{
namespace
{
const std::array<std::u16string, ChatroomModel::SYSTEM_MESSAGE_MAX> SystemMessages{
    u"請勿快速發言。",
    u"您的發言過長，請減少發言字數。",
    u"請勿重複發言。",
    u"目前訊息伺服器未開啟，請稍後嘗試。",
};

}

ChatroomModel::ChatroomModel(
    const std::shared_ptr<IUserClient>& userClient, const std::shared_ptr<IGameClient>& gameClient,
    VlLegacy::Clock clock)
    : m_userClient(std::dynamic_pointer_cast<UserClient>(userClient)),
      m_gameClient(std::dynamic_pointer_cast<GameClient>(gameClient)), m_clock(std::move(clock))
{}

void ChatroomModel::SetNameFilter(std::shared_ptr<IChatNameFilter> filter)
{
    std::lock_guard lock(m_memberLock);
    *m_filter = std::move(filter);
}

void ChatroomModel::SetListener(std::shared_ptr<IChatroomListener> listener)
{
    std::lock_guard lock(m_memberLock);
    *m_listener = std::move(listener);
}

std::u16string ChatroomModel::Nickname() const
{
    const std::shared_ptr<UserClient> userClient = m_userClient.lock();
    return userClient ? userClient->GetNickname() : std::u16string();
}

void ChatroomModel::OnCommand(const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    Orrin::MemoryReader reader = command.GetContentReader();
    switch (command.GetType())
    {
    case 0:
    case 1:
    {
        ThemeChat chat;
        Deserialize(reader, chat);
        ReceiveMessage(chat);
        return;
    }
    case 2:
    {
        reader.ReadUint32(); // the theme id
        const std::uint32_t seconds = reader.ReadUint32();
        if (seconds == 0)
            return;
        Orrin::Trace::WriteInfo("You was been muted for %d ms.", seconds);
        m_muteDeadline = m_clock() + std::uint64_t{seconds} * 1000;
        AddSystemMessage(0);
        return;
    }
    case 3:
    {
        reader.ReadUint32(); // the theme id
        const std::uint32_t reason = reader.ReadUint32();
        const std::u16string name = reader.ReadWstring();
        QueueSystemText(TranslateForbidReason(reason, name));
        return;
    }
    case 4:
    {
        std::shared_ptr<IChatroomListener> listener;
        {
            std::lock_guard lock(m_memberLock);
            listener = *m_listener;
        }
        if (!listener)
            return;
        const std::uint32_t channel = reader.ReadUint8();
        const std::uint32_t value = reader.ReadUint32();
        ThemeChat chat;
        Deserialize(reader, chat);
        listener->OnChannelMessage(channel, value, chat);
        return;
    }
    default:
        return;
    }
}

void ChatroomModel::ReceiveMessage(const ThemeChat& chat)
{
    std::shared_ptr<IChatNameFilter> filter;
    {
        std::lock_guard lock(m_memberLock);
        filter = *m_filter;
    }
    if (filter && filter->IsFiltered(chat.senderName))
        return;
    if (chat.senderName.size() > MaxNameLength || chat.senderName == Nickname())
        return;
    Queue(0, 0, chat);
}

void ChatroomModel::AddSystemMessage(std::int32_t messageType)
{
    if (!(SYSTEM_MESSAGE_MAX > messageType) || messageType < 0)
        throw Orrin::Exception(335, "ChatroomModel", "Vl2::ChatroomModel::AddSystemMessage",
            "Assertion failed \"SYSTEM_MESSAGE_MAX > messageType\"");
    QueueSystemText(SystemMessages[static_cast<std::size_t>(messageType)]);
}

void ChatroomModel::QueueSystemText(const std::u16string& text)
{
    Queue(0, 0, MakeSystemMessage(text));
}

void ChatroomModel::Queue(std::uint32_t channel, std::uint32_t value, const ThemeChat& chat)
{
    if (m_open)
        m_queue.Push({channel, value, chat});
}

bool ChatroomModel::PopMessage(ChannelThemeChat& entry)
{
    return m_queue.Pop(entry);
}

std::size_t ChatroomModel::GetMessageCount() const
{
    return m_queue.Size();
}

std::u16string ChatroomModel::TranslateForbidReason(std::uint32_t reason, const std::u16string& name)
{
    // The texts with a place for the name are formatted; the others are
    // delivered as they are.
    switch (reason)
    {
    case 1:
        return Orrin::FormatWide(u"%s 不在線上。", name);
    case 2:
        return Orrin::FormatWide(u"與 %s 不在同廳館，無法傳送訊息。", name);
    case 3:
        return Orrin::FormatWide(u"與 %s 在同一桌內，無法傳送訊息。", name);
    case 4:
        return u"請勿快速發言。";
    case 5:
        return u"您的發言中有不雅的字句。";
    case 6:
        return Orrin::FormatWide(u"%s 在牌局中，無法傳送訊息。", name);
    default:
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::ChatroomModel::TranslateForbidReason", "Unknown chat forbid data type");
        Orrin::Trace::WriteInfo("type: %d", reason);
        return u"您的訊息無法送出。";
    }
    }
}
}
