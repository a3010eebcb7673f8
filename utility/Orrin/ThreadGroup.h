#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Orrin
{
// A named set of one-shot threads. A thread leaves the group when its
// function returns; Shutdown stops and joins the rest with a time limit.
// Running threads keep the group's state alive, so the group may be destroyed
// while a stuck thread still runs.
class ThreadGroup
{
public:
    explicit ThreadGroup(std::string name);
    // Shuts a started group down with 10000 ms when nobody did.
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts a thread that runs the function once; any thread may call it.
    void CreateThread(const std::string& name, std::function<void()> function);
    // Must not run on a thread of this group.
    void Shutdown(std::uint32_t timeoutMs);
    // Waits up to the limit for the threads running now to end, without
    // asking them to; true when all did. The group stays open for more.
    // Must not run on a thread of this group.
    bool Join(std::uint32_t timeoutMs);

    std::size_t GetThreadCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
}
