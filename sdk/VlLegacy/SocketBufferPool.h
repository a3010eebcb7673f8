#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Orrin/SpinMutex.h"

namespace VlLegacy
{
// One buffer of a connection's pool. The unsent or unread bytes are those from
// the read position to the write position; a frame never straddles two
// buffers.
struct SocketBuffer
{
    static constexpr std::uint32_t DataSize = 3072;

    std::int32_t index = 0;
    SocketBuffer* next = nullptr;
    std::uint32_t readPosition = 0;
    std::uint32_t writePosition = 0;
    unsigned char data[DataSize] = {};
    bool inUse = false;

    std::uint32_t GetUnread() const { return writePosition - readPosition; }
};

// A fixed set of buffers made once; a connection takes and returns them
// without touching the heap.
class SocketBufferPool
{
public:
    explicit SocketBufferPool(std::int32_t count);

    SocketBufferPool(const SocketBufferPool&) = delete;
    SocketBufferPool& operator=(const SocketBufferPool&) = delete;

    // A free buffer with both positions at the start, or none.
    SocketBuffer* Acquire();
    // Clears the buffer and frees it; false for no buffer.
    bool Release(SocketBuffer* buffer);

    std::int32_t GetCount() const { return m_count; }
    std::int32_t GetFreeCount() const;

private:
    const std::int32_t m_count;
    std::unique_ptr<SocketBuffer[]> m_buffers;
    std::vector<std::int32_t> m_free; // a stack of free indices
    mutable Orrin::SpinMutex m_mutex; // held for a few instructions
};
}
