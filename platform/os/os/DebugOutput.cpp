#include "os/DebugOutput.h"

#include "os/LineWriter.h"

#include <mutex>

namespace os
{
namespace
{
// Recursive: a fault report, written from the signal handler, may interrupt
// this very thread in the middle of a write and must not wait for itself.
std::recursive_mutex& SinkMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

DebugOutputSink& Sink()
{
    static DebugOutputSink sink;
    return sink;
}
}

void OutputDebugString(std::string_view text) noexcept
{
    std::lock_guard lock(SinkMutex());
    try
    {
        if (Sink())
        {
            Sink()(text);
            return;
        }
    }
    catch (...)
    {
        // a failing sink must not take the caller down; fall back to stderr
    }
    StandardError().Write(text);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard lock(SinkMutex());
    DebugOutputSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}
}
