#pragma once

#include "Orrin/ThreadCheck.h"
#include "Vl2/Command.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Vl2
{
class IUserClient;
class UserClient;

// The base server's services by type.
enum ServiceType : std::uint32_t
{
    SERVICE_TYPE_MESSAGE = 1,
    SERVICE_TYPE_ADMIN = 2,
    SERVICE_TYPE_FINANCE = 5,
    SERVICE_TYPE_INVENTORY = 6,
    SERVICE_TYPE_WEIBO = 8,
    SERVICE_TYPE_POKER = 10,
};

// A service's availability as the base reports it.
enum ServiceState : std::uint32_t
{
    SERVICE_STATE_UNAVAILABLE = 0,
    SERVICE_STATE_AVAILABLE = 1,
    SERVICE_STATE_IGNORED = 2, // never stored nor reported
};

using ServiceCommandHandler = std::function<void(const Command&)>;

// The application's channel to one service of the base server: sends its
// commands in the service envelope while the service is available, and hands
// every command the service sends to each handler registered on it, in the
// byte order of their key names.
class IServiceClientForUser
{
public:
    virtual ~IServiceClientForUser() = default;
    virtual std::uint32_t GetServiceType() const = 0;
    // Empty once the session is gone.
    virtual std::shared_ptr<IUserClient> GetUserClient() const = 0;
    virtual std::uint32_t GetState() const = 0;
    // Queued for the base; false, with a warning, when it is not: the service
    // is not available, the session has ended, or the content is larger than
    // a service envelope carries (BaseTransceiver::MaxEnvelopedContent).
    virtual bool SendCommand(const Command& command) = 0;
    // Throws "Duplicate keyName" when the key name is taken; the handler
    // there stays.
    virtual void AddCommandHandler(const std::string& keyName, ServiceCommandHandler handler) = 0;
    virtual bool RemoveCommandHandler(const std::string& keyName) = 0;
    virtual void SetStateHandler(std::function<void(std::uint32_t)> handler) = 0;
};

class ServiceClient : public IServiceClientForUser, public std::enable_shared_from_this<ServiceClient>
{
public:
    ServiceClient(std::weak_ptr<UserClient> userClient, std::uint32_t serviceType);

    std::uint32_t GetServiceType() const override { return m_serviceType; }
    std::shared_ptr<IUserClient> GetUserClient() const override;
    std::uint32_t GetState() const override { return m_state; }
    bool SendCommand(const Command& command) override;
    void AddCommandHandler(const std::string& keyName, ServiceCommandHandler handler) override;
    bool RemoveCommandHandler(const std::string& keyName) override;
    void SetStateHandler(std::function<void(std::uint32_t)> handler) override;

    // The session's side: commands on its worker thread, states on the
    // thread that learns them (the socket thread, or the application's when
    // the client is made). Handlers run without a lock held, so they may add
    // and remove handlers; that applies from the next command. A handler that
    // throws ends the delivery there.
    void DeliverCommand(const Command& command);
    void SetState(std::uint32_t state);

private:
    const std::weak_ptr<UserClient> m_userClient;
    const std::uint32_t m_serviceType;
    std::atomic<std::uint32_t> m_state{SERVICE_STATE_UNAVAILABLE};

    Orrin::CheckedLock<std::mutex> m_handlerLock;
    Orrin::Guarded<std::map<std::string, ServiceCommandHandler>> m_handlers{m_handlerLock};
    Orrin::Guarded<std::function<void(std::uint32_t)>> m_stateHandler{m_handlerLock};
    ORRIN_SEQUENCE_CHECKER(m_onSessionWorker);
};
}
