#include "OnlineClientFixture.h"

#include "Selvane/DeliveryQueue.h"
#include "Selvane/FinanceComp.h"
#include "Selvane/GameComp.h"
#include "Selvane/ServiceComp.h"

#include "Orrin/SharedBuffer.h"
#include "TestSupport/FakePlatform.h"
#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using namespace OnlineTests;
using Selvane::DeliveryQueue;

// A channel of the session that floods a component: the component, the
// script that opens the channel, the envelope that reaches it and what its
// queue holds.
struct FloodCase
{
    const char* name;
    int comp;
    const char* script;
    std::uint8_t envelope;
    std::uint32_t target;
    std::size_t commandBytes;
    std::size_t (*queued)();
    bool (*open)();
};

void PrintTo(const FloodCase& c, std::ostream* os)
{
    *os << c.name;
}

bool RoomJoined()
{
    auto game = Selvane::FindComp<Selvane::GameComp>(Selvane::COMP_GAME);
    return game && game->IsJoined();
}

// A service's handler hears its commands from the moment it is made.
bool Made()
{
    return true;
}

// The finance service's opening ends with the grant of the prizes it holds
// (150 of currency kind 7), which the script hears of.
const char PrizeScript[] =
    "Selvane.GetFinanceComp():SetAutoGetPrizeCallback(function(kind, amount) prizesGranted = amount end)";

bool PrizesGranted()
{
    return TestSupport::EvalLua(
               cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState(), "prizesGranted") == "150";
}

std::size_t RoomQueue()
{
    auto game = Selvane::FindComp<Selvane::GameComp>(Selvane::COMP_GAME);
    return game ? game->QueuedCount() : 0;
}

std::size_t ServiceQueue()
{
    auto services = Selvane::FindComp<Selvane::ServiceComp>(Selvane::COMP_SERVICE);
    auto handler = services ? services->GetServiceClient(FakePlatform::RoomService) : nullptr;
    return handler ? handler->QueuedCount() : 0;
}

std::size_t PrizeQueue()
{
    auto finance = Selvane::FindComp<Selvane::FinanceComp>(Selvane::COMP_FINANCE);
    return finance ? finance->QueuedCount() : 0;
}

constexpr std::uint8_t GameEnvelope = 128;
constexpr std::uint8_t ServiceEnvelope = 160;
const char QuietRoomScript[] = "game = Selvane.GetGameComp() game:RegisterCallback({OnCommand = function() end}) "
                          "game:Join('Drovik', {m_number = 1, m_phase = 0, m_contry = 0})";

const FloodCase FloodCases[] = {
    {"room", Selvane::COMP_GAME, QuietRoomScript, GameEnvelope, 0, 10, RoomQueue, RoomJoined},
    {"room_large_commands", Selvane::COMP_GAME, QuietRoomScript, GameEnvelope, 0, 2500, RoomQueue, RoomJoined},
    {"service", Selvane::COMP_SERVICE,
        "Selvane.GetServiceComp():CreateServiceClient(6, 'Inventory', {OnCommand = function() end})", ServiceEnvelope,
        FakePlatform::RoomService, 10, ServiceQueue, Made},
    {"prizes", Selvane::COMP_FINANCE, PrizeScript, ServiceEnvelope, Selvane::FinanceComp::FinanceService, 10,
        PrizeQueue, PrizesGranted},
};

std::uint32_t ChunksInUse()
{
    const auto& pool = Orrin::SharedBufferChunkPool::Instance();
    return pool.GetAllocatedCount() - pool.GetFreeCount();
}

class DeliveryQueueSlowTest : public OnlineClientTest, public ::testing::WithParamInterface<FloodCase>
{
protected:
    DeliveryQueueSlowTest() : OnlineClientTest(FakePlatform::RoomRole()) {}
};

// A server that sends a component more than its queue takes: the queue stops
// at its bound, each queued command holds its own bytes rather than a pooled
// chunk, and the session ends as for a broken stream, with the reason the
// scripts read.
TEST_P(DeliveryQueueSlowTest, AFloodPastTheBoundEndsTheSessionAsABrokenStream)
{
    const FloodCase& c = GetParam();
    TestSupport::TraceCapture trace;
    StartClient();
    ASSERT_TRUE(LogIn());
    Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(c.comp);
    ASSERT_TRUE(RunFrames([&] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(c.comp); }));
    ASSERT_EQ("", RunLua(c.script));
    ASSERT_TRUE(RunFrames(c.open));
    // What the channel's opening brought is delivered.
    ASSERT_TRUE(RunFrames([&] { return c.queued() == 0; }));
    for (int i = 0; i < 20; ++i)
        Frame();
    ASSERT_EQ(0u, c.queued());

    const std::uint32_t chunksBefore = ChunksInUse();
    const std::size_t fitting = std::min(DeliveryQueue::MaxEntries, DeliveryQueue::MaxBytes / c.commandBytes);
    // One text field: its length and the characters.
    const auto command = TestSupport::SessionFrames::Envelope(
        c.envelope, c.target, 9, TestSupport::RoomContent::Plain(std::string(c.commandBytes - 2, 'x')));
    const std::uint32_t connection = platform.Session().Base().Frames().front().connection;
    for (std::size_t i = 0; i < fitting + 100; ++i)
        platform.Session().Base().Send(connection, command.type, command.payload);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (c.queued() < fitting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(fitting, c.queued());

    // No command after the gap is taken; the room's leave at the session's
    // end finds the room the drains make.
    ASSERT_TRUE(RunFrames([&] {
        EXPECT_LE(c.queued(), fitting);
        return BaseEvents().size() == 2;
    })) << trace.All();
    EXPECT_EQ((std::vector<std::string>{"connected", "disconnected:5"}), BaseEvents());
    EXPECT_EQ("5", EvalLua("net:GetDisconnectReason()"));
    EXPECT_TRUE(trace.Contains("its connection is broken")) << trace.All();
    // No logout: the connection was ended, not left.
    EXPECT_FALSE(platform.Session().Base().WaitForFrame(21, std::chrono::milliseconds(0)));
    // What is still queued holds no chunk.
    EXPECT_GT(c.queued(), fitting / 2);
    EXPECT_LT(ChunksInUse(), chunksBefore + 100);
}

INSTANTIATE_TEST_SUITE_P(Channels, DeliveryQueueSlowTest, ::testing::ValuesIn(FloodCases),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });
}
