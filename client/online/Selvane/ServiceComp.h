#pragma once

#include "Selvane/CommandProcessor.h"
#include "Selvane/DeliveryQueue.h"
#include "Selvane/IComp.h"

#include "Orrin/ThreadCheck.h"
#include "Vl2/ServiceClient.h"
#include "luabridge/LuaRef.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace Selvane
{
// Binds one SDK service client to a script's callback table. The service
// client hands every command of its service to the handler on the SDK's
// thread; the handler queues it and delivers it on the main thread, five a
// frame, through its command processor. Commands the script sends wait in
// the pending list until the service is available; one that the session then
// refuses is reported to the error sink. Once closed it takes,
// delivers and sends nothing more and has left its service client.
class ServiceClientHandler
{
public:
    static constexpr const char* ProcessorFunction =
        "Selvane::CommandProcessor<class Selvane::ServiceClientHandler>::GetCommandFromLuaTable";

    ServiceClientHandler(std::string name, int serviceType, std::shared_ptr<Vl2::IServiceClientForUser> serviceClient,
        const luabridge::LuaRef& callbacks);
    // Closes the handler when nobody did.
    ~ServiceClientHandler();
    ServiceClientHandler(const ServiceClientHandler&) = delete;
    ServiceClientHandler& operator=(const ServiceClientHandler&) = delete;

    // Registers at the service client under the handler's name; throws the
    // service client's "Duplicate keyName" when the name is taken.
    void Open();
    void Close();
    bool IsClosing() const { return m_closing; }

    // Main thread: the queued deliveries, then the pending commands once the
    // service is available.
    void Process();

    // The scripts' interface.
    int GetState() const;
    void SendCommand(const luabridge::LuaRef& table);
    void AddCallbackForLuaObserver(int type, const luabridge::LuaRef& table);
    void RemoveCallbackForLuaObserver(int type);
    void AddCallbackForLuaSequenceJsonCommand(int type, const luabridge::LuaRef& table);
    void RemoveCallbackForLuaSequenceJsonCommand(int type);

    const std::string& GetName() const { return m_name; }
    int GetServiceType() const { return m_serviceType; }
    std::size_t PendingCount() const { return m_pending.size(); }
    std::size_t QueuedCount() const { return m_queue.Size(); }

    // The processor's channel: the pending list.
    void HandOverCommand(const Vl2::Command& command);

private:
    // From the gate, on the SDK's thread.
    void OnServiceCommand(const Vl2::Command& command);
    void Deliver(const Vl2::HeldCommand& held);

    const std::string m_name;
    const int m_serviceType;
    std::shared_ptr<Vl2::IServiceClientForUser> m_serviceClient;
    luabridge::LuaRef m_callbacks;
    CommandProcessor<ServiceClientHandler> m_processor;
    std::vector<Vl2::Command> m_pending;
    DeliveryQueue m_queue;
    std::atomic<bool> m_closing{false};
    bool m_opened = false;
    std::shared_ptr<DeliveryGate<ServiceClientHandler>> m_gate;
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};

// Component 16: the scripts' service channels, one handler per service type.
class ServiceComp : public IComp, public IProcess, public ILuaBridge
{
public:
    ~ServiceComp() override;

    // IComp
    bool CanInit() override;
    void Init() override { m_handlers.clear(); }
    void Start() override {}
    // Closes every handler.
    bool CanRelease() override;
    void Release() override { m_handlers.clear(); }
    // IProcess: every handler, in ascending service type.
    void Process(float delta) override;
    // ILuaBridge
    void Register() override;
    static void RegisterLua(lua_State* L);

    // The handler of the type: an existing one, or a new one on the session's
    // service client of that type; nil (with a warning) before the session
    // exists.
    std::shared_ptr<ServiceClientHandler> CreateServiceClient(
        int serviceType, const std::string& name, const luabridge::LuaRef& callbacks);
    void RemoveServiceClient(int serviceType);
    std::shared_ptr<ServiceClientHandler> GetServiceClient(int serviceType) const;

private:
    std::map<int, std::shared_ptr<ServiceClientHandler>> m_handlers;
};
}
