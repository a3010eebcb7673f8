#pragma once

#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/UserInterface.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace Patchwell
{
// Moves the files waiting in the download folder T into the installation
// folder C, one file operation per step, keeping every old file until its new
// one is in place: mark the new files "new_", give the old ones a "_" in front,
// move the new files into C, take "new_" off, delete the "_" files. Files in
// sub-folders of T go to the same sub-folders of C.
//
// Before its first rename the swap writes its journal (".swap" in T): the
// files it puts in place and the value each was fetched for. A swap that a
// kill interrupted is found by its journal and resumed by the next run: it
// takes every file of the journal to its place, whatever that run downloads.
// At its end the swap hands what it put in place to its recorder, and deletes
// the journal only once the recorder has kept it; so the list of installed
// files, together with a journal still there, always tells what is installed.
class SwapMachine
{
public:
    // The end of a swap: the entries put in place (list name -> value), and
    // those of the journal whose file is gone from C (a file lost on the way).
    struct Outcome
    {
        FileList installed;
        std::vector<std::string> missing;
    };
    // Keeps the outcome in the list of installed files; false when it cannot.
    using Recorder = std::function<bool(const Outcome&)>;

    // `files`: the downloaded entries to put in place (list name -> the value
    // each was fetched for), each at its path in T; ignored when a journal in T
    // tells of an interrupted swap, which is resumed instead.
    SwapMachine(FileOperations& operations, UserInterface& ui, std::string installFolder,
        std::string downloadFolderName, std::string ownExecutableName, FileList files, Recorder recorder);

    // One step; true once the swap has finished.
    bool Step();
    // 1 to 12 while working, 13 when finished.
    int State() const { return m_state; }
    // True when the last step failed an operation that the next step tries again.
    bool Retrying() const { return m_retrying; }

    // True when T holds the journal of a swap that did not finish.
    static bool Interrupted(const std::string& installFolder, const std::string& downloadFolderName);
    // True when a swap would touch a file: `files` are waiting in T, or an
    // interrupted swap or its leftovers are in C or T.
    static bool HasWork(
        const std::string& installFolder, const std::string& downloadFolderName, const FileList& files);

private:
    void Begin();
    // Takes the journal's entries; false when it cannot be read.
    bool ResumeFromJournal();
    // What an interrupted swap of an earlier version left without a journal
    // is undone: a "_" backup whose file is gone gets its name back.
    void UndoUnjournaledSwap(const std::string& folder);
    void DeleteLeftoverFiles(const std::string& folder);
    void TakeMasterList();
    // True when a folder stands at a name the swap gives `file` in T or C.
    bool FolderInTheWay(const std::string& file) const;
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
    std::string m_installFolder;
    std::string m_downloadFolder;
    std::string m_ownExecutableName;
    std::string m_journalPath;
    FileList m_files;
    Recorder m_recorder;
    int m_state = 1;
    bool m_retrying = false;
    bool m_resumed = false;
    // The journal's entries: list name -> value, and the path of each in T and C.
    FileList m_journal;
    std::vector<std::string> m_master;
    std::deque<std::string> m_move;
    std::deque<std::string> m_work;
    // Paths in C that took their new file.
    std::vector<std::string> m_installed;
};
}
