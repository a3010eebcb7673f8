/*
 * Routes leveled text messages to registered listeners. TraceManager keeps entries of a listener
 * pointer, optional ownership and a threshold, guarded by a recursive timed lock. Write waits a
 * bounded time for that lock and then offers the message to each entry whose threshold the level
 * reaches, disabling a listener that throws. The free functions forward to the singleton, and the
 * formatted forms build their text through FormatList. IsFirstTime remembers (file, line) pairs
 * under its own mutex.
 */
#include "Orrin/Trace.h"

#include "os/DebugOutput.h"

#include <algorithm>
#include <string>

namespace Orrin::Trace
{
void DebuggerListener::Write(std::int32_t, std::string_view message)
{
    // The message and its line end in one write: another thread's line
    // never lands between them.
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message).push_back('\n');
    std::lock_guard lock(m_mutex);
    // The listener's own recursive mutex serialises output from this listener even when it is
    // called through WriteUnlocked.
    os::OutputDebugString(line);
}

TraceManager::TraceManager()
{
    // built in, but above every level: nothing reaches the debugger output
    // unless a listener is added
    m_listeners.push_back(Entry{&m_debuggerListener, nullptr, LevelOff});
}

TraceManager::~TraceManager()
{
    // the built-in listener goes first; the owned ones go with the list
    std::erase_if(m_listeners, [this](const Entry& entry) { return entry.listener == &m_debuggerListener; });
}

void TraceManager::SetLockWait(std::chrono::milliseconds wait)
{
    // Read on every Write, so the new wait applies from the next write on.
    m_lockWait.store(wait.count());
}

void TraceManager::Write(std::int32_t level, std::string_view message)
{
    // The lock is recursive, so a thread already holding GetMutex() for a multi-line report can
    // still write its lines.
    std::unique_lock lock(m_lock, std::chrono::milliseconds(m_lockWait.load()));
    if (!lock.owns_lock())
    {
        // The dropped message reaches only the debugger output, never the listeners.
        os::OutputDebugString("[FATAL ERROR] The tracer is locked for too long. Deadlock suspected. Discard message: " +
                              std::string(message) + "\n");
        return;
    }
    WriteUnlocked(level, message);
}

void TraceManager::WriteUnlocked(std::int32_t level, std::string_view message)
{
    // by index: a listener may trace again from inside its Write
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
    {
        // A threshold of LevelWarning (3) takes levels 3 and 4 and skips info (2); LevelOff (5) is
        // above LevelError, so that entry gets nothing.
        if (level < m_listeners[i].threshold)
            continue;
        try
        {
            m_listeners[i].listener->Write(level, message);
        }
        catch (...)
        {
            // The failing listener stays registered but gets no further message; the remaining
            // listeners still receive this one.
            m_listeners[i].threshold = LevelOff;
            os::OutputDebugString("[FATAL ERROR] A trace listener failed when writing and disabled\n");
        }
    }
}

void TraceManager::AddListener(std::unique_ptr<Listener> listener, std::int32_t threshold)
{
    std::lock_guard lock(m_lock);
    // The raw pointer is taken before the move empties the unique pointer.
    Listener* raw = listener.get();
    m_listeners.push_back(Entry{raw, std::move(listener), threshold});
}

std::unique_ptr<Listener> TraceManager::RemoveListener(Listener* listener)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
    {
        if (it->listener == listener)
        {
            std::unique_ptr<Listener> owned = std::move(it->owned);
            m_listeners.erase(it);
            return owned;
        }
    }
    // An unknown listener is reported to the debugger output and answers null.
    os::OutputDebugString("[FATAL ERROR] Want to remove a trace listener but not found\n");
    return nullptr;
}

bool TraceManager::IsFirstTime(std::string_view file, std::int32_t line)
{
    std::lock_guard lock(m_onceMutex);
    // The insert succeeds only for a new tag: the same file and line offered twice answer true,
    // then false.
    return m_onceTags.insert(OnceTag{std::string(file), line}).second;
}

void Write(std::int32_t level, std::string_view message)
{
    // LevelNone is dropped before the manager or its lock is touched.
    if (level != LevelNone)
        Trace::TraceManager::Instance().Write(level, message);
}

RecursiveTimedMutex& GetMutex()
{
    return TraceManager::Instance().GetMutex();
}

bool IsFirstTime(std::string_view file, std::int32_t line)
{
    return TraceManager::Instance().IsFirstTime(file, line);
}

void WriteVerbose(std::string_view message)
{
    Write(LevelVerbose, message);
}

void WriteInfo(std::string_view message)
{
    Write(LevelInfo, message);
}

void WriteWarning(std::string_view message)
{
    Write(LevelWarning, message);
}

void WriteError(std::string_view message)
{
    Write(LevelError, message);
}

namespace Detail
{
void WriteFormatted(std::int32_t level, std::string_view format, std::span<const FormatArg> args)
{
    // FormatList may throw; Build catches it and reports through ReportBuildFailure.
    Write(level, FormatList(format, args));
}

void ReportBuildFailure(std::string_view failureText) noexcept
{
    try
    {
        // Building this string allocates and can throw, for example when memory runs out.
        os::OutputDebugString(std::string(failureText) + "\n");
    }
    catch (...)
    {
        // No memory for the line: as much of it as a line of the stack holds.
        char line[256];
        // A 300-character text becomes its first 255 characters plus the line feed.
        const std::size_t size = std::min(failureText.size(), sizeof line - 1);
        failureText.copy(line, size);
        line[size] = '\n';
        os::OutputDebugString(std::string_view(line, size + 1));
    }
}
}
}
