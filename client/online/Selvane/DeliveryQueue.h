#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace Selvane
{
// What an online component hears from the SDK on the session's threads,
// waiting for the main thread: each entry is one bound call holding its own
// copy of the data. Process runs at most PerTick of them a frame, in arrival
// order, so that a burst of traffic never stalls a frame.
class DeliveryQueue
{
public:
    static constexpr std::size_t PerTick = 5;

    // Any thread.
    void Push(std::function<void()> call);
    void Clear();
    std::size_t Size() const;

    // Main thread. Runs up to PerTick queued calls, each taken off the queue
    // under the lock and run without it, so a call may clear the queue (the
    // drain then stops) or wait for a thread that is pushing.
    // A call that fails is reported to the error sink with the owner's name
    // ("<owner>::Process Fail: <Lua error>", or the place "Selvane::<owner>::Process"
    // and the line for any other failure) and the next call still runs.
    void Drain(const std::string& owner, int line);

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

// What an SDK channel calls on its thread to reach an owner on the main
// thread. Shutting it (before the owner goes) waits for a call in progress,
// and no later call reaches the owner: the SDK may still be running a
// delivery it started before the owner left the channel.
template <class Owner>
class DeliveryGate
{
public:
    explicit DeliveryGate(Owner* owner) : m_owner(owner) {}

    template <class Call>
    void Pass(Call&& call)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            call(*m_owner);
    }

    void Shut()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    Owner* m_owner; // m_mutex
};
}
