#pragma once

#include "os/ReplacingFile.h"

#include <string>
#include <string_view>

namespace archive
{
// The suffixes of the pieces an extraction makes in its target, named by
// os::TemporaryName so that a later run can tell a killed extraction's pieces
// by their dead writer.
// A file on its way to its place.
inline constexpr std::string_view kNewPieceSuffix = ".new";
// Another name of the file it replaces, kept until the extraction's end.
inline constexpr std::string_view kOldPieceSuffix = ".old";
// The hidden folder an extraction unpacks into before it moves anything.
inline constexpr std::string_view kStagingSuffix = ".staging";

// Removes what extractions that were killed before their end left in
// `folder` and below (links are not followed): their staging folders and the
// pieces beside files. A file that a killed extraction had moved aside, and
// whose place is empty, gets its name back instead. Pieces of extractions
// still running stay.
void RemoveExtractionLeftovers(const std::string& folder);

// The same for one leftover that os::FindLeftoversBelow found, for a caller
// that looks for pieces of its own in the same walk; false, with nothing
// done, when the piece is no extraction's.
bool RemoveExtractionLeftover(const os::Leftover& leftover);

// The same acting through `folder`, the folder the piece lies in, opened by
// the caller: the piece and its target are taken by their names there.
bool RemoveExtractionLeftover(const os::Folder& folder, const os::Leftover& leftover);
}
