#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Orrin/Thread.h"

namespace Orrin
{
// One thread that runs posted functions one at a time in posting order.
// A work that throws is reported; the rest of the queue runs one interval
// later. The owner stops it through GetThread before destroying it.
class WorkerThread : private Executable
{
public:
    struct Work
    {
        std::function< void() > function;
        std::string name;
    };

    WorkerThread() = default;
    ~WorkerThread() override;

    void Start( const std::string& name, std::uint32_t intervalMs );
    // Any thread, also a running work.
    void Post( std::function< void() > function, std::string name );

    Thread& GetThread() { return *m_thread; }

private:
    std::string GetName() const override { return m_name; }
    std::int32_t Execute() override;

    std::optional< Thread > m_thread{ std::in_place }; // reset first by the destructor
    std::string m_name;
    std::mutex m_lock;
    std::deque< Work > m_queue;
};
}
