#pragma once

#include "Patchwell/BoundedLines.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/NameRule.h"
#include "Patchwell/OldBytes.h"
#include "Patchwell/RecoveryPlan.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Patchwell
{
// The files a swap gives the list's spelling, where a release renamed them
// only in their spelling and the disk keeps the two apart: each name as the
// list spells it -> the spelling it stands by (one name, two spellings).
using Respellings = std::map<InstallName, InstallName>;

// The sums of files' bytes, each as its name spells it.
using Sums = std::map<InstallName, FileSum>;

// One file a swap renames to the list's spelling, or gives new bytes, or
// both: the one record every question of which release stands asks of the
// disk. Release 1 has it at the spelling it stood by, holding the bytes it
// had; the swap's release at the list's spelling (its key), holding its new
// bytes. Both spellings and the sums are written down before the swap's
// first move.
struct SwapEntry
{
    explicit SwapEntry(InstallName spelling = {}) : stoodBy(std::move(spelling)) {}

    // The spelling it stood by before the swap: the list's, but where the
    // swap renames it.
    InstallName stoodBy;
    // The sum of its new bytes, made as they arrived; none for a file the
    // swap only renames, and none in an earlier updater's journal.
    std::optional<FileSum> newBytes;
    // The sum of the bytes it held, where they were as long as the new ones:
    // only then may the two be one, and it then stands for both releases.
    std::optional<FileSum> oldBytes;
    // Else the length of the bytes it held, where they are not the new ones:
    // what stands at its name is they where it is as long and not the new
    // bytes. None in an earlier updater's journal, where not-the-new-bytes
    // is all that tells them.
    std::optional<std::uint64_t> oldLength;
    // The swap undid its rename: the journal no longer names it, so that no
    // run after a kill renames it again; it stands by `stoodBy`.
    bool renameUndone = false;

    bool Renamed(const InstallName& listed) const { return !stoodBy.SameSpelling(listed) && !renameUndone; }
};
// Keyed by the list's spelling.
using SwapEntries = std::map<InstallName, SwapEntry>;

// The files `files` names at a value below `folder` (not `folder` itself):
// the files that need it to be a folder. An archive's entry names no file
// of its own.
std::vector<InstallName> ValuedBelow(const FileList& files, const InstallName& folder);

// The updater's state on disk, with one owner. Three records:
// - the installed files: "local_" followed by the list name, in the
//   installation, each with the value it holds; and the files the updater
//   put there whose value nothing tells any longer ("own ./X" lines, which
//   a list's reader passes over): still the updater's, so never taken for a
//   user's, and fetched again whenever a list names them;
// - the downloads: ".downloads" in the download folder, each file waiting
//   there with the value it was fetched for;
// - the swap's journal: ".swap" in the download folder, the files a swap puts
//   in place with their values and the sums of their new bytes, and the
//   files it gives another spelling (Respellings), all written at once
//   before its first rename, until what it did is
//   recorded, with the old files that wait for their places (and, of those,
//   the ones beside the folder the swap made for its release), and, where
//   it is damaged, the recovery's word that it undoes the swap; and beside the record of installed files, the swap's
//   mark (".local_<list>.swap"), a copy of the journal's names written after
//   it and before the first rename, and again whenever the journal names a
//   file it did not, removed before the journal, which tells of a swap under
//   way when its journal is lost.
// Beside them, the memory of refusals (".refused" in the download folder):
// each entry the swap or an unpack refused, with the value it was refused
// at, so that it is not fetched again while the list names that value.
// It reads them, passing every name through the name rule (an entry whose
// name fails it is dropped, with a line), and writes them so that each stays
// true across a power cut; each flush's result is returned, and a step that
// depends on a flush that failed is not taken:
// - the downloaded files reach the disk (one flush of the file system) before
//   the journal that names them is written;
// - the journal reaches the disk, with its folder, before the swap's first rename;
// - the swap's renames reach the disk, and then the journal that says its
//   files took their places, before it deletes any old file and so before
//   the record names what they put in place;
// - the record reaches the disk, with its folder, before the journal goes.
// What is kept, dropped or deleted is decided by the plan (RecoveryPlan.h);
// every file is reached through the installation's folders (FileOperations).
class DiskState
{
public:
    enum class Journal
    {
        None,
        // Complete: its last line says so, with a checksum of the rest.
        Whole,
        // Cut short, emptied, overwritten, or in an older updater's form:
        // what it named cannot be known.
        Damaged,
    };

    // What a swap did: the entries it put in place (list name -> value), and
    // the files (paths in the installation) whose content it cannot vouch for:
    // gone, or of a value nothing tells.
    struct SwapOutcome
    {
        FileList installed;
        std::vector<InstallName> uncertain;
        // The files that stand by the list's spelling now, recorded so.
        std::vector<InstallName> respelled;
    };

    // `downloadFolder` is the full path of the download folder inside
    // `installFolder`; `names` knows the updater's own files.
    DiskState(FileOperations& operations, std::string installFolder, std::string downloadFolder, NameRule names);

    // The rule every name read from a record, the list or an archive passes.
    const NameRule& Names() const { return m_names; }

    // Reads the records. One that is there but cannot be read (no
    // permission, an I/O error, a folder at the record of installed files or
    // at the swap's mark) gives false and the line that names it with the
    // system's reason: nothing may change then. A link that cannot be read
    // at a record's name, and a folder at one in the download folder, hold
    // no record: they go, with a line, and the record is missing.
    bool Read(std::string& problem);
    // Reads what "is the installation whole?" goes by where Read could not
    // be, or the download folder is refused: the record of installed files
    // where it can be read, and the swap's journal, or its mark wherever the
    // journal cannot be read. False, with the line that names it, when a
    // record of a swap stands and neither can be read. Changes nothing.
    bool ReadForTheCheck(std::string& problem);
    // The lists whose record of installed files has the swap's mark beside
    // it, at the top of `installFolder` (".local_<list>.swap") or in the
    // folders below one whose name begins with "local_" (a list kept in a
    // folder): where a swap was under way when a run cannot tell the list's
    // name from its configuration.
    static std::vector<std::string> ListsWithASwapMark(FileOperations& operations, const std::string& installFolder);
    // What the records dropped and what the plan's carrying could not do,
    // since the last call: a line each, up to a bound a kind, then a count.
    std::vector<std::string> TakeLines() { return m_lines.Take(); }

    const FileList& Installed() const { return m_installed; }
    // The files the updater put in the installation whose value nothing
    // tells (paths in the installation): the record's "own" lines.
    const std::set<InstallName>& Owned() const { return m_owned; }
    // Each of these writes the record whole and flushes it with its folder;
    // false when that failed (Problem() says why), and the change is kept to
    // be written again. The record names a file as it is spelt here.
    bool SetInstalled(const InstallName& name, const std::string& value);
    // The record's entry of `name` (its value, or the updater's own file
    // without one), in whatever spelling, names it as `name` spells it: the
    // file stands by that spelling now. Written with the record's next write.
    void RespellRecorded(const InstallName& name);
    // True when the record names the file `name` as `name` spells it.
    bool RecordedAs(const InstallName& name) const;
    bool ForgetInstalled(const InstallName& name);
    // Forgets the values of `files`: the record keeps them as the updater's
    // own without a value, then the journal stops naming them at a value,
    // each on disk before this returns true. Those of `setAside` have their
    // old file set aside: the journal names them as waiting until Release,
    // so that the set-aside copy stays the swap's.
    bool Forget(const std::vector<InstallName>& files, const std::set<InstallName>& setAside = {});
    // The files of the journal's swap that it cannot place from what stands
    // (a file cut short, gone, or only on the server): the record keeps them
    // without a value, so that a list naming them fetches them again, while
    // the journal names each at its value (a file it only renames, at the
    // one the record gave it), so that the download, its bytes told by the
    // journal's sum, takes its place with the rest of the swap. On disk
    // before this returns true.
    bool FetchAgain(const std::vector<InstallName>& files);
    // The files of the journal's swap that stand at neither release's bytes
    // (FetchAgain) and have been fetched since, each taken to its download:
    // the journal names it at the value it was fetched for (the list's of
    // this run, which may have moved on from the journal's release) with the
    // sum of its bytes, so that the swap goes forward with it. The downloads
    // reach the disk before the journal and its mark name them; false, with
    // Problem(), when they could not be written.
    bool TakeToTheirDownloads(const std::vector<InstallName>& files);
    bool WriteInstalled();
    // True while the record on disk is the one here.
    bool InstalledWritten() const { return m_installedWritten; }
    // Forgets the recorded files, and the updater's own without a value, that
    // are gone from the installation, or stand behind a folder or a link
    // (table 4 of the plan), and writes what Read dropped.
    void ForgetGoneFiles();
    // The recorded files ForgetGoneFiles forgot in this run as nothing stood
    // at their spellings, with their values: the list may spell one as an
    // earlier updater placed it (table 6 of the plan).
    const FileList& GoneAtTheirSpellings() const { return m_goneAtTheirSpellings; }
    // The record names again at its value a file forgotten so, as `name`
    // spells it: it stands by that spelling. Written with the record's next write.
    void RecordAgain(const InstallName& name);
    // Ensures what an archive unpacked is on disk before the record names it;
    // false, with Problem(), when the flush failed.
    bool FlushUnpacked();

    // The downloads that can be trusted: each whole on disk at the value it
    // was fetched for, or fetched by this run.
    const FileList& Downloads() const { return m_downloads; }
    // The downloads of this run that no flush has reached yet.
    bool DownloadsUnflushed() const { return !m_unflushed.empty(); }
    // True when the record of downloads was read whole: it names every file
    // a swap may have begun with.
    bool DownloadsWhole() const { return m_downloadsWhole; }
    // Settles the download folder before the downloads (table 3 of the
    // plan): links removed, the files of refused entries, of downloads no
    // flush reached and of those that no longer hold the bytes their sums
    // tell deleted, entries without their files dropped.
    void SettleDownloads();
    // Removes the links in the download folder (table 3's first row): no
    // download is one, so their entries go and their files are fetched again.
    void RemoveDownloadLinks();
    // The files the swap may take in the download folder (plain files the
    // owner may write), as it stood before the downloads.
    const std::set<InstallName>& FilesInDownloadFolder();
    // Records a download before its file takes its name, so that no file the
    // updater puts in the download folder is unknown to the record; `sum`,
    // made as its bytes arrived, is recorded with it, for the swap's journal
    // and to tell the download from what a power cut leaves of it. `old`:
    // what its bytes told of the file they replace, as they arrived (kept
    // for this run's swap only).
    bool AddDownload(const InstallName& name, const std::string& value,
        const std::optional<FileSum>& sum = std::nullopt, const std::optional<OldBytesSeen>& old = std::nullopt);
    // The sum of a download, made as its bytes arrived, or none (the record
    // of an earlier updater keeps no sums): its file is then read for it.
    const FileSum* SumOfDownload(const InstallName& name) const;
    // What this run's download of `name` told of the file it replaces, or
    // none (a download of an earlier run): that file is then read for it.
    const OldBytesSeen* OldBytesSeenBy(const InstallName& name) const;
    // Flushes the downloads of this run, so that a later run trusts them;
    // false, with Problem(), when the flush failed.
    bool FlushDownloads();
    // Carries out the plans for downloads (list name -> plan), then rewrites
    // the record; a refusal is told in a line and remembered at its value.
    void CarryDownloadPlans(const std::vector<std::pair<InstallName, DownloadPlan>>& plans);
    // The downloads whose values the list `wanted` does not ask go (table 3).
    void KeepWanted(const FileList& wanted);

    // The one memory of refusals: each entry the swap or an unpack refused,
    // with the value it was refused at. Refused again at that value, so not
    // fetched again while the list names it.
    const FileList& Refused() const { return m_refused; }
    // True when `name` is remembered refused at `value`.
    bool IsRefused(const InstallName& name, const std::string& value) const;
    // Remembers a refusal; false, with Problem(), when it cannot be written
    // (the entry is then fetched again next run).
    bool Refuse(const InstallName& name, const std::string& value);
    // Those the list `wanted` no longer asks at their value are forgotten.
    void KeepRefusedWanted(const FileList& wanted);

    Journal JournalState() const { return m_journalState; }
    // The entries of a whole journal.
    const FileList& JournalEntries() const { return m_journal; }
    // The files it clears from another's way.
    const std::set<InstallName>& JournalClears() const { return m_journalClears; }
    // The files whose old file waits, set aside, for its place; and the
    // journal's word for them, on disk before this returns true. A damaged
    // journal is rewritten only at the swap's end, once every file it may
    // name has been settled.
    const std::set<InstallName>& JournalWaits() const { return m_journalWaits; }
    // With `swapsFolder`, what stands in the old file's place is a folder the
    // swap made for its release (the file was cleared from its way): the
    // journal says so beside the file's word, so that the old file is
    // settled only by that release, never taken for one beside a user's folder.
    bool KeepWaiting(const InstallName& file, bool swapsFolder = false);
    // The waiting files whose places such a folder takes, as the journal's
    // lines say (a damaged journal's, or a lost one's mark's, too).
    const std::set<InstallName>& JournalSwapFolders() const { return m_journalSwapFolders; }
    // True when the old file of `file` waits, set aside, beside a folder its
    // release needs: the journal says the swap made that folder, or the
    // record or the journal names a file below it at a value, whoever wrote
    // the journal last (an earlier updater writes no line for such a folder).
    // It is settled by that release, never taken for one beside a user's folder.
    bool WaitsForItsRelease(const InstallName& file) const;
    // The swap is done with the set-aside copy of `file` (it got its name
    // back or went): the journal no longer names it waiting or to clear.
    bool Release(const InstallName& file);
    // The files the journal (or what reads of a damaged one, or of its mark)
    // renames or gives new bytes, each with both spellings and its sums: a
    // file that holds other bytes at its name has not taken its place. A
    // file of an earlier updater's journal has no sum: what stands at its
    // name cannot be told from what a power cut left of its new bytes
    // (SwapRecovery asks the downloads record's sum of it). The renames are the swap's first steps, before anything
    // of it is set aside; the record names each file by its new spelling
    // once the swap is recorded.
    const SwapEntries& JournalFiles() const { return m_journalFiles; }
    // The files the journal gives another spelling (list -> stood by).
    Respellings JournalRespellings() const;
    // True when it gives any.
    bool JournalRenames() const;
    // The swap undid the rename of `file` (the list's spelling): the journal
    // the swap writes from now on no longer names it, so that no run after a
    // kill renames it again.
    void RespellingUndone(const InstallName& file);
    // True once the recovery undoes the swap a journal tells of (one of its
    // files can stand at its new bytes nowhere, or a damaged or lost
    // journal's release does not stand): the record it was read from says so
    // on disk (UndoSwap), and the runs after a kill go on undoing it,
    // whatever stands by then.
    bool Undoing() const { return m_undoing; }
    // Writes that word into the journal (a damaged one as it was read), or
    // the lost one's mark, before the first step of the undo; false, with
    // Problem(), when it cannot be written: nothing is undone then.
    bool UndoSwap();
    // True when the journal names files on their way or placed, or files it
    // gives another spelling, not only waiting ones.
    bool JournalSwaps() const
    {
        return m_journalState != Journal::None && (!m_journal.empty() || !m_journalClears.empty() || JournalRenames() ||
                                                      m_journalState == Journal::Damaged);
    }
    // The files that lines of a damaged journal, or the swap's mark where the
    // journal is lost, still name: files its swap may have touched; and those
    // it names to clear.
    const std::set<InstallName>& DamagedJournalFiles() const { return m_damagedJournalFiles; }
    // Of those, the ones it names as files it puts in place (entries, not
    // old files that wait).
    const std::set<InstallName>& DamagedJournalEntries() const { return m_damagedJournalEntries; }
    const std::set<InstallName>& DamagedJournalClears() const { return m_damagedJournalClears; }
    // True when those are all the files it may have touched: the mark was read whole.
    bool DamagedJournalNamesAll() const { return m_damagedJournalNamesAll; }
    // True when the journal's files have taken their places: they hold the
    // values it names.
    bool JournalPlaced() const { return m_journalPlaced; }
    // True when the journal was read from the mark of a lost one: it says
    // nothing of whether its files took their places.
    bool JournalReadFromItsMark() const { return m_journalFromItsMark; }
    // Such a journal's files all stand with their new bytes (told by their
    // sums): they took their places, as the lost journal said once they
    // did; its word is written with its next write.
    void TakeAsPlaced() { m_journalPlaced = true; }
    // The downloads on disk, then the journal, and the mark, naming every
    // move of the swap: `entries` at their values, the files it `clears`,
    // and `files`, those it renames or gives new bytes, with both spellings
    // and their sums; false, with Problem(), when they cannot be made
    // durable: the swap must not begin.
    bool BeginSwap(const FileList& entries, const std::set<InstallName>& clears = {}, const SwapEntries& files = {});
    // The swap's renames on disk, then the journal naming the files that
    // took their places (`placed`), before the swap deletes any old file;
    // false, with Problem(), when either did not reach the disk.
    bool FlushSwap(const FileList& placed, const std::set<InstallName>& clears = {});
    // Records what a swap did; once that is on disk the journal goes, unless
    // `keepJournal` (old files it must still delete). False, with Problem(),
    // when the record cannot be written: the journal then stays, and the
    // next run records again.
    bool EndSwap(const SwapOutcome& outcome, bool keepJournal = false);

    const std::string& Problem() const { return m_problem; }

private:
    // Reads the record at `path` into `text`; `stands` tells whether
    // anything stands there. 0, or the system's reason it cannot be read
    // while something stands there.
    int ReadRecord(const std::string& path, std::string& text, bool& stands);
    // Something that cannot be read (`error`) stands where a record goes:
    // removed, with a line, where it holds no record of the updater's (a
    // link, or a folder in the download folder); false with `problem` where
    // it stays.
    bool ClearRecordsPlace(const std::string& path, int error, std::string& problem);
    void ReadInstalled(const std::string& text);
    void ReadDownloads(const std::string& text);
    // A "bytes" line of the record of downloads: the sum of the download its
    // entry names.
    void ReadDownloadSum(std::string_view line);
    // True when the download `name` holds the bytes its sum tells, or has no sum.
    bool HoldsItsSum(const InstallName& name);
    // Reads the journal's text, from `record` (the journal, or the mark of a lost one).
    void ReadJournal(const std::string& text, const std::string& record);
    void ReadLostJournal(const std::string& text);
    // The names of a journal that cannot be trusted whole (one cut short or
    // lost, read in its mark): what still reads of each kind of line.
    void ReadDamagedNames(const std::string& record, std::string_view text);
    // The journal's files it renames or gives new bytes, from the
    // respellings and sums on the lines of `text`.
    void ReadSwapEntries(const std::string& record, std::string_view text);
    // The name rule's verdict on an entry of `record`; a refused one is told.
    NameRule::Checked Check(const std::string& record, const std::string& name);
    // The file an entry of `record` names, where the rule takes it and it
    // names no folder; a refused one is told.
    std::optional<InstallName> FileNamed(const std::string& record, const std::string& name);
    // The kind of the lines that tell of entries dropped from `record`.
    const std::string& DroppedFrom(const std::string& record);
    // Forgets the updater's own files without a value that no longer stand
    // (table 4); true when any went.
    bool ForgetGoneOwned();
    // Drops the downloads `names`, their files left as they are.
    void DropDownloads(const std::vector<InstallName>& names);
    // Deletes a file of the download folder; a failure is told.
    void Delete(const std::string& path);
    bool WriteDownloads();
    // The memory of refusals as it is here, or none once it is empty; a
    // failure is told.
    void WriteRefused();
    bool WriteJournal(const FileList& entries, const std::set<InstallName>& clears, bool placed);
    // The mark beside the record: the journal's names as they stand.
    bool WriteSwapMark();
    // The refusals of the files that took their places at those values go.
    void ForgetRefusalsPlaced(const FileList& installed);
    // The journal goes with its mark at the swap's end, or names only the
    // old files that wait, if any.
    bool EndJournal();
    void ForgetJournalsFiles();
    bool AppendToDownloads(const std::string& text);
    // The entries at their values, as they are spelt: nothing else is
    // recorded at their files, below them or on their way.
    void Record(const FileList& entries);
    bool Failed(const std::string& what, int error);
    std::string DownloadPathOf(const InstallName& name) const;

    FileOperations& m_operations;
    std::string m_installFolder;
    std::string m_downloadFolder;
    std::string m_installedPath;
    std::string m_downloadsPath;
    std::string m_journalPath;
    std::string m_swapMarkPath;
    std::string m_refusedPath;
    std::string m_problem;
    NameRule m_names;
    BoundedLines m_lines;
    std::map<std::string, std::string> m_droppedKinds;

    FileList m_installed;
    std::set<InstallName> m_owned;
    FileList m_goneAtTheirSpellings;
    bool m_installedFound = false;
    bool m_installedWritten = false;

    AppendingFile m_downloadsFile;
    FileList m_downloads;
    // The sums of the downloads, made as their bytes arrived (this run's,
    // and those the record keeps).
    Sums m_downloadSums;
    // What this run's downloads told of the files they replace.
    std::map<InstallName, OldBytesSeen> m_oldBytesSeen;
    // Recorded downloads that no flush has reached yet: those of this run,
    // and those of a run that ended before its flush, until settled.
    std::set<InstallName> m_unflushed;
    // The files of refused entries inside the download folder, deleted when
    // the downloads are settled.
    std::vector<std::string> m_strays;
    std::optional<std::set<InstallName>> m_filesInDownloadFolder;
    // The record on disk holds what is no longer true of it (a last line cut
    // short by a kill, an entry the rule refused): rewritten before it grows.
    bool m_downloadsStale = false;
    bool m_downloadsWhole = false;

    Journal m_journalState = Journal::None;
    FileList m_journal;
    std::set<InstallName> m_damagedJournalFiles;
    std::set<InstallName> m_damagedJournalEntries;
    std::set<InstallName> m_damagedJournalClears;
    bool m_damagedJournalNamesAll = false;
    std::set<InstallName> m_journalClears;
    std::set<InstallName> m_journalWaits;
    std::set<InstallName> m_journalSwapFolders;
    // The files a damaged journal, or a lost one's mark, names waiting.
    std::set<InstallName> m_damagedJournalWaits;
    // The damaged journal, or the lost one's mark, as it was read: where
    // UndoSwap writes its word.
    std::string m_damagedRecordPath;
    std::string m_damagedRecordText;
    bool m_undoing = false;
    SwapEntries m_journalFiles;
    FileList m_refused;
    bool m_swapMarkStands = false;
    bool m_journalPlaced = false;
    bool m_journalFromItsMark = false;
};
}
