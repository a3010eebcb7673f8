#include "Orrin/WorkerThread.h"

#include <deque>
#include <mutex>
#include <utility>

#include "Orrin/ThreadImpl.h"
#include "Orrin/Trace.h"

namespace Orrin
{
// The thread body: the posted works and the worker's name.
class WorkerThread::Queue : public Executable
{
public:
    void SetName(const std::string& name) { m_name = name; }

    void Push(Work work)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(work));
    }

    std::deque<Work> TakeAll()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_queue, {});
    }

    std::string GetName() const override { return m_name; }
    std::int32_t Execute() override;

private:
    std::string m_name; // set before the thread starts
    std::mutex m_lock;
    std::deque<Work> m_queue;
};

std::int32_t WorkerThread::Queue::Execute()
{
    const ThreadImpl& thread = *Detail::CurrentThread();
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_queue.empty() && !thread.IsStopRequested())
    {
        Work work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try
        {
            if (!work.function)
                throw std::bad_function_call();
            work.function();
        }
        catch (...)
        {
            std::lock_guard traceLock(Trace::GetMutex());
            Trace::WriteWarning("WARNING: %s - %s", "Orrin::WorkerThread::Execute", "Work function thrown");
            Trace::WriteInfo("  threadName: %s, workName: %s", m_name, work.name);
            throw;
        }
        lock.lock();
    }
    return 0;
}

WorkerThread::WorkerThread() : m_queue(std::make_shared<Queue>())
{}

WorkerThread::~WorkerThread()
{
    // Stop the thread first (join, then interrupt); one that still runs goes
    // on with its own share of the queue.
    m_thread.reset();
}

void WorkerThread::Start(const std::string& name, std::uint32_t intervalMs)
{
    m_queue->SetName(name);
    m_thread->Start(m_queue, intervalMs);
}

void WorkerThread::DiscardPending()
{
    // destroyed here, after the lock is released
    const std::deque<Work> dropped = m_queue->TakeAll();
}

void WorkerThread::Post(std::function<void()> function, std::string name)
{
    m_queue->Push(Work{std::move(function), std::move(name)});
    m_thread->Wake();
}
}
