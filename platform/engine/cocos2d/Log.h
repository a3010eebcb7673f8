#pragma once

#include <functional>
#include <string>

namespace cocos2d
{
// Writes one printf-formatted line to the engine log (the debugger output).
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the engine tells of what a caller asked of it and did not get (a
// name refused, an archive that cannot be extracted): `place` is the engine's
// function, and `text` shows the caller's names as os::PrintableName does.
// Scripts can ask for such things in a loop, so the program above the engine
// installs its own bounded trace here; with none installed, each goes to the
// engine log as "<place>: <text>".
using RefusalSink = std::function<void(const std::string& place, const std::string& text)>;

// Replaces the sink and returns the previous one; an empty one restores the
// engine log. Any thread.
RefusalSink setRefusalSink(RefusalSink sink);

// To the sink. Any thread; the sink is called outside the engine's lock.
void logRefusal(const std::string& place, const std::string& text);
}
