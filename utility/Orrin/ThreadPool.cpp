#include "Orrin/ThreadPool.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <list>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include "Orrin/ConcurrentDualQueue.h"
#include "Orrin/Exception.h"
#include "Orrin/ExceptionCatcher.h"
#include "Orrin/Format.h"
#include "Orrin/Prefetch.h"
#include "Orrin/Singleton.h"
#include "Orrin/SpinMutex.h"
#include "Orrin/Thread.h"
#include "Orrin/ThreadCheck.h"
#include "Orrin/ThreadPoolBarriers.h"
#include "Orrin/TickCount.h"
#include "Orrin/Trace.h"

namespace Orrin::ThreadPool
{
class PooledThread;

// A listed work holds itself, as the list would hold it; all under the
// list's lock.
struct BlockedLink
{
    WorkItem* previous = nullptr;
    WorkItem* next = nullptr;
    WorkItemPtr hold;
};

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
// The pooled thread that runs the caller, if any.
thread_local PooledThread* t_pooledThread = nullptr;
// Live work items are those made less those ended. Two counters, each on a
// line of its own: works are mostly made on one thread and end on another.
alignas(64) std::atomic<std::uint32_t> g_workItemsMade{0};
alignas(64) std::atomic<std::uint32_t> g_workItemsEnded{0};

// References to barriers that works ending on a pooled thread let go of,
// handed back in batches. The submitter counts one up on its barrier for every
// work it makes: counted down at once, work after work, that count's line
// would travel to the pooled thread and back each time. Given back before the
// thread waits for work, so nothing is held while the pool is quiet.
class BarrierReleases
{
public:
    ~BarrierReleases() { Flush(); }

    void Add(BarrierList&& barriers)
    {
        m_held[m_count++] = std::move(barriers);
        if (m_count == m_held.size())
            Flush();
    }

    void Flush()
    {
        // A barrier that ends here may end works, which come back to Add.
        while (m_count > 0)
            BarrierList gone = std::move(m_held[--m_count]);
    }

private:
    std::array<BarrierList, 64> m_held;
    std::size_t m_count = 0;
};

thread_local BarrierReleases t_barrierReleases;

std::uint64_t Now()
{
    return TickCountManager::Instance().GetTickCount();
}

// Storage for work items, kept for reuse. Works are made on the submitting
// threads and mostly end on the pooled threads, so through malloc every one
// would move between two threads' caches under the allocator's lock. Here a
// thread keeps the blocks it frees in a list of its own, hands a surplus to a
// common store in batches, and takes a batch from there when it runs out.
template <std::size_t Size, std::size_t Align>
class BlockRecycler
{
public:
    static void* Take()
    {
        Local& local = LocalList();
        if (nullptr == local.head)
            Refill(local);
        if (Node* node = local.head)
        {
            local.head = node->next;
            --local.count;
            node->~Node();
            // The next block was mostly last written on another thread: ask
            // for its lines now, while this one's work is made and submitted.
            if (local.head != nullptr)
                for (std::size_t offset = 0; offset < Size; offset += kLine)
                    PrefetchToWrite(reinterpret_cast<char*>(local.head) + offset);
            return node;
        }
        return ::operator new(Size, std::align_val_t(Align));
    }

    static void Give(void* block)
    {
        Local& local = LocalList();
        local.head = new (block) Node{local.head};
        if (++local.count >= 2 * kBatch)
            Spill(local, kBatch);
    }

private:
    struct Node
    {
        Node* next;
    };
    struct Batch
    {
        Node* head;
        std::size_t count;
    };
    struct Store
    {
        Store() { batches.reserve(kMaxBatches); }
        std::mutex lock;
        std::vector<Batch> batches;
    };
    struct Local
    {
        ~Local() { Spill(*this, count); }
        Node* head = nullptr;
        std::size_t count = 0;
    };

    static constexpr std::size_t kLine = 64;
    static constexpr std::size_t kBatch = 32;
    // A burst of some ten thousand works finds its blocks here again; beyond
    // (some 3 MiB of work items), blocks go back to the heap.
    static constexpr std::size_t kMaxBatches = 512;

    // Never destroyed: threads may give blocks back during the process's exit.
    static Store& Common()
    {
        static Store* const store = new Store;
        return *store;
    }

    static Local& LocalList()
    {
        thread_local Local local;
        return local;
    }

    static void Refill(Local& local)
    {
        Store& store = Common();
        std::lock_guard<std::mutex> guard(store.lock);
        if (store.batches.empty())
            return;
        local.head = store.batches.back().head;
        local.count = store.batches.back().count;
        store.batches.pop_back();
    }

    // Moves the first `count` blocks of the list to the store.
    static void Spill(Local& local, std::size_t count)
    {
        if (0 == count)
            return;
        Node* head = local.head;
        Node* last = head;
        for (std::size_t i = 1; i < count; ++i)
            last = last->next;
        local.head = last->next;
        local.count -= count;
        last->next = nullptr;
        {
            Store& store = Common();
            std::lock_guard<std::mutex> guard(store.lock);
            if (store.batches.size() < kMaxBatches)
            {
                store.batches.push_back(Batch{head, count});
                return;
            }
        }
        while (head != nullptr)
        {
            Node* next = head->next;
            head->~Node();
            ::operator delete(head, std::align_val_t(Align));
            head = next;
        }
    }
};

// The allocator of the pool's work items (with their reference counts). A
// block starts a cache line and fills whole ones: a work then spans no more
// lines than its size needs.
template <class T>
struct RecycledAllocator
{
    static constexpr std::size_t kLine = 64;
    static constexpr std::size_t kAlign = alignof(T) > kLine ? alignof(T) : kLine;
    using Recycler = BlockRecycler<(sizeof(T) + kAlign - 1) / kAlign * kAlign, kAlign>;

    using value_type = T;

    RecycledAllocator() = default;
    template <class U>
    RecycledAllocator(const RecycledAllocator<U>&) noexcept
    {}

    // Not under the address checks: reused storage would hide a use after
    // free from them.
    T* allocate(std::size_t count)
    {
#ifndef __SANITIZE_ADDRESS__
        if (1 == count)
            return static_cast<T*>(Recycler::Take());
#endif
        return std::allocator<T>().allocate(count);
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
#ifndef __SANITIZE_ADDRESS__
        if (1 == count)
            return Recycler::Give(block);
#endif
        std::allocator<T>().deallocate(block, count);
    }

    template <class U>
    bool operator==(const RecycledAllocator<U>&) const noexcept
    {
        return true;
    }
};
}

// One of the pool's three threads. It takes works back to back; with nothing
// to do it either sleeps until a submission picks it or polls every 1 ms, and
// a submission wakes it either way.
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
        std::lock_guard<SpinMutex> lock(m_currentLock);
        return m_current;
    }

    std::string GetName() const override { return Format("Pooled %u", m_index); }
    std::int32_t Execute() override;

    ThreadPoolManager::Impl& GetManager() const { return m_manager; }

    // Raised by the submission (or shutdown) that takes it off the idle list.
    std::atomic<std::uint32_t> m_picked{0};
    // The next work of an order, handed on by the work that has just run here
    // while the run queue was empty: it would have been the next one taken.
    WorkItemPtr m_next;

private:
    // The work moves in and out rather than being shared, which would count
    // its references up and down once more.
    WorkItemPtr ExchangeCurrentWork(WorkItemPtr work)
    {
        std::lock_guard<SpinMutex> lock(m_currentLock);
        std::swap(m_current, work);
        return work;
    }

    ThreadPoolManager::Impl& m_manager;
    const unsigned m_index;
    std::atomic<std::int32_t> m_lastAction{A_IDLE};
    mutable SpinMutex m_currentLock;
    WorkItemPtr m_current; // written by this thread alone, under the lock
};

struct ThreadPoolManager::Impl
{
    std::int32_t SelectAction(WorkItemPtr& work, PooledThread& self);
    void WakeOne();
    void WakeAllSleepers();

    std::mutex startLock;
    std::atomic<bool> started{false};
    std::atomic<bool> shuttingDown{false};
    std::vector<std::unique_ptr<PooledThread>> threads; // filled before `started`
    std::int32_t waiterLimit = 0;

    // The threads asleep for want of work, the last to fall asleep on top: a
    // submission wakes that one alone, on its own futex, so the woken thread
    // takes no lock on its way to the queue.
    SpinMutex lock;
    std::vector<PooledThread*> sleepers;  // reserved for every thread
    std::atomic<std::int32_t> waiters{0}; // sleepers.size(), read without the lock

    ConcurrentDualQueue<WorkItemPtr, SpinMutex> runQueue;

    // Works held back by a barrier, in the order they were held, so that a
    // shutdown finds and cancels them; linked through the works themselves.
    SpinMutex blockedLock;
    WorkItem* blockedFirst = nullptr;
    WorkItem* blockedLast = nullptr;

    // The order lines that works of this pool have waited in.
    std::mutex trackedLock;
    std::vector<std::weak_ptr<ScheduleData>> tracked;

    std::mutex schedulesLock;
    std::unordered_map<std::uint32_t, std::shared_ptr<ScheduleData>> schedules;

    std::atomic<std::uint64_t> completedWorks{0};
};

std::int32_t ThreadPoolManager::Impl::SelectAction(WorkItemPtr& work, PooledThread& self)
{
    if (shuttingDown)
    {
        t_barrierReleases.Flush();
        return A_EXIT;
    }
    do
    {
        if (runQueue.TryPop(work))
            return A_RUN;
        t_barrierReleases.Flush();
        if (waiters >= waiterLimit)
            return A_IDLE;
        {
            std::lock_guard<SpinMutex> guard(lock);
            if (shuttingDown)
                return A_EXIT;
            if (waiters >= waiterLimit)
                return A_IDLE;
            // Announce the sleep before the last look at the queue: a
            // submitter that pushed before seeing the sleeper is found by this
            // look, one that sees it picks it, so no wake-up is lost.
            self.m_picked.store(0);
            sleepers.push_back(&self);
            ++waiters;
        }
        if (runQueue.TryPop(work))
        {
            bool picked = true;
            {
                std::lock_guard<SpinMutex> guard(lock);
                const auto found = std::find(sleepers.begin(), sleepers.end(), &self);
                if (found != sleepers.end())
                {
                    sleepers.erase(found);
                    --waiters;
                    picked = false;
                }
            }
            // A wake-up meant for a sleeper came to one about to run: pass it on.
            if (picked)
                WakeOne();
            return A_RUN;
        }
        // Not an interruption point: a shutdown picks every sleeper.
        while (0 == self.m_picked.load())
            self.m_picked.wait(0);
    } while (!shuttingDown);
    return A_EXIT;
}

void ThreadPoolManager::Impl::WakeOne()
{
    if (waiters > 0)
    {
        PooledThread* sleeper = nullptr;
        {
            std::lock_guard<SpinMutex> guard(lock);
            if (!sleepers.empty())
            {
                sleeper = sleepers.back();
                sleepers.pop_back();
                --waiters;
            }
        }
        if (sleeper != nullptr)
        {
            sleeper->m_picked.store(1);
            sleeper->m_picked.notify_one();
            return;
        }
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

void ThreadPoolManager::Impl::WakeAllSleepers()
{
    std::vector<PooledThread*> woken;
    {
        std::lock_guard<SpinMutex> guard(lock);
        woken.swap(sleepers);
        waiters = 0;
    }
    for (PooledThread* sleeper : woken)
    {
        sleeper->m_picked.store(1);
        sleeper->m_picked.notify_one();
    }
}

std::int32_t PooledThread::Execute()
{
    t_pooledThread = this;
    for (;;)
    {
        WorkItemPtr work = std::move(m_next);
        if (work && m_manager.shuttingDown)
        {
            // Left to the shutdown, which cancels what waits in the queue.
            m_manager.runQueue.Push(std::move(work));
        }
        std::int32_t action = A_RUN;
        try
        {
            if (!work)
                action = m_manager.SelectAction(work, *this);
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
        // Stored only when it changes: a store that orders all before it
        // would wait, work after work, for the lines the last work wrote.
        if (m_lastAction.load(std::memory_order_relaxed) != action)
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

        ExchangeCurrentWork(std::move(work));
        {
            WorkItem& current = *m_current;
            ThreadActivityScope activity(current.GetName());
            current.Invoke();
        }
        work = ExchangeCurrentWork(nullptr);
        if (work->IsComplete())
            ++m_manager.completedWorks;
    }
}

WorkItem::WorkItem(ThreadPoolManager& manager, std::string name, std::string callerName, std::function<void()> function,
    BarrierList barriers)
    : m_manager(manager), m_number(++g_workItemNumber), m_function(std::move(function)),
      m_barriers(std::move(barriers)), m_name(std::move(name)), m_callerName(std::move(callerName))
{
    ++g_workItemsMade;
}

WorkItem::~WorkItem()
{
    ++g_workItemsEnded;
    if (t_pooledThread != nullptr && !m_barriers.empty())
        t_barrierReleases.Add(std::move(m_barriers));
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
    return g_workItemsMade.load() - g_workItemsEnded.load();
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
    bool queued = false;
    {
        std::lock_guard<SpinMutex> lock(m_lock);
        if (m_manager.IsShuttingDown())
        {
            m_state = WS_CANCELED;
            Trace::WriteWarning("FAIL: %s - %s", "Orrin::ThreadPool::WorkItem::Submit", "The thread pool is shut down");
            ORRIN_THROW_INVALID_OPERATION();
        }
        // An order's line shows the shutdown who waits in it; the pool lists
        // only a work that some other barrier holds back. A barrier's answer
        // holds: one whose turn comes later resumes the work, which waits for
        // this lock first.
        bool current = true;
        bool found = true;
        for (const auto& barrier : m_barriers)
        {
            const Admission admission = barrier->Acquire(*this);
            if (Admission::Refused == admission)
            {
                m_state = WS_CANCELED;
                std::lock_guard traceLock(Trace::GetMutex());
                Trace::WriteWarning(
                    "WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::Submit", "Cannot setup a barrier, submit failed");
                Trace::WriteInfo("  name: %s, callerName: %s", m_name, m_callerName);
                return;
            }
            if (Admission::Current == admission)
                continue;
            current = false;
            found = barrier->IsFoundAtShutdown(m_manager) && found;
        }
        if (current)
        {
            m_state = WS_QUEUED;
            queued = true;
        }
        else
        {
            m_state = WS_BLOCKED;
            if (!found)
            {
                m_listedBlocked = true;
                m_manager.AddBlocked(shared_from_this());
            }
        }
    }
    // Queued outside the lock, which a barrier handing on the turn waits for:
    // the push may wake a thread. A cancel meanwhile leaves it to be skipped.
    if (queued)
        m_manager.Enqueue(shared_from_this());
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
    // Against a cancel of the queued work, which changes the state the same way.
    std::int32_t queued = WS_QUEUED;
    if (!m_state.compare_exchange_strong(queued, WS_INVOKED))
        return;
    m_threadId = ThisThread::GetCurrentThreadId();
#if ORRIN_THREAD_CHECKS
    // The works of one order are one sequence, whichever pooled thread runs them.
    std::optional<Detail::SequenceScope> sequence;
    for (const auto& barrier : m_barriers)
        if (const auto* order = dynamic_cast<const OrderBarrier*>(barrier.get()))
        {
            sequence.emplace(Detail::OrderSequence(order->GetSchedule().GetId()));
            break;
        }
#endif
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
    m_complete.store(true, std::memory_order_release);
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
        std::lock_guard<SpinMutex> lock(m_lock);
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
            if (m_listedBlocked)
                m_manager.RemoveBlocked(*this);
            m_state = WS_QUEUED;
            queued = true;
        }
        else if (WS_CREATED == state)
        {
            std::lock_guard traceLock(Trace::GetMutex());
            Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::Resume", "Invalid state");
            Trace::WriteInfo("  state: %u", static_cast<std::uint32_t>(state));
        }
    }
    if (!queued)
        return;
    m_manager.Enqueue(shared_from_this());
    if (m_manager.IsShuttingDown())
        Cancel();
}

void WorkItem::Cancel()
{
    if (m_state > WS_QUEUED)
        return;
    std::int32_t previous = 0;
    bool listed = false;
    {
        std::lock_guard<SpinMutex> lock(m_lock);
        listed = m_listedBlocked;
        previous = m_state;
        if (WS_CREATED == previous)
        {
            std::lock_guard traceLock(Trace::GetMutex());
            Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::WorkItem::Cancel", "Invalid state");
            Trace::WriteInfo("  state: %u", static_cast<std::uint32_t>(previous));
            return;
        }
        // A pooled thread may take the queued work meanwhile, without the lock.
        do
        {
            if (previous > WS_QUEUED)
                return;
        } while (!m_state.compare_exchange_weak(previous, WS_CANCELED));
    }
    if (WS_BLOCKED == previous && listed && !m_manager.IsShuttingDown())
        m_manager.RemoveBlocked(*this);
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
    m_impl->sleepers.reserve(m_impl->threads.size());
    m_impl->started.store(true, std::memory_order_release);
    for (const auto& thread : m_impl->threads)
        thread->Start();
}

void ThreadPoolManager::Shutdown()
{
    if (m_impl->shuttingDown)
        return;
    {
        std::lock_guard<SpinMutex> guard(m_impl->lock);
        if (m_impl->shuttingDown.exchange(true))
            return;
    }
    m_impl->WakeAllSleepers();

    // Who waits in an order's line now, before the works that end while the
    // threads are joined hand their turns on (canceling those behind them).
    std::vector<WorkItemPtr> blocked;
    {
        std::vector<std::shared_ptr<ScheduleData>> schedules;
        {
            std::lock_guard<std::mutex> guard(m_impl->trackedLock);
            for (const auto& tracked : m_impl->tracked)
                if (auto schedule = tracked.lock())
                    schedules.push_back(std::move(schedule));
        }
        for (const auto& schedule : schedules)
            for (WorkItemPtr& work : schedule->GetWaitingWorks())
                if (&work->m_manager == this && work->IsBlocked())
                    blocked.push_back(std::move(work));
    }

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
    // submission holds while it adds to the list: cancel outside the list's lock.
    {
        std::lock_guard<SpinMutex> guard(m_impl->blockedLock);
        for (WorkItem* work = m_impl->blockedFirst; work != nullptr;)
        {
            BlockedLink& link = *work->m_blocked;
            WorkItem* next = link.next;
            link.previous = link.next = nullptr;
            blocked.push_back(std::move(link.hold));
            work = next;
        }
        m_impl->blockedFirst = m_impl->blockedLast = nullptr;
    }
    // A work waiting in two lines is named once.
    std::unordered_set<const WorkItem*> named;
    std::erase_if(blocked, [&named](const WorkItemPtr& work) { return !named.insert(work.get()).second; });
    if (!blocked.empty())
    {
        std::lock_guard traceLock(Trace::GetMutex());
        Trace::WriteInfo("There are still %u blocked works in Thread Pool", static_cast<std::uint32_t>(blocked.size()));
        for (const WorkItemPtr& work : blocked)
        {
            Trace::WriteVerbose("  name  : %s", work->GetName());
            Trace::WriteVerbose("  caller: %s", work->GetCallerName());
        }
    }
    for (const WorkItemPtr& work : blocked)
        work->Cancel();
    WorkItemPtr work;
    while (m_impl->runQueue.TryPop(work))
        work->Cancel();
}

WorkItemPtr ThreadPoolManager::SubmitWork(
    const std::string& name, const std::string& callerName, std::function<void()> function, BarrierList barriers)
{
    try
    {
        auto work = std::allocate_shared<WorkItem>(
            RecycledAllocator<WorkItem>(), *this, name, callerName, std::move(function), std::move(barriers));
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

bool ThreadPoolManager::IsRunning() const
{
    return m_impl->started.load(std::memory_order_acquire) && !m_impl->shuttingDown;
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

void ThreadPoolManager::Enqueue(WorkItemPtr work)
{
    if (t_completingOnPooledThread)
    {
        PooledThread* thread = t_pooledThread;
        if (thread != nullptr && &thread->GetManager() == m_impl.get() && !thread->m_next && m_impl->runQueue.IsEmpty())
        {
            thread->m_next = std::move(work);
            return;
        }
    }
    m_impl->runQueue.Push(std::move(work));
    if (!t_completingOnPooledThread)
        m_impl->WakeOne();
}

void ThreadPoolManager::AddBlocked(WorkItemPtr work)
{
    WorkItem& item = *work;
    std::lock_guard<SpinMutex> guard(m_impl->blockedLock);
    if (!item.m_blocked)
        item.m_blocked = std::make_unique<BlockedLink>();
    BlockedLink& link = *item.m_blocked;
    if (link.hold)
        return;
    link.hold = std::move(work);
    link.previous = m_impl->blockedLast;
    link.next = nullptr;
    if (m_impl->blockedLast != nullptr)
        m_impl->blockedLast->m_blocked->next = &item;
    else
        m_impl->blockedFirst = &item;
    m_impl->blockedLast = &item;
}

void ThreadPoolManager::TrackSchedule(const std::shared_ptr<ScheduleData>& schedule)
{
    if (schedule->IsTrackedBy(*this))
        return;
    std::lock_guard<std::mutex> guard(m_impl->trackedLock);
    auto& tracked = m_impl->tracked;
    // Lines of schedulables long gone are dropped on the way.
    std::erase_if(tracked, [](const std::weak_ptr<ScheduleData>& line) { return line.expired(); });
    const bool known = std::any_of(tracked.begin(), tracked.end(),
        [&schedule](const std::weak_ptr<ScheduleData>& line) { return line.lock() == schedule; });
    if (!known)
        tracked.push_back(schedule);
    schedule->SetTrackedBy(*this);
}

void ThreadPoolManager::RemoveBlocked(WorkItem& work)
{
    WorkItemPtr hold; // the work may end with its last reference: outside the lock
    std::lock_guard<SpinMutex> guard(m_impl->blockedLock);
    if (!work.m_blocked || !work.m_blocked->hold)
        return;
    BlockedLink& link = *work.m_blocked;
    (link.previous != nullptr ? link.previous->m_blocked->next : m_impl->blockedFirst) = link.next;
    (link.next != nullptr ? link.next->m_blocked->previous : m_impl->blockedLast) = link.previous;
    link.previous = link.next = nullptr;
    hold = std::move(link.hold);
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
