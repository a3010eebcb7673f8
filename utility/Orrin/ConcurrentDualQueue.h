#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

#include "Orrin/RingQueue.h"

namespace Orrin
{
// A first-in first-out queue for many producers and consumers. Producers
// append under their own lock; consumers pop from a second queue under
// theirs, and when it runs dry take everything produced so far in one swap.
// So submitters contend only with each other and, briefly, with a flip.
template <class Item, class Lock = std::mutex>
class ConcurrentDualQueue
{
public:
    void Push(Item item)
    {
        std::lock_guard<Lock> lock(m_producerLock);
        m_producer.push_back(std::move(item));
        m_producerSize.store(m_producer.size());
    }

    // Without a lock: what a moment ago was true.
    bool IsEmpty() const { return 0 == m_consumerSize.load() && 0 == m_producerSize.load(); }

    bool TryPop(Item& out)
    {
        if (0 == m_consumerSize.load() && 0 == m_producerSize.load())
            return false;
        std::lock_guard<Lock> consumerLock(m_consumerLock);
        if (m_consumer.empty())
        {
            std::lock_guard<Lock> producerLock(m_producerLock);
            if (m_producer.empty())
                return false;
            m_consumer.swap(m_producer); // the consumer queue is empty here
            // Consumer size first, so the sum never reads low while items move.
            m_consumerSize.store(m_consumer.size());
            m_producerSize.store(0);
        }
        out = std::move(m_consumer.front());
        m_consumer.pop_front();
        m_consumerSize.store(m_consumer.size());
        return true;
    }

    void Clear()
    {
        std::lock_guard<Lock> consumerLock(m_consumerLock);
        std::lock_guard<Lock> producerLock(m_producerLock);
        m_consumer.clear();
        m_producer.clear();
        m_consumerSize.store(0);
        m_producerSize.store(0);
    }

private:
    // Sizes for the lock-free emptiness test; changed under their queue's lock.
    std::atomic<std::size_t> m_consumerSize{0};
    std::atomic<std::size_t> m_producerSize{0};
    RingQueue<Item> m_consumer;
    RingQueue<Item> m_producer;
    Lock m_consumerLock;
    Lock m_producerLock;
};
}
