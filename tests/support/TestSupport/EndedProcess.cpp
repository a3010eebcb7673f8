/*
 * Helps tests about processes that are gone. EndedRun runs a short-lived child and captures its
 * identity after it exits, and NoPidNamespaces reports why namespace tests cannot run here.
 */
#include "TestSupport/EndedProcess.h"

#include "TestSupport/ProgramRun.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport
{
os::ProcessIdentity EndedRun()
{
    pid_t ended = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    if (SpawnProgram(ended, "true", argv, environ) != 0)
        throw std::runtime_error("cannot run a process to its end");
    // Its identity is read once it has ended, before it is reaped.
    siginfo_t info = {};
    // WNOWAIT leaves the exited child unreaped, so its process id still names it while its
    // identity is read; waitpid then reaps it.
    const bool waited = waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT) == 0;
    const auto identity = os::ProcessIdentityOf(ended);
    waitpid(ended, nullptr, 0);
    if (!waited || !identity)
        throw std::runtime_error("cannot read the identity of a process that ended");
    return *identity;
}

std::optional<std::string> NoPidNamespaces()
{
    if (::geteuid() != 0)
        return "making pid and mount namespaces needs root";
    if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
        return "unshare --pid --fork --mount-proc fails here";
    return std::nullopt;
}
}
