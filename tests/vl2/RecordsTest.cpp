/*
 * Reads fixed wire records from byte buffers built with WireBuilder: theme info, currency credits
 * and credit lists, and sequence command headers. It also checks the defaults and copying of
 * connection parameters. The Fields helpers turn a record into a tuple so that a whole record
 * compares in one expectation. ExpectEveryTruncationRefused passes every strict prefix to
 * Deserialize and requires an Orrin::Exception with the target unchanged. The currency tests also
 * cover lookup by type and by prize code, and what is traced when a lookup misses.
 */
#include "Vl2/ConnectParameters.h"
#include "Vl2/SequenceCommandHeader.h"
#include "Vl2/ThemeInfo.h"
#include "Vl2/UserCurrencies.h"

#include "TestSupport/TraceCapture.h"
#include "TestSupport/WireBuilder.h"

#include "Orrin/Exception.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;
using Vl2::UserCurrenciesCredit;
using Vl2::UserCurrencyCredit;

auto Fields(const Vl2::ThemeInfo& t)
{
    // Gathers every field the tests compare into one tuple. Tuple equality then checks them member
    // by member, the status bytes included.
    return std::tuple(t.themeName, t.themeTitle, t.themeDesc, t.maxPlayers, t.numPlayers, t.maxRooms, t.numPlayingRooms,
        t.gameServerType, t.customStatus);
}

auto Fields(const UserCurrencyCredit& c)
{
    return std::tuple(c.currencyType, c.currencyName, c.prizeCode, c.amount, c.secondNumber, c.number64, c.dateTime,
        c.secondDateTime);
}

// Reading every strict prefix of a record's bytes fails, and the target keeps
// what it held.
template <typename Record>
void ExpectEveryTruncationRefused(const Bytes& bytes, const Record& before)
{
    // Sizes run from 0 to one less than the full length, so every read runs out of bytes
    // somewhere.
    for (std::size_t size = 0; size < bytes.size(); ++size)
    {
        SCOPED_TRACE(size);
        // A fresh copy for each size keeps a partial write at one size from carrying over into the
        // next.
        Record target = before;
        Orrin::MemoryReader reader(bytes.data(), size);
        EXPECT_THROW(Deserialize(reader, target), Orrin::Exception);
        EXPECT_EQ(Fields(before), Fields(target));
    }
}

TEST(ConnectParametersTest, DefaultsAndCopies)
{
    Vl2::ConnectParameters parameters;
    EXPECT_EQ("", parameters.userName);
    EXPECT_EQ("", parameters.password);
    EXPECT_EQ(0u, parameters.loginEndpoint.GetAddress().GetValue());
    EXPECT_EQ(0u, parameters.loginEndpoint.GetPort());
    EXPECT_EQ("", parameters.gameName);
    // The default gameId is 0xFFFD, which reads as -3 when taken as a signed 16-bit value.
    EXPECT_EQ(0xFFFD, parameters.gameIdentity.gameId);
    EXPECT_EQ(-3, static_cast<std::int16_t>(parameters.gameIdentity.gameId));
    EXPECT_EQ(0u, parameters.gameIdentity.identityWord);
    EXPECT_EQ(0u, parameters.gameIdentity.identityByte);
    EXPECT_EQ(0u, parameters.loginValue);
    EXPECT_EQ(0u, parameters.reconnectDelay);
    EXPECT_EQ(0u, parameters.maxReconnectRetries);
    // loginByteA defaults to 1, unlike the other numeric fields, which default to 0.
    EXPECT_EQ(1u, parameters.loginByteA);
    EXPECT_EQ(0u, parameters.loginByteB);

    parameters.userName = "player";
    parameters.password = "secret";
    parameters.loginEndpoint = Orrin::IpEndpoint(Orrin::IpAddress("127.0.0.1"), 7000);
    parameters.gameIdentity.gameId = 12;
    const Vl2::ConnectParameters copy = parameters;
    // Assigning the object to itself through a reference must keep its contents, which the loop
    // then checks along with the copy.
    Vl2::ConnectParameters& self = parameters;
    parameters = self;
    for (const Vl2::ConnectParameters* p : std::array<const Vl2::ConnectParameters*, 2>{&copy, &parameters})
    {
        EXPECT_EQ("player", p->userName);
        EXPECT_EQ("secret", p->password);
        EXPECT_EQ("127.0.0.1:7000", p->loginEndpoint.ToString());
        EXPECT_EQ(12, p->gameIdentity.gameId);
    }
}

WireBuilder& Theme(WireBuilder& wire, const std::string& name, const Bytes& status)
{
    // Theme layout: a narrow name, a wide title and description, four 32-bit counts, a byte, then
    // a 16-bit length followed by that many status bytes.
    wire.Text(name).Wide(u"T\u00edtulo").Wide(u"desc").U32(4).U32(3).U32(20).U32(7).U8(200);
    return wire.U16(static_cast<std::uint16_t>(status.size())).Bytes(status);
}

TEST(ThemeInfoTest, ReadsThemesBackToBack)
{
    WireBuilder wire;
    Theme(wire, "mahjong16", {});
    // The second theme's status bytes are kept raw, exactly as sent.
    Theme(wire, "mahjong13", {0x02, 0x00, 'h', 'i'});
    const Bytes& bytes = wire.Get();

    Orrin::MemoryReader reader(bytes.data(), bytes.size());
    Vl2::ThemeInfo first;
    Vl2::ThemeInfo second;
    Deserialize(reader, first);
    Deserialize(reader, second);
    EXPECT_EQ(0u, reader.GetRemaining());

    // In field order the counts expected are maxPlayers 4, numPlayers 3, maxRooms 20 and
    // numPlayingRooms 7, with gameServerType 200 and an empty status.
    EXPECT_EQ(Fields(first), std::tuple(std::string("mahjong16"), std::u16string(u"T\u00edtulo"),
                                 std::u16string(u"desc"), 4u, 3u, 20u, 7u, 200u, Bytes{}));
    EXPECT_EQ("mahjong13", second.themeName);
    EXPECT_EQ((Bytes{0x02, 0x00, 'h', 'i'}), second.customStatus);
}

TEST(ThemeInfoTest, TruncatedOrOversizedThemesAreRefusedAndLeaveTheTargetAlone)
{
    WireBuilder wire;
    Theme(wire, "mahjong16", {1, 2, 3});
    Vl2::ThemeInfo before;
    before.themeName = "kept";
    before.maxRooms = 9;
    ExpectEveryTruncationRefused(wire.Get(), before);

    // a status longer than any frame carries
    WireBuilder big;
    // A 4097-byte status is refused even though all its bytes are present. So the length is
    // checked against a limit, not only against the bytes left.
    Theme(big, "big", Bytes(4097, 0));
    Vl2::ThemeInfo target = before;
    Orrin::MemoryReader reader(big.Get().data(), big.Get().size());
    EXPECT_THROW(Deserialize(reader, target), Orrin::Exception);
    EXPECT_EQ(Fields(before), Fields(target));
}

WireBuilder& Credit(WireBuilder& wire, std::uint32_t type, const std::string& prizeCode, std::uint32_t amount)
{
    // Credit layout: type, wide name, narrow prize code, amount, second number, a 64-bit number
    // and a date. secondDateTime is not on the wire and stays default, as the expected tuple
    // shows.
    return wire.U32(type)
        .Wide(u"Gold")
        .Text(prizeCode)
        .U32(amount)
        .U32(77)
        .U64(0x0102030405060708ull)
        .Date(2020, 2, 29, 12, 30, 5);
}

TEST(UserCurrenciesTest, ReadsAListOfCredits)
{
    WireBuilder wire;
    // The 16-bit count of credits comes before the credits themselves.
    wire.U16(2);
    Credit(wire, 3, "00020001", 1500);
    Credit(wire, 5, "01010002", 0);
    const Bytes& bytes = wire.Get();

    Orrin::MemoryReader reader(bytes.data(), bytes.size());
    UserCurrenciesCredit list;
    Deserialize(reader, list);
    EXPECT_EQ(0u, reader.GetRemaining());
    ASSERT_EQ(2u, list.credits.size());
    EXPECT_EQ(Fields(list.credits[0]),
        std::tuple(3u, std::u16string(u"Gold"), std::string("00020001"), 1500u, 77u, 0x0102030405060708ull,
            Orrin::DateTime::FromParts(2020, 2, 29, 12, 30, 5), Orrin::DateTime()));
    EXPECT_EQ(5u, list.credits[1].currencyType);
    EXPECT_EQ("01010002", list.credits[1].prizeCode);

    // an empty list
    const Bytes none = WireBuilder().U16(0).Get();
    Orrin::MemoryReader empty(none.data(), none.size());
    // Reading a zero count replaces the two credits read earlier with an empty list.
    Deserialize(empty, list);
    EXPECT_TRUE(list.credits.empty());
}

TEST(UserCurrenciesTest, TruncatedOrBadCreditsAreRefusedAndLeaveTheTargetAlone)
{
    WireBuilder wire;
    Credit(wire, 3, "00020001", 1500);
    UserCurrencyCredit before;
    before.currencyType = 9;
    before.amount = 42;
    ExpectEveryTruncationRefused(wire.Get(), before);

    // the whole list stays as it was when its last entry is cut short
    WireBuilder listWire;
    // The count says three but only two credits follow. The third read fails, and the list is
    // replaced only once every entry has been read.
    listWire.U16(3);
    Credit(listWire, 1, "00020001", 1);
    Credit(listWire, 2, "00020002", 2);
    UserCurrenciesCredit list;
    list.credits.resize(1);
    list.credits[0].currencyType = 9;
    const Bytes& bytes = listWire.Get();
    Orrin::MemoryReader reader(bytes.data(), bytes.size());
    EXPECT_THROW(Deserialize(reader, list), Orrin::Exception);
    ASSERT_EQ(1u, list.credits.size());
    EXPECT_EQ(9u, list.credits[0].currencyType);

    // a date that does not exist fails with the calendar's error
    WireBuilder badDate;
    // 2019 is not a leap year, so February 29 throws std::out_of_range rather than
    // Orrin::Exception.
    badDate.U32(3).Wide(u"").Text("").U32(0).U32(0).U64(0).Date(2019, 2, 29);
    UserCurrencyCredit target = before;
    Orrin::MemoryReader dateReader(badDate.Get().data(), badDate.Get().size());
    EXPECT_THROW(Deserialize(dateReader, target), std::out_of_range);
    EXPECT_EQ(Fields(before), Fields(target));
}

UserCurrenciesCredit SampleList()
{
    UserCurrenciesCredit list;
    // Only the type, prize code and amount are set; every other field keeps its default.
    auto add = [&list](std::uint32_t type, const std::string& prizeCode, std::uint32_t amount) {
        UserCurrencyCredit& credit = list.credits.emplace_back();
        credit.currencyType = type;
        credit.prizeCode = prizeCode;
        credit.amount = amount;
    };
    // Entry 0 has type 0, and type 3 appears twice, at index 1 and at index 3.
    add(0, "00000000", 5);
    add(3, "0002000A", 100);
    add(4, "00020002", 200);
    add(3, "00020003", 300);
    return list;
}

TEST(UserCurrenciesTest, CurrencyFindAnswersTheFirstEntryOfAType)
{
    const UserCurrenciesCredit list = SampleList();
    TestSupport::TraceCapture trace;
    std::int32_t index = 7;
    // The first entry of a type wins, so type 3 gives index 1 and amount 100, not index 3.
    EXPECT_EQ(100u, Vl2::Currency::Find(list, 3, index).amount);
    EXPECT_EQ(1, index);
    EXPECT_EQ(200u, Vl2::Currency::Find(list, 4, index).amount);
    EXPECT_EQ(2, index);
    // The overload without an index returns a reference to the entry inside the list itself.
    EXPECT_EQ(&list.credits[2], &Vl2::Currency::Find(list, 4));

    // type 0 is the empty entry, even when an entry has type 0, and is not traced
    const UserCurrencyCredit& none = Vl2::Currency::Find(list, 0, index);
    EXPECT_EQ(-1, index);
    EXPECT_EQ(0u, none.amount);
    EXPECT_NE(&list.credits[0], &none);
    EXPECT_TRUE(trace.LevelLines().empty());
}

TEST(UserCurrenciesTest, AMissingCurrencyIsTracedAndReadsAsZeroEveryTime)
{
    // The entry handed out for a missing currency cannot be written through;
    // credit updates go through the index, which is -1 here.
    static_assert(std::is_const_v<
        std::remove_reference_t<decltype(Vl2::Currency::Find(std::declval<UserCurrenciesCredit&>(), 1u))>>);

    const UserCurrenciesCredit list = SampleList();
    TestSupport::TraceCapture trace;
    std::int32_t index = 7;
    const UserCurrencyCredit& missing = Vl2::Currency::Find(list, 8, index);
    EXPECT_EQ(-1, index);
    // A missing type yields an entry equal to a default-constructed credit.
    EXPECT_EQ(Fields(UserCurrencyCredit()), Fields(missing));
    EXPECT_EQ(0u, Vl2::Currency::Find(list, 9).amount);
    EXPECT_EQ(0u, Vl2::Currency::Find(UserCurrenciesCredit(), 3).currencyType);
    // There is one level-3 FAIL line for each miss: three misses, including the lookup in an empty
    // list.
    EXPECT_EQ((Lines{
                  "3 FAIL: Vl2::Currency::Find - CurrencyType does not exist.",
                  "3 FAIL: Vl2::Currency::Find - CurrencyType does not exist.",
                  "3 FAIL: Vl2::Currency::Find - CurrencyType does not exist.",
              }),
        trace.LevelLines());
}

TEST(UserCurrenciesTest, PrizeCodesMatchExactly)
{
    const UserCurrenciesCredit list = SampleList();
    // Prize codes match only in full and with the same case.
    EXPECT_TRUE(list.Contains("0002000A"));
    EXPECT_FALSE(list.Contains("0002000a"));
    EXPECT_FALSE(list.Contains("0002000"));
    EXPECT_FALSE(list.Contains(""));
    EXPECT_EQ(&list.credits[1], &list.Find("0002000A"));

    TestSupport::TraceCapture trace;
    try
    {
        // Unlike lookup by type, a miss by prize code throws. It first traces a FAIL line, then
        // the code at level 2.
        list.Find("0002000a");
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_EQ("Vl2::UserCurrenciesCredit::Find", e.GetFunction());
        EXPECT_EQ("Invalid argument", e.GetMessage());
    }
    EXPECT_EQ((Lines{
                  "3 FAIL: Vl2::UserCurrenciesCredit::Find - CurrencyType does not exist",
                  "2   PrizeCode: 0002000a",
              }),
        trace.LevelLines());
}

TEST(SequenceCommandHeaderTest, ReadsSevenBytes)
{
    struct Case
    {
        Bytes bytes;
        std::uint32_t serial;
        bool last;
        std::uint16_t count;
    };
    // Header layout: a little-endian 32-bit serial (78 56 34 12 reads as 0x12345678), a byte where
    // any nonzero value means last, then a little-endian 16-bit count. A trailing byte stays
    // unread.
    const std::vector<Case> cases = {
        {{0x01, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00}, 1, true, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}, 0xFFFFFFFF, false, 0xFFFF},
        {{0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x01, 0xEE}, 0x12345678, true, 0x100},
    };
    for (const Case& c : cases)
    {
        Orrin::MemoryReader reader(c.bytes.data(), c.bytes.size());
        Vl2::SequenceCommandHeader header;
        Deserialize(reader, header);
        EXPECT_EQ(c.serial, header.serial);
        EXPECT_EQ(c.last, header.last);
        EXPECT_EQ(c.count, header.count);
        // Exactly seven bytes are consumed, even when more are available.
        EXPECT_EQ(7u, reader.GetBytesRead());
    }

    // With six bytes, the count is missing its second byte.
    const Bytes shortHeader = {0x01, 0x00, 0x00, 0x00, 0x02, 0x03};
    Orrin::MemoryReader reader(shortHeader.data(), shortHeader.size());
    Vl2::SequenceCommandHeader header;
    header.serial = 4;
    try
    {
        Deserialize(reader, header);
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        // The message names the bounds check that failed while reading the 16-bit count.
        EXPECT_EQ("Check failed \"m_end >= m_current + sizeof( Uint16 )\"", e.GetMessage());
    }
    // The serial set beforehand survives, so no field is assigned when the count read fails.
    EXPECT_EQ(4u, header.serial);
    EXPECT_FALSE(header.last);
}
}
