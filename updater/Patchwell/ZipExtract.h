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
// or empty to take it); an entry `keepsItsName` takes is never missing at its
// name while it is replaced. A damaged, truncated or hostile archive, or a
// move that fails, leaves `target` as it was and returns false with the
// reason; `refused`, when given, tells whether the archive was refused for
// what it holds or where its entries go (a name, a file where a folder must
// be, a size or a method), which these bytes always are in this installation.
bool ExtractZipToFolder(const std::string& archivePath, const os::Folder& target, const std::string& shown,
    const std::function<std::string(std::string_view name)>& refuseName,
    const std::function<bool(std::string_view name)>& keepsItsName, std::string& error, bool* refused = nullptr);
}
