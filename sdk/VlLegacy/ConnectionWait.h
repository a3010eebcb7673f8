#pragma once

#include "Orrin/ThreadCheck.h"

#include <cstdint>
#include <initializer_list>

namespace VlLegacy
{
class Connector;

// The pause of a thread that steps connections: it ends as soon as one of the
// watched connections has bytes to read, or another thread calls Wake (work
// was queued for the stepping thread), and otherwise after the interval, so
// that timers stepped by the thread keep their periods.
class ConnectionWait
{
public:
    ConnectionWait();
    ~ConnectionWait();
    ConnectionWait(const ConnectionWait&) = delete;
    ConnectionWait& operator=(const ConnectionWait&) = delete;

    // Any thread. A wake while no one waits ends the next wait at once;
    // several count once.
    void Wake();
    // The stepping thread. Null connections, and connections with nothing
    // to read now, are not watched.
    void Wait(std::initializer_list<const Connector*> connections, std::uint32_t intervalMs);

private:
    int m_wakeDescriptor = -1;
    ORRIN_SEQUENCE_CHECKER(m_stepper);
};
}
