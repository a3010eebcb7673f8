#pragma once

#include "os/SafePath.h"

#include <functional>
#include <string>
#include <string_view>

namespace Patchwell
{
// Unpacks every entry of a ".zip" archive into the folder `target` the run
// holds open (`shown` in messages), through the tree's one extractor: only
// when all of them were written whole, and every entry lands inside `target`
// (no "..", absolute path, drive letter, backslash, zero byte, link entry or
// link leading out), they are moved into `target`, creating folders on the
// way. `refuseName` refuses an entry by the caller's own rule (its reason,
// or empty to take it). A damaged, truncated or hostile archive, or a move
// that fails, leaves `target` as it was and returns false with the reason;
// `refusedName`, when given, tells whether an entry's name was refused,
// which these bytes always are.
bool ExtractZipToFolder(const std::string& archivePath, const os::Folder& target, const std::string& shown,
    const std::function<std::string(std::string_view name)>& refuseName, std::string& error,
    bool* refusedName = nullptr);
}
