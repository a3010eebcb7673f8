#include "Orrin/ExceptionCatcher.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <boost/thread/exceptions.hpp>

#include "Orrin/Exception.h"
#include "Orrin/FaultReport.h"
#include "Orrin/Format.h"
#include "Orrin/Trace.h"

namespace Orrin
{
bool ExceptionCatcher::Run(void (*invoke)(void*), void* callable)
{
    Detail::PrepareFaultReports();
    try
    {
        invoke(callable);
        return false;
    }
    catch (const boost::thread_interrupted&)
    {
        throw;
    }
    catch (abi::__forced_unwind&)
    {
        throw; // thread cancellation must unwind
    }
    catch (const Exception& e)
    {
        OnOrrinException(e);
    }
    catch (const std::exception& e)
    {
        OnStdException(e);
    }
    catch (...)
    {
        OnUnknownException();
    }
    return true;
}

void ExceptionCatcher::OnOrrinException(const Exception& e)
{
    std::lock_guard lock(Trace::GetMutex());
    Trace::TraceManager::Instance().Write(4, "\nERROR: Catch an Orrin Exception");
    Trace::WriteInfo("  file: %s, line: %u", e.GetFile(), static_cast<std::uint32_t>(e.GetLine()));
    Trace::WriteInfo("  function: %s", e.GetFunction());
    Trace::WriteInfo("  what: %s", e.GetMessage());
}

void ExceptionCatcher::OnStdException(const std::exception& e)
{
    std::lock_guard lock(Trace::GetMutex());
    Trace::TraceManager::Instance().Write(4, "\nERROR: Catch a std::exception");
    Trace::WriteInfo("  what: %s", e.what());
}

void ExceptionCatcher::OnUnknownException()
{
    Trace::TraceManager::Instance().Write(4, "\nERROR: Catch an unknown exception");
}

namespace
{
constexpr std::array<int, 4> kFaultSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];

// The calling thread's stack, to tell a stack overflow from other faults.
thread_local std::uintptr_t t_stackLow = 0;
thread_local bool t_prepared = false;

bool IsStackOverflow(const void* address)
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    constexpr std::uintptr_t kGuardZone = 256 * 1024;
    return 0 != t_stackLow && a + kGuardZone >= t_stackLow && a < t_stackLow + kGuardZone;
}

std::string SymbolName(void* address)
{
    Dl_info info{};
    if (0 == dladdr(address, &info))
        return "(module not found)";
    if (nullptr == info.dli_sname)
    {
        const auto offset =
            reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        return Format("%s+0x%x", info.dli_fname ? info.dli_fname : "?", static_cast<unsigned>(offset));
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = (0 == status && demangled) ? demangled : info.dli_sname;
    std::free(demangled);
    return name;
}

// The report's lines go straight to the listeners: whether or not the handler
// got the tracer lock, it must not wait for it a second time.
void Report(std::int32_t level, std::string_view text)
{
    Trace::TraceManager::Instance().WriteUnlocked(level, text);
}

// Writes the frames from the fault up to the first frame above the catcher,
// the catcher's own frames folded into one marker line.
void TraceCallStack(const ucontext_t* context)
{
    std::array<void*, 128> frames{};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    const auto faultPc = reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]);
    int first = 0;
    while (first < count && frames[first] != faultPc)
        ++first;
    if (first == count)
        first = 0;

    Report(Trace::LevelVerbose, "< Call Stack begins >");
    bool catcherSeen = false;
    unsigned visited = 0;
    for (int i = first; i < count; ++i)
    {
        ++visited;
        // Return addresses point after the call; look up the call itself.
        void* lookup = (i == first) ? frames[i] : static_cast<char*>(frames[i]) - 1;
        const std::string name = SymbolName(lookup);
        // Template members come with their return type first ("void Orrin::...").
        const std::size_t catcher = name.find("Orrin::ExceptionCatcher");
        if (std::string::npos != catcher && catcher < name.find('('))
        {
            if (!catcherSeen)
                Report(Trace::LevelVerbose, "  (ExceptionCatcher is here)");
            catcherSeen = true;
            continue;
        }
        Report(Trace::LevelVerbose, "  " + name);
        if (catcherSeen)
            break;
    }
    Report(Trace::LevelVerbose, Format("< Call Stack ends : %u >", visited));
}

void Pause(long milliseconds)
{
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// A fault may stop a thread anywhere, even inside the tracer lock's own
// bookkeeping, and another thread may hold the lock for as long as it likes
// (or be stuck holding it). The report takes the lock when it can within about
// a second and is written without it otherwise: the process ends next anyway.
bool TakeTraceLock(RecursiveTimedMutex& lock)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        if (lock.try_lock_without_waiting())
            return true;
        Pause(10);
    }
    return false;
}

void WriteReport(int signal, siginfo_t* info, void* context)
{
    RecursiveTimedMutex& lock = Trace::GetMutex();
    const bool locked = TakeTraceLock(lock);
    try
    {
        if (SIGSEGV == signal || SIGBUS == signal)
        {
            if (IsStackOverflow(info->si_addr))
                Report(Trace::LevelError, "\nERROR: Catch a Stack Overflow");
            else
            {
                Report(Trace::LevelError, "\nERROR: Catch an Access Violation");
                TraceCallStack(static_cast<const ucontext_t*>(context));
            }
        }
        else if (SIGFPE == signal && FPE_INTDIV == info->si_code)
            Report(Trace::LevelError, "\nERROR: Catch a Int Divide By Zero");
        else
            Report(Trace::LevelError, Format("\nERROR: Unknown exception code: 0x%08X", static_cast<unsigned>(signal)));
    }
    catch (...)
    {}
    if (locked)
        lock.unlock();
}

// The longest a report may take before the process ends without it.
constexpr unsigned kReportSeconds = 5;

// One report per process: set by the thread that writes it.
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;

void OnFault(int signal, siginfo_t* info, void* context)
{
    // Whatever happens below, the next delivery goes where it went before us.
    // The fault signals stay blocked while this runs, so a fault inside the
    // report itself ends the process at once instead of coming back here.
    sigaction(signal, &g_previous[signal], nullptr);
    // The report allocates; a fault inside the allocator leaves its lock held
    // by this very thread and the report waits on it for ever. The process
    // ends within a few seconds however far the report got.
    struct sigaction end
    {};
    end.sa_handler = SIG_DFL;
    sigemptyset(&end.sa_mask);
    sigaction(SIGALRM, &end, nullptr);
    alarm(kReportSeconds);
    if (!g_reporting.test_and_set())
        WriteReport(signal, info, context);
    else
        Pause(2000); // another thread is writing the report; the process ends when it is done
    // What comes next (the handler before ours) takes the time it needs.
    alarm(0);
    // A fault re-runs the faulting instruction on return; a sent signal does not.
    if (info->si_code <= 0)
        raise(signal);
}

// The alternate signal stack of one thread, given back when the thread ends.
class AlternateStack
{
public:
    AlternateStack() : m_memory(std::make_unique<char[]>(kSize))
    {
        stack_t stack{};
        stack.ss_sp = m_memory.get();
        stack.ss_size = kSize;
        sigaltstack(&stack, nullptr);
    }
    ~AlternateStack()
    {
        stack_t stack{};
        stack.ss_flags = SS_DISABLE;
        sigaltstack(&stack, nullptr);
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    static constexpr std::size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> m_memory;
};

void InstallHandlers()
{
    struct sigaction action
    {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFaultSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kFaultSignals)
        sigaction(signal, &action, &g_previous[signal]);
    // The first call loads the unwinder, which allocates and takes the loader's
    // lock: better here than inside a handler.
    std::array<void*, 4> frames{};
    backtrace(frames.data(), static_cast<int>(frames.size()));
}
}

namespace Detail
{
void PrepareFaultReports()
{
    if (t_prepared)
        return;
    t_prepared = true;
    static std::once_flag installed;
    std::call_once(installed, &InstallHandlers);

    pthread_attr_t attributes;
    if (0 == pthread_getattr_np(pthread_self(), &attributes))
    {
        void* low = nullptr;
        std::size_t size = 0;
        if (0 == pthread_attr_getstack(&attributes, &low, &size))
            t_stackLow = reinterpret_cast<std::uintptr_t>(low);
        pthread_attr_destroy(&attributes);
    }

    // A stack overflow leaves no room to run the report on the thread's own
    // stack. The alternate stack lives as long as the thread.
    stack_t current{};
    if (0 == sigaltstack(nullptr, &current) && 0 == (current.ss_flags & SS_DISABLE))
        return; // someone (a sanitizer) already gave this thread one
    thread_local AlternateStack alternate;
}
}
}
