#include "Selvane/DebugComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Exception.h"
#include "Orrin/TickCount.h"
#include "Orrin/Trace.h"
#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/Log.h"
#include "luabridge/Namespace.h"

#include <functional>
#include <memory>

namespace Selvane
{
namespace
{
std::shared_ptr<DebugComp> GetFrameworkDebugComp()
{
    return FindComp<DebugComp>(COMP_DEBUG);
}

// Distinct failures remembered for their repeats; a run has a handful.
constexpr std::size_t MaxRemembered = 64;

constexpr const char* SinkPlace = "Selvane::DebugComp::SendError";
constexpr const char* RefusalPlace = "Selvane::DebugComp::TraceRefusal";

// One trace message: the lines after the first are detail lines. Up to
// MaxTracedTextBytes of it, cut where a character starts; `left` is the count
// of the text's bytes not shown.
std::string Indented(const std::string& text, std::size_t& left)
{
    std::string indented;
    std::size_t taken = 0;
    for (; taken < text.size(); ++taken)
    {
        const char c = text[taken];
        const std::size_t size = c == '\n' ? 3 : 1;
        if (indented.size() + size > DebugComp::MaxTracedTextBytes)
            break;
        indented += c;
        if (c == '\n')
            indented += "  ";
    }
    // A UTF-8 sequence cut short is not shown in part.
    while (taken < text.size() && taken > 0 && (static_cast<unsigned char>(text[taken]) & 0xC0) == 0x80)
    {
        --taken;
        indented.pop_back();
    }
    left = text.size() - taken;
    return indented;
}

void WriteLine(bool refusal, const std::string& place, const std::string& text, std::uint64_t repeats)
{
    std::size_t left = 0;
    std::string line = Indented(text, left);
    if (left > 0)
        line += "\n  (" + std::to_string(left) + " bytes more not shown)";
    if (repeats > 0)
        line += "\n  (" + std::to_string(repeats) + " times more since it was last shown)";
    if (refusal)
        Orrin::Trace::WriteWarning("WARNING: %s - %s", place, line);
    else
        Orrin::Trace::WriteError("FAIL: %s - %s", place, line);
}

void WriteFailure(const std::string& place, const std::string& text, std::uint64_t repeats)
{
    WriteLine(false, place, text, repeats);
}

// What tells repeats of a text apart: a text past what is shown is kept by
// its beginning, its size and a digest of the rest, not whole.
std::string RepeatKey(const std::string& text)
{
    if (text.size() <= DebugComp::MaxTracedTextBytes)
        return text;
    return text.substr(0, DebugComp::MaxTracedTextBytes) + '\0' + std::to_string(text.size()) + '\0' +
           std::to_string(std::hash<std::string>{}(text));
}

// Clears the flag when the call it guards ends, by a return or an error.
class Receiving
{
public:
    explicit Receiving(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Receiving() { m_flag = false; }
    Receiving(const Receiving&) = delete;
    Receiving& operator=(const Receiving&) = delete;

private:
    bool& m_flag;
};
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
    auto sink = GetFrameworkDebugComp();
    if (!sink)
    {
        WriteFailure(SinkPlace, "no error sink: " + text, 0);
        return;
    }
    if (sink->m_receiver.isNil())
    {
        sink->TraceUntaken(text, "no receiver set by the scripts");
        return;
    }
    try
    {
        // Handed back, it would be raised again inside its own call.
        if (!sink->SendToLua(KindError, text))
            sink->TraceUntaken(text, "raised while the scripts' receiver handled another failure");
    }
    catch (const luabridge::LuaException& error)
    {
        // the receiver stays
        sink->TraceUntaken(text, std::string("the scripts' receiver failed (") + error.what() + ")");
    }
}

void DebugComp::SendTracedError(const std::string& text)
{
    auto sink = GetFrameworkDebugComp();
    if (!sink)
        return;
    try
    {
        sink->SendToLua(KindError, text);
    }
    catch (const luabridge::LuaException&)
    {
        // on the trace already; the receiver stays
    }
}

void DebugComp::TraceAndSendError(const std::string& place, const std::string& text)
{
    auto sink = GetFrameworkDebugComp();
    if (!sink)
    {
        WriteFailure(place, text, 0);
        return;
    }
    sink->TraceBounded(sink->m_failures, place + " - " + text, place, text);
    try
    {
        sink->SendToLua(KindError, place + ": " + text);
    }
    catch (const luabridge::LuaException&)
    {
        // on the trace already; the receiver stays
    }
}

void DebugComp::TraceRefusal(const std::string& place, const std::string& text)
{
    auto sink = GetFrameworkDebugComp();
    if (!sink)
    {
        WriteLine(true, place, text, 0);
        return;
    }
    sink->TraceBounded(sink->m_refusals, place + " - " + text, place, text);
}

void DebugComp::TraceUntaken(const std::string& text, const std::string& why)
{
    TraceBounded(m_failures, text, SinkPlace, why + ": " + text);
}

void DebugComp::TraceBounded(
    LineBudget& budget, const std::string& key, const std::string& place, const std::string& text)
{
    std::lock_guard lock(m_boundLock);
    const std::uint64_t now = Orrin::TickCountManager::Instance().GetTickCount();
    const std::string shownKey = std::string(budget.refusals ? "refusal " : "failure ") + RepeatKey(key);
    auto found = m_shown.find(shownKey);
    if (found != m_shown.end() && now - found->second.at < RepeatIntervalMs)
    {
        ++found->second.repeats;
        return;
    }
    if (!TakeLine(budget, now))
    {
        ++budget.notShown;
        return;
    }
    // a text seen again after a quiet time counts the repeats it had
    const std::uint64_t repeats = found != m_shown.end() ? found->second.repeats : 0;
    if (found == m_shown.end())
    {
        // Only a shown line adds one, so few are younger than the interval.
        if (m_shown.size() >= MaxRemembered)
            std::erase_if(m_shown, [now](const auto& entry) { return now - entry.second.at >= RepeatIntervalMs; });
        found = m_shown.try_emplace(shownKey).first;
    }
    found->second = Shown{now, 0};
    WriteLine(budget.refusals, place, text, repeats);
}

bool DebugComp::TakeLine(LineBudget& budget, std::uint64_t now)
{
    if (budget.lines > 0 && now - budget.intervalStart < RepeatIntervalMs)
    {
        if (budget.lines >= UntakenLinesPerInterval)
            return false;
        ++budget.lines;
        return true;
    }
    if (budget.notShown > 0)
    {
        if (budget.refusals)
            Orrin::Trace::WriteWarning(
                "WARNING: %s - %s", RefusalPlace, std::to_string(budget.notShown) + " more refusals were not shown");
        else
            Orrin::Trace::WriteError(
                "FAIL: %s - %s", SinkPlace, std::to_string(budget.notShown) + " more failures were not shown");
    }
    budget.notShown = 0;
    budget.intervalStart = now;
    budget.lines = 1;
    return true;
}

bool DebugComp::SendToLua(int kind, const std::string& text)
{
    if (m_receiver.isNil() || m_receiving)
        return false;
    Receiving receiving(m_receiving);
    m_receiver(text, kind);
    return true;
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

void DebugComp::Init()
{
    RegisterEventListener();
    cocos2d::setRefusalSink(&DebugComp::TraceRefusal);
}

void DebugComp::Release()
{
    cocos2d::setRefusalSink({});
    UnregisterEventListener();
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
