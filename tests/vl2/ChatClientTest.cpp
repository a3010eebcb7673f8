// The chat client's received commands parsed from byte fixtures: what it
// queues and drops, mutes and unmutes on a clock the test moves, the refusal
// notices, the admin service's traces and contents cut short.

#include "TestHelpers.h"

#include "Orrin/DateTime.h"
#include "Orrin/Exception.h"
#include "Vl2/ChatClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Vl2::ChatClient;
using Vl2Test::MakeCommand;

// A chat record as the message service writes it.
Bytes Chat(std::uint16_t kind, const std::u16string& text, std::uint32_t themeId = 77)
{
    // Fields go out in the order of ThemeChat's members, so an expected ThemeChat lists these
    // values one for one: the leading 5, sender name, sender id, the byte 4, kind, text, theme id
    // and the byte 2.
    return WireBuilder().U32(5).Wide(u"Bob").U32(0xFF112233).U8(4).U16(kind).Wide(text).U32(themeId).U8(2).Get();
}

class ChatClientTest : public ::testing::Test
{
protected:
    // The client is opened here because a closed client neither queues nor hands out messages.
    ChatClientTest() { m_chat.Open(); }

    // Service 1 is the message service and 2 the admin service. Types are per service, so type 1
    // mutes on service 1 but unmutes on service 2.
    void Message(std::uint8_t type, const Bytes& content) { m_chat.OnServiceCommand(1, MakeCommand(type, content)); }
    void Admin(std::uint8_t type, const Bytes& content) { m_chat.OnServiceCommand(2, MakeCommand(type, content)); }

    // Pops until PopMessage reports false, so each call empties the queue and the next case starts
    // from nothing.
    std::vector<Vl2::ThemeChat> Taken()
    {
        std::vector<Vl2::ThemeChat> messages;
        Vl2::ThemeChat message;
        while (m_chat.PopMessage(message))
            messages.push_back(message);
        return messages;
    }
    std::vector<std::u16string> TakenTexts()
    {
        std::vector<std::u16string> texts;
        for (const Vl2::ThemeChat& message : Taken())
            texts.push_back(message.text);
        return texts;
    }

    Vl2Test::TraceCapture m_trace;
    // Time moves only through Advance, so the mute tests can stand exactly on a deadline and then
    // one millisecond past it.
    Vl2Test::ManualClock m_clock;
    // The lambda below reads this member each time it is called, so a case that assigns m_local
    // changes the time that mute notices print.
    Orrin::DateTime m_local = Orrin::DateTime::FromParts(2026, 3, 7, 10);
    // Members are built in declaration order, so m_clock has to stay above m_chat, which takes
    // m_clock.Clock() as it is built.
    ChatClient m_chat{{}, {}, m_clock.Clock(), [this] { return m_local; }};
};

TEST_F(ChatClientTest, RoomMessagesAndWhispersAreQueuedByTheirKind)
{
    struct Case
    {
        std::uint8_t type;
        std::uint16_t kind;
        bool queued;
    };
    // Type 129 queues only kind 0 and type 130 only kind 1. A mismatched or other kind, such as
    // 129 with kind 2, is dropped and traced with its kind.
    const Case cases[] = {{129, 0, true}, {129, 1, false}, {130, 1, true}, {130, 0, false}, {129, 2, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.type) << " kind " << c.kind);
        Message(c.type, Chat(c.kind, u"hi"));
        const std::vector<Vl2::ThemeChat> taken = Taken();
        if (!c.queued)
        {
            EXPECT_TRUE(taken.empty());
            EXPECT_TRUE(m_trace.Contains("Error type: " + std::to_string(c.kind)));
            continue;
        }
        ASSERT_EQ(1u, taken.size());
        // every field as it came, the leading value included
        EXPECT_EQ((Vl2::ThemeChat{5, u"Bob", 0xFF112233, 4, c.kind, u"hi", 77, 2}), taken[0]);
    }

    // closed: nothing is queued, and what is queued stays out of reach
    m_chat.Close();
    // Sent while closed, this record is discarded rather than held, which is why the final
    // TakenTexts shows only the later record.
    Message(129, Chat(0, u"unseen"));
    m_chat.Open();
    Message(129, Chat(0, u"kept"));
    m_chat.Close();
    Vl2::ThemeChat untouched;
    untouched.text = u"x";
    // A closed client's PopMessage returns false and leaves the out-parameter as it was, while
    // GetMessageCount still reports the queued entry.
    EXPECT_FALSE(m_chat.PopMessage(untouched));
    EXPECT_EQ(u"x", untouched.text);
    EXPECT_EQ(1u, m_chat.GetMessageCount());
    m_chat.Open();
    EXPECT_EQ(std::vector<std::u16string>{u"kept"}, TakenTexts());
}

TEST_F(ChatClientTest, TheQueueKeepsTheLatestThirty)
{
    // The texts run from A up to the letter 30 past it. The 31st push drops the oldest entry, so B
    // comes first and the last letter is kept.
    for (int i = 0; i < 31; ++i)
        m_chat.AddMessage(Vl2::ThemeChat{0, u"Bob", 0, 0, 0, std::u16string(1, char16_t(u'A' + i))});
    EXPECT_EQ(30u, m_chat.GetMessageCount());
    const std::vector<std::u16string> texts = TakenTexts();
    ASSERT_EQ(30u, texts.size());
    EXPECT_EQ(u"B", texts.front());
    EXPECT_EQ(std::u16string(1, char16_t(u'A' + 30)), texts.back());

    m_chat.AddMessage(Vl2::ThemeChat{0, u"Bob", 0, 0, 0, u"x"});
    m_chat.ClearMessages();
    EXPECT_EQ(0u, m_chat.GetMessageCount());
    m_chat.Close();
    m_chat.AddMessage(Vl2::ThemeChat{0, u"Bob", 0, 0, 0, u"x"});
    EXPECT_EQ(0u, m_chat.GetMessageCount());
}

TEST_F(ChatClientTest, MutesEndOnTheClockWithTheirNotice)
{
    struct Case
    {
        const char* name;
        std::uint8_t type;
        Bytes content;
        Orrin::DateTime local;
        std::uint64_t milliseconds; // 0: no mute
        std::u16string notice;
        const char* trace;
    };
    // Type 1 carries whole seconds. Type 131 carries a theme id, then milliseconds counted in
    // whole seconds, so 1500 gives a 1000 ms mute announced as 1 sec and 999 gives none. Deadlines
    // print from m_local: 23:30 on the year's last day plus 3600 s prints 00:30 of the next year.
    const Case cases[] = {
        {"a minute", 1, WireBuilder().U32(60).Get(), Orrin::DateTime::FromParts(2026, 3, 7, 10), 60000,
            u"您已經被禁言，解除時間為 2026/03/07 10:01:00", "You was been muted for 60 secs."},
        {"into the next year", 1, WireBuilder().U32(3600).Get(), Orrin::DateTime::FromParts(2026, 12, 31, 23, 30),
            3600000, u"您已經被禁言，解除時間為 2027/01/01 00:30:00", "You was been muted for 3600 secs."},
        {"no seconds", 1, WireBuilder().U32(0).Get(), m_local, 0, u"", nullptr},
        {"negative seconds", 1, WireBuilder().U32(0xFFFFFFFF).Get(), m_local, 0, u"", nullptr},
        {"quick send", 131, WireBuilder().U32(77).U32(1500).Get(), Orrin::DateTime::FromParts(2026, 3, 7, 10), 1000,
            u"因為您快速發言而被禁言，解除時間為 2026-03-07 10:00:01",
            "You was been muted for 1 secs.( quick send message )"},
        {"quick send under a second", 131, WireBuilder().U32(77).U32(999).Get(), m_local, 0, u"", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_local = c.local;
        Message(c.type, c.content);
        // A zero count, the all-ones count and a quick send under a second all start no mute and
        // queue no notice.
        if (c.milliseconds == 0)
        {
            EXPECT_FALSE(m_chat.IsMuted());
            EXPECT_EQ(0u, m_chat.GetMessageCount());
            continue;
        }
        EXPECT_TRUE(m_trace.Contains(c.trace));
        const std::vector<Vl2::ThemeChat> taken = Taken();
        ASSERT_EQ(1u, taken.size());
        // Every mute notice is a system entry with kind 2 and theme 0xFFFFFFFF, even for a quick
        // send whose command named theme 77.
        EXPECT_EQ((Vl2::ThemeChat{0, u"系統訊息", 0xFF00FFFF, 0, 2, c.notice, 0xFFFFFFFF, 2}), taken[0]);
        // Advancing by exactly the mute length lands on the deadline, which still counts as muted;
        // one more millisecond ends the mute.
        m_clock.Advance(c.milliseconds);
        EXPECT_TRUE(m_chat.IsMuted()) << "muted up to the deadline";
        m_clock.Advance(1);
        EXPECT_FALSE(m_chat.IsMuted());
        // Expiry on the clock queues nothing, so each case starts with an empty queue and no mute.
        EXPECT_EQ(0u, m_chat.GetMessageCount()) << "a mute that runs out says nothing";
    }
}

TEST_F(ChatClientTest, BothServicesUnmute)
{
    for (std::uint32_t service : {1u, 2u})
    {
        SCOPED_TRACE(service);
        Message(1, WireBuilder().U32(600).Get());
        EXPECT_TRUE(m_chat.IsMuted());
        // Dropping the mute notice here leaves TakenTexts with only the unmute notice.
        m_chat.ClearMessages();
        // the message service's unmute is 0, the admin service's 1
        m_chat.OnServiceCommand(service, MakeCommand(service == 1 ? 0 : 1, {}));
        EXPECT_FALSE(m_chat.IsMuted());
        // Either unmute ends the 600-second mute at once and queues the same notice.
        EXPECT_EQ(std::vector<std::u16string>{u"禁言期限已到，解除禁言。"}, TakenTexts());
    }
    EXPECT_TRUE(m_trace.Contains("[INFO] User is unmuted"));
}

TEST_F(ChatClientTest, RefusalsBecomeNoticesForTheirTheme)
{
    struct Case
    {
        std::uint32_t reason;
        std::u16string text; // empty: no notice
    };
    // Reasons 1, 2, 3 and 6 put the name from the command into their text, and 5 gives a fixed
    // sentence. Reasons 4 and 9 queue nothing but trace their type, and the unknown-type warning
    // checked after the loop comes from them.
    const Case cases[] = {
        {1, u"使用者 Bob 不在線上"},
        {2, u"與使用者Bob不在同廳館，無法傳送訊息。"},
        {3, u"與使用者Bob在同一桌內，無法傳送訊息。"},
        // names no one: delivered as it is, whatever the name
        {5, u"你的發言中有不雅的字句。"},
        {6, u"使用者Bob在牌局中，無法傳送訊息。"},
        {4, u""},
        {9, u""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        Message(132, WireBuilder().U32(77).U32(c.reason).Wide(u"Bob").Get());
        const std::vector<Vl2::ThemeChat> taken = Taken();
        if (c.text.empty())
        {
            EXPECT_TRUE(taken.empty());
            EXPECT_TRUE(m_trace.Contains("type: " + std::to_string(c.reason)));
            continue;
        }
        ASSERT_EQ(1u, taken.size());
        // Unlike a mute notice, a refusal notice is kind 1 and carries the theme id from its
        // command.
        EXPECT_EQ((Vl2::ThemeChat{0, u"系統訊息", 0xFF00FFFF, 0, 1, c.text, 77, 2}), taken[0]);
    }
    EXPECT_TRUE(m_trace.Contains("WARNING: Vl2::ChatClient::OnMessageCommand - Unknown chat forbid data type"));
    // a name with format characters stays text
    Message(132, WireBuilder().U32(77).U32(1).Wide(u"%s%d").Get());
    EXPECT_EQ(std::vector<std::u16string>{u"使用者 %s%d 不在線上"}, TakenTexts());
}

TEST_F(ChatClientTest, NoticesAndUnknownCommandsAreTraced)
{
    struct Case
    {
        std::uint32_t service;
        std::uint8_t type;
        Bytes content;
        std::vector<std::string> lines; // "<level> <text>"
    };
    // The same warning answers type 64 on the message service and, through the loop below, eight
    // admin types.
    const std::string icall = "3 [Warning] chat client get ICallCall command.";
    std::vector<Case> cases = {
        {1, 64, {1, 2}, {icall}},
        {1, 5, {1, 2, 3},
            {"3 WARNING: Vl2::ChatClient::OnMessageCommand - Unknown command", "2   commandType: 5, contentLength: 3"}},
        {2, 0, WireBuilder().Wide(u"GM Lee").Get(), {"2 [INFO] User was muted by GM (GM Lee)"}},
        {2, 68, {}, {"2 請降低發話頻率"}},
        {2, 73, {4}, {"2 [WARNING] Whisper reject by admin (REASON=4)"}},
        {2, 99, {0, 0},
            {"3 WARNING: Vl2::ChatClient::OnAdminCommand - Unknown command", "2   commandType: 99, contentLength: 2"}},
        {3, 0, {},
            {"3 WARNING: Vl2::ChatClient::OnServiceCommand - Invalid service type",
                "2   serviceType: 3, commandType: 0"}},
    };
    for (std::uint8_t type : {65, 66, 67, 69, 70, 71, 72, 74})
        cases.push_back({2, type, {}, {icall}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.service << "/" << int(c.type));
        // This capture is local to each case, so it compares only the lines this command writes,
        // while m_trace holds every case's lines.
        Vl2Test::TraceCapture trace;
        m_chat.OnServiceCommand(c.service, MakeCommand(c.type, c.content));
        EXPECT_EQ(c.lines, trace.LevelLines());
    }
    // None of these commands queues anything or mutes the client, not even admin type 0, which
    // traces a GM mute.
    EXPECT_EQ(0u, m_chat.GetMessageCount());
    EXPECT_FALSE(m_chat.IsMuted());
}

TEST_F(ChatClientTest, ContentsCutShortThrowAndChangeNothing)
{
    struct Case
    {
        std::uint32_t service;
        std::uint8_t type;
        Bytes content;
    };
    const Bytes chat = Chat(0, u"hi");
    // The forged texts show a 16-bit count ahead of the characters, so each case runs out partway:
    // 3 bytes where 4 are read, a record short its last byte, 9 bytes ending inside the name, a
    // count with too few characters, and an empty admin 73 with no reason byte.
    const Case cases[] = {
        {1, 1, {60, 0, 0}},
        {1, 129, Bytes(chat.begin(), chat.end() - 1)},
        {1, 130, Bytes(chat.begin(), chat.begin() + 9)},
        {1, 131, WireBuilder().U32(77).U16(0).Get()},
        {1, 132, WireBuilder().U32(77).U32(1).U16(3).U16(u'B').Get()},
        {2, 0, {2, 0, 'G'}},
        {2, 73, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.service << "/" << int(c.type));
        EXPECT_THROW(m_chat.OnServiceCommand(c.service, MakeCommand(c.type, c.content)), Orrin::Exception);
    }
    // A throw leaves no half-parsed entry in the queue and no mute behind it.
    EXPECT_EQ(0u, m_chat.GetMessageCount());
    EXPECT_FALSE(m_chat.IsMuted());
}

TEST_F(ChatClientTest, WithoutTheSessionNothingIsSent)
{
    // the message service counts as closed; only an open client says so
    m_chat.SendChatMessage(0xFFFFFFFF, 0, u"hi");
    m_chat.SendWhisper(0, u"hi", u"Bob");
    // Each send answers with a notice of its own, so two sends give two identical texts.
    EXPECT_EQ(
        (std::vector<std::u16string>{u"目前訊息伺服器未開啟，請稍後嘗試。", u"目前訊息伺服器未開啟，請稍後嘗試。"}),
        TakenTexts());
    // Once closed, the client queues nothing, so the same send leaves no notice at all.
    m_chat.Close();
    m_chat.SendChatMessage(0xFFFFFFFF, 0, u"hi");
    EXPECT_EQ(0u, m_chat.GetMessageCount());
}
}
