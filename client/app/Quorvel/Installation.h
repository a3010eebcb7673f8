#pragma once

#include <chrono>
#include <functional>
#include <string>

// The folder `game` runs in is its installation: the scripts are there, and
// every file of the run is written there. Before the run writes anything, the
// folder is checked, and what stopped runs left in it goes.
namespace Quorvel
{
// Whether `folder` is an installation of the game: it holds the entry script.
// When not, says in one line why the run ends; nothing in the folder is
// touched.
bool IsInstallation(const std::string& folder);

using ClearingClock = std::function<std::chrono::steady_clock::time_point()>;

// How often a long clean-up says how far it is.
inline constexpr std::chrono::seconds kClearingReportInterval{5};

// Removes what stopped runs left in the installation `folder` and below, on
// its own file system: the pieces of writes and downloads, and those of
// unpacks (a file whose old copy was set aside, with its place empty, gets
// that copy back). When there is anything to clear, says first how many
// pieces there are, then every kClearingReportInterval how many are cleared,
// and at the end how long it took; the search for them says how far it is
// only when it runs that long. No list of the pieces is kept, whatever their
// number: one walk counts them and a second clears them.
void ClearStoppedRuns(const std::string& folder, const ClearingClock& now = std::chrono::steady_clock::now);
}
