/*
 * Drives a Connector against a raw loopback listener, then checks the bytes on the wire,
 * buffer-pool counts, result codes and trace lines. The test makes every step itself: SendData
 * only queues frames into pooled send buffers and FlushData writes them; ReceivePacket only moves
 * socket bytes into receive buffers and GetFrame hands out one complete frame per call. Time comes
 * from a ManualClock given to the connector. The transient-error run, the flow window and the
 * connect time-out therefore move only when a test calls Advance or ResetFlowWindow.
 */
#include "TestHelpers.h"

#include "TestSupport/FakePlatformServer.h"
#include "VlLegacy/Connector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <random>
#include <thread>

namespace
{
using namespace VlLegacy;
using Vl2Test::ManualClock;
using Vl2Test::RawListener;
using Vl2Test::TraceCapture;
using Bytes = std::vector<unsigned char>;

// Byte i is i * 7 + seed, cut to a byte. For example, size 3 with seed 1 gives 1, 8, 15. A payload
// that arrives shifted, cut or mixed with another frame's bytes therefore differs from its
// expected copy, and frames built with different seeds differ from each other.
Bytes Pattern(std::size_t size, unsigned seed = 1)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + seed);
    return bytes;
}

// Reads until a frame (or an end) comes out of the connector.
std::uint32_t PumpFrame(Connector& connector, FrameBuffer& frame)
{
    // The start value matters because a loop that times out returns it unchanged, so the caller's
    // CR_DONE check fails instead of reading a stale result.
    std::uint32_t result = CR_REFUSED;
    Vl2Test::Eventually([&] {
        // ReceivePacket never blocks here, so each round reads what has arrived so far and asks
        // GetFrame again.
        connector.ReceivePacket();
        result = connector.GetFrame(frame);
        // CR_REFUSED means no whole frame is buffered yet. Any other code ends the loop and is
        // returned: CR_DONE, CR_PEER_CLOSED or CR_CONNECTION_LOST.
        return result != CR_REFUSED;
    });
    return result;
}

Bytes PayloadOf(const FrameBuffer& frame)
{
    // The frame buffer holds the type at byte 0, a little-endian 16-bit length at bytes 1 and 2,
    // and the payload from byte 3. For example, bytes 0x2C and 0x01 give 44 + 256 = 300.
    const std::size_t length = frame[1] | (frame[2] << 8);
    return Bytes(frame.begin() + 3, frame.begin() + 3 + static_cast<std::ptrdiff_t>(length));
}

// Members are built in declaration order, so the clock exists before the connector that takes it,
// and the connector is destroyed before the clock and the listener.
class ConnectorSlowTest : public ::testing::Test
{
protected:
    // Starts the connector against the raw listener and answers the peer's end.
    int Connect(std::int32_t buffers = 2, bool transform = true)
    {
        // The buffers argument counts units of ten pool buffers: 1 gives 10, 2 gives 20 and 30
        // gives 300, as the free counts in the tests below show. The fourth argument turns the
        // frame transform on or off, and 3000 is the connect time-out in ms on the manual clock.
        EXPECT_EQ(m_connector.Start("127.0.0.1", m_listener.Port(), buffers, transform, 3000, false), CR_DONE);
        // The accepted socket is the raw peer: the test writes wire bytes into it and reads what
        // the connector flushed.
        return m_listener.Accept();
    }

    ManualClock m_clock;
    RawListener m_listener;
    Connector m_connector{m_clock.Clock()};
};

TEST_F(ConnectorSlowTest, QueuedFramesLeaveTransformedWithTheFlush)
{
    const int peer = Connect();
    const Bytes payload = Pattern(10);
    ASSERT_EQ(m_connector.SendData(9, payload.data(), 10), CR_DONE);
    ASSERT_EQ(m_connector.SendData(2, nullptr, 0), CR_DONE);
    // Both frames sit in send buffers until the flush, so 50 ms of listening returns no bytes.
    EXPECT_TRUE(Vl2Test::ReceiveBytes(peer, 1, std::chrono::milliseconds(50)).empty()); // nothing before the flush

    ASSERT_EQ(m_connector.FlushData(false), CR_DONE);
    // The helper's default form must match the transformed frames the connector was started to
    // send. The two frames are expected back to back, in the order they were queued.
    Bytes expected = Vl2Test::WireFrame(9, payload);
    const Bytes keepAlive = Vl2Test::WireFrame(2, {});
    expected.insert(expected.end(), keepAlive.begin(), keepAlive.end());
    EXPECT_EQ(Vl2Test::ReceiveBytes(peer, expected.size()), expected);
}

TEST_F(ConnectorSlowTest, FlushThatFillsTheSocketResumesWhereItStopped)
{
    // Thirty units give 300 buffers, enough to queue 250 frames of nearly full size.
    const int peer = Connect(30);
    Bytes expected;
    for (int i = 0; i < 250; ++i)
    {
        // Each payload is i bytes shorter than the maximum, so frame ends fall at different
        // offsets and the point where the socket fills lands inside some frame.
        const Bytes payload = Pattern(MaxFramePayload - static_cast<std::size_t>(i), static_cast<unsigned>(i));
        ASSERT_EQ(m_connector.SendData(
                      static_cast<std::uint8_t>(i + 1), payload.data(), static_cast<std::uint32_t>(payload.size())),
            CR_DONE);
        const Bytes frame = Vl2Test::WireFrame(static_cast<std::uint8_t>(i + 1), payload);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    // Flow control is switched off, so only a full socket can stop this flush.
    EXPECT_TRUE(m_connector.SetFlowControl(false, 1024000));
    // About 640 KB is queued and the peer reads none of it. The kernel's buffers fill partway and
    // the flush returns CR_NOTHING_NOW with the rest still queued.
    EXPECT_EQ(m_connector.FlushData(false), CR_NOTHING_NOW); // the peer reads nothing yet: full

    Bytes received;
    // The reader runs on its own thread because the peer must drain while the main thread keeps
    // flushing.
    std::thread reader([&] { received = Vl2Test::ReceiveBytes(peer, expected.size(), std::chrono::seconds(10)); });
    // Each later flush must go on from the exact byte where the last one stopped. Byte-for-byte
    // equality below proves that nothing was repeated or skipped.
    EXPECT_TRUE(Vl2Test::Eventually([&] { return m_connector.FlushData(false) == CR_DONE; }));
    reader.join();
    EXPECT_TRUE(received == expected);
    // Every send buffer returns to the pool once its bytes are written: all 300 of the 30 units.
    EXPECT_EQ(m_connector.GetBufferPool()->GetFreeCount(), 300);
}

TEST_F(ConnectorSlowTest, SendDataRefusals)
{
    Connect(1);
    TraceCapture trace;
    const Bytes big = Pattern(MaxFramePayload + 1);
    // Type 0 with no payload is refused before any buffer is taken. Type 2 with no payload
    // (earlier test) and type 0 with one byte are both accepted.
    EXPECT_EQ(m_connector.SendData(0, nullptr, 0), CR_REFUSED);
    EXPECT_FALSE(trace.Contains("WARNING")); // silently
    EXPECT_EQ(m_connector.GetBufferPool()->GetFreeCount(), 10);
    EXPECT_EQ(m_connector.SendData(0, big.data(), 1), CR_DONE);

    // MaxFramePayload is the largest accepted payload. One byte more, 2561, is refused and traced
    // with its type and length.
    EXPECT_EQ(m_connector.SendData(5, big.data(), MaxFramePayload + 1), CR_REFUSED);
    EXPECT_TRUE(trace.Contains("WARNING: VlLegacy::Connector::SendData - Command length overflow"));
    EXPECT_TRUE(trace.Contains("  cmdType: 5, length: 2561"));
    EXPECT_EQ(m_connector.SendData(5, big.data(), MaxFramePayload), CR_DONE);
}

TEST_F(ConnectorSlowTest, FramesShareSendBuffersUpTo2560Bytes)
{
    Connect(1); // 10 buffers
    // A 1200-byte payload makes a 1203-byte frame. Two frames (2406 bytes) share one send buffer,
    // and the third does not fit, so it takes a second buffer: 10 free, then 9, then 8.
    const Bytes payload = Pattern(1200);
    const SocketBufferPool& pool = *m_connector.GetBufferPool();
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 1200), CR_DONE);
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 1200), CR_DONE);
    EXPECT_EQ(pool.GetFreeCount(), 9);
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 1200), CR_DONE);
    EXPECT_EQ(pool.GetFreeCount(), 8);
    // Flushing returns both partly filled buffers to the pool.
    ASSERT_EQ(m_connector.FlushData(false), CR_DONE);
    EXPECT_EQ(pool.GetFreeCount(), 10);
}

TEST_F(ConnectorSlowTest, ExhaustedPoolRefusesWithTrace)
{
    Connect(1);
    const Bytes payload = Pattern(MaxFramePayload);
    // Ten full-size frames take one buffer each, so the pool of ten is empty and even a 1-byte
    // frame finds no room.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(m_connector.SendData(3, payload.data(), MaxFramePayload), CR_DONE);
    TraceCapture trace;
    EXPECT_EQ(m_connector.SendData(3, payload.data(), 1), CR_REFUSED);
    // Two trace lines describe one refusal: the buffer search's and SendData's, the latter naming
    // the command type.
    EXPECT_TRUE(trace.Contains("VlLegacy::Connector::FindAvailableBuffer()-> No empty send buffer"));
    EXPECT_TRUE(trace.Contains("WARNING: VlLegacy::Connector::SendData - Out of socket buffers"));
    EXPECT_TRUE(trace.Contains("  cmdType: 3"));
}

TEST_F(ConnectorSlowTest, FrameSplitAcrossReadsComesOutWhole)
{
    const int peer = Connect();
    const Bytes frame = Vl2Test::WireFrame(7, Pattern(300));
    FrameBuffer out{};
    // Only two header bytes are sent, not enough to know the frame's length.
    Vl2Test::SendAll(peer, Bytes(frame.begin(), frame.begin() + 2)); // half a header
    // The loop waits until ReceivePacket reports CR_NOTHING_NOW, the sign that it took the two
    // bytes and found nothing more.
    ASSERT_TRUE(Vl2Test::Eventually([&] { return m_connector.ReceivePacket() == CR_NOTHING_NOW; }));
    // The sleeps give the sent bytes time to arrive, because ReceivePacket does not wait for data.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_connector.ReceivePacket();
    EXPECT_EQ(m_connector.GetFrame(out), CR_REFUSED);
    Vl2Test::SendAll(peer, Bytes(frame.begin() + 2, frame.begin() + 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_connector.ReceivePacket();
    // With 100 of the 303 bytes buffered, the frame is still not handed out.
    EXPECT_EQ(m_connector.GetFrame(out), CR_REFUSED);
    Vl2Test::SendAll(peer, Bytes(frame.begin() + 100, frame.end()));
    ASSERT_EQ(PumpFrame(m_connector, out), CR_DONE);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(PayloadOf(out), Pattern(300));
    // The connector writes a zero byte right after the payload in the frame buffer.
    EXPECT_EQ(out[3 + 300], 0); // terminated
}

TEST_F(ConnectorSlowTest, LongStreamOfMixedFramesCrossesBufferEndsIntact)
{
    // Frames of every size in one burst: many end up cut at the end of a full
    // receive buffer and must move whole into the next one.
    const int peer = Connect(2);
    // A fixed seed makes the random sizes, and so any failure, repeat from run to run.
    std::mt19937 random(7);
    std::vector<Bytes> sent;
    Bytes stream;
    for (int i = 0; i < 300; ++i)
    {
        // Every tenth frame is full size; the others take any size from 0 to MaxFramePayload.
        const std::size_t size = i % 10 == 0 ? MaxFramePayload : random() % (MaxFramePayload + 1);
        sent.push_back(Pattern(size, static_cast<unsigned>(i)));
        // Types run from 1 to 250, never 0, and the check below recomputes them from the index.
        const Bytes frame = Vl2Test::WireFrame(static_cast<std::uint8_t>(i % 250 + 1), sent.back());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The stream is far larger than a socket holds unread, so it is written on its own thread
    // while the main thread reads frames out.
    std::thread writer([&] { Vl2Test::SendAll(peer, stream); });
    FrameBuffer out{};
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        ASSERT_EQ(PumpFrame(m_connector, out), CR_DONE) << i;
        EXPECT_EQ(out[0], i % 250 + 1);
        ASSERT_EQ(PayloadOf(out), sent[i]) << i;
    }
    writer.join();
    // After the last frame is handed out, all 20 buffers of the two units are free again, so none
    // was kept by a frame that crossed a buffer end.
    EXPECT_EQ(m_connector.GetBufferPool()->GetFreeCount(), 20);
}

TEST_F(ConnectorSlowTest, ServerCloseHandsOutWhatArrivedThenReportsTheClose)
{
    const int peer = Connect();
    Bytes stream = Vl2Test::WireFrame(4, Pattern(5));
    const Bytes second = Vl2Test::WireFrame(6, {});
    stream.insert(stream.end(), second.begin(), second.end());
    const Bytes cut = Vl2Test::WireFrame(8, Pattern(50));
    // Only 20 bytes of the third frame are sent, so it can never complete.
    stream.insert(stream.end(), cut.begin(), cut.begin() + 20); // never completes
    Vl2Test::SendAll(peer, stream);
    ::shutdown(peer, SHUT_WR);

    // Once the server's end is read, ReceivePacket answers CR_REFUSED.
    ASSERT_TRUE(Vl2Test::Eventually([&] { return m_connector.ReceivePacket() == CR_REFUSED; }));
    EXPECT_TRUE(m_connector.IsPeerClosed());
    FrameBuffer out{};
    // The two whole frames are still handed out after the close, in order.
    EXPECT_EQ(m_connector.GetFrame(out), CR_DONE);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(m_connector.GetFrame(out), CR_DONE);
    EXPECT_EQ(out[0], 6);
    // The cut frame is dropped and GetFrame reports the close instead. ReceivePacket keeps
    // refusing after that.
    EXPECT_EQ(m_connector.GetFrame(out), CR_PEER_CLOSED);
    EXPECT_EQ(m_connector.ReceivePacket(), CR_REFUSED);
}

TEST_F(ConnectorSlowTest, OversizedLengthIsAProtocolErrorWherever)
{
    struct Case
    {
        const char* name;
        // A frame with a 997-byte payload is 1000 bytes on the wire.
        std::size_t framesBefore; // whole frames of 1000 bytes before the bad header
    };
    // At the start the handing out finds it; after two frames it sits across
    // the end of a full receive buffer, where the reading finds it.
    for (const Case& c : {Case{"first", 0}, Case{"after a full buffer", 2}})
    {
        // Each case has its own listener and connector, so the lost connection of one case cannot
        // affect the next.
        RawListener listener;
        Connector connector(m_clock.Clock());
        ASSERT_EQ(connector.Start("127.0.0.1", listener.Port(), 2, true, 3000, false), CR_DONE);
        const int peer = listener.Accept();
        Bytes stream;
        for (std::size_t i = 0; i < c.framesBefore; ++i)
        {
            const Bytes frame = Vl2Test::WireFrame(1, Pattern(997));
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        // Type 9, then length bytes 0x01 and 0x0A, giving 0x0A01 = 2561, one more than
        // MaxFramePayload.
        stream.insert(stream.end(), {9, 0x01, 0x0A}); // 2561
        // 3000 filler bytes follow the bad header, enough to fill buffers past it.
        stream.resize(stream.size() + 3000, 0x55);
        TraceCapture trace;
        Vl2Test::SendAll(peer, stream);

        std::uint32_t result = CR_REFUSED;
        FrameBuffer out{};
        ASSERT_TRUE(Vl2Test::Eventually([&] {
            const std::uint32_t received = connector.ReceivePacket();
            // Either ReceivePacket or GetFrame may be the one that meets the bad length, depending
            // on where it lies. A lost connection from the read is kept; otherwise GetFrame is
            // asked.
            result = received == CR_CONNECTION_LOST ? received : connector.GetFrame(out);
            return result == CR_CONNECTION_LOST;
        })) << c.name;
        EXPECT_TRUE(trace.Contains("Frame length overflow")) << c.name;
        EXPECT_TRUE(trace.Contains("LENGTH=2561")) << c.name;
        // Once lost, both calls keep reporting CR_CONNECTION_LOST.
        EXPECT_EQ(connector.GetFrame(out), CR_CONNECTION_LOST) << c.name; // and stays so
        EXPECT_EQ(connector.ReceivePacket(), CR_CONNECTION_LOST) << c.name;
    }
}

TEST_F(ConnectorSlowTest, PeerResetIsALostConnection)
{
    const int peer = Connect();
    TraceCapture trace;
    // The listener helper resets the peer socket, and the connector's next read fails.
    m_listener.Reset(peer);
    std::uint32_t result = CR_NOTHING_NOW;
    // The loop reads until something other than CR_NOTHING_NOW comes back, then checks that it was
    // a lost connection with the reset's error code kept.
    ASSERT_TRUE(Vl2Test::Eventually([&] { return (result = m_connector.ReceivePacket()) != CR_NOTHING_NOW; }));
    EXPECT_EQ(result, CR_CONNECTION_LOST);
    EXPECT_EQ(m_connector.GetLastSocketError(), ECONNRESET);
    EXPECT_TRUE(trace.Contains("VlLegacy::Connector::ReceivePacket()-> Func: recv() failed"));
}

TEST_F(ConnectorSlowTest, TransientErrorsAreToleratedFor10000Ms)
{
    Connect();
    // The run starts at the connect. At +10000 ms it is still transient; at +10001 ms it counts as
    // lost.
    EXPECT_EQ(m_connector.CheckTransientError(), CR_TRANSIENT_ERROR);
    m_clock.Advance(10000);
    EXPECT_EQ(m_connector.CheckTransientError(), CR_TRANSIENT_ERROR);
    m_clock.Advance(1);
    EXPECT_EQ(m_connector.CheckTransientError(), CR_CONNECTION_LOST);

    // a successful flush ends the run
    EXPECT_EQ(m_connector.FlushData(false), CR_DONE);
    // The successful flush starts a new run from the current clock, so 5000 ms later is still
    // inside it.
    EXPECT_EQ(m_connector.CheckTransientError(), CR_TRANSIENT_ERROR);
    m_clock.Advance(5000);
    EXPECT_EQ(m_connector.CheckTransientError(), CR_TRANSIENT_ERROR);
}

TEST_F(ConnectorSlowTest, FlowControlStopsOnlyAboveTheAllowance)
{
    // Three units give 30 buffers. The drain thread below keeps the socket emptied, so every
    // CR_FLOW_BLOCKED comes from the allowance alone.
    const int peer = Connect(3);
    std::atomic<bool> reading{true};
    std::thread drain([&] {
        while (reading)
            Vl2Test::ReceiveBytes(peer, 65536, std::chrono::milliseconds(10));
    });
    // 24 frames of 1280 bytes fill 12 buffers of exactly 2560 bytes: 30720
    const Bytes payload = Pattern(1277);
    // Each 1277-byte payload makes a 1280-byte frame; 24 of them make 30720 bytes.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(m_connector.SendData(1, payload.data(), 1277), CR_DONE);
    EXPECT_EQ(m_connector.FlushData(false), CR_DONE); // equal to the allowance: not above
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 1277), CR_DONE);
    EXPECT_EQ(m_connector.FlushData(false), CR_DONE); // 30720 is not above, so it goes: 32000
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 1277), CR_DONE);
    // The window now holds 32000 bytes, above 30720, so the next flush is held back.
    EXPECT_EQ(m_connector.FlushData(false), CR_FLOW_BLOCKED);
    m_connector.ResetFlowWindow(m_clock.Now() + 1000); // not more than 1000 ms
    // A window reset stamped 1000 ms ahead still blocks, while a forced flush sends whatever the
    // window says.
    EXPECT_EQ(m_connector.FlushData(false), CR_FLOW_BLOCKED);
    EXPECT_EQ(m_connector.FlushData(true), CR_DONE); // forced

    ASSERT_EQ(m_connector.SendData(1, payload.data(), 1277), CR_DONE);
    EXPECT_EQ(m_connector.FlushData(false), CR_FLOW_BLOCKED);
    // A reset stamped 1001 ms ahead lets the held frame go.
    m_connector.ResetFlowWindow(m_clock.Now() + 1001);
    EXPECT_EQ(m_connector.FlushData(false), CR_DONE);

    // switched off, nothing limits
    EXPECT_TRUE(m_connector.SetFlowControl(false, 1024000));
    for (int i = 0; i < 30; ++i)
    {
        ASSERT_EQ(m_connector.SendData(1, payload.data(), 1277), CR_DONE);
        ASSERT_EQ(m_connector.FlushData(false), CR_DONE);
    }
    reading = false;
    drain.join();
}

TEST_F(ConnectorSlowTest, SetFlowControlNeedsAnAttachedSocket)
{
    // Before Start there is no socket, so the call fails; after CloseSocket it fails again.
    EXPECT_FALSE(m_connector.SetFlowControl(false, 1024000));
    Connect();
    EXPECT_TRUE(m_connector.SetFlowControl(false, 1024000));
    m_connector.CloseSocket();
    EXPECT_FALSE(m_connector.SetFlowControl(true, 30720));
}

TEST_F(ConnectorSlowTest, ShutdownEndsTheSendingDirection)
{
    const int peer = Connect();
    const Bytes payload = Pattern(3);
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 3), CR_DONE);
    ASSERT_EQ(m_connector.FlushData(false), CR_DONE);
    EXPECT_TRUE(m_connector.Shutdown());
    // The 3-byte payload makes a 6-byte frame. ReceiveBytes returns those 6 bytes although 100
    // were asked for, because the stream then ends.
    EXPECT_EQ(Vl2Test::ReceiveBytes(peer, 100).size(), 6u); // the frame, then the end of the stream
    // the receiving direction still works
    Vl2Test::SendAll(peer, Vl2Test::WireFrame(2, {}));
    FrameBuffer out{};
    EXPECT_EQ(PumpFrame(m_connector, out), CR_DONE);
}

TEST_F(ConnectorSlowTest, CloseSocketGivesEveryBufferBack)
{
    // One unit gives ten buffers.
    const int peer = Connect(1);
    const Bytes payload = Pattern(2000);
    // Two 2003-byte frames cannot share a send buffer, so they take two. The received frame takes
    // a third, leaving 7 free.
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 2000), CR_DONE);
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 2000), CR_DONE);
    Vl2Test::SendAll(peer, Vl2Test::WireFrame(1, payload));
    ASSERT_TRUE(Vl2Test::Eventually([&] {
        m_connector.ReceivePacket();
        return m_connector.GetBufferPool()->GetFreeCount() == 7;
    }));
    // Closing returns send and receive buffers alike: all ten are free.
    EXPECT_EQ(m_connector.CloseSocket(), CR_DONE);
    EXPECT_FALSE(m_connector.IsConnected());
    EXPECT_EQ(m_connector.GetBufferPool()->GetFreeCount(), 10);
    // With no socket, flushing and reading both report CR_NOTHING_NOW.
    EXPECT_EQ(m_connector.FlushData(false), CR_NOTHING_NOW);
    EXPECT_EQ(m_connector.ReceivePacket(), CR_NOTHING_NOW);

    // a frame queued after the close (another thread's, late) is not lost to
    // the pool when the connector starts again on it
    ASSERT_EQ(m_connector.SendData(1, payload.data(), 10), CR_DONE);
    EXPECT_EQ(m_connector.GetBufferPool()->GetFreeCount(), 9);
    // Restarting with 5 units and time-out 0 keeps the pool at 10 buffers, all free, so the late
    // frame's buffer is given back.
    EXPECT_EQ(m_connector.Start("127.0.0.1", m_listener.Port(), 5, true, 0, false), CR_DONE);
    EXPECT_EQ(m_connector.GetBufferPool()->GetCount(), 10);
    EXPECT_EQ(m_connector.GetBufferPool()->GetFreeCount(), 10);
}

TEST_F(ConnectorSlowTest, TransformedFramesMatchAnIndependentPeer)
{
    // frames of 0, 1 and 2560 bytes both ways through the fake server
    TestSupport::FakePlatformServer server;
    Connector connector(m_clock.Clock());
    ASSERT_EQ(connector.Start("localhost", server.Port(), 2, true, 3000, false), CR_DONE);
    ASSERT_TRUE(server.WaitForConnections(1, std::chrono::seconds(5)));
    std::size_t count = 0;
    // Sizes 0, 1 and 2560 cover the empty payload, the smallest and the largest.
    for (std::size_t size : {0u, 1u, 2560u})
    {
        const Bytes payload = Pattern(size, static_cast<unsigned>(size));
        ASSERT_EQ(connector.SendData(40, payload.data(), static_cast<std::uint32_t>(size)), CR_DONE);
        ASSERT_EQ(connector.FlushData(false), CR_DONE);
        // The count of type-40 frames grows by one each round, so each wait sees only this round's
        // frame.
        ASSERT_TRUE(server.WaitForFrameCount(40, ++count, std::chrono::seconds(5)));
        EXPECT_EQ(server.Frames().back().payload, payload) << size;

        // The server answers on connection 1 with type 41 and the same payload.
        server.Send(1, 41, payload);
        FrameBuffer out{};
        ASSERT_EQ(PumpFrame(connector, out), CR_DONE);
        EXPECT_EQ(out[0], 41);
        EXPECT_EQ(PayloadOf(out), payload) << size;
    }
}

// A port on which nobody listens: bound once, then released.
std::uint16_t UnusedPort()
{
    // Binding port 0 lets the system pick a free port. getsockname reads it back, and closing
    // releases it, so nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(ConnectorStartSlowTest, FailedStartsReturnTheirCodesAndTrace)
{
    ManualClock clock;
    struct Case
    {
        const char* host;
        bool quiet;
        std::uint32_t result;
        const char* trace;
        std::int32_t level;
    };
    // Malformed or empty hosts fail at name lookup with a warning. A reachable host without a
    // listener fails at connect, traced at info level, or at verbose level when the quiet flag is
    // set.
    const Case cases[] = {
        {"1.2.3", false, CR_REFUSED, "gethostbyname() failed", Orrin::Trace::LevelWarning},
        {"1.2.3.256", false, CR_REFUSED, "gethostbyname() failed", Orrin::Trace::LevelWarning},
        {"", false, CR_REFUSED, "gethostbyname() failed", Orrin::Trace::LevelWarning},
        {"127.0.0.1", false, CR_CONNECTION_LOST, "connect() failed. ERROR=111", Orrin::Trace::LevelInfo},
        {"127.0.0.1", true, CR_CONNECTION_LOST, "connect() failed. ERROR=111", Orrin::Trace::LevelVerbose},
    };
    for (const Case& c : cases)
    {
        // Each case runs with time-out 0 and with 3000, and both must give the same result and
        // trace.
        for (std::uint32_t timeout : {0u, 3000u})
        {
            Connector connector(clock.Clock());
            TraceCapture trace;
            EXPECT_EQ(connector.Start(c.host, UnusedPort(), 1, true, timeout, c.quiet), c.result) << c.host;
            EXPECT_EQ(trace.LevelOf(c.trace), c.level) << c.host << "\n" << trace.All();
            EXPECT_FALSE(connector.IsConnected());
        }
    }
}

TEST(ConnectorStartSlowTest, ConnectThatHangsEndsAtItsTimeOut)
{
    // A listener that never accepts and whose queue is full leaves further
    // connects waiting for an answer that does not come.
    RawListener listener(0);
    std::vector<int> fillers;
    bool pending = false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.Port());
    // Non-blocking connects are opened until one is still unanswered after 200 ms of polling,
    // giving up after 16.
    for (int i = 0; i < 16 && !pending; ++i)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd entry{fd, POLLOUT, 0};
        pending = ::poll(&entry, 1, 200) == 0;
    }
    ASSERT_TRUE(pending) << "the system answered every connect";

    ManualClock clock;
    Connector connector(clock.Clock());
    std::atomic<bool> done{false};
    // The mover thread brings the clock to 2999 ms, checks that Start has not returned, then adds
    // the last 1 ms. Start must end only when the manual clock reaches the 3000 ms time-out.
    std::thread mover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clock.Advance(2999);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done); // not before its time
        clock.Advance(1);
    });
    TraceCapture trace;
    const std::uint32_t result = connector.Start("127.0.0.1", listener.Port(), 1, true, 3000, false);
    done = true;
    mover.join();
    EXPECT_EQ(result, CR_CONNECTION_LOST);
    EXPECT_FALSE(connector.IsConnected());
    EXPECT_TRUE(trace.Contains("connect() failed. ERROR=110")) << trace.All();
    // The filler sockets are closed only at the end, so the listener's queue stays full for the
    // whole connect.
    for (int fd : fillers)
        ::close(fd);
}
}
