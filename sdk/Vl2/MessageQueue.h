#pragma once

#include "Orrin/ThreadCheck.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace Vl2
{
// The chat queues: first in, first out, never more than the limit; a new
// entry pushes the oldest out. Filled by the session's worker while the
// application takes from it.
template <typename Entry>
class MessageQueue
{
public:
    explicit MessageQueue(std::size_t limit) : m_limit(limit) {}

    void Push(Entry entry)
    {
        std::lock_guard lock(m_lock);
        while (m_entries->size() >= m_limit)
            m_entries->pop_front();
        m_entries->push_back(std::move(entry));
    }

    // Moves the oldest out; false when there is none.
    bool Pop(Entry& entry)
    {
        std::lock_guard lock(m_lock);
        if (m_entries->empty())
            return false;
        entry = std::move(m_entries->front());
        m_entries->pop_front();
        return true;
    }

    std::size_t Size() const
    {
        std::lock_guard lock(m_lock);
        return m_entries->size();
    }

    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_entries->clear();
    }

private:
    const std::size_t m_limit;
    mutable Orrin::CheckedLock<std::mutex> m_lock;
    Orrin::Guarded<std::deque<Entry>> m_entries{m_lock};
};
}
