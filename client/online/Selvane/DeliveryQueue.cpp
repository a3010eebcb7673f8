/*
 * Holds cross-thread deliveries as a FIFO of bound calls with a byte count and an overrun counter,
 * all under one mutex. Push may run on any thread; Drain, on the main thread, reports an overrun
 * once and then runs a bounded batch. An overrun is any refused push. Further commands stay
 * refused until the overrun is reset, either by Clear or by a drain that finds the reported
 * backlog empty.
 */
#include "Selvane/DeliveryQueue.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/NetComp.h"

#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/Trace.h"
#include "Vl2/UserClient.h"
#include "luabridge/LuaException.h"

#include <algorithm>

namespace Selvane
{
bool DeliveryQueue::Push(std::function<void()> call, std::size_t bytes, bool command)
{
    // The byte test subtracts instead of adding. m_bytes never exceeds MaxBytes, so it cannot
    // wrap: with 16,777,000 held, a 300-byte call fails because 300 > 216.
    std::lock_guard lock(m_mutex);
    // Once a call was dropped the commands have a gap: none after it is
    // delivered.
    if (m_calls->size() >= MaxEntries || bytes > MaxBytes - *m_bytes || (command && *m_dropped != 0))
    {
        // Every refused push counts, non-command ones included.
        ++*m_dropped;
        return false;
    }
    m_calls->push_back({std::move(call), bytes, command});
    *m_bytes += bytes;
    return true;
}

void DeliveryQueue::Clear()
{
    // Also ends an overrun, so the next drop is reported again.
    std::lock_guard lock(m_mutex);
    m_calls->clear();
    *m_bytes = 0;
    *m_dropped = 0;
    *m_overrunReported = false;
}

std::size_t DeliveryQueue::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_calls->size();
}

std::size_t DeliveryQueue::Bytes() const
{
    std::lock_guard lock(m_mutex);
    return *m_bytes;
}

void DeliveryQueue::DropCommands()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    std::lock_guard lock(m_mutex);
    // The predicate subtracts the bytes of each entry it removes, which keeps m_bytes equal to the
    // sum over the remaining entries.
    std::erase_if(*m_calls, [this](const Entry& entry) {
        if (entry.command)
            *m_bytes -= entry.bytes;
        return entry.command;
    });
}

void DeliveryQueue::Drain(const std::string& owner, int line)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        // An overrun that was reported and whose backlog has run out is over:
        // the next one (a later session's) is reported again.
        if (*m_overrunReported && m_calls->empty())
        {
            *m_dropped = 0;
            *m_overrunReported = false;
        }
        // m_dropped is not zeroed here. Commands therefore keep being refused until the backlog
        // runs out.
        if (*m_dropped != 0 && !*m_overrunReported)
        {
            *m_overrunReported = true;
            dropped = *m_dropped;
        }
    }
    if (dropped != 0)
    {
        Orrin::Trace::WriteWarning("%s: the server's deliveries passed %u waiting or %u bytes (%u dropped); "
                                   "its connection is broken",
            owner, static_cast<std::uint32_t>(MaxEntries), static_cast<std::uint32_t>(MaxBytes),
            static_cast<std::uint32_t>(dropped));
        // Done outside the lock. Without a net component or user client, only the warning is
        // written.
        const std::shared_ptr<NetComp> net = FindComp<NetComp>(COMP_NET);
        if (const std::shared_ptr<Vl2::IUserClient> userClient = net ? net->GetUserClient() : nullptr)
            userClient->BreakConnection();
    }

    // What arrives meanwhile waits for the next frame.
    for (std::size_t n = std::min(Size(), PerTick); n > 0; --n)
    {
        // The count was fixed before the first call, and Size() locks on its own. Calls pushed
        // during this loop wait for the next drain.
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            // A call may have cleared the queue.
            if (m_calls->empty())
                return;
            call = std::move(m_calls->front().call);
            *m_bytes -= m_calls->front().bytes;
            m_calls->pop_front();
        }
        try
        {
            // Run without the lock, so a call may push or clear without deadlocking.
            call();
        }
        catch (const luabridge::LuaException& error)
        {
            DebugComp::SendError(Orrin::Format("%s::Process Fail: %s", owner, error.what()));
        }
        catch (const Orrin::Exception& error)
        {
            DebugComp::ReportException(error, "Selvane::" + owner + "::Process", line);
        }
        catch (const std::exception& error)
        {
            DebugComp::ReportError("Selvane::" + owner + "::Process", line, error.what());
        }
        catch (...) // a queued call runs script and SDK code, which may throw anything; the queue must go on
        {
            DebugComp::ReportError("Selvane::" + owner + "::Process", line, "unknown failure");
        }
    }
}
}
