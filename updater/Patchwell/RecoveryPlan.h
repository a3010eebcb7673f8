#pragma once

#include "Patchwell/FileOperations.h"

#include <vector>

namespace Patchwell
{
// What the updater does with what it finds: the one place that decides what
// to trust, keep, delete or give back its name of the files a swap touches,
// in the swap as in the recovery of what an earlier run left. The updater
// gathers the evidence (what its records say and what stands at each name,
// read from the disk when the decision is made) and carries the plan out.
// The evidence is answered by the keepers of SwapRecovery.h ("may this be
// removed?", "is the installation whole?"), the name rule (NameRule.h) and
// the programs (Programs.h). Names are compared one way only (InstallName.h).
//
// Outside the plan, each where it meets what it decides, and nowhere else:
// - the swap's marked leftovers at the top of the installation and of the
//   download folder, files only (SwapMachine::DeleteLeftovers: the names
//   beginning with "_" and "new_" there have always been the swap's);
// - the pieces that stopped runs of either program left (the game's writes
//   and downloads, the updater's downloads and record writes, the unpacks'
//   staging folders and set-aside files: Updater::CleanLeftovers, by
//   os::ClearStoppedRuns), a failed download's piece (os::ReplacingFile), and
//   the unpack folder ".unpack", which a run removes before and after each
//   archive and at its start;
// - the download folder's empty folders, removed at the end of every swap
//   and at the end of a run after which no journal stands
//   (FileOperations::RemoveEmptyFoldersBelow);
// - a folder where a download goes in the download folder, which holds no
//   download the list asks for (it names a file there): removed before the
//   download (Updater::TargetOf);
// - the records' own reading: of two entries of one file the first counts
//   (DiskState::ReadInstalled), a later line of the record of downloads
//   tells of a later download and a line cut short is none
//   (DiskState::ReadDownloads); of two lines of the server's list that name
//   one file the first is taken and the other refused (Updater::ChangedEntries);
// - a download the record of downloads names at the value the list asks,
//   in the spelling asked, is trusted and not fetched again (FetchUpdates);
// - what the list's own spelling of a recorded file makes of it, when the
//   list is read (Updater::TakeListSpelling): a program keeps its file's
//   spelling; ".zip" in the list's exact spelling tells an archive, so a
//   plain file the record spells otherwise is no value of a listed archive
//   (it is fetched and unpacked), nor the other way round; an archive
//   recorded in another spelling at the value asked is trusted, and the
//   record spells it as the list does; any other file is planned by table 6;
// - what stands where a record of the updater's goes and cannot be read: a
//   link (wherever it leads) goes, and a folder in the download folder with
//   all it holds, each with a line, the record then missing; a folder at the
//   swap's mark, in the installation, stays and stops the run for the user
//   to remove (DiskState::ClearRecordsPlace);
// - a program the record names by a spelling that reaches another file than
//   the program's own (an earlier updater recorded the list's spelling):
//   its value is forgotten, so that it is fetched again into the program's
//   file (Updater::ForgetProgramsRecordedElsewhere);
// - the running updater's old file that a file system through FUSE keeps
//   under a hidden name of its own past a power cut: noted by its sum before
//   the swap replaces it, deleted at the next start by that sum, in the
//   installation's top folder alone (OldUpdaterFile).
//
// 1. A file X of a swap
// Each file's row is taken under the way table 0 decided the swap goes:
// forward, the journal's word; undone, every file of a whole journal is
// planned as one "nothing tells" names, owned, the release not standing
// (and one the release before did not have goes); neither, no file is planned.
// A file X is swapped under five names: its download T/X and the marked
// T/new_X in the download folder, its copy C/new_X in the installation, the
// installed C/X and what stood there set aside as C/_X (its old file, or a
// folder the new file replaces). A file of the swap may also be one that
// stands on the way of another (C/X a file where the new list has a folder):
// it is cleared, set aside as C/_X and removed like an old file, and never
// has a copy. The journal, written before the first rename, names the files
// on their way with their values, and the files to clear; "placed" once they
// took their places (it then names those alone). Before it is written,
// whatever stands at a journaled file's marked names goes, so that from
// then on a marked name of a file the journal names is the swap's own. A
// marked name no record of the swap names ("nothing tells", not "owned") is
// a stranger's: it is never given an installed name, gives no mode, and goes
// only where a name the swap needs is taken (table 2) or as a leftover at the
// top of the installation or the download folder. The same table decides when
// a swap begins (what an earlier one left), when a name the swap gives a file
// is taken by a folder (the file is refused) and at the swap's end (each
// file's old one; a file that did not take its place is no longer in the
// journal, "nothing tells"). Per file, the first row that fits:
//
//   journal says    what stands                             what is done
//   --------------  --------------------------------------  ------------------------------------------
//   (any)           a name the system will not tell of, or  waits: nothing is done for it, the swap
//                   a folder on the way it cannot look into ends and the game is not started
//   (any)           a link on the way to its names          refused: forgotten; nothing is done
//                                                           through the link
//   (any)           a link or other non-file at T/new_X,    removed (itself): the swap makes files
//                   C/new_X or T/X                          there, nothing else; then as if not there
//   owned           C/X and C/_X one file (or a copy kept   the old file kept its name: its second
//                   as its second name), no copy on its     name goes (forgotten if the journal says
//                   way                                     placed or nothing can tell)
//   (any)           a folder at a name the swap gives it    refused, as the next row
//   on its way      to clear                                resumed: set aside if it still stands
//                   a folder at C/new_X or T/new_X, or at   refused: its copies go; the record forgets
//                   C/X that may not be removed
//                                                           X; C/_X comes back where C/X is free,
//                                                           waits beside a folder there, and goes
//                                                           beside a file (which takes its mode)
//                   a copy at T/X, T/new_X or C/new_X       resumed: the swap takes it to its place
//                   holding its new bytes (or none told)    (what stands at C/X, a file or a folder,
//                                                           is set aside unless C/_X already holds
//                                                           its old one); a copy holding other
//                                                           bytes is none: it goes, as below
//                   C/X holding its new bytes (or none      took its place: recorded, C/_X deleted
//                   told) and C/_X, or C/X holding them
//                   alone
//                   C/X holding other bytes, C/_X           not the download: C/_X gets its name
//                                                           back over it
//                   C/_X alone                              its copy is lost: C/_X gets its name back
//                   C/_X, a folder at C/X                   C/_X waits for its place; forgotten
//                   C/X alone, or nothing                   nothing tells its value: forgotten
//   placed          to clear, a folder at C/X of a release  C/_X waits for its place; forgotten
//                   that does not stand
//                   to clear                                C/_X deleted (a folder with all in it);
//                                                           forgotten
//                   C/X holding its new bytes (or none      recorded, C/_X deleted, copies deleted
//                   told)
//                   a copy at T/X, T/new_X or C/new_X       resumed (fetched again since): the swap
//                   holding its new bytes                   takes it to its place, C/_X kept till then
//                   C/X holding other bytes, C/_X           C/_X gets its name back over it;
//                                                           forgotten
//                   C/_X alone                              C/_X gets its name back; forgotten
//                   C/_X, a folder at C/X                   C/_X waits for its place; forgotten
//                   nothing                                 forgotten
//   nothing tells,  to clear, a folder at C/X holding a     C/_X deleted (a folder with all in it);
//   owned (a        file a record names, C/_X, the release  forgotten
//   damaged or      stands
//   lost journal    to clear, a folder at C/X holding       the folder goes (with the swap's files
//   names it, or    nothing but folders, the swap's copies  and copies), C/_X gets its name back;
//   the record      and files a record names, C/_X (the     forgotten
//   keeps it        release not standing, or none placed)
//   without a       to clear, a folder at C/X holding       C/_X waits for its place, the journal
//   value)          anything else, C/_X (the release not    saying that the folder is the swap's;
//                   standing, or none placed)               forgotten
//                   waiting beside the folder the swap      as a file to clear above, the release
//                   made for its release (C/_X, a folder    being the one that needs the folder:
//                   at C/X)                                 the journal's where it names files
//                                                           below C/X (once it says placed), else
//                                                           the files the record names at a value
//                                                           below it (none: the swap was undone)
//                   C/_X alone                              C/_X gets its name back
//                   C/_X and C/X, the release stands (or    C/X takes C/_X's mode; forgotten, then
//                   C/X the running updater's)              C/_X deleted
//                   C/_X and C/X, the release does not      C/X goes, C/_X gets its name back (a
//                   stand                                   file renamed over it); forgotten
//                   C/_X, a folder at C/X                   C/_X waits for its place; forgotten
//                   nothing at C/X or C/_X                  forgotten
//                   C/new_X                                 deleted
//                   T/new_X, T/X free, download recorded    T/new_X gets its name back: it waits again
//                   T/new_X otherwise                       deleted
//                   any                                     forgotten, whatever stands (the journal
//                                                           cannot tell what the swap did to it)
//   nothing tells,  T/new_X, T/X free, download recorded    T/new_X gets its name back: it waits again
//   not owned       any other marked name                   left as it is: a stranger's; the record is
//                                                           not touched for it (table 4 forgets a
//                                                           recorded file that is gone, by its own
//                                                           spelling)
//
// "Owned": the journal names it, or what still reads of a damaged journal
// or of the mark the swap leaves beside the record of installed files (which
// tells of a swap under way when its journal is lost), or it is a file such a
// swap may have touched (every recorded one, where neither the mark nor the
// downloads record can name them all: OwnsEveryRecordedFile), or the record
// keeps it as the updater's own without a value.
// "Its new bytes": the sum the journal and the mark keep of them, made as
// they arrived (a file of an earlier updater's journal has none, and is told
// by its name): a file that still holds its old bytes, or what a power cut
// left of the new ones, has not taken its place, whatever its name. The run
// after a kill reads each file of the swap, and its first copy on its way,
// for them.
// "The release stands": every file the swap of a damaged or lost journal
// places (what still reads of the journal's entries or of the mark's, and
// the downloads record's where it was read whole) stands as a file at its
// name holding its new bytes, and its undo has not begun: once the recovery undoes the swap, the
// damaged journal (or the lost one's mark) says so on disk before the
// first step, and the runs after a kill go on undoing it, whatever stands
// by then (a file given back its old bytes stands at its name too). An old copy
// of a recorded file (C/_X: the old file, or a folder holding recorded files
// the new file replaces) is its only copy once the download folder is lost:
// it goes only once the release it made way for stands. Until then the
// swap's files give way to the old ones, so that the recovery ends with one
// release whole: the new one, or the one before (forgotten, and fetched
// again), with beside it only what the new one placed at names of its own.
// With a whole journal, the journal's own word ("placed") tells it.
// "Forgotten": the record of installed files keeps X as the updater's own
// without a value, and the journal stops naming it at a value (it names it
// waiting while its old file is set aside, and to clear until that is
// removed), each on disk before any file is deleted or given back its name,
// so X is fetched again, no later run takes the old bytes for the new, and
// no file of the updater's is ever taken for a user's.
// "Recorded": at the journal's value, once the journal says "placed" on disk.
// A backup is deleted only once what it gives (its mode) has been given; a
// mode that cannot be read keeps it.
//
// The running updater's old file, which the system may not let it delete,
// waits with the journal for the next run (LeftForTheNextRun).
//
// 2. A name the swap gives a file, taken
// When the swap renames or moves a file to T/new_X, C/_X or C/new_X and
// something stands there, or to C/X (over what stands there):
//   a folder                  the file is refused (table 1)
//   anything else             removed (itself): the swap never put it there;
//                             at C/X it is replaced by the new file
// What stands at C/X, or on its way in C, when the swap takes the file:
//   a folder that may be removed    set aside like an old file, and removed
//   (the record or a record of      with all it holds
//   the swap names all it holds)
//   a file on its way that may be   cleared: set aside and removed
//   removed (recorded, or the
//   swap's own)
//   recorded files below a folder   cleared: set aside and removed, and the
//   spelt otherwise at C/X that     folders they leave empty with them (the
//   the disk keeps apart from C/X   list drops them: else they would stand
//   (SwapRecovery::                 beside the new file, unrecorded)
//   RecordedInItsPlace)
//   anything else                   the file is refused (table 3): nothing
//                                   that no record names goes to make way
//
// 3. A download waiting in T
//   its entry in ".downloads"              what stands                         what is done
//   -------------------------------------  ----------------------------------  -------------------------------
//   (none: a link in T, but the records)   a link                              removed (itself); the entries
//                                                                               at or below it dropped
//   any                                    a folder on its way that cannot be  waits: kept, the swap ends and
//                                          looked into                         the game is not started
//   refused by the name rule               a file at T/X                       deleted; the entry dropped
//   written by a run that ended before     -                                   deleted, the entry dropped: it
//   its flush, and no journal names it                                         may be cut short
//   with the sum of its bytes              a file at T/X holding other bytes   deleted, the entry dropped: a
//                                          (a power cut cut it short)          power cut cut it short
//   any                                    no file at T/X                      the entry dropped
//   for a value the list does not ask      -                                   deleted, the entry dropped
//   to be swapped                          a link on its way, a folder at one  refused: deleted, the entry
//                                          of the names the swap gives it, or  dropped, remembered with its
//                                          a folder or a file on its way that  value (not fetched again while
//                                          may not be removed                  the list names that value)
//                                          a folder on its way in C or T that  waits: kept, not swapped this
//                                          may not be changed                  run; the run ends with 1
//   any                                    a file on its way in C (the list    taken: the file on the way is
//                                          never names both: one is refused)   cleared within the swap
//   any                                    it took its place, or its file is   the entry dropped
//                                          gone once the swap ended
//   none: a name the download is about     a file                              deleted before the download
//   to take                                                                     takes its name
//   (none: a name "_..." in T)             a file                              deleted: the swap never gives
//                                                                               a name with that mark there
//
// 4. An entry of the record of installed files (an archive's names no file),
// or a file it keeps as the updater's own without a value
//   its file gone, or a file on its way        forgotten (fetched again)
//   a folder at its name, a link on its way    forgotten, with a line
//   a folder on its way cannot be looked into  kept: what stands cannot be told
// Of two spellings of one file in the record, the first is kept; an entry
// whose file a swap or an unpack has placed since in another spelling, below
// which a placed file stands, or which stands on a placed file's way, goes.
// A file forgotten as gone that the list then spells as a file stands (an
// earlier updater placed it at the list's spelling and recorded it by
// another) is named so again at its value (table 6).
//
// 5. The pieces of killed writes (the updater's, the extractor's), whose
// writer no longer runs: removed; an extractor's old file set aside gets its
// name back where it is free (archive/ExtractLeftovers.h).
//
// 6. A file a release renames only in its spelling (the list's B, where the
// record and the disk have A: one name, two spellings), non-program and no
// archive. Decided when the list is read (what the swap renames, and what is
// fetched), a rename is a move of the swap: written down in its journal and
// mark with the rest of it, before its first move, and carried out as its
// first steps (before anything else of it is set aside), finished by the
// run after a kill, or undone with the rest; each time by this table, as
// the disk then stands (SwapRecovery::PlanRespelling); per file:
//   what stands                                     what is done
//   ----------------------------------------------  ------------------------------------------
//   C/A a file that C/B reaches too (a disk that    nothing moves; the record names it by B
//   takes the two spellings for one)
//   C/A a file; at C/B nothing (a folder on its     renamed C/A -> C/B (over the file there:
//   way may be missing: it is made), or a file      the list names it and the record its name,
//   the disk keeps apart from C/A                   whatever it holds: an earlier updater may
//                                                   have left it beside the file it recorded),
//                                                   the folders it leaves empty removed; the
//                                                   record names it by B
//   nothing at C/A, a file at C/B (with the         the folders A leaves empty removed; the
//   journal's line, the rename was made; without    record names it by B
//   it, an earlier updater placed it at B and
//   recorded it by A)
//   anything else (a folder, link or file on the    nothing moves: the record keeps A (table
//   way, a folder or link at either name, what      4 forgets it where it is gone), and the
//   cannot be told)                                 list's B is fetched as any changed file
// Its bytes do not change: a file renamed keeps its value, and one whose
// value the list changes takes its new bytes by table 1 afterwards, under B.
// Where the recovery undoes the swap of a damaged or lost journal (table 1),
// its renames are undone once its files' plans are carried out (an old file
// is back at B by then), the record naming the file by A before it moves,
// and the journal the swap writes naming them no longer:
//   C/B a file that C/A reaches too                 nothing moves; the record names it by A
//   C/B a file; nothing at C/A (a folder on its     renamed C/B -> C/A, the folders it leaves
//   way may be missing: it is made)                 empty removed; the record names it by A
//   nothing at C/B, a file at C/A                   the folders B leaves empty removed; the
//                                                   record names it by A
//   anything else (a file at C/A the disk keeps     nothing moves
//   apart, a folder, link, what cannot be told)
struct Evidence
{
    enum class Journal
    {
        // No journal names it: a leftover, or a file a damaged journal may name.
        Silent,
        OnItsWay,
        Placed,
    };

    Journal journal = Journal::Silent;
    // The journal stands but is damaged, or is lost while the swap's mark stands.
    bool journalDamaged = false;
    // The swap goes forward (table 0): the release it made way for stands,
    // or will once its copies take their places, and the old files may go.
    // False while it is undone: its files give way to the old ones.
    bool releaseStands = true;
    // A file the journal puts in place where the record of installed files
    // names none: undone, what stands at its name is the swap's and goes.
    bool newToTheInstallation = false;
    // A record of the swap names it: its marked names are the swap's own.
    bool owned = false;
    // It is the running updater's own file, which is never renamed over or
    // deleted while it runs (a file system through FUSE may not take it).
    bool runningUpdater = false;
    // It is a program (the game or the updater): the installation stands on
    // what is at its name, which an undone swap renames its old file over
    // and never removes first.
    bool program = false;
    // A file on the way of another that the swap clears.
    bool clears = false;
    // The downloads record names it.
    bool downloadRecorded = false;
    // What stands on the way to its names, in C or in T: a link, and nothing
    // else is told.
    Way way = Way::Reached;
    Stands installed = Stands::Nothing; // C/X
    // A folder at C/X that may not be removed (it holds what no record
    // names: a user's files): a file of the swap does not take its place.
    bool othersInTheFolder = false;
    // For a file cleared from a folder's way, with a folder at C/X: what
    // the folder holds. Only empty folders and the swap's copies (the swap
    // made it and placed nothing in it yet); files a record names beside
    // those and nothing else (the release's files took the old file's
    // place); such files beside anything else; or anything else alone.
    enum class FolderHolds
    {
        NothingPlaced,
        Placed,
        PlacedAmongOthers,
        Other,
    };
    FolderHolds folderHolds = FolderHolds::Other;
    // A folder stands at a name the swap was about to give the file (table 2).
    bool folderAtAName = false;
    Stands backup = Stands::Nothing; // C/_X: a file, or a folder the new file replaced
    // C/X and C/_X are one file, or the same bytes: the old file's second
    // name (the game's and the updater's keep their names until their new
    // files take them).
    bool oneFile = false;
    Stands copy = Stands::Nothing;     // C/new_X
    Stands download = Stands::Nothing; // T/X
    Stands marked = Stands::Nothing;   // T/new_X
    // What a file at C/X, and the first copy on its way (T/X, T/new_X,
    // C/new_X), hold against the sum of the new bytes the swap's records
    // keep: Untold where they keep none or it was not asked. A copy or a
    // file that holds other bytes (one a power cut cut short) is not the
    // download, whatever its name.
    enum class Bytes
    {
        Untold,
        New,
        Other,
    };
    Bytes installedBytes = Bytes::Untold;
    Bytes copyBytes = Bytes::Untold;
};

struct FilePlan
{
    enum class Backup
    {
        Untouched,
        // Gets its name back: C/_X -> C/X.
        Restore,
        // Deleted once the record is on disk.
        Delete,
        // Stays as it is until its place is free.
        Wait,
    };

    // Nothing can be told of it: nothing is done, and the swap ends.
    bool unknown = false;
    bool resume = false;
    // Resumed with its old file already set aside as C/_X: the swap does not
    // set aside what stands at C/X now, which is no file it knows.
    bool setAside = false;
    bool record = false;
    bool forget = false;
    Backup backup = Backup::Untouched;
    // Before its backup goes, C/X takes its mode: a file half swapped keeps
    // the mode of the file it replaced.
    bool modeFromBackup = false;
    // What stands at C/X, the swap's own, goes before C/_X gets its name
    // back: a folder with all in it (the swap's files and copies), or its new
    // file, over which a set-aside file is renamed (no moment without a file
    // there, a program at the game's name).
    bool removeInstalled = false;
    // C/new_X and T/new_X go (those that are files).
    bool deleteCopies = false;
    // T/X goes too.
    bool deleteDownload = false;
    // T/new_X goes (a file): a mark in the download folder no record tells.
    bool deleteMarked = false;
    // T/new_X -> T/X.
    bool unmark = false;
    // The swap undone, its new file whole at C/X or C/new_X goes back to T/X
    // to wait as its download: a run that gets the list need not fetch it again.
    bool toDownload = false;
    // Why the file is refused, or empty.
    const char* refusal = "";
};

// Table 1: the plan for one file; the evidence has no Other at a copy's name
// (those are removed first, by its third row).
FilePlan Decide(const Evidence& evidence);

// Table 2's refusal: a folder stands at a name the swap gives the file.
FilePlan Refused(const Evidence& evidence);

// Table 1's third row: what is no file at a copy's name is removed only
// where the file's names are the swap's (a record of the swap names it).
bool TakesItsNames(const Evidence& evidence);

// Table 2: what stands at a name the swap gives a file. True when it is
// removed (or replaced); false when the file is refused (a folder).
bool RemovedFromItsName(Stands stands);

// Table 3.
struct DownloadEvidence
{
    // Named by ".downloads" (false: a file the download is about to replace).
    bool recorded = true;
    // A name with the old file's mark, which the swap never gives in T.
    bool oldMark = false;
    bool refusedByRule = false;
    // Recorded below the record's last "flushed" line by a run that has ended.
    bool unflushed = false;
    // Its file no longer holds the bytes the sum made as they arrived tells
    // (a power cut cut it short).
    bool torn = false;
    bool journaled = false;
    // At T/X; a hidden name in T is the updater's own (its records, its
    // pieces) and is never taken for a download's file: Nothing.
    Stands stands = Stands::File;
    // The list of this run asks the value it was fetched for (true until the list is read).
    bool wanted = true;
    // When the swap takes it: what stands on its way (in T, or in C), a
    // folder at one of its names or a folder or file on its way that may not
    // be removed, and a folder on its way that may not be changed.
    Way way = Way::Reached;
    bool folderInTheWay = false;
    bool strangerOnTheWay = false;
    // The file on its way is a program's (the game or the updater, by
    // another name): it stays, and the file is refused.
    bool programOnTheWay = false;
    bool unwritable = false;
    // The swap put it in its place.
    bool placed = false;
};

struct DownloadPlan
{
    bool deleteFile = false;
    bool dropEntry = false;
    // Not swapped in this run, kept for the next.
    bool wait = false;
    // Why it is refused, for a line; empty when it goes without one. A
    // refused entry is remembered with its value.
    const char* refusal = "";
};

DownloadPlan DecideDownload(const DownloadEvidence& evidence);

// Table 4.
struct RecordedEvidence
{
    // An archive's entry names no file of its own.
    bool archive = false;
    Stands stands = Stands::File; // at C/X
    Way way = Way::Reached;
};

struct RecordedPlan
{
    bool forget = false;
    // Why it is forgotten, for a line; empty when it goes without one.
    const char* reason = "";
};

RecordedPlan DecideRecorded(const RecordedEvidence& evidence);

// Table 6.
struct RespellingEvidence
{
    Stands from = Stands::Nothing; // C/A
    Stands to = Stands::Nothing;   // C/B
    // The way to C/B: Missing where a folder on it is still to be made.
    Way toWay = Way::Reached;
    // C/A and C/B are one file: the disk takes the two spellings for one.
    bool oneFile = false;
    // A journal's line tells of the rename (else the updater only looks).
    bool journaled = false;
    // The swap is undone: the file goes back from the list's spelling to the
    // one it stood by, here `from` and `to` in that order; only where
    // nothing stands at `to`.
    bool undone = false;
};

struct RespellingPlan
{
    // C/A -> C/B, the folders on the way to C/B made first.
    bool rename = false;
    // The folders on A's way that it leaves empty go.
    bool removeEmptyFolders = false;
    // The record names the file by B.
    bool record = false;
};

RespellingPlan DecideRespelling(const RespellingEvidence& evidence);

// Table 0: which way the swap goes, decided once for all its files before
// any file's plan, from what stands of each file it renames or puts in place
// (and each it clears from another's way): its journal's, or of a damaged or
// lost journal, what still reads of it.
//   every file can stand at its new bytes (at its name, or a copy on its
//   way that holds them), the journal read whole          forward
//   else, every file can stand as the release before had
//   it (its old file set aside or still at its name with
//   the bytes it had, or none where the file is new)       back: the swap is undone whole
//   else                                                    neither: nothing changes, and
//                                                           the game is not started
// Of a damaged or lost journal, forward only where every file it places
// stands at its name with its new bytes, else back (what its lines lost
// cannot be asked). An undo, once begun, goes on whatever stands: the journal
// says so on disk before its first step.
enum class Direction
{
    Forward,
    Back,
    Neither,
};

// What one file of the swap can be made: each asked of the disk, its bytes
// by their sums.
struct StandingOfAFile
{
    bool canBeNew = false;
    bool canBeOld = false;
};

Direction DecideDirection(bool undoing, bool journalWhole, const std::vector<StandingOfAFile>& files);

// True when a swap whose journal is damaged or lost may have touched every
// recorded file: neither its mark nor the downloads record names them all.
bool OwnsEveryRecordedFile(bool journalDamaged, bool markNamesAll, bool downloadsWhole);

// True when an old file the swap could not delete is left, with its
// journal, for the next run: the running updater's own, which the system may
// not let it delete while it runs; any other ends the swap.
bool LeftForTheNextRun(bool runningUpdater, ErrorKind kind);
}
