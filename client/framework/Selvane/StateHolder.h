#pragma once

#include <cstdint>
#include <mutex>

namespace Selvane
{
// The state of a state machine that runs once a frame on the main thread.
// Any thread may ask for the next state (the last request before an update
// wins); only the owner applies it, in Update, and learns from Entered that the
// state has just been made current, which runs its on-entry actions once.
// The owner reads the fields after Update without the lock: it is the only
// writer of the current state.
class StateHolder
{
public:
    // The first Update enters the initial state.
    explicit StateHolder(int initialState);

    StateHolder(const StateHolder&) = delete;
    StateHolder& operator=(const StateHolder&) = delete;

    // Asking for the current state counts as a change: the next Update enters it again.
    void SetNextState(int state);
    // Returns the current state.
    int Update();

    int GetState() const { return m_state; }
    bool IsEntered() const { return m_entered; }
    // Tick count (ms) at which the current state was made current.
    std::uint64_t GetChangedAt() const { return m_changedAt; }

private:
    int m_state;
    int m_nextState;
    std::uint64_t m_changedAt;
    bool m_requested = true;
    bool m_entered = false;
    std::recursive_mutex m_mutex;
};
}
