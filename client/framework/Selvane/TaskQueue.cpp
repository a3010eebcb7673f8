/*
 * Queues callables from any thread; Process runs a bounded batch of them from the front.
 */
#include "Selvane/TaskQueue.h"

#include "Selvane/DebugComp.h"

#include <algorithm>
#include <exception>

namespace Selvane
{
void TaskQueue::PushTask(Task task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
}

void TaskQueue::Process(float /*delta*/)
{
    std::lock_guard lock(m_mutex);
    // Fixed before any task runs: a task pushing from this thread, which the recursive mutex
    // allows, lands behind the batch.
    std::size_t count = std::min(m_tasks.size(), TasksPerFrame);
    for (std::size_t i = 0; i < count; ++i)
    {
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        try
        {
            task();
        }
        catch (const std::exception& error)
        {
            DebugComp::ReportError("Selvane::TaskQueue::Process", __LINE__, error.what());
        }
    }
}
}
