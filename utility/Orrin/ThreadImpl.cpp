#include "Orrin/ThreadImpl.h"

#include <mutex>

#include <boost/thread/thread_only.hpp>

#include "Orrin/ExceptionCatcher.h"
#include "Orrin/FaultReport.h"
#include "Orrin/Thread.h"
#include "Orrin/ThreadStatus.h"
#include "Orrin/Trace.h"

namespace Orrin
{
namespace
{
thread_local std::shared_ptr<ThreadStatusImpl> t_status;
thread_local const ThreadImpl* t_current = nullptr;
}

namespace Detail
{
ThreadStatusImpl* CurrentThreadStatus()
{
    return t_status.get();
}

const ThreadImpl* CurrentThread()
{
    return t_current;
}
}

void ThreadImpl::Start(const std::string& name, ThreadParams params)
{
    m_name = name;
    m_params = std::move(params);
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_hasStarted = true;
    }
    m_thread = boost::thread([self = shared_from_this()]() mutable {
        self->Run();
        {
            std::lock_guard<std::mutex> lock(self->m_endLock);
            self->m_ended = true;
        }
        self->m_endCondition.notify_all();
        // When this is the last reference the object ends here, on its own thread.
        self.reset();
    });
    m_started.Wait();
}

ThreadImpl::~ThreadImpl()
{
    // The running thread holds this object until its body has returned, so
    // on any other thread only the thread's own exit is left: wait for it
    // rather than detach from a thread that is tearing itself down. The
    // thread that lets go of itself detaches.
    if (m_thread.joinable() && m_thread.get_id() != boost::this_thread::get_id())
    {
        boost::this_thread::disable_interruption noInterruption;
        m_thread.join();
    }
}

void ThreadImpl::RequestStop()
{
    m_stopRequested = true;
    m_wake.Set();
}

void ThreadImpl::Wake()
{
    m_wake.Set();
}

void ThreadImpl::Interrupt()
{
    m_thread.interrupt();
}

bool ThreadImpl::TimedJoin(std::uint32_t ms)
{
    {
        std::unique_lock<std::mutex> lock(m_endLock);
        if (!m_endCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended || !m_hasStarted; }))
            return false;
    }
    // The body has returned and only the thread's own exit is left: join it
    // now, so that a thread whose owner is never destroyed is not left
    // unjoined at process exit.
    std::lock_guard<std::mutex> join(m_joinLock);
    if (m_thread.joinable() && m_thread.get_id() != boost::this_thread::get_id())
    {
        boost::this_thread::disable_interruption noInterruption;
        m_thread.join();
    }
    return true;
}

std::shared_ptr<ThreadStatusImpl> ThreadImpl::GetStatus() const
{
    return m_status;
}

void ThreadImpl::TraceWithName(int level, const char* header, const char* function, const char* text) const
{
    std::lock_guard lock(Trace::GetMutex());
    if (3 == level)
        Trace::WriteWarning(header, function, text);
    else
        Trace::WriteInfo(header, function, text);
    Trace::WriteInfo("  thread name: %s", m_name);
}

void ThreadImpl::Run()
{
    Detail::PrepareFaultReports();
    m_state = TS_RUNNING;
    m_threadId = ThisThread::GetCurrentThreadId();
    m_status = std::make_shared<ThreadStatusImpl>(m_threadId.load(), m_name);
    t_status = m_status;
    t_current = this;
    ThreadManager::Instance().Register(m_status);
    m_started.Set();

    std::int32_t result = 0;
    for (;;)
    {
        if (1 == result)
        {
            std::int32_t running = TS_RUNNING;
            m_state.compare_exchange_strong(running, TS_FINISHED);
            break;
        }
        if (m_stopRequested)
        {
            m_state = TS_STOPPED;
            break;
        }
        std::int32_t cycleResult = 0;
        ExceptionCatcher catcher([&] { cycleResult = DoRun(); });
        if (!catcher.IsCaught())
        {
            result = cycleResult;
            continue;
        }
        if (m_params.exitOnException)
        {
            TraceWithName(
                3, "WARNING: %s - %s", "Orrin::ThreadImpl::Run", "Thread exits because an exception is thrown");
            m_state = TS_EXCEPTION;
            break;
        }
        TraceWithName(3, "WARNING: %s - %s", "Orrin::ThreadImpl::Run", "Thread throws an exception and is ignored");
        try
        {
            WaitInterval();
        }
        catch (const boost::thread_interrupted&)
        {
            m_state = TS_INTERRUPTED;
            TraceWithName(2, "INFO: %s - %s", "Orrin::ThreadImpl::Run", "Thead is interrupted and would exit.");
            break;
        }
        result = 0;
    }

    try
    {
        ThreadManager::Instance().Unregister(m_status);
    }
    catch (...)
    {
        // The registry is gone at process exit; nothing is left to tell.
    }
    t_status.reset();
    t_current = nullptr;

    // The handler is dropped afterwards: it may hold its owner (a thread group
    // that holds this thread), and keeping it would keep both alive.
    auto stopHandler = std::move(m_params.stopHandler);
    m_params = {};
    if (stopHandler)
    {
        ExceptionCatcher catcher([&] { stopHandler(shared_from_this()); });
        if (catcher.IsCaught())
            TraceWithName(3, "WARNING: %s - %s", "Orrin::ThreadImpl::Run", "Stop handler throws");
    }
}

std::int32_t ThreadImpl::DoRun()
{
    try
    {
        const std::int32_t result = m_params.work();
        if (!m_stopRequested)
            WaitInterval();
        return result;
    }
    catch (const boost::thread_interrupted&)
    {
        m_state = TS_INTERRUPTED;
        TraceWithName(2, "INFO: %s - %s", "Orrin::ThreadImpl::DoRun", "Thead is interrupted and would exit.");
        return 1;
    }
}

void ThreadImpl::WaitInterval()
{
    if (0 != m_params.interval)
    {
        m_wake.TimedWait(m_params.interval);
        return;
    }
    boost::this_thread::interruption_point();
    boost::this_thread::yield();
}
}
