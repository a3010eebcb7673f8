#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orrin::ThreadPool
{
class Schedulable;
class WorkItem;
}

namespace Selvane
{
// The file tasks the scripts queue on the thread pool (their unzips and
// writes). They belong to the run, not to the component that queued them: a
// task runs whether or not its component is still there, and the end of the
// run carries out every task queued before it (Finish) before the pool stops.
// Tasks on one target (the file or folder they write) run one at a time in
// the order they were queued, so the last write of a path is the one kept.
// Submit and Finish on the main thread; the tasks run on the pool.
class FileTaskQueue
{
public:
    // The longest the end waits: a pack of a few hundred MiB unpacks within
    // seconds even on a loaded machine, so a real run never reaches it.
    static constexpr std::chrono::seconds EndWaitLimit{60};
    // The tasks the time-out's line names one by one; the rest are counted.
    static constexpr std::size_t NamedInLine = 10;

    FileTaskQueue();
    ~FileTaskQueue();
    FileTaskQueue(const FileTaskQueue&) = delete;
    FileTaskQueue& operator=(const FileTaskQueue&) = delete;

    // Queues the task after those queued earlier on the same target. `name`
    // and `callerName` name its work on the pool; `description` names it in
    // the end's line ("WriteFileAsync \"settings.txt\""). Throws when the
    // pool is shut down, queuing nothing.
    void Submit(const std::string& name, const char* callerName, const std::string& target,
        std::string description, std::function<void()> task);

    // The end's wait. When tasks are still queued or running it says
    // "waiting for N queued file tasks, <limit> at most" in one line and
    // waits for them up to the limit. Past it, the tasks that have not
    // started never run, and one warning names those not done (up to
    // NamedInLine of them, then their count). False when some were not done.
    // Only the end waits: a signal meanwhile ends the process as always.
    bool Finish(std::chrono::milliseconds limit);

    // Tasks queued and not yet done. Any thread.
    std::size_t GetPendingCount() const;

private:
    struct Task
    {
        std::shared_ptr<Orrin::ThreadPool::WorkItem> work; // empty until submitted
        std::string description;
    };
    // Shared with the tasks on the pool, which may end after the queue.
    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable done;
        std::map<std::uint64_t, Task> pending; // in queuing order
    };

    // Lets go of the lines with nothing left in them.
    void DropIdleLines();

    std::shared_ptr<State> m_state;
    std::uint64_t m_nextTask = 0;
    std::map<std::string, std::shared_ptr<Orrin::ThreadPool::Schedulable>> m_lines;
    // Works canceled by the end's time-out. Their tasks hold what must be let
    // go of on this thread (a script's callback): kept until the queue goes.
    std::vector<std::shared_ptr<Orrin::ThreadPool::WorkItem>> m_dropped;
};
}
