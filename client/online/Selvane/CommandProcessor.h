#pragma once

#include "Orrin/ThreadCheck.h"
#include "Vl2/Command.h"
#include "luabridge/LuaRef.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace Selvane
{
// A command table nested deeper than any command could hold (each level costs
// three bytes of the content), such as a table that contains itself. Unlike
// the other failures of building a command it reaches the script as a Lua
// error, since the script has a bug to fix.
class CommandNestingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Stands between a script and one command channel of the SDK. Outgoing, it
// turns a Lua command table ({m_type = n, m_content = text, table or nil})
// into a command. Incoming, it hands a command to the script through an
// observer registered for its type (a serialised inner command whose text
// fields after the first are delivered one by one), a sequence handler
// registered for its type (a sequence piece of texts: HandleHeader, HandleItem,
// HandleEnd) or the plain table:OnCommand(type, text). The texts are the
// server's JSON documents, handed over unchanged. Main thread only; the owner
// queues the SDK's deliveries and calls DispatchCommand from its Process.
class CommandProcessorCore
{
public:
    // Deeper tables are refused with CommandNestingError: 2056 content bytes
    // hold at most 685 nested headers, that is 686 tables.
    static constexpr int MaxNesting = 686;

    CommandProcessorCore(std::string name, std::string buildFunction);
    CommandProcessorCore(const CommandProcessorCore&) = delete;
    CommandProcessorCore& operator=(const CommandProcessorCore&) = delete;

    const std::string& GetName() const { return m_name; }

    // The table's "OnCommand" becomes the plain callback.
    void SetCallback(const luabridge::LuaRef& table);
    // Drops the plain callback, the observers and the sequence handlers; the
    // removed types stay removed.
    void ClearCallbacks();
    void AddCallbackForLuaObserver(int type, const luabridge::LuaRef& table);
    void RemoveCallbackForLuaObserver(int type);
    // Only a table whose HandleHeader, HandleItem and HandleEnd are functions
    // is taken.
    void AddCallbackForLuaSequenceJsonCommand(int type, const luabridge::LuaRef& table);
    void RemoveCallbackForLuaSequenceJsonCommand(int type);
    // A type whose observer or sequence handler was removed and not added again.
    bool IsRemovedType(int type) const;

    // Throws luabridge::LuaException for a bad m_type, Orrin::Exception for an
    // m_content of another kind or a content that does not fit, and
    // CommandNestingError for a table nested too deeply.
    Vl2::Command GetCommandFromLuaTable(const luabridge::LuaRef& table) const;

    // The observer of the type, else its sequence handler, else the plain
    // callback. Failures to read the content and script errors are reported
    // to the error sink.
    void DispatchCommand(Vl2::Command& command);
    void HandleObserverCommand(Vl2::Command& command, int type);
    void HandleSequenceJsonCommand(const Vl2::Command& command, int type);
    void HandleCommand(Vl2::Command& command);

    // A built command that its channel refused (too large for its envelope,
    // the session gone): reported to the error sink as a dropped send.
    void ReportRefusedSend(const Vl2::Command& command) const;

protected:
    // Builds the command and gives it to handOver; a command that cannot be
    // built or handed over is dropped and reported to the error sink.
    template <class HandOver>
    void BuildAndHandOver(const luabridge::LuaRef& table, HandOver&& handOver)
    {
        try
        {
            handOver(GetCommandFromLuaTable(table));
        }
        catch (const CommandNestingError&)
        {
            throw;
        }
        catch (...) // the owner's send may throw whatever its channel throws; a send has no outcome to return
        {
            ReportSendFailure();
        }
    }

    // Reports the exception being handled as a dropped send; inside a catch block only.
    void ReportSendFailure() const;
    void ReportSendFailure(const std::string& reason) const;

private:
    Vl2::Command Build(const luabridge::LuaRef& table, int depth) const;

    const std::string m_name;
    const std::string m_buildFunction;
    mutable Orrin::CheckedLock<std::mutex> m_mutex;
    luabridge::LuaRef m_callback; // the plain callback's table
    Orrin::Guarded<std::map<int, luabridge::LuaRef>> m_observers{m_mutex};
    Orrin::Guarded<std::map<int, luabridge::LuaRef>> m_sequences{m_mutex};
    Orrin::Guarded<std::set<int>> m_removedTypes{m_mutex};
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};

// The processor of one owner. The owner gives the function name of its build
// failures (ProcessorFunction) and takes the commands the script sends
// (HandOverCommand).
template <class Owner>
class CommandProcessor : public CommandProcessorCore
{
public:
    CommandProcessor(std::string name, Owner* owner)
        : CommandProcessorCore(std::move(name), Owner::ProcessorFunction), m_owner(owner)
    {}

    void SendCommand(const luabridge::LuaRef& table)
    {
        Owner* owner = nullptr;
        {
            std::lock_guard lock(m_ownerMutex);
            owner = m_owner;
        }
        if (owner)
            BuildAndHandOver(table, [owner](const Vl2::Command& command) { owner->HandOverCommand(command); });
    }

private:
    std::mutex m_ownerMutex;
    Owner* const m_owner;
};
}
