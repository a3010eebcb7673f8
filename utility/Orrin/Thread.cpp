/*
 * Thread is a handle over a shared ThreadImpl: Start wraps an Executable into the work of
 * ThreadParams, the other members pass straight through, and the destructor escalates from a stop
 * request to an interrupt when the thread still runs. ThisThread gives the calling thread's id, an
 * interruptible sleep and activity timing in the current thread status, which ThreadActivityScope
 * pairs by scope.
 */
#include "Orrin/Thread.h"

#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/thread/thread_only.hpp>

#include "Orrin/ThreadImpl.h"
#include "Orrin/ThreadStatus.h"
#include "Orrin/Trace.h"

namespace Orrin
{
namespace Detail
{
ThreadStatusImpl* CurrentThreadStatus();
}

Thread::Thread() : m_impl(std::make_shared<ThreadImpl>())
{}

Thread::~Thread()
{
    if (TS_RUNNING != m_impl->GetState())
        return;
    {
        // The trace mutex keeps the warning and its name line together among other threads'
        // output.
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadImpl::~ThreadImpl", "Destroy a thread before it exited");
        Trace::WriteInfo("  thread name: %s", m_impl->GetName());
    }
    m_impl->RequestStop();
    // A body that honours the stop request within 1000 ms ends here, without an interrupt.
    if (m_impl->TimedJoin(1000))
        return;
    // Anything the interrupt or the wait throws is only traced, so no exception leaves the
    // destructor.
    try
    {
        m_impl->Interrupt();
        ThisThread::Sleep(1000);
    }
    catch (...)
    {
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("WARNING: %s - %s", "Orrin::ThreadImpl::~ThreadImpl", "Interrupt thread failed");
        Trace::WriteInfo("  thread name: %s", m_impl->GetName());
    }
    // The thread, if it still runs, keeps its own state and goes on detached.
}

void Thread::Start(Executable& executable, std::uint32_t intervalMs)
{
    ThreadParams params;
    // The executable is held by reference: the caller must keep it alive for as long as the thread
    // can call it.
    params.work = [&executable] { return executable.Execute(); };
    params.interval = intervalMs;
    m_impl->Start(executable.GetName(), std::move(params));
}

void Thread::Start(std::shared_ptr<Executable> executable, std::uint32_t intervalMs)
{
    // The name is read before the pointer is moved into the work.
    const std::string name = executable->GetName();
    ThreadParams params;
    params.work = [executable = std::move(executable)] { return executable->Execute(); };
    params.interval = intervalMs;
    m_impl->Start(name, std::move(params));
}

void Thread::RequestStop()
{
    m_impl->RequestStop();
}

void Thread::Wake()
{
    m_impl->Wake();
}

void Thread::Interrupt()
{
    m_impl->Interrupt();
}

bool Thread::TimedJoin(std::uint32_t ms)
{
    return m_impl->TimedJoin(ms);
}

bool Thread::IsRunning() const
{
    return TS_RUNNING == m_impl->GetState();
}

bool Thread::IsStopRequested() const
{
    return m_impl->IsStopRequested();
}

std::uint32_t Thread::GetId() const
{
    return m_impl->GetId();
}

std::string Thread::GetName() const
{
    return m_impl->GetName();
}

namespace ThisThread
{
std::uint32_t GetCurrentThreadId()
{
    // thread_local makes the gettid system call once per thread and reuses its answer.
    thread_local const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

void Sleep(std::uint32_t ms)
{
    boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
}

void BeginActivity(const std::string& name)
{
    if (ThreadStatusImpl* status = Detail::CurrentThreadStatus())
        status->BeginActivity(name);
}

void EndActivity(const std::string& name)
{
    if (ThreadStatusImpl* status = Detail::CurrentThreadStatus())
        status->EndActivity(name);
}
}

ThreadActivityScope::ThreadActivityScope(std::string name) : m_name(std::move(name))
{
    ThisThread::BeginActivity(m_name);
}

ThreadActivityScope::~ThreadActivityScope()
{
    ThisThread::EndActivity(m_name);
}
}
