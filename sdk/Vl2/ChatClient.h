#pragma once

#include "Vl2/Command.h"
#include "Vl2/MessageQueue.h"
#include "Vl2/ThemeChat.h"

#include "Orrin/DateTime.h"
#include "Orrin/ThreadCheck.h"
#include "VlLegacy/Clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Vl2
{
class UserClient;
class GameClient;

// A game's chat channel for the application: room messages and whispers go
// out to the message service; what arrives for the user waits in a queue
// while the channel is open.
class IChatClient
{
public:
    virtual ~IChatClient() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void ClearMessages() = 0;
    virtual void SendChatMessage(std::uint32_t colour, std::uint8_t style, const std::u16string& text) = 0;
    virtual void SendWhisper(std::uint8_t style, const std::u16string& text, const std::u16string& addressee) = 0;
    // Moves the oldest message out; false, with the message untouched, when
    // closed or empty.
    virtual bool PopMessage(ThemeChat& message) = 0;
    virtual unsigned GetMessageCount() const = 0;
    // Queued only while open.
    virtual void AddMessage(const ThemeChat& message) = 0;
};

// The chat client of one game client. The session delivers the message (1)
// and admin (2) services' commands on its worker; the application sends and
// takes messages from its own thread.
class ChatClient : public IChatClient, public ISystemMessageReceiver
{
public:
    static constexpr std::uint8_t U2S_ROOM_MESSAGE = 6;
    static constexpr std::uint8_t U2S_WHISPER = 7;

    // The message service's commands to the user.
    static constexpr std::uint8_t S2U_UNMUTE = 0;
    static constexpr std::uint8_t S2U_MUTE = 1;
    static constexpr std::uint8_t S2U_ICALL = 64;
    static constexpr std::uint8_t S2U_ROOM_MESSAGE = 129;
    static constexpr std::uint8_t S2U_WHISPER = 130;
    static constexpr std::uint8_t S2U_QUICK_SEND_MUTE = 131;
    static constexpr std::uint8_t S2U_FORBID = 132;

    // The admin service's.
    static constexpr std::uint8_t A2U_MUTED_BY_ADMIN = 0;
    static constexpr std::uint8_t A2U_UNMUTE = 1;
    static constexpr std::uint8_t A2U_SLOW_DOWN = 68;
    static constexpr std::uint8_t A2U_WHISPER_REJECTED = 73;
    // The calls, only traced.
    static constexpr std::array<std::uint8_t, 8> A2U_ICALLS{65, 66, 67, 69, 70, 71, 72, 74};

    // Why a message was refused (S2U_FORBID, and the chat room's refusal).
    static constexpr std::uint32_t FORBID_OFFLINE = 1;
    static constexpr std::uint32_t FORBID_OTHER_HALL = 2;
    static constexpr std::uint32_t FORBID_SAME_TABLE = 3;
    static constexpr std::uint32_t FORBID_TOO_FAST = 4;
    static constexpr std::uint32_t FORBID_INDECENT = 5;
    static constexpr std::uint32_t FORBID_IN_GAME = 6;

    static constexpr std::uint32_t KIND_ROOM = 0;
    static constexpr std::uint32_t KIND_WHISPER = 1;
    static constexpr std::uint32_t WhisperColour = 0xFF5B5BFD;
    static constexpr std::uint32_t SystemColour = 0xFF00FFFF;

    static constexpr std::size_t MaxMessages = 30;
    static constexpr std::size_t MaxTextLength = 254;
    static constexpr std::size_t MaxAddresseeLength = 15;
    // A text sent again within this time of one of the last RepeatEntries
    // room messages is refused.
    static constexpr std::uint64_t RepeatWindow = 30000;
    static constexpr std::size_t RepeatEntries = 3;

    using LocalNow = std::function<Orrin::DateTime()>;

    // The clock times mutes and repeats; localNow gives the calendar time the
    // mute notices name.
    ChatClient(std::weak_ptr<UserClient> userClient, std::weak_ptr<GameClient> gameClient,
        VlLegacy::Clock clock = VlLegacy::DefaultClock(), LocalNow localNow = &Orrin::DateTime::Now);

    void Open() override { m_open = true; }
    void Close() override { m_open = false; }
    bool IsOpen() const { return m_open; }
    void ClearMessages() override;
    void SendChatMessage(std::uint32_t colour, std::uint8_t style, const std::u16string& text) override;
    void SendWhisper(std::uint8_t style, const std::u16string& text, const std::u16string& addressee) override;
    bool PopMessage(ThemeChat& message) override;
    unsigned GetMessageCount() const override;
    void AddMessage(const ThemeChat& message) override;

    // The session's announcements for this game.
    void OnSystemMessage(const ThemeChat& chat) override { AddMessage(chat); }

    // A command of the message (SERVICE_TYPE_MESSAGE) or admin
    // (SERVICE_TYPE_ADMIN) service. A content shorter than its
    // fields throws.
    void OnServiceCommand(std::uint32_t serviceType, const Command& command);
    // A mute or unmute of the message or admin service: the chat client of
    // every game takes it.
    static bool IsMuteCommand(std::uint32_t serviceType, std::uint8_t type);

    // Whether the user is muted now; a passed mute ends here.
    bool IsMuted();

    // The refusal notice's text for the reason; empty for a reason that has none.
    static std::u16string ForbidText(std::uint32_t reason, const std::u16string& name);

private:
    void OnMessageCommand(const Command& command);
    void OnAdminCommand(const Command& command);
    // The checks both sends make first: false when nothing may go out.
    bool MaySend(const std::shared_ptr<UserClient>& userClient);
    // True when the text repeats a recent room message; otherwise the message
    // becomes one of them.
    bool IsRepeat(const ThemeChat& message);
    void Mute(std::uint64_t seconds, const std::u16string& notice);
    void Unmute();
    void Send(const std::shared_ptr<UserClient>& userClient, std::uint8_t type, const ThemeChat& message);
    void QueueSystemText(const std::u16string& text);

    const std::weak_ptr<UserClient> m_userClient;
    const std::weak_ptr<GameClient> m_gameClient;
    const VlLegacy::Clock m_clock;
    const LocalNow m_localNow;

    std::atomic<bool> m_open{false};

    Orrin::CheckedLock<std::recursive_mutex> m_muteLock;
    Orrin::Guarded<bool> m_muted{m_muteLock, false};
    Orrin::Guarded<std::uint64_t> m_muteDeadline{m_muteLock, 0}; // on m_clock
    Orrin::Guarded<ThemeChat> m_muteNotice{m_muteLock};

    MessageQueue<ThemeChat> m_queue{MaxMessages};

    struct Sent
    {
        std::uint64_t time;
        ThemeChat message;
    };
    Orrin::CheckedLock<std::mutex> m_recentLock;
    Orrin::Guarded<std::deque<Sent>> m_recent{m_recentLock}; // oldest first

    ORRIN_SEQUENCE_CHECKER(m_onSessionWorker);
};
}
