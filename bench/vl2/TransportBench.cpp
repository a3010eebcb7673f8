// Frames per second through two connectors on loopback, and the round trip of
// one command through the fake platform server; each beside the same bytes
// through plain blocking sockets as the floor. Divide the pairs for the ratios.

#include "TestSupport/FakePlatformServer.h"
#include "Vl2/Command.h"
#include "VlLegacy/Connector.h"
#include "VlLegacy/Transmitter.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace VlLegacy;

// sin_port stays zero from the value initialisation, so bind picks a free loopback port and
// getsockname reads it back into port. A backlog of 4 covers the two connections a Relay queues
// before Start accepts them.
int Listen(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("listen");
    port = ntohs(address.sin_port);
    return fd;
}

// TCP_NODELAY makes each small frame leave at once rather than wait to be coalesced, which would
// inflate the round trips.
int ConnectBlocking(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send may take fewer bytes than asked: 67 bytes might go as 40 and then 27. MSG_NOSIGNAL turns a
// write to a closed peer into an error return, and so a throw, instead of SIGPIPE.
void SendAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            throw std::runtime_error("send");
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// A return of 0 means the peer closed, and this throws; the echo thread in BM_PlainSocketRoundTrip
// ends that way.
void ReceiveAll(int fd, unsigned char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t received = ::recv(fd, data, size, 0);
        if (received <= 0)
            throw std::runtime_error("recv");
        data += received;
        size -= static_cast<std::size_t>(received);
    }
}

// Two connections to one listener whose accepted ends are joined by a thread
// that copies bytes one way: what the first client sends, the second reads.
// Connectors and plain sockets both go through it.
class Relay
{
public:
    // Listening in the constructor makes Port valid before any client connects.
    Relay() { m_listener = Listen(m_port); }
    // Clearing the flag ends the thread's loop within one 20 ms poll. Joining before closing keeps
    // the thread from touching a closed descriptor.
    ~Relay()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_listener, m_from, m_to})
            if (fd != -1)
                ::close(fd);
    }

    std::uint16_t Port() const { return m_port; }

    // After the sender and then the receiver connected.
    void Start()
    {
        // Connections are taken in the order they were queued, so whoever connected first becomes
        // the source and the second the sink.
        m_from = ::accept(m_listener, nullptr, nullptr);
        m_to = ::accept(m_listener, nullptr, nullptr);
        // Only the sink's end gets TCP_NODELAY, because the relay only writes to that end.
        const int one = 1;
        ::setsockopt(m_to, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_thread = std::thread([this] {
            std::vector<unsigned char> chunk(65536);
            while (m_running)
            {
                pollfd entry{m_from, POLLIN, 0};
                // The timeout lets the loop recheck m_running; a bare blocking recv could keep the
                // destructor's join waiting.
                if (::poll(&entry, 1, 20) != 1)
                    continue;
                const ssize_t received = ::recv(m_from, chunk.data(), chunk.size(), 0);
                // The source closed or failed: the thread ends and nothing more is forwarded.
                if (received <= 0)
                    return;
                SendAll(m_to, chunk.data(), static_cast<std::size_t>(received));
            }
        });
    }

private:
    int m_listener = -1;
    int m_from = -1;
    int m_to = -1;
    std::uint16_t m_port = 0;
    // Atomic because the destructor writes it on the benchmark thread while the relay thread reads
    // it.
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// Frames in flight per round: what fits the kernel's buffers, so the blocking
// floor never waits on itself.
std::size_t BatchFor(std::size_t payload)
{
    // For 64-byte payloads, 256 frames of 67 bytes make 17152 bytes per round. For 1024, 24 frames
    // of 1027 make 24648.
    return payload <= 64 ? 256 : 24;
}

void BM_ConnectorFrames(benchmark::State& state)
{
    const auto payloadSize = static_cast<std::uint32_t>(state.range(0));
    const std::size_t batch = BatchFor(payloadSize);
    Relay relay;
    Connector sender;
    Connector receiver;
    // Both connect before relay.Start accepts, sender first, so the sender's end becomes the
    // relay's source.
    if (sender.Start("127.0.0.1", relay.Port(), 30, true, 3000, false) != CR_DONE ||
        receiver.Start("127.0.0.1", relay.Port(), 30, true, 3000, false) != CR_DONE)
    {
        state.SkipWithError("connect");
        return;
    }
    relay.Start();
    // As in the round trip below, the sender's limit is lifted so the path, not the limit, sets
    // the rate.
    sender.SetFlowControl(false, 1024000);
    const std::vector<unsigned char> payload(payloadSize, 0x5A);
    FrameBuffer frame{};

    for (auto _ : state)
    {
        // The whole batch is queued before any flush, matching the single send of the plain-socket
        // floor.
        for (std::size_t i = 0; i < batch; ++i)
            sender.SendData(7, payload.data(), payloadSize);
        std::size_t received = 0;
        bool flushed = false;
        while (received < batch)
        {
            // FlushData is called until it reports CR_DONE once; after that, the round only
            // receives.
            if (!flushed)
                flushed = sender.FlushData(false) == CR_DONE;
            receiver.ReceivePacket();
            const std::size_t before = received;
            // Several whole frames may have arrived in one packet, so they are drained until
            // GetFrame stops reporting CR_DONE.
            while (receiver.GetFrame(frame) == CR_DONE)
                ++received;
            // the relay runs on another thread: let it, rather than spin
            if (received == before)
                std::this_thread::yield();
        }
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
    // Each frame counts its payload plus 3 bytes, the same total the plain-socket floor sends.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * (payloadSize + 3)));
}
BENCHMARK(BM_ConnectorFrames)->Arg(64)->Arg(1024)->UseRealTime();

void BM_PlainSocketFrames(benchmark::State& state)
{
    const auto payloadSize = static_cast<std::size_t>(state.range(0));
    const std::size_t batch = BatchFor(payloadSize);
    Relay relay;
    const int sender = ConnectBlocking(relay.Port());
    const int receiver = ConnectBlocking(relay.Port());
    relay.Start();
    // The floor moves the identical byte count, batch times (payload + 3), as one block each way.
    std::vector<unsigned char> bytes(batch * (payloadSize + 3), 0x5A);
    std::vector<unsigned char> in(bytes.size());

    for (auto _ : state)
    {
        SendAll(sender, bytes.data(), bytes.size());
        ReceiveAll(receiver, in.data(), in.size());
        benchmark::DoNotOptimize(in.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    ::close(sender);
    ::close(receiver);
}
BENCHMARK(BM_PlainSocketFrames)->Arg(64)->Arg(1024)->UseRealTime();

// A transmitter that counts the commands that come back.
class EchoClient : public Transmitter
{
public:
    // The benchmark compares this before and after each send to tell when the echo has come back.
    std::size_t received = 0;

protected:
    void OnSocketConnected() override {}
    void OnConnect() override {}
    void OnDisconnect() override {}
    void OnAccessDenied(std::uint8_t) override {}
    bool OnCommand(std::uint8_t, const unsigned char*, std::uint16_t) override
    {
        ++received;
        return true;
    }
};

constexpr std::size_t CommandContent = 64;

void BM_CommandRoundTripThroughFakeServer(benchmark::State& state)
{
    TestSupport::PlatformScript script;
    // Only type-50 frames are echoed, with their payload unchanged; others get no answer.
    script.onFrame = [](TestSupport::PlatformConnection& connection, const TestSupport::PlatformFrame& frame) {
        if (frame.type == 50)
            connection.Send(50, frame.payload);
    };
    TestSupport::FakePlatformServer server(script);
    EchoClient client;
    client.SetAddress("127.0.0.1", server.Port());
    if (client.Connect(ConnectRecord{true, 3, 30, 3000, false}) != CR_DONE)
    {
        state.SkipWithError("connect");
        return;
    }
    // Connect's CR_DONE does not yet mean TS_CONNECTED; the state advances as MainProcess is
    // stepped here.
    while (client.GetState() != TS_CONNECTED)
        client.MainProcess();
    // as the base connection can: the default 30720 bytes a second would
    // measure the limit, not the path
    client.GetConnector().SetFlowControl(false, 1024000);
    Vl2::Command command(50);
    // CommandContent - 2 characters are written; the plain round trip sizes its frame as
    // CommandContent + 3.
    command.Write(std::string(CommandContent - 2, 'c'));

    for (auto _ : state)
    {
        const std::size_t before = client.received;
        client.SendCommand(command);
        // Stepping MainProcess is what reads the echo here; the loop exits on the first new
        // command counted.
        for (;;)
        {
            client.MainProcess();
            if (client.received != before)
                break;
            std::this_thread::yield(); // the server runs on another thread
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CommandRoundTripThroughFakeServer)->UseRealTime();

void BM_PlainSocketRoundTrip(benchmark::State& state)
{
    std::uint16_t port = 0;
    // There is no relay here: the client talks straight to the accepted peer, which the echo
    // thread bounces back.
    const int listener = Listen(port);
    const int client = ConnectBlocking(port);
    const int peer = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    constexpr std::size_t frameSize = CommandContent + 3;
    // The loop ends only when ReceiveAll or SendAll throws, which the shutdown below brings about.
    std::thread echo([peer] {
        unsigned char frame[frameSize];
        try
        {
            for (;;)
            {
                ReceiveAll(peer, frame, frameSize);
                SendAll(peer, frame, frameSize);
            }
        }
        catch (const std::runtime_error&)
        {}
    });
    // Only the first three bytes are set; aggregate initialisation zeroes the rest, and the echo
    // copies them back unread.
    unsigned char out[frameSize] = {50, CommandContent, 0};
    unsigned char in[frameSize];
    for (auto _ : state)
    {
        SendAll(client, out, frameSize);
        ReceiveAll(client, in, frameSize);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    for (int fd : {client, peer, listener})
        ::close(fd);
}
BENCHMARK(BM_PlainSocketRoundTrip)->UseRealTime();
}

BENCHMARK_MAIN();
