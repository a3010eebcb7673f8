#pragma once

#include "os/SafePath.h"

#include <functional>
#include <string>
#include <string_view>

namespace Patchwell
{
// The run's own rules on top of the tree's one extractor.
struct UnpackRules
{
    // Why an entry is refused (its name relative to the target, a folder
    // ending in "/"), or empty to take it.
    std::function<std::string(std::string_view name)> refuseName;
    // A program: never missing at its name while it is replaced, and one
    // that runs from the moment it takes its name.
    std::function<bool(std::string_view name)> isProgram;
    // Called once every entry is unpacked whole, just before the first takes
    // its place: a non-empty answer fails the unpack with it.
    std::function<std::string()> beforePlacing;
    // Asked before each entry is checked (by the rules above too), looked at
    // in the target and unpacked: true ends the unpack there, nothing
    // placed; what it had unpacked stays, a piece of this run that the next
    // start clears.
    std::function<bool()> stopRequested;
};

// Unpacks every entry of a ".zip" archive into the folder `target` the run
// holds open (`shown` in messages), through the tree's one extractor: only
// when all of them were written whole, and every entry lands inside `target`
// (no "..", absolute path, drive letter, backslash, zero byte, link entry or
// link leading out), they are moved into `target`, creating folders on the
// way, by `rules`. A damaged, truncated or hostile archive, or a move that
// fails, leaves `target` as it was and returns false with the reason;
// `refused`, when given, tells whether the archive was refused for what it
// holds or where its entries go (a name, a file where a folder must be, a
// size or a method), which these bytes always are in this installation;
// `stopped`, when given, whether `rules.stopRequested` ended it.
bool ExtractZipToFolder(const std::string& archivePath, const os::Folder& target, const std::string& shown,
    const UnpackRules& rules, std::string& error, bool* refused = nullptr, bool* stopped = nullptr);
}
