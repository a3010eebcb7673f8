#pragma once

#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace Orrin
{
// A signalling flag. Its waits are interruption points of library threads
// (a Thread::Interrupt ends them with boost::thread_interrupted).
class Event
{
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Raises the flag and wakes every waiter.
    void Set();

    // Waits until the flag is raised; the flag stays raised.
    void Wait();

    // Waits at most ms for the flag and lowers it whatever the outcome, so
    // several Set calls before one wait count once. True when it was raised.
    bool TimedWait(std::uint32_t ms);

private:
    boost::mutex m_lock;
    boost::condition_variable m_condition;
    bool m_flag = false;
};
}
