#pragma once

#include "Selvane/IComp.h"

#include <deque>
#include <functional>
#include <mutex>

namespace Selvane
{
// Component 1: hands work from any thread to the main thread. Tasks run in push
// order, at most five a frame, as process 1 (before every other process).
class TaskQueue : public IProcess, public IComp
{
public:
    using Task = std::function<void()>;

    static constexpr std::size_t TasksPerFrame = 5;

    // Any thread.
    void PushTask(Task task);

    // Runs the tasks queued when the call begins, at most five; tasks pushed
    // meanwhile wait for a later frame. The lock is held while tasks run. A
    // task that fails is reported to the error sink and the next one runs.
    void Process(float delta) override;

    void Init() override {}
    void Start() override {}
    void Release() override {}

private:
    std::deque<Task> m_tasks;
    std::recursive_mutex m_mutex;
};
}
