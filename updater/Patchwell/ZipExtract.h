#pragma once

#include <string>

namespace Patchwell
{
// Unpacks every entry of a ".zip" archive into the empty folder `staging`; only
// when all of them were written whole, and every entry lands inside `target`
// (no "..", absolute path, drive letter, backslash, zero byte, link entry or
// link leading out), they are moved into `target`, creating folders on the way.
// A damaged, truncated or hostile archive, or a move that fails, leaves
// `target` as it was and returns false with the reason.
bool ExtractZipToFolder(
    const std::string& archivePath, const std::string& staging, const std::string& target, std::string& error);
}
