/*
 * Clears each unpack piece that os::LeftoversBelow finds below the given folder.
 */
#include "archive/ExtractLeftovers.h"

#include <vector>

namespace archive
{
void RemoveExtractionLeftovers(const std::string& folder)
{
    for (const auto& leftover : os::LeftoversBelow(folder, os::kUnpackPieces))
    {
        bool left = false;
        os::ClearLeftover(leftover, left);
    }
}
}
