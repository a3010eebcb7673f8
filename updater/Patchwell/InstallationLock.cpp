/*
 * Opens the installation folder and takes an exclusive flock on it without waiting. On failure,
 * m_fd is left at -1 and m_problem holds the reason.
 */
#include "Patchwell/InstallationLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Patchwell
{
InstallationLock::InstallationLock(const std::string& installFolder)
{
    m_fd = ::open(installFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
    {
        m_problem = "cannot lock the installation " + installFolder + ": " + std::strerror(errno) + ": nothing is updated";
        return;
    }
    // The call is retried while a signal interrupts it.
    int result;
    do
        result = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return;
    // errno is saved first, since close may change it.
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    // EWOULDBLOCK means another process already holds the lock.
    m_problem = error == EWOULDBLOCK
                    ? "another update of this installation (" + installFolder +
                          ") is under way: this one ends without changing anything"
                    : "cannot lock the installation " + installFolder + ": " + std::strerror(error) +
                          ": nothing is updated";
}

InstallationLock::~InstallationLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
}
