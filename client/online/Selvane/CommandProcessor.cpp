/*
 * Connects Lua scripts to one command channel, in both directions. Outgoing, Build walks a
 * script's nested command table recursively into a Vl2::Command. Incoming, DispatchCommand picks
 * one of three routes by type: a registered observer, a registered sequence handler, or the plain
 * OnCommand callback. The observer and sequence maps and the removed-type set share one mutex.
 * Each registration is looked up under that mutex, copied, and then called without it, so a script
 * callback may add or remove registrations. Every entry point except the constructor and the
 * reporting helpers asserts the main thread.
 */
#include "Selvane/CommandProcessor.h"

#include "Selvane/DebugComp.h"

#include "Orrin/CurrentException.h"
#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/Serialization.h"
#include "Vl2/SequenceCommandHeader.h"
#include "os/SafePath.h"

#include <lua.hpp>

namespace Selvane
{
namespace
{
// The line that the build failure names, kept as the scripts' error texts know it.
constexpr std::int32_t NotImplementedLine = 285;

// Prefers the engine's own message over what(), so both kinds of error read the same in the error
// sink.
std::string MessageOf(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Orrin::Exception*>(&error))
        return own->GetMessage();
    return error.what();
}

// table:field(args...) in protected mode; the result is dropped.
template <class... Args>
void CallMethod(const luabridge::LuaRef& table, const char* field, const Args&... args)
{
    luabridge::LuaRef function = table[field];
    // The table is passed as the first argument, so the Lua function receives it as self, as with
    // table:field(...) in Lua.
    function(table, args...);
}

// The command type a script gave: a number, or a text that reads as one.
std::uint8_t ReadType(const luabridge::LuaRef& table)
{
    lua_State* L = table.state();
    // A LuaRef whose state has gone cannot be pushed, so this fails before any stack use.
    if (!L)
        throw luabridge::LuaException("m_type: the table's state is closed");
    luabridge::LuaRef value = table["m_type"];
    value.push(L);
    // lua_isnumber also accepts a string that converts to a number, which is how a text such as
    // "12" is taken.
    if (!lua_isnumber(L, -1))
    {
        lua_pop(L, 1);
        throw luabridge::LuaException("m_type: number expected");
    }
    const lua_Integer type = lua_tointeger(L, -1);
    lua_pop(L, 1);
    // Only the low byte is kept, so an m_type of 300 becomes 44 and -1 becomes 255.
    return static_cast<std::uint8_t>(type & 0xFF);
}
}

CommandProcessorCore::CommandProcessorCore(std::string name, std::string buildFunction)
    : m_name(std::move(name)), m_buildFunction(std::move(buildFunction))
{}

void CommandProcessorCore::SetCallback(const luabridge::LuaRef& table)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Not guarded by the mutex; only main-thread code reads or writes it.
    m_callback = table;
}

void CommandProcessorCore::ClearCallbacks()
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    m_callback = luabridge::LuaRef();
    // The maps are swapped into locals under the lock. The LuaRefs are then destroyed after the
    // lock is released, when the locals go out of scope.
    std::map<int, luabridge::LuaRef> observers;
    std::map<int, luabridge::LuaRef> sequences;
    {
        std::lock_guard lock(m_mutex);
        observers.swap(*m_observers);
        sequences.swap(*m_sequences);
    }
}

void CommandProcessorCore::AddCallbackForLuaObserver(int type, const luabridge::LuaRef& table)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Marks the type removed, then un-marks it below, so replacing an observer leaves the type not
    // removed. Unlike sequence handlers, the table is not checked.
    RemoveCallbackForLuaObserver(type);
    std::lock_guard lock(m_mutex);
    m_observers->insert_or_assign(type, table);
    m_removedTypes->erase(type);
}

void CommandProcessorCore::RemoveCallbackForLuaObserver(int type)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Declared before the lock_guard, so it is destroyed after the lock is released.
    luabridge::LuaRef removed;
    std::lock_guard lock(m_mutex);
    if (auto found = m_observers->find(type); found != m_observers->end())
    {
        removed = std::move(found->second);
        m_observers->erase(found);
    }
    m_removedTypes->insert(type);
}

void CommandProcessorCore::AddCallbackForLuaSequenceJsonCommand(int type, const luabridge::LuaRef& table)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    try
    {
        // A table missing any of the three functions is ignored silently: the previous handler and
        // the removed mark both stay as they were.
        if (!table.isTable() || !table["HandleHeader"].isFunction() || !table["HandleItem"].isFunction() ||
            !table["HandleEnd"].isFunction())
            return;
        std::lock_guard lock(m_mutex);
        m_sequences->insert_or_assign(type, table);
        m_removedTypes->erase(type);
    }
    catch (...) // a field lookup runs the script's metamethods, which may raise anything
    {
        // Reported rather than rethrown, so a script's faulty metamethod cannot unwind into the
        // caller.
        DebugComp::SendError(Orrin::Format("AddCallbackForLuaSequenceJsonCommand(%s[%d]) Fail: %s",
            os::PrintableName(m_name), type, Orrin::CurrentExceptionText()));
    }
}

void CommandProcessorCore::ReportSendFailure() const
{
    ReportSendFailure(Orrin::CurrentExceptionText());
}

void CommandProcessorCore::ReportRefusedSend(const Vl2::Command& command) const
{
    ReportSendFailure(Orrin::Format(
        "Refused by the session: command type %u, %u content bytes", command.GetType(), command.GetContentLength()));
}

void CommandProcessorCore::ReportSendFailure(const std::string& reason) const
{
    DebugComp::SendError(Orrin::Format("SendCommand(%s) Fail: %s", os::PrintableName(m_name), reason));
}

void CommandProcessorCore::RemoveCallbackForLuaSequenceJsonCommand(int type)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    std::lock_guard lock(m_mutex);
    m_sequences->erase(type);
    m_removedTypes->insert(type);
}

bool CommandProcessorCore::IsRemovedType(int type) const
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    std::lock_guard lock(m_mutex);
    return m_removedTypes->contains(type);
}

Vl2::Command CommandProcessorCore::GetCommandFromLuaTable(const luabridge::LuaRef& table) const
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // Depth counts tables: the outermost one is level 1, so MaxNesting tables are accepted and one
    // more throws.
    return Build(table, 1);
}

Vl2::Command CommandProcessorCore::Build(const luabridge::LuaRef& table, int depth) const
{
    // Checked before the table is read, so a table that contains itself stops here instead of
    // overflowing the C++ stack.
    if (depth > MaxNesting)
        throw CommandNestingError(
            Orrin::Format("%s: the command table is nested more than %d levels deep (does it contain itself?)",
                os::PrintableName(m_name), MaxNesting));
    const std::uint8_t type = ReadType(table);
    luabridge::LuaRef content = table["m_content"];
    if (content.isTable())
    {
        // The inner table becomes a serialised command inside this one's content. Its m_type is
        // read independently of this level's.
        const Vl2::Command inner = Build(content, depth + 1);
        return Vl2::Command(type, inner);
    }
    if (content.isString())
        return Vl2::Command(type, content.cast<std::string>());
    if (content.isNil())
        return Vl2::Command(type);
    // Reached for an m_content that is neither table, string nor nil, such as a number or a
    // function.
    throw Orrin::Exception(NotImplementedLine, __FILE__, m_buildFunction, "Not implemented");
}

void CommandProcessorCore::DispatchCommand(Vl2::Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    const int type = command.GetType();
    bool observed = false;
    bool sequenced = false;
    {
        // Only the two flags are read under the lock; the handlers take it again themselves, since
        // the mutex is not recursive.
        std::lock_guard lock(m_mutex);
        observed = m_observers->contains(type);
        sequenced = m_sequences->contains(type);
    }
    // An observer wins over a sequence handler registered for the same type.
    if (observed)
        HandleObserverCommand(command, type);
    else if (sequenced)
        HandleSequenceJsonCommand(command, type);
    else
        HandleCommand(command);
}

void CommandProcessorCore::HandleObserverCommand(Vl2::Command& command, int type)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    luabridge::LuaRef observer;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_observers->find(type);
        if (found == m_observers->end())
            return;
        // A copy, so an observer that removes itself during the call stays alive until the call
        // returns.
        observer = found->second;
    }
    // Stays -1 in the error text when the inner command could not be read.
    int innerType = -1;
    try
    {
        const Vl2::Command inner = command.ReadCommand();
        innerType = inner.GetType();
        // An empty inner command still reaches the script once, with an empty text.
        if (inner.GetContentLength() == 0)
        {
            CallMethod(observer, "OnCommand", innerType, std::string());
            return;
        }
        // The first text names the delivery; the script gets the others.
        Orrin::MemoryReader reader = inner.GetContentReader();
        // The first text is read and discarded. For example, a content of three texts gives two
        // OnCommand calls.
        reader.ReadString();
        // Stops when every content byte is consumed; a truncated last text throws from ReadString
        // and is reported below.
        while (reader.GetBytesRead() < inner.GetContentLength())
            CallMethod(observer, "OnCommand", innerType, reader.ReadString());
    }
    catch (const luabridge::LuaException& error)
    {
        DebugComp::SendError(Orrin::Format("HandleObserverCommand(%s[%d::%d]).ReadContent Fail: %s",
            os::PrintableName(m_name), type, innerType, MessageOf(error)));
    }
    catch (const Orrin::Exception& error)
    {
        DebugComp::SendError(Orrin::Format("HandleObserverCommand(%s[%d::%d]).ReadContent Fail: %s",
            os::PrintableName(m_name), type, innerType, MessageOf(error)));
    }
}

void CommandProcessorCore::HandleSequenceJsonCommand(const Vl2::Command& command, int type)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    luabridge::LuaRef handler;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sequences->find(type);
        if (found == m_sequences->end())
            return;
        handler = found->second;
    }
    try
    {
        Orrin::MemoryReader reader = command.GetContentReader();
        Vl2::SequenceCommandHeader header;
        Vl2::Deserialize(reader, header);
        // The serial is narrowed to int32 for Lua.
        CallMethod(handler, "HandleHeader", static_cast<std::int32_t>(header.serial));
        // Exactly header.count items are read. Too few bytes throws, and the items already
        // delivered stay delivered.
        for (std::uint16_t i = 0; i < header.count; ++i)
            CallMethod(handler, "HandleItem", reader.ReadString());
        if (header.last)
        {
            // A last piece without trailing bytes still calls HandleEnd, with an empty text.
            const std::string end = reader.GetRemaining() > 0 ? reader.ReadString() : std::string();
            CallMethod(handler, "HandleEnd", end);
        }
    }
    catch (const luabridge::LuaException& error)
    {
        DebugComp::SendError(Orrin::Format("HandleSequenceJsonCommand(%s[%d]).ReadContent Fail: %s",
            os::PrintableName(m_name), type, MessageOf(error)));
    }
    catch (const Orrin::Exception& error)
    {
        DebugComp::SendError(Orrin::Format("HandleSequenceJsonCommand(%s[%d]).ReadContent Fail: %s",
            os::PrintableName(m_name), type, MessageOf(error)));
    }
}

void CommandProcessorCore::HandleCommand(Vl2::Command& command)
{
    ORRIN_CHECK_SEQUENCE(m_onMainThread);
    // A copy, so that a callback that replaces itself keeps running.
    const luabridge::LuaRef callback = m_callback;
    // With no plain callback set, commands that fall through to this route are dropped.
    if (callback.isNil())
        return;
    const int type = command.GetType();
    // A command without content reaches the script as an empty document.
    std::string text = "{}";
    try
    {
        // Only a non-empty content is read, so the "{}" default is kept for an empty one.
        if (command.GetContentLength() != 0)
            text = command.ReadString();
    }
    catch (const Orrin::Exception& error)
    {
        DebugComp::SendError(Orrin::Format(
            "HandleCommand(%s[%d]).ReadContent Fail: %s", os::PrintableName(m_name), type, MessageOf(error)));
        // The script is not called when its text could not be read.
        return;
    }
    try
    {
        CallMethod(callback, "OnCommand", type, text);
    }
    catch (const luabridge::LuaException& error)
    {
        DebugComp::SendError(Orrin::Format(
            "HandleCommand(%s[%d]) Lua Callback Fail: %s", os::PrintableName(m_name), type, MessageOf(error)));
    }
    catch (const std::exception& error)
    {
        DebugComp::SendError(
            Orrin::Format("HandleCommand(%s[%d]) General Fail: %s", os::PrintableName(m_name), type, MessageOf(error)));
    }
}
}
