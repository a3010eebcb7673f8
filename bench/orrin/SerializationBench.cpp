// Writing and reading a typical command through a pooled buffer; counts the
// heap allocations per command, which stay at zero once the pool is warm.
#include "Orrin/Serialization.h"
#include "Orrin/SharedBuffer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace
{
std::atomic<std::uint64_t> allocations{0};
}

// The replacements pair malloc with free; the compiler cannot see that
// through the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
// A few integers, a text, a wide text and a list, as a room command carries them.
struct Command
{
    std::uint8_t type = 0;
    std::uint32_t userId = 0;
    std::uint16_t seat = 0;
    std::string userName;
    std::u16string nickName;
    std::vector<std::uint32_t> tiles;
    Orrin::RangedValue<std::uint8_t> state;
};

void Write(Orrin::MemoryWriter& w, const Command& c)
{
    w.WriteUint8(c.type);
    w.WriteUint32(c.userId);
    w.WriteUint16(c.seat);
    Orrin::Serialize(w, c.userName);
    Orrin::Serialize(w, c.nickName);
    Orrin::Serialize(w, c.tiles);
    Orrin::Serialize(w, c.state);
}

void Read(Orrin::MemoryReader& r, Command& c)
{
    c.type = r.ReadUint8();
    c.userId = r.ReadUint32();
    c.seat = r.ReadUint16();
    Orrin::Deserialize(r, c.userName);
    Orrin::Deserialize(r, c.nickName);
    Orrin::Deserialize(r, c.tiles);
    Orrin::Deserialize(r, c.state);
}

void WriteAndReadCommand(benchmark::State& state)
{
    Command sent;
    sent.type = 136;
    sent.userId = 12345678;
    sent.seat = 3;
    sent.userName = "player.name.longer.than.sso";
    sent.nickName = u"\u96C0\u795E\u3055\u3093 of the east wind";
    sent.tiles = {11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 41, 41, 45, 45};
    sent.state = Orrin::RangedValue<std::uint8_t>(2);
    Command received;
    { // warm: the pool holds a chunk, the target's storage is grown once
        Orrin::SharedBuffer buffer(Orrin::SharedBuffer::maxSize);
        Orrin::MemoryWriter writer(buffer.GetPointer(0), buffer.GetLength());
        Write(writer, sent);
        Orrin::MemoryReader reader(buffer.GetPointer(0), writer.GetBytesWritten());
        Read(reader, received);
    }

    const std::uint64_t before = allocations.load();
    for (auto _ : state)
    {
        Orrin::SharedBuffer buffer(Orrin::SharedBuffer::maxSize);
        Orrin::MemoryWriter writer(buffer.GetPointer(0), buffer.GetLength());
        Write(writer, sent);
        buffer.SetEnd(static_cast<std::uint32_t>(writer.GetBytesWritten()));
        const Orrin::SharedBuffer copy = buffer; // as handed to another thread
        Orrin::MemoryReader reader(copy.GetPointer(0), copy.GetLength());
        Read(reader, received);
        benchmark::DoNotOptimize(received);
    }
    state.counters["allocs_per_cmd"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
    if (received.nickName != sent.nickName || received.tiles != sent.tiles)
        state.SkipWithError("command did not read back as written");
}
}

BENCHMARK(WriteAndReadCommand);

BENCHMARK_MAIN();
