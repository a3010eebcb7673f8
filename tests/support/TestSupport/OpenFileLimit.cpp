/*
 * Counts the process's open files by listing /proc/self/fd, and for the lifetime of a
 * LowOpenFileLimit lowers the soft open-file limit to that count plus some room, putting back the
 * limit it found when destroyed.
 */
#include "TestSupport/OpenFileLimit.h"

#include <filesystem>
#include <stdexcept>

namespace TestSupport
{
std::size_t OpenFileCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1; // the listing's own
}

rlim_t SoftOpenFileLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw std::runtime_error("getrlimit failed");
    return limit.rlim_cur;
}

LowOpenFileLimit::LowOpenFileLimit(std::size_t room)
{
    if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
        throw std::runtime_error("getrlimit failed");
    rlimit low = m_saved;
    // Only the soft limit moves; the hard limit stays as found. With 12 files open and room 4, the
    // soft limit becomes 16.
    low.rlim_cur = OpenFileCount() + room;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
        throw std::runtime_error("setrlimit failed");
}

LowOpenFileLimit::~LowOpenFileLimit()
{
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}
}
