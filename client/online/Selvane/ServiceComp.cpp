/*
 * Gives scripts one service channel per SDK service type: ServiceComp keeps the handlers in a map
 * keyed by type and steps them each frame. A command from the service arrives on the SDK's thread
 * through the handler's delivery gate, is copied into a held command and queued. It is then
 * restored and dispatched through the command processor when Process drains the queue on the main
 * thread. Commands a script sends wait in the pending list and go out in a later Process once the
 * service reports itself available. RemoveServiceClient closes a handler before erasing it, so a
 * script still holding it sees a closed channel.
 */
#include "Selvane/ServiceComp.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/NetComp.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"
#include "Vl2/UserClient.h"
#include "luabridge/Namespace.h"
#include "os/SafePath.h"

#include <mutex>

namespace Selvane
{
namespace
{
// Exposed to scripts as Selvane.GetServiceComp; it yields whatever FindComp returns, null
// included.
std::shared_ptr<ServiceComp> GetFrameworkServiceComp()
{
    return FindComp<ServiceComp>(COMP_SERVICE);
}
}

// m_processor is given m_name and m_callbacks, which are already built because both are declared
// before it. Reordering those members would hand it unbuilt values.
ServiceClientHandler::ServiceClientHandler(std::string name, int serviceType,
    std::shared_ptr<Vl2::IServiceClientForUser> serviceClient, const luabridge::LuaRef& callbacks)
    : m_name(std::move(name)), m_serviceType(serviceType), m_serviceClient(std::move(serviceClient)),
      m_callbacks(callbacks), m_processor(m_name, this), m_gate(std::make_shared<DeliveryGate<ServiceClientHandler>>(this))
{
    m_processor.SetCallback(m_callbacks);
}

ServiceClientHandler::~ServiceClientHandler()
{
    Close();
}

// With no service client nothing is registered and m_opened stays false. m_opened is set only
// after AddCommandHandler returns, so a duplicate name that throws leaves it false, and Close then
// leaves the other handler's registration alone. The lambda holds the gate, not the handler, so
// the service client reaches the handler only through the gate.
void ServiceClientHandler::Open()
{
    if (!m_serviceClient)
        return;
    m_serviceClient->AddCommandHandler(
        m_name, [gate = m_gate](const Vl2::Command& command) {
            gate->Pass([&](ServiceClientHandler& handler) { handler.OnServiceCommand(command); });
        });
    m_opened = true;
}

void ServiceClientHandler::Close()
{
    // The exchange lets only the first call do the work, so the destructor after an explicit
    // Close, or two racing calls, close once. Setting the flag first also makes OnServiceCommand
    // queue nothing further.
    if (m_closing.exchange(true))
        return;
    m_gate->Shut();
    // A handler that never registered leaves the name to the one that did.
    if (m_serviceClient && m_opened)
        m_serviceClient->RemoveCommandHandler(m_name);
    m_queue.Clear();
    m_processor.ClearCallbacks();
}

void ServiceClientHandler::OnServiceCommand(const Vl2::Command& command)
{
    ORRIN_CHECK_HELD(*m_gate);
    if (m_closing)
        return;
    // The command is copied into a HeldCommand on the SDK's thread, and its byte size goes to the
    // queue along with it.
    Vl2::HeldCommand held(command);
    const std::size_t bytes = held.GetSize();
    m_queue.Push([this, held = std::move(held)] { Deliver(held); }, bytes, true);
}

void ServiceClientHandler::Deliver(const Vl2::HeldCommand& held)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Commands whose type the processor has removed are dropped before they are restored.
    if (m_processor.IsRemovedType(held.GetType()))
        return;
    Vl2::Command command = held.Restore();
    m_processor.DispatchCommand(command);
}

void ServiceClientHandler::Process()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    if (m_closing)
        return;
    m_queue.Drain("ServiceClientHandler", 0);
    // The flag is tested again after the drain, because a delivered callback can close this
    // handler. While the service is not available, pending commands simply wait.
    if (m_closing || !m_serviceClient || m_serviceClient->GetState() != Vl2::SERVICE_STATE_AVAILABLE)
        return;
    // The list is swapped out before sending, so anything added to m_pending during the loop waits
    // for the next Process. A refused command is reported, not kept for retry.
    std::vector<Vl2::Command> pending;
    pending.swap(m_pending);
    for (const Vl2::Command& command : pending)
        if (!m_serviceClient->SendCommand(command))
            m_processor.ReportRefusedSend(command);
}

int ServiceClientHandler::GetState() const
{
    // A closed handler, or one without a service client, reports 0 rather than the SDK's state.
    if (m_closing || !m_serviceClient)
        return 0;
    return static_cast<int>(m_serviceClient->GetState());
}

void ServiceClientHandler::SendCommand(const luabridge::LuaRef& table)
{
    if (!m_closing)
        m_processor.SendCommand(table);
}

void ServiceClientHandler::HandOverCommand(const Vl2::Command& command)
{
    if (!m_closing)
        m_pending.push_back(command);
}

void ServiceClientHandler::AddCallbackForLuaObserver(int type, const luabridge::LuaRef& table)
{
    if (!m_closing)
        m_processor.AddCallbackForLuaObserver(type, table);
}

// Removals still reach the processor after Close; only the adds are ignored once the handler is
// closing.
void ServiceClientHandler::RemoveCallbackForLuaObserver(int type)
{
    m_processor.RemoveCallbackForLuaObserver(type);
}

void ServiceClientHandler::AddCallbackForLuaSequenceJsonCommand(int type, const luabridge::LuaRef& table)
{
    if (!m_closing)
        m_processor.AddCallbackForLuaSequenceJsonCommand(type, table);
}

void ServiceClientHandler::RemoveCallbackForLuaSequenceJsonCommand(int type)
{
    m_processor.RemoveCallbackForLuaSequenceJsonCommand(type);
}

ServiceComp::~ServiceComp()
{
    for (auto& [type, handler] : m_handlers)
        handler->Close();
}

// Initialisation waits until the network component is ready, since CreateServiceClient takes its
// session from it.
bool ServiceComp::CanInit()
{
    auto compMgr = Baal::GetInstance() ? Baal::GetInstance()->GetCompMgr() : nullptr;
    return compMgr && compMgr->IsCompReady(COMP_NET);
}

// Every handler is closed here but stays in the map until Release clears it.
bool ServiceComp::CanRelease()
{
    for (auto& [type, handler] : m_handlers)
        handler->Close();
    return true;
}

void ServiceComp::Process(float)
{
    // A copy: a delivery may remove handlers.
    const auto handlers = m_handlers;
    for (const auto& [type, handler] : handlers)
        handler->Process();
}

void ServiceComp::Register()
{
    // Nothing is registered when the engine has no Lua state.
    if (lua_State* L = GetEngineLuaState())
        RegisterLua(L);
}

void ServiceComp::RegisterLua(lua_State* L)
{
    // No constructor is bound for ServiceClientHandler, so scripts get a handler only from
    // CreateServiceClient or GetServiceClient.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetServiceComp", &GetFrameworkServiceComp)
        .beginClass<ServiceComp>("ServiceComp")
        .addConstructor<void (*)()>()
        .addFunction("CreateServiceClient", &ServiceComp::CreateServiceClient)
        .addFunction("RemoveServiceClient", &ServiceComp::RemoveServiceClient)
        .addFunction("GetServiceClient", &ServiceComp::GetServiceClient)
        .endClass()
        .beginClass<ServiceClientHandler>("ServiceClientHandler")
        .addFunction("GetState", &ServiceClientHandler::GetState)
        .addFunction("SendCommand", &ServiceClientHandler::SendCommand)
        .addFunction("AddCallbackForLuaObserver", &ServiceClientHandler::AddCallbackForLuaObserver)
        .addFunction("RemoveCallbackForLuaObserver", &ServiceClientHandler::RemoveCallbackForLuaObserver)
        .addFunction(
            "AddCallbackForLuaSequenceJsonCommand", &ServiceClientHandler::AddCallbackForLuaSequenceJsonCommand)
        .addFunction(
            "RemoveCallbackForLuaSequenceJsonCommand", &ServiceClientHandler::RemoveCallbackForLuaSequenceJsonCommand)
        .endClass()
        .endNamespace();
}

std::shared_ptr<ServiceClientHandler> ServiceComp::CreateServiceClient(
    int serviceType, const std::string& name, const luabridge::LuaRef& callbacks)
{
    // An existing handler of that type is returned as it is; the name and callbacks passed now are
    // ignored.
    if (auto found = m_handlers.find(serviceType); found != m_handlers.end())
        return found->second;
    const std::shared_ptr<NetComp> net = FindComp<NetComp>(COMP_NET);
    const std::shared_ptr<Vl2::IUserClient> userClient = net ? net->GetUserClient() : nullptr;
    if (!userClient)
    {
        // The script's name, escaped; bounded with the other refused calls.
        DebugComp::TraceRefusal(std::string(ORRIN_FUNCTION),
            "service " + std::to_string(serviceType) + " \"" + os::PrintableName(name) + "\": no session");
        return nullptr;
    }
    // The handler is built even when the session gives no service client for the type; it then
    // opens without registering, and its GetState reports 0.
    auto handler = std::make_shared<ServiceClientHandler>(
        name, serviceType, userClient->CreateServiceClient(static_cast<std::uint32_t>(serviceType)), callbacks);
    // Open runs before the handler enters the map, so one that throws is never kept.
    handler->Open();
    m_handlers.emplace(serviceType, handler);
    return handler;
}

void ServiceComp::RemoveServiceClient(int serviceType)
{
    auto found = m_handlers.find(serviceType);
    if (found == m_handlers.end())
        return;
    found->second->Close();
    m_handlers.erase(found);
}

std::shared_ptr<ServiceClientHandler> ServiceComp::GetServiceClient(int serviceType) const
{
    auto found = m_handlers.find(serviceType);
    return found == m_handlers.end() ? nullptr : found->second;
}
}
