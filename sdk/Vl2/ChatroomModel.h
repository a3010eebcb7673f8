#pragma once

#include "Orrin/ThreadCheck.h"
#include "Vl2/Command.h"
#include "Vl2/MessageQueue.h"
#include "Vl2/ThemeChat.h"

#include "VlLegacy/Clock.h"

#include <atomic>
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

// Decides which senders' messages the chat room drops.
class IChatNameFilter
{
public:
    virtual ~IChatNameFilter() = default;
    // True drops the message.
    virtual bool IsFiltered(const std::u16string& name) = 0;
};

// Hears the game's channel messages.
class IChatroomListener
{
public:
    virtual ~IChatroomListener() = default;
    virtual void OnChannelMessage(std::uint32_t channel, std::uint32_t value, const ThemeChat& chat) = 0;
};

// The receiving side of a game's chat room: the game's chat commands and the
// messages the session hands to every game, filtered and kept with their
// channel in a bounded queue. Commands arrive on the session's callback
// worker while the application opens, filters and reads.
class ChatroomModel : public ISystemMessageReceiver
{
public:
    static constexpr std::uint8_t PassType = 10;

    // The game's chat-room commands, passed in PassType.
    static constexpr std::uint8_t G2U_MESSAGE_0 = 0;
    static constexpr std::uint8_t G2U_MESSAGE_1 = 1;
    static constexpr std::uint8_t G2U_MUTE = 2;
    static constexpr std::uint8_t G2U_FORBID = 3;
    static constexpr std::uint8_t G2U_CHANNEL_MESSAGE = 4;

    static constexpr std::size_t MaxMessages = 30;
    static constexpr std::size_t MaxNameLength = 75;
    // The system messages: the first says the user sends too fast.
    static constexpr std::int32_t SYSTEM_MESSAGE_SLOW_DOWN = 0;
    static constexpr std::int32_t SYSTEM_MESSAGE_MAX = 4;

    struct ChannelThemeChat
    {
        std::uint32_t channel = 0;
        std::uint32_t value = 0;
        ThemeChat message;
    };

    // The clock gives the mute deadline's milliseconds.
    ChatroomModel(const std::shared_ptr<IUserClient>& userClient, const std::shared_ptr<IGameClient>& gameClient,
        VlLegacy::Clock clock = VlLegacy::DefaultClock());

    void Open() { m_open = true; }
    void Close() { m_open = false; }
    bool IsOpen() const { return m_open; }
    void SetNameFilter(std::shared_ptr<IChatNameFilter> filter);
    void SetListener(std::shared_ptr<IChatroomListener> listener);

    // A content shorter than its fields throws.
    void OnCommand(const Command& command);
    void ReceiveMessage(const ThemeChat& chat);
    // The session's announcements for this game.
    void OnSystemMessage(const ThemeChat& chat) override { ReceiveMessage(chat); }
    // 0 to 3; a larger type throws.
    void AddSystemMessage(std::int32_t messageType);

    // Takes the oldest entry; false when there is none.
    bool PopMessage(ChannelThemeChat& entry);
    std::size_t GetMessageCount() const;
    // The clock's milliseconds until which the game muted the user.
    std::uint64_t GetMuteDeadline() const { return m_muteDeadline; }

    static std::u16string TranslateForbidReason(std::uint32_t reason, const std::u16string& name);

private:
    friend struct ChatroomCommandHandlers;

    void Queue(std::uint32_t channel, std::uint32_t value, const ThemeChat& chat);
    void QueueSystemText(const std::u16string& text);
    std::u16string Nickname() const;

    std::weak_ptr<UserClient> m_userClient;
    std::weak_ptr<GameClient> m_gameClient;
    const VlLegacy::Clock m_clock;

    mutable Orrin::CheckedLock<std::mutex> m_memberLock;
    Orrin::Guarded<std::shared_ptr<IChatNameFilter>> m_filter{m_memberLock};
    Orrin::Guarded<std::shared_ptr<IChatroomListener>> m_listener{m_memberLock};
    ORRIN_SEQUENCE_CHECKER(m_onSessionWorker);
    std::atomic<bool> m_open{false};
    std::atomic<std::uint64_t> m_muteDeadline{0};

    MessageQueue<ChannelThemeChat> m_queue{MaxMessages};
};
}
