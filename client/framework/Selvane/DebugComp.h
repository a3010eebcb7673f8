#pragma once

#include "Selvane/IComp.h"

#include "luabridge/LuaRef.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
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
// show is preceded by the count of those that did not. Refusals of script
// calls are traced the same way, with a count of their own. A text shows
// its first MaxTracedTextBytes, then the count of the bytes left out. A
// failure raised while the receiver handles one is not handed back to it:
// it counts as untaken. While the component is initialised, the engine's
// own refusals (cocos2d::logRefusal) come here too. Main thread only, except
// TraceRefusal.
class DebugComp : public IComp, public ILuaBridge
{
public:
    static constexpr const char* ErrorEventName = "DebugCompError";

    // The kinds the receiver gets as its second argument.
    static constexpr int KindNotice = 1;
    static constexpr int KindError = 2;

    // How often a failure that keeps coming back is shown on the trace.
    static constexpr std::uint64_t RepeatIntervalMs = 5000;
    // Lines of failures no receiver took shown in one such interval, whatever
    // their texts; the same for refusals.
    static constexpr std::size_t UntakenLinesPerInterval = 3;
    // Bytes of one text shown on the trace: enough for a failure's whole
    // story; a script that raises megabytes does not fill the trace with them.
    static constexpr std::size_t MaxTracedTextBytes = 4096;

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
    // A script's call refused for what it was given (a path leading out of
    // the writable folder, say): traced as "WARNING: <place> - <text>",
    // bounded as the failures no receiver takes are but with a count of its
    // own, so that a flood of refusals hides no failure. The receiver is not
    // called: the call's own result tells the script. Any thread: the engine
    // refuses on the thread pool too.
    static void TraceRefusal(const std::string& place, const std::string& text);

    // Calls the receiver (text, kind) when one is set and is not handling
    // another call already; true when it was called. Throws
    // luabridge::LuaException when the receiver raises an error.
    bool SendToLua(int kind, const std::string& text);
    // The first function given stays the receiver for good; a later call tells
    // it so instead.
    void SetExceptionRcvFunc(luabridge::LuaRef value);

    void Init() override;
    void Start() override {}
    void Release() override;
    void Register() override;

    // Registers the function "GetDebugComp" and the class "DebugComp" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    void RegisterEventListener();
    void UnregisterEventListener();
    void ForgetListener();
    // The lines of one kind shown in the current interval, and the count of
    // those that were not.
    struct LineBudget
    {
        bool refusals = false; // else failures
        std::uint64_t intervalStart = 0;
        std::size_t lines = 0;
        std::uint64_t notShown = 0;
    };

    // The trace line of a failure no receiver took.
    void TraceUntaken(const std::string& text, const std::string& why);
    // "FAIL: <place> - <text>" (for a refusal "WARNING: ...") on the trace,
    // unless the same `key` was shown less than RepeatIntervalMs ago (then it
    // is counted as its repeat), or the interval's lines of its kind are all
    // used (then it is counted with those not shown).
    void TraceBounded(LineBudget& budget, const std::string& key, const std::string& place, const std::string& text);
    // Whether one more line of the budget's kind may be shown in this
    // interval; the first of a new interval is preceded by the count of those
    // not shown in the last one.
    bool TakeLine(LineBudget& budget, std::uint64_t now);

    struct Shown
    {
        std::uint64_t at = 0;      // tick count of the last line
        std::uint64_t repeats = 0; // not shown since
    };

    luabridge::LuaRef m_receiver;
    bool m_receiving = false; // the receiver is running
    cocos2d::EventListenerCustom* m_listener = nullptr;
    // Guards the bound below: refusals come from any thread.
    std::mutex m_boundLock;
    // Texts shown lately, failures and refusals, by their key.
    std::map<std::string, Shown> m_shown;
    LineBudget m_failures;
    LineBudget m_refusals{true};
};
}
