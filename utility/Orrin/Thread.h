#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Orrin
{
class ThreadImpl;

// A thread body: Execute runs one cycle and answers 0 to run again, 1 to finish.
class Executable
{
public:
    virtual ~Executable() = default;
    virtual std::string GetName() const = 0;
    virtual std::int32_t Execute() = 0;
};

// One named library thread that calls its work in cycles and waits on its
// wake event for a fixed interval between cycles.
//
// The running thread keeps its own state alive, so destroying a Thread whose
// body does not stop in time (1000 ms, then an interrupt and 1000 ms more)
// leaves it detached but never touching freed thread state. A stuck work
// function keeps running; the loop calls it no more once it returns.
class Thread
{
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the executable's cycles with the given interval between them; an
    // exception escaping a cycle is reported and the thread goes on.
    void Start(Executable& executable, std::uint32_t intervalMs);
    // The same, the running thread sharing the executable: a body that its
    // owner gives up on while a cycle is stuck stays whole until it returns.
    void Start(std::shared_ptr<Executable> executable, std::uint32_t intervalMs);

    void RequestStop();
    // Ends the current interval wait at once (several wakes count once).
    void Wake();
    // Takes effect at the thread's next interruption point.
    void Interrupt();
    bool TimedJoin(std::uint32_t ms);
    bool IsRunning() const;
    bool IsStopRequested() const;
    std::uint32_t GetId() const;
    std::string GetName() const;

private:
    std::shared_ptr<ThreadImpl> m_impl;
};

// An executable that owns the thread that runs it. A derived class stops the
// thread in its own destructor (m_thread.reset()), while Execute still exists.
class ThreadExecution : public Executable
{
protected:
    std::optional<Thread> m_thread{std::in_place};
};

namespace ThisThread
{
std::uint32_t GetCurrentThreadId();

// An interruption point of library threads.
void Sleep(std::uint32_t ms);

// Activities are timed in the calling library thread's status; elsewhere they
// do nothing.
void BeginActivity(const std::string& name);
void EndActivity(const std::string& name);
}

class ThreadActivityScope
{
public:
    explicit ThreadActivityScope(std::string name);
    ~ThreadActivityScope();
    ThreadActivityScope(const ThreadActivityScope&) = delete;
    ThreadActivityScope& operator=(const ThreadActivityScope&) = delete;

private:
    std::string m_name;
};
}
