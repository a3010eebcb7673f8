/*
 * A mutex-guarded flag and a condition variable. Waiters re-check the flag under the lock, so a
 * wakeup without a Set goes back to waiting.
 */
#include "Orrin/Event.h"

#include <boost/chrono/duration.hpp>

namespace Orrin
{
void Event::Set()
{
    {
        boost::lock_guard<boost::mutex> lock(m_lock);
        m_flag = true;
    }
    // Notified after the lock is released, so woken waiters do not block on it again.
    m_condition.notify_all();
}

void Event::Wait()
{
    boost::unique_lock<boost::mutex> lock(m_lock);
    m_condition.wait(lock, [this] { return m_flag; });
}

bool Event::TimedWait(std::uint32_t ms)
{
    boost::unique_lock<boost::mutex> lock(m_lock);
    const bool raised = m_condition.wait_for(lock, boost::chrono::milliseconds(ms), [this] { return m_flag; });
    m_flag = false;
    return raised;
}
}
