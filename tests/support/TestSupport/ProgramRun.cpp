#include "TestSupport/ProgramRun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport
{
namespace
{
std::vector<std::string> Environment(const ProgramCommand& command)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : command.environment)
    {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    return entries;
}

// A pseudo-terminal's master, its slave's path in `slave`; lines come out as
// they are written (no carriage return before a line end).
int OpenTerminal(std::string& slave)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::tcgetattr(master, &modes) != 0)
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(master, TCSANOW, &modes);
    slave = ::ptsname(master);
    return master;
}

// What the test writes to fill a pipe it stops reading; no program of this
// build writes it, so it is left out of what is read.
constexpr char kFilling = '\0';

// Fills the pipe whose read end is `reader` to its last byte, through a
// write end of the test's own (returned, to be closed once the program has
// ended): the program's shares nothing with it, not even O_NONBLOCK.
int FillPipe(int reader)
{
    const int filler = ::open(("/proc/self/fd/" + std::to_string(reader)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0)
        throw std::runtime_error(std::string("cannot fill the output's pipe: ") + std::strerror(errno));
    // Pages first, then single bytes into what room the last page has left.
    const std::string page(4096, kFilling);
    for (std::size_t size : {page.size(), std::size_t{1}})
        while (::write(filler, page.data(), size) > 0)
        {}
    return filler;
}

// Process-wide dispositions change while a program with ignored signals is
// started; one start at a time.
std::mutex& StartMutex()
{
    static std::mutex mutex;
    return mutex;
}
}

int SpawnProgram(pid_t& pid, const std::string& program, char* const* argv, char* const* envp,
    const posix_spawn_file_actions_t* actions, short flags, const std::vector<int>& ignored)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    for (const int signal : ignored)
        sigdelset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(
        &attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    // posix_spawn can set a signal to its default, not ignore it: one that
    // is ignored here stays ignored in the program. The signals to ignore
    // are ignored here for the time of the start.
    std::lock_guard lock(StartMutex());
    std::vector<struct sigaction> previous(ignored.size());
    struct sigaction ignore
    {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < ignored.size(); ++i)
        ::sigaction(ignored[i], &ignore, &previous[i]);
    const int error = program.find('/') == std::string::npos
                          ? posix_spawnp(&pid, program.c_str(), actions, &attributes, argv, envp)
                          : posix_spawn(&pid, program.c_str(), actions, &attributes, argv, envp);
    for (std::size_t i = 0; i < ignored.size(); ++i)
        ::sigaction(ignored[i], &previous[i], nullptr);
    posix_spawnattr_destroy(&attributes);
    return error;
}

ProgramRun RunProgram(const ProgramCommand& command)
{
    // pipe[0] is read, pipe[1] is the program's; a terminal's master is read.
    int pipe[2] = {-1, -1};
    std::string terminal;
    if (command.leadsATerminal)
        pipe[0] = OpenTerminal(terminal);
    else if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
    if (command.leadsATerminal)
    {
        // Opened after the new session is made, it becomes its terminal.
        posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
    }
    else
    {
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Opened once, as a shell's redirection opens it: `>> log 2>&1`
        // shares one open file between both.
        for (std::size_t i = 0; !command.appendedTo.empty() && i < command.appended.size(); ++i)
        {
            if (i == 0)
                posix_spawn_file_actions_addopen(
                    &actions, command.appended[0], command.appendedTo.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            else
                posix_spawn_file_actions_adddup2(&actions, command.appended[0], command.appended[i]);
        }
    }
    std::vector<char*> argv{const_cast<char*>(command.program.c_str())};
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> entries = Environment(command);
    std::vector<char*> envp;
    for (const auto& entry : entries)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // A reader stalled from the program's start: its first write finds no room.
    int filler = -1;
    if (!command.leadsATerminal && command.stallWhen && command.stallWhen())
    {
        filler = FillPipe(pipe[0]);
        if (command.stalled)
            command.stalled();
    }

    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = SpawnProgram(pid, command.program, argv.data(), envp.data(), &actions,
        command.leadsATerminal ? POSIX_SPAWN_SETSID : 0, command.ignoredSignals);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe[1] >= 0)
        ::close(pipe[1]);
    if (error)
    {
        ::close(pipe[0]);
        if (filler >= 0)
            ::close(filler);
        throw std::runtime_error("cannot start " + command.program + ": " + std::strerror(error));
    }

    // Readable once the program has ended, so that its end is seen at once
    // rather than at the next look 10 ms later: tests run it thousands of
    // times. Where the system has none (-1), the program is looked at every 10 ms.
    const int ending = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = start + command.limit;
    std::string pending;
    bool open = true;
    bool ended = false;
    int status = 0;
    std::size_t lines = 0;
    bool stalled = filler >= 0;
    auto takeLine = [&](std::string line) {
        ++lines;
        if (command.onLine)
            command.onLine(line, pid);
    };
    // The output's reader goes away: nothing more of it is read.
    auto close = [&] {
        ::close(pipe[0]);
        pipe[0] = -1;
        open = false;
    };
    // Reads what the program wrote; false at the output's end.
    // The filling of a stalled reader is left out of what is read, then and
    // once it reads again.
    bool filled = stalled;
    bool slow = command.readAtMost > 0 || command.readEvery.count() > 0;
    auto nextRead = start;
    auto read = [&] {
        char buffer[4096];
        const std::size_t most =
            slow && command.readAtMost > 0 ? std::min(command.readAtMost, sizeof buffer) : sizeof buffer;
        ssize_t got;
        do
            got = ::read(pipe[0], buffer, most);
        while (got < 0 && errno == EINTR);
        nextRead = std::chrono::steady_clock::now() + (slow ? command.readEvery : std::chrono::milliseconds(0));
        if (got <= 0)
            return false;
        std::string text(buffer, static_cast<std::size_t>(got));
        if (filled)
            std::erase(text, kFilling);
        run.output += text;
        pending += text;
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;)
        {
            takeLine(pending.substr(0, end + 1));
            pending.erase(0, end + 1);
        }
        return true;
    };
    while (open || !ended)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline && !run.timedOut)
        {
            run.timedOut = true;
            if (!ended)
                ::kill(pid, SIGKILL);
            break;
        }
        if (command.leadsATerminal && open && command.hangUpWhen && command.hangUpWhen())
        {
            close();
            if (command.hungUp)
                command.hungUp();
        }
        if (!command.leadsATerminal && command.stallWhen && !filled && open && !ended && command.stallWhen())
        {
            // What the program wrote so far is read, and then nothing.
            for (pollfd rest{pipe[0], POLLIN, 0}; ::poll(&rest, 1, 0) > 0 && read();)
            {}
            filler = FillPipe(pipe[0]);
            stalled = filled = true;
            if (command.stalled)
                command.stalled();
        }
        if ((stalled || slow) && open && !ended && command.resumeWhen && command.resumeWhen())
        {
            if (filler >= 0)
                ::close(filler);
            filler = -1;
            stalled = slow = false;
            for (pollfd rest{pipe[0], POLLIN, 0}; ::poll(&rest, 1, 0) > 0 && read();)
            {}
            if (command.resumed)
                command.resumed();
        }
        if (command.signalWhen && !run.signalledAt && !ended && command.signalWhen())
        {
            ::kill(pid, command.signal);
            run.signalledAt = now - start;
            if (command.signalled)
                command.signalled();
        }
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid)
        {
            ended = true;
            if (command.ended)
                command.ended();
            // The reader reads again: what was written is read to its end.
            if (filler >= 0)
            {
                ::close(filler);
                filler = -1;
            }
            // The terminal goes with the program that led it: what it said
            // last is read, and nothing after.
            if (command.leadsATerminal && open)
            {
                for (pollfd rest{pipe[0], POLLIN, 0}; ::poll(&rest, 1, 0) > 0 && read();)
                {}
                open = false;
            }
        }
        pollfd waits[2];
        nfds_t count = 0;
        const bool reading = open && !(stalled && !ended) && now >= nextRead;
        if (reading)
            waits[count++] = {pipe[0], POLLIN, 0};
        if (!ended && ending >= 0)
            waits[count++] = {ending, POLLIN, 0};
        if (count == 0)
        {
            ::usleep(10000);
            continue;
        }
        if (::poll(waits, count, 10) <= 0 || !reading || waits[0].revents == 0)
            continue;
        open = read();
        if (open && command.readerGoesAwayAfter > 0 && lines >= command.readerGoesAwayAfter)
            close();
    }
    if (filler >= 0)
        ::close(filler);
    if (!pending.empty())
        takeLine(pending);
    if (ending >= 0)
        ::close(ending);
    if (pipe[0] >= 0)
        ::close(pipe[0]);
    if (!ended)
        ::waitpid(pid, &status, 0);
    run.took = std::chrono::steady_clock::now() - start;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.endingSignal = WTERMSIG(status);
    return run;
}
}
