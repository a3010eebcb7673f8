#include "os/LineWriter.h"

#include "os/StopRequest.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os
{
LineWriter::LineWriter(int fd) noexcept : m_fd(fd)
{
    struct stat status
    {};
    if (::fstat(fd, &status) != 0)
        return;
    if (S_ISSOCK(status.st_mode))
        m_way = Way::Socket;
    else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
    {
        // A descriptor of its own, opened anew on the same pipe or terminal:
        // made non-blocking, it leaves the one the program shares with its
        // shell and its children as it was (O_NONBLOCK there would reach
        // them too).
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        m_own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        m_way = m_own >= 0 ? Way::Own : Way::AfterRoom;
    }
}

LineWriter::~LineWriter()
{
    if (m_own >= 0)
        ::close(m_own);
}

long LineWriter::WriteSome(std::string_view text) noexcept
{
    switch (m_way)
    {
    case Way::Socket:
        return static_cast<long>(::send(m_fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
    case Way::Own:
        return static_cast<long>(::write(m_own, text.data(), text.size()));
    case Way::AfterRoom: {
        // Room seen, a pipe's page or less goes without waiting.
        pollfd room{m_fd, POLLOUT, 0};
        if (::poll(&room, 1, 0) <= 0 || !(room.revents & POLLOUT))
        {
            errno = room.revents & (POLLERR | POLLHUP | POLLNVAL) ? EPIPE : EAGAIN;
            return -1;
        }
        return static_cast<long>(::write(m_fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF)));
    }
    case Way::Direct:
        break;
    }
    return static_cast<long>(::write(m_fd, text.data(), text.size()));
}

bool LineWriter::WaitForRoom(std::chrono::steady_clock::time_point deadline) noexcept
{
    pollfd waits[] = {{m_way == Way::Own ? m_own : m_fd, POLLOUT, 0}, {StopNotice(), POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(waits, 2, static_cast<int>(std::max<long long>(left.count(), 0))) > 0 &&
        (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
        return false;
    return true;
}

bool LineWriter::Write(std::string_view text) noexcept
{
    // A text after one cut short begins on a line of its own.
    const std::string_view parts[] = {m_cut ? "\n" : "", text};
    const std::size_t prefix = parts[0].size();
    const std::size_t total = prefix + text.size();
    const auto deadline = std::chrono::steady_clock::now() + kLineWaitAtMost;
    std::size_t written = 0;
    while (written < total)
    {
        const std::string_view rest = written < prefix ? parts[0].substr(written) : text.substr(written - prefix);
        const long took = WriteSome(rest);
        if (took > 0)
        {
            written += static_cast<std::size_t>(took);
            continue;
        }
        if (took < 0 && errno == EINTR)
            continue;
        if (took < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        {
            // The reader went away, or the output failed: the run goes on
            // without it.
            m_cut = false;
            return false;
        }
        if (m_stalled || StopRequested() || std::chrono::steady_clock::now() >= deadline)
            break;
        if (!WaitForRoom(deadline))
        {
            m_cut = false;
            return false;
        }
    }
    const bool whole = written == total;
    m_stalled = !whole;
    m_cut = !whole && (written == 0 ? prefix > 0 : written > prefix);
    return whole;
}
}
