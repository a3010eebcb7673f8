#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Orrin/RingQueue.h"
#include "Orrin/SpinMutex.h"
#include "Orrin/ThreadPool.h"

namespace Orrin::ThreadPool
{
// What a barrier answers a work at its submission.
enum class Admission
{
    Refused, // the work is not submitted
    Current, // its turn has come
    Waiting, // it waits for its turn, which Resume tells
};

// A gate that a work item consults before it may run.
class Barrier
{
public:
    virtual ~Barrier() = default;
    // At submission, under the work's lock.
    virtual Admission Acquire(WorkItem& work) = 0;
    virtual bool IsCurrent(const WorkItem& work) const = 0;
    // The work was canceled.
    virtual void Release(WorkItem& work) = 0;
    // The work has run.
    virtual void Advance(WorkItem& work) = 0;
    virtual std::string ToString(const WorkItem& work) const = 0;
    virtual bool IsSameOrder(const ScheduleData&) const { return false; }
    // A work waits behind this barrier: true when the pool's shutdown finds
    // it here by itself, so the pool need not list it as well.
    virtual bool IsFoundAtShutdown(ThreadPoolManager&) { return false; }
};

// The line of works of one schedulable: the current one (queued or running)
// and those waiting behind it. On a cache line of its own: the submitter and
// the thread handing the turn on both come here for every work, and what
// either looks at after taking the lock is then at hand.
class alignas(64) ScheduleData
{
public:
    ScheduleData();
    ScheduleData(const ScheduleData&) = delete;
    ScheduleData& operator=(const ScheduleData&) = delete;

    std::uint32_t GetId() const { return m_id; }
    // The work joins the line; true when it is current at once.
    bool Acquire(WorkItem& work);
    WorkItemPtr GetCurrent() const;
    // Without a lock: a work item asks whether its turn has come while it
    // holds its own lock, which Acquire is called under.
    bool IsCurrent(const WorkItem& work) const { return m_currentWork.load(std::memory_order_acquire) == &work; }
    // The work was canceled: when it was current the turn passes on.
    void Release(WorkItem& work);
    // The finished work, when still current, hands the turn to the next one
    // that is not canceled.
    void Advance(const WorkItem* finished);
    std::uint32_t GetIncompleteWorkCount() const;
    WorkItemPtr GetNextWork() const;
    std::uint32_t GetCurrentThreadId() const;
    // Those in line behind the current one, canceled ones too.
    std::vector<WorkItemPtr> GetWaitingWorks() const;

    // The pool that looks through this line when it shuts down.
    bool IsTrackedBy(const ThreadPoolManager& manager) const
    {
        return m_trackedBy.load(std::memory_order_acquire) == &manager;
    }
    void SetTrackedBy(const ThreadPoolManager& manager) { m_trackedBy.store(&manager, std::memory_order_release); }

private:
    WorkItemPtr SetCurrent(WorkItemPtr work);

    const std::uint32_t m_id;
    mutable SpinMutex m_lock; // the waiting works and who becomes current
    WorkItemPtr m_current;
    std::atomic<const WorkItem*> m_currentWork{nullptr}; // m_current, for IsCurrent
    RingQueue<WorkItemPtr> m_waiting;
    // Read by the submitter for every work that waits, written once: on a
    // line apart from the lock, which the pooled thread takes meanwhile.
    alignas(64) std::atomic<const ThreadPoolManager*> m_trackedBy{nullptr};
};

// Runs the works of one schedule one at a time in submission order. Every
// work counts a reference to it on its submitter's thread and lets it go on a
// pooled thread: aligned, it sits on a cache line apart from those counts, so
// that reading it costs neither thread a miss.
class alignas(64) OrderBarrier : public Barrier
{
public:
    explicit OrderBarrier(std::shared_ptr<ScheduleData> schedule);

    Admission Acquire(WorkItem& work) override;
    bool IsCurrent(const WorkItem& work) const override;
    void Release(WorkItem& work) override;
    void Advance(WorkItem& work) override;
    std::string ToString(const WorkItem& work) const override;
    bool IsSameOrder(const ScheduleData& schedule) const override;
    bool IsFoundAtShutdown(ThreadPoolManager& manager) override;

    const ScheduleData& GetSchedule() const { return *m_schedule; }

private:
    const std::shared_ptr<ScheduleData> m_schedule; // kept while any work carries this barrier
};

// An object that submits works in order. Its schedule is registered with the
// pool from construction to destruction; works still pending when it is
// destroyed run (or are canceled) without touching it.
class Schedulable
{
public:
    Schedulable();
    explicit Schedulable(ThreadPoolManager& manager);
    virtual ~Schedulable();
    Schedulable(const Schedulable&) = delete;
    Schedulable& operator=(const Schedulable&) = delete;

    std::uint32_t GetIncompleteWorkCount() const;
    const std::shared_ptr<ScheduleData>& GetScheduleData() const { return m_schedule; }
    // The barrier of every order made for this object.
    const std::shared_ptr<OrderBarrier>& GetOrderBarrier() const { return m_orderBarrier; }

private:
    ThreadPoolManager& m_manager;
    const std::shared_ptr<ScheduleData> m_schedule;
    const std::shared_ptr<OrderBarrier> m_orderBarrier;
};

// All orders made for one schedulable form one sequence: they share its barrier.
class Order
{
public:
    explicit Order(const Schedulable* s);
    operator BarrierList() const& { return BarrierList{m_barrier}; }
    operator BarrierList() && { return BarrierList(std::move(m_barrier)); }

private:
    std::shared_ptr<OrderBarrier> m_barrier;
};
}
