#pragma once

#include "Orrin/ThreadCheck.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace Selvane
{
// What an online component hears from the SDK on the session's threads,
// waiting for the main thread: each entry is one bound call holding its own
// copy of the data (a command as a Vl2::HeldCommand, its bytes only). Process
// runs at most PerTick of them a frame, in arrival order, so that a burst of
// traffic never stalls a frame.
//
// The queue is bounded. A live room or service sends tens of commands a
// second at its busiest, and the frames take 300 a second, so a real server
// keeps a handful waiting; even with the frame loop stopped (a long load, a
// window put away) a room sending 20 commands of a few hundred bytes a
// second takes some three quarters of an hour to reach either bound. A full
// queue holds at most about 26 MB. A server that fills it sends what no game
// sends: the call that finds it full is dropped, and the next drain ends the
// session as for a broken stream (the disconnect reason of a lost connection
// reaches the scripts). The commands queued before the gap are still
// delivered; none after it is taken, so the session's own end (the room's
// leave) finds room.
class DeliveryQueue
{
public:
    static constexpr std::size_t PerTick = 5;
    static constexpr std::size_t MaxEntries = 65536;
    // The peer's bytes the entries hold; a command is at most one frame of
    // 2,560 bytes.
    static constexpr std::size_t MaxBytes = 16u << 20;

    // Any thread. bytes: what the call holds of the peer's data. A command
    // delivery is one that its owner may drop unrun (DropCommands) while it
    // delivers no commands. False when the queue is at its bound, or for a
    // command while the queue is overrun: the call is dropped and the queue
    // counts as overrun until it is cleared or has run empty.
    bool Push(std::function<void()> call, std::size_t bytes = 0, bool command = false);
    void Clear();
    std::size_t Size() const;
    std::size_t Bytes() const;

    // Main thread. Drops the queued command deliveries; the others keep
    // their order.
    void DropCommands();

    // Main thread. Runs up to PerTick queued calls, each taken off the queue
    // under the lock and run without it, so a call may clear the queue (the
    // drain then stops) or wait for a thread that is pushing.
    // A call that fails is reported to the error sink with the owner's name
    // ("<owner>::Process Fail: <Lua error>", or the place "Selvane::<owner>::Process"
    // and the line for any other failure) and the next call still runs.
    // First, when a call was dropped at the bound since the last drain, the
    // session's connection is broken with a warning naming the owner.
    void Drain(const std::string& owner, int line);

private:
    struct Entry
    {
        std::function<void()> call;
        std::size_t bytes = 0;
        bool command = false;
    };

    mutable Orrin::CheckedLock<std::mutex> m_mutex;
    Orrin::Guarded<std::deque<Entry>> m_calls{m_mutex};
    Orrin::Guarded<std::size_t> m_bytes{m_mutex, 0};
    // Calls dropped since the overrun began; the drain that first sees them
    // ends the session, once. The overrun ends with a Clear or once the
    // queue has run empty after it was reported.
    Orrin::Guarded<std::size_t> m_dropped{m_mutex, 0};
    Orrin::Guarded<bool> m_overrunReported{m_mutex, false};
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};

// What an SDK channel calls on its thread to reach an owner on the main
// thread. Shutting it (before the owner goes) waits for a call in progress,
// and no later call reaches the owner: the SDK may still be running a
// delivery it started before the owner left the channel.
template <class Owner>
class DeliveryGate
{
public:
    explicit DeliveryGate(Owner* owner) : m_owner(m_mutex, owner) {}

    template <class Call>
    void Pass(Call&& call)
    {
        std::lock_guard lock(m_mutex);
        if (*m_owner)
            call(**m_owner);
    }

    void Shut()
    {
        std::lock_guard lock(m_mutex);
        *m_owner = nullptr;
    }

    // Whether the calling thread is passing a call (for the thread checks of
    // the owner's side).
    bool IsHeldByCurrentThread() const { return m_mutex.IsHeldByCurrentThread(); }

private:
    Orrin::CheckedLock<std::mutex> m_mutex;
    Orrin::Guarded<Owner*> m_owner;
};
}
