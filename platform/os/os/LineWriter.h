#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

// The programs' lines to their outputs (a terminal, a log, a pipe to a
// pager). The unit is a whole line: a line goes out whole or not at all,
// and the next one begins on a line of its own whatever became of the last.
//
// A reader that stops reading (a pager not scrolled, a terminal held by
// Ctrl-S) holds no program: a line waits for its reader a moment at most,
// and none at all once a stop came (StopRequest.h), and is dropped whole
// when it cannot go by then. Once a line was dropped, the next ones wait for
// nothing until one goes whole again, so that a reader away for an hour
// costs the program one moment; the first line that goes then is preceded
// by one that counts those dropped ("… 3 lines not shown").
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

    // Writes `text`: whole lines, each ended by "\n", and at most one piece
    // after the last of them that a later text goes on with (a progress bar
    // redrawn in place on a terminal). Several lines go in one write where
    // they fit, never part of one that a pipe could take whole. A line cut
    // short all the same (a terminal or a socket that took part of it, a
    // disk that filled, a line longer than a pipe takes at once) is ended
    // before the next text: true when all of `text` went. Any thread.
    bool Write(std::string_view text) noexcept;

    // The descriptor written to.
    int Descriptor() const noexcept { return m_fd; }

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
    // Of a file: whether what stands before the place the next write lands
    // ends a line (nothing stands there, or a line end); nullopt where that
    // cannot be read.
    std::optional<bool> FileEndsALine() const noexcept;

    int m_fd;
    int m_own = -1;
    // A file's own descriptor for reading its last byte; -1 elsewhere.
    int m_reader = -1;
    bool m_appends = false;
    Way m_way = Way::Direct;
    // Recursive: a fault report, written from a signal handler, may
    // interrupt a write of this very thread and must not wait for itself.
    std::recursive_mutex m_mutex;
    // The last text did not go whole: the next waits for nothing.
    bool m_stalled = false;
    // What went last ends inside a line.
    bool m_midLine = false;
    // ... and that line's end was lost with what did not go: a line end is
    // owed before the next text.
    bool m_owed = false;
    // The lines dropped since the last count of them went.
    std::size_t m_dropped = 0;
};

// The writers of the process's standard output and standard error: one for
// both where they are the same output (`2>&1`, a terminal's), so that the
// lines of both share one wait and one count, and a line cut short on one
// is ended before the other writes. Never destroyed: a thread may write
// until the process ends.
LineWriter& StandardOutput();
LineWriter& StandardError();
}
