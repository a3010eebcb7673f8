/*
 * ThreadGroup runs named one-shot functions, each on its own ThreadImpl, and lists the running
 * ones in a shared State. Each thread's stop handler erases it from the list when it ends, holding
 * State by shared_ptr so State outlives the group. Shutdown sets shuttingDown, asks every thread
 * to stop, joins against a deadline and interrupts the rest; after that, ending threads leave
 * their entries in place.
 */
#include "Orrin/ThreadGroup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include "Orrin/Thread.h"
#include "Orrin/ThreadImpl.h"
#include "Orrin/TickCount.h"
#include "Orrin/Trace.h"

namespace Orrin
{
struct ThreadGroup::State
{
    explicit State(std::string groupName) : name(std::move(groupName)) {}

    // The stop handler of every thread of the group, on the ending thread.
    void HandleStop(const std::shared_ptr<ThreadImpl>& thread)
    {
        // Once shutting down, the ending thread leaves its entry and does not wait for the lock.
        if (shuttingDown)
            return;
        // Shutdown holds the lock while it joins the very threads that end here.
        std::unique_lock<std::recursive_mutex> guard(lock, std::try_to_lock);
        // Polled every 100 ms rather than blocking: Shutdown holds the lock while joining this
        // very thread, and the loop gives up as soon as it sees shuttingDown.
        while (!guard.owns_lock())
        {
            if (shuttingDown)
                return;
            ThisThread::Sleep(100);
            guard.try_lock();
        }
        const auto found = std::find(threads.begin(), threads.end(), thread);
        if (found == threads.end())
        {
            std::lock_guard traceLock(Trace::GetMutex());
            Trace::WriteWarning(
                "WARNING: %s - %s", "Orrin::ThreadGroup::HandleStop", "Stopped thread not in the group");
            Trace::WriteInfo("  thread name: %s", thread->GetName());
            return;
        }
        threads.erase(found);
    }

    const std::string name;
    std::recursive_mutex lock;
    std::deque<std::shared_ptr<ThreadImpl>> threads;
    bool started = false;                  // under the lock
    std::atomic<bool> shuttingDown{false}; // read without the lock by ending threads
};

ThreadGroup::ThreadGroup(std::string name) : m_state(std::make_shared<State>(std::move(name)))
{}

ThreadGroup::~ThreadGroup()
{
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_state->lock);
        started = m_state->started;
    }
    if (!started || m_state->shuttingDown)
        return;
    {
        std::lock_guard traceLock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadGroup::~ThreadGroup", "Shutdown by destructor");
        Trace::WriteInfo("%s, owner=%s", "Orrin::ThreadGroup::~ThreadGroup", m_state->name);
    }
    try
    {
        Shutdown(10000);
    }
    catch (...)
    {
        Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadGroup::~ThreadGroup", "Shutdown failed");
    }
}

void ThreadGroup::CreateThread(const std::string& name, std::function<void()> function)
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    ThreadParams params;
    params.work = [function = std::move(function)] {
        function();
        // Answering 1 ends the cycle loop after one call, so the function runs once.
        return 1;
    };
    params.interval = 0;
    params.exitOnException = true;
    params.stopHandler = [state = m_state](const std::shared_ptr<ThreadImpl>& thread) { state->HandleStop(thread); };
    auto thread = std::make_shared<ThreadImpl>();
    // Listed under the lock before it starts, so a function that ends at once still finds itself
    // in threads when HandleStop gets the lock.
    m_state->threads.push_back(thread);
    thread->Start(name, std::move(params));
    m_state->started = true;
}

void ThreadGroup::Shutdown(std::uint32_t timeoutMs)
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    // Set first, under the lock, so ending threads stop trying to take the lock this call holds
    // while joining.
    m_state->shuttingDown = true;
    if (!m_state->started)
        return;
    for (const auto& thread : m_state->threads)
        thread->RequestStop();

    std::list<std::shared_ptr<ThreadImpl>> pending(m_state->threads.begin(), m_state->threads.end());
    const std::uint64_t deadline = TickCountManager::Instance().GetTickCount() + timeoutMs;
    bool timedOut = false;
    while (!pending.empty())
    {
        // Each pass joins every pending thread for up to 1000 ms, and the deadline is checked only
        // after a pass: three stuck threads with timeoutMs 2000 end the loop near 3000 ms.
        pending.remove_if([](const std::shared_ptr<ThreadImpl>& thread) { return thread->TimedJoin(1000); });
        if (TickCountManager::Instance().GetTickCount() >= deadline)
        {
            timedOut = !pending.empty();
            break;
        }
    }
    if (!timedOut)
        return;
    Trace::WriteWarning("ThreadGroup::Shutdown() timeout");
    for (const auto& thread : pending)
    {
        Trace::WriteWarning("  interrupt thread: %s", thread->GetName());
        thread->Interrupt();
        thread->TimedJoin(1000);
    }
}

bool ThreadGroup::Join(std::uint32_t timeoutMs)
{
    std::vector<std::shared_ptr<ThreadImpl>> running;
    {
        std::lock_guard<std::recursive_mutex> guard(m_state->lock);
        running.assign(m_state->threads.begin(), m_state->threads.end());
    }
    // Joined outside the lock: an ending thread takes it to leave the group.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const auto& thread : running)
    {
        // Each thread gets only what is left of the overall timeout, never below 0: with 500 ms
        // and a first join taking 300 ms, the second gets about 200.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
        // False at the first thread still running; the threads after it are not waited for.
        if (!thread->TimedJoin(static_cast<std::uint32_t>(left.count())))
            return false;
    }
    return true;
}

std::size_t ThreadGroup::GetThreadCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return m_state->threads.size();
}
}
