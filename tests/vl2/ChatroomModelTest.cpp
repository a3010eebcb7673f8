// The chat-room model's commands parsed from byte fixtures: what it queues,
// what it drops, and the game's mute and refusal notices.

#include "TestHelpers.h"

#include "Orrin/Exception.h"
#include "Vl2/ChatroomModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Vl2::ChatroomModel;
using Vl2Test::MakeCommand;

Bytes Chat(const std::u16string& name, const std::u16string& text, std::uint16_t kind = 0)
{
    // This uses the same record layout as the chat client's fixture, but with a leading 1 and with
    // the sender name and kind as parameters.
    return WireBuilder().U32(1).Wide(name).U32(0xFF112233).U8(4).U16(kind).Wide(text).U32(77).U8(2).Get();
}

class ChatroomModelTest : public ::testing::Test
{
protected:
    ChatroomModelTest() { m_model.Open(); }

    // The texts of the queued entries, taken out.
    std::vector<std::u16string> Taken()
    {
        std::vector<std::u16string> texts;
        ChatroomModel::ChannelThemeChat entry;
        while (m_model.PopMessage(entry))
            texts.push_back(entry.message.text);
        return texts;
    }

    Vl2Test::ManualClock m_clock;
    // m_clock is declared first so it exists when its Clock() is handed to the model.
    ChatroomModel m_model{nullptr, nullptr, m_clock.Clock()};
    Vl2Test::TraceCapture m_trace;
};

class Filter : public Vl2::IChatNameFilter
{
public:
    // Only the exact name spam matches; every other sender passes.
    bool IsFiltered(const std::u16string& name) override { return name == u"spam"; }
};

TEST_F(ChatroomModelTest, RoomMessagesAreFilteredByTheirSender)
{
    m_model.SetNameFilter(std::make_shared<Filter>());
    struct Case
    {
        const char* name;
        std::u16string sender;
        bool queued;
    };
    // Besides the filter, sender names have a length limit: a name of 75 units is queued and one
    // of 76 is dropped.
    const Case cases[] = {
        {"a player", u"Bob", true},
        {"a filtered name", u"spam", false},
        {"a name of 75 units", std::u16string(75, u'名'), true},
        {"a name of 76 units", std::u16string(76, u'名'), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Types 0 and 1 are both room messages, and each lands on channel 0 with the record's
        // fields unchanged.
        for (std::uint8_t type : {0, 1})
        {
            m_model.OnCommand(MakeCommand(type, Chat(c.sender, u"hi")));
            EXPECT_EQ(c.queued ? 1u : 0u, m_model.GetMessageCount());
            ChatroomModel::ChannelThemeChat entry;
            // Popping the queued entry brings the count back to zero before the next command,
            // which the count check above relies on.
            if (c.queued && m_model.PopMessage(entry))
            {
                EXPECT_EQ(c.sender, entry.message.senderName);
                EXPECT_EQ(0u, entry.channel);
                EXPECT_EQ(0xFF112233u, entry.message.senderId);
                EXPECT_EQ(77u, entry.message.themeId);
            }
        }
    }
}

TEST_F(ChatroomModelTest, TheQueueKeepsTheLatestThirtyAndNothingWhileClosed)
{
    // The queue has the same thirty-entry cap as the chat client's: A falls out and B leads.
    for (int i = 0; i < 31; ++i)
        m_model.ReceiveMessage(Vl2::ThemeChat{0, u"Bob", 0, 0, 0, std::u16string(1, char16_t(u'A' + i))});
    EXPECT_EQ(30u, m_model.GetMessageCount());
    const std::vector<std::u16string> texts = Taken();
    EXPECT_EQ(u"B", texts.front());
    EXPECT_EQ(std::u16string(1, char16_t(u'A' + 30)), texts.back());

    m_model.Close();
    m_model.OnCommand(MakeCommand(0, Chat(u"Bob", u"hi")));
    // Type 2 carries a leading 1 and then a count. A count of 5 sets the deadline 5000 past Now
    // even while the model is closed, though no notice is queued.
    m_model.OnCommand(MakeCommand(2, WireBuilder().U32(1).U32(5).Get()));
    EXPECT_EQ(0u, m_model.GetMessageCount());
    EXPECT_EQ(m_clock.Now() + 5000, m_model.GetMuteDeadline()) << "a closed model still notes the mute";
}

TEST_F(ChatroomModelTest, MuteAndRefusalNoticesBecomeSystemMessages)
{
    // A zero count queues nothing and leaves the deadline at 0.
    m_model.OnCommand(MakeCommand(2, WireBuilder().U32(1).U32(0).Get()));
    EXPECT_EQ(0u, m_model.GetMessageCount());
    EXPECT_EQ(0u, m_model.GetMuteDeadline());

    m_model.OnCommand(MakeCommand(2, WireBuilder().U32(1).U32(5).Get()));
    EXPECT_TRUE(m_trace.Contains("You was been muted for 5 ms."));
    EXPECT_EQ(m_clock.Now() + 5000, m_model.GetMuteDeadline());
    ChatroomModel::ChannelThemeChat entry;
    ASSERT_TRUE(m_model.PopMessage(entry));
    EXPECT_EQ(u"請勿快速發言。", entry.message.text);
    EXPECT_EQ(u"系統訊息", entry.message.senderName);
    EXPECT_EQ(0xFF00FFFFu, entry.message.senderId);
    EXPECT_EQ(2u, entry.message.kind);
    EXPECT_EQ(0xFFFFFFFFu, entry.message.themeId);
    EXPECT_EQ(2u, entry.message.display);

    struct Case
    {
        std::uint32_t reason;
        std::u16string text;
    };
    // Every reason queues a notice here. Reason 4 reuses the mute notice's text, and the unknown 9
    // gets a general text plus a warning trace, whereas the chat client drops both 4 and 9.
    const Case cases[] = {
        {1, u"Bob 不在線上。"},
        {2, u"與 Bob 不在同廳館，無法傳送訊息。"},
        {3, u"與 Bob 在同一桌內，無法傳送訊息。"},
        {4, u"請勿快速發言。"},
        {5, u"您的發言中有不雅的字句。"},
        {6, u"Bob 在牌局中，無法傳送訊息。"},
        {9, u"您的訊息無法送出。"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        m_model.OnCommand(MakeCommand(3, WireBuilder().U32(1).U32(c.reason).Wide(u"Bob").Get()));
        // Taken drains each notice, so every case sees exactly one.
        EXPECT_EQ(std::vector<std::u16string>{c.text}, Taken());
    }
    EXPECT_TRUE(m_trace.Contains("WARNING: Vl2::ChatroomModel::TranslateForbidReason - Unknown chat forbid data type"));
    EXPECT_TRUE(m_trace.Contains("type: 9"));

    // AddSystemMessage takes a notice number: 4 throws, and 3 queues the same notice the chat
    // client gives when its server is not open.
    EXPECT_THROW(m_model.AddSystemMessage(4), Orrin::Exception);
    m_model.AddSystemMessage(3);
    EXPECT_EQ(std::vector<std::u16string>{u"目前訊息伺服器未開啟，請稍後嘗試。"}, Taken());
}

// The listener records each channel message with its channel, value and chat, so the test can
// check what was delivered.
class Listener : public Vl2::IChatroomListener
{
public:
    void OnChannelMessage(std::uint32_t channel, std::uint32_t value, const Vl2::ThemeChat& chat) override
    {
        heard.push_back({channel, value, chat});
    }
    std::vector<ChatroomModel::ChannelThemeChat> heard;
};

TEST_F(ChatroomModelTest, ChannelMessagesGoToTheListenerOnly)
{
    // Type 4 content is a channel byte, a 32-bit value, then an ordinary chat record.
    const Bytes channel = WireBuilder().U8(3).U32(8).Bytes(Chat(u"Ann", u"yo")).Get();
    m_model.OnCommand(MakeCommand(4, channel)); // no listener: nothing read
    // Without a listener the content is never read, so even empty content passes without a throw.
    m_model.OnCommand(MakeCommand(4, {}));
    auto listener = std::make_shared<Listener>();
    m_model.SetListener(listener);
    m_model.OnCommand(MakeCommand(4, channel));
    ASSERT_EQ(1u, listener->heard.size());
    EXPECT_EQ(3u, listener->heard[0].channel);
    EXPECT_EQ(8u, listener->heard[0].value);
    EXPECT_EQ(u"yo", listener->heard[0].message.text);
    // Delivered channel messages never enter the queue.
    EXPECT_EQ(0u, m_model.GetMessageCount());

    // short contents throw and queue nothing; unknown types do nothing
    const Bytes chat = Chat(u"Ann", u"yo");
    EXPECT_THROW(m_model.OnCommand(MakeCommand(4, Bytes(channel.begin(), channel.end() - 1))), Orrin::Exception);
    EXPECT_THROW(m_model.OnCommand(MakeCommand(0, Bytes(chat.begin(), chat.end() - 1))), Orrin::Exception);
    // A refusal with a reason but no name is also short, so it throws.
    EXPECT_THROW(m_model.OnCommand(MakeCommand(3, WireBuilder().U32(1).U32(2).Get())), Orrin::Exception);
    m_model.OnCommand(MakeCommand(9, {}));
    // The truncated channel command threw before reaching the listener, which still holds one
    // entry.
    EXPECT_EQ(1u, listener->heard.size());
    EXPECT_EQ(0u, m_model.GetMessageCount());
}
}
