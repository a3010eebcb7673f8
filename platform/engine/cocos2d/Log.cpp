/*
 * Sends printf-formatted engine log lines and refusal reports to the debugger output. log measures
 * the formatted text first, then fills a string of exactly that length. Refusal reports go to a
 * sink that any thread may swap, guarded by one mutex.
 */
#include "cocos2d/Log.h"

#include "os/DebugOutput.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace cocos2d
{
namespace
{
std::mutex g_refusalLock;
RefusalSink g_refusalSink;
}

void log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // A null buffer of size zero makes vsnprintf return only the length. It reads the arguments
    // through a copy, because a va_list can be walked just once.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length (a formatting error) leaves the text empty, so only the newline is logged.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    text += '\n';
    os::OutputDebugString(text);
}

RefusalSink setRefusalSink(RefusalSink sink)
{
    std::lock_guard lock(g_refusalLock);
    // Hands back the old sink, so a caller can put it back later.
    return std::exchange(g_refusalSink, std::move(sink));
}

void logRefusal(const std::string& place, const std::string& text)
{
    // The sink is copied under the lock and then called outside it, so a sink may itself call
    // setRefusalSink without deadlocking.
    RefusalSink sink;
    {
        std::lock_guard lock(g_refusalLock);
        sink = g_refusalSink;
    }
    if (sink)
        sink(place, text);
    else
        os::OutputDebugString(place + ": " + text + "\n");
}
}
