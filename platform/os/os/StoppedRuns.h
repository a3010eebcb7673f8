#pragma once

#include "os/ProcessIdentity.h"
#include "os/ReplacingFile.h"
#include "os/RunPieces.h"
#include "os/TimedVoice.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The one clean-up of what stopped runs (killed, or cut off by a power loss)
// left in an installation, that `game` and `Patchwell` each run at their
// start, before they write anything there: the pieces of writes, downloads
// and unpacks that either program's writers name by their run (RunPieces.h,
// ReplacingFile.h), whichever program made them.
//
// The installation keeps a record of its runs (the folder ".runs", one empty
// file a run, named by the run's identity): a run enters itself at its
// clean-up and leaves at its normal end, so that an entry whose run has ended
// shows a run that stopped before its end. Only such entries are the
// record's: anything else in that folder is left as it is. A start looks for
// pieces only when it finds such an entry, or no record it can keep (none
// yet, as at the first start of this release; one it cannot read; something
// else than a folder at its name; or a record it cannot enter itself in, so
// that a kill of this run would go unrecorded): a start after runs that ended
// cleanly walks nothing.
namespace os
{
using ClearingClock = VoiceClock;

// How often a long clean-up says how far it is.
inline constexpr std::chrono::seconds kClearingReportInterval{5};

// The pieces a clean-up names one by one when they stay; past that, a count.
inline constexpr std::size_t kMaxStayingLines = 20;

// The folder of the record of runs, in the installation.
inline constexpr std::string_view kRunRecordName = ".runs";

struct Clearing
{
    std::filesystem::path installation;
    // Says one line to the user: from the clean-up's thread, or from its
    // voice's own (one line at a time).
    std::function<void(const std::string&)> say;
    // Read on the clean-up's thread and on its voice's.
    ClearingClock now = std::chrono::steady_clock::now;
    // How its voice waits on `now`'s clock for its next line; unset: in real
    // time. A test whose clock moves when the test says waits in short steps.
    VoiceWait wait;
    // When the program started, on `now`'s clock: its first line is due
    // kClearingReportInterval after that, however long the start took before
    // the clean-up. Unset: when the clean-up begins.
    std::optional<std::chrono::steady_clock::time_point> started;
    // Looks for pieces whatever the record says: the caller has seen one.
    bool look = false;
    // The program's voice, which says the clean-up's lines and, while it
    // runs, its reports (the program's own come back after it); unset: a
    // voice of its own, from `say`, `now`, `wait` and `started`.
    TimedVoice* voice = nullptr;
    // Asked before each read and file operation of the record and of both
    // walks, within a piece's removal too: true ends the clean-up there (a
    // stop asked of the program). What it had not cleared stays, and so do
    // the stopped runs' entries, for the next start.
    std::function<bool()> stopRequested;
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
    // A stop ended it before its end.
    bool stopped = false;
};

// Enters this run in the installation's record, then removes what stopped
// runs left there and below (kRunPieces, each only in the form its writer
// makes: a folder that merely bears a piece's name is none), on the
// installation's own mount (a mount inside, a bind mount of the same file
// system among them, is not entered), when the record shows a stopped run.
// Where the record is no folder, or cannot be read or entered, one line says
// so and the start looks. When there is anything to clear, it says first how
// many pieces, and at the end how many went and how long it took. Its voice
// is on a clock of its own thread (TimedVoice): from the program's start to
// its end, whenever no line came for kClearingReportInterval, however long
// one call blocks, it says what it is doing and how far it is (the record's
// entries read; the walk's folders and entries read and the pieces found;
// the pieces cleared and staying, and the entries of a large one read and
// removed; the stopped runs' entries removed from the record), each with the
// seconds it has been at it; its last line comes once those entries are
// removed. "Cleared" counts what went: a piece that stays
// (its folder may not be changed, its removal was refused, an earlier
// release cut its name so that its file cannot be told) is named once with
// the system's reason and not counted; its removal stops at its first
// refusal, so that a folder refusing its entries costs a try or two,
// whatever their number. The stopped runs' entries leave the record once the
// walk that cleared their pieces has ended, those that stayed among them, so
// that a later start does not claim them again; an entry refused stops that
// too, with one line. No list of the pieces is kept, whatever their number:
// one walk counts them and a second clears them. This run's entry leaves the
// record when the process ends by returning from main() or calling exit(),
// unless a piece of its own stayed behind; a run killed or crashed leaves it
// there.
Cleared ClearStoppedRuns(const Clearing& clearing);

// Clears one piece that a walk found (FindLeftoversBelow), while the walk
// stands at it, as the clean-up clears each: empty when it went (or its file
// got its name back), else why it stays; "" with `left` set when it is
// nothing a writer of ours makes (a piece folder holding anything but its
// file), which is left alone.
std::string ClearLeftover(const Leftover& leftover, bool& left);

// Enters the run `run` in the record of `installation`, as its clean-up does
// (made when missing); 0, or the error number.
int EnterRun(const std::filesystem::path& installation, const ProcessIdentity& run);
}
