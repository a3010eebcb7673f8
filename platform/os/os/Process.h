#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Processes, as the system sees them on this platform: /proc and posix_spawn.
namespace os
{
// The full path of the running executable; empty when it cannot be read.
std::string GetExecutablePath();

// The parent of the running process; 0 when it cannot be found.
pid_t GetParentProcessId();

// The full path of the executable that a process runs; empty when the process
// does not exist or its image cannot be read.
std::string GetProcessImagePath(pid_t process);

// What a start of a program would find: whether the system can run it, and
// when not, why. A start that ends something first (a run handed over to the
// program) checks this before, for a start that fails afterwards finds
// nothing left to go back to.
struct StartCheck
{
    // The errno the start would fail with (ENOENT, EACCES, ENOEXEC, ELOOP); 0
    // when it would start.
    int error = 0;
    // What is wrong, naming the file at fault ("its interpreter /x/sh is missing").
    std::string reason;

    explicit operator bool() const { return error == 0; }
};

// Checks what the system needs to start the program: a regular file this
// process may run, holding a program format the system runs: an ELF image for
// this machine (the executable's own class, byte order and machine) whose
// program loader is there, or a "#!" line naming an interpreter that passes
// the same check (at most 4 scripts in a chain, as the system allows). A file this
// process may run but not read is taken as one that starts, since nothing
// more can be told of it. The file may still change before the start.
StartCheck CheckStartable(const std::string& program);

// Whether a program started stays in this process's session, and so with
// its terminal.
enum class Session
{
    // This process's: a hang-up of the terminal reaches it as it reaches
    // this process.
    Shared,
    // One of its own, without a terminal, for a program this process hands
    // its work over to before it ends: where this process leads its terminal
    // (a terminal window or a remote login that runs it alone), the terminal
    // goes with it and the system hangs up what runs in its session; the
    // program started does not hear it and runs on. Its outputs stay what
    // they were: the terminal's, for as long as there is one.
    Own,
    // One of its own where this process leads its session and that session
    // has a terminal (a terminal window or a remote login that runs it
    // alone), for a program this process starts just before it ends: the
    // terminal goes with this process, and the program runs on as under Own.
    // Anywhere else this process's, as under Shared: started from a shell,
    // or under `setsid` or `nohup`, it stays with the terminal it was
    // started from.
    OwnWhereLeadingATerminal,
};

// Whether this process leads its session and that session has a terminal:
// when this process ends, the system hangs up that terminal and what runs
// in its session.
bool LeadsASessionWithATerminal();

// What of this process's outputs a program started takes over.
enum class Outputs
{
    // It writes there beside this process.
    Shared,
    // This process ends right after it starts the program and writes no more
    // there: the lines its writers dropped there and have not counted yet
    // are the program's to count (LinesHandedOver, in its environment),
    // before its first line that goes there.
    HandedOver,
};

// Starts the program with these arguments (not counting the program itself),
// in the current folder and environment, in `session`, with `outputs`. The
// signals a program may ignore or handle (SIGPIPE, SIGINT, SIGTERM, SIGHUP)
// are back at their default in the child, so it does not inherit this
// process's choices; a stop signal this program was started with ignored
// (StopRequest.h), as under `nohup`, is ignored in the child too.
// Returns 0 with the child's id in `child`, or the errno of the failed start.
// Nobody need wait for the child: a thread this module owns (joined when the
// process ends) reaps it once it ends, so it never stays behind as a zombie.
int StartProcess(const std::string& program, const std::vector<std::string>& arguments, pid_t& child,
    Session session = Session::Shared, Outputs outputs = Outputs::Shared);

// The same, when only whether it started matters: the child's id, or none.
std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments);

// The current working folder; empty when it cannot be read.
std::string GetCurrentFolder();

// The permission bits this process keeps out of the files it makes (its
// umask), read without changing it: umask() sets while it reads, and a file
// another thread made meanwhile would be made without the mask. None when it
// cannot be read.
std::optional<mode_t> GetFileCreationMask();

// `mode` executable for whoever may read it: the bits a program needs to be started.
unsigned ProgramMode(unsigned mode);

// False only when no process of that id exists; one that this process may
// not signal may still run.
bool ProcessMayRun(pid_t process);

// Room for `count` files more than this process holds open now, kept while
// it lives beside the room other holders keep: the soft limit on open files
// is raised for it, within the hard limit, and never lowered again. Not
// granted when the hard limit leaves no such room; nothing is raised then.
class OpenFileRoom
{
public:
    explicit OpenFileRoom(std::size_t count);
    ~OpenFileRoom();
    OpenFileRoom(const OpenFileRoom&) = delete;
    OpenFileRoom& operator=(const OpenFileRoom&) = delete;

    bool Granted() const { return m_granted; }

private:
    std::size_t m_count;
    bool m_granted = false;
};
}
