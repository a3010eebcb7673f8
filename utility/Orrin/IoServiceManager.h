#pragma once

#include <memory>
#include <string>

namespace Orrin::Asio
{
// Keeps one I/O service running on one library thread for the process.
class IoServiceManager
{
public:
    static IoServiceManager& Instance();

    IoServiceManager();
    // Stops the service and shuts its thread group down (10000 ms).
    ~IoServiceManager();
    IoServiceManager(const IoServiceManager&) = delete;
    IoServiceManager& operator=(const IoServiceManager&) = delete;

    // Starts one more service thread, "Asio::IoServiceManager::DoRun %u".
    void DoRun();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The dotted texts of the addresses "any" (0.0.0.0) and "localhost"
// (127.0.0.1); each brings the manager up first.
std::string AnyAddressText();
std::string LocalhostAddressText();
}
