#include "Orrin/ThreadPoolBarriers.h"

#include <atomic>

#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/Prefetch.h"
#include "Orrin/Thread.h"
#include "Orrin/Trace.h"

namespace Orrin::ThreadPool
{
namespace
{
std::uint32_t NextScheduleId()
{
    static std::atomic<std::uint32_t> counter{0};
    return ++counter;
}
}

ScheduleData::ScheduleData() : m_id(NextScheduleId())
{}

bool ScheduleData::Acquire(WorkItem& work)
{
    // The submitter and the thread handing the turn on meet at this lock for
    // every work: nothing that can wait is done under it.
    WorkItemPtr line = work.shared_from_this();
    std::lock_guard<SpinMutex> lock(m_lock);
    if (!m_current)
    {
        SetCurrent(std::move(line));
        return true;
    }
    m_waiting.push_back(std::move(line));
    return false;
}

WorkItemPtr ScheduleData::GetCurrent() const
{
    std::lock_guard<SpinMutex> lock(m_lock);
    return m_current;
}

// Under m_lock; gives the one before back, to be let go outside the lock.
WorkItemPtr ScheduleData::SetCurrent(WorkItemPtr work)
{
    m_currentWork.store(work.get(), std::memory_order_release);
    std::swap(m_current, work);
    return work;
}

void ScheduleData::Release(WorkItem& work)
{
    // A canceled work still waiting stays in line and is skipped at its turn.
    Advance(&work);
}

void ScheduleData::Advance(const WorkItem* finished)
{
    std::unique_lock<SpinMutex> lock(m_lock);
    if (m_current.get() != finished)
        return;
    for (;;)
    {
        WorkItemPtr next;
        if (!m_waiting.empty())
        {
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
            // The one after it becomes current at the next turn, under this
            // lock, with its reference count raised: have that line here by then
            // rather than fetch it from its submitter while the lock is held.
            if (!m_waiting.empty())
                PrefetchToWrite(m_waiting.front().get());
        }
        WorkItemPtr before = SetCurrent(next);
        // Resume takes the work's own lock, which a submission holds while it
        // takes ours: never resume under our lock.
        lock.unlock();
        before.reset();
        if (!next)
            return;
        // A canceled work, still in line, is skipped when its turn comes.
        next->Resume();
        // A pool that shuts down cancels the work instead of queueing it: pass
        // the turn on here, in a loop rather than by recursion.
        if (!next->IsCanceled())
            return;
        lock.lock();
        if (m_current != next)
            return;
    }
}

std::uint32_t ScheduleData::GetIncompleteWorkCount() const
{
    std::lock_guard<SpinMutex> lock(m_lock);
    return (m_current ? 1 : 0) + static_cast<std::uint32_t>(m_waiting.size());
}

WorkItemPtr ScheduleData::GetNextWork() const
{
    std::lock_guard<SpinMutex> lock(m_lock);
    if (m_current)
        return m_current;
    return m_waiting.empty() ? nullptr : m_waiting.front();
}

std::vector<WorkItemPtr> ScheduleData::GetWaitingWorks() const
{
    std::lock_guard<SpinMutex> lock(m_lock);
    std::vector<WorkItemPtr> waiting;
    waiting.reserve(m_waiting.size());
    for (std::size_t i = 0; i < m_waiting.size(); ++i)
        waiting.push_back(m_waiting[i]);
    return waiting;
}

std::uint32_t ScheduleData::GetCurrentThreadId() const
{
    const WorkItemPtr current = GetCurrent();
    return current ? current->GetThreadId() : 0;
}

OrderBarrier::OrderBarrier(std::shared_ptr<ScheduleData> schedule) : m_schedule(std::move(schedule))
{}

Admission OrderBarrier::Acquire(WorkItem& work)
{
    return m_schedule->Acquire(work) ? Admission::Current : Admission::Waiting;
}

bool OrderBarrier::IsCurrent(const WorkItem& work) const
{
    return m_schedule->IsCurrent(work);
}

void OrderBarrier::Release(WorkItem& work)
{
    m_schedule->Release(work);
}

void OrderBarrier::Advance(WorkItem& work)
{
    m_schedule->Advance(&work);
}

std::string OrderBarrier::ToString(const WorkItem& work) const
{
    const WorkItemPtr current = m_schedule->GetCurrent();
    if (!current)
        return Format("%s()", "Order");
    if (current.get() == &work)
        return Format("%s(me)", "Order");
    return Format("%s(%s)", "Order", current->GetName());
}

bool OrderBarrier::IsSameOrder(const ScheduleData& schedule) const
{
    return m_schedule.get() == &schedule;
}

bool OrderBarrier::IsFoundAtShutdown(ThreadPoolManager& manager)
{
    manager.TrackSchedule(m_schedule);
    return true;
}

Schedulable::Schedulable() : Schedulable(ThreadPoolManager::Instance())
{}

Schedulable::Schedulable(ThreadPoolManager& manager)
    : m_manager(manager), m_schedule(std::make_shared<ScheduleData>()),
      m_orderBarrier(std::make_shared<OrderBarrier>(m_schedule))
{
    m_manager.RegisterScheduling(*this);
}

Schedulable::~Schedulable()
{
    try
    {
        m_manager.UnregisterScheduling(*this);
    }
    catch (...)
    {
        // The registry keeps the schedule; pending works keep it through
        // their barriers and run without this object.
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadPool::Schedulable::~Schedulable",
            "ThreadPool::UnregisterScheduling() failed");
        Trace::WriteVerbose("  numWorks: %u", GetIncompleteWorkCount());
    }
}

std::uint32_t Schedulable::GetIncompleteWorkCount() const
{
    return m_schedule->GetIncompleteWorkCount();
}

Order::Order(const Schedulable* s)
{
    ORRIN_ASSERT(s);
    m_barrier = s->GetOrderBarrier();
}
}
