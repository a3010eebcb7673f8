#pragma once

#include "os/StoppedRuns.h"

#include <chrono>
#include <optional>
#include <string>

// The folder `game` runs in is its installation: the scripts are there, and
// every file of the run is written there. Before the run writes anything, the
// folder is checked, and what stopped runs left in it goes.
namespace Quorvel
{
// Whether `folder` is an installation of the game: it holds the entry script,
// or the copy of it that a stopped run set aside (the clean-up gives it its
// name back). When not, says in one line why the run ends; nothing in the
// folder is touched.
bool IsInstallation(const std::string& folder);

using ClearingClock = os::ClearingClock;

// How often a long clean-up says how far it is.
inline constexpr std::chrono::seconds kClearingReportInterval = os::kClearingReportInterval;

// Removes what stopped runs of the game or the updater left in the
// installation `folder` and below, on its own mount (os::ClearStoppedRuns
// says how and what it says): the pieces of writes and downloads, and those
// of unpacks (a file whose old copy was set aside, with its place empty, gets
// that copy back). It looks whenever the entry script is missing, as one set
// aside is. Its lines come at least every kClearingReportInterval from
// `started`, the moment the game started on `now`'s clock (unset: when the
// clean-up begins).
void ClearStoppedRuns(const std::string& folder, const ClearingClock& now = std::chrono::steady_clock::now,
    std::optional<std::chrono::steady_clock::time_point> started = {});
}
