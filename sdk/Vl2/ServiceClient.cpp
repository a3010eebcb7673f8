/*
 * Connects the application to one base-server service through its owning session. Outgoing
 * commands go to the session's service queue only while the stored state is available. Incoming
 * commands fan out to every registered handler. State changes are stored and passed to one state
 * handler. The handler map and the state handler share m_handlerLock, and each is copied out under
 * it before being called, so no callback runs with the lock held.
 */
#include "Vl2/ServiceClient.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"
#include "Vl2/UserClientImpl.h"

#include <vector>

namespace Vl2
{
ServiceClient::ServiceClient(std::weak_ptr<UserClient> userClient, std::uint32_t serviceType)
    : m_userClient(std::move(userClient)), m_serviceType(serviceType)
{}

std::shared_ptr<IUserClient> ServiceClient::GetUserClient() const
{
    return m_userClient.lock();
}

bool ServiceClient::SendCommand(const Command& command)
{
    // The session is held weakly; a command sent after it is gone fails here.
    const std::shared_ptr<UserClient> owner = m_userClient.lock();
    if (!owner)
    {
        Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::ServiceClient::SendCommand", "Session is gone");
        return false;
    }
    // m_state is atomic, so this reads whatever SetState stored last, from any thread.
    if (m_state == SERVICE_STATE_AVAILABLE)
        return owner->QueueServiceCommand(m_serviceType, command);
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", "Vl2::ServiceClient::SendCommand", "Service is not available!!!");
    Orrin::Trace::WriteInfo("service type : %d", static_cast<std::int32_t>(m_serviceType));
    return false;
}

void ServiceClient::AddCommandHandler(const std::string& keyName, ServiceCommandHandler handler)
{
    std::lock_guard lock(m_handlerLock);
    // emplace does not overwrite, so on a duplicate the old handler stays and the new one is
    // dropped.
    if (!m_handlers->emplace(keyName, std::move(handler)).second)
        ORRIN_THROW("Duplicate keyName");
}

bool ServiceClient::RemoveCommandHandler(const std::string& keyName)
{
    std::lock_guard lock(m_handlerLock);
    // True only when a handler with that key was there.
    return m_handlers->erase(keyName) != 0;
}

void ServiceClient::SetStateHandler(std::function<void(std::uint32_t)> handler)
{
    std::lock_guard lock(m_handlerLock);
    *m_stateHandler = std::move(handler);
}

void ServiceClient::DeliverCommand(const Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onSessionWorker);
    // Handlers are copied in map order, so each runs in its key's byte order.
    std::vector<ServiceCommandHandler> handlers;
    {
        std::lock_guard lock(m_handlerLock);
        handlers.reserve(m_handlers->size());
        for (const auto& entry : *m_handlers)
            handlers.push_back(entry.second);
    }
    for (const ServiceCommandHandler& handler : handlers)
        handler(command.Clone());
}

void ServiceClient::SetState(std::uint32_t state)
{
    // The state is stored before the handler is fetched, so a handler that calls GetState sees the
    // new value.
    if (state == SERVICE_STATE_IGNORED)
        return;
    m_state = state;
    std::function<void(std::uint32_t)> handler;
    {
        std::lock_guard lock(m_handlerLock);
        handler = *m_stateHandler;
    }
    // Called even when the state equals the one already held.
    if (handler)
        handler(state);
}
}
