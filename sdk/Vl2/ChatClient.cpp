/*
 * Handles chat for one game client. SendChatMessage and SendWhisper build a ThemeChat and queue it
 * on the user client's message service, while OnServiceCommand turns the message and admin
 * services' commands into queued chat, mute state or traces. Incoming and system messages enter
 * m_queue only while m_open is set, and PopMessage hands them out only then. Muting is a flag with
 * a deadline on m_clock, counted in thousandths of a second as Mute computes it, which IsMuted
 * clears lazily.
 */
#include "Vl2/ChatClient.h"

#include "Vl2/GameClient.h"
#include "Vl2/ServiceClient.h"
#include "Vl2/UserClientImpl.h"

#include "Orrin/Trace.h"
#include "Orrin/WideFormat.h"

#include <algorithm>
#include <chrono>

namespace Vl2
{
namespace
{
// Traced for the ICall commands of either service, which are otherwise ignored.
constexpr const char* ICallText = "[Warning] chat client get ICallCall command.";

// Writes the warning and its detail under the trace mutex so that no other trace lands between the
// two lines.
void WarnCommand(const char* function, const char* text, const Command& command)
{
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", function, text);
    Orrin::Trace::WriteInfo(
        "  commandType: %u, contentLength: %u", std::uint32_t{command.GetType()}, command.GetContentLength());
}

// "您已經被禁言，解除時間為 2026/03/07 10:01:00"
std::u16string MuteNotice(const Orrin::DateTime& end)
{
    using namespace std::chrono;
    // Flooring to days gives the start of the day, and the remainder is the clock time; for
    // example, 3725 seconds past that start give 01:02:05.
    const auto time = floor<seconds>(end.GetTime());
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    return Orrin::FormatWide(u"您已經被禁言，解除時間為 %04d/%02d/%02d %02d:%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
        clock.minutes().count(), clock.seconds().count());
}
}

ChatClient::ChatClient(std::weak_ptr<UserClient> userClient, std::weak_ptr<GameClient> gameClient,
    VlLegacy::Clock clock, LocalNow localNow)
    : m_userClient(std::move(userClient)), m_gameClient(std::move(gameClient)), m_clock(std::move(clock)),
      m_localNow(std::move(localNow))
{}

// Any reason not listed returns an empty text, which OnMessageCommand treats as unknown; the
// indecent-words text is the only one that does not name the user.
std::u16string ChatClient::ForbidText(std::uint32_t reason, const std::u16string& name)
{
    // Only the texts that name the user are formatted.
    switch (reason)
    {
    case FORBID_OFFLINE:
        return Orrin::FormatWide(u"使用者 %s 不在線上", name);
    case FORBID_OTHER_HALL:
        return Orrin::FormatWide(u"與使用者%s不在同廳館，無法傳送訊息。", name);
    case FORBID_SAME_TABLE:
        return Orrin::FormatWide(u"與使用者%s在同一桌內，無法傳送訊息。", name);
    case FORBID_INDECENT:
        return u"你的發言中有不雅的字句。";
    case FORBID_IN_GAME:
        return Orrin::FormatWide(u"使用者%s在牌局中，無法傳送訊息。", name);
    default:
        return {};
    }
}

void ChatClient::ClearMessages()
{
    m_queue.Clear();
}

// Messages added while the client is closed are dropped, not queued.
void ChatClient::AddMessage(const ThemeChat& message)
{
    if (m_open)
        m_queue.Push(message);
}

// A closed client reports no message even if some are still queued.
bool ChatClient::PopMessage(ThemeChat& message)
{
    return m_open && m_queue.Pop(message);
}

unsigned ChatClient::GetMessageCount() const
{
    return static_cast<unsigned>(m_queue.Size());
}

void ChatClient::QueueSystemText(const std::u16string& text)
{
    AddMessage(MakeSystemMessage(text));
}

// Muted for 30 seconds at a clock of 10000, the deadline is 40000; the first call after the clock
// passes 40000 clears the flag.
bool ChatClient::IsMuted()
{
    std::lock_guard lock(m_muteLock);
    if (*m_muted && *m_muteDeadline < m_clock())
        *m_muted = false;
    return *m_muted;
}

// A refused send queues its reason: a system notice when the user client is gone or the message
// service is off, or the stored mute notice again while muted.
bool ChatClient::MaySend(const std::shared_ptr<UserClient>& userClient)
{
    if (!userClient || !userClient->IsServiceEnabled(SERVICE_TYPE_MESSAGE))
    {
        QueueSystemText(u"目前訊息伺服器未開啟，請稍後嘗試。");
        return false;
    }
    std::lock_guard lock(m_muteLock);
    if (IsMuted())
    {
        AddMessage(*m_muteNotice);
        return false;
    }
    return true;
}

// Only the text is compared, and only with sends within RepeatWindow. A repeat is not recorded, so
// the window runs from the first send; a new text is recorded, and the oldest entry goes once more
// than RepeatEntries are held.
bool ChatClient::IsRepeat(const ThemeChat& message)
{
    const std::uint64_t now = m_clock();
    std::lock_guard lock(m_recentLock);
    for (const Sent& sent : *m_recent)
    {
        if (now - sent.time > RepeatWindow)
            continue;
        if (sent.message.text == message.text)
            return true;
    }
    m_recent->push_back({now, message});
    if (m_recent->size() > RepeatEntries)
        m_recent->pop_front();
    return false;
}

void ChatClient::Send(const std::shared_ptr<UserClient>& userClient, std::uint8_t type, const ThemeChat& message)
{
    Command command(type);
    command.Write(message);
    userClient->QueueServiceCommand(SERVICE_TYPE_MESSAGE, command);
}

void ChatClient::SendChatMessage(std::uint32_t colour, std::uint8_t style, const std::u16string& text)
{
    const std::shared_ptr<UserClient> userClient = m_userClient.lock();
    const std::shared_ptr<GameClient> gameClient = m_gameClient.lock();
    // Text over MaxTextLength or a missing game client ends the call without any notice.
    if (!MaySend(userClient) || text.size() > MaxTextLength || !gameClient)
        return;
    const ThemeChat message =
        MakeThemeChat(userClient->GetNickname(), colour, style, KIND_ROOM, text, gameClient->GetThemeId());
    if (IsRepeat(message))
    {
        QueueSystemText(u"請勿重覆發言。");
        return;
    }
    Send(userClient, U2S_ROOM_MESSAGE, message);
}

// The addressee goes in the ThemeChat's name field, and whispers skip the repeat check.
void ChatClient::SendWhisper(std::uint8_t style, const std::u16string& text, const std::u16string& addressee)
{
    const std::shared_ptr<UserClient> userClient = m_userClient.lock();
    const std::shared_ptr<GameClient> gameClient = m_gameClient.lock();
    if (!MaySend(userClient) || addressee.size() > MaxAddresseeLength || text.size() > MaxTextLength || !gameClient)
        return;
    Send(userClient, U2S_WHISPER,
        MakeThemeChat(addressee, WhisperColour, style, KIND_WHISPER, text, gameClient->GetThemeId()));
}

bool ChatClient::IsMuteCommand(std::uint32_t serviceType, std::uint8_t type)
{
    switch (serviceType)
    {
    case SERVICE_TYPE_MESSAGE:
        return type == S2U_UNMUTE || type == S2U_MUTE;
    case SERVICE_TYPE_ADMIN:
        return type == A2U_MUTED_BY_ADMIN || type == A2U_UNMUTE;
    default:
        return false;
    }
}

void ChatClient::OnServiceCommand(std::uint32_t serviceType, const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    switch (serviceType)
    {
    case SERVICE_TYPE_MESSAGE:
        OnMessageCommand(command);
        return;
    case SERVICE_TYPE_ADMIN:
        OnAdminCommand(command);
        return;
    default:
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::ChatClient::OnServiceCommand", "Invalid service type");
        Orrin::Trace::WriteInfo("  serviceType: %u, commandType: %u", serviceType, std::uint32_t{command.GetType()});
        return;
    }
    }
}

void ChatClient::OnMessageCommand(const Command& command)
{
    Orrin::MemoryReader reader = command.GetContentReader();
    switch (command.GetType())
    {
    case S2U_UNMUTE:
        Unmute();
        return;
    case S2U_MUTE:
    {
        // The count is read unsigned but used as signed, so zero and values of 2^31 and above are
        // ignored; the notice shows the end in local time from m_localNow, while the deadline runs
        // on m_clock.
        const auto seconds = static_cast<std::int32_t>(reader.ReadUint32());
        if (seconds <= 0)
            return;
        Orrin::Trace::WriteInfo("You was been muted for %d secs.", seconds);
        const Orrin::DateTime end = m_localNow() + std::chrono::seconds(seconds);
        Mute(static_cast<std::uint64_t>(seconds), MuteNotice(end));
        return;
    }
    case S2U_ICALL:
        Orrin::Trace::WriteWarning(ICallText);
        return;
    case S2U_ROOM_MESSAGE:
    case S2U_WHISPER:
    {
        // A closed client does not even read the chat.
        if (!m_open)
            return;
        ThemeChat chat;
        Deserialize(reader, chat);
        // The chat's own kind must match the command type; a mismatch is traced and dropped.
        const std::uint32_t expected = command.GetType() == S2U_ROOM_MESSAGE ? KIND_ROOM : KIND_WHISPER;
        if (chat.kind != expected)
        {
            Orrin::Trace::WriteInfo("Error type: %d", static_cast<std::int32_t>(chat.kind));
            return;
        }
        AddMessage(chat);
        return;
    }
    case S2U_QUICK_SEND_MUTE:
    {
        reader.ReadUint32(); // the theme id
        // The duration arrives in milliseconds and is cut to whole seconds, so 1500 gives a
        // 1-second mute and anything under 1000 is ignored.
        const std::uint32_t seconds = reader.ReadUint32() / 1000;
        if (seconds == 0)
            return;
        Orrin::Trace::WriteInfo("You was been muted for %d secs.( quick send message )", seconds);
        const Orrin::DateTime end = m_localNow() + std::chrono::seconds(seconds);
        Mute(seconds, Orrin::FormatWide(u"因為您快速發言而被禁言，解除時間為 %s", end.ToString()));
        return;
    }
    case S2U_FORBID:
    {
        const std::uint32_t themeId = reader.ReadUint32();
        const std::uint32_t reason = reader.ReadUint32();
        const std::u16string name = reader.ReadWstring();
        const std::u16string text = ForbidText(reason, name);
        if (text.empty())
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning(
                "WARNING: %s - %s", "Vl2::ChatClient::OnMessageCommand", "Unknown chat forbid data type");
            Orrin::Trace::WriteInfo("type: %d", reason);
            return;
        }
        // Queued as a whisper-kind system message for the theme the command named.
        AddMessage(MakeThemeChat(u"系統訊息", SystemColour, 0, KIND_WHISPER, text, themeId));
        return;
    }
    default:
        WarnCommand("Vl2::ChatClient::OnMessageCommand", "Unknown command", command);
        return;
    }
}

void ChatClient::OnAdminCommand(const Command& command)
{
    Orrin::MemoryReader reader = command.GetContentReader();
    switch (command.GetType())
    {
    case A2U_MUTED_BY_ADMIN:
        // Only traced; in this class, Mute runs only for the message service's mute commands.
        Orrin::Trace::WriteInfo("[INFO] User was muted by GM (%s)", reader.ReadWstring());
        return;
    case A2U_UNMUTE:
        Unmute();
        return;
    case A2U_SLOW_DOWN:
        Orrin::Trace::WriteInfo("請降低發話頻率");
        return;
    case A2U_WHISPER_REJECTED:
        Orrin::Trace::WriteInfo("[WARNING] Whisper reject by admin (REASON=%d)", reader.ReadUint8());
        return;
    default:
        // Types listed in A2U_ICALLS get the ICall warning, and anything else is traced as
        // unknown.
        if (std::ranges::find(A2U_ICALLS, command.GetType()) != A2U_ICALLS.end())
            Orrin::Trace::WriteWarning(ICallText);
        else
            WarnCommand("Vl2::ChatClient::OnAdminCommand", "Unknown command", command);
        return;
    }
}

// The deadline is m_clock plus the seconds in milliseconds, and m_muted is false only if that sum
// wraps past the uint64 range. The notice is stored either way for MaySend to repeat, but queued
// only when muted.
void ChatClient::Mute(std::uint64_t seconds, const std::u16string& notice)
{
    std::lock_guard lock(m_muteLock);
    const std::uint64_t now = m_clock();
    *m_muteDeadline = now + seconds * 1000;
    *m_muted = *m_muteDeadline >= now;
    *m_muteNotice = MakeSystemMessage(notice);
    if (*m_muted)
        AddMessage(*m_muteNotice);
}

void ChatClient::Unmute()
{
    Orrin::Trace::WriteInfo("[INFO] User is unmuted");
    {
        std::lock_guard lock(m_muteLock);
        *m_muted = false;
    }
    // The flag was just cleared, so this check is false and the expiry notice is queued.
    if (!IsMuted())
        QueueSystemText(u"禁言期限已到，解除禁言。");
}
}
