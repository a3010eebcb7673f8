#pragma once

#include "TestSupport/TraceCapture.h"
#include "TestSupport/WireBuilder.h"
#include "Vl2/Command.h"
#include "Vl2/ConnectParameters.h"
#include "VlLegacy/Clock.h"
#include "VlLegacy/FrameFormat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Vl2Test
{
// A player logging in at a server on 127.0.0.1.
inline Vl2::ConnectParameters LoopbackParameters(std::uint16_t port)
{
    Vl2::ConnectParameters parameters;
    parameters.userName = "player";
    parameters.password = "pw-secret";
    parameters.loginEndpoint = Orrin::IpEndpoint(Orrin::IpAddress("127.0.0.1"), port);
    return parameters;
}

// A command as a server delivers it: the type and the content bytes.
inline Vl2::Command MakeCommand(std::uint8_t type, const std::vector<unsigned char>& content)
{
    const std::vector<unsigned char> serialized =
        WireBuilder().U8(type).U16(static_cast<std::uint16_t>(content.size())).Bytes(content).Get();
    Orrin::MemoryReader reader(serialized.data(), serialized.size());
    Vl2::Command command;
    command.Deserialize(reader);
    return command;
}

// The content bytes of a command.
inline std::vector<unsigned char> ContentBytes(const Vl2::Command& command)
{
    return std::vector<unsigned char>(command.GetContent(), command.GetContent() + command.GetContentLength());
}

// Time that moves only when the test says so.
class ManualClock
{
public:
    explicit ManualClock(std::uint64_t start = 1000) : m_now(std::make_shared<std::atomic<std::uint64_t>>(start)) {}

    VlLegacy::Clock Clock() const
    {
        return [now = m_now] { return now->load(); };
    }
    std::uint64_t Now() const { return m_now->load(); }
    void Advance(std::uint64_t milliseconds) { m_now->fetch_add(milliseconds); }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> m_now;
};

using TraceCapture = TestSupport::TraceCapture;

// A plain blocking TCP peer on 127.0.0.1, for checking the exact bytes on the
// wire and for feeding the client bytes the fake server would never send.
class RawListener
{
public:
    explicit RawListener(int backlog = 8)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, backlog) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("raw listener");
        m_port = ntohs(address.sin_port);
    }
    ~RawListener()
    {
        for (int fd : m_accepted)
            ::close(fd);
        ::close(m_fd);
    }

    std::uint16_t Port() const { return m_port; }

    // The next connection, or -1 after the timeout.
    int Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1)
            return -1;
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd != -1)
            m_accepted.push_back(fd);
        return fd;
    }

    // Closes an accepted connection with linger 0: the client sees a reset.
    void Reset(int fd)
    {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        std::erase(m_accepted, fd);
    }

private:
    int m_fd;
    std::uint16_t m_port;
    std::vector<int> m_accepted;
};

inline void SendAll(int fd, const std::vector<unsigned char>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            throw std::runtime_error("send");
        done += static_cast<std::size_t>(sent);
    }
}

// Exactly count bytes, or fewer when the peer closed or the time ran out.
inline std::vector<unsigned char> ReceiveBytes(
    int fd, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    std::vector<unsigned char> bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1)
            break;
        unsigned char chunk[4096];
        const ssize_t received = ::recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
        if (received <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + received);
    }
    return bytes;
}

// Polls until the condition holds or the real time runs out.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A frame as it goes on the wire, payload transformed with the key.
inline std::vector<unsigned char> WireFrame(
    std::uint8_t type, const std::vector<unsigned char>& payload, bool transform = true)
{
    std::vector<unsigned char> frame{
        type, static_cast<unsigned char>(payload.size()), static_cast<unsigned char>(payload.size() >> 8)};
    for (unsigned char p : payload)
        frame.push_back(transform ? static_cast<unsigned char>(type - p - VlLegacy::PayloadTransformKey) : p);
    return frame;
}
}
