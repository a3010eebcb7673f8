#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orrin::ThreadPool
{
class Barrier;
class ScheduleData;
class Schedulable;
class ThreadPoolManager;
class WorkItem;

using WorkItemPtr = std::shared_ptr<WorkItem>;
using BarrierList = std::vector<std::shared_ptr<Barrier>>;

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
    void Complete();
    bool AllBarriersCurrent() const;

    ThreadPoolManager& m_manager;
    const std::uint32_t m_number;
    const std::string m_name;
    const std::string m_callerName;
    std::function<void()> m_function;
    const BarrierList m_barriers;
    std::atomic<std::int32_t> m_state{WS_CREATED};
    std::atomic<bool> m_complete{false};
    std::atomic<std::uint32_t> m_threadId{0};
    std::mutex m_lock;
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
    std::uint64_t GetCompletedWorkCount() const;

    void RegisterScheduling(const Schedulable& schedulable);
    void UnregisterScheduling(const Schedulable& schedulable);

    // Work item steps.
    void Enqueue(const WorkItemPtr& work);
    void AddBlocked(const WorkItemPtr& work);
    void RemoveBlocked(std::uint32_t number);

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
