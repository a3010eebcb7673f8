/*
 * Reference counting for pooled 4096-byte chunks. A SharedBuffer takes a chunk from the
 * process-wide pool and adds a reference; copies add more references. The last Release hands the
 * chunk back to the pool. The pool keeps up to MaxFreeChunks on a mutex-guarded list and deletes
 * the rest.
 */
#include "Orrin/SharedBuffer.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"

#include <cstring>

namespace Orrin
{
void SharedBufferChunk::Release()
{
    // A previous count of 1 means this was the last reference. The acquire-release order makes
    // writes made through other references happen before the chunk is reused.
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        SharedBufferChunkPool::Instance().GiveBack(this);
}

SharedBufferChunkPool::~SharedBufferChunkPool()
{
    // Only chunks on the free list are deleted here; chunks still referenced at this point are
    // not.
    while (SharedBufferChunk* chunk = m_free)
    {
        m_free = chunk->m_nextFree;
        delete chunk;
    }
}

SharedBufferChunk* SharedBufferChunkPool::Take()
{
    {
        std::lock_guard lock(m_mutex);
        // The lock covers only the list pop; a new chunk is allocated outside it.
        if (SharedBufferChunk* chunk = m_free)
        {
            m_free = chunk->m_nextFree;
            m_freeCount.fetch_sub(1, std::memory_order_relaxed);
            return chunk;
        }
    }
    auto* chunk = new SharedBufferChunk;
    m_allocatedCount.fetch_add(1, std::memory_order_relaxed);
    return chunk;
}

void SharedBufferChunkPool::GiveBack(SharedBufferChunk* chunk)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_freeCount.load(std::memory_order_relaxed) < MaxFreeChunks)
        {
            chunk->m_nextFree = m_free;
            m_free = chunk;
            m_freeCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    // above the high-water mark: back to the heap, outside the lock
    delete chunk;
    m_allocatedCount.fetch_sub(1, std::memory_order_relaxed);
}

SharedBuffer::SharedBuffer() : SharedBuffer(0u)
{}

SharedBuffer::SharedBuffer(std::uint32_t size) : m_begin(0), m_end(size)
{
    // The size is checked before a chunk is taken, so a rejected size leaves the pool unchanged.
    if (size > maxSize)
    {
        {
            std::lock_guard lock(Trace::GetMutex());
            Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "Too large size");
            Trace::WriteInfo("  size: %u, maxSize: %u", size, maxSize);
        }
        ORRIN_THROW_INVALID_ARGUMENT();
    }
    m_chunk = SharedBufferChunkPool::Instance().Take();
    // A chunk from the pool or the heap has a count of 0, so this reference makes it 1.
    m_chunk->AddReference();
}

SharedBuffer::SharedBuffer(const void* data, std::uint32_t length) : SharedBuffer(length)
{
    // Skipping zero lengths lets an empty copy pass a null data pointer.
    if (length != 0)
        std::memcpy(m_chunk->m_data, data, length);
}

SharedBuffer& SharedBuffer::operator=(const SharedBuffer& other) noexcept
{
    other.m_chunk->AddReference(); // first, so that assigning a buffer to itself keeps its chunk
    m_chunk->Release();
    m_chunk = other.m_chunk;
    m_begin = other.m_begin;
    m_end = other.m_end;
    return *this;
}

SharedBuffer SharedBuffer::Clone() const
{
    // The new chunk's view starts at 0, whatever begin the original had.
    return SharedBuffer(GetPointer(0), GetLength());
}

void SharedBuffer::SetBegin(std::uint32_t begin)
{
    ORRIN_CHECK(begin <= m_end);
    m_begin = begin;
}

void SharedBuffer::SetEnd(std::uint32_t end)
{
    // end may grow up to maxSize beyond the current length; the bytes it uncovers hold whatever
    // the chunk held.
    ORRIN_CHECK(m_begin <= end && end <= maxSize);
    m_end = end;
}
}
