#pragma once

#include <functional>
#include <string_view>

// The debugger output channel of the operating system. Windows has one such
// channel per machine; here it is one process-wide sink that writes to stderr
// (LineWriter.h: a reader that stops reading holds no one) unless a test or
// tool replaces it.
namespace os
{
using DebugOutputSink = std::function<void(std::string_view text)>;

// Writes a text to the current sink. Thread-safe; never throws.
void OutputDebugString(std::string_view text) noexcept;

// Replaces the sink and returns the previous one. An empty sink restores stderr.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);
}
