/*
 * Turns the game's chat-room commands and the session's announcements into entries the application
 * reads from a bounded queue. OnCommand runs on the session worker and looks up the handler for
 * the command's type. Chat messages go through ReceiveMessage's checks, a mute sets the deadline
 * and queues the slow-down notice, a refusal queues its translated text, and channel messages go
 * straight to the listener. The filter and listener are copied out under m_memberLock and called
 * after it is released. Every entry passes through Queue, which drops it while the room is closed.
 */
#include "Vl2/ChatroomModel.h"

#include "Vl2/ChatClient.h"
#include "Vl2/CommandTable.h"
#include "Vl2/GameClient.h"
#include "Vl2/UserClientImpl.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"
#include "Orrin/WideFormat.h"

#include <array>
#include <utility>

namespace Vl2
{
namespace
{
// Indexed by the SYSTEM_MESSAGE_* type, so index 0 is the SYSTEM_MESSAGE_SLOW_DOWN notice that a
// mute queues; the array holds SYSTEM_MESSAGE_MAX (4) texts.
const std::array<std::u16string, ChatroomModel::SYSTEM_MESSAGE_MAX> SystemMessages{
    u"請勿快速發言。",
    u"您的發言過長，請減少發言字數。",
    u"請勿重複發言。",
    u"目前訊息伺服器未開啟，請稍後嘗試。",
};

}

// dynamic_pointer_cast gives null for an argument of another class, leaving the weak pointer
// empty; Nickname then returns an empty string.
ChatroomModel::ChatroomModel(
    const std::shared_ptr<IUserClient>& userClient, const std::shared_ptr<IGameClient>& gameClient,
    VlLegacy::Clock clock)
    : m_userClient(std::dynamic_pointer_cast<UserClient>(userClient)),
      m_gameClient(std::dynamic_pointer_cast<GameClient>(gameClient)), m_clock(std::move(clock))
{}

void ChatroomModel::SetNameFilter(std::shared_ptr<IChatNameFilter> filter)
{
    // Under the lock that ReceiveMessage and ChannelMessage take to copy the pointer, so a swap
    // never races their read.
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

// The handlers of the game's chat-room commands, one per command. A content
// cut short throws Orrin::Exception out of OnCommand.
struct ChatroomCommandHandlers
{
    using Handler = void (*)(ChatroomModel& model, Orrin::MemoryReader& reader);

    static void Message(ChatroomModel& model, Orrin::MemoryReader& reader)
    {
        ThemeChat chat;
        Deserialize(reader, chat);
        model.ReceiveMessage(chat);
    }

    static void Mute(ChatroomModel& model, Orrin::MemoryReader& reader)
    {
        // Read and dropped only to reach the seconds field that follows it.
        reader.ReadUint32(); // the theme id
        const std::uint32_t seconds = reader.ReadUint32();
        // A mute of zero seconds changes neither the deadline nor the queue.
        if (seconds == 0)
            return;
        Orrin::Trace::WriteInfo("You was been muted for %d ms.", seconds);
        // Widened to 64 bits before the multiply, so a large count cannot wrap 32 bits; with the
        // clock at 1000 and 30 seconds, the deadline is 31000.
        model.m_muteDeadline = model.m_clock() + std::uint64_t{seconds} * 1000;
        model.AddSystemMessage(ChatroomModel::SYSTEM_MESSAGE_SLOW_DOWN);
    }

    static void Forbid(ChatroomModel& model, Orrin::MemoryReader& reader)
    {
        reader.ReadUint32(); // the theme id
        const std::uint32_t reason = reader.ReadUint32();
        const std::u16string name = reader.ReadWstring();
        model.QueueSystemText(ChatroomModel::TranslateForbidReason(reason, name));
    }

    // Read only when someone listens.
    static void ChannelMessage(ChatroomModel& model, Orrin::MemoryReader& reader)
    {
        // Copied out so that the listener is called without m_memberLock held; a listener that
        // calls SetListener then does not block on the same mutex.
        std::shared_ptr<IChatroomListener> listener;
        {
            std::lock_guard lock(model.m_memberLock);
            listener = *model.m_listener;
        }
        // With no listener, the content is never parsed, so even a short content cannot throw
        // here.
        if (!listener)
            return;
        const std::uint32_t channel = reader.ReadUint8();
        const std::uint32_t value = reader.ReadUint32();
        ThemeChat chat;
        Deserialize(reader, chat);
        listener->OnChannelMessage(channel, value, chat);
    }

    // The handler of the type, or null for a type the chat room ignores.
    static Handler Find(std::uint8_t type)
    {
        static constexpr std::pair<std::uint8_t, Handler> table[] = {
            {ChatroomModel::G2U_MESSAGE_0, &Message},
            {ChatroomModel::G2U_MESSAGE_1, &Message},
            {ChatroomModel::G2U_MUTE, &Mute},
            {ChatroomModel::G2U_FORBID, &Forbid},
            {ChatroomModel::G2U_CHANNEL_MESSAGE, &ChannelMessage},
        };
        return FindHandler(table, type);
    }
};

void ChatroomModel::OnCommand(const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    if (const ChatroomCommandHandlers::Handler handler = ChatroomCommandHandlers::Find(command.GetType()))
    {
        // Parsing starts at the start of the content, whatever the command's read position is.
        Orrin::MemoryReader reader = command.GetContentReader();
        handler(*this, reader);
    }
}

void ChatroomModel::ReceiveMessage(const ThemeChat& chat)
{
    std::shared_ptr<IChatNameFilter> filter;
    {
        std::lock_guard lock(m_memberLock);
        filter = *m_filter;
    }
    // Consulted outside the lock, on the copy taken above.
    if (filter && filter->IsFiltered(chat.senderName))
        return;
    // Drops senders longer than 75 characters and the user's own messages; with the user client
    // gone, the nickname is empty, so this test drops only messages with an empty sender.
    if (chat.senderName.size() > MaxNameLength || chat.senderName == Nickname())
        return;
    // Room messages and system texts all go out on channel 0 with value 0.
    Queue(0, 0, chat);
}

void ChatroomModel::AddSystemMessage(std::int32_t messageType)
{
    // Accepts 0 to 3 only: both -1 and 4 throw.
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
    // Entries that arrive while the room is closed are dropped, not kept for a later Open.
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
    case ChatClient::FORBID_OFFLINE:
        return Orrin::FormatWide(u"%s 不在線上。", name);
    case ChatClient::FORBID_OTHER_HALL:
        return Orrin::FormatWide(u"與 %s 不在同廳館，無法傳送訊息。", name);
    case ChatClient::FORBID_SAME_TABLE:
        return Orrin::FormatWide(u"與 %s 在同一桌內，無法傳送訊息。", name);
    case ChatClient::FORBID_TOO_FAST:
        return u"請勿快速發言。";
    case ChatClient::FORBID_INDECENT:
        return u"您的發言中有不雅的字句。";
    case ChatClient::FORBID_IN_GAME:
        return Orrin::FormatWide(u"%s 在牌局中，無法傳送訊息。", name);
    default:
    {
        // Holding the trace mutex keeps the warning and the reason's line together in the trace;
        // any reason other than 1 to 6, such as 0 or 7, gets the generic text.
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning(
            "WARNING: %s - %s", "Vl2::ChatroomModel::TranslateForbidReason", "Unknown chat forbid data type");
        Orrin::Trace::WriteInfo("type: %d", reason);
        return u"您的訊息無法送出。";
    }
    }
}
}
