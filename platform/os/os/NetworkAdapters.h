#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os
{
struct NetworkAdapter
{
    std::string name;
    std::vector<std::uint8_t> physicalAddress; // empty when the adapter has none
    std::vector<std::string> addresses;        // IPv4 and IPv6 addresses as text
};

// The machine's network adapters in the order the system lists them, without
// the loopback adapter; empty when they cannot be read.
std::vector<NetworkAdapter> GetNetworkAdapters();
}
