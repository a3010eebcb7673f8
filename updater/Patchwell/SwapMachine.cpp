#include "Patchwell/SwapMachine.h"

#include "os/SafePath.h"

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

std::string FileName(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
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

// The folders a swap touches: T itself and each of its sub-folders, relative to T.
std::vector<std::string> SwapFolders(const std::string& downloadFolder)
{
    std::vector<std::string> folders{""};
    for (auto& folder : ListFoldersRecursive(downloadFolder))
        folders.push_back(std::move(folder));
    return folders;
}
}

SwapMachine::SwapMachine(FileOperations& operations, UserInterface& ui, std::string installFolder,
    std::string downloadFolderName, std::string ownExecutableName)
    : m_operations(operations), m_ui(ui), m_installFolder(std::move(installFolder)),
      m_downloadFolder(Join(m_installFolder, downloadFolderName)), m_ownExecutableName(std::move(ownExecutableName))
{}

bool SwapMachine::HasWork(const std::string& installFolder, const std::string& downloadFolderName)
{
    const std::string downloadFolder = Join(installFolder, downloadFolderName);
    if (!ListFilesRecursive(downloadFolder).empty())
        return true;
    for (const auto& folder : SwapFolders(downloadFolder))
        for (const auto& name : FileNamesIn(Join(installFolder, folder)))
            if (IsLeftoverName(name))
                return true;
    return false;
}

bool SwapMachine::Step()
{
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
        for (const auto& file : ListFilesRecursive(m_downloadFolder))
            if (FileName(file).starts_with(kNewPrefix))
                m_move.push_back(file);
        m_work = m_move;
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
    // A swap that a previous run left half done is completed (a "new_" file
    // whose final name is free takes it) or undone (a "_" backup whose file and
    // new file are both gone gets its name back) before leftovers are deleted.
    const auto folders = SwapFolders(m_downloadFolder);
    for (const auto& folder : folders)
        RecoverInterruptedSwap(Join(m_downloadFolder, folder), false);
    for (const auto& folder : folders)
        RecoverInterruptedSwap(Join(m_installFolder, folder), true);
    for (const auto& folder : folders)
    {
        DeleteLeftoverFiles(Join(m_installFolder, folder));
        DeleteLeftoverFiles(Join(m_downloadFolder, folder));
    }
}

void SwapMachine::RecoverInterruptedSwap(const std::string& folder, bool undoBackups)
{
    const auto names = FileNamesIn(folder);
    for (const auto& name : names)
    {
        const std::string final = name.substr(std::min(name.size(), kNewPrefix.size()));
        if (name.starts_with(kNewPrefix) && !final.empty() && !FileExists(Join(folder, final)))
            m_operations.Rename(Join(folder, name), Join(folder, final));
    }
    if (!undoBackups)
        return;
    for (const auto& name : names)
    {
        const std::string final = name.substr(std::min(name.size(), kOldPrefix.size()));
        if (name.starts_with(kOldPrefix) && !final.empty() && !FileExists(Join(folder, final)) &&
            !FileExists(Join(folder, std::string(kNewPrefix) + final)))
            m_operations.Rename(Join(folder, name), Join(folder, final));
    }
}

void SwapMachine::DeleteLeftoverFiles(const std::string& folder)
{
    for (const auto& name : FileNamesIn(folder))
        if (IsLeftoverName(name))
            m_operations.Delete(Join(folder, name));
}

void SwapMachine::TakeMasterList()
{
    m_master.clear();
    for (auto& file : ListFilesRecursive(m_downloadFolder))
    {
        // A file whose folder in C is a link leading out of the installation is
        // never installed, nor one with a folder at a name the swap gives it
        // (a rename onto it would be retried on every step).
        const std::string parent = ParentOf(file);
        std::string refusal;
        if (!parent.empty() && !os::ResolvesInside(m_installFolder, parent))
            refusal = "its folder leads outside " + m_installFolder;
        else if (FolderInTheWay(file))
            refusal = "a folder stands at one of its names";
        if (refusal.empty())
        {
            m_master.push_back(std::move(file));
            continue;
        }
        m_ui.SetStatusText("refused " + Join(m_downloadFolder, file) + ": " + refusal);
        m_operations.Delete(Join(m_downloadFolder, file));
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
}
}
