#pragma once

#include "Orrin/Format.h"
#include "Orrin/RecursiveTimedMutex.h"
#include "Orrin/Singleton.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The one diagnostic channel of own code: one-line messages with a level, handed
// to the registered listeners whose threshold the level reaches. The prefix
// ("FAIL: ", "WARNING: ", "INFO: ", two blanks for detail lines) is part of the
// text. Multi-line reports hold GetMutex() while they write.
namespace Orrin::Trace
{
enum Level : std::int32_t
{
    LevelNone = 0,    // writes nothing
    LevelVerbose = 1, // call stacks, "VERBOSE: %s - %s"
    LevelInfo = 2,    // detail lines, "INFO: ..."
    LevelWarning = 3, // "WARNING: %s - %s", "FAIL: %s - %s"
    LevelError = 4,   // crash reports only
    LevelOff = 5,     // a threshold no message reaches
};

// A sink. Called under the tracer lock, one message at a time.
class Listener
{
public:
    virtual ~Listener() = default;
    virtual void Write(std::int32_t level, std::string_view message) = 0;

protected:
    std::recursive_mutex m_mutex;
};

// Writes every message it is given, and a line feed, to the debugger output.
class DebuggerListener : public Listener
{
public:
    void Write(std::int32_t level, std::string_view message) override;
};

struct OnceTag
{
    std::string file;
    std::int32_t line;

    // by line first, then by the file's bytes
    bool operator<(const OnceTag& other) const { return line != other.line ? line < other.line : file < other.file; }
};

class TraceManager : public Singleton<TraceManager, 0x80000003>
{
public:
    static constexpr std::chrono::milliseconds DefaultLockWait{10000};

    // A write waits this long for the tracer lock before it drops its message
    // to the debugger output as a suspected deadlock. Tests shorten it.
    void SetLockWait(std::chrono::milliseconds wait);

    void Write(std::int32_t level, std::string_view message);
    // Hands the message to the listeners without taking the tracer lock: only
    // for a crash report whose process ends next and that could not take it.
    void WriteUnlocked(std::int32_t level, std::string_view message);

    // The manager owns the listener from now on.
    void AddListener(std::unique_ptr<Listener> listener, std::int32_t threshold);
    // Unlinks the first entry of the listener and hands it back; empty when it
    // was not registered.
    std::unique_ptr<Listener> RemoveListener(Listener* listener);

    RecursiveTimedMutex& GetMutex() { return m_lock; }
    bool IsFirstTime(std::string_view file, std::int32_t line);

private:
    friend class Singleton<TraceManager, 0x80000003>;
    TraceManager();
    ~TraceManager();

    struct Entry
    {
        Listener* listener;
        std::unique_ptr<Listener> owned; // empty for the built-in listener
        std::int32_t threshold;
    };

    DebuggerListener m_debuggerListener;
    std::vector<Entry> m_listeners;
    RecursiveTimedMutex m_lock;
    std::atomic<std::chrono::milliseconds::rep> m_lockWait{DefaultLockWait.count()};
    std::set<OnceTag> m_onceTags;
    std::recursive_mutex m_onceMutex;
};

// Level 0 writes nothing; other levels go to the manager unchanged.
void Write(std::int32_t level, std::string_view message);

// The tracer lock; hold it to keep a header and its detail lines together.
RecursiveTimedMutex& GetMutex();

// True the first time this (file, line) is offered in the life of the process.
bool IsFirstTime(std::string_view file, std::int32_t line);

namespace Detail
{
void WriteFormatted(std::int32_t level, std::string_view format, std::span<const FormatArg> args);
// A builder's failure reaches only the debugger output, never the caller.
void ReportBuildFailure(std::string_view failureText) noexcept;

template <typename... Args>
void Build(std::int32_t level, std::string_view failureText, std::string_view format, const Args&... args) noexcept
{
    try
    {
        const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
        WriteFormatted(level, format, list);
    }
    catch (...)
    {
        ReportBuildFailure(failureText);
    }
}
}

// With one ready text: written as it is. With a format and arguments: formatted
// first; the formatted forms never throw.
void WriteVerbose(std::string_view message);
void WriteInfo(std::string_view message);
void WriteWarning(std::string_view message);
void WriteError(std::string_view message);

template <typename... Args>
requires(sizeof...(Args) > 0) void WriteVerbose(std::string_view format, const Args&... args) noexcept
{
    Detail::Build(LevelVerbose, "Trace::WriteVerbose( ... ) throws", format, args...);
}

template <typename... Args>
requires(sizeof...(Args) > 0) void WriteInfo(std::string_view format, const Args&... args) noexcept
{
    Detail::Build(LevelInfo, "Trace::WriteInfo( ... ) throws", format, args...);
}

template <typename... Args>
requires(sizeof...(Args) > 0) void WriteWarning(std::string_view format, const Args&... args) noexcept
{
    Detail::Build(LevelWarning, "Trace::WriteWarning( ... ) throws", format, args...);
}

template <typename... Args>
requires(sizeof...(Args) > 0) void WriteError(std::string_view format, const Args&... args) noexcept
{
    Detail::Build(LevelError, "Trace::WriteError( ... ) throws", format, args...);
}
}
