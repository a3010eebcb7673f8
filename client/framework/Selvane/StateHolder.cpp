/*
 * Holds a requested state under a lock until Update applies it, stamps the tick count and marks it
 * entered for that one Update only.
 */
#include "Selvane/StateHolder.h"

#include "Orrin/TickCount.h"

namespace Selvane
{
StateHolder::StateHolder(int initialState)
    : m_state(initialState), m_nextState(initialState), m_changedAt(Orrin::TickCountManager::Instance().GetTickCount())
{}

void StateHolder::SetNextState(int state)
{
    std::lock_guard lock(m_mutex);
    m_nextState = state;
    m_requested = true;
}

int StateHolder::Update()
{
    std::lock_guard lock(m_mutex);
    if (m_requested)
    {
        m_state = m_nextState;
        m_changedAt = Orrin::TickCountManager::Instance().GetTickCount();
        m_requested = false;
        m_entered = true;
    }
    else
    {
        // Any Update without a new request clears the entered flag.
        m_entered = false;
    }
    return m_state;
}
}
