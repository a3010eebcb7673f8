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
// Moves the files waiting in the download folder T into the installation
// folder C, one file operation per step, keeping every old file until its new
// one is in place: mark the new files "new_", give the old ones a "_" in front,
// move the new files into C, take "new_" off, delete the "_" files. Files in
// sub-folders of T go to the same sub-folders of C. No rename, deletion or
// mode change acts through a link, in T or in C.
//
// Its first step finds what an earlier swap left and settles it as the
// recovery plan says (RecoveryPlan.h): the journal's files are resumed or
// recorded, leftovers undone. A failed operation is taken by its kind
// (FileOperations.h): a file gone is done with, a busy one is tried again
// after a pause, one of its own names taken by something it did not make is
// cleared (a folder there refuses the file), and any other failure ends the
// swap at once, keeping its journal, backups and copies for the next run.
class SwapMachine
{
public:
    // `files`: the downloaded entries to put in place (list name -> the value
    // each was fetched for), each at its path in T; none are taken when an
    // earlier swap left a journal. `gameExecutableName` and the updater's own
    // name are programs: a new one stays one whatever it replaces.
    SwapMachine(FileOperations& operations, UserInterface& ui, DiskState& disk, std::string installFolder,
        std::string downloadFolderName, std::string ownExecutableName, std::string gameExecutableName, FileList files);

    // One step; true once the swap has finished or ended.
    bool Step();
    // 1 to 12 while working, 13 when finished.
    int State() const { return m_state; }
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
    // True when a file of the swap is set aside without its new one in its
    // place: the installation is not whole.
    bool HalfSwapped() const;

    // True when a swap has something to do: `files` wait in T, or an earlier
    // swap left a journal or its marked names in the folders a swap touches.
    static bool HasWork(const std::string& installFolder, const std::string& downloadFolderName,
        const DiskState& disk, const FileList& files);

private:
    void Begin();
    // Gathers the evidence of what earlier swaps left and carries out the plan.
    void Recover();
    void TakeMasterList();
    // True when a folder stands at a name the swap gives `file` in T or C.
    bool FolderInTheWay(const std::string& file);
    // The entries of a folder by name, true for a folder (a link is none),
    // from the folder's own listing: read once a folder while the swap takes
    // its files.
    const std::map<std::string, bool>& EntriesOf(const std::string& folder);
    // True when `folder` (relative) is reached without a link in C and in T;
    // known once a folder for the whole swap.
    bool ReachedWithoutLinks(const std::string& folder);
    void MarkNewFile();
    void BackUpOldFile();
    // The game or the updater itself, at the top of the installation.
    bool IsProgram(const std::string& file) const;
    void MoveNewFile();
    void RestoreNewName();
    void DeleteOldFile();
    void PlaceSwap();
    void Finish();
    // The mode `file`'s new copy takes before its name: the old file's, and
    // a program stays one; 0 when there is none to give.
    unsigned ModeFor(const std::string& file) const;
    // Takes the outcome of an operation on the front entry of `list`:
    // shows the step's text, or on failure the text, the suffix and the code,
    // and acts by the error's kind. `ownName` is the name the operation puts
    // its file at when that is one the swap keeps for itself (cleared when
    // something else took it), else empty.
    void Conclude(std::deque<std::string>& list, const std::string& text, const char* failureSuffix, int error,
        const std::string& path, const std::string& ownName = {});
    // Something the swap did not make stands at one of its own names: a file
    // or a link goes (itself), 0; a folder refuses `file`, -1; else the error
    // of the delete that failed.
    int ClaimOwnName(const std::string& file, const std::string& ownName);
    // The file is not swapped: its copies go, its old file comes back where
    // its place is free, and the record forgets it at the end.
    void Refuse(const std::string& file, const std::string& reason);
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
    int m_state = 1;
    bool m_retrying = false;
    bool m_resumed = false;
    bool m_recorded = false;
    std::string m_ended;
    // An old file the running updater could not delete: its journal stays for the next run.
    bool m_oldFileLeft = false;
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
    // Paths in C that the record forgets at the end: refused on the way.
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
