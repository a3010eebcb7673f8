#pragma once

#include "os/StoppedRuns.h"

#include <string>
#include <string_view>

namespace archive
{
// The suffixes of the pieces an extraction makes in its target, named by
// os::TemporaryName so that a later run can tell a killed extraction's pieces
// by their dead writer (os/RunPieces.h lists them with every other piece).
// A file on its way to its place.
using os::kNewPieceSuffix;
// Another name of the file it replaces, kept until the extraction's end
// (os::SetAsideName).
using os::kOldPieceSuffix;
// The hidden folder an extraction unpacks into before it moves anything,
// made for os::kStagingName.
using os::kStagingSuffix;

// Removes what extractions that were killed before their end left in
// `folder` and below (links are not followed): their staging folders and the
// pieces beside files. A file that a killed extraction had set aside, and
// whose place is empty, gets its name back instead. Pieces of extractions
// still running stay.
void RemoveExtractionLeftovers(const std::string& folder);
}
