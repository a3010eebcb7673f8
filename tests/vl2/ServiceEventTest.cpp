/*
 * Tests the service event classes through their binary and JSON forms. The binary form is a kind
 * byte, a sub-type byte, a 16-bit payload length and the payload, after which RouletteEvent adds a
 * 16-bit score and ContestEvent adds five 32-bit counters. A list reads a 16-bit count, picks the
 * class of each entry from its kind, and stops with a null entry at an unknown kind. Short or
 * oversized input throws and leaves the target as it was. TryParseJson reads back what ToJson
 * wrote and traces each key it cannot read.
 */
#include "Vl2/ServiceEvent.h"

#include "TestSupport/TraceCapture.h"
#include "TestSupport/WireBuilder.h"

#include "Orrin/Exception.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;
using Vl2::ContestEvent;
using Vl2::JsonValue;
using Vl2::RouletteEvent;
using Vl2::ServiceEvent;

// Copies the event's buffer out as bytes, so payloads compare with plain vectors.
Bytes Payload(const ServiceEvent& event)
{
    return Bytes(event.buffer.GetPointer(0), event.buffer.GetPointer(0) + event.buffer.GetLength());
}

// Serializes into an 8192-byte scratch array and keeps only the bytes actually written.
Bytes Serialized(const ServiceEvent& event)
{
    std::array<unsigned char, 8192> bytes{};
    Orrin::MemoryWriter writer(bytes.data(), bytes.size());
    event.Serialize(writer);
    return Bytes(bytes.begin(), bytes.begin() + writer.GetBytesWritten());
}

// Parses JSON text for a case and fails the test if the text does not parse.
JsonValue Json(const std::string& text)
{
    JsonValue json;
    EXPECT_TRUE(json.Parse(text).succeeded) << text;
    return json;
}

ServiceEvent Plain(std::int32_t kind, std::int32_t type, const Bytes& payload)
{
    ServiceEvent event;
    event.serviceEventType = kind;
    event.type = type;
    event.buffer = Orrin::SharedBuffer(payload.data(), static_cast<std::uint32_t>(payload.size()));
    return event;
}

// A roulette event of kind 2 and type 1 with the one payload byte 9; its binary form adds the
// 16-bit score after the payload.
RouletteEvent Roulette(std::uint16_t score)
{
    RouletteEvent event;
    event.serviceEventType = 2;
    event.type = 1;
    event.buffer = Orrin::SharedBuffer("\x09", 1);
    event.score = score;
    return event;
}

// A contest event of kind 5 and type 4 with an empty payload. A debtValue of -250 travels as
// 0xFFFFFF06, and userGroup uses the full 32-bit maximum.
ContestEvent Contest()
{
    ContestEvent event;
    event.serviceEventType = 5;
    event.type = 4;
    event.round = 3;
    event.disconnectTimes = 1;
    event.debtValue = -250;
    event.getJpTimes = 2;
    event.userGroup = 0xFFFFFFFF;
    return event;
}

void ExpectSameContest(const ContestEvent& expected, const ContestEvent& actual)
{
    EXPECT_EQ(expected.serviceEventType, actual.serviceEventType);
    EXPECT_EQ(expected.type, actual.type);
    EXPECT_EQ(Payload(expected), Payload(actual));
    EXPECT_EQ(expected.round, actual.round);
    EXPECT_EQ(expected.disconnectTimes, actual.disconnectTimes);
    EXPECT_EQ(expected.debtValue, actual.debtValue);
    EXPECT_EQ(expected.getJpTimes, actual.getJpTimes);
    EXPECT_EQ(expected.userGroup, actual.userGroup);
}

TEST(ServiceEventTest, EachClassWritesItsBinaryForm)
{
    EXPECT_EQ(WireBuilder().U8(7).U8(3).U16(2).U8(0xAA).U8(0xBB).Get(), Serialized(Plain(7, 3, {0xAA, 0xBB})));
    // only the low 8 bits of kind and sub-type travel
    EXPECT_EQ(WireBuilder().U8(0x0B).U8(0xFF).U16(0).Get(), Serialized(Plain(0x10B, -1, {})));
    EXPECT_EQ(WireBuilder().U8(2).U8(1).U16(1).U8(9).U16(300).Get(), Serialized(Roulette(300)));
    // After the empty payload the counters follow in the order round, disconnectTimes, debtValue,
    // getJpTimes, userGroup.
    EXPECT_EQ(WireBuilder().U8(5).U8(4).U16(0).U32(3).U32(1).U32(0xFFFFFF06).U32(2).U32(0xFFFFFFFF).Get(),
        Serialized(Contest()));
}

TEST(ServiceEventTest, KindsSelectTheirClassesAndRoundTrip)
{
    WireBuilder wire;
    wire.U16(6);
    // Kinds 7, 8, 11 and 254 must come back as plain ServiceEvent, while kind 2 maps to
    // RouletteEvent and kind 5 to ContestEvent.
    for (const ServiceEvent& plain : {Plain(7, 1, {1, 2, 3}), Plain(8, 2, {}), Plain(11, 0, {4}), Plain(254, 255, {})})
        wire.Bytes(Serialized(plain));
    wire.Bytes(Serialized(Roulette(65535))).Bytes(Serialized(Contest()));
    const Bytes& bytes = wire.Get();

    Orrin::MemoryReader reader(bytes.data(), bytes.size());
    Vl2::ServiceEventList events;
    Deserialize(reader, events);
    EXPECT_EQ(0u, reader.GetRemaining());
    ASSERT_EQ(6u, events.size());

    const std::vector<std::int32_t> kinds = {7, 8, 11, 254};
    const std::vector<std::int32_t> types = {1, 2, 0, 255};
    for (std::size_t i = 0; i < 4; ++i)
    {
        ASSERT_NE(nullptr, events[i]);
        EXPECT_EQ(typeid(ServiceEvent), typeid(*events[i]));
        EXPECT_EQ(kinds[i], events[i]->serviceEventType);
        EXPECT_EQ(types[i], events[i]->type);
    }
    EXPECT_EQ((Bytes{1, 2, 3}), Payload(*events[0]));
    EXPECT_EQ(0u, events[1]->buffer.GetLength());

    const auto roulette = std::dynamic_pointer_cast<RouletteEvent>(events[4]);
    ASSERT_NE(nullptr, roulette);
    EXPECT_EQ(65535, roulette->score);
    EXPECT_EQ((Bytes{9}), Payload(*roulette));

    const auto contest = std::dynamic_pointer_cast<ContestEvent>(events[5]);
    ASSERT_NE(nullptr, contest);
    ExpectSameContest(Contest(), *contest);

    // A count of zero empties a list that was filled before.
    const Bytes none = WireBuilder().U16(0).Get();
    Orrin::MemoryReader empty(none.data(), none.size());
    Deserialize(empty, events);
    EXPECT_TRUE(events.empty());
}

TEST(ServiceEventTest, AnUnknownKindEndsTheListWithOneEmptyEntryAndOneTrace)
{
    const Bytes first = Serialized(Plain(7, 1, {5}));
    WireBuilder wire;
    // The second event has kind 3, which no class takes, so the kind-8 event after it is never
    // read.
    wire.U16(3).Bytes(first).Bytes(Serialized(Plain(3, 0, {}))).Bytes(Serialized(Plain(8, 0, {})));
    const Bytes& bytes = wire.Get();

    TestSupport::TraceCapture trace;
    Orrin::MemoryReader reader(bytes.data(), bytes.size());
    Vl2::ServiceEventList events;
    Deserialize(reader, events);
    ASSERT_EQ(2u, events.size());
    EXPECT_NE(nullptr, events[0]);
    EXPECT_EQ(nullptr, events[1]);
    // the reader waits at the unknown event
    EXPECT_EQ(2 + first.size(), reader.GetBytesRead());
    EXPECT_EQ((Lines{
                  "3 WARNING: Vl2::Deserialize - Unknown service event type",
                  "2   type: 3",
              }),
        trace.LevelLines());

    // a count of 65,535 in front of one unknown kind byte costs one trace
    TestSupport::TraceCapture hostile;
    // The count of 65535 promises many events, but reading stops at the first unknown kind, so
    // there is one null entry and only the one two-line trace.
    const Bytes three{0xFF, 0xFF, 0x04};
    Orrin::MemoryReader reader3(three.data(), three.size());
    Deserialize(reader3, events);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(nullptr, events[0]);
    EXPECT_EQ(2u, hostile.Lines().size());

    // a single read empties the pointer it is given
    auto event = std::make_shared<ServiceEvent>();
    // This reader starts at the kind-3 event; the pointer comes back null and not a single byte is
    // consumed.
    Orrin::MemoryReader single(bytes.data() + 2 + first.size(), 4);
    Deserialize(single, event);
    EXPECT_EQ(nullptr, event);
    EXPECT_EQ(0u, single.GetBytesRead());
}

TEST(ServiceEventTest, ShortInputThrowsAndLeavesTheTargetsAlone)
{
    const std::vector<Bytes> events = {
        Serialized(Plain(7, 1, {1, 2, 3})), Serialized(Roulette(5)), Serialized(Contest())};
    for (const Bytes& bytes : events)
    {
        // Every length short of the full event must throw and leave the caller's pointer on the
        // same object.
        for (std::size_t size = 0; size < bytes.size(); ++size)
        {
            SCOPED_TRACE(size);
            const auto before = std::make_shared<ServiceEvent>();
            std::shared_ptr<ServiceEvent> event = before;
            Orrin::MemoryReader reader(bytes.data(), size);
            EXPECT_THROW(Deserialize(reader, event), Orrin::Exception);
            EXPECT_EQ(before, event);
        }
    }

    try
    {
        std::shared_ptr<ServiceEvent> event;
        Orrin::MemoryReader reader(nullptr, 0);
        Deserialize(reader, event);
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        // With an empty reader the very first kind byte fails the reader's bounds check, and the
        // message names that check.
        EXPECT_EQ("Check failed \"m_end >= m_current + sizeof( Uint8 )\"", e.GetMessage());
    }

    // a list whose last event is cut short stays as it was
    WireBuilder wire;
    wire.U16(2).Bytes(events[0]).Bytes(Bytes(events[2].begin(), events[2].end() - 1));
    // The list starts with one null entry, and it still holds just that entry after the throw, so
    // no event from the partly read list is kept.
    Vl2::ServiceEventList list(1);
    Orrin::MemoryReader reader(wire.Get().data(), wire.Get().size());
    EXPECT_THROW(Deserialize(reader, list), Orrin::Exception);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(nullptr, list[0]);

    // a payload longer than a buffer holds
    ServiceEvent kept = Plain(7, 1, {1});
    // The payload length is 4097 and all its bytes are present; the throw comes from the size
    // alone, and the kept payload stays {1}.
    const Bytes big = WireBuilder().U8(7).U8(0).U16(4097).Bytes(Bytes(4097, 0)).Get();
    Orrin::MemoryReader bigReader(big.data(), big.size());
    EXPECT_THROW(kept.Deserialize(bigReader), Orrin::Exception);
    EXPECT_EQ((Bytes{1}), Payload(kept));
}

// Keys come out in alphabetical order with a trailing newline, the payload as an array of byte
// numbers, and userGroup as the unsigned 4294967295.
TEST(ServiceEventTest, ToJsonWritesEveryKeyOfTheClass)
{
    EXPECT_EQ("{\"buffer\":[170,0,255],\"serviceEventType\":7,\"type\":-2}\n",
        Plain(7, -2, {170, 0, 255}).ToJson().ToString());
    EXPECT_EQ("{\"buffer\":[],\"serviceEventType\":8,\"type\":0}\n", Plain(8, 0, {}).ToJson().ToString());
    EXPECT_EQ("{\"buffer\":[9],\"score\":300,\"serviceEventType\":2,\"type\":1}\n", Roulette(300).ToJson().ToString());
    EXPECT_EQ("{\"buffer\":[],\"debtValue\":-250,\"disconnectTimes\":1,\"getJpTimes\":2,\"round\":3,"
              "\"serviceEventType\":5,\"type\":4,\"userGroup\":4294967295}\n",
        Contest().ToJson().ToString());
}

// Each class reads back the output of its own ToJson, and a clean round trip traces nothing.
TEST(ServiceEventTest, TryParseJsonReadsWhatToJsonWrote)
{
    TestSupport::TraceCapture trace;

    ServiceEvent plain;
    EXPECT_TRUE(plain.TryParseJson(Plain(254, 9, {1, 2}).ToJson()));
    EXPECT_EQ(254, plain.serviceEventType);
    EXPECT_EQ(9, plain.type);
    EXPECT_EQ((Bytes{1, 2}), Payload(plain));

    RouletteEvent roulette;
    EXPECT_TRUE(roulette.TryParseJson(Roulette(65535).ToJson()));
    EXPECT_EQ(65535, roulette.score);
    EXPECT_EQ((Bytes{9}), Payload(roulette));

    ContestEvent contest;
    EXPECT_TRUE(contest.TryParseJson(Contest().ToJson()));
    ExpectSameContest(Contest(), contest);

    EXPECT_TRUE(trace.LevelLines().empty());
}

// Trace lines start with a level number. A missing key gives "1 VERBOSE ... Value not exists" and
// a detail line that names the key. A value of the wrong kind or out of range gives "3 WARNING ...
// Value convert failed" and a detail line that holds the whole JSON. In every failing case the
// score stays 7.
TEST(ServiceEventTest, TryParseJsonTracesEveryMissingOrMismatchedKey)
{
    const std::string missingBuffer = "{\"serviceEventType\":2,\"type\":1,\"score\":4}";
    struct Case
    {
        const char* name;
        std::string json;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"no object", "5",
            {"1 VERBOSE: Vl2::ServiceEvent::TryParseJson - Value not exists", "1   value name: serviceEventType",
                "1 VERBOSE: Vl2::ServiceEvent::TryParseJson - Value not exists", "1   value name: type",
                "1 VERBOSE: Vl2::ServiceEvent::TryParseJson - Value not exists", "1   value name: buffer"}},
        // without "buffer" the parse stops: "score" is not looked at
        {"no buffer", missingBuffer,
            {"1 VERBOSE: Vl2::ServiceEvent::TryParseJson - Value not exists", "1   value name: buffer"}},
        {"score too large", "{\"serviceEventType\":2,\"type\":1,\"buffer\":[],\"score\":65536}",
            {"3 WARNING: Vl2::RouletteEvent::TryParseJson - Value convert failed",
                "2   value name: score, json={\"buffer\":[],\"score\":65536,\"serviceEventType\":2,\"type\":1}\n"}},
        {"type not a number", "{\"serviceEventType\":2,\"type\":\"x\",\"buffer\":[],\"score\":1}",
            {"3 WARNING: Vl2::ServiceEvent::TryParseJson - Value convert failed",
                "2   value name: type, json={\"buffer\":[],\"score\":1,\"serviceEventType\":2,\"type\":\"x\"}\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TraceCapture trace;
        RouletteEvent event = Roulette(7);
        EXPECT_FALSE(event.TryParseJson(Json(c.json)));
        EXPECT_EQ(7, event.score);
        EXPECT_EQ(c.lines, trace.LevelLines());
    }

    TestSupport::TraceCapture trace;
    RouletteEvent event;
    // 65535 is the largest 16-bit score and is accepted without a trace.
    EXPECT_TRUE(event.TryParseJson(Json("{\"serviceEventType\":2,\"type\":1,\"buffer\":[],\"score\":65535}")));
    EXPECT_EQ(65535, event.score);
    EXPECT_TRUE(trace.LevelLines().empty());
}

// Payload elements are converted one by one. An element out of byte range or of the wrong kind
// becomes 0 and fails the parse, but the rest are still read, so [1, 256, 3] yields 1, 0, 3. true,
// 2.9 and null become 1, 2 and 0 and are accepted.
TEST(ServiceEventTest, TryParseJsonReadsThePayloadByteByByte)
{
    struct Case
    {
        const char* buffer;
        bool parsed;
        Bytes payload;
    };
    const std::vector<Case> cases = {
        {"[1, 256, 3]", false, {1, 0, 3}},
        {"[-1, 2]", false, {0, 2}},
        {"[true, 2.9, null]", true, {1, 2, 0}},
        {"[\"1\"]", false, {0}},
        // an empty array or no array leaves the old payload
        {"[]", true, {0xEE}},
        {"null", true, {0xEE}},
        {"\"text\"", false, {0xEE}},
        {"{}", false, {0xEE}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.buffer);
        ServiceEvent event = Plain(7, 0, {0xEE});
        EXPECT_EQ(c.parsed,
            event.TryParseJson(Json(std::string("{\"serviceEventType\":7,\"type\":0,\"buffer\":") + c.buffer + "}")));
        EXPECT_EQ(c.payload, Payload(event));
    }

    // more values than a buffer holds are refused as a whole
    JsonValue json = Plain(7, 0, {}).ToJson();
    // Adds 4097 elements, one more than the 4096 that the 4097-byte binary case cannot hold, and
    // the parse refuses them all and keeps the old payload.
    for (int i = 0; i < 4097; ++i)
        json.GetValue()["buffer"].append(1);
    ServiceEvent event = Plain(7, 0, {0xEE});
    EXPECT_FALSE(event.TryParseJson(json));
    EXPECT_EQ((Bytes{0xEE}), Payload(event));
}

// Each counter is tried even after an earlier one fails. A round of -1 fails to convert and
// disconnectTimes is missing, which makes four trace lines, while debtValue, getJpTimes and
// userGroup are still read.
TEST(ServiceEventTest, ContestTryParseJsonTriesEveryCounter)
{
    TestSupport::TraceCapture trace;
    ContestEvent event;
    EXPECT_FALSE(event.TryParseJson(Json("{\"serviceEventType\":5,\"type\":0,\"buffer\":[],"
                                         "\"round\":-1,\"debtValue\":-7,\"getJpTimes\":4,\"userGroup\":6}")));
    EXPECT_EQ(0u, event.round);
    EXPECT_EQ(0u, event.disconnectTimes);
    EXPECT_EQ(-7, event.debtValue);
    EXPECT_EQ(4u, event.getJpTimes);
    EXPECT_EQ(6u, event.userGroup);
    const Lines lines = trace.LevelLines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("3 WARNING: Vl2::ContestEvent::TryParseJson - Value convert failed", lines[0]);
    EXPECT_EQ(0u, lines[1].find("2   value name: round, json={"));
    EXPECT_EQ("1 VERBOSE: Vl2::ContestEvent::TryParseJson - Value not exists", lines[2]);
    EXPECT_EQ("1   value name: disconnectTimes", lines[3]);

    // a failed base leaves the counters unread
    ContestEvent untouched;
    // This JSON has no "buffer", so the base parse fails, and round stays 0 despite the 9 that was
    // given.
    EXPECT_FALSE(untouched.TryParseJson(Json("{\"serviceEventType\":5,\"type\":0,\"round\":9}")));
    EXPECT_EQ(0u, untouched.round);
}
}
