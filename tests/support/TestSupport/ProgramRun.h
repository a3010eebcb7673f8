#pragma once

#include "TestSupport/HangBound.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace TestSupport
{
// One run of a program of this build, as a person would start it from a shell.
struct ProgramCommand
{
    std::string program;
    std::vector<std::string> arguments;
    // The current folder of the run; the test's own when empty.
    std::string folder;
    // Set over this process's environment; a value of nullopt removes the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // The run is ended (SIGKILL) when it lasts longer: a hang.
    std::chrono::milliseconds limit = kHangBound;
    // Each line of the output as it arrives, with the program's process id.
    std::function<void(const std::string& line, pid_t program)> onLine;
    // Asked every 10 ms while the program runs; the first time it is true,
    // `signal` goes to the program.
    std::function<bool()> signalWhen;
    int signal = 0;
    // Told once `signal` has gone to the program.
    std::function<void()> signalled;
    // The program leads a terminal of its own (a pseudo-terminal), as a
    // terminal window or a remote login that runs it alone: it is the leader
    // of a new session whose controlling terminal that is, its outputs are
    // the terminal's, and the terminal goes (its master is closed) as soon as
    // the program ends, whatever it started that still writes there.
    bool leadsATerminal = false;
    // With a terminal: asked every 10 ms while the program runs; the first
    // time it is true, the terminal goes (as when its window is closed), and
    // `hungUp` is told.
    std::function<bool()> hangUpWhen;
    std::function<void()> hungUp;
    // The reader of the output goes away after this many lines, as `| head
    // -1` does: what the program writes after them meets a pipe that no one
    // reads. 0: the output is read to its end.
    std::size_t readerGoesAwayAfter = 0;
    // The signals the program is started with ignored, as `nohup` starts it
    // (SIGHUP), or a shell a job in the background (SIGINT, SIGQUIT).
    std::vector<int> ignoredSignals;
    // Asked every 10 ms while the program runs (before its start too); the
    // first time it is true, the reader of the output stops reading, as a
    // pager that is not scrolled: the test fills the pipe to its last byte,
    // so that whatever the program writes next finds no room, and reads
    // nothing more until the program has ended (what it wrote before and
    // after is read then, the filling left out). Then `stalled` is told.
    std::function<bool()> stallWhen;
    std::function<void()> stalled;
    // A reader slower than the program's lines (`| tee log` through a slow
    // collector): each read takes at most `readAtMost` bytes, and the next
    // comes `readEvery` later. 0: as fast as it can.
    std::size_t readAtMost = 0;
    std::chrono::milliseconds readEvery{0};
    // With a stalled or slow reader: asked every 10 ms while the program
    // runs; the first time it is true, the reader reads again as fast as it
    // can (a pager scrolled again; the filling is left out of what is read),
    // and once it has read what there was, `resumed` is told.
    std::function<bool()> resumeWhen;
    std::function<void()> resumed;
    // Told once the program has ended (a child it started may write on).
    std::function<void()> ended;
    // Where not empty, the program's descriptors in `appended` are appended
    // to this file instead of going to the pipe the test reads: `>> log`
    // ({1}), `2>> log` ({2}) or `>> log 2>&1` ({1, 2}).
    std::string appendedTo;
    std::vector<int> appended{1};
};

struct ProgramRun
{
    // The exit code; nullopt when a signal ended the program.
    std::optional<int> exitCode;
    int endingSignal = 0;
    bool timedOut = false;
    // Standard output and standard error together, as written.
    std::string output;
    std::chrono::steady_clock::duration took{};
    // When `signal` was sent, from the start; nullopt when it never was.
    std::optional<std::chrono::steady_clock::duration> signalledAt;
};

// Runs the program and waits for it to end and to close its output (a child
// it started and that keeps the output open is waited for too, up to the limit).
ProgramRun RunProgram(const ProgramCommand& command);

// How the tests start a program (RunProgram too): posix_spawn with `actions`
// (none when null) and `flags` (POSIX_SPAWN_SETSID and the like; a program
// without a "/" is looked for along PATH), with every signal at its default
// disposition and none blocked, whatever the suite was started with (a
// script's background job or a CI runner starts it with Ctrl-C ignored) or
// the starting thread blocks; but for `ignored`, which the program is
// started with ignored, as `nohup` or a shell's background job starts it.
// 0 with the program's id in `pid`, or the errno of the failed start.
int SpawnProgram(pid_t& pid, const std::string& program, char* const* argv, char* const* envp,
    const posix_spawn_file_actions_t* actions = nullptr, short flags = 0, const std::vector<int>& ignored = {});
}
