#pragma once

#include "Orrin/Singleton.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Orrin
{
class SharedBuffer;
class SharedBufferChunkPool;

// A 4096-byte block shared by counted references. The last reference returns
// the chunk to the pool, which hands it out again with its old bytes, or frees
// it when the pool already keeps its high-water mark of free chunks.
class SharedBufferChunk
{
public:
    static constexpr std::uint32_t Size = 4096;

    SharedBufferChunk(const SharedBufferChunk&) = delete;
    SharedBufferChunk& operator=(const SharedBufferChunk&) = delete;

private:
    friend class SharedBuffer;
    friend class SharedBufferChunkPool;

    SharedBufferChunk() = default; // the data is not cleared
    ~SharedBufferChunk() = default;

    void AddReference() { m_references.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    std::atomic<std::uint32_t> m_references{0};
    SharedBufferChunk* m_nextFree = nullptr; // link on the pool's free list
    unsigned char m_data[Size];
};

// The process-wide free list of chunks. Steady traffic takes and returns
// chunks without touching the heap; a burst beyond the high-water mark (a peer
// that floods the session) is given back to the heap once it has passed.
class SharedBufferChunkPool : public Singleton<SharedBufferChunkPool, 0x80000002>
{
public:
    // Free chunks kept for reuse: 4 MiB. A session has at most a few hundred
    // commands in flight at once (500 frames a receive step, the outgoing
    // queue, the posted callbacks), so real traffic stays below it.
    static constexpr std::uint32_t MaxFreeChunks = 1024;

    std::uint32_t GetFreeCount() const { return m_freeCount.load(std::memory_order_relaxed); }
    // Chunks taken from the heap and not given back: in use or free.
    std::uint32_t GetAllocatedCount() const { return m_allocatedCount.load(std::memory_order_relaxed); }

private:
    friend class Singleton<SharedBufferChunkPool, 0x80000002>;
    friend class SharedBuffer;
    friend class SharedBufferChunk;

    SharedBufferChunkPool() = default;
    ~SharedBufferChunkPool();

    SharedBufferChunk* Take();
    void GiveBack(SharedBufferChunk* chunk);

    std::mutex m_mutex;
    SharedBufferChunk* m_free = nullptr; // last given back first out
    std::atomic<std::uint32_t> m_freeCount{0};
    std::atomic<std::uint32_t> m_allocatedCount{0};
};

// A view [begin, end) of a pooled chunk. Copying copies the view and shares the
// bytes, so a command travels between threads without copying its content; fill
// the content before handing out copies. One value is changed by one thread at
// a time.
class SharedBuffer
{
public:
    static constexpr std::uint32_t maxSize = SharedBufferChunk::Size;

    // An empty view of a fresh chunk.
    SharedBuffer();
    // A view of size bytes, holding whatever the chunk held before. Above
    // maxSize: "Invalid argument", and no chunk is taken.
    explicit SharedBuffer(std::uint32_t size);
    // A view of a copy of the data.
    SharedBuffer(const void* data, std::uint32_t length);

    SharedBuffer(const SharedBuffer& other) noexcept
        : m_chunk(other.m_chunk), m_begin(other.m_begin), m_end(other.m_end)
    {
        m_chunk->AddReference();
    }
    SharedBuffer& operator=(const SharedBuffer& other) noexcept;
    ~SharedBuffer() { m_chunk->Release(); }

    // The same content in a chunk of its own.
    SharedBuffer Clone() const;

    // Content byte number offset; the caller keeps offset within the length.
    unsigned char* GetPointer(std::uint32_t offset) const { return m_chunk->m_data + m_begin + offset; }

    std::uint32_t GetBegin() const { return m_begin; }
    std::uint32_t GetEnd() const { return m_end; }
    std::uint32_t GetLength() const { return m_end - m_begin; }

    // Narrow or widen the view over the chunk; begin <= end <= maxSize must hold.
    void SetBegin(std::uint32_t begin);
    void SetEnd(std::uint32_t end);

private:
    SharedBufferChunk* m_chunk;
    std::uint32_t m_begin;
    std::uint32_t m_end;
};
}
