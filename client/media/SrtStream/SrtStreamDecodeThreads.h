#pragma once

#include "SrtStream/SrtStreamDecodeSession.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace Selvane
{
// Starts a decode thread on the session; it is counted until its last
// reference to the session is gone. Throws what std::thread throws.
std::unique_ptr<std::thread> StartDecodeThread(std::shared_ptr<SrtStreamDecodeSession> session,
    const SrtStreamPlaybackOptions& options, const std::string& url, SrtStreamDecoder decoder);

// Asks every running decode thread to stop and waits for them up to the
// limit; true when none is left. The application calls it before teardown.
bool StopDecodeThreads(std::chrono::milliseconds limit);

int LiveDecodeThreadCount();
}
