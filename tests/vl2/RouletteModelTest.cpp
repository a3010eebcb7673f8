// The roulette model's commands parsed from byte fixtures, and what its
// listener hears.

#include "TestHelpers.h"

#include "Orrin/Exception.h"
#include "Vl2/RouletteModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Vl2Test::MakeCommand;

// Records every code passed to OnRouletteUpdate in arrival order, so a case can compare the whole
// sequence of notices one command produced.
class Listener : public Vl2::IRouletteListener
{
public:
    void OnRouletteUpdate(std::uint8_t code) override { codes.push_back(code); }
    std::vector<std::uint8_t> codes;
};

// Builds a slot as tag, tag + 1, tag + 2, a wide text, then tag + 3; the test later reads that
// last value back as the slot's third field, so Slot(23) yields a third of 26.
Bytes Slot(std::uint32_t tag)
{
    return WireBuilder().U32(tag).U32(tag + 1).U32(tag + 2).Wide(u"格").U32(tag + 3).Get();
}

// Builds an item whose fields the test reads back: first, two wide texts, five values 3 to 7, a
// flag byte of 9 that reads as true, and a last value of 8.
Bytes Item(std::uint32_t first)
{
    return WireBuilder()
        .U32(first)
        .U32(2)
        .Wide(u"獎品")
        .Wide(u"b")
        .U32(3)
        .U32(4)
        .U32(5)
        .U32(6)
        .U32(7)
        .U8(9)
        .U32(8)
        .Get();
}

// Builds record B as first, first + 1, a 16-bit count, count items whose firsts run from 100, then
// one trailing single item with first 99; RecordB(7, 5) gives first 7, second 8, items 100 to 104
// and item 99.
Bytes RecordB(std::uint32_t first, std::uint16_t count)
{
    WireBuilder record;
    record.U32(first).U32(first + 1).U16(count);
    for (std::uint16_t i = 0; i < count; ++i)
        record.Bytes(Item(100 + i));
    return record.Bytes(Item(99)).Get();
}

// Lists the first field of each item in record B's list, in order, so a whole list can be compared
// in one expectation.
std::vector<std::uint32_t> ItemFirsts(const Vl2::RouletteRecordB& record)
{
    std::vector<std::uint32_t> firsts;
    for (const Vl2::RouletteItem& item : record.items)
        firsts.push_back(item.first);
    return firsts;
}

// Before any command, the slot tags start at 13 and run through 16; the pair and both record B ids
// start at 0xFFFFFFFF; the status starts at 0.
TEST(RouletteModelTest, AFreshModelHoldsItsStartingValues)
{
    Vl2::RouletteModel model(nullptr, nullptr);
    const Vl2::RouletteRecordA a = model.GetRecordA();
    EXPECT_EQ((std::array<std::uint32_t, 3>{}), a.values);
    for (std::uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(13 + i, a.slots[i].tag);
        EXPECT_EQ(0u, a.slots[i].first);
        EXPECT_EQ(u"", a.slots[i].text);
    }
    EXPECT_EQ((std::array<std::uint32_t, 2>{0xFFFFFFFF, 0xFFFFFFFF}), model.GetPair());
    EXPECT_EQ(0xFFFFFFFFu, model.GetRecordB().first);
    EXPECT_EQ(0xFFFFFFFFu, model.GetRecordB().second);
    EXPECT_TRUE(model.GetRecordB().items.empty());
    EXPECT_EQ(0u, model.GetStatus());
}

TEST(RouletteModelTest, EachCommandReplacesItsPartAndNotifiesItsCode)
{
    Vl2::RouletteModel model(nullptr, nullptr);
    auto listener = std::make_shared<Listener>();
    model.SetListener(listener);
    const Bytes recordA =
        WireBuilder().U32(1).U32(2).U32(3).Bytes(Slot(20)).Bytes(Slot(21)).Bytes(Slot(22)).Bytes(Slot(23)).Get();

    struct Case
    {
        const char* name;
        std::uint8_t type;
        Bytes content;
        std::vector<std::uint8_t> codes;
    };
    // Types 65, 66, 67, 69, 70, 71 and 95 notify codes 1, 2, 3, 5, 6, 7 and 8; type 68 takes no
    // content and notifies nothing.
    const Case cases[] = {
        {"record A", 65, recordA, {1}},
        {"record B", 66, RecordB(7, 5), {2}},
        {"pair", 67, WireBuilder().U32(4).U32(5).Get(), {3}},
        {"status", 69, WireBuilder().U32(6).Get(), {5}},
        {"first counter", 70, WireBuilder().U16(0xFFFE).Get(), {6}},
        {"second counter", 71, WireBuilder().U16(9).Get(), {7}},
        {"counters cleared quietly", 68, {}, {}},
        {"bare notice", 95, {}, {8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing before each command limits the comparison to the notices of that one command.
        listener->codes.clear();
        model.OnCommand(MakeCommand(c.type, c.content));
        EXPECT_EQ(c.codes, listener->codes);
    }
    const Vl2::RouletteRecordA a = model.GetRecordA();
    EXPECT_EQ((std::array<std::uint32_t, 3>{1, 2, 3}), a.values);
    EXPECT_EQ(23u, a.slots[3].tag);
    EXPECT_EQ(26u, a.slots[3].third);
    EXPECT_EQ(u"格", a.slots[0].text);
    const Vl2::RouletteRecordB b = model.GetRecordB();
    EXPECT_EQ(7u, b.first);
    EXPECT_EQ(8u, b.second);
    EXPECT_EQ((std::vector<std::uint32_t>{100, 101, 102, 103, 104}), ItemFirsts(b));
    EXPECT_EQ(99u, b.item.first);
    EXPECT_EQ(u"獎品", b.item.text1);
    EXPECT_EQ((std::array<std::uint32_t, 5>{3, 4, 5, 6, 7}), b.item.values);
    EXPECT_TRUE(b.item.flag);
    EXPECT_EQ(8u, b.item.last);
    EXPECT_EQ((std::array<std::uint32_t, 2>{4, 5}), model.GetPair());
    EXPECT_EQ(6u, model.GetStatus());
    // Both counters read 0 because the 68 case runs after 70 and 71 had set them to 0xFFFE and 9.
    EXPECT_EQ(0u, model.GetFirstCounter()) << "68 came after";
    EXPECT_EQ(0u, model.GetSecondCounter());

    // the list takes the length received, down to none
    model.OnCommand(MakeCommand(66, RecordB(7, 3)));
    EXPECT_EQ((std::vector<std::uint32_t>{100, 101, 102}), ItemFirsts(model.GetRecordB()));
    model.OnCommand(MakeCommand(66, RecordB(1, 0)));
    EXPECT_TRUE(model.GetRecordB().items.empty());
    // The trailing single item is still read after an empty list.
    EXPECT_EQ(99u, model.GetRecordB().item.first);
}

// Each malformed command must throw before any part of the model changes or any notice is sent.
TEST(RouletteModelTest, ShortContentChangesAndNotifiesNothing)
{
    Vl2::RouletteModel model(nullptr, nullptr);
    auto listener = std::make_shared<Listener>();
    model.SetListener(listener);
    // Loading record B first lets the end of the test show it kept first 7 and its two items
    // through the failed commands.
    model.OnCommand(MakeCommand(66, RecordB(7, 2)));
    listener->codes.clear();

    // The cases are: a record B one byte short; a count of 0xFFFF with no items behind it; record
    // A with one slot of four; a pair with one value; a status with none; a counter with one byte
    // instead of two.
    const Bytes record = RecordB(1, 3);
    for (const auto& [type, content] : std::vector<std::pair<std::uint8_t, Bytes>>{
             {66, Bytes(record.begin(), record.end() - 1)},
             {66, WireBuilder().U32(1).U32(2).U16(0xFFFF).Get()},
             {65, WireBuilder().U32(1).U32(2).U32(3).Bytes(Slot(1)).Get()},
             {67, WireBuilder().U32(1).Get()},
             {69, {}},
             {70, WireBuilder().U8(1).Get()},
         })
    {
        SCOPED_TRACE(type);
        EXPECT_THROW(model.OnCommand(MakeCommand(type, content)), Orrin::Exception);
    }
    EXPECT_TRUE(listener->codes.empty());
    EXPECT_EQ(7u, model.GetRecordB().first);
    EXPECT_EQ(2u, model.GetRecordB().items.size());
    EXPECT_EQ(13u, model.GetRecordA().slots[0].tag);
    EXPECT_EQ(0xFFFFFFFFu, model.GetPair()[0]);
    EXPECT_EQ(0u, model.GetStatus());
    EXPECT_EQ(0u, model.GetFirstCounter());
}

// Type 90 has no handler, so it is traced as a warning that names the type, and no notice is sent.
TEST(RouletteModelTest, UnknownTypesAreTracedAndNoListenerIsNeeded)
{
    Vl2Test::TraceCapture trace;
    Vl2::RouletteModel model(nullptr, nullptr);
    model.OnCommand(MakeCommand(90, WireBuilder().U32(1).Get()));
    EXPECT_TRUE(trace.Contains("WARNING: Vl2::RouletteModel::OnCommand - Unknown Roulette Command Type "));
    EXPECT_TRUE(trace.Contains(" Command Type : 90"));

    // without a listener the data is still kept
    model.OnCommand(MakeCommand(69, WireBuilder().U32(3).Get()));
    // No listener was ever set, so this notice has nobody to reach, while the status from type 69
    // is still stored.
    model.OnCommand(MakeCommand(95, {}));
    EXPECT_EQ(3u, model.GetStatus());
}
}
