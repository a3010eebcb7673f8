#include "os/LineWriter.h"

#include "os/StopRequest.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace os
{
namespace
{
// Lines go in writes of this much at most: a pipe takes such a write whole or
// not at all, so that a reader who stops reading never leaves a line cut
// there. A longer line goes alone, in as many writes as it takes.
constexpr std::size_t kPiece = PIPE_BUF;

// What goes before a text (a line end owed, the count of lines dropped) and
// the text, as one run of bytes.
struct Joined
{
    std::string_view head;
    std::string_view text;

    std::size_t Size() const { return head.size() + text.size(); }
    char At(std::size_t i) const { return i < head.size() ? head[i] : text[i - head.size()]; }

    // Where the piece that begins at `from` ends: after the last line end
    // that keeps it within kPiece, else after the first one (a line longer
    // than that), else at the end.
    std::size_t PieceEnd(std::size_t from) const
    {
        const std::size_t limit = std::min(Size(), from + kPiece);
        for (std::size_t i = limit; i > from; --i)
            if (At(i - 1) == '\n')
                return i;
        for (std::size_t i = limit; i < Size(); ++i)
            if (At(i) == '\n')
                return i + 1;
        return Size();
    }

    // The bytes from `from` to `to`, copied into `buffer` where they take
    // some of the head and some of the text (then kPiece at most).
    std::string_view Span(std::size_t from, std::size_t to, char* buffer) const
    {
        if (from >= head.size())
            return text.substr(from - head.size(), to - from);
        if (to <= head.size())
            return head.substr(from, to - from);
        for (std::size_t i = from; i < to; ++i)
            buffer[i - from] = At(i);
        return {buffer, to - from};
    }

    bool HasLineEndFrom(std::size_t from) const
    {
        for (std::size_t i = from; i < Size(); ++i)
            if (At(i) == '\n')
                return true;
        return false;
    }
};

bool SameOutput(int one, int other)
{
    struct stat first
    {};
    struct stat second
    {};
    return ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
}

LineWriter::LineWriter(int fd) noexcept : m_fd(fd)
{
    struct stat status
    {};
    if (::fstat(fd, &status) != 0)
        return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (S_ISSOCK(status.st_mode))
        m_way = Way::Socket;
    else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
    {
        // A descriptor of its own, opened anew on the same pipe or terminal:
        // made non-blocking, it leaves the one the program shares with its
        // shell and its children as it was (O_NONBLOCK there would reach
        // them too).
        m_own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        m_way = m_own >= 0 ? Way::Own : Way::AfterRoom;
    }
    else if (S_ISREG(status.st_mode))
    {
        // Others write to a log too (the game the updater starts, a script
        // around both): its last byte tells whether its last line was ended.
        m_reader = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
        const int flags = ::fcntl(fd, F_GETFL);
        m_appends = flags >= 0 && (flags & O_APPEND);
    }
}

LineWriter::~LineWriter()
{
    if (m_own >= 0)
        ::close(m_own);
    if (m_reader >= 0)
        ::close(m_reader);
}

long LineWriter::WriteSome(std::string_view text) noexcept
{
    switch (m_way)
    {
    case Way::Socket:
        return static_cast<long>(::send(m_fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
    case Way::Own:
        return static_cast<long>(::write(m_own, text.data(), text.size()));
    case Way::AfterRoom:
    {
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

std::optional<bool> LineWriter::FileEndsALine() const noexcept
{
    struct stat status
    {};
    if (m_reader < 0 || ::fstat(m_fd, &status) != 0)
        return std::nullopt;
    const off_t at = m_appends ? status.st_size : ::lseek(m_fd, 0, SEEK_CUR);
    if (at < 0)
        return std::nullopt;
    if (at == 0)
        return true;
    char last = 0;
    if (::pread(m_reader, &last, 1, at - 1) != 1)
        return std::nullopt;
    return last == '\n';
}

bool LineWriter::Write(std::string_view text) noexcept
{
    std::lock_guard lock(m_mutex);
    // A file's end says whether its last line was ended, whoever wrote it
    // last; only a piece of ours that a later text goes on with is left open.
    if (m_reader >= 0 && (m_owed || !m_midLine))
        if (const std::optional<bool> ended = FileEndsALine())
            m_owed = !*ended;

    // What goes first: the end of a line cut short, and the count of the
    // lines dropped, on a line of its own.
    char head[64];
    std::size_t headSize = 0;
    if (m_owed)
        head[headSize++] = '\n';
    if (m_dropped > 0)
    {
        const int told = std::snprintf(head + headSize, sizeof head - headSize, "… %zu %s not shown\n", m_dropped,
            m_dropped == 1 ? "line" : "lines");
        headSize += static_cast<std::size_t>(std::clamp(told, 0, static_cast<int>(sizeof head - headSize - 1)));
    }
    const Joined joined{std::string_view(head, headSize), text};

    const std::size_t total = joined.Size();
    const auto deadline = std::chrono::steady_clock::now() + kLineWaitAtMost;
    char buffer[kPiece];
    std::size_t went = 0;
    bool stalled = false;
    while (went < total && !stalled)
    {
        const std::size_t end = joined.PieceEnd(went);
        while (went < end)
        {
            const long took = WriteSome(joined.Span(went, end, buffer));
            if (took > 0)
            {
                went += static_cast<std::size_t>(took);
                continue;
            }
            if (took < 0 && errno == EINTR)
                continue;
            // No room by the wait's end (none at all after a line dropped or
            // a stop), a reader gone or a failed output (a full disk): the
            // run goes on without the rest.
            if ((took < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || m_stalled || StopRequested() ||
                std::chrono::steady_clock::now() >= deadline || !WaitForRoom(deadline))
            {
                stalled = true;
                break;
            }
        }
        // A line went whole: the reader takes lines again.
        if (went == end)
            m_stalled = false;
    }
    if (stalled)
        m_stalled = true;

    // The count went whole with what followed it, or the lines it counts
    // are still to be told.
    if (went >= headSize)
        m_dropped = 0;
    const std::string_view lost = text.substr(std::min(text.size(), went > headSize ? went - headSize : 0));
    m_dropped += static_cast<std::size_t>(std::count(lost.begin(), lost.end(), '\n'));
    if (went > 0)
        m_midLine = joined.At(went - 1) != '\n';
    // A line cut short whose end did not go is ended before the next text;
    // a piece that a later text goes on with is left as it is.
    m_owed = m_midLine && joined.HasLineEndFrom(went);
    return went == total;
}

void LineWriter::AddNotShown(std::size_t lines) noexcept
{
    std::lock_guard lock(m_mutex);
    m_dropped += lines;
}

std::size_t LineWriter::TakeNotShown() noexcept
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_dropped, 0);
}

LineWriter& StandardOutput()
{
    static LineWriter& writer = *new LineWriter(STDOUT_FILENO);
    return writer;
}

LineWriter& StandardError()
{
    static LineWriter& writer =
        SameOutput(STDOUT_FILENO, STDERR_FILENO) ? StandardOutput() : *new LineWriter(STDERR_FILENO);
    return writer;
}

std::optional<std::size_t> ParseLinesNotShown(std::string_view text) noexcept
{
    // Digits enough for the largest count, and none more: no overflow to mind.
    constexpr std::size_t kDigitsAtMost = 9;
    static_assert(kLinesNotShownAtMost < 1'000'000'000);
    if (text.empty() || text.size() > kDigitsAtMost)
        return std::nullopt;
    std::size_t count = 0;
    for (const char digit : text)
    {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        count = count * 10 + static_cast<std::size_t>(digit - '0');
    }
    return count;
}

namespace
{
// The count a variable holds, and the variable gone: none where it holds no
// count.
std::size_t TakeCount(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return 0;
    const std::size_t count = ParseLinesNotShown(value).value_or(0);
    ::unsetenv(variable);
    return count;
}
}

void TakeLinesNotShown(LineWriter& out, LineWriter& errors)
{
    // Where both outputs are one, both counts are of that output.
    if (const std::size_t count = TakeCount(kLinesNotShownVariable))
        out.AddNotShown(count);
    if (const std::size_t count = TakeCount(kErrorLinesNotShownVariable))
        errors.AddNotShown(count);
}

void TakeLinesNotShown()
{
    // The writers are made only where there is something to give them.
    if (std::getenv(kLinesNotShownVariable) != nullptr || std::getenv(kErrorLinesNotShownVariable) != nullptr)
        TakeLinesNotShown(StandardOutput(), StandardError());
}

LinesHandedOver::LinesHandedOver()
    : m_out(StandardOutput().TakeNotShown()), m_shared(&StandardError() == &StandardOutput())
{
    if (!m_shared)
        m_errors = StandardError().TakeNotShown();
}

std::vector<std::string> LinesHandedOver::Settings() const
{
    std::vector<std::string> settings;
    if (m_out > 0)
        settings.push_back(
            std::string(kLinesNotShownVariable) + "=" + std::to_string(std::min(m_out, kLinesNotShownAtMost)));
    if (m_errors > 0)
        settings.push_back(
            std::string(kErrorLinesNotShownVariable) + "=" + std::to_string(std::min(m_errors, kLinesNotShownAtMost)));
    return settings;
}

void LinesHandedOver::GiveBack() noexcept
{
    StandardOutput().AddNotShown(std::exchange(m_out, 0));
    if (!m_shared)
        StandardError().AddNotShown(std::exchange(m_errors, 0));
}
}
