#pragma once

#include "os/StoppedRuns.h"

#include <array>
#include <string>
#include <string_view>

namespace archive
{
// The suffixes of the pieces an extraction makes in its target, named by
// os::TemporaryName so that a later run can tell a killed extraction's pieces
// by their dead writer.
// A file on its way to its place.
inline constexpr std::string_view kNewPieceSuffix = ".new";
// Another name of the file it replaces, kept until the extraction's end
// (os::SetAsideName).
inline constexpr std::string_view kOldPieceSuffix = ".old";
// The hidden folder an extraction unpacks into before it moves anything.
inline constexpr std::string_view kStagingSuffix = ".staging";

// The same, with what a clean-up does with each (os/StoppedRuns.h).
inline constexpr std::array<os::PieceSuffix, 3> kExtractionPieces{{{kNewPieceSuffix, os::PieceKind::Partial},
    {kOldPieceSuffix, os::PieceKind::SetAside}, {kStagingSuffix, os::PieceKind::Partial}}};

// Removes what extractions that were killed before their end left in
// `folder` and below (links are not followed): their staging folders and the
// pieces beside files. A file that a killed extraction had set aside, and
// whose place is empty, gets its name back instead. Pieces of extractions
// still running stay.
void RemoveExtractionLeftovers(const std::string& folder);
}
