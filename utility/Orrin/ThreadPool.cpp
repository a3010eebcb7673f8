#include "Orrin/ThreadPool.h"

#include <algorithm>
#include <list>
#include <thread>
#include <unordered_map>

#include <boost/thread/condition_variable.hpp>

#include "Orrin/ConcurrentDualQueue.h"
#include "Orrin/Exception.h"
#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Format.h"
#include "Orrin/Singleton.h"
#include "Orrin/Thread.h"
#include "Orrin/ThreadPoolBarriers.h"
#include "Orrin/TickCount.h"
#include "Orrin/Trace.h"

namespace Orrin::ThreadPool
{
namespace
{
enum Action : std::int32_t
{
    A_RUN = 1,
    A_IDLE = 2,
    A_EXIT = 3,
};

std::atomic<std::uint32_t> g_workItemNumber{0};

// Set while a pooled thread hands its order's turn on after a work: the work
// it resumes is queued for this very thread, which selects again right away,
// so waking another one would only move the order from thread to thread.
thread_local bool t_completingOnPooledThread = false;
std::atomic<std::uint32_t> g_workItemCount{0};

std::uint64_t Now()
{
    return TickCountManager::Instance().GetTickCount();
}
}

// One of the pool's three threads. It takes works back to back; with nothing
// to do it either blocks on the pool's condition or polls every 1 ms, and a
// submission wakes it either way.
class PooledThread : public ThreadExecution
{
public:
    PooledThread(ThreadPoolManager::Impl& manager, unsigned index) : m_manager(manager), m_index(index) {}

    ~PooledThread() override { m_thread.reset(); }

    void Start() { m_thread->Start(*this, 1); }
    Thread& GetThread() { return *m_thread; }
    bool IsIdle() const { return A_IDLE == m_lastAction; }
    WorkItemPtr GetCurrentWork() const
    {
        std::lock_guard<std::mutex> lock(m_currentLock);
        return m_current;
    }

    std::string GetName() const override { return Format("Pooled %u", m_index); }
    std::int32_t Execute() override;

private:
    void SetCurrentWork(WorkItemPtr work)
    {
        std::lock_guard<std::mutex> lock(m_currentLock);
        m_current = std::move(work);
    }

    ThreadPoolManager::Impl& m_manager;
    const unsigned m_index;
    std::atomic<std::int32_t> m_lastAction{A_IDLE};
    mutable std::mutex m_currentLock;
    WorkItemPtr m_current;
};

struct ThreadPoolManager::Impl
{
    std::int32_t SelectAction(WorkItemPtr& work);
    void WakeOne();

    std::mutex startLock;
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
    std::atomic<bool> shuttingDown{false};
    std::vector<std::unique_ptr<PooledThread>> threads; // filled before `started`
    std::int32_t waiterLimit = 0;

    std::mutex lock;
    std::atomic<std::int32_t> waiters{0};
    boost::condition_variable_any workAvailable; // its waits are interruption points

    ConcurrentDualQueue<WorkItemPtr> runQueue;

    std::mutex blockedLock;
    std::unordered_map<std::uint32_t, WorkItemPtr> blocked;

    std::mutex schedulesLock;
    std::unordered_map<std::uint32_t, std::shared_ptr<ScheduleData>> schedules;

    std::atomic<std::uint64_t> completedWorks{0};
};

std::int32_t ThreadPoolManager::Impl::SelectAction(WorkItemPtr& work)
{
    if (shuttingDown)
        return A_EXIT;
    do
    {
        if (runQueue.TryPop(work))
            return A_RUN;
        if (waiters >= waiterLimit)
            return A_IDLE;
        std::unique_lock<std::mutex> guard(lock);
        if (shuttingDown)
            return A_EXIT;
        if (waiters >= waiterLimit)
            return A_IDLE;
        // Announce the wait before the last look at the queue: a submitter
        // that pushed before seeing the waiter is found by this look, one that
        // sees it takes the lock before notifying, so no wake-up is lost.
        ++waiters;
        struct Leave
        {
            std::atomic<std::int32_t>& count;
            ~Leave() { --count; }
        } leave{waiters};
        if (runQueue.TryPop(work))
            return A_RUN;
        workAvailable.wait(guard);
    } while (!shuttingDown);
    return A_EXIT;
}

void ThreadPoolManager::Impl::WakeOne()
{
    if (waiters > 0)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
        }
        workAvailable.notify_one();
        return;
    }
    // Nobody blocks: cut a polling thread's 1 ms wait short instead.
    if (!started.load(std::memory_order_acquire))
        return;
    for (const auto& thread : threads)
    {
        if (thread->IsIdle())
        {
            thread->GetThread().Wake();
            return;
        }
    }
}

std::int32_t PooledThread::Execute()
{
    for (;;)
    {
        WorkItemPtr work;
        std::int32_t action = 0;
        try
        {
            action = m_manager.SelectAction(work);
        }
        catch (const boost::thread_interrupted&)
        {
            throw;
        }
        catch (...)
        {
            Trace::WriteWarning("FAIL: %s - %s", "Orrin::ThreadPool::PooledThread::Execute", "SelectAction() failed");
            throw;
        }
        m_lastAction = action;
        if (A_IDLE == action)
            return 0;
        if (A_EXIT == action)
            return 1;
        if (A_RUN != action)
            ORRIN_THROW_NOT_REACHED();
        if (!work)
        {
            Trace::WriteWarning("FAIL: %s - %s", "Orrin::ThreadPool::PooledThread::Execute", "workTemp is NULL");
            ORRIN_THROW_INVALID_OPERATION();
        }

        SetCurrentWork(work);
        {
            ThreadActivityScope activity(work->GetName());
            work->Invoke();
        }
        SetCurrentWork(nullptr);
        if (work->IsComplete())
            ++m_manager.completedWorks;
    }
}

WorkItem::WorkItem(ThreadPoolManager& manager, std::string name, std::string callerName, std::function<void()> function,
    BarrierList barriers)
    : m_manager(manager), m_number(++g_workItemNumber), m_name(std::move(name)), m_callerName(std::move(callerName)),
      m_function(std::move(function)), m_barriers(std::move(barriers))
{
    ++g_workItemCount;
}

WorkItem::~WorkItem()
{
    --g_workItemCount;
    const std::int32_t state = m_state;
    if ((WS_BLOCKED == state || WS_QUEUED == state || WS_INVOKED == state) && !m_complete)
    {
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::~WorkItem",
            "A work itme is destroyed when it's not complete or canceled");
        Trace::WriteVerbose("  work:   %s", m_name);
        Trace::WriteVerbose("  caller: %s", m_callerName);
    }
}

std::uint32_t WorkItem::GetInstanceCount()
{
    return g_workItemCount;
}

bool WorkItem::BelongsTo(const ScheduleData& schedule) const
{
    return std::any_of(m_barriers.begin(), m_barriers.end(),
        [&](const std::shared_ptr<Barrier>& barrier) { return barrier->IsSameOrder(schedule); });
}

bool WorkItem::AllBarriersCurrent() const
{
    return std::all_of(m_barriers.begin(), m_barriers.end(),
        [this](const std::shared_ptr<Barrier>& barrier) { return barrier->IsCurrent(*this); });
}

void WorkItem::Submit()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_manager.IsShuttingDown())
        {
            m_state = WS_CANCELED;
            Trace::WriteWarning("FAIL: %s - %s", "Orrin::ThreadPool::WorkItem::Submit", "The thread pool is shut down");
            ORRIN_THROW_INVALID_OPERATION();
        }
        for (const auto& barrier : m_barriers)
        {
            if (!barrier->Acquire(*this))
            {
                m_state = WS_CANCELED;
                std::lock_guard traceLock(Trace::GetMutex());
                Trace::WriteWarning(
                    "WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::Submit", "Cannot setup a barrier, submit failed");
                Trace::WriteInfo("  name: %s, callerName: %s", m_name, m_callerName);
                return;
            }
        }
        if (AllBarriersCurrent())
        {
            m_state = WS_QUEUED;
            m_manager.Enqueue(shared_from_this());
        }
        else
        {
            m_state = WS_BLOCKED;
            m_manager.AddBlocked(shared_from_this());
        }
    }
    // A shutdown that began meanwhile may have drained the queues already.
    if (m_manager.IsShuttingDown())
    {
        Cancel();
        if (IsCanceled())
            ORRIN_THROW_INVALID_OPERATION();
    }
}

void WorkItem::Invoke()
{
    if (IsCanceled())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (IsCanceled())
            return;
        m_state = WS_INVOKED;
        m_threadId = ThisThread::GetCurrentThreadId();
    }
    ExceptionCatcher catcher(m_function);
    if (catcher.IsCaught())
    {
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("FAIL: %s", "Orrin::ThreadPool::WorkItem::Invoke");
        Trace::WriteInfo("  work:   %s", m_name);
        Trace::WriteInfo("  caller: %s", m_callerName);
    }
    // A work that threw is complete all the same, so its order goes on.
    Complete();
}

void WorkItem::Complete()
{
    m_complete = true;
    try
    {
        t_completingOnPooledThread = true;
        for (const auto& barrier : m_barriers)
            barrier->Advance(*this);
        t_completingOnPooledThread = false;
    }
    catch (...)
    {
        t_completingOnPooledThread = false;
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("FAIL: %s - %s", "Orrin::ThreadPool::WorkItem::Invoke", "Complete() failed");
        Trace::WriteInfo("  work: %s", m_name);
        throw;
    }
}

void WorkItem::Resume()
{
    if (IsDispatched())
        return;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::int32_t state = m_state;
        if (WS_BLOCKED == state && AllBarriersCurrent())
        {
            if (m_manager.IsShuttingDown())
            {
                // Nothing runs any more: cancel rather than queue, and let the
                // barrier that resumed it pass the turn on.
                m_state = WS_CANCELED;
                return;
            }
            m_manager.RemoveBlocked(m_number);
            m_state = WS_QUEUED;
            m_manager.Enqueue(shared_from_this());
            queued = true;
        }
        else if (WS_CREATED == state)
        {
            std::lock_guard traceLock(Trace::GetMutex());
            Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::Resume", "Invalid state");
            Trace::WriteInfo("  state: %u", static_cast<std::uint32_t>(state));
        }
    }
    if (queued && m_manager.IsShuttingDown())
        Cancel();
}

void WorkItem::Cancel()
{
    if (m_state > WS_QUEUED)
        return;
    std::int32_t previous = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        previous = m_state;
        if (WS_CREATED == previous)
        {
            std::lock_guard traceLock(Trace::GetMutex());
            Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::Cancel", "Invalid state");
            Trace::WriteInfo("  state: %u", static_cast<std::uint32_t>(previous));
            return;
        }
        if (previous > WS_QUEUED)
            return;
        m_state = WS_CANCELED;
    }
    if (WS_BLOCKED == previous && !m_manager.IsShuttingDown())
        m_manager.RemoveBlocked(m_number);
    for (const auto& barrier : m_barriers)
        barrier->Release(*this);
}

void WorkItem::WaitForComplete(std::uint32_t ms)
{
    // A canceled work never completes: waiting on would only end in the time-out.
    const auto settled = [this] { return m_complete || IsCanceled(); };
    const std::uint64_t deadline = Now() + ms;
    if (settled())
        return;
    for (;;)
    {
        ThisThread::Sleep(1);
        if (settled())
            return;
        if (Now() >= deadline)
        {
            Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::WaitForComplete", "Timeout");
            return;
        }
    }
}

ThreadPoolManager& ThreadPoolManager::Instance()
{
    return Singleton<ThreadPoolManager, 0x80000001>::Instance();
}

ThreadPoolManager::ThreadPoolManager() : m_impl(std::make_unique<Impl>())
{}

ThreadPoolManager::~ThreadPoolManager()
{
    // Also a pool never started: canceling its works frees them from their
    // orders, which hold them as much as they hold their orders.
    if (!m_impl->shuttingDown)
    {
        if (m_impl->started)
            Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::ThreadPoolManager::~ThreadPoolManager",
                "Shutdown by destructor");
        try
        {
            Shutdown();
        }
        catch (...)
        {
            Trace::WriteWarning(
                "WARNING: %s - %s", "Orrin::ThreadPool::ThreadPoolManager::~ThreadPoolManager", "Shutdown failed");
        }
    }
    const bool stuck = std::any_of(m_impl->threads.begin(), m_impl->threads.end(),
        [](const std::unique_ptr<PooledThread>& thread) { return thread->GetThread().IsRunning(); });
    if (stuck)
    {
        // A thread that would not stop still runs inside this state; freeing
        // it would pull the floor from under it.
        static_cast<void>(m_impl.release());
    }
}

void ThreadPoolManager::Start()
{
    std::lock_guard<std::mutex> guard(m_impl->startLock);
    if (m_impl->started || m_impl->shuttingDown)
        return;
    const auto hardware = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    m_impl->waiterLimit = std::min(hardware - 1, 2);
    for (unsigned index = 0; index < 3; ++index)
        m_impl->threads.push_back(std::make_unique<PooledThread>(*m_impl, index));
    m_impl->started.store(true, std::memory_order_release);
    m_impl->running = true;
    for (const auto& thread : m_impl->threads)
        thread->Start();
}

void ThreadPoolManager::Shutdown()
{
    if (m_impl->shuttingDown)
        return;
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        if (m_impl->shuttingDown.exchange(true))
            return;
    }
    m_impl->workAvailable.notify_all();

    std::lock_guard<std::mutex> startGuard(m_impl->startLock);
    std::list<PooledThread*> pending;
    for (const auto& thread : m_impl->threads)
    {
        thread->GetThread().Wake();
        pending.push_back(thread.get());
    }
    const std::uint64_t deadline = Now() + 10000;
    while (!pending.empty())
    {
        pending.remove_if([](PooledThread* thread) { return thread->GetThread().TimedJoin(1000); });
        if (Now() < deadline)
            continue;
        for (PooledThread* thread : pending)
        {
            thread->GetThread().Interrupt();
            if (thread->GetThread().TimedJoin(100))
                continue;
            std::lock_guard traceLock(Trace::GetMutex());
            Trace::WriteWarning(
                "WARNING: %s - %s", "Orrin::ThreadPool::ThreadPoolManager::Shutdown", "A pooled thread doesn't join");
            if (const WorkItemPtr work = thread->GetCurrentWork())
                Trace::WriteInfo("  work:%s, caller:%s", work->GetName(), work->GetCallerName());
        }
        break;
    }

    // Cancel what waits, blocked works first: canceling a queued work hands
    // its order's turn on, and the canceled works behind it are then skipped.
    // Canceling runs barrier code that takes work item locks, which a
    // submission holds while it adds to the map: cancel outside the map's lock.
    std::unordered_map<std::uint32_t, WorkItemPtr> blocked;
    {
        std::lock_guard<std::mutex> guard(m_impl->blockedLock);
        blocked.swap(m_impl->blocked);
    }
    if (!blocked.empty())
    {
        std::lock_guard traceLock(Trace::GetMutex());
        Trace::WriteInfo("There are still %u blocked works in Thread Pool", static_cast<std::uint32_t>(blocked.size()));
        for (const auto& entry : blocked)
        {
            Trace::WriteVerbose("  name  : %s", entry.second->GetName());
            Trace::WriteVerbose("  caller: %s", entry.second->GetCallerName());
        }
    }
    for (const auto& entry : blocked)
        entry.second->Cancel(); // leaves the map alone while shutting down
    WorkItemPtr work;
    while (m_impl->runQueue.TryPop(work))
        work->Cancel();
    m_impl->running = false;
}

WorkItemPtr ThreadPoolManager::SubmitWork(
    const std::string& name, const std::string& callerName, std::function<void()> function, BarrierList barriers)
{
    try
    {
        auto work = std::make_shared<WorkItem>(*this, name, callerName, std::move(function), std::move(barriers));
        work->Submit();
        return work;
    }
    catch (...)
    {
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("FAIL: %s", "Orrin::ThreadPool::SubmitWork");
        Trace::WriteInfo("  name: %s, callerName: %s", name, callerName);
        throw;
    }
}

bool ThreadPoolManager::IsShuttingDown() const
{
    return m_impl->shuttingDown;
}

std::uint64_t ThreadPoolManager::GetCompletedWorkCount() const
{
    return m_impl->completedWorks;
}

void ThreadPoolManager::RegisterScheduling(const Schedulable& schedulable)
{
    const auto& schedule = schedulable.GetScheduleData();
    std::lock_guard<std::mutex> guard(m_impl->schedulesLock);
    m_impl->schedules[schedule->GetId()] = schedule;
}

void ThreadPoolManager::UnregisterScheduling(const Schedulable& schedulable)
{
    const auto& schedule = schedulable.GetScheduleData();
    const std::uint32_t incomplete = schedule->GetIncompleteWorkCount();
    constexpr const char* function = "Orrin::ThreadPool::ThreadPoolManager::UnregisterScheduling";
    if (incomplete > 1)
    {
        Trace::WriteWarning("FAIL: %s - %s", function, "More then 1 works are not complete, unregister failed");
        ORRIN_THROW_INVALID_OPERATION();
    }
    if (1 == incomplete && schedule->GetCurrentThreadId() != ThisThread::GetCurrentThreadId())
    {
        {
            std::lock_guard lock(Trace::GetMutex());
            Trace::WriteWarning("FAIL: %s - %s", function, " The last work is not complete, unregister failed");
            if (const WorkItemPtr next = schedule->GetNextWork())
                Trace::WriteInfo("  nextWork: %s", next->GetName());
            else
                Trace::WriteInfo("  ... can't find the next work");
        }
        ORRIN_THROW_INVALID_OPERATION();
    }
    std::lock_guard<std::mutex> guard(m_impl->schedulesLock);
    m_impl->schedules.erase(schedule->GetId());
}

void ThreadPoolManager::Enqueue(const WorkItemPtr& work)
{
    m_impl->runQueue.Push(work);
    if (!t_completingOnPooledThread)
        m_impl->WakeOne();
}

void ThreadPoolManager::AddBlocked(const WorkItemPtr& work)
{
    std::lock_guard<std::mutex> guard(m_impl->blockedLock);
    m_impl->blocked.emplace(work->GetNumber(), work);
}

void ThreadPoolManager::RemoveBlocked(std::uint32_t number)
{
    std::lock_guard<std::mutex> guard(m_impl->blockedLock);
    m_impl->blocked.erase(number);
}

WorkItemPtr SubmitWork(
    const std::string& name, const std::string& callerName, std::function<void()> function, BarrierList barriers)
{
    return ThreadPoolManager::Instance().SubmitWork(name, callerName, std::move(function), std::move(barriers));
}

void Shutdown()
{
    ThreadPoolManager::Instance().Shutdown();
    Trace::WriteInfo("WorkItem instance count: %u", WorkItem::GetInstanceCount());
}
}
