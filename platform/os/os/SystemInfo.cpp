/*
 * Total RAM from sysinfo: totalram counts units of mem_unit bytes, so their product is bytes; 0
 * when sysinfo fails.
 */
#include "os/SystemInfo.h"

#include <sys/sysinfo.h>

namespace os
{
std::uint64_t GetTotalPhysicalMemory()
{
    struct sysinfo info
    {};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}
}
