#include "os/StopRequest.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace os
{
namespace
{
// Set in a signal handler, read by any thread.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Made once, before the first handler can run; never closed.
int g_notice = -1;

// What the program was started with, for the signals a stop may come by;
// set at the first CatchStopSignals, on the main thread before any other.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_started[NSIG];
bool g_looked = false;

extern "C" void OnStopSignal(int)
{
    g_stopRequested.store(true, std::memory_order_relaxed);
    const int error = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_notice, &one, sizeof one);
    errno = error;
}

void LookAtTheStart()
{
    if (g_looked)
        return;
    g_looked = true;
    for (const int signal : kStopSignals)
        ::sigaction(signal, nullptr, &g_started[signal]);
    g_notice = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

bool IsStopSignal(int signal)
{
    for (const int each : kStopSignals)
        if (each == signal)
            return true;
    return false;
}
}

void CatchStopSignals(std::initializer_list<int> signals)
{
    LookAtTheStart();
    struct sigaction action
    {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals)
        if (!StartedIgnoring(signal))
            ::sigaction(signal, &action, nullptr);
}

void ReleaseStopSignals(std::initializer_list<int> signals)
{
    for (const int signal : signals)
    {
        if (g_looked && IsStopSignal(signal))
            ::sigaction(signal, &g_started[signal], nullptr);
        else
            std::signal(signal, SIG_DFL);
    }
}

bool StopRequested()
{
    return g_stopRequested.load(std::memory_order_relaxed);
}

int StopNotice()
{
    return g_notice;
}

bool StartedIgnoring(int signal)
{
    return g_looked && IsStopSignal(signal) && g_started[signal].sa_handler == SIG_IGN;
}
}
