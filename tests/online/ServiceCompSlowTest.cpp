/*
 * Runs the service component end to end against the fake platform's room role. Each test starts
 * the client, logs in, adds the service component and loads a script whose handler tables record
 * every command delivered to them. It then pumps frames and checks two things: the script's event
 * and error logs, and the service envelopes the fake base received. The session must exist before
 * any handler is asked for, and the script must run after the component is ready, because the
 * script reads it through Selvane.GetServiceComp().
 */
#include "OnlineClientFixture.h"

#include "Selvane/ServiceComp.h"

#include "TestSupport/FakePlatform.h"
#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

namespace
{
using namespace OnlineTests;
using Selvane::ServiceComp;

// Records every call of the scripts' handlers as "table:name:arg:arg".
const char ServiceScript[] = R"(
events = {}
errors = {}
local function recorder(label)
    return {OnCommand = function(self, type, text) events[#events + 1] = label .. ":" .. type .. ":" .. text end}
end
Selvane.GetDebugComp():SetExceptionRcvFunc(function(text) errors[#errors + 1] = text end)
inventory = recorder("inventory")
other = recorder("other")
waiting = recorder("waiting")
dropped = recorder("dropped")
services = Selvane.GetServiceComp()
)";

// The scripts create this handler as type 6, and the assertions read its envelopes and its handler
// through this constant, so the two must name the same service.
constexpr std::uint32_t InventoryService = FakePlatform::RoomService;
// The base does not offer this service until the test sends it a frame 21 naming it, so commands
// for it wait.
constexpr std::uint8_t LateService = 8;

class ServiceCompSlowTest : public OnlineClientTest
{
protected:
    // With the room role, the fake base answers each inventory command with an echo and a reply.
    ServiceCompSlowTest() : OnlineClientTest(FakePlatform::RoomRole()) {}

    void StartServices()
    {
        // Logging in comes first: without a session, CreateServiceClient refuses and returns nil.
        StartClient();
        ASSERT_TRUE(LogIn());
        Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(Selvane::COMP_SERVICE);
        // The component loads over frames, so the fixture waits for it to be ready before looking
        // it up.
        ASSERT_TRUE(RunFrames(
            [] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_SERVICE); }));
        services = Selvane::FindComp<ServiceComp>(Selvane::COMP_SERVICE);
        ASSERT_TRUE(services);
        ASSERT_EQ("", RunLua(ServiceScript));
    }

    std::string Events() { return EvalLua("table.concat(events, '|')"); }
    int EventCount() { return std::stoi(EvalLua("#events")); }
    // Empties the error sink's log as well as the events, so later counts start from zero.
    void ClearEvents() { ASSERT_EQ("", RunLua("events = {} errors = {}")); }

    // The service envelopes (168) the base received for the service type, as
    // "type:text" of their single text field.
    std::vector<std::string> Sent(std::uint32_t serviceType)
    {
        // Keeps only frames of type 168 whose envelope targets the given service. The first two
        // content bytes are the text length and are skipped, so command type 1 with "lantern?"
        // reads "1:lantern?".
        std::vector<std::string> sent;
        for (const auto& frame : platform.Session().Base().Frames())
            if (frame.type == 168)
                if (auto envelope = TestSupport::ReadEnvelope(frame.payload); envelope && envelope->target == serviceType)
                    sent.push_back(std::to_string(envelope->innerType) + ":" +
                                   std::string(envelope->content.begin() + 2, envelope->content.end()));
        return sent;
    }

    // The session's connection to the base, taken from the first frame the base recorded. It is
    // used to push frames back down, so it needs the login to have sent frames first.
    std::uint32_t BaseConnection() { return platform.Session().Base().Frames().front().connection; }

    std::shared_ptr<ServiceComp> services;
};

TEST_F(ServiceCompSlowTest, ServiceCommandsGoBothWaysThroughTheHandlerOfTheirType)
{
    StartServices();
    ASSERT_EQ("", RunLua("handler = services:CreateServiceClient(6, 'Inventory', inventory) "
                         "handler:SendCommand({m_type = 1, m_content = 'lantern?'})"));
    // The service answers the command with its echo and its reply.
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 2; }));
    // The echo arrives before the reply, and both go through the handler's own table.
    EXPECT_EQ("inventory:1:lantern?|inventory:2:{\"items\":[\"lantern\"]}", Events());
    EXPECT_EQ("1", EvalLua("handler:GetState()"));
    // Only the command went up: the echo and the reply never travel back to the base.
    EXPECT_EQ((std::vector<std::string>{"1:lantern?"}), Sent(InventoryService));

    // The type has its handler: asking again gives that one, whose table
    // still gets the commands.
    ClearEvents();
    // Asking for type 6 again returns the existing handler. The new table is ignored, so the event
    // still carries the "inventory" label.
    ASSERT_EQ("", RunLua("again = services:CreateServiceClient(6, 'Other', other) "
                         "again:SendCommand({m_type = 3, m_content = 'again'})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    EXPECT_EQ("inventory:3:again", Events());
    EXPECT_EQ("nil", EvalLua("services:GetServiceClient(7)"));

    // A type whose observer was removed is dropped, not delivered plainly.
    ClearEvents();
    // Removing the observer for type 2 drops the reply, which has type 2, while the type 1 echo is
    // still delivered. The 20 extra frames give a wrongly delivered reply time to show up.
    ASSERT_EQ("", RunLua("handler:AddCallbackForLuaObserver(2, dropped) handler:RemoveCallbackForLuaObserver(2) "
                         "handler:SendCommand({m_type = 1, m_content = 'once more'})"));
    ASSERT_TRUE(RunFrames([&] { return EventCount() == 1; }));
    for (int i = 0; i < 20; ++i)
        Frame();
    EXPECT_EQ("inventory:1:once more", Events());

    // Removed: the handler Lua still holds is closed.
    ASSERT_EQ("", RunLua("services:RemoveServiceClient(6) handler:SendCommand({m_type = 1, m_content = 'late'})"));
    // State 0 means closed. The count of 3 covers "lantern?", "again" and "once more", so "late"
    // was never sent.
    EXPECT_EQ("0", EvalLua("handler:GetState()"));
    for (int i = 0; i < 20; ++i)
        Frame();
    EXPECT_EQ(3u, Sent(InventoryService).size());
}

// A service asked for without a session is refused in a line bounded with
// the other refused calls, the script's name whole and escaped.
TEST_F(ServiceCompSlowTest, AServiceWithoutASessionIsRefusedInALineThatShowsTheNameEscaped)
{
    StartClient();
    Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(Selvane::COMP_SERVICE);
    ASSERT_TRUE(
        RunFrames([] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_SERVICE); }));
    ASSERT_EQ("", RunLua(ServiceScript));
    TestSupport::TraceCapture trace;
    // The Lua escapes put an escape byte and a zero byte in the name. The trace must show both as
    // \x escapes and keep the text after the zero byte.
    ASSERT_EQ("", RunLua("handler = services:CreateServiceClient(6, 'Inv\\27[2J\\0entory', inventory)"));
    EXPECT_EQ("nil", EvalLua("tostring(handler)"));
    EXPECT_TRUE(trace.HasLine(
        "WARNING: Selvane::ServiceComp::CreateServiceClient - service 6 \"Inv\\x1B[2J\\x00entory\": no session"))
        << trace.All();
}

TEST_F(ServiceCompSlowTest, CommandsWaitForTheServiceAndGoTogetherInOrderOnceItIsAvailable)
{
    StartServices();
    ASSERT_EQ("", RunLua("late = services:CreateServiceClient(8, 'Late', waiting) "
                         "for i = 1, 3 do late:SendCommand({m_type = i, m_content = 'c' .. i}) end"));
    for (int i = 0; i < 20; ++i)
        Frame();
    // The handler stays at state 0 while the base has not offered the service, and it holds the
    // commands instead of sending them.
    EXPECT_EQ("0", EvalLua("late:GetState()"));
    EXPECT_EQ(3u, services->GetServiceClient(LateService)->PendingCount());
    EXPECT_TRUE(Sent(LateService).empty());

    // Frame 21 naming the late service is what makes it available. The three held commands are
    // then flushed in the order they were given.
    platform.Session().Base().Send(BaseConnection(), 21, {LateService, 1});
    ASSERT_TRUE(RunFrames([&] { return Sent(LateService).size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"1:c1", "2:c2", "3:c3"}), Sent(LateService));
    EXPECT_EQ("1", EvalLua("late:GetState()"));
}

// A command too large for the service envelope is refused by the session:
// the script hears of it through the error sink, and the commands around it
// are still sent.
TEST_F(ServiceCompSlowTest, ACommandTheSessionRefusesIsReportedAndTheOthersAreSent)
{
    StartServices();
    // 2 bytes of text length: 2050 bytes of content, one more than the
    // envelope takes; then 2049, which fits.
    ASSERT_EQ("", RunLua("handler = services:CreateServiceClient(6, 'Inventory', inventory)\n"
                         "handler:SendCommand({m_type = 4, m_content = 'first'})\n"
                         "handler:SendCommand({m_type = 5, m_content = string.rep('x', 2048)})\n"
                         "handler:SendCommand({m_type = 6, m_content = string.rep('y', 2047)})"));
    // The refusal reaches the script through the exception function that ServiceScript registered
    // with the debug component.
    ASSERT_TRUE(RunFrames([&] { return EvalLua("#errors") == "1"; }));
    // 2048 bytes of text plus 2 length bytes gives 2050 content bytes, one more than the envelope
    // takes. The 2047-byte command gives exactly 2049, which fits.
    EXPECT_EQ("SendCommand(Inventory) Fail: Refused by the session: command type 5, 2050 content bytes",
        EvalLua("errors[1]"));
    // The refused command is skipped, and the ones before and after it are still sent in order.
    ASSERT_TRUE(RunFrames([&] { return Sent(InventoryService).size() == 2; }));
    const auto sent = Sent(InventoryService);
    EXPECT_EQ("4:first", sent[0]);
    EXPECT_EQ("6:" + std::string(2047, 'y'), sent[1]);
}

TEST_F(ServiceCompSlowTest, DeliveriesRunFiveAFrameAndASceneChangeClosesEveryHandler)
{
    StartServices();
    ASSERT_EQ("", RunLua("handler = services:CreateServiceClient(6, 'Inventory', inventory)"));
    auto handler = services->GetServiceClient(InventoryService);
    ASSERT_TRUE(handler);
    for (int i = 1; i <= 7; ++i)
    {
        // Envelope 160 travels from the base to the client, with inner type i and text i.
        const auto command = TestSupport::SessionFrames::Envelope(
            160, InventoryService, static_cast<std::uint8_t>(i), TestSupport::RoomContent::Plain(std::to_string(i)));
        platform.Session().Base().Send(BaseConnection(), command.type, command.payload);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The network thread fills the queue without frames, and delivery happens only inside a frame.
    // Waiting here without pumping lets all 7 queue up first.
    while (handler->QueuedCount() < 7 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(7u, handler->QueuedCount());
    Frame();
    // Each frame delivers at most five commands: 7 becomes 2, and the next frame takes the rest.
    EXPECT_EQ(2u, handler->QueuedCount());
    Frame();
    EXPECT_EQ(0u, handler->QueuedCount());
    EXPECT_EQ("inventory:1:1|inventory:2:2|inventory:3:3|inventory:4:4|inventory:5:5|inventory:6:6|inventory:7:7",
        Events());

    // At a scene change every handler closes; what waits is never sent.
    ASSERT_EQ("", RunLua("late = services:CreateServiceClient(8, 'Late', waiting) "
                         "late:SendCommand({m_type = 1, m_content = 'never'})"));
    // CanRelease is what a scene change asks. It answers true and closes every handler, including
    // the late one that still holds a command.
    EXPECT_TRUE(services->CanRelease());
    EXPECT_TRUE(handler->IsClosing());
    EXPECT_EQ("0", EvalLua("late:GetState()"));
    // Offering the service after the close, followed by 30 frames, shows that the held command is
    // dropped rather than flushed.
    platform.Session().Base().Send(BaseConnection(), 21, {LateService, 1});
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_TRUE(Sent(LateService).empty());
}
}
