#pragma once

#include <string>

namespace Patchwell
{
// One updater per installation at a time: an advisory lock on the
// installation folder itself, held while this object lives. No file is made
// for it; the system releases it when the process ends, however it ends, so a
// killed run never blocks the next, and the game the updater starts does not
// inherit it.
class InstallationLock
{
public:
    explicit InstallationLock(const std::string& installFolder);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    explicit operator bool() const { return m_problem.empty(); }
    // Why the lock is not held, in a line for the user; empty while it is.
    const std::string& Problem() const { return m_problem; }

private:
    int m_fd = -1;
    std::string m_problem;
};
}
