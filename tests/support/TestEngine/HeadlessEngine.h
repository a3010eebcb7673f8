#pragma once

#include "TestSupport/HangBound.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport
{
// The headless engine around one test. It keeps the engine's search paths and
// writable folder; Stop (or the destructor) leaves the engine as the next test
// expects to find it: the framework shut down when one was started (and a
// hand-over asked of it dropped), the director's scene, listeners and
// scheduled functions ended, the autorelease pool drained, the script engine
// and its Lua state gone, the search paths and writable folder as they were.
class HeadlessEngine
{
public:
    HeadlessEngine();
    ~HeadlessEngine();
    HeadlessEngine(const HeadlessEngine&) = delete;
    HeadlessEngine& operator=(const HeadlessEngine&) = delete;

    // Tears down now, at the place in the fixture's own teardown where it must
    // happen; only the first call does anything.
    void Stop();

    // Runs that many frames.
    static void Frames(int count);
    // Runs frames until the condition holds or the time is up (by default
    // when it looks like a hang); false then.
    static bool FramesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangBound);

private:
    bool m_stopped = false;
    std::vector<std::string> m_searchPaths;
    std::string m_writablePath;
};
}
