/*
 * Owns an io_context whose run loop executes on a thread of its ThreadGroup, started by DoRun from
 * the constructor. The work guard keeps run from returning while no work is queued. The destructor
 * stops the context before shutting the group down.
 */
#include "Orrin/IoServiceManager.h"

#include <atomic>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "Orrin/Format.h"
#include "Orrin/Singleton.h"
#include "Orrin/ThreadGroup.h"

namespace Orrin::Asio
{
struct IoServiceManager::Impl
{
    boost::asio::io_context service;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{service.get_executor()};
    ThreadGroup group{"Orrin::Asio::IoServiceManager::IoServiceManager"};
    std::atomic<unsigned> threadCounter{0};
};

IoServiceManager& IoServiceManager::Instance()
{
    return Singleton<IoServiceManager, 0x80000002>::Instance();
}

IoServiceManager::IoServiceManager() : m_impl(std::make_unique<Impl>())
{
    DoRun();
}

IoServiceManager::~IoServiceManager()
{
    m_impl->service.stop();
    m_impl->group.Shutdown(10000);
}

void IoServiceManager::DoRun()
{
    const std::string name = Format("Asio::IoServiceManager::DoRun %u", m_impl->threadCounter.load());
    // The thread captures the Impl pointer, which lives as long as the manager. The counter
    // numbers the thread names, starting at 0.
    m_impl->group.CreateThread(name, [impl = m_impl.get()] { impl->service.run(); });
    ++m_impl->threadCounter;
}

std::string AnyAddressText()
{
    // Builds the manager, and with it its thread, on first use.
    IoServiceManager::Instance();
    return boost::asio::ip::address_v4::any().to_string();
}

std::string LocalhostAddressText()
{
    IoServiceManager::Instance();
    return boost::asio::ip::address_v4::loopback().to_string();
}
}
