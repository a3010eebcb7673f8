#include "Selvane/DebugComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Exception.h"
#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "luabridge/Namespace.h"

#include <memory>

namespace Selvane
{
namespace
{
std::shared_ptr<DebugComp> GetFrameworkDebugComp()
{
    return FindComp<DebugComp>(COMP_DEBUG);
}
}

DebugComp::~DebugComp()
{
    // a sink made later listens on its own
    ForgetListener();
}

void DebugComp::ReportException(const Orrin::Exception& exception, const std::string& place, int line)
{
    ReportError(place, line, exception.what());
}

void DebugComp::ReportError(const std::string& place, int line, const std::string& message)
{
    SendError(place + " [" + std::to_string(line) + "] \n" + message);
}

void DebugComp::SendError(const std::string& text)
{
    if (auto sink = GetFrameworkDebugComp())
    {
        try
        {
            sink->SendToLua(KindError, text);
        }
        catch (const luabridge::LuaException&)
        {
            // the receiver failed; the text is lost, the receiver stays
        }
    }
}

void DebugComp::SendToLua(int kind, const std::string& text)
{
    if (!m_receiver.isNil())
        m_receiver(text, kind);
}

void DebugComp::SetExceptionRcvFunc(luabridge::LuaRef value)
{
    if (!m_receiver.isNil())
    {
        try
        {
            SendToLua(KindNotice, "ExceptionRcvFunc already has value");
        }
        catch (const luabridge::LuaException&)
        {}
    }
    else if (value.isFunction())
    {
        m_receiver = std::move(value);
    }
    // Otherwise nothing is stored; the notice "ExceptionRcvFunc is nil or not a
    // func" would go to the receiver, and there is none.
}

void DebugComp::Register()
{
    RegisterLua(GetEngineLuaState());
}

void DebugComp::RegisterLua(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetDebugComp", &GetFrameworkDebugComp)
        .beginClass<DebugComp>("DebugComp")
        .addFunction("SetExceptionRcvFunc", &DebugComp::SetExceptionRcvFunc)
        .endClass()
        .endNamespace();
}

void DebugComp::RegisterEventListener()
{
    if (m_listener)
    {
        SendError("[DebugComp::RegisterEventListener] eventListener != nullptr");
        ForgetListener();
    }
    m_listener = cocos2d::EventListenerCustom::create(ErrorEventName, [](cocos2d::EventCustom* event) {
        std::unique_ptr<std::string> text(static_cast<std::string*>(event->getUserData()));
        if (text)
            SendError(*text);
    });
    m_listener->retain();
    cocos2d::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(m_listener, 3);
}

void DebugComp::UnregisterEventListener()
{
    if (!m_listener)
    {
        SendError("[DebugComp::UnregisterEventListener] eventListener == nullptr");
        return;
    }
    ForgetListener();
}

void DebugComp::ForgetListener()
{
    if (!m_listener)
        return;
    cocos2d::Director::getInstance()->getEventDispatcher()->removeEventListener(m_listener);
    m_listener->release();
    m_listener = nullptr;
}
}
