#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "Orrin/Event.h"

namespace Orrin
{
class ThreadImpl;
class ThreadStatusImpl;

struct ThreadParams
{
    // 1 finishes the thread, any other value runs it again.
    std::function<std::int32_t()> work;
    // Wait on the wake event after each cycle; 0 is only an interruption point.
    std::uint32_t interval = 0;
    bool exitOnException = false;
    // Called on the ending thread with a reference to it.
    std::function<void(const std::shared_ptr<ThreadImpl>&)> stopHandler;
};

enum ThreadState : std::int32_t
{
    TS_NOT_STARTED = 0,
    TS_RUNNING = 1,
    TS_FINISHED = 2,
    TS_STOPPED = 3,
    TS_INTERRUPTED = 4,
    TS_EXCEPTION = 5,
};

namespace Detail
{
// The library thread that runs the caller; null on any other thread.
const ThreadImpl* CurrentThread();
}

// One operating-system thread running work in cycles. Its thread holds a
// reference to it until the body returns, so no owner can free it under the
// running thread.
class ThreadImpl : public std::enable_shared_from_this<ThreadImpl>
{
public:
    ThreadImpl() = default;
    ~ThreadImpl();
    ThreadImpl(const ThreadImpl&) = delete;
    ThreadImpl& operator=(const ThreadImpl&) = delete;

    // Once per object; returns when the new thread is registered and running.
    void Start(const std::string& name, ThreadParams params);

    void RequestStop();
    void Wake();
    void Interrupt();
    // True when the thread body has returned (at once when it never started);
    // the operating-system thread is joined then.
    bool TimedJoin(std::uint32_t ms);

    std::int32_t GetState() const { return m_state.load(); }
    bool IsStopRequested() const { return m_stopRequested.load(); }
    std::uint32_t GetId() const { return m_threadId.load(); }
    // Set by Start and unchanged afterwards.
    const std::string& GetName() const { return m_name; }
    std::shared_ptr<ThreadStatusImpl> GetStatus() const;

private:
    void Run();
    std::int32_t DoRun();
    void WaitInterval();
    void TraceWithName(int level, const char* header, const char* function, const char* text) const;

    boost::thread m_thread;
    std::shared_ptr<ThreadStatusImpl> m_status; // written before the started event
    std::atomic<std::uint32_t> m_threadId{0};
    std::string m_name;
    ThreadParams m_params; // touched only by the running thread after Start
    std::atomic<std::int32_t> m_state{TS_NOT_STARTED};
    std::atomic<bool> m_stopRequested{false};
    Event m_started;
    Event m_wake;

    std::mutex m_endLock;
    std::condition_variable m_endCondition;
    bool m_hasStarted = false;
    bool m_ended = false;
    std::mutex m_joinLock; // one joiner of m_thread at a time
};
}
