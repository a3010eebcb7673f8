#pragma once

#include <cstddef>
#include <sys/resource.h>

namespace TestSupport
{
// The files this process holds open now.
std::size_t OpenFileCount();

// The process's soft limit on open files.
rlim_t SoftOpenFileLimit();

// Sets the process's soft limit on open files to `room` files beyond those
// open now while the object lives, as on a system whose default limit is
// low; the limit it found is set again on destruction.
class LowOpenFileLimit
{
public:
    explicit LowOpenFileLimit(std::size_t room);
    ~LowOpenFileLimit();
    LowOpenFileLimit(const LowOpenFileLimit&) = delete;
    LowOpenFileLimit& operator=(const LowOpenFileLimit&) = delete;

private:
    rlimit m_saved = {};
};
}
