/*
 * Keeps a process-wide registry of decode threads so teardown can stop them and wait.
 * StartDecodeThread records a weak reference to the session and raises the live count before the
 * thread exists. The thread lowers the count and signals once DecodeThreadMain returns.
 * StopDecodeThreads flags every session still alive, abandons its sound, then waits until the
 * count reaches zero or the limit passes.
 */
#include "SrtStream/SrtStreamDecodeThreads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Selvane
{
namespace
{
struct Registry
{
    std::mutex mutex;
    std::condition_variable ended;
    // Weak, so the registry never keeps a session alive; expired entries are pruned on each start.
    std::vector<std::weak_ptr<SrtStreamDecodeSession>> sessions;
    int live = 0;
};

Registry& Threads()
{
    // Never destroyed: a thread may still be leaving while the process ends.
    static auto* registry = new Registry;
    return *registry;
}
}

std::unique_ptr<std::thread> StartDecodeThread(std::shared_ptr<SrtStreamDecodeSession> session,
    const SrtStreamPlaybackOptions& options, const std::string& url, SrtStreamDecoder decoder)
{
    Registry& registry = Threads();
    {
        std::lock_guard lock(registry.mutex);
        std::erase_if(registry.sessions, [](const auto& weak) { return weak.expired(); });
        registry.sessions.push_back(session);
        // Counted before the thread starts, so a StopDecodeThreads running meanwhile already waits
        // for it.
        ++registry.live;
    }
    try
    {
        return std::make_unique<std::thread>(
            [session = std::move(session), options, url, decoder = std::move(decoder)]() mutable {
                DecodeThreadMain(std::move(session), options, std::move(url), std::move(decoder));
                Registry& threads = Threads();
                std::lock_guard lock(threads.mutex);
                // Reached after DecodeThreadMain has returned, so this thread no longer holds the
                // session.
                --threads.live;
                threads.ended.notify_all();
            });
    }
    catch (...) // whatever the start throws (std::system_error, bad_alloc) gives back its count and passes on
    {
        std::lock_guard lock(registry.mutex);
        --registry.live;
        throw;
    }
}

bool StopDecodeThreads(std::chrono::milliseconds limit)
{
    Registry& registry = Threads();
    std::vector<std::shared_ptr<SrtStreamDecodeSession>> sessions;
    std::unique_lock lock(registry.mutex);
    for (const auto& weak : registry.sessions)
        if (auto session = weak.lock())
        {
            session->stopRequested = true;
            session->running = false;
            session->audio.Abandon();
            sessions.push_back(std::move(session));
        }
    lock.unlock();
    // Without our references, so that the threads may let their sessions go.
    sessions.clear();
    lock.lock();
    // Returns at once when no thread is live; otherwise each thread's notify wakes it to check
    // again.
    return registry.ended.wait_for(lock, limit, [&] { return registry.live == 0; });
}

int LiveDecodeThreadCount()
{
    Registry& registry = Threads();
    std::lock_guard lock(registry.mutex);
    return registry.live;
}
}
