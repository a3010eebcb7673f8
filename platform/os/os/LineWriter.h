#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // Lines another program dropped on this output at the end of its run,
    // which it handed over to this one (TakeLinesNotShown): counted with this
    // writer's own, before the next line that goes.
    void AddNotShown(std::size_t lines) noexcept;
    // The lines dropped and not counted yet, for a program that takes this
    // output over as this process ends: this writer counts them no more.
    std::size_t TakeNotShown() noexcept;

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

// A program that ends right after it starts another on its outputs (the
// updater the game it starts, the game the updater it hands over to) hands
// that one the count of the lines it dropped there and never counted (its
// closing line, a pager not scrolled until after its end): the program
// started counts them before its first line that goes on that output. The
// count goes in the program's environment, one variable per output: standard
// output's, and standard error's where that is another output.
inline constexpr const char* kLinesNotShownVariable = "VELMORA_LINES_NOT_SHOWN";
inline constexpr const char* kErrorLinesNotShownVariable = "VELMORA_ERROR_LINES_NOT_SHOWN";
// More than any run says: a larger count is no count a program handed over.
inline constexpr std::size_t kLinesNotShownAtMost = 999'999'999;

// A count as a hand-over writes it: decimal digits only, kLinesNotShownAtMost
// at most. None for anything else (empty, signed, blanks, too large).
std::optional<std::size_t> ParseLinesNotShown(std::string_view text) noexcept;

// At a program's start, before any thread runs: the counts a program that
// handed its outputs over left in the environment go to the writers of
// those outputs, and the variables go from the environment, so that a
// program this one starts does not count those lines again. A count that
// cannot be read is ignored.
void TakeLinesNotShown();
// The same, to these writers (StandardOutput() and StandardError()).
void TakeLinesNotShown(LineWriter& out, LineWriter& errors);

// The counts taken from the standard writers for a program this process
// starts on its outputs as it ends (os::StartProcess with Outputs::HandedOver).
class LinesHandedOver
{
public:
    // Takes the counts: the writers count those lines no more.
    LinesHandedOver();
    // The environment's settings for the program started: "NAME=count" for
    // each output with a count.
    std::vector<std::string> Settings() const;
    // The program did not start: the writers count the lines again.
    void GiveBack() noexcept;

private:
    std::size_t m_out = 0;
    std::size_t m_errors = 0;
    bool m_shared = true;
};
}
