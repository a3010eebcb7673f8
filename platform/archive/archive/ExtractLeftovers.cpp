#include "archive/ExtractLeftovers.h"

#include <vector>

namespace archive
{
void RemoveExtractionLeftovers(const std::string& folder)
{
    for (const auto& leftover : os::FindLeftoversBelow(folder, {kNewPieceSuffix, kOldPieceSuffix, kStagingSuffix}))
    {
        bool left = false;
        os::ClearLeftover(leftover, leftover.suffix == kOldPieceSuffix ? os::PieceKind::SetAside
                                                                       : os::PieceKind::Partial, left);
    }
}
}
