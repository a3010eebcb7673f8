/*
 * Hands out buffers from one array made at construction and tracks the free ones as a stack of
 * indices under a spin mutex, so Acquire and Release each cost one vector pop or push. Release
 * zeroes the buffer's data before its index goes back on the stack.
 */
#include "VlLegacy/SocketBufferPool.h"

#include <cstring>

namespace VlLegacy
{
SocketBufferPool::SocketBufferPool(std::int32_t count)
    : m_count(count), m_buffers(std::make_unique<SocketBuffer[]>(static_cast<std::size_t>(count)))
{
    m_free.reserve(static_cast<std::size_t>(count));
    // Pushing from the top index down leaves 0 on top: with count 3 the stack is 2, 1, 0, so the
    // first Acquire returns buffer 0 and the next returns buffer 1.
    for (std::int32_t i = count; i-- > 0;)
    {
        m_buffers[i].index = i;
        m_free.push_back(i);
    }
}

SocketBuffer* SocketBufferPool::Acquire()
{
    std::lock_guard lock(m_mutex);
    if (m_free.empty())
        return nullptr;
    SocketBuffer& buffer = m_buffers[m_free.back()];
    m_free.pop_back();
    buffer.readPosition = buffer.writePosition = 0;
    buffer.inUse = true;
    return &buffer;
}

bool SocketBufferPool::Release(SocketBuffer* buffer)
{
    if (buffer == nullptr)
        return false;
    std::lock_guard lock(m_mutex);
    buffer->next = nullptr;
    std::memset(buffer->data, 0, sizeof buffer->data);
    buffer->readPosition = buffer->writePosition = 0;
    buffer->inUse = false;
    m_free.push_back(buffer->index);
    return true;
}

std::int32_t SocketBufferPool::GetFreeCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::int32_t>(m_free.size());
}
}
