/*
 * Slow tests that drive a LoginTransceiver and a BaseTransceiver against a FakePlatformServer on
 * loopback, stepping each with MainProcess until a condition holds. Each fixture owns a trace
 * capture, the fake server, a manual clock and a transceiver built on that clock. Members are
 * declared in that order, so the transceiver is constructed last and destroyed first. The login
 * tests check which connect states allow Connect and which transfer frames count in which transfer
 * state. The base tests check the byte layout of game and service envelopes, and that a handler
 * that throws ends the connection.
 */
#include "TestHelpers.h"

#include "Orrin/Exception.h"
#include "TestSupport/FakePlatformServer.h"
#include "TestSupport/WireBuilder.h"
#include "Vl2/BaseTransceiver.h"
#include "Vl2/LoginTransceiver.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using TestSupport::Bytes;
using TestSupport::FakePlatformServer;
using Vl2::BaseTransceiver;
using Vl2::LoginTransceiver;
using Vl2Test::Eventually;
using Vl2Test::ManualClock;
using Vl2Test::TraceCapture;
using namespace std::chrono_literals;

// Loopback parameters for the server's port with a game name added.
Vl2::ConnectParameters Parameters(std::uint16_t port)
{
    Vl2::ConnectParameters parameters = Vl2Test::LoopbackParameters(port);
    parameters.gameName = "Drovik";
    return parameters;
}

// Calls MainProcess once per poll of Eventually and then checks the condition. It gives up after
// Eventually's default five seconds of real time, whatever the manual clock says.
template <typename Transceiver>
bool StepUntil(Transceiver& transceiver, const std::function<bool()>& condition)
{
    return Eventually([&] {
        transceiver.MainProcess();
        return condition();
    });
}

class LoginTransceiverSlowTest : public ::testing::Test
{
protected:
    // ASSERT_TRUE inside this void helper only returns from the helper, so a test that calls it
    // keeps running after a failed connect.
    void ConnectAndRequest()
    {
        m_login.Connect(Parameters(m_server.Port()));
        ASSERT_TRUE(StepUntil(m_login, [&] { return m_login.GetConnectState() == LoginTransceiver::CS_CONNECTED; }));
    }
    // Sends the frame and steps until the condition says it was handled.
    void Deliver(std::uint8_t type, const Bytes& payload, const std::function<bool()>& handled)
    {
        // Connection 1 is the first one the fake server accepted. The type is streamed as an int
        // because a uint8_t would print as a character.
        m_server.Send(1, type, payload);
        EXPECT_TRUE(StepUntil(m_login, handled)) << int(type);
    }
    // The captured pointer is kept inside the returned predicate, so the text must outlive it;
    // every caller passes a string literal.
    std::function<bool()> Traced(const char* text)
    {
        return [this, text] { return m_trace.Contains(text); };
    }
    std::function<bool()> TransferState(std::int32_t state)
    {
        return [this, state] { return m_login.GetTransferState() == state; };
    }

    TraceCapture m_trace;
    FakePlatformServer m_server;
    ManualClock m_clock;
    // Built on the manual clock, so its time moves only through m_clock.Advance.
    LoginTransceiver m_login{m_clock.Clock()};
};

// Connect throws while connecting or connected and works again once disconnected.
// GetBaseConnectParameters throws while no transfer has been permitted.
TEST_F(LoginTransceiverSlowTest, ConnectOnlyFromTheInitialOrDisconnectedState)
{
    m_login.Connect(Parameters(m_server.Port()));
    EXPECT_EQ(m_login.GetConnectState(), LoginTransceiver::CS_CONNECTING);
    EXPECT_THROW(m_login.Connect(Parameters(m_server.Port())), Orrin::Exception);
    ASSERT_TRUE(StepUntil(m_login, [&] { return m_login.GetConnectState() == LoginTransceiver::CS_CONNECTED; }));
    EXPECT_THROW(m_login.Connect(Parameters(m_server.Port())), Orrin::Exception);
    EXPECT_THROW(m_login.GetBaseConnectParameters(), Orrin::Exception);

    m_login.Disconnect();
    ASSERT_TRUE(StepUntil(m_login, [&] { return m_login.GetConnectState() == LoginTransceiver::CS_DISCONNECTED; }));
    m_login.Connect(Parameters(m_server.Port()));
    EXPECT_EQ(m_login.GetConnectState(), LoginTransceiver::CS_CONNECTING);
    // The second Connect really reaches the server as a new connection.
    EXPECT_TRUE(m_server.WaitForConnections(2, 5s));
}

// What the login server sends in which transfer state, and what is kept.
TEST_F(LoginTransceiverSlowTest, TransferCommandsCountOnlyInTheirOwnState)
{
    ConnectAndRequest();
    // The first byte decides the outcome: 0 here leads to TS_PERMITTED, while 2 below leads to
    // TS_REJECTED.
    const Bytes permit = WireBuilder().U8(0).Text("10.0.0.9").U16(7001).Get();

    // Before RequestTransfer, the permit, complete and cancel frames are only traced as
    // unexpected, and type 99 as unknown; none of them moves the transfer state.
    Deliver(17, permit, Traced("Unexpected command L2U_PERMIT_TRANSFER")); // before the request
    Deliver(20, {}, Traced("Unexpected command L2U_COMPLETE_TRANSFER"));
    Deliver(19, {}, Traced("Unexpected command L2U_CANCEL_TRANSFER"));
    Deliver(99, {}, Traced("Unknown command"));
    EXPECT_EQ(m_login.GetTransferState(), LoginTransceiver::TS_NONE);

    // The state changes at once, but the request frame of type 17 only leaves on a later
    // MainProcess, hence the stepping below.
    m_login.RequestTransfer("Drovik");
    EXPECT_EQ(m_login.GetTransferState(), LoginTransceiver::TS_REQUESTED);
    ASSERT_TRUE(StepUntil(m_login, [&] { return m_server.WaitForFrame(17, 0ms).has_value(); }));
    EXPECT_EQ(m_server.WaitForFrame(17, 0ms)->payload, WireBuilder().U32(0xFFFFFFFF).Text("Drovik").Get());

    // A permit without the port is traced as invalid and leaves the request pending.
    Deliver(17, WireBuilder().U8(0).Text("10.0.0.9").Get(), Traced("Invalid L2U_PERMIT_TRANSFER")); // no port
    EXPECT_EQ(m_login.GetTransferState(), LoginTransceiver::TS_REQUESTED);

    // A rejection keeps the connection up, which is why RequestTransfer can be called again below.
    Deliver(17, WireBuilder().U8(2).Text("").U16(0).Get(), TransferState(LoginTransceiver::TS_REJECTED));
    EXPECT_TRUE(m_trace.Contains("TRANSFER_RESULT_DENIED_FULL"));
    EXPECT_EQ(m_login.GetConnectState(), LoginTransceiver::CS_CONNECTED);

    m_login.RequestTransfer("Drovik");
    Deliver(17, permit, TransferState(LoginTransceiver::TS_PERMITTED));
    // The endpoint comes from the permit, while the user name is kept from the loopback
    // parameters.
    EXPECT_EQ(m_login.GetBaseConnectParameters().loginEndpoint.ToString(), "10.0.0.9:7001");
    EXPECT_EQ(m_login.GetBaseConnectParameters().userName, "player");
    Deliver(20, {}, TransferState(LoginTransceiver::TS_COMPLETED));
    EXPECT_EQ(m_login.GetConnectState(), LoginTransceiver::CS_CONNECTED);
    // The password set by LoopbackParameters must never reach the trace.
    EXPECT_FALSE(m_trace.Contains("pw-secret"));
}

// Records what the base connection hands over; throws for the type it is told.
class Handler : public Vl2::IBaseCommandHandler
{
public:
    // With the default throwFor of 0, only a command of type 0 throws. A thrown command is never
    // recorded, because the throw comes before the push.
    void OnCommand(std::uint8_t type, const unsigned char*, std::uint16_t) override
    {
        if (type == throwFor)
            throw std::runtime_error("cannot take it");
        std::lock_guard lock(m_mutex);
        m_types.push_back(type);
    }
    void OnReceiveDiagnosticCommand(const Vl2::DiagnosticInfo&) override {}
    // Returns a copy taken under the same lock that OnCommand uses.
    std::vector<std::uint8_t> Types() const
    {
        std::lock_guard lock(m_mutex);
        return m_types;
    }

    std::uint8_t throwFor = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_types;
};

class BaseTransceiverSlowTest : public ::testing::Test
{
protected:
    void Connect()
    {
        m_base.Connect(Parameters(m_server.Port()));
        ASSERT_TRUE(StepUntil(m_base, [&] { return m_base.GetBaseState() == BaseTransceiver::S_CONNECTED; }));
    }

    TraceCapture m_trace;
    FakePlatformServer m_server;
    ManualClock m_clock;
    Handler m_handler;
    // The handler is declared before the transceiver, so it is built first and destroyed last.
    BaseTransceiver m_base{&m_handler, m_clock.Clock()};
};

// Before connecting, a game target of 64 throws, while a service send only traces the attempt with
// state 0. After connecting, target 63 is accepted.
TEST_F(BaseTransceiverSlowTest, EnvelopesCarryTheTargetAndTheWholeInnerCommand)
{
    Vl2::Command disconnected(5);
    EXPECT_THROW(m_base.SendCommandToGame(64, disconnected), Orrin::Exception);
    m_base.SendCommandToService(1000, disconnected);
    EXPECT_TRUE(m_trace.Contains("  state: 0, serviceType: 1000, cmdType: 5"));

    Connect();
    Vl2::Command full(9);
    // Writing a string adds a 2-byte length, so 2046 characters give 2048 content bytes.
    full.Write(std::string(2046, 'x')); // 2 + 2046: the largest game command
    ASSERT_EQ(full.GetContentLength(), 2048u);
    // The game frame (type 136) is 4 bytes of target, 1 byte of command type, 2 bytes of length
    // and the content: 4 + 1 + 2 + 2048 = 2055.
    m_base.SendCommandToGame(63, full);
    Vl2::Command small(4);
    small.Write(std::uint8_t{0xAB});
    m_base.SendPassCommandToService(5, small);
    // The pass variant checks the game target the same way.
    EXPECT_THROW(m_base.SendPassCommandToGame(64, small), Orrin::Exception);
    // One step flushes both queued envelopes.
    m_base.MainProcess();

    const auto game = m_server.WaitForFrame(136, 5s);
    ASSERT_TRUE(game);
    ASSERT_EQ(game->payload.size(), 2055u);
    // Target 63 as a little-endian uint32, then type 9, then length 2048 as 0x00 0x08.
    EXPECT_EQ(Bytes(game->payload.begin(), game->payload.begin() + 7), (Bytes{63, 0, 0, 0, 9, 0x00, 0x08}));
    const auto service = m_server.WaitForFrame(169, 5s);
    ASSERT_TRUE(service);
    // Service type 5 as a uint32, type 4, length 1 and the single content byte.
    EXPECT_EQ(service->payload, (Bytes{5, 0, 0, 0, 4, 1, 0, 0xAB}));
}

TEST_F(BaseTransceiverSlowTest, ACommandItsHandlerCannotTakeEndsTheConnection)
{
    Connect();
    // Frame type 23 with two bytes makes the base registered, and the handler records it.
    m_server.Send(1, 23, {1, 2});
    ASSERT_TRUE(StepUntil(m_base, [&] { return m_base.IsRegistered(); }));
    m_handler.throwFor = 30;
    m_server.Send(1, 30, {});
    // The throw from OnCommand is caught, traced with the command type and length, and the client
    // then closes its end.
    ASSERT_TRUE(StepUntil(m_base, [&] { return m_base.GetBaseState() == BaseTransceiver::S_DISCONNECTED; }));
    EXPECT_TRUE(m_trace.Contains("Callbacks process command failed"));
    EXPECT_TRUE(m_trace.Contains("  commandType: 30, length: 0"));
    EXPECT_TRUE(m_server.WaitForClientEnd(1, 5s));
    EXPECT_EQ(m_handler.Types(), std::vector<std::uint8_t>{23});
}

TEST(BaseTransceiverTest, NeedsItsUserClient)
{
    // Constructing with a null handler throws.
    EXPECT_THROW(BaseTransceiver(nullptr), Orrin::Exception);
}
}
