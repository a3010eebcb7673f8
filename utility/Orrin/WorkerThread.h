#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orrin/Thread.h"

namespace Orrin
{
// One thread that runs posted functions one at a time in posting order.
// A work that throws is reported; the rest of the queue runs one interval
// later. The owner stops it through GetThread before destroying it; a thread
// that will not stop in time keeps the queue it shares and, once its work
// returns, runs nothing more.
class WorkerThread
{
public:
    struct Work
    {
        std::function<void()> function;
        std::string name;
    };

    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Start(const std::string& name, std::uint32_t intervalMs);
    // Any thread, also a running work.
    void Post(std::function<void()> function, std::string name);
    // Drops the works not yet run, outside the queue's lock, so that a work
    // holding its owner cannot keep the owner alive once the thread stopped.
    void DiscardPending();

    Thread& GetThread() { return *m_thread; }

private:
    class Queue;

    const std::shared_ptr<Queue> m_queue;
    std::optional<Thread> m_thread{std::in_place}; // reset first by the destructor
};
}
