#pragma once

#include "Selvane/IComp.h"

#include "luabridge/LuaRef.h"

#include <string>

struct lua_State;

namespace cocos2d
{
class EventListenerCustom;
}

namespace Orrin
{
class Exception;
}

namespace Selvane
{
// Component 19, the error sink: hands caught failures, as one text, to the Lua
// function the scripts set with "SetExceptionRcvFunc". Engine-side code that
// cannot reach the component raises the custom event "DebugCompError" whose
// user data is a std::string made with new; the listener deletes it. Texts
// sent while no receiver is set are dropped. Main thread only.
class DebugComp : public IComp, public ILuaBridge
{
public:
    static constexpr const char* ErrorEventName = "DebugCompError";

    // The kinds the receiver gets as its second argument.
    static constexpr int KindNotice = 1;
    static constexpr int KindError = 2;

    ~DebugComp() override;

    // "place [line] \nwhat()".
    static void ReportException(const Orrin::Exception& exception, const std::string& place, int line);
    // "place [line] \nmessage".
    static void ReportError(const std::string& place, int line, const std::string& message);
    // To the framework's error sink (component 19), when there is one; a Lua
    // error of the receiver is dropped.
    static void SendError(const std::string& text);

    // Calls the receiver (text, kind) when one is set; throws
    // luabridge::LuaException when the receiver raises an error.
    void SendToLua(int kind, const std::string& text);
    // The first function given stays the receiver for good; a later call tells
    // it so instead.
    void SetExceptionRcvFunc(luabridge::LuaRef value);

    void Init() override { RegisterEventListener(); }
    void Start() override {}
    void Release() override { UnregisterEventListener(); }
    void Register() override;

    // Registers the function "GetDebugComp" and the class "DebugComp" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    void RegisterEventListener();
    void UnregisterEventListener();
    void ForgetListener();

    luabridge::LuaRef m_receiver;
    cocos2d::EventListenerCustom* m_listener = nullptr;
};
}
