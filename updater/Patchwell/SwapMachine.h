#pragma once

#include "Patchwell/DiskState.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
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
// The state on disk (DiskState) holds the swap's journal, written before the
// first rename, and records what the swap put in place at its end. A swap
// finds what an earlier one left:
// - with a whole journal, it takes every file the journal names to its place,
//   whatever it is given, and records each at the journal's value;
// - without one (none, or a damaged one), it undoes what it finds: an old
//   file whose new one did not take its place gets its name back, a file whose
//   value nothing tells leaves the record (it is fetched again), and the
//   marked copies go; a mark in T whose download is recorded is taken off.
class SwapMachine
{
public:
    // `files`: the downloaded entries to put in place (list name -> the value
    // each was fetched for), each at its path in T; none are taken when an
    // earlier swap left a journal.
    SwapMachine(FileOperations& operations, UserInterface& ui, DiskState& disk, std::string installFolder,
        std::string downloadFolderName, std::string ownExecutableName, FileList files);

    // One step; true once the swap has finished.
    bool Step();
    // 1 to 12 while working, 13 when finished.
    int State() const { return m_state; }
    // True when the last step failed an operation that the next step tries again.
    bool Retrying() const { return m_retrying; }
    // How many files took their place (known once finished).
    std::size_t InstalledCount() const { return m_installedCount; }
    // True once finished when what it did is recorded (and its journal gone).
    bool Recorded() const { return m_recorded; }

    // True when a swap has something to do: `files` wait in T, or an earlier
    // swap left a journal or its marked names in the folders a swap touches.
    static bool HasWork(const std::string& installFolder, const std::string& downloadFolderName,
        const DiskState& disk, const FileList& files);

private:
    void Begin();
    // Takes the journal's files where they stand.
    void ResumeFromJournal();
    // Undoes what a swap left without a (whole) journal, in every folder the
    // swap touches; the files of a whole journal are left to it.
    void UndoWithoutJournal();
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
    // Refuses a journal's file: its copies go, and its old file comes back.
    void Refuse(const std::string& file, const std::string& reason);
    void MarkNewFile();
    void BackUpOldFile();
    void MoveNewFile();
    void RestoreNewName();
    void DeleteOldFile();
    void Finish();
    void RemoveEmptyDownloadFolders();
    // Shows the step's text, or on failure the text, the suffix and the error
    // code; the front entry leaves `list` on success (0) or when `dropOnFailure`.
    void Conclude(std::deque<std::string>& list, const std::string& text, const char* failureSuffix, int code,
        bool dropOnFailure);

    FileOperations& m_operations;
    UserInterface& m_ui;
    DiskState& m_disk;
    std::string m_installFolder;
    std::string m_downloadFolder;
    std::string m_ownExecutableName;
    FileList m_files;
    int m_state = 1;
    bool m_retrying = false;
    bool m_resumed = false;
    bool m_recorded = false;
    // An old file the running updater could not delete: its journal stays for the next run.
    bool m_oldFileLeft = false;
    std::size_t m_installedCount = 0;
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
    // Paths in C whose content nothing tells; their old files, deleted once
    // the record has forgotten them.
    std::vector<std::string> m_uncertain;
    std::vector<std::string> m_oldFilesOfUncertain;
    std::map<std::string, bool> m_foldersWithoutLinks;
    std::map<std::string, std::map<std::string, bool>> m_entries;
    // Files of this swap that had an old file when it began, and those whose
    // old file it set aside: without an earlier swap to resume, nothing else
    // stands at their names.
    std::set<std::string> m_oldFiles;
    std::set<std::string> m_backedUp;
    // Folders of C that a move has made or found.
    std::set<std::string> m_foldersMade;
};
}
