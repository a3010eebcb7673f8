#include "TestSupport/EndedProcess.h"

#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace TestSupport
{
pid_t EndedProcess()
{
    pid_t ended = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    if (posix_spawnp(&ended, "true", nullptr, nullptr, argv, environ) != 0 || waitpid(ended, nullptr, 0) != ended)
        throw std::runtime_error("cannot run a process to its end");
    return ended;
}
}
