/*
 * Tests the finance component on a fake platform session. Each test logs in, adds the component,
 * loads a Lua script that records prize callbacks and script errors, then checks the finance
 * commands the fake base received and sends service commands of its own. The fake base's role
 * decides what the service answers: its prizes, whether grants are answered, and the status it
 * reports. Tests wait with RunFrames and move `now` forward to pass the component's time limits.
 * StartFinance has to run before SendFinance, because SendFinance needs a frame the client already
 * sent.
 */
#include "OnlineClientFixture.h"

#include "Selvane/FinanceComp.h"

#include "TestSupport/FakePlatform.h"

#include <gtest/gtest.h>

namespace
{
using namespace OnlineTests;
using Selvane::FinanceComp;
using TestSupport::PrizeItem;

// Each callback call is stored as "kind:amount:text" in events, and each text passed to the debug
// component's exception receiver is stored in errors. The tests read both tables back with
// EvalLua.
const char FinanceScript[] = R"(
events = {}
errors = {}
Selvane.GetDebugComp():SetExceptionRcvFunc(function(text) errors[#errors + 1] = text end)
finance = Selvane.GetFinanceComp()
finance:SetAutoGetPrizeCallback(function(kind, amount, text)
    events[#events + 1] = kind .. ":" .. amount .. ":" .. text
end)
)";

// The user has the kind-7 currency of the reported prizes and a kind-3 one.
TestSupport::BaseRole PrizeRole(std::vector<PrizeItem> prizes, bool answerGrants = true)
{
    // Starts from the room role and gives the user two credit entries, a kind 7 and a kind 3, each
    // with its own currency code. When answerGrants is false, the base leaves grant commands
    // unanswered, which the silent-grant test relies on.
    TestSupport::BaseRole base = FakePlatform::RoomRole();
    base.user.credits = {{7, 0, "00060005", u"Gem"}, {3, 0, "00030001", u"Coin"}};
    base.games.finance.prizes = std::move(prizes);
    base.games.finance.answerGrants = answerGrants;
    return base;
}

// Derived fixtures pass their own role to the constructor; without one, the fixture uses the room
// role and its default prizes.
class FinanceCompSlowTest : public OnlineClientTest
{
protected:
    explicit FinanceCompSlowTest(TestSupport::BaseRole base = FakePlatform::RoomRole())
        : OnlineClientTest(std::move(base))
    {}

    // The order matters: client, login, component added and ready, then the script. A failed
    // ASSERT here returns only from this helper, and the calling test goes on.
    void StartFinance()
    {
        StartClient();
        ASSERT_TRUE(LogIn());
        Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(Selvane::COMP_FINANCE);
        ASSERT_TRUE(RunFrames(
            [] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_FINANCE); }));
        finance = Selvane::FindComp<FinanceComp>(Selvane::COMP_FINANCE);
        ASSERT_TRUE(finance);
        ASSERT_EQ("", RunLua(FinanceScript));
    }

    std::string Events() { return EvalLua("table.concat(events, '|')"); }
    int EventCount() { return std::stoi(EvalLua("#events")); }

    // The finance commands the base received: type and content.
    std::vector<std::pair<int, TestSupport::Bytes>> Sent()
    {
        std::vector<std::pair<int, TestSupport::Bytes>> sent;
        // Keeps only frames of type 168 whose envelope targets 5, in arrival order, so sent[0] is
        // the first finance command the client sent.
        for (const auto& frame : platform.Session().Base().Frames())
            if (frame.type == 168)
                if (auto envelope = TestSupport::ReadEnvelope(frame.payload); envelope && envelope->target == 5)
                    sent.emplace_back(envelope->innerType, envelope->content);
        return sent;
    }

    std::vector<int> SentTypes()
    {
        std::vector<int> types;
        for (const auto& [type, content] : Sent())
            types.push_back(type);
        return types;
    }

    static TestSupport::Bytes Ids(std::vector<std::uint32_t> ids)
    {
        // Pads or truncates the list to seven ids and writes each as four little-endian bytes, so
        // the result is always 28 bytes. For example, {101, 102} becomes 101,0,0,0,102,0,0,0
        // followed by 20 zero bytes.
        ids.resize(7, 0);
        TestSupport::Bytes bytes;
        for (std::uint32_t id : ids)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<unsigned char>(id >> (8 * i)));
        return bytes;
    }

    // A command of the finance service to the client.
    void SendFinance(std::uint8_t type, const TestSupport::Bytes& content)
    {
        // Answers on the connection of the first frame the base received, so the client must
        // already have sent one.
        const std::uint32_t connection = platform.Session().Base().Frames().front().connection;
        const auto frame = TestSupport::SessionFrames::Envelope(160, 5, type, content);
        platform.Session().Base().Send(connection, frame.type, frame.payload);
    }

    // A total record: four numbers, the (kind, amount) entries, two numbers.
    static TestSupport::Bytes Total(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& entries)
    {
        // Layout: 16 zero bytes, a two-byte count holding only its low byte, 12 bytes per entry
        // (kind at offset 0, amount at offset 4), and 8 trailing zero bytes. Total({{7, 5}}) is
        // therefore 16 + 2 + 12 + 8 = 38 bytes.
        TestSupport::Bytes total(16, 0);
        total.insert(total.end(), {static_cast<unsigned char>(entries.size()), 0});
        for (auto [kind, amount] : entries)
            total.insert(total.end(), {kind, 0, 0, 0, amount, 0, 0, 0, 0, 0, 0, 0});
        total.insert(total.end(), 8, 0);
        return total;
    }

    std::shared_ptr<FinanceComp> finance;
};

TEST_F(FinanceCompSlowTest, ThePrizeListIsAskedForOnceAndItsPrizesAreGrantedAndReported)
{
    StartFinance();
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("7:150:自動領取", Events());
    // The event can arrive before all five commands are seen, so the test waits for the commands
    // separately.
    ASSERT_TRUE(RunFrames([&] { return Sent().size() == 5; }));
    const auto sent = Sent();
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ((std::pair<int, TestSupport::Bytes>{11, {}}), sent[0]);
    EXPECT_EQ((std::pair<int, TestSupport::Bytes>{17, {18, 0, 0, 0}}), sent[1]);
    EXPECT_EQ((std::pair<int, TestSupport::Bytes>{12, {1}}), sent[2]);
    EXPECT_EQ((std::pair<int, TestSupport::Bytes>{13, Ids({101, 102})}), sent[3]);
    // The fifth command is expected as 32 bytes whose only nonzero byte, at offset 28, is the
    // granted amount 150.
    TestSupport::Bytes amounts(32, 0);
    amounts[28] = 150;
    EXPECT_EQ((std::pair<int, TestSupport::Bytes>{16, amounts}), sent[4]);
    EXPECT_TRUE(finance->GetExchangeItems().empty());
    EXPECT_FALSE(finance->IsGrantPending());

    // Another status report does not ask for the list again.
    for (int i = 0; i < 20; ++i)
        Frame();
    EXPECT_EQ(5u, Sent().size());
}

class FinanceSinglePrizeSlowTest : public FinanceCompSlowTest
{
protected:
    // Only prize 201 survives. Each other entry fails one filter: zero amount, excluded flag,
    // another kind, a currency code the user lacks, or an unreadable code.
    FinanceSinglePrizeSlowTest()
        : FinanceCompSlowTest(PrizeRole({
              {201, "00060005", 30, false, u"每日獎勵"},
              {202, "00060005", 0, false, u"nothing"},     // no amount
              {203, "00060005", 40, true, u"excluded"},   // excluded
              {204, "00030001", 40, false, u"coins"},     // another kind
              {205, "000A0001", 40, false, u"unknown"},   // a currency the user lacks
              {206, "bad code", 40, false, u"bad"},       // no prize code
          }))
    {}
};

TEST_F(FinanceSinglePrizeSlowTest, OnlyKindSevenPrizesWithAnAmountAreKeptAndOneIsReportedWithItsText)
{
    StartFinance();
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("7:30:每日獎勵", Events());
    ASSERT_TRUE(RunFrames([&] { return Sent().size() == 5; }));
    EXPECT_EQ((std::vector<int>{11, 17, 12, 13, 16}), SentTypes());
    EXPECT_EQ(Ids({201}), Sent()[3].second);
}

class FinanceSilentGrantSlowTest : public FinanceCompSlowTest
{
protected:
    static std::vector<PrizeItem> NinePrizes()
    {
        std::vector<PrizeItem> prizes;
        // The loop counts down, so the role lists the prizes from 309 to 301, each with an amount
        // equal to its id. The first grant request still carries the seven lowest ids in ascending
        // order.
        for (std::uint32_t id = 309; id >= 301; --id)
            prizes.push_back({id, "00060005", id, false, u"prize"});
        return prizes;
    }
    FinanceSilentGrantSlowTest() : FinanceCompSlowTest(PrizeRole(NinePrizes(), false)) {}
};

TEST_F(FinanceSilentGrantSlowTest, AGrantThatIsNeverAnsweredIsGivenUpSoThatLaterPrizesAreAskedFor)
{
    StartFinance();
    ASSERT_TRUE(RunFrames([&] { return SentTypes().size() == 4; }));
    EXPECT_EQ(Ids({301, 302, 303, 304, 305, 306, 307}), Sent()[3].second);
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_EQ(4u, Sent().size());
    EXPECT_TRUE(finance->IsGrantPending());

    // Once GrantAnswerLimit has passed, the pending grant is given up. The next request carries
    // the two remaining ids, 308 and 309. No event is raised, because no grant was answered.
    now += FinanceComp::GrantAnswerLimit;
    ASSERT_TRUE(RunFrames([&] { return SentTypes().size() == 5; }));
    EXPECT_EQ(13, Sent()[4].first);
    EXPECT_EQ(Ids({308, 309}), Sent()[4].second);
    EXPECT_EQ(2u, finance->GetExchangeItems().size());
    EXPECT_EQ("", Events());
}

// The service may grant and report before the scene's scripts set their
// callback: the first callback set hears what was granted, once.
TEST_F(FinanceCompSlowTest, PrizesGrantedBeforeTheScriptSetItsCallbackAreToldToTheFirstOneSet)
{
    StartClient();
    ASSERT_TRUE(LogIn());
    Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(Selvane::COMP_FINANCE);
    // The five commands are sent and the grant is made before any script has set a callback.
    ASSERT_TRUE(RunFrames([&] { return Sent().size() == 5; })); // granted, nobody listening
    for (int i = 0; i < 20; ++i)
        Frame();
    ASSERT_EQ("", RunLua(FinanceScript));
    EXPECT_EQ("7:150:自動領取", Events());
    // Loading the script a second time sets the callback again, but the earlier grant was already
    // told once, so events stays empty.
    ASSERT_EQ("", RunLua(FinanceScript));
    EXPECT_EQ("", Events());
}

TEST_F(FinanceCompSlowTest, TotalRecordsReportEachKindSevenEntryAndAFailingCallbackIsReported)
{
    StartFinance();
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    // The kind-2 entry is skipped, and each kind-7 entry raises its own event, even when it
    // repeats.
    const TestSupport::Bytes total = Total({{7, 70}, {2, 20}, {7, 70}});
    SendFinance(19, total);
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 3; }));
    EXPECT_EQ("7:150:自動領取|7:70:自動領取|7:70:自動領取", Events());

    // A short record and a failing callback are reported; later commands
    // still run.
    ASSERT_EQ("", RunLua("finance:SetAutoGetPrizeCallback(function() error('callback broke') end)"));
    // The two-byte record is too short and produces one error; the full record reaches the failing
    // callback and produces the second.
    SendFinance(19, {1, 2});
    SendFinance(19, total);
    ASSERT_TRUE(RunFrames([&] { return std::stoi(EvalLua("#errors")) == 2; }));
    const std::string errors = EvalLua("table.concat(errors, '|')");
    EXPECT_NE(std::string::npos, errors.find("FinanceComp::Process")) << errors;
    EXPECT_NE(std::string::npos, errors.find("callback broke")) << errors;
}

TEST_F(FinanceCompSlowTest, AScriptHandlerUnderThePrizeComponentsNameIsRefusedAndTheComponentStillHearsItsService)
{
    StartFinance();
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(Selvane::COMP_SERVICE);
    ASSERT_TRUE(
        RunFrames([] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_SERVICE); }));
    // RunLua returns the script's error text, which must name the duplicate key.
    const std::string refused =
        RunLua("Selvane.GetServiceComp():CreateServiceClient(5, 'FinanceClient', {OnCommand = function() end})");
    EXPECT_NE(std::string::npos, refused.find("Duplicate keyName")) << refused;
    EXPECT_EQ("nil", EvalLua("Selvane.GetServiceComp():GetServiceClient(5)"));

    // The component still handles its service's records after the script's attempt was refused.
    SendFinance(19, Total({{7, 5}}));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 2; }));
    EXPECT_EQ("7:150:自動領取|7:5:自動領取", Events());
}
}

namespace
{
// A service whose status does not call for the list: the list is asked for
// when the service says a grant happened (16), with the status it reported.
class FinanceOtherStatusSlowTest : public FinanceCompSlowTest
{
protected:
    // A status of 3 instead of the room role's default does not call for the list when the client
    // starts.
    static TestSupport::BaseRole Role()
    {
        TestSupport::BaseRole base = FakePlatform::RoomRole();
        base.games.finance.status = 3;
        return base;
    }
    FinanceOtherStatusSlowTest() : FinanceCompSlowTest(Role()) {}
};

TEST_F(FinanceOtherStatusSlowTest, TheListIsAskedForOnceWhenTheServiceReportsAGrant)
{
    StartFinance();
    ASSERT_TRUE(RunFrames([&] { return Sent().size() == 2; }));
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_EQ((std::vector<int>{11, 17}), SentTypes());
    SendFinance(16, {});
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("7:150:自動領取", Events());
    ASSERT_TRUE(RunFrames([&] { return Sent().size() == 5; }));
    // The list request carries the status the service reported, 3 here, where the default role
    // sent 1.
    EXPECT_EQ((std::pair<int, TestSupport::Bytes>{12, {3}}), Sent()[2]);
    // A later status that would call for the list asks nothing more.
    SendFinance(11, {1});
    SendFinance(16, {});
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_EQ(5u, Sent().size());
}
}
