#include "OnlineClientFixture.h"

#include "Selvane/GameComp.h"

#include "TestSupport/FakePlatform.h"
#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using namespace OnlineTests;
using Selvane::GameComp;

// Records every call the scripts' handlers get as "name:arg:arg", and every
// text of the error sink.
const char RoomScript[] = R"(
events = {}
errors = {}
local function record(name, ...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
    events[#events + 1] = table.concat(parts, ":")
end
Selvane.GetDebugComp():SetExceptionRcvFunc(function(text) errors[#errors + 1] = text end)
room = {}
function room:OnJoined(result) record("OnJoined", result) end
function room:OnJoinFailed(result) record("OnJoinFailed", result) end
function room:OnLeft(reason) record("OnLeft", reason) end
function room:OnCurrencyExchange(reply)
    local fields = 0
    for _ in pairs(reply) do fields = fields + 1 end
    record("OnCurrencyExchange", fields, reply.result, reply.appDefinedReason, reply.source, reply.target,
        reply.sourceAmount, reply.targetAmount, reply.themeId)
end
function room:OnCommand(type, text) record("OnCommand", type, text) end
seats = {}
function seats:OnCommand(type, text) record("observer", type, text) end
tiles = {}
function tiles:HandleHeader(serial) record("header", serial) end
function tiles:HandleItem(text) record("item", text) end
function tiles:HandleEnd(text) record("end", text) end
game = Selvane.GetGameComp()
)";

class GameCompSlowTest : public OnlineClientTest
{
protected:
    explicit GameCompSlowTest(TestSupport::BaseRole base = FakePlatform::RoomRole()) : OnlineClientTest(std::move(base))
    {}

    // Logged in, with the game room component added and the script loaded.
    void StartRoom(const std::string& extraSettings = {})
    {
        StartClient(extraSettings);
        ASSERT_TRUE(LogIn());
        Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(Selvane::COMP_GAME);
        ASSERT_TRUE(RunFrames(
            [] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_GAME); }));
        game = Selvane::FindComp<GameComp>(Selvane::COMP_GAME);
        ASSERT_TRUE(game);
        ASSERT_EQ("", RunLua(RoomScript));
        ClearEvents();
    }

    void JoinRoom()
    {
        ASSERT_EQ("", RunLua("game:Join('Drovik', {m_number = 300, m_phase = 2, m_contry = 1})"));
        ASSERT_TRUE(RunFrames([&] { return !Events().empty(); }));
        ASSERT_EQ("OnJoined:0", Events());
        ClearEvents();
    }

    // Without running a frame: the deliveries wait in the queue.
    bool WaitQueued(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (game->QueuedCount() < count)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The room sends commands of type 9 with one text field of eight bytes.
    void RoomSends(std::size_t count)
    {
        const auto command = TestSupport::SessionFrames::Envelope(128, 0, 9, TestSupport::RoomContent::Plain("xxxxxxxx"));
        const std::uint32_t connection = platform.Session().Base().Frames().front().connection;
        for (std::size_t i = 0; i < count; ++i)
            platform.Session().Base().Send(connection, command.type, command.payload);
    }

    std::string Events() { return EvalLua("table.concat(events, '|')"); }
    std::string Errors() { return EvalLua("table.concat(errors, '|')"); }
    int EventCount() { return std::stoi(EvalLua("#events")); }
    void ClearEvents() { ASSERT_EQ("", RunLua("events = {} errors = {}")); }

    // The game envelopes (136) the base received, in order.
    std::vector<TestSupport::EnvelopeContent> GameEnvelopes()
    {
        std::vector<TestSupport::EnvelopeContent> envelopes;
        for (const auto& frame : platform.Session().Base().Frames())
            if (frame.type == 136)
                if (auto envelope = TestSupport::ReadEnvelope(frame.payload))
                    envelopes.push_back(*envelope);
        return envelopes;
    }

    std::shared_ptr<GameComp> game;
};

TEST_F(GameCompSlowTest, AScriptJoinsPlaysWithCommandTablesExchangesCurrencyAndLeaves)
{
    StartRoom();
    ASSERT_EQ("", RunLua("game:RegisterCallback(room) game:AddCallbackForLuaObserver(30, seats) "
                         "game:AddCallbackForLuaSequenceJsonCommand(40, tiles)"));
    JoinRoom();
    // The join request names the theme and the join table's fields.
    auto join = platform.Session().Base().WaitForFrame(18, std::chrono::seconds(1));
    ASSERT_TRUE(join);
    EXPECT_EQ((TestSupport::Bytes{6, 0, 'D', 'r', 'o', 'v', 'i', 'k', 1, 2, 44, 1, 0, 0}), join->payload);

    // The sit command comes back as the room's echo, then its plain, observer
    // and sequence answers, each to its handler.
    ASSERT_EQ("", RunLua("game:SendCommand({m_type = 1, m_content = '{\"sit\":true}'})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 8; }));
    EXPECT_EQ("OnCommand:101:{\"sit\":true}|OnCommand:2:{\"seat\":1}|observer:5:{\"player\":\"Nick\"}|"
              "observer:5:{\"player\":\"Robot\"}|header:1|item:{\"tile\":1}|item:{\"tile\":2}|end:{\"count\":2}",
        Events());
    EXPECT_EQ("", Errors());

    // The room's exchange: its empty echo reads as "{}", and the reply table
    // has its seven fields.
    ClearEvents();
    ASSERT_EQ("", RunLua("game:SendCommand({m_type = 3})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 2; }));
    EXPECT_EQ("OnCommand:103:{}|OnCurrencyExchange:7:0:0:1:2:100:1000:7", Events());

    // A nested table goes out as a serialised inner command; its echo is no
    // text, which is reported and does not stop the next delivery.
    ClearEvents();
    ASSERT_EQ("", RunLua("game:SendCommand({m_type = 300, m_content = {m_type = 2, m_content = 'ab'}}) "
                         "game:SendCommand({m_type = 5, m_content = 'next'})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("OnCommand:105:next", Events());
    EXPECT_EQ("HandleCommand(GameComp[144]).ReadContent Fail: Read out of range", Errors())
        << "the texts the error sink got";
    const auto sent = GameEnvelopes();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(0u, sent[2].target);
    EXPECT_EQ(44u, sent[2].innerType);
    EXPECT_EQ((TestSupport::Bytes{2, 4, 0, 2, 0, 'a', 'b'}), sent[2].content);

    ClearEvents();
    ASSERT_EQ("", RunLua("game:Leave()"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("OnLeft:0", Events());
    EXPECT_FALSE(game->IsJoined());
}

TEST_F(GameCompSlowTest, QueuedCallbacksRunFiveAFrameInArrivalOrder)
{
    StartRoom();
    ASSERT_EQ("", RunLua("game:RegisterCallback(room) game:AddCallbackForLuaObserver(30, seats) "
                         "game:AddCallbackForLuaSequenceJsonCommand(40, tiles)"));
    JoinRoom();
    // Three sits, four answers each, all queued before a frame runs.
    for (const char* text : {"a", "b", "c"})
        ASSERT_EQ("", RunLua(std::string("game:SendCommand({m_type = 1, m_content = '") + text + "'})"));
    ASSERT_TRUE(WaitQueued(12));
    ASSERT_EQ(12u, game->QueuedCount());
    for (std::size_t left : {7u, 2u, 0u})
    {
        Frame();
        EXPECT_EQ(left, game->QueuedCount());
    }
    const std::string one = "|OnCommand:2:{\"seat\":1}|observer:5:{\"player\":\"Nick\"}|"
                            "observer:5:{\"player\":\"Robot\"}|header:1|item:{\"tile\":1}|item:{\"tile\":2}|"
                            "end:{\"count\":2}";
    EXPECT_EQ("OnCommand:101:a" + one + "|OnCommand:101:b" + one + "|OnCommand:101:c" + one, Events());
}

TEST_F(GameCompSlowTest, CommandsReachTheScriptOnlyWhileItsCallbackTableIsRegistered)
{
    StartRoom();
    // Not registered: the join still counts, the room's commands are dropped.
    ASSERT_EQ("", RunLua("game:Join('Drovik', {m_number = 1, m_phase = 0, m_contry = 0})"));
    ASSERT_TRUE(RunFrames([&] { return game->IsJoined(); }));
    ASSERT_EQ("", RunLua("game:SendCommand({m_type = 5, m_content = 'early'})"));
    ASSERT_TRUE(WaitQueued(1));
    Frame();
    EXPECT_EQ(0u, game->QueuedCount());

    // "ClearCallback" drops what is queued and not yet delivered.
    ASSERT_EQ("", RunLua("game:RegisterCallback(room)"));
    ASSERT_EQ("", RunLua("game:SendCommand({m_type = 5, m_content = 'queued'})"));
    ASSERT_TRUE(WaitQueued(1));
    ASSERT_EQ("", RunLua("game:ClearCallback()"));
    EXPECT_EQ(0u, game->QueuedCount());
    ASSERT_EQ("", RunLua("game:RegisterCallback(room) game:SendCommand({m_type = 5, m_content = 'late'})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("OnCommand:105:late", Events());
}

TEST_F(GameCompSlowTest, ScriptErrorsAreReportedAndTheNextDeliveryStillRuns)
{
    StartRoom();
    ASSERT_EQ("", RunLua("broken = {OnJoined = function() error('no seat') end, "
                         "OnCommand = function(self, type, text) if text == 'bad' then error('bad text') end "
                         "room.OnCommand(self, type, text) end}"
                         "game:RegisterCallback(broken)"));
    ASSERT_EQ("", RunLua("game:Join('Drovik', {m_number = 1, m_phase = 0, m_contry = 0})"));
    ASSERT_TRUE(RunFrames([&] { return game->IsJoined(); }));
    ASSERT_EQ("", RunLua("game:SendCommand({m_type = 5, m_content = 'bad'}) "
                         "game:SendCommand({m_type = 5, m_content = 'good'})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("OnCommand:105:good", Events());
    const std::string errors = Errors();
    EXPECT_NE(std::string::npos, errors.find("GameComp::Process Fail: ")) << errors;
    EXPECT_NE(std::string::npos, errors.find("no seat")) << errors;
    EXPECT_NE(std::string::npos, errors.find("HandleCommand(GameComp[105]) Lua Callback Fail: ")) << errors;
    EXPECT_NE(std::string::npos, errors.find("bad text")) << errors;

    // A table that contains itself is the script's error, raised at once.
    const std::string result = RunLua("local t = {m_type = 1} t.m_content = t game:SendCommand(t)");
    EXPECT_NE(std::string::npos, result.find("nested")) << result;
    // A text longer than a game command takes is dropped, one that fits is sent.
    const std::size_t before = GameEnvelopes().size();
    ASSERT_EQ("", RunLua("game:SendCommand({m_type = 6, m_content = string.rep('x', 2047)}) "
                         "game:SendCommand({m_type = 6, m_content = string.rep('y', 2046)})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 2; }));
    const auto sent = GameEnvelopes();
    ASSERT_EQ(before + 1, sent.size());
    EXPECT_EQ(2048u, sent.back().content.size());
    EXPECT_EQ('y', sent.back().content.back());
}

TEST_F(GameCompSlowTest, JoiningAnotherRoomLeavesTheFirstAndEachReportsItsOwnOutcome)
{
    StartRoom();
    ASSERT_EQ("", RunLua("game:RegisterCallback(room)"));
    JoinRoom();
    ASSERT_EQ("", RunLua("game:Join('Nowhere', {m_number = 1, m_phase = 0, m_contry = 0})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 2; }));
    EXPECT_EQ("OnLeft:0|OnJoinFailed:10", Events());
    EXPECT_FALSE(game->IsJoined());
    // Leave, then join requests, in this order.
    std::vector<int> order;
    for (const auto& frame : platform.Session().Base().Frames())
        if (frame.type == 18 || frame.type == 19)
            order.push_back(frame.type);
    EXPECT_EQ((std::vector<int>{18, 19, 18}), order);

    ClearEvents();
    JoinRoom();
    EXPECT_TRUE(game->IsJoined());
    // A join table without numbers is the script's error; the room stays.
    EXPECT_NE("", RunLua("game:Join('Drovik', {m_number = 'one'})"));
    EXPECT_TRUE(game->IsJoined());
}

// A join without a session is refused in a line bounded with the other
// refused calls, the script's room name whole and escaped.
TEST_F(GameCompSlowTest, AJoinWithoutASessionIsRefusedInALineThatShowsTheNameEscaped)
{
    StartClient();
    Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(Selvane::COMP_GAME);
    ASSERT_TRUE(RunFrames([] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_GAME); }));
    ASSERT_EQ("", RunLua(RoomScript));
    TestSupport::TraceCapture trace;
    ASSERT_EQ("", RunLua("game:Join('Dro\\27]0;owned\\7vik\\0', {m_number = 1, m_phase = 0, m_contry = 0})"));
    EXPECT_TRUE(trace.HasLine("WARNING: Selvane::GameComp::Join - \"Dro\\x1B]0;owned\\x07vik\\x00\": no session "
                              "to join with"))
        << trace.All();
}

TEST_F(GameCompSlowTest, ASceneChangeLeavesTheRoomBeforeTheComponentIsReleased)
{
    StartRoom();
    // Nothing to leave yet.
    ASSERT_EQ("", RunLua("game:Leave() game:SendCommand({m_type = 5})"));
    EXPECT_TRUE(game->CanRelease());
    ASSERT_EQ("", RunLua("game:RegisterCallback(room)"));
    JoinRoom();
    EXPECT_FALSE(game->CanRelease());
    EXPECT_EQ(GameComp::STATE_LEAVING, game->GetState());
    EXPECT_FALSE(game->CanRelease());
    ASSERT_TRUE(RunFrames([&] { return game->CanRelease(); }));
    EXPECT_EQ("OnLeft:0", Events());
    std::size_t leaves = 0;
    for (const auto& frame : platform.Session().Base().Frames())
        leaves += frame.type == 19 ? 1 : 0;
    EXPECT_EQ(1u, leaves);
}

// A scene change behind a backlog of the room's commands: they are no longer
// delivered, so the leave is not queued behind them and the release follows
// the server's confirmation within a few frames, not a frame per five
// commands. The frames are counted from when the confirmation waits in the
// queue behind the backlog, so how fast the server answers does not count.
TEST_F(GameCompSlowTest, ASceneChangeDoesNotWaitBehindTheRoomsBacklog)
{
    StartRoom();
    ASSERT_EQ("", RunLua("game:RegisterCallback(room)"));
    JoinRoom();
    RoomSends(5000);
    ASSERT_TRUE(WaitQueued(5000));
    EXPECT_FALSE(game->CanRelease());
    ASSERT_TRUE(WaitQueued(5001));
    int frames = 0;
    ASSERT_TRUE(RunFrames([&] {
        ++frames;
        return game->CanRelease();
    }));
    EXPECT_LE(frames, 3);
    EXPECT_EQ("OnLeft:0", Events());
    EXPECT_EQ(0u, game->QueuedCount());
}

struct SilentLeaveCase
{
    const char* name;
    const char* setting;
    std::uint32_t limit;
    bool settingRefused;
};

void PrintTo(const SilentLeaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class GameCompSilentLeaveSlowTest : public GameCompSlowTest, public ::testing::WithParamInterface<SilentLeaveCase>
{
protected:
    GameCompSilentLeaveSlowTest() : GameCompSlowTest(SilentLeaveRole()) {}

    static TestSupport::BaseRole SilentLeaveRole()
    {
        TestSupport::BaseRole base = FakePlatform::RoomRole();
        base.games.answerLeave = false;
        return base;
    }
};

// A server that never confirms the leave: the component is released once the
// limit has passed on its clock, with a warning, and the session goes on.
TEST_P(GameCompSilentLeaveSlowTest, AnUnconfirmedLeaveIsGivenUpAfterTheLimit)
{
    const SilentLeaveCase& c = GetParam();
    TestSupport::TraceCapture trace;
    StartRoom(c.setting);
    ASSERT_EQ("", RunLua("game:RegisterCallback(room)"));
    JoinRoom();
    EXPECT_FALSE(game->CanRelease());
    ASSERT_TRUE(platform.Session().Base().WaitForFrame(19, std::chrono::seconds(5)));
    for (int i = 0; i < 20; ++i)
        Frame();
    now += c.limit - 1;
    Frame();
    EXPECT_FALSE(game->CanRelease());
    EXPECT_TRUE(game->IsJoined());
    now += 1;
    EXPECT_TRUE(game->CanRelease());
    EXPECT_FALSE(game->IsJoined());
    EXPECT_TRUE(trace.Contains("GameComp: the leave of \"Drovik\" was not confirmed within " + std::to_string(c.limit) +
                               " ms; released without it"))
        << trace.All();
    EXPECT_EQ("", Events());
    EXPECT_EQ(c.settingRefused, trace.Contains("\"leaveConfirmLimit\"")) << trace.All();

    // The session is still up for the next scene.
    for (int i = 0; i < 20; ++i)
        Frame();
    EXPECT_EQ(NetComp::LS_CONNECTED, net->GetLoginState());
    EXPECT_TRUE(net->GetUserClient()->IsConnected());
}

const SilentLeaveCase SilentLeaveCases[] = {
    {"default", "", Selvane::GameComp::DefaultLeaveConfirmLimit, false},
    {"setting", "<leaveConfirmLimit>12000</leaveConfirmLimit>", 12000, false},
    {"setting_not_a_number", "<leaveConfirmLimit>soon</leaveConfirmLimit>", Selvane::GameComp::DefaultLeaveConfirmLimit,
        true},
    {"setting_zero", "<leaveConfirmLimit>0</leaveConfirmLimit>", Selvane::GameComp::DefaultLeaveConfirmLimit, true},
    {"setting_past_32_bits", "<leaveConfirmLimit>4294967296</leaveConfirmLimit>",
        Selvane::GameComp::DefaultLeaveConfirmLimit, true},
};

INSTANTIATE_TEST_SUITE_P(Limits, GameCompSilentLeaveSlowTest, ::testing::ValuesIn(SilentLeaveCases),
    [](const ::testing::TestParamInfo<SilentLeaveCase>& info) { return std::string(info.param.name); });
}
