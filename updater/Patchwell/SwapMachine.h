#pragma once

#include "Patchwell/DiskState.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/Programs.h"
#include "Patchwell/RecoveryPlan.h"
#include "Patchwell/SwapRecovery.h"
#include "Patchwell/UserInterface.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Patchwell
{
// The swap's states, in the order it goes through them.
enum class SwapState
{
    // "初始畫更新狀態": settles what an earlier swap left, a file a step.
    Begin,
    // "取得要更新的檔案列表": the files waiting in the download folder, and
    // every move of the swap written down before the first.
    TakeMasterList,
    // Each file the release renames only in its spelling, renamed
    // ("正在把…改為…"): the swap's first moves.
    RenameFiles,
    // "準備把新檔案加上new_", then each new file marked T/X -> T/new_X.
    PrepareMarks,
    MarkNewFiles,
    // "準備把舊的檔案加上底線", then each old file set aside C/X -> C/_X.
    PrepareBackups,
    SetOldFilesAside,
    // "正再準備把新檔案移動到目的地", then each new file moved T/new_X -> C/new_X.
    PrepareMoves,
    MoveNewFiles,
    // "正準備把新檔案名稱還原", then each new file given its name C/new_X -> C/X.
    PrepareNewNames,
    GiveNewNames,
    // "正準備刪除舊的檔案": the journal says the files took their places;
    // then each old file deleted (or given its name back).
    PrepareDeletes,
    DeleteOldFiles,
    Finished,
};

// One file the swap knows of: everything it has learnt of it, in one place.
struct SwapFile
{
    enum class Stage
    {
        // Settled by the recovery's plan; not swapped.
        Settled,
        // Its new file at T/X, T/new_X, C/new_X, then C/X.
        Downloaded,
        Marked,
        Moved,
        Placed,
        // Not swapped: its refusal carried out.
        Refused,
    };
    Stage stage = Stage::Settled;
    // Its value in the journal (none for a file to clear).
    std::optional<std::string> value;
    // A file on the way of other files (a folder in the new list): set
    // aside and removed, never replaced.
    bool clears = false;
    // C/X held something when the swap took it (a file, or a folder the new
    // file replaces): it is set aside.
    bool oldFile = false;
    // C/_X holds what stood at C/X, set aside by this swap or the one the journal tells of.
    bool setAside = false;
    // The game or the updater (Programs.h).
    bool program = false;
    // The record of installed files keeps it without a value.
    bool forgotten = false;
    // It took its place by an operation of this swap (not of an earlier one
    // the swap finishes).
    bool placedHere = false;
    // An earlier swap placed it and recorded it at its value already: this
    // one only finishes that swap's journal.
    bool recordedBefore = false;
    // A record of the swap names it: its marked names are the swap's own.
    bool owned = false;

    bool Swapped() const { return stage != Stage::Settled && stage != Stage::Refused; }
};

// Moves the files waiting in the download folder T into the installation
// folder C, one file operation per step, keeping every old file until its new
// one is in place: mark the new files "new_", give the old ones a "_" in front,
// move the new files into C, take "new_" off, delete the "_" files. Files in
// sub-folders of T go to the same sub-folders of C; a file that stands where
// a new file's folder must be is set aside and removed like an old file, and
// so is a folder where a new file must be. Every file is reached through
// FileOperations: nothing acts through a link, in T or in C.
//
// What to resume, record, delete or give back its name is the plan's
// (RecoveryPlan.h), from the evidence the recovery gathers (SwapRecovery.h),
// read from the disk when the swap takes a file, when it begins (what an
// earlier swap left), when a folder takes one of a file's names (the file
// is refused) and at its end. A file refused is remembered refused at its
// value. A file whose folder in C or T cannot be looked into or changed
// waits in the download folder, before anything of its is set aside. A
// failed operation is taken by its kind (KindOf): a file gone is done with,
// a busy one is tried again after a pause, one of its own names taken by
// something it did not make is cleared (a folder there refuses the file), and
// any other failure ends the swap at once, keeping its journal, backups and
// copies for the next run.
class SwapMachine
{
public:
    // `files`: the downloaded entries to put in place (list name -> the value
    // each was fetched for), each at its path in T; none are taken when an
    // earlier swap left a journal. A program (`programs`) stays one whatever
    // it replaces, and its old file keeps its name until the new one takes it.
    // `respell`: the files that take the list's spelling (table 6 of the
    // plan), renamed first, each a step, once the journal names them; a file
    // among `files` then takes its new bytes under the list's spelling.
    SwapMachine(FileOperations& operations, UserInterface& ui, DiskState& disk, std::string installFolder,
        std::string downloadFolderName, Programs programs, FileList files, Respellings respell = {});

    // One step; true once the swap has finished or ended.
    bool Step();
    SwapState State() const { return m_state; }
    bool Finished() const { return m_state == SwapState::Finished; }
    // True when the last step failed an operation that the next step tries again.
    bool Retrying() const { return m_retrying; }
    // Why the swap ended before its end, in one line with the system's
    // reason; empty when it did not.
    const std::string& Ended() const { return m_ended; }
    // The files this swap put in place: those it gave their names, and once
    // it recorded what it did, those an earlier swap placed that it recorded.
    std::set<InstallName> Placed() const;
    // The files that took the list's spelling through this swap: those it
    // renamed, and once it recorded what it did, those an earlier swap
    // renamed that the record did not name so yet.
    std::set<InstallName> Respelled() const;
    // How many files it refused (each remembered at its value).
    std::size_t RefusedCount() const { return m_refusedCount; }
    // Why files wait in the download folder for a later run: a line for each
    // folder of theirs that cannot be looked into or changed.
    const std::vector<std::string>& Waiting() const { return m_waiting; }
    // True once finished when what it did is recorded (and its journal gone).
    bool Recorded() const { return m_recorded; }
    // False when it finished an earlier swap's journal instead of taking the
    // files given: they wait for a swap of their own.
    bool TookTheGivenFiles() const { return m_tookTheGivenFiles; }
    // True when an earlier swap can be taken to neither release (a file of
    // it stands at neither's bytes): nothing was changed, and the game is
    // not started (SwapRecovery::WhyNotWhole names the file).
    bool Stuck() const { return m_stuck; }

    // True when a swap has something to do (SwapRecovery::HasWork).
    static bool HasWork(FileOperations& operations, const std::string& installFolder,
        const std::string& downloadFolderName, const DiskState& disk, const FileList& files);

private:
    // A name the swap keeps for `file`, at which an operation puts it.
    struct ClaimedName
    {
        InstallName file;
        std::string name;
    };

    // The first state: plans what an earlier swap left, then carries out a
    // file's plan a step, then clears the leftovers at the top.
    void RecoverStep();
    // The files of an earlier swap's journal among the files given (fetched
    // again where it went neither way) take their downloads' bytes and
    // values (DiskState::TakeToTheirDownloads); false when the journal could
    // not be written (the swap ended).
    bool TakeToTheirDownloads();
    // Plans what earlier swaps left and forgets on disk what the plans
    // forget; false when the swap ends or waits.
    bool PlanRecovery();
    // Removes what the swap never makes at a copy's name (table 1's third
    // row); false when that failed.
    bool RemoveForeign(const InstallName& file, Evidence& evidence);
    // The record of a planned file.
    void Book(const SwapRecovery::Planned& planned, const FilePlan& plan);
    // The leftovers with the swap's marks at the top of the installation and
    // of the download folder that no plan keeps: deleted.
    void DeleteLeftovers();
    // Carries out table 6 for the front of m_respelling: the file renamed to
    // the list's spelling (one operation a step), or found renamed, and the
    // folders its old spelling leaves empty removed.
    void RespellStep();
    // The front of m_respelling is settled: the next one follows.
    void Settled(const InstallName& listed);
    // Undone, the record names the file by the spelling `to` it goes back
    // to, before it moves; false when that could not be written.
    bool RecordAsUndone(const InstallName& to);
    // The rename of a respelling: done, not made (the file keeps its
    // spelling), or tried again at the next step (or the swap ended).
    enum class Moved
    {
        Done,
        NotMoved,
        NotYet,
    };
    Moved Respell(const InstallName& from, const InstallName& to);
    // The files the journal is about to name (waiting in the download
    // folder) and those the swap renames, each with both spellings, the sum
    // of its new bytes and, where it replaces a file as long, of its old
    // ones; false when one cannot be read.
    bool EntriesOf(const FileList& journal, SwapEntries& files);
    // Removes the folders on `file`'s way that hold nothing, the deepest first.
    void RemoveFoldersLeftEmpty(const InstallName& file);

    // Shows the state's text and fills `list` with the files `which` takes; the next state follows.
    template <typename Which>
    void Prepare(const char* text, std::deque<InstallName>& list, SwapState next, Which which);
    // Puts the running updater's own file, where `list` holds it, at its end.
    void UpdaterLast(std::deque<InstallName>& list);
    // One operation on the front of `list`; the next state once it is empty.
    void WorkThrough(std::deque<InstallName>& list, SwapState next, void (SwapMachine::*act)());
    void TakeMasterList();
    // Takes one downloaded file into the swap at `value`, with what stands on
    // its way; false when the swap must end (a name could not be cleared).
    bool Take(
        const InstallName& file, const std::string& value, std::vector<std::pair<InstallName, DownloadPlan>>& refused);
    // One line for the files that wait for a folder.
    void Wait(const std::string& line);
    // The swap's record of `file`, known by this very spelling from now on:
    // its names in the download folder and the installation are made from it.
    SwapFile& Spelt(const InstallName& file);
    // Removes a stranger at `path`, a name the swap is about to keep for a
    // file: free, a folder there (the file is refused), or a failure that
    // ended the swap.
    enum class Cleared
    {
        Free,
        Folder,
        Failed,
    };
    Cleared ClearName(const std::string& path);
    void MarkNewFile();
    void SetOldFileAside();
    void MoveNewFile();
    void GiveNewName();
    void PlaceSwap();
    void DeleteOldFile();
    void Finish();
    // The mode `file`'s new copy takes before its name into `mode`: the old
    // file's, and a program stays one; 0 when there is none to give.
    int ModeFor(const InstallName& file, unsigned& mode);
    bool IsProgram(const InstallName& file);
    // The name the record gives `file`: as the installation spells it, a
    // program's as its own, wherever the journal got its spelling.
    InstallName AsInstalled(const InstallName& file) const;

    // Carries out `plan` for `file`; true when done, false when it is tried
    // again at the next step or the swap ended. With `text`, each operation
    // shows it, or on failure it with `suffix` and the code.
    bool Carry(const InstallName& file, const FilePlan& plan, const std::string& text, const char* suffix);
    // Takes an operation's result at a path, the step's text shown: true
    // when done (Done).
    using Shown = std::function<bool(int error, const std::string& at)>;
    // Carry's parts: the swap's copies and marked names gone; the old file
    // given back its name, and its mode to what stands there; the old file
    // deleted once its place is taken, and the journal's word for it.
    bool ClearCopies(const SwapNames& names, const FilePlan& plan, const Shown& done);
    bool GiveBackTheOldFile(const SwapNames& names, const FilePlan& plan, const Shown& done);
    bool DeleteTheOldFile(const InstallName& path, const SwapNames& names, const Shown& done);
    // Moves the new file at `path` back to its download's name, to wait there.
    bool ToDownload(const std::string& path, const SwapNames& names, const Shown& done);
    // Forgets `file`'s value on disk (the record and the journal; it stays
    // the swap's while `setAside`); false when the swap ended.
    bool Forget(const InstallName& file, bool setAside);
    // Takes an operation's result on `path` by its kind: true when done (or
    // gone), false when it is tried again or the swap ends.
    bool Done(int error, const std::string& path);
    // Takes the outcome of an operation on the front entry of `list`:
    // shows the step's text, or on failure the text, the suffix and the code,
    // and acts by the error's kind. `claimed` is the name the operation puts
    // its file at, one the swap keeps for itself (cleared when something
    // else took it).
    void Conclude(std::deque<InstallName>& list, const std::string& text, const char* failureSuffix, int error,
        const std::string& path, const ClaimedName& claimed = {});
    // Something the swap did not make stands at one of a file's names: it
    // goes, or the file is refused (table 2 of the plan).
    void ClaimOwnName(std::deque<InstallName>& list, const ClaimedName& claimed);
    // The file is not swapped: the plan's refusal is carried out for it, and
    // the refusal remembered; true when it was refused.
    bool Refuse(const InstallName& file);
    // Remembers the refusal of `file` at its value; false when the swap ended.
    bool Remember(const InstallName& file);
    // Ends the swap before its end: `path` failed with `error`.
    void End(const std::string& path, int error);
    // Ends the swap where a record on disk could not be written.
    void EndOnDisk(const char* waits);

    FileOperations& m_operations;
    UserInterface& m_ui;
    DiskState& m_disk;
    std::string m_installFolder;
    std::string m_downloadFolder;
    Programs m_programs;
    SwapRecovery m_recovery;
    FileList m_given;
    Respellings m_respell;
    // The respellings still to settle, each (the list's spelling, the one it stands by).
    std::deque<std::pair<InstallName, InstallName>> m_respelling;
    // The way an earlier swap goes (table 0). Undone, its renames are undone
    // after its files' plans.
    Direction m_direction = Direction::Forward;
    bool m_undoing = false;
    bool m_stuck = false;
    bool m_tookTheGivenFiles = true;
    bool m_journalRespellingsTaken = false;
    // The files the record names by the list's spelling at the swap's end;
    // of them, those it renamed, and those an earlier swap renamed that the
    // record named otherwise.
    std::set<InstallName> m_respelled;
    std::set<InstallName> m_renamedHere;
    std::set<InstallName> m_renamedBefore;
    SwapState m_state = SwapState::Begin;
    bool m_retrying = false;
    bool m_recorded = false;
    std::string m_ended;
    // An old file the running updater could not delete: its journal stays for the next run.
    bool m_oldFileLeft = false;
    // The running updater's bytes are noted before its file is replaced (OldUpdaterFile.h).
    bool m_oldUpdaterNoted = false;
    // The plans of the recovery still to carry out, a file a step.
    std::deque<std::pair<InstallName, FilePlan>> m_plans;
    bool m_recoveryPlanned = false;
    // Every file the swap knows of.
    std::map<InstallName, SwapFile> m_files;
    std::deque<InstallName> m_move;
    std::deque<InstallName> m_work;
    std::vector<std::string> m_waiting;
    std::size_t m_refusedCount = 0;
};
}
