#pragma once

#include <chrono>
#include <string_view>

// The programs' lines to their outputs (a terminal, a log, a pipe to a
// pager), written so that a reader that stops reading (a pager not
// scrolled, a terminal held by Ctrl-S) holds no program: a line waits for
// its reader a moment at most, and none at all once a stop came
// (StopRequest.h), and is dropped when it cannot go by then. Once a line
// was dropped, the next ones wait for nothing until one goes whole again,
// so that a reader away for an hour costs the program one moment.
namespace os
{
// How long a line waits for a reader that takes nothing.
inline constexpr std::chrono::milliseconds kLineWaitAtMost{1000};

class LineWriter
{
public:
    // Writes to the descriptor `fd`, which stays the caller's. Nothing of
    // how others write to it is changed: a private way to it that never
    // blocks is opened where it is a pipe or a terminal.
    explicit LineWriter(int fd) noexcept;
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Writes `text` (a line or more); true when all of it went. A text cut
    // short leaves the next one to begin on a line of its own. One caller
    // at a time.
    bool Write(std::string_view text) noexcept;

private:
    // How a write reaches the output without waiting for its reader.
    enum class Way
    {
        // A file, or what writes as one: a write never waits for a reader.
        Direct,
        // Its own non-blocking descriptor on the pipe or terminal.
        Own,
        // A socket's send that does not wait.
        Socket,
        // The shared descriptor, once a poll has seen room: where no own
        // descriptor could be opened.
        AfterRoom,
    };

    // What a write took: its byte count, or -1 with errno (EAGAIN: no room).
    long WriteSome(std::string_view text) noexcept;
    // Waits until `deadline` or a stop for room; false when the output
    // is gone.
    bool WaitForRoom(std::chrono::steady_clock::time_point deadline) noexcept;

    int m_fd;
    int m_own = -1;
    Way m_way = Way::Direct;
    // The last text did not go whole: the next waits for nothing.
    bool m_stalled = false;
    // What went of the last text ended without its line end.
    bool m_cut = false;
};
}
