#include "os/StopRequest.h"

#include <atomic>
#include <csignal>

namespace os
{
namespace
{
// Set in a signal handler, read by any thread.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int)
{
    g_stopRequested.store(true, std::memory_order_relaxed);
}
}

void CatchStopSignals(std::initializer_list<int> signals)
{
    struct sigaction action
    {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals)
        ::sigaction(signal, &action, nullptr);
}

void ReleaseStopSignals(std::initializer_list<int> signals)
{
    for (const int signal : signals)
        std::signal(signal, SIG_DFL);
}

bool StopRequested()
{
    return g_stopRequested.load(std::memory_order_relaxed);
}
}
