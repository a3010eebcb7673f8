/*
 * Drives a VlLoginTransceiver against an in-process fake platform server on loopback, calling
 * MainProcess in polling loops until a wanted state appears, then checking the frames the server
 * captured and the captured trace output. A manual clock stands in for time, so reconnect delays
 * only pass when a test advances it. The fixture builds the server from a script first, sets the
 * reply record and then connects. The tests cover the connect state machine, how each server
 * command is taken or dropped, how credentials are written into the hello frame, and that
 * credentials and record text never reach the trace.
 */
#include "TestHelpers.h"

#include "Orrin/Exception.h"
#include "TestSupport/FakePlatformServer.h"
#include "Vl2/VlLoginTransceiver.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using TestSupport::Bytes;
using TestSupport::FakePlatformServer;
using TestSupport::OutgoingFrame;
using TestSupport::PlatformScript;
using Vl2::VlLoginTransceiver;
using Vl2Test::ManualClock;
using Vl2Test::TraceCapture;
namespace BrandFrames = TestSupport::BrandFrames;
using namespace std::chrono_literals;

// Login value 5 and bytes 2 and 9 are chosen so the hello-frame checks can find them at offsets
// 40, 44 and 52.
Vl2::ConnectParameters LoginParameters(std::uint16_t port)
{
    Vl2::ConnectParameters parameters = Vl2Test::LoopbackParameters(port);
    parameters.loginValue = 5;
    parameters.loginByteA = 2;
    parameters.loginByteB = 9;
    return parameters;
}

// The transceiver sends this record back unchanged as the payload of frame 31, and the
// full-sequence test compares it byte for byte. Its text at offset 93 is also checked to stay out
// of the trace.
std::array<unsigned char, VlLoginTransceiver::ReplyRecordSize> ReplyRecord()
{
    std::array<unsigned char, VlLoginTransceiver::ReplyRecordSize> record{};
    record[0] = 1;
    record[4] = 0xEE; // from the verify-code server
    record[72] = 42;
    record[74] = record[75] = 1;
    std::memcpy(record.data() + 77, "1.2.3", 5);
    std::memcpy(record.data() + 93, "WD-778899", 9);
    return record;
}

// The handshake credentials differ from the client's own, so a test can tell whether the
// transceiver kept its credentials or took the server's.
PlatformScript BrandServer(std::vector<OutgoingFrame> afterReply)
{
    PlatformScript script = TestSupport::BrandLoginScript(std::move(afterReply));
    script.handshake.loginValue = 0x0BADF00D;
    script.handshake.userName = "ServerName";
    script.handshake.password = "ServerPass";
    return script;
}

class VlLoginTransceiverSlowTest : public ::testing::Test
{
protected:
    // Must run before Connect, because the parameters need the port the server listens on.
    void Serve(std::vector<OutgoingFrame> afterReply)
    {
        m_server = std::make_unique<FakePlatformServer>(BrandServer(std::move(afterReply)));
    }
    // The reply record has to be in place before Connect. The state is already CS_CONNECTING when
    // Connect returns, so the login itself only moves forward inside MainProcess.
    void Connect(const Vl2::ConnectParameters& parameters)
    {
        m_transceiver.SetReplyRecord(ReplyRecord());
        m_transceiver.Connect(parameters);
        ASSERT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECTING);
    }
    // Each poll runs one MainProcess pass before testing the condition, so progress is made only
    // while the condition is being awaited.
    bool StepUntil(const std::function<bool()>& condition)
    {
        return Vl2Test::Eventually([&] {
            m_transceiver.MainProcess();
            return condition();
        });
    }
    bool StepUntilState(std::int32_t state)
    {
        return StepUntil([&] { return m_transceiver.GetConnectState() == state; });
    }
    // Both the login result and the address command must have arrived; CS_CONNECTED alone is
    // reached earlier, as soon as the login result is in.
    bool StepUntilLoggedIn()
    {
        return StepUntil([&] { return m_transceiver.IsLoginResultReceived() && m_transceiver.IsAddressReceived(); });
    }

    // Declared first so it is destroyed last, after the transceiver that talks to it.
    std::unique_ptr<FakePlatformServer> m_server;
    ManualClock m_clock;
    // Relies on m_clock being declared above it, since members are initialised in declaration
    // order and the transceiver takes the clock at construction.
    VlLoginTransceiver m_transceiver{0, m_clock.Clock()};
};

TEST_F(VlLoginTransceiverSlowTest, FullSequenceToAddressReceivedAndBackToDisconnected)
{
    Serve({BrandFrames::LoginResult(0x1234), BrandFrames::Address("Velmora2", "10.1.2.3", 4321)});
    TraceCapture trace;
    Connect(LoginParameters(m_server->Port()));
    ASSERT_TRUE(StepUntilLoggedIn());
    EXPECT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECTED);

    const Vl2::ConnectParameters& result = m_transceiver.GetConnectParameters();
    EXPECT_EQ(result.loginValue, 0x1234u);
    EXPECT_EQ(result.loginEndpoint.ToString(), "10.1.2.3:4321");
    EXPECT_EQ(result.userName, "ServerName"); // login byte A is not 1
    EXPECT_EQ(result.password, "ServerPass");

    // Frame 1 is the hello. The user name sits in a 17-byte field at offset 2, and the login value
    // and login bytes come from LoginParameters.
    const auto hello = m_server->WaitForFrame(1, 5s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(TestSupport::LoginRecord::TextAt(hello->payload, 2, 17), "player");
    EXPECT_EQ(TestSupport::LoginRecord::Uint32At(hello->payload, 40), 5u);
    EXPECT_EQ(hello->payload[44], 2);
    EXPECT_EQ(hello->payload[45], 3);
    EXPECT_EQ(hello->payload[52], 9);
    const auto reply = m_server->WaitForFrame(31, 5s);
    ASSERT_TRUE(reply);
    const auto record = ReplyRecord();
    EXPECT_EQ(reply->payload, Bytes(record.begin(), record.end()));
    // The transceiver answers frame 12 with four zero bytes.
    const auto answer12 = m_server->WaitForFrame(12, 5s);
    ASSERT_TRUE(answer12);
    EXPECT_EQ(answer12->payload, Bytes(4, 0));

    // Disconnect does not finish on its own; MainProcess passes are needed to reach
    // CS_DISCONNECTED, and the server then sees the client close.
    m_transceiver.Disconnect();
    ASSERT_TRUE(StepUntilState(VlLoginTransceiver::CS_DISCONNECTED));
    EXPECT_TRUE(m_server->WaitForClientEnd(1, 5s));
    // Neither the client password, the server's password nor the reply-record text may appear
    // anywhere in the trace.
    EXPECT_FALSE(trace.Contains("pw-secret"));
    EXPECT_FALSE(trace.Contains("ServerPass"));
    EXPECT_FALSE(trace.Contains("WD-778899"));
}

TEST_F(VlLoginTransceiverSlowTest, LoginByteAOneKeepsTheGivenCredentials)
{
    Serve({BrandFrames::LoginResult(1), BrandFrames::Address("Velmora2", "10.1.2.3", 1)});
    Vl2::ConnectParameters parameters = LoginParameters(m_server->Port());
    parameters.loginByteA = 1;
    Connect(parameters);
    ASSERT_TRUE(StepUntilLoggedIn());
    // With login byte A equal to 1, the connect parameters keep the client's own credentials
    // instead of the handshake's.
    EXPECT_EQ(m_transceiver.GetConnectParameters().userName, "player");
    EXPECT_EQ(m_transceiver.GetConnectParameters().password, "pw-secret");
    // the base's record holds what the server answered
    EXPECT_EQ(m_transceiver.GetLoginRecord().GetUserName(), "ServerName");
}

// The first payload byte of the reply frame is the result code. A code of 9 is denied and marks
// the version as refused, 35 is denied with deny reason 30 and keeps its text, 5 is denied and
// drops its text, and 1 logs in.
TEST_F(VlLoginTransceiverSlowTest, ResultCommandOutcomes)
{
    struct Case
    {
        OutgoingFrame frame;
        std::int32_t state;
        std::int32_t denyReason;
        bool versionRefused;
        bool loginResult;
        std::string message;
    };
    const Case cases[] = {
        {BrandFrames::Reply(9), VlLoginTransceiver::CS_DENIED, 9, true, false, ""},
        {BrandFrames::Reply(35, "Closed for maintenance"), VlLoginTransceiver::CS_DENIED, 30, false, false,
            "Closed for maintenance"},
        {BrandFrames::Reply(5, "ignored"), VlLoginTransceiver::CS_DENIED, 5, false, false, ""},
        {BrandFrames::Reply(1, "welcome"), VlLoginTransceiver::CS_CONNECTED, 0, false, true, ""},
    };
    for (const Case& c : cases)
    {
        FakePlatformServer server(BrandServer({c.frame}));
        VlLoginTransceiver transceiver(0, m_clock.Clock());
        transceiver.Connect(LoginParameters(server.Port()));
        // Used only to label failed expectations.
        const int result = c.frame.payload[0];
        // Stops on either outcome, since a successful reply is not followed by an address here.
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transceiver.MainProcess();
            return transceiver.GetConnectState() == VlLoginTransceiver::CS_DENIED ||
                   transceiver.IsLoginResultReceived();
        })) << result;
        EXPECT_EQ(transceiver.GetConnectState(), c.state) << result;
        EXPECT_EQ(transceiver.GetDenyReason(), c.denyReason) << result;
        EXPECT_EQ(transceiver.IsVersionRefused(), c.versionRefused) << result;
        EXPECT_EQ(transceiver.IsLoginResultReceived(), c.loginResult) << result;
        EXPECT_EQ(transceiver.GetResultMessage(), c.message) << result;
        if (c.loginResult)
        {
            // The login value comes from the server handshake, not from the client's 5.
            EXPECT_EQ(transceiver.GetConnectParameters().loginValue, 0x0BADF00Du); // from the answer
            // On success the reply text is kept as the command 31 text, not as the result message.
            EXPECT_EQ(transceiver.GetCommand31Text(), "welcome");
        }
    }
}

// A denial during the handshake is traced with the user name, the reason printed by ToString (so
// 23 shows as unknown) and the remote endpoint.
TEST_F(VlLoginTransceiverSlowTest, DeniedHandshakeTracesTheReasonByName)
{
    struct Case
    {
        std::uint8_t reason;
        const char* name;
    };
    const Case cases[] = {
        {2, "PERMISSION_TYPE_UNKNOWN_USER"},
        {9, "PERMISSION_TYPE_VERSION_FAILED"},
        {10, "PERMISSION_TYPE_ACCOUNT_DISABLE"},
        {21, "PERMISSION_TYPE_USER_IP_IS_NOT_ALLOWED"},
        {33, "PERMISSION_TYPE_RELOGIN_TOO_FAST"},
        {23, "23 (unknown value)"},
    };
    for (const Case& c : cases)
    {
        PlatformScript script;
        script.handshake.kind = TestSupport::PlatformHandshake::Kind::Deny;
        script.handshake.denyReason = c.reason;
        FakePlatformServer server(script);
        VlLoginTransceiver transceiver(0, m_clock.Clock());
        TraceCapture trace;
        transceiver.Connect(LoginParameters(server.Port()));
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transceiver.MainProcess();
            return transceiver.GetConnectState() == VlLoginTransceiver::CS_DENIED;
        })) << c.name;
        EXPECT_EQ(transceiver.GetDenyReason(), c.reason);
        EXPECT_TRUE(trace.Contains("INFO: Vl2::VlLoginTransceiver::OnAccessDenied"));
        EXPECT_TRUE(trace.Contains(std::string("  userName: player, permissionType: ") + c.name)) << trace.All();
        EXPECT_TRUE(trace.Contains("  remote IP: 127.0.0.1:" + std::to_string(server.Port())));
        // the connection ends; the refusal stays readable
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transceiver.MainProcess();
            return transceiver.GetState() == VlLegacy::TS_IDLE;
        }));
        EXPECT_EQ(transceiver.GetConnectState(), VlLoginTransceiver::CS_DENIED);
    }
}

// An address command is taken only when its name matches exactly, so a plain prefix fails. The
// address must be a strict dotted quad: four parts of 0 to 255, no leading zeros, spaces, empty
// parts or host names, and a 0 byte inside the field.
TEST_F(VlLoginTransceiverSlowTest, AddressCommandIsTakenOnlyWhenNamedAndWellFormed)
{
    struct Case
    {
        const char* name;
        const char* address;
        bool taken;
    };
    const Case cases[] = {
        {"Velmora2", "192.168.0.1", true}, {"Other", "192.168.0.1", false}, {"Velmora", "192.168.0.1", false},
        {"Velmora2", "1.2.3", false}, {"Velmora2", "1.2.3.4.5", false}, {"Velmora2", "1.2.3.256", false},
        {"Velmora2", "01.2.3.4", false}, {"Velmora2", " 1.2.3.4", false}, {"Velmora2", "1..2.3.4", false},
        {"Velmora2", "host.example", false},
        {"Velmora2", "1.2.3.4.5.6.7.8.9", false}, // fills the whole field, no 0 byte
    };
    for (const Case& c : cases)
    {
        FakePlatformServer server(BrandServer({BrandFrames::Address(c.name, c.address, 80)}));
        VlLoginTransceiver transceiver(0, m_clock.Clock());
        transceiver.Connect(LoginParameters(server.Port()));
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transceiver.MainProcess();
            // The three frames show that the handshake and reply have finished before the address
            // is judged.
            return server.Frames().size() >= 3; // hello, confirm, reply
        }));
        // A rejection cannot be waited for, so 30 more passes with 1 ms sleeps give the address
        // frame time to be handled before the check.
        for (int i = 0; i < 30; ++i)
        {
            transceiver.MainProcess();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(transceiver.IsAddressReceived(), c.taken) << c.name << " " << c.address;
        // When the address is rejected, the endpoint stays at the loopback address used to
        // connect.
        if (c.taken)
            EXPECT_EQ(transceiver.GetConnectParameters().loginEndpoint.ToString(), std::string(c.address) + ":80");
        else
            EXPECT_EQ(transceiver.GetConnectParameters().loginEndpoint.ToString(),
                "127.0.0.1:" + std::to_string(server.Port()));
    }
}

// Frames 11 and 15 are too short at 43 and 49 bytes, and frame 31 is empty. Each is traced with
// its type and length and then dropped, and the login result and address that follow are still
// taken.
TEST_F(VlLoginTransceiverSlowTest, ShortCommandsAreDroppedAndTheLoginGoesOn)
{
    Serve({{11, Bytes(43, 0)}, {15, Bytes(49, 0)}, {31, {}}, BrandFrames::LoginResult(77),
        BrandFrames::Address("Velmora2", "10.0.0.1", 2)});
    TraceCapture trace;
    Connect(LoginParameters(m_server->Port()));
    ASSERT_TRUE(StepUntilLoggedIn());
    EXPECT_EQ(m_transceiver.GetConnectParameters().loginValue, 77u);
    EXPECT_TRUE(trace.Contains("  commandType: 11, length: 43"));
    EXPECT_TRUE(trace.Contains("  commandType: 15, length: 49"));
    EXPECT_TRUE(trace.Contains("  commandType: 31, length: 0"));
    EXPECT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECTED);
}

// Uses its own transceiver so that the first constructor argument is 7. The notice text is stored
// as UTF-16, and the 76-byte frame 30 reply carries 1 in byte 0 and that 7 in byte 72.
TEST_F(VlLoginTransceiverSlowTest, NoticeTextAndShortReply)
{
    Serve({BrandFrames::Notice("Server notice")});
    VlLoginTransceiver transceiver(7, m_clock.Clock());
    transceiver.Connect(LoginParameters(m_server->Port()));
    ASSERT_TRUE(Vl2Test::Eventually([&] {
        transceiver.MainProcess();
        return !transceiver.GetCommand30Text().empty();
    }));
    EXPECT_EQ(transceiver.GetCommand30Text(), u"Server notice");
    const auto reply = m_server->WaitForFrame(30, 5s);
    ASSERT_TRUE(reply);
    Bytes expected(76, 0);
    expected[0] = 1;
    expected[72] = 7;
    EXPECT_EQ(reply->payload, expected);
}

// After the login result but before the address, a close, a reset or a logout from the server all
// end in CS_CONNECT_FAILED instead of leaving the transceiver connected.
TEST_F(VlLoginTransceiverSlowTest, ConnectionLostBeforeTheResultsIsAFailure)
{
    enum class Loss
    {
        Close,
        Reset,
        Logout,
    };
    for (Loss loss : {Loss::Close, Loss::Reset, Loss::Logout})
    {
        // only the login result arrives; the address never does
        FakePlatformServer server(BrandServer({BrandFrames::LoginResult(3)}));
        VlLoginTransceiver transceiver(0, m_clock.Clock());
        transceiver.Connect(LoginParameters(server.Port()));
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transceiver.MainProcess();
            return transceiver.IsLoginResultReceived();
        }));
        if (loss == Loss::Close)
            server.Close(1);
        else if (loss == Loss::Reset)
            server.Reset(1);
        else
            server.SendLogout(1);
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            transceiver.MainProcess();
            return transceiver.GetConnectState() != VlLoginTransceiver::CS_CONNECTED;
        })) << int(loss);
        EXPECT_EQ(transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECT_FAILED) << int(loss);
    }
}

TEST_F(VlLoginTransceiverSlowTest, ConnectOnlyFromInitialOrDisconnected)
{
    Serve({BrandFrames::LoginResult(1), BrandFrames::Address("Velmora2", "10.1.2.3", 1)});
    Connect(LoginParameters(m_server->Port()));
    // Both connect entry points check the state first and throw Orrin::Exception while a connect
    // is in progress, so port 1 is never used and the state stays CS_CONNECTING.
    for (bool external : {false, true})
    {
        try
        {
            external ? m_transceiver.FacebookConnect(LoginParameters(1)) : m_transceiver.Connect(LoginParameters(1));
            ADD_FAILURE() << "no exception";
        }
        catch (const Orrin::Exception& e)
        {
            EXPECT_EQ(e.GetMessage(),
                "Check failed \"( CS_INITIAL == m_connectState ) || ( CS_DISCONNECTED == m_connectState )\"");
            EXPECT_EQ(e.GetFunction(),
                external ? "Vl2::VlLoginTransceiver::FacebookConnect" : "Vl2::VlLoginTransceiver::Connect");
        }
        EXPECT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECTING);
    }

    // Once CS_DISCONNECTED is reached, Connect is accepted again and the same server serves the
    // second login.
    ASSERT_TRUE(StepUntilLoggedIn());
    m_transceiver.Disconnect();
    ASSERT_TRUE(StepUntilState(VlLoginTransceiver::CS_DISCONNECTED));
    m_transceiver.Connect(LoginParameters(m_server->Port()));
    EXPECT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECTING);
    ASSERT_TRUE(StepUntilState(VlLoginTransceiver::CS_CONNECTED));
}

TEST_F(VlLoginTransceiverSlowTest, LongCredentialsAreCutWithoutShowingThePassword)
{
    // An empty script is enough here, because only the hello frame is inspected.
    m_server = std::make_unique<FakePlatformServer>(PlatformScript{});
    Vl2::ConnectParameters parameters = LoginParameters(m_server->Port());
    parameters.userName = "abcdefghijklmnopqrst";
    parameters.password = "0123456789secret!";
    TraceCapture trace;
    m_transceiver.Connect(parameters);
    m_transceiver.MainProcess();
    const auto hello = m_server->WaitForFrame(1, 5s);
    ASSERT_TRUE(hello);
    // A 20-character user name is cut to 16 so the 17-byte field at offset 2 ends with a 0 at
    // offset 2 + 16 = 18. The 17-character password is cut to 14 in the 15-byte field at offset
    // 19.
    EXPECT_EQ(TestSupport::LoginRecord::TextAt(hello->payload, 2, 17), "abcdefghijklmnop");
    EXPECT_EQ(hello->payload[18], 0);
    EXPECT_EQ(TestSupport::LoginRecord::TextAt(hello->payload, 19, 15), "0123456789secr");
    // The overrun is traced with the user name shown, but neither the password nor its cut prefix
    // may appear.
    EXPECT_TRUE(trace.Contains("String length overrun the buffer size"));
    EXPECT_TRUE(trace.Contains("abcdefghijklmnopqrst"));
    EXPECT_FALSE(trace.Contains("0123456789secret!"));
    EXPECT_FALSE(trace.Contains("secr"));
}

// The external connect copies the identifier over the 33 bytes from offset 2 through 34, across
// both credential fields. A 32-character identifier leaves only byte 34 zero, and a 10-character
// one leaves 23 zero bytes.
TEST_F(VlLoginTransceiverSlowTest, ExternalAccountFillsTheUserNameAndPasswordSpan)
{
    for (const std::string& identifier : {std::string(32, 'F'), std::string("1234567890")})
    {
        FakePlatformServer server{PlatformScript{}};
        VlLoginTransceiver transceiver(0, m_clock.Clock());
        Vl2::ConnectParameters parameters = LoginParameters(server.Port());
        parameters.userName = identifier;
        transceiver.FacebookConnect(parameters);
        transceiver.MainProcess();
        const auto hello = server.WaitForFrame(1, 5s);
        ASSERT_TRUE(hello);
        Bytes span(hello->payload.begin() + 2, hello->payload.begin() + 35);
        Bytes expected(33, 0);
        std::copy(identifier.begin(), identifier.end(), expected.begin());
        EXPECT_EQ(span, expected) << identifier;
        // The login value at offset 40 is 0 even though the parameters carry 5.
        EXPECT_EQ(TestSupport::LoginRecord::Uint32At(hello->payload, 40), 0u);
    }
}

TEST_F(VlLoginTransceiverSlowTest, ReconnectsAfterALostConnectUntilRetriesRunOut)
{
    // The first connection is reset before the answer; the retry logs in.
    PlatformScript script = BrandServer({BrandFrames::LoginResult(1), BrandFrames::Address("Velmora2", "10.1.2.3", 1)});
    // With a silent handshake the server receives the hello but never answers, so the reset below
    // hits an unfinished connect.
    script.handshake.kind = TestSupport::PlatformHandshake::Kind::Silence;
    m_server = std::make_unique<FakePlatformServer>(script);
    Vl2::ConnectParameters parameters = LoginParameters(m_server->Port());
    parameters.maxReconnectRetries = 2;
    parameters.reconnectDelay = 1000;
    Connect(parameters);
    ASSERT_TRUE(StepUntil([&] { return !m_server->Frames().empty(); }));
    // The script is swapped before the reset so that the retried connection is answered normally.
    m_server->SetScript(BrandServer({BrandFrames::LoginResult(1), BrandFrames::Address("Velmora2", "10.1.2.3", 1)}));
    m_server->Reset(1);
    ASSERT_TRUE(StepUntilState(VlLoginTransceiver::CS_CONNECT_FAILED));
    // The failure leaves the transceiver waiting to reconnect rather than idle.
    EXPECT_EQ(m_transceiver.GetState(), VlLegacy::TS_RECONNECT_WAIT);
    // 1001 ms is just past the 1000 ms delay, so the next pass starts attempt 2.
    m_clock.Advance(1001);
    ASSERT_TRUE(StepUntilState(VlLoginTransceiver::CS_CONNECTING));
    ASSERT_TRUE(StepUntilLoggedIn());
    // Two connections show that exactly one retry was made.
    EXPECT_EQ(m_server->ConnectionCount(), 2u);
}

TEST_F(VlLoginTransceiverSlowTest, RetriesStopAtTheLimit)
{
    Vl2::ConnectParameters parameters = LoginParameters(1); // nobody listens
    parameters.maxReconnectRetries = 2;
    parameters.reconnectDelay = 500;
    // With nothing listening on port 1, the attempt fails inside Connect itself, so the state is
    // CS_CONNECT_FAILED right away.
    m_transceiver.Connect(parameters); // attempt 1
    EXPECT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECT_FAILED);
    EXPECT_EQ(m_transceiver.GetState(), VlLegacy::TS_RECONNECT_WAIT);
    // Each advance of 501 ms passes the 500 ms delay, so the next MainProcess pass makes one new
    // attempt.
    m_clock.Advance(501);
    m_transceiver.MainProcess(); // attempt 2
    EXPECT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_CONNECT_FAILED);
    m_clock.Advance(501);
    m_transceiver.MainProcess(); // attempt 3, the last
    // Two retries allow 1 + 2 = 3 attempts, so the third failure gives CS_RETRIES_EXHAUSTED
    // instead of CS_CONNECT_FAILED.
    EXPECT_EQ(m_transceiver.GetConnectState(), VlLoginTransceiver::CS_RETRIES_EXHAUSTED);
    m_transceiver.MainProcess();
    EXPECT_EQ(m_transceiver.GetState(), VlLegacy::TS_IDLE);
    // Once idle, even a long clock advance starts no further attempt.
    m_clock.Advance(5000);
    m_transceiver.MainProcess();
    EXPECT_EQ(m_transceiver.GetState(), VlLegacy::TS_IDLE);
}
}
