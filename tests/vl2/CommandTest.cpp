/*
 * Exercises Command, a typed message whose content lives in a fixed-capacity buffer drawn from a
 * shared chunk pool. Its serialized form is the type byte, a 16-bit little-endian content length,
 * then the content, and Deserialize, ReadCommand and nested construction all use that form. Writes
 * beyond capacity and reads beyond the content throw Orrin::Exception and leave the command as it
 * was. Copies, clones, moves and HeldCommand differ in how they hold their bytes, which the tests
 * measure partly through the pool's chunk counts.
 */
#include "Vl2/Command.h"
#include "TestHelpers.h"
#include "Vl2/DiagnosticInfo.h"

#include "Orrin/Exception.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Vl2::Command;

std::vector<unsigned char> WireBytes(const Command& command)
{
    return Vl2Test::ContentBytes(command);
}

// Writes into a zeroed 4096-byte stack buffer and keeps only the bytes the writer reports, so the
// commands here must serialize within 4096 bytes.
std::vector<unsigned char> Serialized(const Command& command)
{
    std::array<unsigned char, 4096> bytes{};
    Orrin::MemoryWriter writer(bytes.data(), bytes.size());
    command.Serialize(writer);
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + writer.GetBytesWritten());
}

Command FromSerialized(const std::vector<unsigned char>& bytes)
{
    Orrin::MemoryReader reader(bytes.data(), bytes.size());
    Command command;
    command.Deserialize(reader);
    return command;
}

TEST(CommandTest, BuiltCommandStartsEmptyWithFullCapacity)
{
    const Command command(17);
    EXPECT_EQ(command.GetType(), 17);
    EXPECT_EQ(command.GetContentLength(), 0u);
    EXPECT_EQ(command.GetRemainingCapacity(), Command::ContentCapacity);
    // Type 17 is followed by the content length 0 as two little-endian bytes.
    EXPECT_EQ(Serialized(command), (std::vector<unsigned char>{17, 0, 0}));

    // A default command has type 0 and no room to write.
    const Command none;
    EXPECT_EQ(none.GetType(), 0);
    EXPECT_EQ(none.GetRemainingCapacity(), 0u);
}

TEST(CommandTest, TextConstructorWritesCountAndBytes)
{
    const Command command(9, std::string("abc"));
    // Text is a 16-bit count followed by its bytes, 5 in all, and the serialized length 5,0
    // repeats that.
    EXPECT_EQ(WireBytes(command), (std::vector<unsigned char>{3, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(Serialized(command), (std::vector<unsigned char>{9, 5, 0, 3, 0, 'a', 'b', 'c'}));
}

TEST(CommandTest, SerializedFormReadsBackAsReceivedCommand)
{
    Command built(42);
    built.Write(std::uint32_t{0x01020304});
    built.WriteString("hello");

    const Command received = FromSerialized(Serialized(built));
    EXPECT_EQ(received.GetType(), 42);
    EXPECT_EQ(WireBytes(received), WireBytes(built));
    // A received command's buffer is sized to its content rather than to the full capacity, and
    // reading starts at 0.
    EXPECT_EQ(received.GetBuffer().GetLength(), built.GetContentLength()); // exactly its content
    EXPECT_EQ(received.GetReadPosition(), 0u);

    const Command empty = FromSerialized({5, 0, 0});
    EXPECT_EQ(empty.GetType(), 5);
    EXPECT_EQ(empty.GetContentLength(), 0u);
}

TEST(CommandTest, DeserializeRefusesShortInputAndKeepsTheCommand)
{
    // Each input ends before its length says it should; for example, 0xFF 0xFF asks for 65535
    // content bytes where only one follows.
    const std::vector<std::vector<unsigned char>> cases = {
        {},                 // no type
        {7},                // no length
        {7, 4},             // half a length
        {7, 4, 0, 1, 2, 3}, // content one byte short
        {7, 0xFF, 0xFF, 1}, // length far beyond the bytes
    };
    for (const auto& bytes : cases)
    {
        Command command(3, std::string("keep"));
        Orrin::MemoryReader reader(bytes.data(), bytes.size());
        EXPECT_THROW(command.Deserialize(reader), Orrin::Exception) << bytes.size();
        EXPECT_EQ(command.GetType(), 3);
        // The failed read keeps type 3 and content of 6 bytes, "keep" stored as a 2-byte count and
        // 4 letters.
        EXPECT_EQ(command.GetContentLength(), 6u);
    }
}

TEST(CommandTest, ReadCommandWalksNestedCommandsAndStopsAtTheContentEnd)
{
    Command outer(136);
    outer.WriteCommand(Command(1, std::string("first")));
    outer.WriteCommand(Command(2));

    const Command first = outer.ReadCommand();
    EXPECT_EQ(first.GetType(), 1);
    // ReadString advances the read position, so it runs on a copy of the const result.
    EXPECT_EQ(Command(first).ReadString(), "first");
    const Command second = outer.ReadCommand();
    EXPECT_EQ(second.GetType(), 2);
    EXPECT_EQ(second.GetContentLength(), 0u);

    // the rest of the built buffer is not content, whatever it holds
    const std::uint32_t position = outer.GetReadPosition();
    // Reads stop at the content length, not at the buffer's capacity, so a third ReadCommand
    // throws and the position stays where it was.
    EXPECT_EQ(position, outer.GetContentLength());
    EXPECT_THROW(outer.ReadCommand(), Orrin::Exception);
    EXPECT_EQ(outer.GetReadPosition(), position);
}

TEST(CommandTest, ConstructorWithInnerCommandNestsItsSerializedForm)
{
    const Command outer(137, Command(12, std::string("x")));
    // The inner command's content 1,0,'x' is 3 bytes, so its serialized form is 12, then 3,0, then
    // those bytes.
    EXPECT_EQ(WireBytes(outer), (std::vector<unsigned char>{12, 3, 0, 1, 0, 'x'}));
}

TEST(CommandTest, WritingPastCapacityThrowsAndKeepsTheLastFittingLength)
{
    Command command(1);
    const std::vector<std::uint8_t> filler(Command::ContentCapacity - 1, 0xAB);
    for (std::uint8_t byte : filler)
        command.Write(byte);
    // This byte fills the content to exactly ContentCapacity, leaving no room for the next one.
    command.Write(std::uint8_t{1});
    EXPECT_EQ(command.GetContentLength(), Command::ContentCapacity);
    EXPECT_THROW(command.Write(std::uint8_t{2}), Orrin::Exception);
    EXPECT_EQ(command.GetContentLength(), Command::ContentCapacity);

    // a text whose count fits but whose bytes do not
    Command text(1);
    for (std::uint32_t i = 0; i < Command::ContentCapacity - 4; ++i)
        text.Write(std::uint8_t{0});
    // Four bytes remain and the text needs 5, a 2-byte count and 3 letters, so the write throws
    // and the count is not left behind either.
    EXPECT_THROW(text.WriteString("abc"), Orrin::Exception);
    EXPECT_EQ(text.GetContentLength(), Command::ContentCapacity - 4);
}

TEST(CommandTest, CopiesAreDeepAndKeepTheirRoom)
{
    Command original(4, std::string("ab"));
    Command copy(original);
    // "cd" adds a 2-byte count and 2 letters, so the copy grows from 4 to 8 bytes.
    copy.WriteString("cd"); // the copy can still grow
    EXPECT_EQ(original.GetContentLength(), 4u);
    EXPECT_EQ(copy.GetContentLength(), 8u);
    EXPECT_NE(copy.GetContent(), original.GetContent());

    Command assigned(99);
    assigned = original;
    // Writing through the assigned copy shows that it has bytes of its own.
    const_cast<unsigned char*>(assigned.GetContent())[2] = 'Z';
    EXPECT_EQ(original.GetContent()[2], 'a');
}

TEST(CommandTest, CloneCopiesJustTheContent)
{
    Command built(6, std::string("abc"));
    built.ReadString();
    const Command clone = built.Clone();
    EXPECT_EQ(clone.GetType(), 6);
    EXPECT_EQ(clone.GetContentLength(), 5u);
    EXPECT_EQ(clone.GetBuffer().GetLength(), 5u);
    // The clone keeps read position 5, where ReadString left it, and its buffer holds just the 5
    // content bytes.
    EXPECT_EQ(clone.GetReadPosition(), 5u);
    EXPECT_EQ(WireBytes(clone), WireBytes(built));
    EXPECT_EQ(built.CloneContent().GetLength(), 5u);
}

std::uint32_t ChunksInUse()
{
    // Chunks handed out by the pool minus those returned gives the chunks currently held.
    const auto& pool = Orrin::SharedBufferChunkPool::Instance();
    return pool.GetAllocatedCount() - pool.GetFreeCount();
}

// Held commands cost their own bytes, not a chunk each; the restored command
// reads on where the held one stood.
TEST(CommandTest, HeldCommandsKeepJustTheirBytesAndRestoreWhereTheyStood)
{
    const std::uint32_t before = ChunksInUse();
    std::vector<Vl2::HeldCommand> held;
    for (int i = 0; i < 100; ++i)
    {
        Command received(6, std::string("abc"));
        received.Write(std::uint8_t(i));
        received.ReadString();
        held.emplace_back(received);
    }
    // Each received command's chunk goes back when the command leaves scope, while the 100 held
    // copies keep only their 6 bytes: 5 for the text and 1 for i.
    EXPECT_EQ(ChunksInUse(), before);
    EXPECT_EQ(held[7].GetType(), 6);
    EXPECT_EQ(held[7].GetSize(), 6u);

    Command restored = held[7].Restore();
    // Restoring takes one chunk again and resumes at position 5, just before the byte 7.
    EXPECT_EQ(ChunksInUse(), before + 1);
    EXPECT_EQ(restored.GetType(), 6);
    EXPECT_EQ(restored.GetReadPosition(), 5u);
    std::uint8_t last = 0;
    restored.Read(last);
    EXPECT_EQ(last, 7);
    EXPECT_THROW(restored.Read(last), Orrin::Exception);

    const Vl2::HeldCommand empty{Command()};
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_EQ(empty.Restore().GetContentLength(), 0u);
}

TEST(CommandTest, MoveHandsTheChunkOverAndLeavesAnEmptySource)
{
    Command source(8, std::string("abc"));
    const unsigned char* bytes = source.GetContent();
    Command target(std::move(source));
    EXPECT_EQ(target.GetContent(), bytes);
    EXPECT_EQ(target.GetContentLength(), 5u);
    EXPECT_EQ(source.GetContentLength(), 0u);
    EXPECT_EQ(source.GetRemainingCapacity(), 0u);
    EXPECT_THROW(source.Write(std::uint8_t{1}), Orrin::Exception); // cannot reach the moved bytes
    EXPECT_EQ(target.GetContent()[2], 'a');
}

TEST(CommandTest, RecordsRoundTripThroughTheContent)
{
    const Vl2::DiagnosticInfo sent{Vl2::DiagnosticInfo::GAME_INDEX, 7, {100, 200}};
    Command command(8);
    command.Write(sent);
    // The record takes 15 bytes of content. Reading it back uses them all, so the second Read
    // throws and leaves its target as it was.
    EXPECT_EQ(command.GetContentLength(), 1u + 4u + 2u + 8u);

    Vl2::DiagnosticInfo read;
    command.Read(read);
    EXPECT_EQ(read, sent);

    Vl2::DiagnosticInfo untouched{1, 2, {3}};
    EXPECT_THROW(command.Read(untouched), Orrin::Exception);
    EXPECT_EQ(untouched, (Vl2::DiagnosticInfo{1, 2, {3}}));
}

TEST(CommandTest, ToStringNamesTypeAndLength)
{
    Command command(8);
    for (int i = 0; i < 3; ++i)
        command.Write(std::uint32_t{0});
    // Three 32-bit writes make 12 content bytes.
    EXPECT_EQ(command.ToString(), "{type=8,contentLength=12}");
}
}
