#include "Patchwell/SwapMachine.h"

#include "os/SafePath.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
constexpr std::string_view kNewPrefix = "new_";
constexpr std::string_view kOldPrefix = "_";
constexpr int kFinished = 13;

std::string Join(const std::string& folder, const std::string& relative)
{
    return relative.empty() ? folder : folder + "/" + relative;
}

// "sub/name" with a prefix on its file name: "sub/new_name".
std::string WithPrefix(const std::string& relative, std::string_view prefix)
{
    const auto slash = relative.rfind('/');
    const auto nameAt = slash == std::string::npos ? 0 : slash + 1;
    return relative.substr(0, nameAt) + std::string(prefix) + relative.substr(nameAt);
}

// "sub/new_name" without the prefix of its file name: "sub/name".
std::string WithoutPrefix(const std::string& relative, std::string_view prefix)
{
    const auto slash = relative.rfind('/');
    const auto nameAt = slash == std::string::npos ? 0 : slash + 1;
    return relative.substr(0, nameAt) + relative.substr(nameAt + prefix.size());
}

std::string ParentOf(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The names in `folder` (not below it) that are not folders.
std::vector<std::string> FileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        std::error_code statusError;
        if (!fs::is_directory(it->symlink_status(statusError)) && !statusError)
            names.push_back(it->path().filename().string());
    }
    return names;
}

bool IsLeftoverName(const std::string& name)
{
    return name.starts_with(kOldPrefix) || name.starts_with(kNewPrefix);
}

// The folders a swap touches: T itself, each of its sub-folders and the
// folders of the entries it was given, relative to T.
std::vector<std::string> SwapFolders(const std::string& downloadFolder, const std::vector<std::string>& files = {})
{
    std::vector<std::string> folders{""};
    for (auto& folder : ListFoldersRecursive(downloadFolder))
        folders.push_back(std::move(folder));
    for (const auto& file : files)
        for (auto parent = ParentOf(file); !parent.empty(); parent = ParentOf(parent))
            folders.push_back(parent);
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

constexpr const char* kJournalName = ".swap";
}

SwapMachine::SwapMachine(FileOperations& operations, UserInterface& ui, std::string installFolder,
    std::string downloadFolderName, std::string ownExecutableName, FileList files, Recorder recorder)
    : m_operations(operations), m_ui(ui), m_installFolder(std::move(installFolder)),
      m_downloadFolder(Join(m_installFolder, downloadFolderName)), m_ownExecutableName(std::move(ownExecutableName)),
      m_journalPath(Join(m_downloadFolder, kJournalName)), m_files(std::move(files)), m_recorder(std::move(recorder))
{}

bool SwapMachine::Interrupted(const std::string& installFolder, const std::string& downloadFolderName)
{
    return FileExists(Join(Join(installFolder, downloadFolderName), kJournalName));
}

bool SwapMachine::HasWork(
    const std::string& installFolder, const std::string& downloadFolderName, const FileList& files)
{
    const std::string downloadFolder = Join(installFolder, downloadFolderName);
    if (Interrupted(installFolder, downloadFolderName))
        return true;
    const auto waiting = ListFilesRecursive(downloadFolder);
    for (const auto& [name, value] : files)
        if (std::binary_search(waiting.begin(), waiting.end(), FilePathOf(name)))
            return true;
    for (const auto& folder : SwapFolders(downloadFolder))
        for (const auto& name : FileNamesIn(Join(installFolder, folder)))
            if (IsLeftoverName(name))
                return true;
    return false;
}

bool SwapMachine::Step()
{
    m_retrying = false;
    switch (m_state)
    {
    case 1:
        m_ui.SetStatusText("初始畫更新狀態");
        Begin();
        m_state = 2;
        break;
    case 2:
        m_ui.SetStatusText("取得要更新的檔案列表");
        TakeMasterList();
        m_state = 3;
        break;
    case 3:
        m_ui.SetStatusText("準備把新檔案加上new_");
        m_work.assign(m_master.begin(), m_master.end());
        m_state = 4;
        break;
    case 4:
        if (m_work.empty())
            m_state = 5;
        else
            MarkNewFile();
        break;
    case 5:
        m_ui.SetStatusText("準備把舊的檔案加上底線");
        m_work.assign(m_master.begin(), m_master.end());
        m_state = 6;
        break;
    case 6:
        if (m_work.empty())
            m_state = 7;
        else
            BackUpOldFile();
        break;
    case 7:
        m_ui.SetStatusText("正再準備把新檔案移動到目的地");
        m_move.clear();
        for (const auto& file : m_master)
            if (const auto marked = WithPrefix(file, kNewPrefix); FileExists(Join(m_downloadFolder, marked)))
                m_move.push_back(marked);
        m_state = 8;
        break;
    case 8:
        if (m_move.empty())
            m_state = 9;
        else
            MoveNewFile();
        break;
    case 9:
        m_ui.SetStatusText("正準備把新檔案名稱還原");
        // What this run moved, and what an interrupted run moved but never renamed.
        m_work.clear();
        for (const auto& file : m_master)
            if (const auto marked = WithPrefix(file, kNewPrefix); FileExists(Join(m_installFolder, marked)))
                m_work.push_back(marked);
        m_state = 10;
        break;
    case 10:
        if (m_work.empty())
            m_state = 11;
        else
            RestoreNewName();
        break;
    case 11:
        m_ui.SetStatusText("正準備刪除舊的檔案");
        m_work.assign(m_master.begin(), m_master.end());
        m_state = 12;
        break;
    case 12:
        if (m_work.empty())
        {
            Finish();
            RemoveEmptyDownloadFolders();
            m_state = kFinished;
        }
        else
        {
            DeleteOldFile();
        }
        break;
    default:
        break;
    }
    return m_state == kFinished;
}

void SwapMachine::Begin()
{
    // Without its journal, the files of an interrupted swap cannot be told
    // from leftovers: nothing is touched, and the next run tries again.
    if (FileExists(m_journalPath) && !ResumeFromJournal())
        return;
    const auto folders = SwapFolders(m_downloadFolder, m_master);
    if (!m_resumed)
        for (const auto& folder : folders)
            UndoUnjournaledSwap(Join(m_installFolder, folder));
    // The files of a resumed swap are on their way under these names.
    std::set<std::string> onTheirWay;
    for (const auto& file : m_master)
    {
        onTheirWay.insert(Join(m_downloadFolder, file));
        onTheirWay.insert(Join(m_downloadFolder, WithPrefix(file, kNewPrefix)));
        onTheirWay.insert(Join(m_installFolder, WithPrefix(file, kNewPrefix)));
        onTheirWay.insert(Join(m_installFolder, WithPrefix(file, kOldPrefix)));
    }
    for (const auto& folder : folders)
        for (const auto& root : {m_installFolder, m_downloadFolder})
            for (const auto& name : FileNamesIn(Join(root, folder)))
                if (const auto path = Join(Join(root, folder), name); IsLeftoverName(name) && !onTheirWay.contains(path))
                    m_operations.Delete(path);
}

bool SwapMachine::ResumeFromJournal()
{
    m_resumed = true;
    std::string text;
    errno = 0;
    if (!ReadWholeFile(m_journalPath, text))
    {
        m_ui.SetStatusText("cannot read " + m_journalPath + ": " + std::strerror(errno ? errno : EIO));
        return false;
    }
    FileList journal;
    ParseFileList(journal, text);
    for (const auto& [name, value] : journal)
    {
        const std::string file = FilePathOf(name);
        // Written by a run of ours, but read back like anything on the disk:
        // a folder that became a link out since is not followed.
        const std::string parent = ParentOf(file);
        if (!os::IsSafeRelativeName(file, os::NameSource::Remote) || file.ends_with('/') ||
            (!parent.empty() && !os::ResolvesInside(m_installFolder, parent)))
            continue;
        m_journal.emplace(name, value);
        const std::string installed = Join(m_installFolder, file);
        const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
        if (FileExists(Join(m_downloadFolder, file)) || FileExists(Join(m_downloadFolder, WithPrefix(file, kNewPrefix))) ||
            FileExists(Join(m_installFolder, WithPrefix(file, kNewPrefix))))
            m_master.push_back(file); // still on its way
        else if (FileExists(installed))
            m_installed.push_back(file); // took its place before the interruption
        else if (FileExists(backup))
            m_operations.Rename(backup, installed); // its new file is lost: the old one comes back
    }
    return true;
}

void SwapMachine::UndoUnjournaledSwap(const std::string& folder)
{
    for (const auto& name : FileNamesIn(folder))
    {
        const std::string final = name.substr(std::min(name.size(), kOldPrefix.size()));
        if (name.starts_with(kOldPrefix) && !final.empty() && !FileExists(Join(folder, final)))
            m_operations.Rename(Join(folder, name), Join(folder, final));
    }
}

void SwapMachine::TakeMasterList()
{
    if (m_resumed)
        return;
    // The given entries by their path in T; of two names for one path the first counts.
    std::map<std::string, FileList::const_iterator> byPath;
    for (auto entry = m_files.begin(); entry != m_files.end(); ++entry)
        byPath.emplace(FilePathOf(entry->first), entry);
    for (auto& file : ListFilesRecursive(m_downloadFolder))
    {
        const auto given = byPath.find(file);
        if (given == byPath.end())
            continue;
        // A file whose folder in C is a link leading out of the installation is
        // never installed, nor one with a folder at a name the swap gives it
        // (a rename onto it would be retried on every step).
        const std::string parent = ParentOf(file);
        std::string refusal;
        if (!parent.empty() && !os::ResolvesInside(m_installFolder, parent))
            refusal = "its folder leads outside " + m_installFolder;
        else if (FolderInTheWay(file))
            refusal = "a folder stands at one of its names";
        if (!refusal.empty())
        {
            m_ui.SetStatusText("refused " + Join(m_downloadFolder, file) + ": " + refusal);
            m_operations.Delete(Join(m_downloadFolder, file));
            continue;
        }
        m_journal.insert(*given->second);
        m_master.push_back(std::move(file));
    }
    if (m_master.empty())
        return;
    if (const int error = WriteFileList(m_journalPath, m_journal))
    {
        m_ui.SetStatusText("cannot write " + m_journalPath + ": " + std::strerror(error) +
                           ": the downloaded files wait for the next run");
        m_master.clear();
        m_journal.clear();
    }
}

bool SwapMachine::FolderInTheWay(const std::string& file) const
{
    auto isFolder = [](const std::string& path) {
        std::error_code error;
        return fs::is_directory(fs::symlink_status(path, error));
    };
    const std::string installed = Join(m_installFolder, file);
    // The backup name is taken only when there is an installed file to back up.
    return isFolder(Join(m_downloadFolder, WithPrefix(file, kNewPrefix))) || isFolder(installed) ||
           isFolder(Join(m_installFolder, WithPrefix(file, kNewPrefix))) ||
           (FileExists(installed) && isFolder(Join(m_installFolder, WithPrefix(file, kOldPrefix))));
}

void SwapMachine::MarkNewFile()
{
    const std::string& file = m_work.front();
    const std::string from = Join(m_downloadFolder, file);
    const std::string to = Join(m_downloadFolder, WithPrefix(file, kNewPrefix));
    const int code = m_operations.Rename(from, to);
    Conclude(m_work, "把" + from + " 更名為 " + to, "失敗 code = ", code, code == kErrorFileNotFound);
}

void SwapMachine::BackUpOldFile()
{
    const std::string& file = m_work.front();
    const std::string installed = Join(m_installFolder, file);
    const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
    const std::string text = "正再把" + installed + " 更名為 " + backup;
    // A new file without an installed counterpart has nothing to back up.
    if (!FileExists(installed))
    {
        Conclude(m_work, text, "", 0, false);
        return;
    }
    const int code = m_operations.Rename(installed, backup);
    if (code == kErrorAlreadyExists)
        m_operations.Delete(backup);
    Conclude(m_work, text, "失敗 code = ", code, code == kErrorFileNotFound);
}

void SwapMachine::MoveNewFile()
{
    const std::string& file = m_move.front();
    const std::string from = Join(m_downloadFolder, file);
    const std::string to = Join(m_installFolder, file);
    if (const std::string parent = ParentOf(file); !parent.empty())
    {
        std::error_code ignored; // a missing folder shows as the move's own failure
        fs::create_directories(Join(m_installFolder, parent), ignored);
    }
    const int code = m_operations.Move(from, to);
    if (code == kErrorAlreadyExists)
        m_operations.Delete(to);
    Conclude(m_move, "正在移動新檔案" + from + "到 " + to, "失敗  code = ", code, code == kErrorFileNotFound);
}

void SwapMachine::RestoreNewName()
{
    const std::string& file = m_work.front();
    const std::string finalName = WithoutPrefix(file, kNewPrefix);
    const std::string from = Join(m_installFolder, file);
    const std::string to = Join(m_installFolder, finalName);
    const int code = m_operations.Rename(from, to);
    if (code == 0)
    {
        // The new file keeps the permissions of the file it replaces (an executable stays one).
        struct stat old
        {};
        if (::lstat(Join(m_installFolder, WithPrefix(finalName, kOldPrefix)).c_str(), &old) == 0 &&
            S_ISREG(old.st_mode))
            ::chmod(to.c_str(), old.st_mode & 07777);
        m_installed.push_back(finalName);
    }
    // A file that is gone cannot be renamed on any later step either.
    Conclude(m_work, "正在把" + from + " 改為 " + to, "失敗 code = ", code, code == kErrorFileNotFound);
}

void SwapMachine::DeleteOldFile()
{
    const std::string& file = m_work.front();
    const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
    const std::string text = "刪除 " + backup;
    if (!FileExists(backup))
    {
        Conclude(m_work, text, "", 0, false);
        return;
    }
    // When the new file never took its place, the old one gets its name back instead.
    const std::string installed = Join(m_installFolder, file);
    const bool restore = !FileExists(installed);
    const int code = restore ? m_operations.Rename(backup, installed) : m_operations.Delete(backup);
    // The running updater cannot delete its own old file; the next run removes it.
    const bool ownOldFile = code == kErrorAccessDenied && !m_ownExecutableName.empty() &&
                            backup.find(m_ownExecutableName) != std::string::npos;
    Conclude(m_work, restore ? "把" + backup + " 更名為 " + installed : text, "錯誤  code = ", code,
        code == kErrorFileNotFound || ownOldFile);
}

void SwapMachine::Finish()
{
    if (m_journal.empty())
        return;
    Outcome outcome;
    const std::set<std::string> installed(m_installed.begin(), m_installed.end());
    for (const auto& [name, value] : m_journal)
    {
        const std::string file = FilePathOf(name);
        if (installed.contains(file))
            outcome.installed.emplace(name, value);
        else if (!FileExists(Join(m_installFolder, file)))
            outcome.missing.push_back(name);
    }
    // Without the record the journal stays, and the next run records again.
    if (m_recorder(outcome))
        m_operations.Delete(m_journalPath);
}

void SwapMachine::RemoveEmptyDownloadFolders()
{
    auto folders = ListFoldersRecursive(m_downloadFolder);
    // Children first; a folder that still holds something stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        ::rmdir(Join(m_downloadFolder, *it).c_str());
}

void SwapMachine::Conclude(
    std::deque<std::string>& list, const std::string& text, const char* failureSuffix, int code, bool dropOnFailure)
{
    m_ui.SetStatusText(code == 0 ? text : text + failureSuffix + std::to_string(code));
    if (code == 0 || dropOnFailure)
        list.pop_front();
    else
        m_retrying = true;
}
}
