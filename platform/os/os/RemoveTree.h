#pragma once

#include "os/SafePath.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace os
{
// Removes the file, or the folder with everything in it, as much as it can.
// An entry that is already gone, or goes while the folder is emptied (another
// thread removing a file of its own), counts as removed: std::filesystem's
// remove_all gives up on the first such entry and leaves the folder behind.
// Links are removed, never followed. Each entry is removed by its path.
// The first error that left something in place, or none.
std::error_code RemoveTree(const std::filesystem::path& path);

// Told of each entry a removal reads or removes, with how many it read and
// removed so far: a caller that says how far the removal of a large folder is
// keeps these where it reads them. Its false stops the removal before its
// next read or removal (a stop the caller was asked for), which then gives
// ECANCELED: what was not removed yet stays.
using RemoveProgress = std::function<bool(std::size_t read, std::size_t removed)>;

// What a removal does past an entry that refuses to go (EACCES, EPERM, EROFS,
// EIO...).
enum class OnRefusal
{
    // Tries every other entry all the same: as much goes as can.
    GoOn,
    // Tries nothing more, and tries a folder's first entry before its listing
    // is read whole: past one entry that stays, nothing more goes (what went
    // before it is gone), and a folder that refuses all of its entries is
    // found so at once, whatever their number (on a slow or failing disk,
    // each try costs a read).
    Stop,
};

// The same for `name` in `folder`, every folder below entered through the one
// above it: a folder swapped for a link meanwhile leads nowhere else.
std::error_code RemoveTreeIn(const Folder& folder, std::string_view name, const RemoveProgress& progress = {},
    OnRefusal onRefusal = OnRefusal::GoOn);
}
