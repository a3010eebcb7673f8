#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace Orrin
{
// A first-in first-out queue in one ring of slots that doubles when full. A
// queue that keeps about the same length allocates nothing once it has grown,
// where a deque takes and frees a block every few dozen items, often on two
// different threads. Not locked. Grown beyond 1024 slots, it lets the ring go
// when it runs empty.
template <class Item>
class RingQueue
{
public:
    RingQueue() = default;
    RingQueue(RingQueue&& other) noexcept { Swap(other); }
    RingQueue& operator=(RingQueue&& other) noexcept
    {
        RingQueue moved(std::move(other));
        Swap(moved);
        return *this;
    }
    ~RingQueue()
    {
        clear();
        Release();
    }

    bool empty() const { return 0 == m_size; }
    std::size_t size() const { return m_size; }
    Item& front() { return m_slots[m_head]; }
    const Item& front() const { return m_slots[m_head]; }
    // Counted from the front.
    const Item& operator[](std::size_t index) const { return m_slots[(m_head + index) & (m_capacity - 1)]; }

    void push_back(Item item)
    {
        if (m_size == m_capacity)
            Grow();
        std::construct_at(&m_slots[(m_head + m_size) & (m_capacity - 1)], std::move(item));
        ++m_size;
    }

    void pop_front()
    {
        std::destroy_at(&m_slots[m_head]);
        m_head = (m_head + 1) & (m_capacity - 1);
        if (0 == --m_size)
        {
            m_head = 0;
            if (m_capacity > kKeptCapacity)
                Release();
        }
    }

    void clear()
    {
        while (!empty())
            pop_front();
    }

    void swap(RingQueue& other) noexcept { Swap(other); }

private:
    static constexpr std::size_t kKeptCapacity = 1024;

    void Grow()
    {
        const std::size_t capacity = 0 == m_capacity ? 16 : m_capacity * 2;
        Item* slots = std::allocator<Item>().allocate(capacity);
        for (std::size_t i = 0; i < m_size; ++i)
        {
            Item& from = m_slots[(m_head + i) & (m_capacity - 1)];
            std::construct_at(&slots[i], std::move(from));
            std::destroy_at(&from);
        }
        Release();
        m_slots = slots;
        m_capacity = capacity;
        m_head = 0;
    }

    void Release()
    {
        if (m_slots)
            std::allocator<Item>().deallocate(m_slots, m_capacity);
        m_slots = nullptr;
        m_capacity = 0;
    }

    void Swap(RingQueue& other) noexcept
    {
        std::swap(m_slots, other.m_slots);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_head, other.m_head);
        std::swap(m_size, other.m_size);
    }

    // Raw storage: only the m_size slots from m_head hold live items.
    Item* m_slots = nullptr;
    std::size_t m_capacity = 0; // a power of two, or 0
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};
}
