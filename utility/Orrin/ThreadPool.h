#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Orrin/SpinMutex.h"

namespace Orrin::ThreadPool
{
class Barrier;
class ScheduleData;
class Schedulable;
class ThreadPoolManager;
class WorkItem;
struct BlockedLink;

using WorkItemPtr = std::shared_ptr<WorkItem>;

// The barriers of one work. Nearly every work has none or one (its order):
// one is held in place, so a submission allocates nothing for it, and the
// list takes little room in its work.
class BarrierList
{
public:
    using value_type = std::shared_ptr<Barrier>;

    BarrierList() = default;
    BarrierList(const BarrierList& other)
        : m_one(other.m_one), m_many(other.m_many ? std::make_unique<Many>(*other.m_many) : nullptr)
    {}
    BarrierList& operator=(const BarrierList& other)
    {
        if (this != &other)
        {
            m_one = other.m_one;
            m_many = other.m_many ? std::make_unique<Many>(*other.m_many) : nullptr;
        }
        return *this;
    }
    BarrierList(BarrierList&& other) noexcept = default;
    BarrierList& operator=(BarrierList&& other) noexcept = default;
    explicit BarrierList(value_type barrier) { push_back(std::move(barrier)); }
    BarrierList(std::initializer_list<value_type> barriers)
    {
        for (const value_type& barrier : barriers)
            push_back(barrier);
    }

    void push_back(value_type barrier)
    {
        if (m_many)
            m_many->push_back(std::move(barrier));
        else if (!m_one)
            m_one = std::move(barrier);
        else
        {
            m_many = std::make_unique<Many>();
            m_many->push_back(std::move(m_one));
            m_many->push_back(std::move(barrier));
        }
    }

    const value_type* begin() const { return m_many ? m_many->data() : &m_one; }
    const value_type* end() const { return begin() + size(); }
    std::size_t size() const { return m_many ? m_many->size() : (m_one ? 1 : 0); }
    bool empty() const { return 0 == size(); }
    const value_type& operator[](std::size_t index) const { return begin()[index]; }

private:
    using Many = std::vector<value_type>;

    value_type m_one;             // the only one
    std::unique_ptr<Many> m_many; // all of them, when more than one
};

enum WorkState : std::int32_t
{
    WS_CREATED = 1,
    WS_BLOCKED = 2, // a barrier holds it back
    WS_QUEUED = 3,  // in the run queue
    WS_CANCELED = 4,
    WS_INVOKED = 5, // taken by a pooled thread; complete once the function has run
};

// One named work of the pool. The pool holds it while it is queued, blocked,
// behind a barrier or running; callers may drop their reference at once.
class WorkItem : public std::enable_shared_from_this<WorkItem>
{
public:
    WorkItem(ThreadPoolManager& manager, std::string name, std::string callerName, std::function<void()> function,
        BarrierList barriers);
    ~WorkItem();
    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    bool IsCreated() const { return WS_CREATED == m_state; }
    bool IsBlocked() const { return WS_BLOCKED == m_state; }
    bool IsQueued() const { return WS_QUEUED == m_state; }
    bool IsCanceled() const { return WS_CANCELED == m_state; }
    bool IsInvoked() const { return WS_INVOKED == m_state; }
    bool IsRunning() const { return IsInvoked() && !IsComplete(); }
    bool IsComplete() const { return m_complete; }
    bool IsDispatched() const { return m_state > WS_BLOCKED; }
    std::uint32_t GetNumber() const { return m_number; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetCallerName() const { return m_callerName; }
    std::uint32_t GetThreadId() const { return m_threadId; }
    bool BelongsTo(const ScheduleData& schedule) const;

    // A barrier says the item's turn has come.
    void Resume();
    // A queued or blocked item never runs; a running one cannot be stopped.
    void Cancel();
    // Polls every 1 ms until complete, canceled or out of time; IsComplete
    // tells the outcome.
    void WaitForComplete(std::uint32_t ms);

    // Pool steps.
    void Submit();
    void Invoke();

    // Live work items in the process.
    static std::uint32_t GetInstanceCount();

private:
    friend class ThreadPoolManager;

    void Complete();
    bool AllBarriersCurrent() const;

    // What a pooled thread touches first, together: the work is made on
    // another thread, and every line it reads comes from there. The whole
    // work with its reference counts fits in three cache lines, which the
    // submitter writes anew for every work.
    ThreadPoolManager& m_manager;
    std::atomic<std::int32_t> m_state{WS_CREATED};
    std::atomic<bool> m_complete{false};
    SpinMutex m_lock;
    bool m_listedBlocked = false; // under m_lock: the pool's list was given it
    std::atomic<std::uint32_t> m_threadId{0};
    const std::uint32_t m_number;
    std::function<void()> m_function;
    BarrierList m_barriers; // given up only when the work ends
    // Its place in the pool's list of blocked works, made when it is listed
    // (rarely: only another barrier than an order holds a work back there).
    std::unique_ptr<BlockedLink> m_blocked;
    const std::string m_name;
    const std::string m_callerName;
};

// The pool: three threads "Pooled 0".."Pooled 2", the run queue, the works
// held back by barriers and the registry of schedules. The process uses the
// singleton; tests may make their own.
class ThreadPoolManager
{
public:
    static ThreadPoolManager& Instance();

    ThreadPoolManager();
    // Shuts a started pool down when nobody did.
    ~ThreadPoolManager();
    ThreadPoolManager(const ThreadPoolManager&) = delete;
    ThreadPoolManager& operator=(const ThreadPoolManager&) = delete;

    // Starts the threads once; a later call changes nothing. Works submitted
    // earlier wait in the queue until then.
    void Start();
    // For good: joins the threads (10 s, then interrupts) and cancels every
    // work still waiting, so no order stays blocked. Later submissions are
    // refused with an exception.
    void Shutdown();

    WorkItemPtr SubmitWork(
        const std::string& name, const std::string& callerName, std::function<void()> function, BarrierList barriers);

    bool IsShuttingDown() const;
    // Started and not shut down: the works it holds will run.
    bool IsRunning() const;
    std::uint64_t GetCompletedWorkCount() const;

    void RegisterScheduling(const Schedulable& schedulable);
    void UnregisterScheduling(const Schedulable& schedulable);

    // Work item steps.
    void Enqueue(WorkItemPtr work);
    void AddBlocked(WorkItemPtr work);
    // A work no longer listed (shutdown took the list) is left alone.
    void RemoveBlocked(WorkItem& work);
    // Works waiting in this order's line are found there at shutdown.
    void TrackSchedule(const std::shared_ptr<ScheduleData>& schedule);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Submits to the process's pool. Without barriers the work runs as soon as a
// pooled thread is free; an Order makes it wait for its turn.
WorkItemPtr SubmitWork(
    const std::string& name, const std::string& callerName, std::function<void()> function, BarrierList barriers = {});

// Shuts the process's pool down for good.
void Shutdown();
}
