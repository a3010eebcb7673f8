#pragma once

#include <filesystem>
#include <system_error>

namespace os
{
// Removes the file, or the folder with everything in it, as much as it can.
// An entry that is already gone, or goes while the folder is emptied (another
// thread removing a file of its own), counts as removed: std::filesystem's
// remove_all gives up on the first such entry and leaves the folder behind.
// Links are removed, never followed. The first error that left something in
// place, or none.
std::error_code RemoveTree(const std::filesystem::path& path);
}
