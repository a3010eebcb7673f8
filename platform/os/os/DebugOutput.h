#pragma once

#include <functional>
#include <string_view>

// The debugger output channel of the operating system. Windows has one such
// channel per machine; here it is one process-wide sink that writes to stderr
// through its line writer (LineWriter.h: a line goes whole or not at all, and
// a reader that stops reading holds no one) unless a test or tool replaces it.
namespace os
{
using DebugOutputSink = std::function<void(std::string_view text)>;

// Writes a text to the current sink: whole lines, each with its line end, in
// one call, so that another thread's line never lands inside one.
// Thread-safe; never throws.
void OutputDebugString(std::string_view text) noexcept;

// Replaces the sink and returns the previous one. An empty sink restores stderr.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);
}
