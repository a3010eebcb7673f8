/*
 * Checks that asking for the address texts brings up the process's shared Asio service thread. It
 * also checks that a locally built IoServiceManager adds one more service thread, which its
 * destructor stops within five seconds without a shutdown timeout being traced.
 */
#include "Orrin/IoServiceManager.h"

#include <chrono>

#include <gtest/gtest.h>

#include "TestSupport/TraceCapture.h"
#include "ThreadTestSupport.h"

namespace
{
using namespace std::chrono_literals;

TEST(IoServiceManagerTest, AddressTextsBringTheServiceThreadUp)
{
    EXPECT_EQ("127.0.0.1", Orrin::Asio::LocalhostAddressText());
    EXPECT_EQ("0.0.0.0", Orrin::Asio::AnyAddressText());
    EXPECT_EQ(1u, CountStatuses("Asio::IoServiceManager::DoRun 0"));
}

TEST(IoServiceManagerTest, DestructionStopsTheServiceWithinTheShutdown)
{
    TestSupport::TraceCapture capture;
    // The process's own service may run already, when an earlier test used it.
    const auto running = CountStatuses("Asio::IoServiceManager::DoRun 0");
    const auto begin = std::chrono::steady_clock::now();
    {
        Orrin::Asio::IoServiceManager manager;
        EXPECT_EQ(running + 1, CountStatuses("Asio::IoServiceManager::DoRun 0"));
    }
    // Destruction must finish well under five seconds, and the trace must show no ThreadGroup
    // shutdown timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(running, CountStatuses("Asio::IoServiceManager::DoRun 0"));
    EXPECT_FALSE(capture.HasLine("ThreadGroup::Shutdown() timeout"));
}
}
