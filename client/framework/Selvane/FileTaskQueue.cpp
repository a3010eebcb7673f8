#include "Selvane/FileTaskQueue.h"

#include "Orrin/ThreadPool.h"
#include "Orrin/ThreadPoolBarriers.h"
#include "Orrin/Trace.h"

#include <utility>
#include <vector>

namespace Selvane
{
namespace
{
std::string Tasks(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " queued file task" : " queued file tasks");
}

std::string Span(std::chrono::milliseconds span)
{
    if (span.count() % 1000 == 0)
        return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}
}

FileTaskQueue::FileTaskQueue() : m_state(std::make_shared<State>())
{}

FileTaskQueue::~FileTaskQueue() = default;

void FileTaskQueue::Submit(const std::string& name, const char* callerName, const std::string& target,
    std::string description, std::function<void()> task)
{
    DropIdleLines();
    auto& line = m_lines[target];
    if (!line)
        line = std::make_shared<Orrin::ThreadPool::Schedulable>();
    const std::uint64_t id = m_nextTask++;
    {
        // Listed before it is submitted: it may be done before SubmitWork returns.
        std::lock_guard lock(m_state->mutex);
        m_state->pending.emplace(id, Task{nullptr, std::move(description)});
    }
    std::shared_ptr<Orrin::ThreadPool::WorkItem> work;
    try
    {
        work = Orrin::ThreadPool::SubmitWork(
            name, callerName,
            [state = m_state, id, task = std::move(task)] {
                // Done however the task ends: a task that throws has ended too.
                struct MarkDone
                {
                    State& state;
                    std::uint64_t id;
                    ~MarkDone()
                    {
                        std::lock_guard lock(state.mutex);
                        state.pending.erase(id);
                        state.done.notify_all();
                    }
                } markDone{*state, id};
                task();
            },
            Orrin::ThreadPool::Order(line.get()));
    }
    catch (...)
    {
        // The pool refused it (it is shut down): not pending, and the caller hears why.
        std::lock_guard lock(m_state->mutex);
        m_state->pending.erase(id);
        throw;
    }
    std::lock_guard lock(m_state->mutex);
    if (auto found = m_state->pending.find(id); found != m_state->pending.end())
        found->second.work = std::move(work);
}

bool FileTaskQueue::Finish(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t count = GetPendingCount();
    if (count == 0)
    {
        DropIdleLines();
        return true;
    }
    Orrin::Trace::WriteWarning("waiting for %s, %s at most", Tasks(count), Span(limit));

    std::map<std::uint64_t, Task> left;
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->done.wait_until(lock, deadline, [this] { return m_state->pending.empty(); }))
            return true;
        left = m_state->pending;
    }
    // The last queued first: a task canceled while those behind it in its
    // line still wait would hand its turn on, and the next could start.
    for (auto it = left.rbegin(); it != left.rend(); ++it)
        it->second.work->Cancel();

    std::string named;
    std::size_t notDone = 0;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& [id, task] : left)
        {
            auto found = m_state->pending.find(id);
            if (found == m_state->pending.end())
                continue; // done meanwhile
            if (notDone < NamedInLine)
                named += (notDone == 0 ? "" : ", ") + task.description;
            ++notDone;
            // A canceled task never runs to say it is done (one running
            // still does). Its work is kept here, so that it goes with the
            // queue, on this thread.
            if (task.work->IsCanceled())
            {
                m_dropped.push_back(std::move(found->second.work));
                m_state->pending.erase(found);
            }
        }
    }
    if (notDone == 0)
        return true;
    if (notDone > NamedInLine)
        named += " and " + std::to_string(notDone - NamedInLine) + " more";
    Orrin::Trace::WriteWarning("WARNING: %s - %s not done within %s, given up: %s", "Selvane::FileTaskQueue::Finish",
        Tasks(notDone), Span(limit), named);
    return false;
}

std::size_t FileTaskQueue::GetPendingCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pending.size();
}

void FileTaskQueue::DropIdleLines()
{
    // A line goes only when its schedule holds no work any more: one still
    // handing its turn on would keep it in the pool's registry.
    std::erase_if(m_lines, [](const auto& line) { return line.second->GetIncompleteWorkCount() == 0; });
}
}
