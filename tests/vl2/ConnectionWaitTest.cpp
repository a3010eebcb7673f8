#include "TestHelpers.h"

#include "VlLegacy/ConnectionWait.h"
#include "VlLegacy/Connector.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace
{
using namespace VlLegacy;
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Vl2Test::Eventually;

// A connector attached to a raw peer, and the wait of the thread that steps it.
class ConnectionWaitSlowTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_EQ(m_connector.Start("127.0.0.1", m_listener.Port(), 1, false, 3000, false), CR_DONE);
        m_peer = m_listener.Accept();
        ASSERT_NE(m_peer, -1);
    }

    // How long one wait lasted.
    std::chrono::milliseconds TimedWait(std::uint32_t intervalMs)
    {
        const auto start = std::chrono::steady_clock::now();
        m_wait.Wait({&m_connector, nullptr}, intervalMs);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    Vl2Test::RawListener m_listener;
    Connector m_connector;
    int m_peer = -1;
    ConnectionWait m_wait;
};

struct WaitCase
{
    const char* name;
    // What happens around the wait: before it, and from another thread 50 ms into it.
    std::function<void(ConnectionWaitSlowTest&, Connector&, ConnectionWait&, int peer)> before;
    std::function<void(ConnectionWait&, int peer)> during;
    bool endsEarly;
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectionWaitCaseSlowTest : public ConnectionWaitSlowTest, public ::testing::WithParamInterface<WaitCase>
{};

const WaitCase WaitCases[] = {
    {"wake_from_another_thread", nullptr, [](ConnectionWait& wait, int) { wait.Wake(); }, true},
    {"bytes_from_the_peer", nullptr,
        [](ConnectionWait&, int peer) {
            Vl2Test::SendAll(peer, {2, 0, 0});
        },
        true},
    {"wake_before_the_wait", [](ConnectionWaitSlowTest&, Connector&, ConnectionWait& wait, int) { wait.Wake(); },
        nullptr, true},
    {"nothing", nullptr, nullptr, false},
    // Several wakes count once: the wait after the first one lasts.
    {"wakes_already_taken",
        [](ConnectionWaitSlowTest& test, Connector&, ConnectionWait& wait, int) {
            wait.Wake();
            wait.Wake();
            test.TimedWait(5000);
        },
        nullptr, false},
    // A connection the server closed reads its end at once, for ever: it is
    // not watched, or the stepping thread would never pause.
    {"peer_closed_and_read",
        [](ConnectionWaitSlowTest&, Connector& connector, ConnectionWait&, int peer) {
            ::shutdown(peer, SHUT_WR);
            ASSERT_TRUE(Eventually([&] { return connector.ReceivePacket() == CR_REFUSED; }));
        },
        nullptr, false},
};

TEST_P(ConnectionWaitCaseSlowTest, EndsOnWorkOrBytesAndOtherwiseKeepsTheInterval)
{
    const WaitCase& c = GetParam();
    if (c.before)
        c.before(*this, m_connector, m_wait, m_peer);
    std::thread other;
    if (c.during)
        other = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            c.during(m_wait, m_peer);
        });
    // An interval a wake must cut short, or one a wait must see through.
    const std::uint32_t interval = c.endsEarly ? 10000 : 300;
    const auto lasted = TimedWait(interval);
    if (other.joinable())
        other.join();
    if (c.endsEarly)
        EXPECT_LT(lasted, 5s);
    else
        EXPECT_GE(lasted, 250ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionWaitCaseSlowTest, ::testing::ValuesIn(WaitCases),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// The connector tells the wait whether a read now can take anything: a full
// set of receive buffers takes nothing until a frame is handed out.
TEST_F(ConnectionWaitSlowTest, AConnectorWithoutAFreeBufferIsNotWatchedUntilAFrameLeaves)
{
    EXPECT_NE(m_connector.GetReadableSocket(), -1);
    // twelve whole frames, more than the ten buffers of the pool
    const Bytes frame = Vl2Test::WireFrame(5, Bytes(MaxFramePayload, 9), false);
    for (int i = 0; i < 12; ++i)
        Vl2Test::SendAll(m_peer, frame);
    Vl2Test::TraceCapture trace;
    ASSERT_TRUE(Eventually([&] {
        m_connector.ReceivePacket();
        return m_connector.GetReadableSocket() == -1;
    }));
    EXPECT_TRUE(trace.Contains("No empty receive buffer"));
    EXPECT_TRUE(m_connector.HasWholeFrame());
    EXPECT_GE(TimedWait(300), 250ms); // the peer's bytes do not end it

    FrameBuffer out{};
    std::uint64_t handedOut = 0;
    while (handedOut < 12)
    {
        ASSERT_TRUE(Eventually([&] {
            m_connector.ReceivePacket();
            return m_connector.GetFrame(out) == CR_DONE;
        }));
        EXPECT_EQ(m_connector.GetFramesHandedOut(), ++handedOut);
    }
    EXPECT_FALSE(m_connector.HasWholeFrame());
    EXPECT_NE(m_connector.GetReadableSocket(), -1);
}

TEST_F(ConnectionWaitSlowTest, AWholeFrameIsToldOnlyOnceItsLastByteArrived)
{
    const Bytes frame = Vl2Test::WireFrame(7, Bytes(300, 4), false);
    struct Step
    {
        std::size_t end; // bytes of the frame sent so far
        bool whole;
    };
    std::size_t sent = 0;
    for (const Step step : {Step{2, false}, Step{100, false}, Step{frame.size(), true}})
    {
        SCOPED_TRACE(step.end);
        Vl2Test::SendAll(m_peer, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(sent),
                                     frame.begin() + static_cast<std::ptrdiff_t>(step.end)));
        sent = step.end;
        EXPECT_EQ(Eventually(
                      [&] {
                          m_connector.ReceivePacket();
                          return m_connector.HasWholeFrame();
                      },
                      step.whole ? 5s : 50ms),
            step.whole);
    }
    FrameBuffer out{};
    EXPECT_EQ(m_connector.GetFrame(out), CR_DONE);
    EXPECT_FALSE(m_connector.HasWholeFrame());
}
}
