#pragma once

#include "Patchwell/DiskState.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/RecoveryPlan.h"
#include "Patchwell/UserInterface.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Patchwell
{
// The swap's states, in the order it goes through them; the numbers are
// those its status texts have always had.
enum class SwapState
{
    // "初始畫更新狀態": settles what an earlier swap left, a file a step.
    Begin = 1,
    // "取得要更新的檔案列表": the files waiting in the download folder.
    TakeMasterList,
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

// Moves the files waiting in the download folder T into the installation
// folder C, one file operation per step, keeping every old file until its new
// one is in place: mark the new files "new_", give the old ones a "_" in front,
// move the new files into C, take "new_" off, delete the "_" files. Files in
// sub-folders of T go to the same sub-folders of C. Every file is reached
// through FileOperations: nothing acts through a link, in T or in C.
//
// What to resume, record, delete or give back its name is the plan's
// (RecoveryPlan.h): the swap gathers the evidence and carries the plan out,
// when it begins (what an earlier swap left), when a folder takes one of a
// file's names (the file is refused) and at its end. A failed operation is
// taken by its kind (KindOf): a file gone is done with, a busy one is tried
// again after a pause, one of its own names taken by something it did not
// make is cleared (a folder there refuses the file), and any other failure
// ends the swap at once, keeping its journal, backups and copies for the
// next run.
class SwapMachine
{
public:
    // `files`: the downloaded entries to put in place (list name -> the value
    // each was fetched for), each at its path in T; none are taken when an
    // earlier swap left a journal. `gameExecutableName` and the updater's own
    // name are programs: a new one stays one whatever it replaces, and the
    // old one keeps its name until the new one takes it.
    SwapMachine(FileOperations& operations, UserInterface& ui, DiskState& disk, std::string installFolder,
        std::string downloadFolderName, std::string ownExecutableName, std::string gameExecutableName, FileList files);

    // One step; true once the swap has finished or ended.
    bool Step();
    SwapState State() const { return m_state; }
    bool Finished() const { return m_state == SwapState::Finished; }
    // True when the last step failed an operation that the next step tries again.
    bool Retrying() const { return m_retrying; }
    // Why the swap ended before its end, in one line with the system's
    // reason; empty when it did not.
    const std::string& Ended() const { return m_ended; }
    // The files (paths in the installation) that took their places in this
    // swap, recorded or not.
    const std::set<std::string>& Placed() const { return m_installed; }
    // True once finished when what it did is recorded (and its journal gone).
    bool Recorded() const { return m_recorded; }
    // Why the installation is not whole, once the swap ended: a file set
    // aside without its new one in its place, or a folder that keeps the
    // swap from telling; empty when it is whole.
    std::string HalfSwapped();

    // True when a swap has something to do: `files` wait in T, or an earlier
    // swap left a journal or its marked names in the folders a swap touches.
    static bool HasWork(FileOperations& operations, const std::string& installFolder,
        const std::string& downloadFolderName, const DiskState& disk, const FileList& files);

private:
    // The five names of a file X: C/X, C/_X, C/new_X, T/X, T/new_X.
    struct Names
    {
        std::string installed;
        std::string backup;
        std::string copy;
        std::string download;
        std::string marked;
    };
    Names NamesOf(const std::string& file) const;

    // A name the swap keeps for `file`, at which an operation puts it.
    struct ClaimedName
    {
        std::string file;
        std::string name;
    };

    // The first state: plans what an earlier swap left, then carries out a
    // file's plan a step.
    void RecoverStep();
    // Gathers the evidence of what earlier swaps left, decides, and forgets
    // on disk what the plans forget; false when the swap ends or waits.
    bool PlanRecovery();
    // The files an earlier swap may have left something of, by what the
    // journal says of each; the names with the old file's mark in T go to
    // m_strangers.
    std::map<std::string, Evidence::Journal> FilesToRecover();
    // Removes what the swap never makes at a copy's name (table 1's second
    // row); false when that failed.
    bool RemoveForeign(const std::string& file, Evidence& evidence);
    // What the swap keeps of a planned file.
    void Book(const std::string& file, const FilePlan& plan, const FileList::value_type* entry);
    // What stands at `path`; the first that cannot be told is remembered.
    Stands Look(const std::string& path);
    // What stands at the file's names (its copies' too, with `copies`).
    Evidence EvidenceOf(const std::string& file, Evidence::Journal journal, bool copies);

    // Shows the state's text and fills `list` with `files`; the next state follows.
    void Prepare(const char* text, const std::vector<std::string>& files, SwapState next)
    {
        Prepare(text, files, next, m_work);
    }
    void Prepare(const char* text, const std::vector<std::string>& files, SwapState next, std::deque<std::string>& list);
    // One operation on the front of `list`; the next state once it is empty.
    void WorkThrough(std::deque<std::string>& list, SwapState next, void (SwapMachine::*act)());
    // The files on their way at the marked name `name` (as "new_" names):
    // those this run put there (`done`), or, resuming, those that stand there.
    std::vector<std::string> Waiting(std::string Names::*name, const std::set<std::string>& done);
    void TakeMasterList();
    // True when a folder stands at a name the swap gives `file` in T or C.
    bool FolderInTheWay(const std::string& file);
    // The entries of a folder by name, true for a folder, read once a folder
    // while the swap takes its files.
    const std::map<std::string, bool>& EntriesOf(const std::string& folder);
    // True when `folder` (relative) is reached without a link in C and in T;
    // known once a folder for the whole swap.
    bool ReachedWithoutLinks(const std::string& folder);
    void MarkNewFile();
    void SetOldFileAside();
    // The game or the updater itself, at the top of the installation.
    bool IsProgram(const std::string& file) const;
    void MoveNewFile();
    void GiveNewName();
    void PlaceSwap();
    void DeleteOldFile();
    void Finish();
    // The mode `file`'s new copy takes before its name: the old file's, and
    // a program stays one; 0 when there is none to give.
    unsigned ModeFor(const std::string& file);

    // Carries out `plan` for `file`; true when done, false when it is tried
    // again at the next step or the swap ended. With `text`, each operation
    // shows it, or on failure it with `suffix` and the code.
    bool Carry(const std::string& file, const FilePlan& plan, const std::string& text, const char* suffix);
    // Forgets `file` on disk (the record and the journal); false when the swap ended.
    bool Forget(const std::string& file);
    // Takes an operation's result on `path` by its kind: true when done (or
    // gone), false when it is tried again or the swap ends.
    bool Done(int error, const std::string& path);
    // Takes the outcome of an operation on the front entry of `list`:
    // shows the step's text, or on failure the text, the suffix and the code,
    // and acts by the error's kind. `claimed` is the name the operation puts
    // its file at, one the swap keeps for itself (cleared when something
    // else took it).
    void Conclude(std::deque<std::string>& list, const std::string& text, const char* failureSuffix, int error,
        const std::string& path, const ClaimedName& claimed = {});
    // Something the swap did not make stands at one of a file's names: it
    // goes, or the file is refused (table 2 of the plan).
    void ClaimOwnName(std::deque<std::string>& list, const ClaimedName& claimed);
    // The file is not swapped: the plan's refusal is carried out for it;
    // true when it was refused.
    bool Refuse(const std::string& file);
    // Ends the swap before its end: `path` failed with `error`.
    void End(const std::string& path, int error);

    FileOperations& m_operations;
    UserInterface& m_ui;
    DiskState& m_disk;
    std::string m_installFolder;
    std::string m_downloadFolder;
    std::string m_ownExecutableName;
    std::string m_gameExecutableName;
    FileList m_files;
    SwapState m_state = SwapState::Begin;
    bool m_retrying = false;
    bool m_resumed = false;
    bool m_recorded = false;
    std::string m_ended;
    // An old file the running updater could not delete: its journal stays for the next run.
    bool m_oldFileLeft = false;
    // The plans of the recovery still to carry out, a file a step.
    std::deque<std::pair<std::string, FilePlan>> m_recovery;
    bool m_recoveryPlanned = false;
    // Names with the old file's mark in the download folder.
    std::vector<std::string> m_strangers;
    // The first name the system would not tell of, and why.
    std::string m_unknownPath;
    int m_unknownError = 0;
    // Why the swap cannot tell whether the installation is whole; empty while it can.
    std::string m_cannotTell;
    // The entries of the swap's journal: list name -> value.
    FileList m_journal;
    // The journal's files still on their way, by their path.
    std::vector<std::string> m_master;
    // Every file of the journal whose old file may wait under its "_" name.
    std::vector<std::string> m_journalFiles;
    std::deque<std::string> m_move;
    std::deque<std::string> m_work;
    // Paths in C that took their new file.
    std::set<std::string> m_installed;
    // Paths in C that the record forgets at the end.
    std::vector<std::string> m_uncertain;
    std::map<std::string, bool> m_foldersWithoutLinks;
    std::map<std::string, std::map<std::string, bool>> m_entries;
    // Files of this swap that had an old file when it began.
    std::set<std::string> m_oldFiles;
    // Files whose old file stands set aside under its "_" name, by this swap or an earlier one.
    std::set<std::string> m_setAside;
    // Files of this swap marked "new_" in T, and those of them moved into C.
    std::set<std::string> m_marked;
    std::set<std::string> m_moved;
    // Folders of C that a move has made or found.
    std::set<std::string> m_foldersMade;
};
}
