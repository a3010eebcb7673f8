/*
 * Exercises the memory writer and reader and the free Serialize and Deserialize overloads against
 * the little-endian wire format. Every write goes through Written, which serializes into a fixed
 * 64-byte stack buffer and returns only the bytes the writer reports as written, so expected byte
 * lists compare directly. The read tests build their input the same way and then decode it field
 * by field in the order written, because the format carries no tags and a reader that drifts
 * misreads everything after. Failure tables pair each short buffer with the function and message
 * of the Orrin::Exception thrown and the cursor position left behind.
 */
#include "Orrin/Serialization.h"

#include "Orrin/DateTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Orrin::MemoryReader;
using Orrin::MemoryWriter;
using Orrin::RangedValue;

// Runs the writer callback against a 64-byte buffer and copies out exactly GetBytesWritten bytes.
// A write needing more than 64 bytes would throw out of this helper, so every case here stays
// small.
template <typename Write>
Bytes Written(Write write)
{
    unsigned char buffer[64];
    MemoryWriter writer(buffer, sizeof buffer);
    write(writer);
    return Bytes(buffer, buffer + writer.GetBytesWritten());
}

TEST(SerializationTest, FieldsHaveTheirWireForm)
{
    // Each case names the field, writes one value and lists the exact bytes expected. Counts for
    // text, wide text and lists are two-byte prefixes with the low byte first, as the 0x1234 case
    // shows. Wide text stores two bytes per UTF-16 unit, also low byte first. A RangedValue of -1
    // and one of 255 give the same byte, so the range check accepts negative values that fit the
    // width.
    struct Case
    {
        const char* what;
        std::function<void(MemoryWriter&)> write;
        Bytes bytes;
    };
    const Case cases[] = {
        {"uint8", [](MemoryWriter& w) { w.WriteUint8(0xAB); }, {0xAB}},
        {"uint16", [](MemoryWriter& w) { w.WriteUint16(0x1234); }, {0x34, 0x12}},
        {"uint32", [](MemoryWriter& w) { w.WriteUint32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
        {"raw", [](MemoryWriter& w) { w.Write("\x01\x00\x02", 3); }, {0x01, 0x00, 0x02}},
        {"text", [](MemoryWriter& w) { Orrin::Serialize(w, std::string("abc")); }, {0x03, 0x00, 'a', 'b', 'c'}},
        {"empty text", [](MemoryWriter& w) { w.WriteString(""); }, {0x00, 0x00}},
        {"text bytes as they are", [](MemoryWriter& w) { w.WriteString("\xE4\xB8\xAD"); },
            {0x03, 0x00, 0xE4, 0xB8, 0xAD}},
        {"wide text", [](MemoryWriter& w) { Orrin::Serialize(w, std::u16string(u"A\u4E2D")); },
            {0x02, 0x00, 0x41, 0x00, 0x2D, 0x4E}},
        {"empty wide text", [](MemoryWriter& w) { w.WriteWstring(u""); }, {0x00, 0x00}},
        {"list",
            [](MemoryWriter& w) {
                Orrin::Serialize(w, std::vector<std::uint32_t>{1, 2});
            },
            {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {"empty list", [](MemoryWriter& w) { Orrin::Serialize(w, std::vector<std::uint32_t>{}); }, {0x00, 0x00}},
        {"ranged 8 of 255", [](MemoryWriter& w) { Orrin::Serialize(w, RangedValue<std::uint8_t>(255)); }, {0xFF}},
        {"ranged 8 of -1", [](MemoryWriter& w) { Orrin::Serialize(w, RangedValue<std::uint8_t>(-1)); }, {0xFF}},
        {"ranged 16 of -2", [](MemoryWriter& w) { Orrin::Serialize(w, RangedValue<std::uint16_t>(-2)); }, {0xFE, 0xFF}},
        {"ranged 32 of -1", [](MemoryWriter& w) { Orrin::Serialize(w, RangedValue<std::uint32_t>(-1)); },
            {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // The case's name is streamed into the failure message, so a mismatch says which field broke.
    for (const auto& c : cases)
        EXPECT_EQ(Written(c.write), c.bytes) << c.what;
}

TEST(SerializationTest, FieldsReadBackAsWritten)
{
    // Writes one field of each kind and ends with eight raw bytes, so that the last read shows the
    // byte order of a 64-bit value.
    const Bytes bytes = Written([](MemoryWriter& w) {
        w.WriteUint8(7);
        w.WriteUint16(0xBEEF);
        w.WriteUint32(0xDEADBEEF);
        Orrin::Serialize(w, std::string("abc"));
        Orrin::Serialize(w, std::u16string(u"\u00E9t\u00E9"));
        Orrin::Serialize(w, std::vector<std::uint32_t>{5, 0xFFFFFFFF});
        Orrin::Serialize(w, RangedValue<std::uint16_t>(65535));
        Orrin::Serialize(w, RangedValue<std::uint32_t>(-5));
        w.Write("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    });
    MemoryReader r(bytes.data(), bytes.size());
    // Peeking twice returns the same byte and leaves the cursor at zero, so a peek does not
    // consume.
    EXPECT_EQ(r.PeekUint8(), 7);
    EXPECT_EQ(r.PeekUint8(), 7);
    EXPECT_EQ(r.GetBytesRead(), 0u);
    EXPECT_EQ(r.ReadUint8(), 7);
    EXPECT_EQ(r.ReadUint16(), 0xBEEF);
    EXPECT_EQ(r.ReadUint32(), 0xDEADBEEF);
    EXPECT_EQ(r.ReadString(), "abc");
    // Deserialize replaces the whole string rather than overwriting a prefix, so the longer
    // starting text must vanish.
    std::u16string wide = u"a much longer text that is replaced";
    Orrin::Deserialize(r, wide);
    EXPECT_EQ(wide, u"\u00E9t\u00E9");
    // Likewise the three prior items are discarded, not appended to.
    std::vector<std::uint32_t> items{9, 9, 9};
    Orrin::Deserialize(r, items);
    EXPECT_THAT(items, testing::ElementsAre(5u, 0xFFFFFFFFu));
    RangedValue<std::uint16_t> ranged16;
    Orrin::Deserialize(r, ranged16);
    EXPECT_EQ(ranged16.GetValue(), 65535);
    RangedValue<std::uint32_t> ranged32;
    Orrin::Deserialize(r, ranged32);
    // A ranged 32-bit value written as -5 comes back as -5.
    EXPECT_EQ(ranged32.GetValue(), -5);
    EXPECT_EQ(r.ReadUint64(), 0x0807060504030201u);
    // Nothing is left over, which confirms that each read consumed exactly what its write
    // produced.
    EXPECT_EQ(r.GetRemaining(), 0u);
    EXPECT_EQ(r.GetBytesRead(), bytes.size());
}

// One short-read case: the input bytes, the read to attempt, the function and message the
// Orrin::Exception must carry, and cursorAfter, the GetBytesRead value expected after the throw.
struct ReadFailure
{
    const char* what;
    Bytes bytes;
    std::function<void(MemoryReader&)> read;
    const char* function;
    const char* message;
    std::size_t cursorAfter;
};

// Fixed-width reads check their size before they move, so a failed one leaves the cursor
// unchanged. A raw Read instead copies what is left, moves to the end and then throws. That is why
// the text and wide-text cases end with every byte read, and why sink holds the first four bytes
// afterwards.
TEST(SerializationTest, ShortReadsThrowAndLeaveTheCursorWhereDocumented)
{
    std::string text;
    std::u16string wide;
    std::vector<std::uint32_t> items;
    unsigned char sink[16];
    // Example: the list case reads the count 2 (two bytes) and the first item (four), so the
    // failing second ReadUint32 leaves the cursor at 6. The date-time case likewise consumes six
    // bytes before its last one-byte read fails.
    const ReadFailure cases[] = {
        {"uint8 at the end", {}, [](MemoryReader& r) { r.ReadUint8(); }, "Orrin::MemoryReader::ReadUint8",
            "Check failed \"m_end >= m_current + sizeof( Uint8 )\"", 0},
        {"peek at the end", {}, [](MemoryReader& r) { r.PeekUint8(); }, "Orrin::MemoryReader::PeekUint8",
            "Check failed \"m_end >= m_current + sizeof( Uint8 )\"", 0},
        {"uint16 with one byte", {1}, [](MemoryReader& r) { r.ReadUint16(); }, "Orrin::MemoryReader::ReadUint16",
            "Check failed \"m_end >= m_current + sizeof( Uint16 )\"", 0},
        {"uint32 with three bytes", {1, 2, 3}, [](MemoryReader& r) { r.ReadUint32(); },
            "Orrin::MemoryReader::ReadUint32", "Check failed \"m_end >= m_current + sizeof( Uint32 )\"", 0},
        {"uint64 with seven bytes", {1, 2, 3, 4, 5, 6, 7}, [](MemoryReader& r) { r.ReadUint64(); },
            "Orrin::MemoryReader::ReadUint64", "Check failed \"m_end >= m_current + sizeof( Uint64 )\"", 0},
        {"raw 10 with 4 left", {1, 2, 3, 4}, [&](MemoryReader& r) { r.Read(sink, 10); }, "Orrin::MemoryReader::Read",
            "Read out of range", 4},
        {"raw 4 from no bytes at all", {}, [&](MemoryReader& r) { r.Read(sink, 4); }, "Orrin::MemoryReader::Read",
            "Read out of range", 0},
        {"text count cut", {5}, [&](MemoryReader& r) { Orrin::Deserialize(r, text); },
            "Orrin::MemoryReader::ReadUint16", "Check failed \"m_end >= m_current + sizeof( Uint16 )\"", 0},
        {"text of 5 with 2 bytes", {5, 0, 'a', 'b'}, [](MemoryReader& r) { r.ReadString(); },
            "Orrin::MemoryReader::Read", "Read out of range", 4},
        {"wide text of 2 with 3 bytes", {2, 0, 'a', 0, 'b'}, [](MemoryReader& r) { r.ReadWstring(); },
            "Orrin::MemoryReader::Read", "Read out of range", 5},
        {"wide text of 65535 with none", {0xFF, 0xFF}, [&](MemoryReader& r) { Orrin::Deserialize(r, wide); },
            "Orrin::MemoryReader::Read", "Read out of range", 2},
        {"list cut in its second item", {2, 0, 1, 0, 0, 0, 2, 0},
            [&](MemoryReader& r) { Orrin::Deserialize(r, items); }, "Orrin::MemoryReader::ReadUint32",
            "Check failed \"m_end >= m_current + sizeof( Uint32 )\"", 6},
        {"date-time cut in its second", {0xE4, 0x07, 2, 29, 12, 0},
            [](MemoryReader& r) {
                Orrin::DateTime value;
                Orrin::Deserialize(r, value);
            },
            "Orrin::MemoryReader::ReadUint8", "Check failed \"m_end >= m_current + sizeof( Uint8 )\"", 6},
    };
    for (const auto& c : cases)
    {
        // A fresh reader for each case, so each cursor starts at zero.
        MemoryReader reader(c.bytes.data(), c.bytes.size());
        try
        {
            c.read(reader);
            // Reached only if the read returned normally, which every case here is meant to
            // prevent.
            ADD_FAILURE() << c.what << ": no exception";
        }
        catch (const Orrin::Exception& e)
        {
            EXPECT_EQ(e.GetFunction(), c.function) << c.what;
            EXPECT_EQ(e.GetMessage(), c.message) << c.what;
        }
        // Checked after the catch, so the cursor position is verified whether or not the expected
        // exception came.
        EXPECT_EQ(reader.GetBytesRead(), c.cursorAfter) << c.what;
    }
    // Only the first raw-read case put bytes into sink, the partial copy it made before throwing.
    // The second raw case had nothing to copy, so sink keeps those four bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sink), 4), std::string("\x01\x02\x03\x04", 4));
}

// One write that runs out of room: room is the buffer size handed to the writer, and writtenAfter
// is the GetBytesWritten value expected once the throw has happened.
struct WriteFailure
{
    const char* what;
    std::size_t room;
    std::function<void(MemoryWriter&)> write;
    const char* function;
    const char* message;
    std::size_t writtenAfter;
};

// Writers check a whole field's size before copying, so a failure keeps only the earlier complete
// fields. For example, text with room 4 writes its count (2 bytes), then needs 3 text bytes with
// only 2 left, giving writtenAfter 2. Over-long text and lists fail on the 65535 limit of the
// two-byte count before anything is written. RangedValue rejects values beyond its width.
TEST(SerializationTest, WritesWithoutRoomThrowAndKeepWhatCameBefore)
{
    // The large room values make sure the size limit, not the buffer, is what fails.
    const WriteFailure cases[] = {
        {"uint8", 0, [](MemoryWriter& w) { w.WriteUint8(1); }, "Orrin::MemoryWriter::WriteUint8",
            "Check failed \"m_end >= m_current + sizeof( Uint8 )\"", 0},
        {"uint16", 1, [](MemoryWriter& w) { w.WriteUint16(1); }, "Orrin::MemoryWriter::WriteUint16",
            "Check failed \"m_end >= m_current + sizeof( Uint16 )\"", 0},
        {"uint32", 3, [](MemoryWriter& w) { w.WriteUint32(1); }, "Orrin::MemoryWriter::WriteUint32",
            "Check failed \"m_end >= m_current + sizeof( Uint32 )\"", 0},
        {"raw", 2, [](MemoryWriter& w) { w.Write("abc", 3); }, "Orrin::MemoryWriter::Write",
            "Check failed \"m_end >= m_current + size\"", 0},
        {"text count", 1, [](MemoryWriter& w) { w.WriteString("abc"); }, "Orrin::MemoryWriter::WriteUint16",
            "Check failed \"m_end >= m_current + sizeof( Uint16 )\"", 0},
        {"text bytes", 4, [](MemoryWriter& w) { w.WriteString("abc"); }, "Orrin::MemoryWriter::WriteString",
            "Check failed \"m_end >= m_current + s.length()\"", 2},
        {"text over 65535 bytes", 70000, [](MemoryWriter& w) { w.WriteString(std::string(65536, 'x')); },
            "Orrin::MemoryWriter::WriteString", "Assertion failed \"MAX_UINT16 >= s.length()\"", 0},
        {"wide text units", 5, [](MemoryWriter& w) { w.WriteWstring(u"abc"); }, "Orrin::MemoryWriter::WriteWstring",
            "Check failed \"m_end >= m_current + s.length() * sizeof( Wchar )\"", 2},
        {"wide text over 65535 units", 140000, [](MemoryWriter& w) { w.WriteWstring(std::u16string(65536, u'x')); },
            "Orrin::MemoryWriter::WriteWstring", "Assertion failed \"MAX_UINT16 >= s.length()\"", 0},
        {"list of 65536", 300000, [](MemoryWriter& w) { Orrin::Serialize(w, std::vector<std::uint32_t>(65536, 1)); },
            "Orrin::Serialize", "Check failed \"MAX_UINT16 >= items.size()\"", 0},
        {"list item", 7,
            [](MemoryWriter& w) {
                Orrin::Serialize(w, std::vector<std::uint32_t>{1, 2});
            },
            "Orrin::MemoryWriter::WriteUint32", "Check failed \"m_end >= m_current + sizeof( Uint32 )\"", 6},
        {"ranged 8 of 256", 4, [](MemoryWriter& w) { Orrin::Serialize(w, RangedValue<std::uint8_t>(256)); },
            "Orrin::Serialize", "Assertion failed \"v.IsValidRange()\"", 0},
        {"ranged 16 of 65536", 4, [](MemoryWriter& w) { Orrin::Serialize(w, RangedValue<std::uint16_t>(65536)); },
            "Orrin::Serialize", "Assertion failed \"v.IsValidRange()\"", 0},
    };
    for (const auto& c : cases)
    {
        // A heap buffer of exactly room bytes; a room of 0 gives an empty vector, and the writer
        // must still report the overflow.
        std::vector<unsigned char> buffer(c.room);
        MemoryWriter writer(buffer.data(), buffer.size());
        try
        {
            c.write(writer);
            ADD_FAILURE() << c.what << ": no exception";
        }
        catch (const Orrin::Exception& e)
        {
            EXPECT_EQ(e.GetFunction(), c.function) << c.what;
            EXPECT_EQ(e.GetMessage(), c.message) << c.what;
        }
        // Checked outside the try, so the count is verified even when the exception did not come.
        EXPECT_EQ(writer.GetBytesWritten(), c.writtenAfter) << c.what;
    }
}

// Each case holds the seven bytes of a serialized date-time and either its printed form or the
// start of the error text. Bad calendar values are expected to surface as std::out_of_range from
// the calendar library, not as Orrin::Exception. Hours and minutes beyond their range carry over:
// day 31 of month 12 at 25:61:05 becomes 02:01:05 on the first day of the next year.
TEST(SerializationTest, DateTimesAreCheckedAgainstTheCalendar)
{
    struct Case
    {
        Bytes bytes;
        const char* result; // the date-time, or the calendar's error
    };
    const Case cases[] = {
        {{0xE4, 0x07, 2, 29, 12, 0, 0}, "2020-02-29 12:00:00"},
        {{0xE3, 0x07, 2, 29, 12, 0, 0}, "Day of month is not valid for year"},
        {{0xE3, 0x07, 12, 31, 25, 61, 5}, "2020-01-01 02:01:05"}, // time of day is not range-checked
        {{0x78, 0x05, 1, 1, 0, 0, 0}, "1400-01-01 00:00:00"},
        {{0x77, 0x05, 1, 1, 0, 0, 0}, "Year is out of valid range: 1400.."},
        {{0xE3, 0x07, 13, 1, 0, 0, 0}, "Month number is out of range 1..12"},
        {{0xE3, 0x07, 0, 1, 0, 0, 0}, "Month number is out of range 1..12"},
        {{0xE3, 0x07, 13, 32, 0, 0, 0}, "Day of month value is out of range 1..31"}, // day is checked first
        {{0x77, 0x05, 13, 1, 0, 0, 0}, "Month number is out of range 1..12"},        // then month, then year
    };
    for (const auto& c : cases)
    {
        MemoryReader reader(c.bytes.data(), c.bytes.size());
        Orrin::DateTime value;
        try
        {
            Orrin::Deserialize(reader, value);
            EXPECT_EQ(value.ToString(), c.result);
        }
        catch (const Orrin::Exception& e)
        {
            // An Orrin::Exception here would mean the library itself rejected the bytes, which no
            // case expects.
            ADD_FAILURE() << "library exception " << e.what();
        }
        catch (const std::out_of_range& e)
        {
            // the calendar library states its own upper year
            EXPECT_THAT(e.what(), testing::StartsWith(c.result));
        }
        // All seven bytes are consumed even when the calendar rejects the value, so validation
        // follows the read.
        EXPECT_EQ(reader.GetBytesRead(), 7u);
    }
}
}
