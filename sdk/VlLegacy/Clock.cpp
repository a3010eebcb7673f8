/*
 * Supplies the process tick count, read anew at each call.
 */
#include "VlLegacy/Clock.h"

#include "Orrin/TickCount.h"

namespace VlLegacy
{
Clock DefaultClock()
{
    return [] { return Orrin::TickCountManager::Instance().GetTickCount(); };
}
}
