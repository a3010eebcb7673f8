#pragma once

#include "os/ProcessIdentity.h"
#include "os/ReplacingFile.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The one clean-up of what stopped runs (killed, or cut off by a power loss)
// left in an installation, that `game` and `Patchwell` each run at their
// start, before they write anything there: the pieces of writes, downloads
// and unpacks that the tree's writers name by their run (ReplacingFile.h).
//
// The installation keeps a record of its runs (the folder ".runs", one empty
// file a run, named by the run's identity): a run enters itself at its
// clean-up and leaves at its normal end, so that an entry whose run has ended
// shows a run that stopped before its end. A start looks for pieces only when
// it finds such an entry, or no record at all (the first start of this
// release, or a record it cannot read): a start after runs that ended
// cleanly walks nothing.
namespace os
{
// What a piece's writer was doing, which tells what its clean-up does.
enum class PieceKind
{
    // A write, a download or a staging folder under way: it goes, with what
    // it holds.
    Partial,
    // A file set aside for another to take its place (SetAsideName): it gets
    // its name back when its place is empty, and goes when the file stands.
    SetAside,
};

struct PieceSuffix
{
    std::string_view suffix;
    PieceKind kind;
};

using ClearingClock = std::function<std::chrono::steady_clock::time_point()>;

// How often a long clean-up says how far it is.
inline constexpr std::chrono::seconds kClearingReportInterval{5};

// The pieces a clean-up names one by one when they stay; past that, a count.
inline constexpr std::size_t kMaxStayingLines = 20;

// The folder of the record of runs, in the installation.
inline constexpr std::string_view kRunRecordName = ".runs";

struct Clearing
{
    std::filesystem::path installation;
    // The pieces the program's writers make.
    std::vector<PieceSuffix> pieces;
    // Says one line to the user.
    std::function<void(const std::string&)> say;
    ClearingClock now = std::chrono::steady_clock::now;
    // Looks for pieces whatever the record says: the caller has seen one.
    bool look = false;
};

// What a clean-up did.
struct Cleared
{
    // The installation was walked.
    bool walked = false;
    // Pieces that went (or got their file's name back).
    std::size_t cleared = 0;
    // Pieces that stay, each named with why (up to kMaxStayingLines).
    std::size_t staying = 0;
};

// Enters this run in the installation's record, then removes what stopped
// runs left there and below, on the installation's own mount (a mount
// inside, a bind mount of the same file system among them, is not entered),
// when the record shows a stopped run. While it looks, it says every
// kClearingReportInterval how far it is; when there is anything to clear,
// it says first how many pieces, then every kClearingReportInterval how many
// are cleared, and at the end how many went and how long it took. "Cleared"
// counts what went: a piece that stays (its folder may not be changed, its
// removal failed, an earlier release cut its name so that its file cannot be
// told) is named once with the system's reason and not counted, and the
// stopped runs' entries leave the record all the same, so that a later
// start does not claim it again. No list of the pieces is kept, whatever
// their number: one walk counts them and a second clears them. This run's
// entry leaves the record when the process ends by returning from main() or
// calling exit(); a run killed or crashed leaves it there.
Cleared ClearStoppedRuns(const Clearing& clearing);

// Clears one piece that a walk found (FindLeftoversBelow), while the walk
// stands at it, as the clean-up clears each: empty when it went (or its file
// got its name back), else why it stays; "" with `left` set when it is
// nothing a writer of ours makes (a set-aside name that is no file or
// folder), which is left alone.
std::string ClearLeftover(const Leftover& leftover, PieceKind kind, bool& left);

// Enters the run `run` in the record of `installation`, as its clean-up does
// (made when missing); 0, or the error number.
int EnterRun(const std::filesystem::path& installation, const ProcessIdentity& run);
}
