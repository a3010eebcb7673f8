#include "Selvane/DeliveryQueue.h"

#include "Selvane/DebugComp.h"

#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "luabridge/LuaException.h"

#include <algorithm>

namespace Selvane
{
void DeliveryQueue::Push(std::function<void()> call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void DeliveryQueue::Clear()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::size_t DeliveryQueue::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_calls.size();
}

void DeliveryQueue::Drain(const std::string& owner, int line)
{
    // What arrives meanwhile waits for the next frame.
    for (std::size_t n = std::min(Size(), PerTick); n > 0; --n)
    {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        try
        {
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
