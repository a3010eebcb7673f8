#include "Orrin/WorkerThread.h"

#include "Orrin/Trace.h"

namespace Orrin
{
WorkerThread::~WorkerThread()
{
    // Stop the thread while this object is still whole: it calls Execute.
    m_thread.reset();
}

void WorkerThread::Start( const std::string& name, std::uint32_t intervalMs )
{
    m_name = name;
    m_thread->Start( *this, intervalMs );
}

void WorkerThread::Post( std::function< void() > function, std::string name )
{
    {
        std::lock_guard< std::mutex > lock( m_lock );
        m_queue.push_back( Work{ std::move( function ), std::move( name ) } );
    }
    m_thread->Wake();
}

std::int32_t WorkerThread::Execute()
{
    std::unique_lock< std::mutex > lock( m_lock );
    while( !m_queue.empty() && !m_thread->IsStopRequested() )
    {
        Work work = std::move( m_queue.front() );
        m_queue.pop_front();
        lock.unlock();
        try
        {
            if( !work.function )
                throw std::bad_function_call();
            work.function();
        }
        catch( ... )
        {
            std::lock_guard traceLock( Trace::GetMutex() );
            Trace::WriteWarning( "WARNING: %s - %s", "Orrin::WorkerThread::Execute", "Work function thrown" );
            Trace::WriteInfo( "  threadName: %s, workName: %s", m_name, work.name );
            throw;
        }
        lock.lock();
    }
    return 0;
}
}
