#pragma once

#include "Patchwell/FileOperations.h"
#include "Patchwell/UserInterface.h"

#include <deque>
#include <string>
#include <vector>

namespace Patchwell
{
// Moves the files waiting in the download folder T into the installation
// folder C, one file operation per step, keeping every old file until its new
// one is in place: mark the new files "new_", give the old ones a "_" in front,
// move the new files into C, take "new_" off, delete the "_" files. Files in
// sub-folders of T go to the same sub-folders of C.
class SwapMachine
{
public:
    SwapMachine(FileOperations& operations, UserInterface& ui, std::string installFolder,
        std::string downloadFolderName, std::string ownExecutableName);

    // One step; true once the swap has finished.
    bool Step();
    // 1 to 12 while working, 13 when finished.
    int State() const { return m_state; }
    // The files that took their final name in C, relative to it.
    const std::vector<std::string>& Installed() const { return m_installed; }

    // True when T holds files to swap in, or a swap was left half done in C.
    static bool HasWork(const std::string& installFolder, const std::string& downloadFolderName);

private:
    void Begin();
    void RecoverInterruptedSwap(const std::string& folder, bool undoBackups);
    void DeleteLeftoverFiles(const std::string& folder);
    void TakeMasterList();
    // True when a folder stands at a name the swap gives `file` in T or C.
    bool FolderInTheWay(const std::string& file) const;
    void MarkNewFile();
    void BackUpOldFile();
    void MoveNewFile();
    void RestoreNewName();
    void DeleteOldFile();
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
    int m_state = 1;
    std::vector<std::string> m_master;
    std::deque<std::string> m_move;
    std::deque<std::string> m_work;
    std::vector<std::string> m_installed;
};
}
