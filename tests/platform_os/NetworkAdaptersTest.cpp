/*
 * Checks that each listed adapter has a name, none is the loopback lo, and each hardware address
 * holds at most 8 bytes.
 */
#include "os/NetworkAdapters.h"

#include <gtest/gtest.h>

namespace
{
TEST(NetworkAdaptersTest, ListsNamedAdaptersWithoutLoopback)
{
    for (const auto& adapter : os::GetNetworkAdapters())
    {
        EXPECT_FALSE(adapter.name.empty());
        EXPECT_NE("lo", adapter.name);
        EXPECT_LE(adapter.physicalAddress.size(), 8u);
    }
}
}
