/*
 * Covers SharedBuffer, a view over a 4096-byte chunk taken from the process-wide
 * SharedBufferChunkPool. Copies share one chunk, Clone makes a separate one, and the last view to
 * go returns the chunk to the pool. Several tests read the pool's free and allocated counts before
 * and after an action and compare the change rather than absolute numbers, because other tests
 * leave chunks in the pool.
 */
#include "Orrin/SharedBuffer.h"

#include "TestSupport/TraceCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace
{
using Orrin::SharedBuffer;
using Orrin::SharedBufferChunkPool;
using testing::ElementsAre;

// Free chunks the pool currently holds for reuse.
std::uint32_t ChunksInPool()
{
    return SharedBufferChunkPool::Instance().GetFreeCount();
}

TEST(SharedBufferTest, SizeUpToTheChunkFits)
{
    SharedBuffer empty;
    EXPECT_EQ(empty.GetBegin(), 0u);
    EXPECT_EQ(empty.GetEnd(), 0u);
    // An empty buffer still has a chunk, so its pointer is valid.
    EXPECT_NE(empty.GetPointer(0), nullptr);

    SharedBuffer full(4096u);
    EXPECT_EQ(full.GetEnd(), 4096u);
    full.GetPointer(0)[4095] = 0x5A; // the whole view is the buffer's to fill
}

TEST(SharedBufferTest, OversizeThrowsAfterTracingAndTakesNoChunk)
{
    // warm and spare make sure at least one free chunk exists, so a chunk taken by the failing
    // constructor would show in the free count.
    SharedBuffer warm; // the pool exists and is not empty
    {
        SharedBuffer spare;
    }
    const std::uint32_t free = ChunksInPool();
    const std::uint32_t allocated = SharedBufferChunkPool::Instance().GetAllocatedCount();

    TestSupport::TraceCapture trace;
    try
    {
        SharedBuffer tooLarge(4097u);
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_EQ(e.GetFunction(), "Orrin::SharedBuffer::SharedBuffer");
        EXPECT_EQ(e.GetMessage(), "Invalid argument");
    }
    // The failure is traced before the throw, with the size and the limit on a second line.
    EXPECT_THAT(trace.Texts(),
        ElementsAre("FAIL: Orrin::SharedBuffer::SharedBuffer - Too large size", "  size: 4097, maxSize: 4096"));
    EXPECT_EQ(ChunksInPool(), free);
    EXPECT_EQ(SharedBufferChunkPool::Instance().GetAllocatedCount(), allocated);
}

TEST(SharedBufferTest, CopiesShareBytesAndClonesDoNot)
{
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    SharedBuffer buffer(bytes, 5);
    EXPECT_EQ(buffer.GetBegin(), 0u);
    EXPECT_EQ(buffer.GetEnd(), 5u);
    EXPECT_EQ(std::memcmp(buffer.GetPointer(0), bytes, 5), 0);

    SharedBuffer copy = buffer;
    EXPECT_EQ(copy.GetPointer(0), buffer.GetPointer(0));
    copy.GetPointer(0)[0] = 9;
    EXPECT_EQ(buffer.GetPointer(0)[0], 9);

    const SharedBuffer clone = buffer.Clone();
    EXPECT_NE(clone.GetPointer(0), buffer.GetPointer(0));
    EXPECT_EQ(clone.GetLength(), 5u);
    EXPECT_EQ(std::memcmp(clone.GetPointer(0), buffer.GetPointer(0), 5), 0);
}

TEST(SharedBufferTest, ViewNarrowsAndRefusesToLeaveTheChunk)
{
    SharedBuffer buffer(100u);
    buffer.SetBegin(10);
    EXPECT_EQ(buffer.GetPointer(0), buffer.GetPointer(10) - 10);
    EXPECT_EQ(buffer.GetLength(), 90u);
    // SetEnd can widen the view up to the chunk size even though the buffer was created with 100
    // bytes.
    buffer.SetEnd(4096);
    EXPECT_EQ(buffer.GetLength(), 4086u);

    // Each rejected bound leaves begin and end as they were: an end past the chunk, an end before
    // begin, and a begin past the chunk.
    EXPECT_THROW(buffer.SetEnd(4097), Orrin::Exception);
    EXPECT_THROW(buffer.SetEnd(9), Orrin::Exception);
    EXPECT_THROW(buffer.SetBegin(4097), Orrin::Exception);
    EXPECT_EQ(buffer.GetBegin(), 10u);
    EXPECT_EQ(buffer.GetEnd(), 4096u);
}

TEST(SharedBufferTest, LastCopyReturnsTheChunkWhichComesBackWithItsBytes)
{
    unsigned char* address;
    std::uint32_t free;
    {
        SharedBuffer buffer("old", 3);
        address = buffer.GetPointer(0);
        SharedBuffer copy = buffer;
        SharedBuffer assigned;
        assigned = copy;     // gives its own chunk back
        assigned = assigned; // keeps the shared one
        free = ChunksInPool();
    }
    EXPECT_EQ(ChunksInPool(), free + 1); // returned once, by the last of the three views

    // The test relies on the pool handing out the last returned chunk first and not clearing it,
    // so the old bytes are still there.
    const SharedBuffer again(3u);
    EXPECT_EQ(again.GetPointer(0), address);
    EXPECT_EQ(std::memcmp(again.GetPointer(0), "old", 3), 0);
}

TEST(SharedBufferTest, CopiesReleasedOnOtherThreadsReturnEveryChunk)
{
    auto& pool = SharedBufferChunkPool::Instance();
    const std::uint32_t allocated = pool.GetAllocatedCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
            {
                const int value = t * 1000 + i;
                SharedBuffer buffer(&value, sizeof value);
                // The reader thread captures its own copy, so the chunk stays alive until both
                // threads drop their views, and it may be returned from the reader thread.
                std::thread reader([copy = buffer, value] {
                    int seen;
                    std::memcpy(&seen, copy.GetPointer(0), sizeof seen);
                    EXPECT_EQ(seen, value);
                });
                buffer = SharedBuffer(); // the reader may hold the last reference
                reader.join();
            }
        });
    for (auto& thread : threads)
        thread.join();

    // Every chunk is free once all threads end, so concurrent releases lost none.
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());
    EXPECT_LE(pool.GetAllocatedCount(), allocated + 4 * 3); // at most three at once per thread
}

// A flood of commands takes many chunks at once; once it has passed the pool
// keeps its high-water mark for reuse and gives the rest back to the heap.
TEST(SharedBufferTest, ChunksAboveTheHighWaterMarkGoBackToTheHeap)
{
    auto& pool = SharedBufferChunkPool::Instance();
    const SharedBuffer warm;
    // Chunks held by live buffers, including warm; they stay out of the free list throughout.
    const std::uint32_t inUse = pool.GetAllocatedCount() - pool.GetFreeCount();
    {
        // Building more buffers than MaxFreeChunks empties the free list and forces fresh
        // allocations for the rest.
        const std::vector<SharedBuffer> burst(SharedBufferChunkPool::MaxFreeChunks + 500);
        EXPECT_EQ(pool.GetFreeCount(), 0u);
        EXPECT_EQ(pool.GetAllocatedCount(), inUse + SharedBufferChunkPool::MaxFreeChunks + 500);
    }
    // When the burst ends, the pool keeps MaxFreeChunks chunks and gives the surplus 500 back to
    // the heap.
    EXPECT_EQ(pool.GetFreeCount(), SharedBufferChunkPool::MaxFreeChunks);
    EXPECT_EQ(pool.GetAllocatedCount(), inUse + SharedBufferChunkPool::MaxFreeChunks);

    // below the mark the chunks are reused, not allocated again
    {
        const std::vector<SharedBuffer> again(100);
    }
    // The 100 buffers are served from the kept chunks, so the allocated count does not change.
    EXPECT_EQ(pool.GetAllocatedCount(), inUse + SharedBufferChunkPool::MaxFreeChunks);
}
}
