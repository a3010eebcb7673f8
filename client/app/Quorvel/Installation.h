#pragma once

#include "os/StoppedRuns.h"
#include "os/TimedVoice.h"

#include <chrono>
#include <functional>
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

// Says a line of the game's start: "game: " and the line, on the debugger
// output. Any thread.
void SayAtStart(const std::string& line);

using ClearingClock = os::ClearingClock;

// How often a long clean-up says how far it is, and the start's voice what
// it waits on.
inline constexpr std::chrono::seconds kClearingReportInterval = os::kClearingReportInterval;

// Removes what stopped runs of the game or the updater left in the
// installation `folder` and below, on its own mount (os::ClearStoppedRuns
// says how and what it says): the pieces of writes and downloads, and those
// of unpacks (a file whose old copy was set aside, with its place empty, gets
// that copy back). It looks whenever the entry script is missing, as one set
// aside is. It speaks with `voice`, the start's, which says how far it is
// whenever it said nothing for kClearingReportInterval (unset: a voice of its
// own, from the clean-up's start, on `now`'s clock). False when
// `stopRequested` ended it before its end.
bool ClearStoppedRuns(const std::string& folder, const ClearingClock& now = std::chrono::steady_clock::now,
    os::TimedVoice* voice = nullptr, std::function<bool()> stopRequested = {});
}
