/*
 * Slow tests of the legacy Transmitter against a FakePlatformServer scripted to stay silent, deny,
 * answer with a wrong frame, or grant the login. TestTransmitter records each hook call as a named
 * event, along with each command and diagnostic. It also lets a test choose whether commands are
 * accepted and whether reconnecting is enabled. The fixture builds the transmitter on a
 * ManualClock, so timeouts, keep-alives, close waits and reconnect intervals fire only when a test
 * advances the clock. MainProcess steps, by contrast, are paced in real time by Eventually or
 * Settle. The tests follow the states from TS_WAIT_ANSWER through TS_PRE_LOGIN and TS_CONFIRM to
 * TS_CONNECTED, and back to TS_IDLE through closing, timeout or reconnect waits.
 */
#include "TestHelpers.h"

#include "TestSupport/FakePlatformServer.h"
#include "Vl2/ValueNames.h"
#include "VlLegacy/Transmitter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace VlLegacy;
using TestSupport::Bytes;
using TestSupport::FakePlatformServer;
using TestSupport::PlatformHandshake;
using TestSupport::PlatformScript;
using Vl2Test::ManualClock;
using Vl2Test::TraceCapture;
using namespace std::chrono_literals;

// A transmitter that records what its hooks were told.
class TestTransmitter : public Transmitter
{
public:
    using Transmitter::Transmitter;

    // Hook names in call order; tests compare whole sequences, so an extra or missing hook fails
    // them.
    std::vector<std::string> events;
    // Each command's type and a copy of its payload bytes.
    std::vector<std::pair<std::uint8_t, Bytes>> commands;
    std::vector<Vl2::DiagnosticInfo> diagnostics;
    // Returned from OnCommand; false makes the transmitter treat the command as invalid and close.
    bool acceptCommands = true;
    // Returned from IsReconnectEnabled, which decides between TS_RECONNECT_WAIT and TS_IDLE after
    // a disconnect or a failed connect.
    bool reconnect = false;

    // Writes straight into the protected login record, which is what the hello frame carries.
    void SetCredentials(const std::string& user, const std::string& password)
    {
        m_loginRecord.SetUserName(user);
        m_loginRecord.SetPassword(password);
    }
    bool Saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

protected:
    void OnSocketConnected() override { events.push_back("socket"); }
    void OnConnect() override { events.push_back("connect"); }
    void OnReady() override { events.push_back("ready"); }
    void OnDisconnect() override { events.push_back("disconnect"); }
    void OnSocketError() override { events.push_back("socketError"); }
    void OnReconnected() override { events.push_back("reconnected"); }
    void OnAccessDenied(std::uint8_t type) override { events.push_back("denied:" + std::to_string(type)); }
    bool OnCommand(std::uint8_t type, const unsigned char* payload, std::uint16_t length) override
    {
        EXPECT_EQ(payload[length], 0); // the payload is terminated
        commands.emplace_back(type, Bytes(payload, payload + length));
        // The return value tells the transmitter whether the command was accepted.
        return acceptCommands;
    }
    void OnDiagnostic(const Vl2::DiagnosticInfo& info) override { diagnostics.push_back(info); }
    bool IsReconnectEnabled() override { return reconnect; }
};

// The server accepts the socket but never answers, so the transmitter stays in TS_WAIT_ANSWER
// until the test sends something or times out.
PlatformScript Silent()
{
    PlatformScript script;
    script.handshake.kind = PlatformHandshake::Kind::Silence;
    return script;
}

// The reason comes back as the OnAccessDenied type and as the login record's result.
PlatformScript Denying(std::uint8_t reason)
{
    PlatformScript script;
    script.handshake.kind = PlatformHandshake::Kind::Deny;
    script.handshake.denyReason = reason;
    return script;
}

// The server's first frame has the given type instead of an answer.
PlatformScript AnsweringWithFrame(std::uint8_t type)
{
    PlatformScript script;
    script.handshake.kind = PlatformHandshake::Kind::WrongFirstFrame;
    script.handshake.wrongFrameType = type;
    return script;
}

// The login value and optional user name come back in the answer and replace the client's values.
PlatformScript Granting(std::uint32_t loginValue, std::optional<std::string> userName = {})
{
    PlatformScript script;
    script.handshake.loginValue = loginValue;
    script.handshake.userName = std::move(userName);
    return script;
}

// Byte i is (i * 13 + 5) mod 256, for example 5, 18, 31. Both sides can rebuild the same bytes
// from the size alone.
Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 13 + 5);
    return bytes;
}

class TransmitterSlowTest : public ::testing::Test
{
protected:
    // m_server is declared before m_transmitter, so its port is valid here. Tests that need
    // another script call SetScript before connecting.
    explicit TransmitterSlowTest(PlatformScript script = {}) : m_server(std::move(script))
    {
        m_transmitter.SetAddress("127.0.0.1", m_server.Port());
        m_transmitter.SetCredentials("player", "secret");
    }

    // The last field is the quiet flag that FailedConnectTracesTheAddress toggles.
    std::uint32_t Connect() { return m_transmitter.Connect(ConnectRecord{true, 3, 2, 3000, false}); }

    // Steps until the condition holds (the injected clock stands still).
    bool StepUntil(const std::function<bool()>& condition)
    {
        return Vl2Test::Eventually([&] {
            m_transmitter.MainProcess();
            return condition();
        });
    }
    bool StepUntilState(std::int32_t state)
    {
        return StepUntil([&] { return m_transmitter.GetState() == state; });
    }
    void ConnectAndLogIn()
    {
        ASSERT_EQ(Connect(), CR_DONE);
        ASSERT_TRUE(StepUntilState(TS_CONNECTED));
        // Waiting for the confirm frame of type 4 makes the server's frame list start with the
        // whole login before a test adds frames.
        ASSERT_TRUE(m_server.WaitForFrame(4, 5s)); // the confirm arrived
    }
    // Steps a few times with real pauses, so that what is in flight lands.
    void Settle(int steps = 20)
    {
        for (int i = 0; i < steps; ++i)
        {
            m_transmitter.MainProcess();
            std::this_thread::sleep_for(1ms);
        }
    }

    FakePlatformServer m_server;
    ManualClock m_clock;
    TestTransmitter m_transmitter{m_clock.Clock()};
};

// Connect only queues the hello; it goes out on the first MainProcess.
TEST_F(TransmitterSlowTest, HelloCarriesTheRecordAndLeavesWithTheFirstFlush)
{
    m_server.SetScript(Silent());
    ASSERT_EQ(Connect(), CR_DONE);
    EXPECT_EQ(m_transmitter.GetState(), TS_WAIT_ANSWER);
    EXPECT_FALSE(m_server.WaitForFrame(1, 50ms)); // queued, not yet sent
    m_transmitter.MainProcess();
    const auto hello = m_server.WaitForFrame(1, 5s);
    ASSERT_TRUE(hello);
    // In the 56-byte record, the user name is in a 17-byte field at offset 2, the password in a
    // 15-byte field at offset 19, and the version at offset 45.
    ASSERT_EQ(hello->payload.size(), 56u);
    EXPECT_EQ(hello->payload[0], 16);
    EXPECT_EQ(hello->payload[1], 0);
    EXPECT_EQ(TestSupport::LoginRecord::TextAt(hello->payload, 2, 17), "player");
    EXPECT_EQ(TestSupport::LoginRecord::TextAt(hello->payload, 19, 15), "secret");
    EXPECT_EQ(hello->payload[45], 3); // the protocol version
}

TEST_F(TransmitterSlowTest, GrantedAnswerLeadsToConnectedWithTheConfirm)
{
    m_server.SetScript(Granting(0xA1B2C3D4, "Account7"));
    ASSERT_EQ(Connect(), CR_DONE);
    // The transmitter reaches TS_PRE_LOGIN on its own once the answer arrives. It then takes
    // exactly one step to TS_CONFIRM and one more to TS_CONNECTED.
    ASSERT_TRUE(StepUntilState(TS_PRE_LOGIN));
    EXPECT_EQ(m_transmitter.events, (std::vector<std::string>{"socket", "connect"}));
    m_transmitter.MainProcess();
    EXPECT_EQ(m_transmitter.GetState(), TS_CONFIRM);
    m_transmitter.MainProcess();
    EXPECT_EQ(m_transmitter.GetState(), TS_CONNECTED);
    EXPECT_TRUE(m_transmitter.Saw("ready"));
    EXPECT_EQ(m_transmitter.GetLoginValueReceived(), 0xA1B2C3D4u);
    EXPECT_EQ(m_transmitter.GetLoginRecord().GetUserName(), "Account7");

    const auto confirm = m_server.WaitForFrame(4, 5s);
    ASSERT_TRUE(confirm);
    // The confirm is the current login record, as updated by the answer, with byte 45 set to 1
    // instead of the 3 in the hello.
    Bytes expected(m_transmitter.GetLoginRecord().GetBytes(), m_transmitter.GetLoginRecord().GetBytes() + 56);
    expected[45] = 1;
    EXPECT_EQ(confirm->payload, expected);
}

TEST_F(TransmitterSlowTest, DeniedAnswersReportThePermissionTypeAndClose)
{
    // Each reason gets a fresh server and transmitter, so events from one case cannot leak into
    // the next.
    for (std::uint8_t reason : {2, 3, 5, 9, 20, 21, 22, 24, 33, 247})
    {
        FakePlatformServer server(Denying(reason));
        TestTransmitter transmitter(m_clock.Clock());
        transmitter.SetAddress("127.0.0.1", server.Port());
        ASSERT_EQ(transmitter.Connect(ConnectRecord{true, 3, 2, 3000, false}), CR_DONE);
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transmitter.MainProcess();
            return transmitter.Saw("disconnect");
        })) << int(reason);
        // A denied login never fires the connect hook; the events are exactly socket, the denial
        // and disconnect.
        EXPECT_EQ(
            transmitter.events, (std::vector<std::string>{"socket", "denied:" + std::to_string(reason), "disconnect"}))
            << Vl2::ToString(Vl2::PermissionType{reason});
        EXPECT_EQ(transmitter.GetLoginRecord().GetResult(), reason);
        EXPECT_EQ(transmitter.GetState(), TS_IDLE);
    }
}

TEST_F(TransmitterSlowTest, WrongFirstFrameIsAnUnknownUser)
{
    m_server.SetScript(AnsweringWithFrame(5));
    ASSERT_EQ(Connect(), CR_DONE);
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.Saw("disconnect"); }));
    // A wrong first frame is reported the same way as a denial with reason 2.
    EXPECT_EQ(m_transmitter.events, (std::vector<std::string>{"socket", "denied:2", "disconnect"}));
    EXPECT_EQ(m_transmitter.GetLoginRecord().GetResult(), 2);
}

TEST_F(TransmitterSlowTest, ShortAnswerIsRefusedWithoutLoggingIn)
{
    m_server.SetScript(Silent());
    ASSERT_EQ(Connect(), CR_DONE);
    ASSERT_TRUE(m_server.WaitForConnections(1, 5s));
    m_transmitter.MainProcess();
    // A 40-byte answer is shorter than the 56-byte record. It is refused, traced with its length,
    // and closed without the connect hook.
    m_server.Send(1, 1, Bytes(40, 1));
    TraceCapture trace;
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.Saw("disconnect"); }));
    EXPECT_FALSE(m_transmitter.Saw("connect"));
    EXPECT_TRUE(trace.Contains("Short login record"));
    EXPECT_TRUE(trace.Contains("  length: 40"));
}

TEST_F(TransmitterSlowTest, NoAnswerTimesOutAfter60Seconds)
{
    m_server.SetScript(Silent());
    ASSERT_EQ(Connect(), CR_DONE);
    TraceCapture trace;
    // One millisecond short of 60000 after the connect tick, the transmitter is still waiting.
    m_clock.Advance(59999);
    Settle();
    EXPECT_EQ(m_transmitter.GetState(), TS_WAIT_ANSWER);
    m_clock.Advance(1);
    m_transmitter.MainProcess();
    EXPECT_EQ(m_transmitter.GetState(), TS_TIMED_OUT);
    EXPECT_TRUE(trace.Contains("WARNING: VlLegacy::Transmitter::OnTimeout - Connection timeout"));
    EXPECT_TRUE(trace.Contains("  userName: player"));
    // Two more steps reach TS_IDLE and fire the disconnect hook. The timeout trace names the user
    // but never contains the password.
    m_transmitter.MainProcess(); // to 8
    m_transmitter.MainProcess(); // released at once
    EXPECT_EQ(m_transmitter.GetState(), TS_IDLE);
    EXPECT_TRUE(m_transmitter.Saw("disconnect"));
    EXPECT_FALSE(trace.Contains("secret"));
}

TEST_F(TransmitterSlowTest, InactivityLimitIs120SecondsOfSilenceInState4)
{
    ConnectAndLogIn();
    // Each frame that arrives restarts the 120-second limit. A frame after every 100 s also
    // reaches OnCommand as type 50.
    for (int i = 0; i < 4; ++i) // a frame every 100 s keeps it
    {
        if (i > 0)
            m_clock.Advance(100000);
        m_server.Send(1, 50, {});
        ASSERT_TRUE(StepUntil([&] { return m_transmitter.commands.size() == std::size_t(i + 1); }));
        EXPECT_EQ(m_transmitter.GetState(), TS_CONNECTED);
    }
    // With no frame for 119999 ms the connection holds; at 120000 it times out.
    m_clock.Advance(119999);
    Settle();
    EXPECT_EQ(m_transmitter.GetState(), TS_CONNECTED);
    m_clock.Advance(1);
    m_transmitter.MainProcess();
    EXPECT_EQ(m_transmitter.GetState(), TS_TIMED_OUT);
}

TEST_F(TransmitterSlowTest, KeepAliveEvery5000MsOfClockTime)
{
    ConnectAndLogIn();
    const std::uint64_t start = m_clock.Now();
    // At 4999 ms after login no keep-alive (type 2) has gone out yet.
    m_clock.Advance(4999);
    Settle(5);
    EXPECT_FALSE(m_server.WaitForFrame(2, 20ms));
    for (int i = 1; i <= 3; ++i)
    {
        m_clock.Advance(i == 1 ? 1 : 5000);
        // A due keep-alive takes two steps: the first queues it and the second sends it.
        m_transmitter.MainProcess(); // queued
        m_transmitter.MainProcess(); // sent
        ASSERT_TRUE(m_server.WaitForFrameCount(2, i, 5s)) << i;
    }
    std::vector<std::uint32_t> sentAt;
    for (const auto& frame : m_server.Frames())
        if (frame.type == 2)
            sentAt.push_back(TestSupport::LoginRecord::Uint32At(frame.payload, 0));
    EXPECT_EQ(sentAt, (std::vector<std::uint32_t>{
                          std::uint32_t(start + 5000), std::uint32_t(start + 10000), std::uint32_t(start + 15000)}));

    // Once disabled, no further keep-alive leaves, even after 20000 ms.
    m_transmitter.SetKeepAliveDisabled(true);
    m_clock.Advance(20000);
    Settle(5);
    EXPECT_FALSE(m_server.WaitForFrameCount(2, 4, 50ms));
}

TEST_F(TransmitterSlowTest, ServerKeepAlivesGiveTheDrift)
{
    m_server.SetScript(Silent());
    // The drift is measured from the clock value at Connect.
    ASSERT_EQ(Connect(), CR_DONE); // the connect tick is now
    ASSERT_TRUE(m_server.WaitForConnections(1, 5s));
    // before the answer: skipped, but counted
    m_clock.Advance(5300);
    m_server.SendKeepAlive(1);
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.GetKeepAliveDrift() != 0; }));
    EXPECT_EQ(m_transmitter.GetKeepAliveDrift(), 300);
    EXPECT_EQ(m_transmitter.GetState(), TS_WAIT_ANSWER);

    // At 9900 ms the nearest slot is 10000, so the drift is 9900 - 10000 = -100.
    m_clock.Advance(4600); // 9900 after the hello
    m_server.SendKeepAlive(1);
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.GetKeepAliveDrift() != 300; }));
    EXPECT_EQ(m_transmitter.GetKeepAliveDrift(), -100);
}

TEST_F(TransmitterSlowTest, FramesOfEverySizeRoundTripWithTheTransform)
{
    ConnectAndLogIn();
    // Sizes 0, 1 and 2560 cover an empty frame, one byte and the largest accepted payload. Each
    // goes both ways through the payload transform.
    for (std::size_t size : {0u, 1u, 2560u})
    {
        const Bytes payload = Pattern(size);
        ASSERT_EQ(m_transmitter.SendRawData(60, payload.data(), static_cast<std::uint32_t>(size)), CR_DONE);
        m_transmitter.MainProcess();
        m_server.Send(1, 61, payload);
    }
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.commands.size() == 3; }));
    ASSERT_TRUE(m_server.WaitForFrameCount(60, 3, 5s));
    std::vector<Bytes> received;
    for (const auto& frame : m_server.Frames())
        if (frame.type == 60)
            received.push_back(frame.payload);
    EXPECT_EQ(received, (std::vector<Bytes>{Pattern(0), Pattern(1), Pattern(2560)}));
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_transmitter.commands[i].first, 61);
        EXPECT_EQ(m_transmitter.commands[i].second, received[i]);
    }

    const Bytes tooLong = Pattern(2561);
    // One byte over the maximum is refused before anything is queued.
    EXPECT_EQ(m_transmitter.SendRawData(60, tooLong.data(), 2561), CR_REFUSED);

    Vl2::Command command(62, std::string("text"));
    m_transmitter.SendCommand(command);
    m_transmitter.MainProcess();
    const auto sent = m_server.WaitForFrame(62, 5s);
    ASSERT_TRUE(sent);
    // SendCommand writes the content as built: a 2-byte length 4, 0 followed by the text.
    EXPECT_EQ(sent->payload, (Bytes{4, 0, 't', 'e', 'x', 't'}));
}

TEST_F(TransmitterSlowTest, OversizedFrameFromTheServerClosesTheConnection)
{
    ConnectAndLogIn();
    TraceCapture trace;
    // The header is type 70 with length bytes 0x01 0x0A, which is little-endian 0x0A01 = 2561, one
    // over the maximum.
    m_server.SendRaw(1, {70, 0x01, 0x0A, 1, 2, 3}); // length 2561
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.Saw("disconnect"); }));
    // The overflow fires the socket error hook exactly once before the disconnect.
    EXPECT_EQ(std::count(m_transmitter.events.begin(), m_transmitter.events.end(), "socketError"), 1); // once
    EXPECT_TRUE(trace.Contains("Frame length overflow"));
    EXPECT_EQ(m_transmitter.GetState(), TS_IDLE);
}

TEST_F(TransmitterSlowTest, OnePacketPerStepByDefault)
{
    ConnectAndLogIn();
    // Both frames arrive in one write, so only the per-step packet limit decides how many are
    // handled in each step.
    Bytes both = Vl2Test::WireFrame(71, {1});
    const Bytes second = Vl2Test::WireFrame(72, {2});
    both.insert(both.end(), second.begin(), second.end());
    m_server.SendRaw(1, both);
    ASSERT_TRUE(StepUntil([&] { return !m_transmitter.commands.empty(); }));
    EXPECT_EQ(m_transmitter.commands.size(), 1u);
    m_transmitter.MainProcess();
    EXPECT_EQ(m_transmitter.commands.size(), 2u);

    // With a limit of 500, both frames of the next write are handled in the same step: the count
    // jumps from 2 straight to 4.
    m_transmitter.SetReceivePacketsPerStep(500);
    m_server.SendRaw(1, both);
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.commands.size() > 2; }));
    EXPECT_EQ(m_transmitter.commands.size(), 4u);
}

TEST_F(TransmitterSlowTest, RefusedCommandClosesTheConnection)
{
    ConnectAndLogIn();
    m_transmitter.acceptCommands = false;
    TraceCapture trace;
    m_server.Send(1, 73, {9, 9});
    // A refused command is traced with its type and length, and leaves TS_CONNECTED.
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.GetState() != TS_CONNECTED; }));
    EXPECT_TRUE(trace.Contains("WARNING: VlLegacy::Transmitter::StatusProcess - Invalid command"));
    EXPECT_TRUE(trace.Contains("  command: 73, length: 2"));
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.Saw("disconnect"); }));
    // A refused command closes normally, without the socket error hook.
    EXPECT_FALSE(m_transmitter.Saw("socketError"));
}

TEST_F(TransmitterSlowTest, LogoutReplacesTheRecordAndClosesGracefully)
{
    ConnectAndLogIn();
    Bytes record(m_transmitter.GetLoginRecord().GetBytes(), m_transmitter.GetLoginRecord().GetBytes() + 56);
    record[40] = 0x77;
    TraceCapture trace;
    // A type 4 frame from the server after login is taken as a logout. Its record, here with 0x77
    // at offset 40, replaces the client's login record.
    m_server.Send(1, 4, record);
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.Saw("disconnect"); }));
    EXPECT_EQ(m_transmitter.GetLoginRecord().GetLoginValue(), 0x77u);
    EXPECT_TRUE(trace.Contains("Receive LOGOUT command from server"));
    EXPECT_FALSE(m_transmitter.Saw("socketError"));
    // The client closes its end gracefully, with no socket error.
    EXPECT_TRUE(m_server.WaitForClientEnd(1, 5s));
}

TEST_F(TransmitterSlowTest, ServerCloseAndResetEndTheConnectionDifferently)
{
    struct Case
    {
        bool reset;
        bool socketError;
    };
    // Only a reset from the server fires the socket error hook; a normal close does not. Both
    // cases end in TS_IDLE.
    for (const Case c : {Case{false, false}, Case{true, true}})
    {
        FakePlatformServer server;
        TestTransmitter transmitter(m_clock.Clock());
        transmitter.SetAddress("127.0.0.1", server.Port());
        ASSERT_EQ(transmitter.Connect(ConnectRecord{true, 3, 2, 3000, false}), CR_DONE);
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transmitter.MainProcess();
            return transmitter.Saw("ready");
        }));
        ASSERT_TRUE(server.WaitForFrame(4, 5s));
        if (c.reset)
            server.Reset(1);
        else
            server.Close(1);
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transmitter.MainProcess();
            return transmitter.Saw("disconnect");
        })) << c.reset;
        EXPECT_EQ(transmitter.Saw("socketError"), c.socketError) << c.reset;
        EXPECT_EQ(transmitter.GetState(), TS_IDLE);
    }
}

TEST_F(TransmitterSlowTest, DiagnosticsTravelBothWays)
{
    PlatformScript script;
    script.echoDiagnostics = true;
    m_server.SetScript(script);
    ConnectAndLogIn();
    Vl2::DiagnosticInfo info{Vl2::DiagnosticInfo::GAME_INDEX, 5, {}};
    // SendDiagnostic appends the current clock value to the caller's info.
    m_transmitter.SendDiagnostic(info);
    ASSERT_EQ(info.ticks, std::vector<std::uint32_t>{std::uint32_t(m_clock.Now())});
    m_clock.Advance(7);
    ASSERT_TRUE(StepUntil([&] { return !m_transmitter.diagnostics.empty(); }));
    const Vl2::DiagnosticInfo& back = m_transmitter.diagnostics[0];
    EXPECT_EQ(back.type, 3);
    EXPECT_EQ(back.index, 5u);
    // The echo comes back with three ticks: the client's send tick, the server's tick and the
    // client's receive tick. The receive tick is the send tick + 7 because the clock moved 7 ms.
    ASSERT_EQ(back.ticks.size(), 3u); // sent, at the server, received
    EXPECT_EQ(back.ticks.front(), info.ticks.front());
    EXPECT_EQ(back.ticks.back(), info.ticks.front() + 7);

    // a malformed one is dropped, the connection stays
    TraceCapture trace;
    // This malformed diagnostic is dropped with a trace. The command of type 74 that follows shows
    // the connection kept working.
    m_server.Send(1, 8, {3, 1, 0});
    m_server.Send(1, 74, {});
    ASSERT_TRUE(StepUntil([&] { return !m_transmitter.commands.empty(); }));
    EXPECT_TRUE(trace.Contains("Invalid diagnostic"));
    EXPECT_EQ(m_transmitter.diagnostics.size(), 1u);
    EXPECT_EQ(m_transmitter.GetState(), TS_CONNECTED);
}

TEST_F(TransmitterSlowTest, SendingOutsideState4IsRefused)
{
    TraceCapture trace;
    // In TS_IDLE, SendCommand only traces the failed send with its result code, while SendRawData
    // returns CR_REFUSED.
    m_transmitter.SendCommand(Vl2::Command(9));
    EXPECT_TRUE(trace.Contains("WARNING: VlLegacy::Transmitter::SendCommand - SendData() failed"));
    EXPECT_TRUE(trace.Contains("  cmdType: 9, result: 3"));
    EXPECT_EQ(m_transmitter.SendRawData(9, nullptr, 0), CR_REFUSED);

    // Disconnect when idle only warns with the state and stays in TS_IDLE.
    m_transmitter.Disconnect();
    EXPECT_TRUE(trace.Contains("WARNING: VlLegacy::Transmitter::Disconnect - Not connecting or connected"));
    EXPECT_TRUE(trace.Contains("  State: 0"));
    EXPECT_EQ(m_transmitter.GetState(), TS_IDLE);
}

TEST_F(TransmitterSlowTest, GracefulCloseWaitsForTheServerOnlySoLong)
{
    PlatformScript script;
    // The server keeps its side open after the client ends, so the transmitter must give up on its
    // own.
    script.closeAfterClientEnd = false;
    m_server.SetScript(script);
    ConnectAndLogIn();
    m_transmitter.Disconnect();
    // Disconnect moves to TS_CLOSING at once. After the client's end has gone out, the state
    // settles in TS_CLOSED.
    EXPECT_EQ(m_transmitter.GetState(), TS_CLOSING);
    Settle();
    ASSERT_TRUE(m_server.WaitForClientEnd(1, 5s));
    Settle();
    EXPECT_EQ(m_transmitter.GetState(), TS_CLOSED); // the server keeps its side open
    TraceCapture trace;
    // At CloseTimeout - 1 ms the transmitter still waits; at exactly CloseTimeout it drops to
    // TS_IDLE and traces that the server never closed.
    m_clock.Advance(Transmitter::CloseTimeout - 1);
    Settle(3);
    EXPECT_EQ(m_transmitter.GetState(), TS_CLOSED);
    m_clock.Advance(1);
    m_transmitter.MainProcess();
    EXPECT_EQ(m_transmitter.GetState(), TS_IDLE);
    EXPECT_TRUE(m_transmitter.Saw("disconnect"));
    EXPECT_TRUE(trace.Contains("Server did not close the connection"));
}

TEST_F(TransmitterSlowTest, FailedConnectTracesTheAddress)
{
    m_transmitter.SetAddress("127.0.0.1", 1);
    for (bool quiet : {false, true})
    {
        TraceCapture trace;
        // The failed connect returns CR_REFUSED synchronously. The quiet flag lowers both trace
        // lines from info to verbose.
        EXPECT_EQ(m_transmitter.Connect(ConnectRecord{true, 3, 2, 1000, quiet}), CR_REFUSED);
        const std::int32_t level = quiet ? Orrin::Trace::LevelVerbose : Orrin::Trace::LevelInfo;
        EXPECT_EQ(trace.LevelOf(quiet ? "VERBOSE: VlLegacy::Transmitter::Connect - Connect to remote server failed"
                                      : "INFO: VlLegacy::Transmitter::Connect - Connect to remote server failed"),
            level);
        EXPECT_EQ(trace.LevelOf("  ip: 127.0.0.1, port: 1"), level);
        EXPECT_EQ(m_transmitter.GetState(), TS_IDLE);
    }
}

TEST_F(TransmitterSlowTest, ReconnectsWhenItsSubclassAllowsIt)
{
    m_server.SetScript(Granting(99));
    m_transmitter.reconnect = true;
    m_transmitter.SetReconnectInterval(3000);
    ConnectAndLogIn();
    m_server.Reset(1);
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.Saw("disconnect"); }));
    // With reconnecting enabled, a reset leads to TS_RECONNECT_WAIT instead of TS_IDLE.
    EXPECT_EQ(m_transmitter.GetState(), TS_RECONNECT_WAIT);
    m_clock.Advance(3000);
    Settle(3);
    // At exactly the interval nothing happens; only one more millisecond starts the reconnect, so
    // the interval must be strictly exceeded.
    EXPECT_EQ(m_server.ConnectionCount(), 1u); // not before more than the interval
    m_clock.Advance(1);
    m_transmitter.MainProcess();
    EXPECT_TRUE(m_transmitter.Saw("reconnected"));
    // A reconnect fires the reconnected hook and goes straight to TS_WAIT_ANSWER.
    EXPECT_EQ(m_transmitter.GetState(), TS_WAIT_ANSWER);
    ASSERT_TRUE(StepUntilState(TS_CONNECTED));
    // the second hello sends back what the server returned
    const auto hello = m_server.WaitForFrame(1, 5s, 2);
    ASSERT_TRUE(hello);
    EXPECT_EQ(TestSupport::LoginRecord::Uint32At(hello->payload, 40), 99u);
    EXPECT_EQ(hello->payload[45], 3);
}

TEST_F(TransmitterSlowTest, FailedConnectWaitsToRetryWhenReconnectingIsOn)
{
    const std::uint16_t port = m_server.Port();
    m_transmitter.reconnect = true;
    m_transmitter.SetReconnectInterval(1000);
    m_transmitter.SetAddress("127.0.0.1", 1);
    // A failed connect with reconnecting on still returns CR_REFUSED, but waits to retry instead
    // of going idle.
    EXPECT_EQ(Connect(), CR_REFUSED);
    EXPECT_EQ(m_transmitter.GetState(), TS_RECONNECT_WAIT);
    m_clock.Advance(1001);
    m_transmitter.MainProcess(); // still nobody there
    EXPECT_EQ(m_transmitter.GetState(), TS_RECONNECT_WAIT);
    m_transmitter.SetAddress("127.0.0.1", port);
    m_transmitter.MainProcess();
    // The failed retry restarted the interval, so fixing the address does not help until another
    // 1001 ms pass.
    EXPECT_EQ(m_transmitter.GetState(), TS_RECONNECT_WAIT); // the interval restarted
    m_clock.Advance(1001);
    m_transmitter.MainProcess();
    EXPECT_TRUE(m_transmitter.Saw("reconnected"));
    ASSERT_TRUE(StepUntilState(TS_CONNECTED));

    // With reconnecting off again, the server's close ends in TS_IDLE.
    m_transmitter.reconnect = false;
    m_server.Close(1);
    ASSERT_TRUE(StepUntil([&] { return m_transmitter.Saw("disconnect"); }));
    EXPECT_EQ(m_transmitter.GetState(), TS_IDLE);
}
}
