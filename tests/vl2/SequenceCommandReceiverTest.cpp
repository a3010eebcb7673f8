/*
 * Tests the receiver that gathers the items of pieces sharing one serial and finishes the list at
 * a piece marked last, where it also reads the title. Piece writes the header as a 32-bit serial,
 * a last-flag byte and a 16-bit item count, followed by one 32-bit id per item and an optional
 * tail. Feed hands one piece to ReadPiece and returns its result, which is true when a sequence
 * completes. Ids copies the held list out through GetItems. The cases cover wrapping serial order,
 * Reset, malformed pieces, the kinds of title, JSON items, taking items from another thread, and
 * the bounds that drop a runaway serial.
 */
#include "Vl2/SequenceCommandReceiver.h"
#include "Vl2/ThemeInfo.h"

#include "TestHelpers.h"
#include "TestSupport/WireBuilder.h"

#include "Orrin/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Gives the receivers a minimal item type with both a binary form and a JSON form; the JSON test
// below shows the value under "object" reaching TryParseJson, whose "id" becomes the id.
struct ListItem
{
    std::uint32_t id = 0;

    bool TryParseJson(const Vl2::JsonValue& json) { return json.TryGetUint("id", id); }
};

// Reads one 32-bit id, which matches the one value per item that Piece writes.
void Deserialize(Orrin::MemoryReader& reader, ListItem& item)
{
    item.id = reader.ReadUint32();
}

struct Title
{
    std::string text;
};

// Reads the title in the text form that WireBuilder::Text writes.
void Deserialize(Orrin::MemoryReader& reader, Title& title)
{
    Orrin::Deserialize(reader, title.text);
}

// A piece: header, one 32-bit value per item, then the given tail.
Bytes Piece(std::uint32_t serial, bool last, const std::vector<std::uint32_t>& ids, const Bytes& tail = {})
{
    WireBuilder wire;
    // The header takes 4 + 1 + 2 = 7 bytes, which is the byte count the late-copy check expects.
    wire.U32(serial).U8(last ? 1 : 0).U16(static_cast<std::uint16_t>(ids.size()));
    for (std::uint32_t id : ids)
        wire.U32(id);
    return wire.Bytes(tail).Get();
}

Bytes TitleBytes(const std::string& text)
{
    return WireBuilder().Text(text).Get();
}

template <typename Receiver>
bool Feed(Receiver& receiver, const Bytes& piece)
{
    Orrin::MemoryReader reader(piece.data(), piece.size());
    return receiver.ReadPiece(reader);
}

template <typename Receiver>
std::vector<std::uint32_t> Ids(const Receiver& receiver)
{
    // The list is prefilled with 99, so a result without 99 shows that GetItems replaces the list
    // and does not append to it.
    std::vector<ListItem> items = {ListItem{99}};
    receiver.GetItems(items);
    std::vector<std::uint32_t> ids;
    for (const ListItem& item : items)
        ids.push_back(item.id);
    return ids;
}

using Ids32 = std::vector<std::uint32_t>;
using Receiver = Vl2::SequenceCommandReceiver<ListItem, Vl2::EmptyType>;

TEST(SequenceCommandReceiverTest, PiecesOfOneSerialCollectIntoOneList)
{
    Vl2::SequenceCommandReceiver<ListItem, Title> receiver;
    EXPECT_TRUE(Feed(receiver, Piece(5, true, {1, 2}, TitleBytes("first"))));
    EXPECT_EQ((Ids32{1, 2}), Ids(receiver));
    EXPECT_EQ("first", receiver.GetTitle().text);
    receiver.Reset();

    // A piece that is not last returns false, and the title from the previous sequence stays until
    // a new last piece is read.
    EXPECT_FALSE(Feed(receiver, Piece(6, false, {3, 4})));
    EXPECT_EQ("first", receiver.GetTitle().text);
    EXPECT_TRUE(Feed(receiver, Piece(6, true, {5}, TitleBytes("second"))));
    EXPECT_EQ((Ids32{3, 4, 5}), Ids(receiver));
    EXPECT_EQ("second", receiver.GetTitle().text);

    // a piece without items completes the list and reads the title
    receiver.Reset();
    EXPECT_TRUE(Feed(receiver, Piece(7, true, {}, TitleBytes("third"))));
    EXPECT_TRUE(Ids(receiver).empty());
    EXPECT_EQ("third", receiver.GetTitle().text);
}

// Once a sequence has completed and Reset has run, its serial counts as finished, unless it held
// no items.
TEST(SequenceCommandReceiverTest, ResetMovesPastACompletedSequence)
{
    Receiver receiver;
    EXPECT_TRUE(Feed(receiver, Piece(5, true, {1})));
    receiver.Reset();
    EXPECT_TRUE(Ids(receiver).empty());

    // a late copy of the finished sequence is ignored without reading its items
    const Bytes late = Piece(5, true, {1});
    Orrin::MemoryReader reader(late.data(), late.size());
    EXPECT_FALSE(receiver.ReadPiece(reader));
    // Only the 7-byte header is consumed; the item bytes of the ignored piece stay unread.
    EXPECT_EQ(7u, reader.GetBytesRead());
    EXPECT_TRUE(Ids(receiver).empty());

    EXPECT_TRUE(Feed(receiver, Piece(6, true, {2})));
    EXPECT_EQ((Ids32{2}), Ids(receiver));

    // after an empty sequence the serial stays, so the same serial is taken
    Receiver empty;
    EXPECT_TRUE(Feed(empty, Piece(5, true, {})));
    empty.Reset();
    EXPECT_TRUE(Feed(empty, Piece(5, true, {3})));
    EXPECT_EQ((Ids32{3}), Ids(empty));
}

// The held serial is compared with the next one as wrapping 32-bit numbers. A newer serial drops
// the pending items and starts over, an older one is refused, and an equal one appends. A
// difference of exactly 0x80000000, as 0x80000001 - 1, is treated like the same serial and
// appends.
TEST(SequenceCommandReceiverTest, SerialsCompareModuloTwoToThe32)
{
    struct Case
    {
        const char* name;
        std::uint32_t held;
        std::uint32_t next;
        bool taken;
        Ids32 items;
    };
    const std::vector<Case> cases = {
        {"newer restarts", 5, 9, true, {10}},
        {"older is ignored", 5, 4, false, {1}},
        {"same continues", 5, 5, true, {1, 10}},
        {"wraps to newer", 0xFFFFFFFF, 2, true, {10}},
        {"wraps to older", 2, 0xFFFFFFFF, false, {1}},
        {"half the range apart continues", 1, 0x80000001, true, {1, 10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        // This first piece is not last, so it returns false and leaves serial c.held pending with
        // item 1.
        EXPECT_FALSE(Feed(receiver, Piece(c.held, false, {1})));
        EXPECT_EQ(c.taken, Feed(receiver, Piece(c.next, true, {10})));
        EXPECT_EQ(c.items, Ids(receiver));
    }
}

// A piece that fails to parse must leave the pending items, the title and the held serial as they
// were.
TEST(SequenceCommandReceiverTest, AMalformedPieceThrowsAndChangesNothing)
{
    Vl2::SequenceCommandReceiver<ListItem, Title> receiver;
    EXPECT_FALSE(Feed(receiver, Piece(5, false, {1})));

    struct Case
    {
        const char* name;
        Bytes piece;
    };
    // The last case, "title missing", has valid items for the held serial 5 and only lacks the
    // title, so item 2 is not kept unless the whole piece reads.
    const std::vector<Case> cases = {
        {"count beyond the items", WireBuilder().U32(9).U8(1).U16(65535).U32(2).U32(3).Get()},
        {"short header", WireBuilder().U32(9).U8(1).Get()},
        {"item cut short", WireBuilder().U32(5).U8(0).U16(2).U32(2).U16(3).Get()},
        {"title missing", Piece(5, true, {2})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Feed(receiver, c.piece), Orrin::Exception);
        EXPECT_EQ((Ids32{1}), Ids(receiver));
        EXPECT_EQ("", receiver.GetTitle().text);
    }

    // the held serial did not move to 9: a piece of serial 5 still continues
    EXPECT_TRUE(Feed(receiver, Piece(5, true, {2}, TitleBytes("t"))));
    EXPECT_EQ((Ids32{1, 2}), Ids(receiver));
}

TEST(SequenceCommandReceiverTest, TitleKindsAndThemes)
{
    // no title: nothing is read after the items of the last piece
    Receiver untitled;
    // With EmptyType as the title, nothing is read after the items, so the 0xAB tail byte stays in
    // the reader.
    const Bytes piece = Piece(1, true, {1}, {0xAB});
    Orrin::MemoryReader reader(piece.data(), piece.size());
    EXPECT_TRUE(untitled.ReadPiece(reader));
    EXPECT_EQ(1u, reader.GetRemaining());

    // a 32-bit title
    Vl2::SequenceCommandReceiver<ListItem, std::uint32_t> numbered;
    EXPECT_EQ(0u, numbered.GetTitle());
    EXPECT_TRUE(Feed(numbered, Piece(1, true, {1}, WireBuilder().U32(0xCAFE).Get())));
    EXPECT_EQ(0xCAFEu, numbered.GetTitle());

    // the theme list
    Vl2::SequenceCommandReceiver<Vl2::ThemeInfo, Vl2::EmptyType> themes;
    WireBuilder wire;
    wire.U32(3).U8(1).U16(2);
    for (const char* name : {"a", "b"})
        wire.Text(name).Wide(u"t").Wide(u"d").U32(1).U32(2).U32(3).U32(4).U8(5).U16(0);
    EXPECT_TRUE(Feed(themes, wire.Get()));
    std::vector<Vl2::ThemeInfo> list;
    themes.GetItems(list);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("a", list[0].themeName);
    EXPECT_EQ("b", list[1].themeName);
    EXPECT_EQ(5u, list[1].gameServerType);
}

TEST(SequenceCommandReceiverTest, OnCommandReadsTheUnreadContent)
{
    const Bytes piece = Piece(4, true, {8, 9});
    WireBuilder wire;
    // The command's 16-bit length covers the 4-byte prefix plus the piece, so once Read has taken
    // the prefix, OnCommand parses only the piece that remains unread.
    wire.U8(40).U16(static_cast<std::uint16_t>(4 + piece.size())).U32(0xFFFF).Bytes(piece);
    Orrin::MemoryReader reader(wire.Get().data(), wire.Get().size());
    Vl2::Command command;
    command.Deserialize(reader);
    std::uint32_t prefix = 0;
    command.Read(prefix);

    Receiver receiver;
    EXPECT_TRUE(receiver.OnCommand(command));
    EXPECT_EQ((Ids32{8, 9}), Ids(receiver));
}

// Each JSON item is a text of its own. Items that are not JSON or that lack "object" stay in the
// list with id 0, so the count of 4 is kept, and the fifth text is the title.
TEST(SequenceCommandReceiverTest, JsonItemsAreKeptEvenWhenTheyDoNotParse)
{
    Vl2::SequenceJsonCommandReceiver<ListItem, Title> receiver;
    WireBuilder wire;
    wire.U32(1).U8(1).U16(4);
    wire.Text("{\"object\": {\"id\": 7}}");
    wire.Text("not json");
    wire.Text("{\"other\": {\"id\": 8}}");
    wire.Text("{\"object\": {\"id\": 9}}");
    wire.Text("title");
    EXPECT_TRUE(Feed(receiver, wire.Get()));
    EXPECT_EQ((Ids32{7, 0, 0, 9}), Ids(receiver));
    EXPECT_EQ("title", receiver.GetTitle().text);
}

// A feeder thread sends 200 serials, each as two pieces that carry the serial as their id, while
// this thread keeps copying the items and calling Reset. Each copy must hold ids of only one
// serial. The return values of Feed are not checked here.
TEST(SequenceCommandReceiverTest, ItemsAreTakenWhilePiecesArrive)
{
    Receiver receiver;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (std::uint32_t serial = 1; serial <= 200; ++serial)
        {
            Feed(receiver, Piece(serial, false, {serial}));
            Feed(receiver, Piece(serial, true, {serial}));
        }
        done = true;
    });
    while (!done)
    {
        const Ids32 ids = Ids(receiver);
        // a copy never mixes serials
        for (std::uint32_t id : ids)
            EXPECT_EQ(ids.front(), id);
        receiver.Reset();
    }
    feeder.join();
}

// A theme-list piece of count themes, each with that many status bytes.
Bytes ThemePiece(std::uint32_t serial, bool last, std::size_t count, std::size_t statusBytes)
{
    WireBuilder wire;
    wire.U32(serial).U8(last ? 1 : 0).U16(static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        wire.Text("").Wide(u"").Wide(u"").U32(1).U32(2).U32(3).U32(4).U8(5).U16(
            static_cast<std::uint16_t>(statusBytes)).Bytes(Bytes(statusBytes, 'x'));
    return wire.Get();
}

// A server that never ends its list: the serial is dropped at the piece that
// passes a bound, once, and the session goes on with the next serial.
TEST(SequenceCommandReceiverTest, ASerialPastABoundIsDroppedWithOneTrace)
{
    using Themes = Vl2::SequenceCommandReceiver<Vl2::ThemeInfo, Vl2::EmptyType>;
    struct Case
    {
        const char* name;
        std::size_t themesPerPiece;
        std::size_t statusBytes;
        std::size_t droppedAt; // the piece, from 1, that passes the bound
    };
    // The "pieces" case uses empty pieces and passes only MaxPieces. The "bytes" case passes
    // MaxBytes at piece MaxBytes / 2532 + 1. The "items" case passes MaxItems at piece MaxItems /
    // 100 + 1.
    const Case cases[] = {
        {"pieces", 0, 0, Themes::MaxPieces + 1},
        // 2532 bytes a piece
        {"bytes", 1, 2500, Themes::MaxBytes / 2532 + 1},
        // 100 themes of 25 bytes a piece
        {"items", 100, 0, Themes::MaxItems / 100 + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vl2Test::TraceCapture trace;
        Themes receiver;
        const Bytes piece = ThemePiece(5, false, c.themesPerPiece, c.statusBytes);
        for (std::size_t i = 1; i < c.droppedAt; ++i)
            ASSERT_FALSE(Feed(receiver, piece));
        std::vector<Vl2::ThemeInfo> held;
        receiver.GetItems(held);
        // Every piece before the bound is held, so the list has (droppedAt - 1) pieces' worth of
        // themes and no warning has been traced yet.
        EXPECT_EQ((c.droppedAt - 1) * c.themesPerPiece, held.size());
        EXPECT_EQ(0u, trace.Count("WARNING: Vl2::SequenceReceiver::ReadPiece - Sequence passes its bounds, dropped"));

        // the piece past the bound drops the serial; the rest of it is ignored
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(Feed(receiver, piece));
        receiver.GetItems(held);
        EXPECT_TRUE(held.empty());
        EXPECT_EQ(1u, trace.Count("WARNING: Vl2::SequenceReceiver::ReadPiece - Sequence passes its bounds, dropped"))
            << trace.All();

        // its last piece moves on: a late copy of serial 5 is ignored, serial 6
        // is collected from empty
        EXPECT_FALSE(Feed(receiver, ThemePiece(5, true, 1, 0)));
        EXPECT_FALSE(Feed(receiver, ThemePiece(5, true, 1, 0)));
        // Serial 6 is newer, so it completes with only its own two themes, and the warning count
        // stays at one.
        EXPECT_TRUE(Feed(receiver, ThemePiece(6, true, 2, 0)));
        receiver.GetItems(held);
        EXPECT_EQ(2u, held.size());
        EXPECT_EQ(1u, trace.Count("WARNING: Vl2::SequenceReceiver::ReadPiece - Sequence passes its bounds, dropped"));
    }

    // a newer serial after a dropped one is collected at once
    Themes receiver;
    // MaxPieces + 1 pieces of serial 5 pass the pieces bound without a last piece, yet the newer
    // serial 9 still completes at its first piece.
    for (std::size_t i = 0; i <= Themes::MaxPieces; ++i)
        Feed(receiver, ThemePiece(5, false, 0, 0));
    EXPECT_TRUE(Feed(receiver, ThemePiece(9, true, 1, 0)));
    std::vector<Vl2::ThemeInfo> held;
    receiver.GetItems(held);
    EXPECT_EQ(1u, held.size());
}
}
