#include "VlLegacy/ConnectionWait.h"

#include "VlLegacy/Connector.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

namespace VlLegacy
{
namespace
{
constexpr std::size_t MaxWatched = 4;
}

ConnectionWait::ConnectionWait() : m_wakeDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

ConnectionWait::~ConnectionWait()
{
    if (m_wakeDescriptor != -1)
        ::close(m_wakeDescriptor);
}

void ConnectionWait::Wake()
{
    if (m_wakeDescriptor == -1)
        return;
    const std::uint64_t one = 1;
    // A full counter (never reached: each wait reads it back to 0) or EAGAIN
    // still leaves the descriptor readable, which is all a wake needs.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeDescriptor, &one, sizeof one);
}

void ConnectionWait::Wait(std::initializer_list<const Connector*> connections, std::uint32_t intervalMs)
{
    ORRIN_CHECK_SEQUENCE(m_stepper);
    if (m_wakeDescriptor == -1)
    {
        // no descriptor to wake on: the plain interval, as a last resort
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        return;
    }
    std::array<pollfd, MaxWatched + 1> entries{};
    std::size_t count = 0;
    entries[count++] = {m_wakeDescriptor, POLLIN, 0};
    for (const Connector* connection : connections)
    {
        const int socket = connection ? connection->GetReadableSocket() : -1;
        if (socket != -1 && count < entries.size())
            entries[count++] = {socket, POLLIN, 0};
    }
    int ready;
    do
        ready = ::poll(entries.data(), count, static_cast<int>(intervalMs));
    while (ready == -1 && errno == EINTR);
    if (ready > 0 && (entries[0].revents & POLLIN))
    {
        std::uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeDescriptor, &wakes, sizeof wakes);
    }
}
}
