// A game's chat client and models are fed by the session's worker while the
// application opens, closes, reads and sets listeners from its own thread:
// both sides at once, for the thread sanitizer's eyes and the queue bounds.

#include "TestHelpers.h"

#include "Vl2/ChatClient.h"
#include "Vl2/ChatroomModel.h"
#include "Vl2/RankingModel.h"
#include "Vl2/RouletteModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Vl2Test::MakeCommand;

// The worker side runs this many rounds. The application side loops for as long as the worker
// runs, so how much the two overlap depends on scheduling.
constexpr int Rounds = 300;

// Builds the bytes of one chat message. Only the 16-bit kind field depends on the argument, and
// every caller here passes 0.
Bytes Chat(std::uint16_t kind)
{
    return WireBuilder().U32(1).Wide(u"Bob").U32(0).U8(0).U16(kind).Wide(u"hi").U32(77).U8(2).Get();
}

// Runs the worker's part on a thread of its own while the application's part
// runs here, until the worker is done.
void AtOnce(const std::function<void()>& worker, const std::function<void()>& application)
{
    // The flag is atomic because the worker thread writes it while this thread polls it, and a
    // plain bool would be a data race.
    std::atomic<bool> done{false};
    std::thread thread([&] {
        worker();
        done = true;
    });
    // If the worker finishes before the first check, the application side runs zero times.
    while (!done)
        application();
    // The join has to come before return because the worker lambda captures done and the callables
    // by reference.
    thread.join();
}

TEST(ModelThreadsTest, TheChatClientIsFedWhileTheApplicationUsesIt)
{
    Vl2Test::ManualClock clock;
    // The client reads time only through the manual clock, which the worker advances by 1000 each
    // round.
    Vl2::ChatClient chat({}, {}, clock.Clock());
    const Vl2::Command room = MakeCommand(129, Chat(0));
    const Vl2::Command mute = MakeCommand(1, WireBuilder().U32(5).Get());
    const Vl2::Command unmute = MakeCommand(0, {});
    const Vl2::Command refusal = MakeCommand(132, WireBuilder().U32(77).U32(2).Wide(u"Ann").Get());
    // Holds the largest message count the application side observes, so the final check shows the
    // queue stays bounded while the worker floods it.
    unsigned most = 0;
    AtOnce(
        [&] {
            for (int i = 0; i < Rounds; ++i)
            {
                // Each round feeds two room messages, a mute, a refusal and an unmute through
                // service 1, then a system message. Without a cap, the queue would grow by several
                // entries per round.
                for (const Vl2::Command* command : {&room, &mute, &room, &refusal, &unmute})
                    chat.OnServiceCommand(1, *command);
                chat.OnSystemMessage(Vl2::MakeSystemMessage(u"announcement"));
                // Moves the clock forward so that any behaviour depending on time sees time pass
                // while the application reads.
                clock.Advance(1000);
            }
        },
        [&] {
            // The application side reads, sends and closes between two opens, so each of these
            // calls can overlap the worker's commands.
            chat.Open();
            Vl2::ThemeChat message;
            chat.PopMessage(message);
            chat.SendChatMessage(0, 0, u"hi");
            most = std::max(most, chat.GetMessageCount());
            chat.IsMuted();
            chat.Close();
            chat.Open();
        });
    EXPECT_LE(most, 30u);
}

class Filter : public Vl2::IChatNameFilter
{
public:
    bool IsFiltered(const std::u16string& name) override { return name == u"spam"; }
};

class ChannelListener : public Vl2::IChatroomListener
{
public:
    void OnChannelMessage(std::uint32_t, std::uint32_t, const Vl2::ThemeChat&) override { ++heard; }
    // The counter is atomic because the model may call the listener from the worker thread while
    // the test thread holds the listener.
    std::atomic<int> heard{0};
};

TEST(ModelThreadsTest, TheChatRoomIsFedWhileItsFilterAndListenerChange)
{
    Vl2::ChatroomModel model(nullptr, nullptr);
    const Vl2::Command room = MakeCommand(0, Chat(0));
    const Vl2::Command mute = MakeCommand(2, WireBuilder().U32(77).U32(5).Get());
    const Vl2::Command channel = MakeCommand(4, WireBuilder().U8(1).U32(2).Bytes(Chat(0)).Get());
    auto listener = std::make_shared<ChannelListener>();
    std::size_t most = 0;
    AtOnce(
        [&] {
            for (int i = 0; i < Rounds; ++i)
                for (const Vl2::Command* command : {&room, &mute, &channel})
                    model.OnCommand(*command);
        },
        [&] {
            model.Open();
            // The filter and the listener are set and then cleared on every pass, so replacing
            // them overlaps the worker's delivery.
            model.SetNameFilter(std::make_shared<Filter>());
            model.SetListener(listener);
            Vl2::ChatroomModel::ChannelThemeChat entry;
            model.PopMessage(entry);
            most = std::max(most, model.GetMessageCount());
            model.GetMuteDeadline();
            model.SetNameFilter(nullptr);
            model.SetListener(nullptr);
            model.Close();
        });
    EXPECT_LE(most, 30u);
}

class RouletteListener : public Vl2::IRouletteListener
{
public:
    void OnRouletteUpdate(std::uint8_t) override { ++heard; }
    std::atomic<int> heard{0};
};

TEST(ModelThreadsTest, TheRouletteAndRankingAreFedWhileTheyAreRead)
{
    Vl2::RouletteModel roulette(nullptr, nullptr);
    Vl2::RankingModel ranking;
    // The counter is atomic because the send function runs on the worker thread, inside OnCommand.
    std::atomic<int> sent{0};
    ranking.SetSendFunction([&](const Vl2::Command&) { ++sent; });
    auto listener = std::make_shared<RouletteListener>();
    const Vl2::Command status = MakeCommand(69, WireBuilder().U32(6).Get());
    const Vl2::Command info = MakeCommand(1, WireBuilder().Wide(u"A").Wide(u"B").Text("s").U32(7).Get());
    AtOnce(
        [&] {
            for (int i = 0; i < Rounds; ++i)
            {
                roulette.OnCommand(status);
                ranking.OnCommand(info);
            }
        },
        [&] {
            roulette.SetListener(listener);
            roulette.GetStatus();
            roulette.GetRecordA();
            roulette.SetListener(nullptr);
            ranking.GetInfo();
            ranking.GetMessages();
            ranking.TakeQueuedCommands();
        });
    // Once the worker is done, the last status (6) and the last ranking key (7) must be what the
    // models hold.
    EXPECT_EQ(6u, roulette.GetStatus());
    EXPECT_EQ(7u, ranking.GetRankingKey());
    // Each info command gets two answers, so 300 rounds give 600 sends.
    EXPECT_EQ(2 * Rounds, sent.load()) << "each info is answered with 15 and 14";
}
}
