/*
 * Drives the fake platform server from a hand-written socket client that builds and reads frames
 * from the wire format alone, so the server's own framing code is not used to test itself. A frame
 * is a type byte, a 16-bit little-endian payload length and the payload, each byte masked with the
 * type and VlLegacy::PayloadTransformKey. The tests cover the hello and confirm exchange and the
 * script's role callbacks, closing on either side, logging of malformed frames, keep-alive timing,
 * frames read just before a reset, refused connections, and a login role handing a client over to
 * a base role.
 */
#include "TestSupport/FakePlatformServer.h"

#include "VlLegacy/FrameFormat.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace
{
using namespace TestSupport;
using namespace std::chrono_literals;

// A client written against the wire format alone.
class RawClient
{
public:
    // Opens a TCP connection to the loopback address on the given port; a failed connect is
    // reported through ADD_FAILURE, so the test goes on instead of aborting.
    explicit RawClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "connect";
    }
    ~RawClient()
    {
        // Reset sets m_fd to -1 after its own close, so the descriptor is not closed a second time
        // here.
        if (m_fd != -1)
            ::close(m_fd);
    }

    void Send(std::uint8_t type, Bytes payload)
    {
        // Header bytes: type, then the length low byte first; a 300-byte payload gives 44 and 1,
        // since 300 is 0x12C. Only 16 bits of the size fit.
        Bytes frame{type, static_cast<unsigned char>(payload.size()), static_cast<unsigned char>(payload.size() >> 8)};
        // Each payload byte becomes type minus byte minus key, modulo 256. Receive applies the
        // same formula, which undoes itself: type - (type - p - k) - k = p.
        for (unsigned char p : payload)
            frame.push_back(static_cast<unsigned char>(type - p - VlLegacy::PayloadTransformKey));
        SendRaw(frame);
    }
    // Sends bytes without framing or masking, so a test can hand the server a bad header.
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE.
    void SendRaw(const Bytes& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Closes with linger 0: the server sees a reset.
    void Reset()
    {
        // Linger on with a zero timeout makes close drop any unsent data and send a reset instead
        // of an orderly shutdown.
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_fd);
        m_fd = -1;
    }

    // The next frame, decoded; type 0 and no payload when none came.
    std::pair<std::uint8_t, Bytes> Receive(std::chrono::milliseconds timeout = 5s)
    {
        // Read returns fewer bytes on timeout or close. A short header gives {0, {}}, which the
        // tests read as nothing having arrived.
        Bytes header = Read(3, timeout);
        if (header.size() < 3)
            return {0, {}};
        // The length is rebuilt low byte first. On timeout the payload may come back shorter than
        // announced; that is not checked here.
        Bytes payload = Read(header[1] | (header[2] << 8), timeout);
        for (unsigned char& p : payload)
            p = static_cast<unsigned char>(header[0] - p - VlLegacy::PayloadTransformKey);
        return {header[0], payload};
    }

    // True when the server closed (or reset) the connection within the time.
    bool Ended(std::chrono::milliseconds timeout = 5s)
    {
        pollfd entry{m_fd, POLLIN, 0};
        unsigned char byte;
        // True only when the socket turns readable in time and recv gives 0 (orderly close) or -1
        // (reset). If a data byte is waiting instead, it is consumed and the result is false.
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && ::recv(m_fd, &byte, 1, 0) <= 0;
    }

private:
    // Collects exactly count bytes unless a wait times out or the peer closes. Each poll gets the
    // full timeout, so the total wait can exceed it.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout)
    {
        Bytes bytes;
        while (bytes.size() < count)
        {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1)
                break;
            unsigned char chunk[4096];
            // Asking for no more than what is still missing leaves any following frame's bytes in
            // the socket for the next call.
            const ssize_t received = ::recv(m_fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (received <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + received);
        }
        return bytes;
    }

    int m_fd;
};

// Builds a login record of LoginRecord::Size zero bytes with 16 at offset 0, the user name at its
// offset and 3 at the result offset. The zero fill ends the name.
Bytes Hello(const char* user)
{
    Bytes record(LoginRecord::Size, 0);
    record[0] = 16;
    std::copy(user, user + std::strlen(user), record.begin() + LoginRecord::UserNameOffset);
    record[LoginRecord::ResultOffset] = 3;
    return record;
}

// The script's login value and password must come back in the answer to the hello. onConfirmed
// runs only after the client confirms, and onFrame echoes each later frame with its type raised by
// one.
TEST(FakePlatformServerSlowTest, GrantsTheHelloAndHandsTheConfirmedConnectionToItsRole)
{
    PlatformScript script;
    script.handshake.loginValue = 0x01020304;
    script.handshake.password = "fromServer";
    script.onConfirmed = [](PlatformConnection& connection) { connection.Send(90, {1, 2}); };
    script.onFrame = [](PlatformConnection& connection, const PlatformFrame& frame) {
        connection.Send(static_cast<std::uint8_t>(frame.type + 1), frame.payload);
    };
    FakePlatformServer server(script);
    RawClient client(server.Port());
    client.Send(1, Hello("someone"));
    const auto [type, answer] = client.Receive();
    ASSERT_EQ(type, 1);
    EXPECT_EQ(answer[LoginRecord::ResultOffset], 1);
    EXPECT_EQ(LoginRecord::Uint32At(answer, LoginRecord::LoginValueOffset), 0x01020304u);
    EXPECT_EQ(LoginRecord::TextAt(answer, LoginRecord::UserNameOffset, 17), "someone");
    EXPECT_EQ(LoginRecord::TextAt(answer, LoginRecord::PasswordOffset, 15), "fromServer");

    // Sending the answer back as a type 4 frame confirms the connection; the 90 frame from
    // onConfirmed is expected only after it.
    client.Send(4, answer);
    EXPECT_EQ(client.Receive(), (std::pair<std::uint8_t, Bytes>{90, {1, 2}}));
    client.Send(40, {7, 8, 9});
    EXPECT_EQ(client.Receive(), (std::pair<std::uint8_t, Bytes>{41, {7, 8, 9}}));

    // Every frame of connection 1 is recorded in arrival order, the hello and the confirmation
    // included, so the echoed frame is the third.
    const auto frames = server.Frames(1);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, 1);
    EXPECT_EQ(frames[0].payload, Hello("someone"));
    EXPECT_EQ(frames[2].payload, (Bytes{7, 8, 9}));
    EXPECT_LE(frames[0].received, frames[2].received);
}

TEST(FakePlatformServerSlowTest, ClosesAfterTheClientEndsAndOnRequest)
{
    FakePlatformServer server;
    {
        RawClient client(server.Port());
        client.Send(1, Hello("a"));
        client.Receive();
    }
    // Leaving the block closes the client socket. Connections are numbered from 1 in accept order.
    ASSERT_TRUE(server.WaitForClientEnd(1, 5s));

    RawClient second(server.Port());
    ASSERT_TRUE(server.WaitForConnections(2, 5s));
    // A frame is queued for connection 2 and the close is requested right after; the client must
    // still get the frame before it sees the end.
    server.Send(2, 77, {5});
    server.Close(2);
    EXPECT_EQ(second.Receive().first, 77); // what was queued still arrives
    EXPECT_TRUE(second.Ended());
}

TEST(FakePlatformServerSlowTest, RecordsMalformedFramesAndResets)
{
    FakePlatformServer server;
    RawClient client(server.Port());
    client.Send(9, {});              // not a hello
    // The length bytes 0x01 and 0x0A read low byte first as 0x0A01 = 2561, one above the 2560
    // limit given in the error text.
    client.SendRaw({3, 0x01, 0x0A}); // 2561
    EXPECT_TRUE(client.Ended());
    const auto errors = server.ProtocolErrors();
    // Both errors are logged, so the bad first frame does not stop the server from reading the
    // next header; the bad length then ends the connection.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "connection 1: first frame of type 9");
    EXPECT_EQ(errors[1], "connection 1: frame length 2561 above 2560");
}

TEST(FakePlatformServerSlowTest, KeepAlivesFollowTheirPhaseAndInterval)
{
    PlatformScript script;
    script.keepAliveInterval = 40ms;
    script.keepAlivePhase = 10ms;
    FakePlatformServer server(script);
    RawClient client(server.Port());
    // The 100 ms wait shows that no keep-alive goes out before the hello is answered, even though
    // the phase is only 10 ms.
    EXPECT_EQ(client.Receive(100ms).first, 0); // nothing before the hello
    client.Send(1, Hello("a"));
    EXPECT_EQ(client.Receive().first, 1);
    // With a 40 ms interval, each of three keep-alives (type 2, four payload bytes) should come
    // well within its one-second wait.
    for (int i = 0; i < 3; ++i)
    {
        const auto [type, payload] = client.Receive(1s);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(payload.size(), 4u);
    }
}

TEST(FakePlatformServerSlowTest, FramesThatArrivedBeforeAResetAreRecorded)
{
    // The role of the first connection holds the server's thread, so that the
    // second connection's last frame and its reset are read together.
    std::promise<void> release;
    // The shared future is copied into the role's callback, so the server thread can wait on it
    // while the test's promise releases it.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    PlatformScript script;
    script.onFrame = [released, &holding](PlatformConnection&, const PlatformFrame& frame) {
        if (frame.type != 50)
            return;
        // Set on the server's thread and polled below, so the test knows that the thread is
        // blocked before the second client sends and resets.
        holding = true;
        released.wait_for(5s);
    };
    FakePlatformServer server(script);
    RawClient holder(server.Port());
    holder.Send(1, Hello("a"));
    // Echoing the answer as type 4 confirms the holder, so its later type 50 frame reaches onFrame
    // and blocks the thread.
    holder.Send(4, holder.Receive().second);
    RawClient leaving(server.Port());
    leaving.Send(1, Hello("b"));
    ASSERT_EQ(leaving.Receive().first, 1);

    holder.Send(50, {});
    while (!holding)
        std::this_thread::sleep_for(1ms);
    leaving.Send(60, {1, 2});
    leaving.Reset();
    // The pause gives the type 60 frame and the reset time to reach the socket together while the
    // server thread is still held.
    std::this_thread::sleep_for(50ms);
    release.set_value();

    ASSERT_TRUE(server.WaitForClientEnd(2, 5s));
    // Frame 0 is the hello; frame 1 is the type 60 frame sent just before the reset, which must
    // not be lost with the connection.
    const auto frames = server.Frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].type, 60);
    EXPECT_EQ(frames[1].payload, (Bytes{1, 2}));
}
}

namespace
{
// Hello and confirm as a client does; the server's answer comes back.
Bytes LogIn(RawClient& client, const char* user)
{
    // The answer to the hello is sent back unchanged as the type 4 confirmation, as RawClient
    // tests above do by hand.
    client.Send(1, Hello(user));
    auto [type, answer] = client.Receive();
    EXPECT_EQ(type, 1);
    client.Send(4, answer);
    return answer;
}

TEST(FakePlatformServerSlowTest, RefusedConnectionsAreResetBeforeAnyAnswer)
{
    FakePlatformServer server;
    // The first connection is refused: the server resets it before answering the hello and counts
    // it in RefusedCount.
    server.RefuseConnections(1);
    RawClient refused(server.Port());
    refused.Send(1, Hello("first"));
    EXPECT_TRUE(refused.Ended());
    EXPECT_EQ(server.RefusedCount(), 1u);

    RawClient accepted(server.Port());
    LogIn(accepted, "second");
    // The refused connection is not counted among connections, so the accepted one is the first.
    EXPECT_TRUE(server.WaitForConnections(1, 5s));
    EXPECT_EQ(server.RefusedCount(), 1u);
}

// The login role permits the transfer to the base's port and completes it,
// then closes, once the base role has registered the user.
TEST(FakePlatformServerSlowTest, LoginAndBaseRolesCarryATransferThroughRegistration)
{
    BaseRole base;
    base.user.accountId = 31;
    FakePlatformSession session({}, base);
    RawClient login(session.Login().Port());
    LogIn(login, "player");
    // The login role answers this type 17 request with a permit that points the client at the base
    // role's port.
    login.Send(17, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 'g', 'n'});
    const auto [permitType, permit] = login.Receive();
    ASSERT_EQ(permitType, 17);
    const std::uint16_t port = session.Base().Port();
    EXPECT_EQ(permit, (Bytes{0, 9, 0, '1', '2', '7', '.', '0', '.', '0', '.', '1', static_cast<unsigned char>(port),
                          static_cast<unsigned char>(port >> 8)}));

    RawClient baseClient(port);
    LogIn(baseClient, "player");
    // Type 22 asks the base role for the user; it answers with type 23 carrying
    // SessionFrames::UserInfo for base.user.
    baseClient.Send(22, {});
    const auto [infoType, info] = baseClient.Receive();
    EXPECT_EQ(infoType, 23);
    EXPECT_EQ(info, SessionFrames::UserInfo(base.user).payload);

    // Once the base has registered the user, the login role sends type 20 and closes. A type 21
    // frame from the client then makes the base close as well.
    EXPECT_EQ(login.Receive().first, 20);
    EXPECT_TRUE(login.Ended());
    baseClient.Send(21, {});
    EXPECT_TRUE(baseClient.Ended());
}
}
