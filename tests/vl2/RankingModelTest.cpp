// The ranking model's commands parsed from byte fixtures, and what it sends
// back, through its send function.

#include "TestHelpers.h"

#include "Orrin/Exception.h"
#include "Vl2/RankingModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Vl2Test::ContentBytes;
using Vl2Test::MakeCommand;

// The type and content of each command the model sent.
struct Sent
{
    std::uint8_t type;
    Bytes content;
    // The defaulted equality lets a whole vector of sent commands be compared in a single
    // expectation.
    bool operator==(const Sent&) const = default;
};

class RankingModelTest : public ::testing::Test
{
protected:
    RankingModelTest()
    {
        // Records every outgoing command in order, as its type and content bytes, so tests can
        // compare the whole send history.
        m_model.SetSendFunction([this](const Vl2::Command& command) {
            m_sent.push_back({command.GetType(), ContentBytes(command)});
        });
    }

    Vl2::RankingModel m_model;
    std::vector<Sent> m_sent;
    Vl2Test::TraceCapture m_trace;
};

Bytes Key(std::uint32_t key)
{
    // A key goes out as a single 32-bit field. Key(0) is what the start request carries before any
    // key has been received.
    return WireBuilder().U32(key).Get();
}

Bytes Info(const std::u16string& first, const std::u16string& second, std::uint32_t key)
{
    // Info layout: two wide strings, a narrow text, then the 32-bit key. The text is always
    // "season" here.
    return WireBuilder().Wide(first).Wide(second).Text("season").U32(key).Get();
}

Bytes ConditionPiece(std::uint32_t serial, bool last, const std::vector<std::uint32_t>& ids)
{
    WireBuilder piece;
    // Piece layout: a serial, a byte flag for the last piece, and a 16-bit item count. Each item
    // then holds its id, id*10, a kind byte of 3, a wide text and id+1, so id 6 gives value 60 and
    // target 7, as checked below.
    piece.U32(serial).U8(last ? 1 : 0).U16(static_cast<std::uint16_t>(ids.size()));
    for (std::uint32_t id : ids)
        piece.U32(id).U32(id * 10).U8(3).Wide(u"條件").U32(id + 1);
    return piece.Get();
}

std::vector<std::uint32_t> ConditionIds(const Vl2::RankingModel& model)
{
    std::vector<std::uint32_t> ids;
    for (const Vl2::ConditionData& item : model.GetConditions())
        ids.push_back(item.id);
    return ids;
}

TEST_F(RankingModelTest, StartRequestAndTheAnswerToTheInfoCommand)
{
    m_model.RequestStart();
    // No key has arrived yet, so the start request carries key 0.
    EXPECT_EQ((std::vector<Sent>{{1, Key(0)}}), m_sent);

    m_model.OnCommand(MakeCommand(1, Info(u"A", u"B", 7)));
    EXPECT_TRUE(m_model.HasInfo());
    EXPECT_EQ(7u, m_model.GetRankingKey());
    EXPECT_EQ(u"A", m_model.GetInfo().first);
    EXPECT_EQ(u"B", m_model.GetInfo().second);
    EXPECT_EQ("season", m_model.GetInfo().text);
    // The message list gets the two names joined by one space.
    EXPECT_EQ(std::vector<std::u16string>{u"A B"}, m_model.GetMessages());
    // One info command produces two answers, type 15 and then type 14, and both carry the received
    // key.
    EXPECT_EQ((std::vector<Sent>{{1, Key(0)}, {15, Key(7)}, {14, Key(7)}}), m_sent);
    EXPECT_TRUE(m_trace.Contains("RankingModel::OnCommand Cmd : 1"));

    // the start request now carries the key the server gave
    m_model.RequestStart();
    EXPECT_EQ((Sent{1, Key(7)}), m_sent.back());
}

// The answers go out with the model free: a send that waits for another
// thread reading the model does not wait on the model lock.
TEST_F(RankingModelTest, TheAnswersToTheInfoCommandGoOutWithTheModelUnlocked)
{
    std::vector<std::future<std::uint32_t>> readers; // ended after the command, whatever happens
    std::vector<std::uint32_t> keysRead;
    m_model.SetSendFunction([&](const Vl2::Command& command) {
        // Each send starts a reader on another thread. If OnCommand held the model lock while
        // sending, GetRankingKey would block, the 10-second wait would time out, and keysRead
        // would come up short.
        readers.push_back(std::async(std::launch::async, [this] { return m_model.GetRankingKey(); }));
        if (readers.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            keysRead.push_back(readers.back().get());
        m_sent.push_back({command.GetType(), ContentBytes(command)});
    });
    m_model.OnCommand(MakeCommand(1, Info(u"A", u"B", 7)));
    EXPECT_EQ((std::vector<Sent>{{15, Key(7)}, {14, Key(7)}}), m_sent);
    // Both reads see key 7, so the key is stored before either answer goes out.
    EXPECT_EQ((std::vector<std::uint32_t>{7, 7}), keysRead);
}

TEST_F(RankingModelTest, InfoWithoutItsKeyKeepsTheRecordAndTheOldKey)
{
    m_model.OnCommand(MakeCommand(1, Info(u"A", u"B", 7)));
    m_sent.clear();
    // Where the key needs four bytes only two follow the text, so reading the key throws.
    const Bytes withoutKey = WireBuilder().Wide(u"C").Wide(u"D").Text("x").U16(0).Get();
    EXPECT_THROW(m_model.OnCommand(MakeCommand(1, withoutKey)), Orrin::Exception);
    // The names and text read before the failure are kept. The key, the answers and the message
    // list stay as they were.
    EXPECT_EQ(u"C", m_model.GetInfo().first);
    EXPECT_EQ(7u, m_model.GetRankingKey());
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(std::vector<std::u16string>{u"A B"}, m_model.GetMessages());

    // a record cut short is not stored at all
    EXPECT_THROW(m_model.OnCommand(MakeCommand(1, WireBuilder().Wide(u"E").U16(3).Get())), Orrin::Exception);
    // The second wide string claims three characters with no bytes behind them, so nothing from
    // this record is stored.
    EXPECT_EQ(u"C", m_model.GetInfo().first);
}

TEST_F(RankingModelTest, TheMessageListKeepsTheLatestTwentyOne)
{
    for (std::uint32_t i = 1; i <= 22; ++i)
        m_model.OnCommand(MakeCommand(1, Info(u"m", std::u16string(1, static_cast<char16_t>(u'@' + i)), i)));
    const std::vector<std::u16string> messages = m_model.GetMessages();
    // 22 infos go into a list capped at 21, which leaves the entries from 2 through 22.
    ASSERT_EQ(21u, messages.size());
    EXPECT_EQ(u"m B", messages.front()) << "the first message was dropped";
    EXPECT_EQ(u"m V", messages.back());
}

TEST_F(RankingModelTest, PeriodRecordIsReadWholeOrNotAtAll)
{
    // These are the defaults the period record holds before any command arrives.
    const Vl2::RankingPeriodRecord initial = m_model.GetPeriod();
    EXPECT_EQ(1u, initial.field5);
    EXPECT_EQ(Orrin::DateTime::MaxValue, initial.field3);
    EXPECT_EQ((std::array<std::uint32_t, 4>{100, 100, 100, 100}), initial.field9);

    const Bytes record = WireBuilder()
                             .U8(2)
                             .Wide(u"週賽")
                             .Date(2026, 12, 1)
                             .Date(2026, 12, 7, 23, 59, 58)
                             .U32(9)
                             .Date(2026, 12, 8)
                             .Date(2026, 12, 9, 1, 2, 3)
                             .U8(1)
                             .U32(1)
                             .U32(2)
                             .U32(3)
                             .U32(4)
                             .Get();
    // Every strict prefix, from empty up to one byte short, must throw and leave the defaults.
    // This shows the record is fully read before it replaces the stored one.
    for (std::size_t size = 0; size < record.size(); ++size)
    {
        SCOPED_TRACE(size);
        EXPECT_ANY_THROW(m_model.OnCommand(MakeCommand(7, Bytes(record.begin(), record.begin() + size))));
        EXPECT_EQ(1u, m_model.GetPeriod().field5);
        EXPECT_EQ(u"", m_model.GetPeriod().field2);
    }

    m_model.OnCommand(MakeCommand(7, record));
    const Vl2::RankingPeriodRecord period = m_model.GetPeriod();
    EXPECT_EQ(2u, period.field1);
    EXPECT_EQ(u"週賽", period.field2);
    EXPECT_EQ(Orrin::DateTime::FromParts(2026, 12, 1), period.field3);
    EXPECT_EQ(Orrin::DateTime::FromParts(2026, 12, 7, 23, 59, 58), period.field4);
    EXPECT_EQ(9u, period.field5);
    EXPECT_EQ(Orrin::DateTime::FromParts(2026, 12, 9, 1, 2, 3), period.field7);
    EXPECT_EQ(1u, period.field8);
    EXPECT_EQ((std::array<std::uint32_t, 4>{1, 2, 3, 4}), period.field9);
    // Period records are stored without any answer being sent.
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(RankingModelTest, ConditionSequencesReplaceTheListWhenComplete)
{
    struct Step
    {
        const char* name;
        Bytes piece;
        std::vector<std::uint32_t> conditions; // the list after the piece
    };
    // The list is replaced only when the last piece of a serial newer than the stored one arrives.
    // Late pieces of the current serial and pieces of older serials are ignored. Starting a newer
    // serial drops an unfinished one, so 7's first piece, never completed, leaves {4}, and 9's
    // last piece then gives {6}.
    const Step steps[] = {
        {"first piece of 5", ConditionPiece(5, false, {1, 2}), {}},
        {"last piece of 5", ConditionPiece(5, true, {3}), {1, 2, 3}},
        {"a late piece of 5", ConditionPiece(5, true, {9}), {1, 2, 3}},
        {"an older sequence 3", ConditionPiece(3, true, {8}), {1, 2, 3}},
        {"the next sequence 6", ConditionPiece(6, true, {4}), {4}},
        {"a newer sequence drops an unfinished one", ConditionPiece(7, false, {5}), {4}},
        {"", ConditionPiece(9, true, {6}), {6}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        m_model.OnCommand(MakeCommand(25, step.piece));
        EXPECT_EQ(step.conditions, ConditionIds(m_model));
    }
    const Vl2::ConditionData item = m_model.GetConditions().at(0);
    EXPECT_EQ(60u, item.value);
    EXPECT_EQ(3u, item.kind);
    EXPECT_EQ(u"條件", item.text);
    EXPECT_EQ(7u, item.target);

    // a piece cut in its items takes nothing
    const Bytes piece = ConditionPiece(10, true, {7});
    // Dropping the last byte cuts the final item's target field, so the piece throws and the list
    // stays {6}.
    EXPECT_ANY_THROW(m_model.OnCommand(MakeCommand(25, Bytes(piece.begin(), piece.end() - 1))));
    EXPECT_EQ(std::vector<std::uint32_t>{6}, ConditionIds(m_model));
}

TEST_F(RankingModelTest, FlagAndOtherCommandsAreKept)
{
    // The model does not handle type 30 and queues it. Type 12 only sets a flag and is not queued.
    m_model.OnCommand(MakeCommand(30, WireBuilder().U32(1).Get()));
    m_model.OnCommand(MakeCommand(12, {}));
    EXPECT_TRUE(m_model.HasFlag12());
    EXPECT_FALSE(m_model.HasInfo());
    const std::vector<Vl2::Command> queued = m_model.TakeQueuedCommands();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(30u, queued[0].GetType());
    EXPECT_EQ(WireBuilder().U32(1).Get(), ContentBytes(queued[0]));
    // Taking the queued commands empties the queue.
    EXPECT_TRUE(m_model.TakeQueuedCommands().empty());
    EXPECT_TRUE(m_sent.empty());
}

// Nothing in the client takes the other commands: the queue keeps the latest
// and says once that it drops the oldest.
TEST_F(RankingModelTest, TheQueueKeepsTheLatestCommands)
{
    // This sends 72 more commands than the cap, so the first 72 are dropped and the queue keeps
    // contents 72 through sent-1.
    const std::size_t sent = Vl2::RankingModel::MaxQueuedCommands + 72;
    for (std::uint32_t i = 0; i < sent; ++i)
        m_model.OnCommand(MakeCommand(30, WireBuilder().U32(i).Get()));
    EXPECT_EQ(72u, m_model.GetDroppedCount());
    // The warning is traced once for each time the queue overflows, not once per dropped command.
    EXPECT_EQ(1u, m_trace.Count("WARNING: Vl2::RankingModel::OnCommand - Command queue is full, the oldest are dropped"));
    const std::vector<Vl2::Command> queued = m_model.TakeQueuedCommands();
    ASSERT_EQ(Vl2::RankingModel::MaxQueuedCommands, queued.size());
    EXPECT_EQ(WireBuilder().U32(72).Get(), ContentBytes(queued.front()));
    EXPECT_EQ(WireBuilder().U32(sent - 1).Get(), ContentBytes(queued.back()));

    // taken, the queue fills again before it drops and says so again
    EXPECT_EQ(0u, m_model.GetDroppedCount());
    // Sending the cap plus one refills the queue one past its limit. That gives one drop and a
    // second warning.
    for (std::uint32_t i = 0; i <= Vl2::RankingModel::MaxQueuedCommands; ++i)
        m_model.OnCommand(MakeCommand(30, {}));
    EXPECT_EQ(1u, m_model.GetDroppedCount());
    EXPECT_EQ(2u, m_trace.Count("WARNING: Vl2::RankingModel::OnCommand - Command queue is full, the oldest are dropped"));
}

TEST_F(RankingModelTest, AFailingSendFunctionIsTraced)
{
    // The send function's exception is caught and traced, so it does not escape RequestStart.
    m_model.SetSendFunction([](const Vl2::Command&) { throw std::runtime_error("down"); });
    m_model.RequestStart();
    EXPECT_TRUE(m_trace.Contains("RankingCmdSender Fail!! Cmd : 1"));
}

TEST(RankingModelItemsTest, SequenceItemsReadInWireOrder)
{
    // Award layout: two 32-bit values, a narrow key, a wide text and a 32-bit amount.
    const Bytes award = WireBuilder().U32(3).U32(4).Text("k").Wide(u"獎").U32(5).Get();
    // List layout: a 32-bit value, a wide name, a second 32-bit value, a 16-bit award count of 1,
    // the award, a flag byte, and two wide strings. A flag byte of 2 reads as true.
    const Bytes list = WireBuilder().U32(1).Wide(u"榜").U32(2).U16(1).Bytes(award).U8(2).Wide(u"x").Wide(u"y").Get();
    Orrin::MemoryReader reader(list.data(), list.size());
    Vl2::RankingListInfo info;
    Deserialize(reader, info);
    // No bytes remain, so each field was read in wire order with nothing skipped.
    EXPECT_EQ(0u, reader.GetRemaining());
    EXPECT_EQ(u"榜", info.name);
    EXPECT_EQ(2u, info.value);
    ASSERT_EQ(1u, info.awards.size());
    EXPECT_EQ("k", info.awards[0].key);
    EXPECT_EQ(u"獎", info.awards[0].text);
    EXPECT_EQ(5u, info.awards[0].amount);
    EXPECT_TRUE(info.flag);
    EXPECT_EQ(u"y", info.text2);

    const Bytes history = WireBuilder().U32(1).U32(2).U32(3).Wide(u"n").U32(4).Date(2026, 1, 2, 3, 4, 5).Get();
    Orrin::MemoryReader historyReader(history.data(), history.size());
    Vl2::MonsterAttackHistory attack;
    // A default history holds MinValue as its time until it is read.
    EXPECT_EQ(Orrin::DateTime::MinValue, attack.time);
    Deserialize(historyReader, attack);
    EXPECT_EQ(Orrin::DateTime::FromParts(2026, 1, 2, 3, 4, 5), attack.time);
    EXPECT_EQ(4u, attack.points);

    // a list count beyond the bytes fails without reserving for it
    const Bytes hostile = WireBuilder().U32(1).Wide(u"").U32(2).U16(0xFFFF).Get();
    Orrin::MemoryReader hostileReader(hostile.data(), hostile.size());
    EXPECT_THROW(Deserialize(hostileReader, info), Orrin::Exception);
    EXPECT_EQ(u"榜", info.name);
}
}
