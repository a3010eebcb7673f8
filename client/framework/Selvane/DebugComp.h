#pragma once

#include "Selvane/IComp.h"

#include "luabridge/LuaRef.h"

#include <cstddef>
#include <cstdint>
#include <map>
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
// user data is a std::string made with new; the listener deletes it. A text
// that no receiver takes (none is set, or it failed) goes to the trace as an
// error instead; one repeated every frame shows once, then at most every
// RepeatInterval with its count; however the texts differ, such lines fill
// at most UntakenLinesPerInterval every RepeatInterval, and the next one to
// show is preceded by the count of those that did not. A failure raised
// while the receiver handles one is not handed back to it: it counts as
// untaken. Main thread only.
class DebugComp : public IComp, public ILuaBridge
{
public:
    static constexpr const char* ErrorEventName = "DebugCompError";

    // The kinds the receiver gets as its second argument.
    static constexpr int KindNotice = 1;
    static constexpr int KindError = 2;

    // How often a failure that keeps coming back is shown on the trace.
    static constexpr std::uint64_t RepeatIntervalMs = 5000;
    // Lines of failures no receiver took shown in one such interval, whatever their texts.
    static constexpr std::size_t UntakenLinesPerInterval = 3;

    ~DebugComp() override;

    // "place [line] \nwhat()".
    static void ReportException(const Orrin::Exception& exception, const std::string& place, int line);
    // "place [line] \nmessage".
    static void ReportError(const std::string& place, int line, const std::string& message);
    // To the receiver of the framework's error sink (component 19); when no
    // receiver takes it (no sink, no receiver, or one that raised an error)
    // the text goes to the trace.
    static void SendError(const std::string& text);
    // The same for a failure its caller has written to the trace itself:
    // nothing more is traced.
    static void SendTracedError(const std::string& text);
    // For a failure that belongs on the trace whether or not a receiver
    // takes it: traced as "FAIL: <place> - <text>", bounded as the failures
    // no receiver takes, and handed to the receiver as "<place>: <text>".
    static void TraceAndSendError(const std::string& place, const std::string& text);

    // Calls the receiver (text, kind) when one is set and is not handling
    // another call already; true when it was called. Throws
    // luabridge::LuaException when the receiver raises an error.
    bool SendToLua(int kind, const std::string& text);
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
    // The trace line of a failure no receiver took.
    void TraceUntaken(const std::string& text, const std::string& why);
    // "FAIL: <place> - <text>" on the trace, unless the failure `key` was
    // shown less than RepeatIntervalMs ago (then it is counted as its
    // repeat), or this interval's lines are all used (then it is counted
    // with those not shown).
    void TraceBounded(const std::string& key, const std::string& place, const std::string& text);
    // Whether one more line may be shown in this interval; the first of a new
    // interval is preceded by the count of those not shown in the last one.
    bool TakeLine(std::uint64_t now);

    struct Shown
    {
        std::uint64_t at = 0;       // tick count of the last line
        std::uint64_t repeats = 0;  // not shown since
    };

    luabridge::LuaRef m_receiver;
    bool m_receiving = false; // the receiver is running
    cocos2d::EventListenerCustom* m_listener = nullptr;
    std::map<std::string, Shown> m_untaken;
    std::uint64_t m_intervalStart = 0;
    std::size_t m_intervalLines = 0;
    std::uint64_t m_notShown = 0;
};
}
