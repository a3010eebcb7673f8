#include "Patchwell/SwapMachine.h"

#include "os/SafePath.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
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

// A name the swap gives a file: "_" before an old one, "new_" before a new one.
bool IsMarkedName(const std::string& name)
{
    return (name.starts_with(kOldPrefix) && name.size() > kOldPrefix.size()) ||
           (name.starts_with(kNewPrefix) && name.size() > kNewPrefix.size());
}

// The folders a swap touches, relative to T and C: the top, each sub-folder
// of T and the folders of the given files.
std::vector<std::string> SwapFolders(const std::string& downloadFolder, const std::vector<std::string>& files)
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

std::vector<std::string> PathsOf(const FileList& list)
{
    std::vector<std::string> paths;
    for (const auto& entry : list)
        paths.push_back(FilePathOf(entry.first));
    return paths;
}
}

SwapMachine::SwapMachine(FileOperations& operations, UserInterface& ui, DiskState& disk, std::string installFolder,
    std::string downloadFolderName, std::string ownExecutableName, FileList files)
    : m_operations(operations), m_ui(ui), m_disk(disk), m_installFolder(std::move(installFolder)),
      m_downloadFolder(Join(m_installFolder, downloadFolderName)), m_ownExecutableName(std::move(ownExecutableName)),
      m_files(std::move(files))
{}

bool SwapMachine::HasWork(
    const std::string& installFolder, const std::string& downloadFolderName, const DiskState& disk, const FileList& files)
{
    if (disk.JournalState() != DiskState::Journal::None)
        return true;
    const std::string downloadFolder = Join(installFolder, downloadFolderName);
    const auto waiting = ListFilesRecursive(downloadFolder);
    for (const auto& [name, value] : files)
        if (std::binary_search(waiting.begin(), waiting.end(), FilePathOf(name)))
            return true;
    for (const auto& folder : SwapFolders(downloadFolder, PathsOf(disk.Downloads())))
        for (const auto& root : {installFolder, downloadFolder})
            if (os::ReachedWithoutLinks(root, folder))
                for (const auto& name : FileNamesIn(Join(root, folder)))
                    if (IsMarkedName(name))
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
        // No old file goes before the new names are on disk.
        if (!m_journal.empty())
        {
            FileList placed;
            for (const auto& [name, value] : m_journal)
                if (m_installed.contains(FilePathOf(name)))
                    placed.emplace(name, value);
            m_disk.FlushSwap(placed);
        }
        m_work.assign(m_journalFiles.begin(), m_journalFiles.end());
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
    // A swap that left a journal is finished before anything new is taken;
    // one whose journal is damaged is undone like one that left none.
    m_resumed = m_disk.JournalState() != DiskState::Journal::None;
    if (m_disk.JournalState() == DiskState::Journal::Whole)
        ResumeFromJournal();
    m_entries.clear();
    UndoWithoutJournal();
}

void SwapMachine::ResumeFromJournal()
{
    for (const auto& [name, value] : m_disk.JournalEntries())
    {
        const std::string file = FilePathOf(name);
        if (!os::IsSafeRelativeName(file, os::NameSource::Remote) || file.ends_with('/'))
            continue;
        // Written by a run of ours, but read back like anything on the disk:
        // nothing is done through a folder that became a link since, and what
        // the file holds there is no longer known.
        const std::string parent = ParentOf(file);
        if (!os::ReachedWithoutLinks(m_installFolder, parent))
        {
            m_ui.SetStatusText("refused " + Join(m_installFolder, file) + ": a link stands on its way");
            m_uncertain.push_back(file);
            continue;
        }
        m_journal.emplace(name, value);
        m_journalFiles.push_back(file);
        const std::string installed = Join(m_installFolder, file);
        const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
        if (m_disk.JournalPlaced())
        {
            if (FileExists(installed))
                m_installed.insert(file);
            else if (FileExists(backup))
                m_operations.Rename(backup, installed); // gone since: the old one comes back
            continue;
        }
        const bool inDownloads = os::ReachedWithoutLinks(m_downloadFolder, parent);
        const bool onItsWay = (inDownloads && (FileExists(Join(m_downloadFolder, file)) ||
                                                  FileExists(Join(m_downloadFolder, WithPrefix(file, kNewPrefix))))) ||
                              FileExists(Join(m_installFolder, WithPrefix(file, kNewPrefix)));
        if (onItsWay && FolderInTheWay(file))
            Refuse(file, "a folder stands at one of its names");
        else if (onItsWay)
            m_master.push_back(file);
        else if (FileExists(installed) && FileExists(backup))
            m_installed.insert(file); // took its place, its old file beside it
        else if (FileExists(installed))
            // A new file that took its place, or an old one whose new copy was
            // lost before it was set aside: nothing tells which.
            m_uncertain.push_back(file);
        else if (FileExists(backup))
            m_operations.Rename(backup, installed); // its new file is lost: the old one comes back
    }
}

void SwapMachine::UndoWithoutJournal()
{
    const std::set<std::string> journaled(m_journalFiles.begin(), m_journalFiles.end());
    std::set<std::string> downloaded;
    for (const auto& [name, value] : m_disk.Downloads())
        downloaded.insert(FilePathOf(name));
    std::vector<std::string> files = PathsOf(m_files);
    for (const auto& file : downloaded)
        files.push_back(file);
    files.insert(files.end(), m_journalFiles.begin(), m_journalFiles.end());

    for (const auto& folder : SwapFolders(m_downloadFolder, files))
    {
        auto relative = [&folder](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
        if (os::ReachedWithoutLinks(m_installFolder, folder))
        {
            const std::string c = Join(m_installFolder, folder);
            const auto names = FileNamesIn(c);
            // Old files first: a new copy goes only once its file's state is known.
            for (const auto& name : names)
            {
                if (!name.starts_with(kOldPrefix) || !IsMarkedName(name))
                    continue;
                const std::string final = name.substr(kOldPrefix.size());
                if (journaled.contains(relative(final)))
                    continue;
                if (!FileExists(Join(c, final)))
                    m_operations.Rename(Join(c, name), Join(c, final));
                else
                {
                    // A new file took its place, of a value nothing tells.
                    m_uncertain.push_back(relative(final));
                    m_oldFilesOfUncertain.push_back(Join(c, name));
                }
            }
            for (const auto& name : names)
                if (name.starts_with(kNewPrefix) && IsMarkedName(name) &&
                    !journaled.contains(relative(name.substr(kNewPrefix.size()))))
                    m_operations.Delete(Join(c, name));
        }
        if (!os::ReachedWithoutLinks(m_downloadFolder, folder))
            continue;
        const std::string t = Join(m_downloadFolder, folder);
        for (const auto& name : FileNamesIn(t))
        {
            if (!IsMarkedName(name))
                continue;
            const bool marked = name.starts_with(kNewPrefix);
            const std::string final = name.substr(marked ? kNewPrefix.size() : kOldPrefix.size());
            if (journaled.contains(relative(final)))
                continue;
            // A recorded download that was marked for a swap waits again.
            if (marked && downloaded.contains(relative(final)) && !FileExists(Join(t, final)))
                m_operations.Rename(Join(t, name), Join(t, final));
            else
                m_operations.Delete(Join(t, name));
        }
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
        // Nothing is installed through a link, nor where a folder stands at a
        // name the swap gives it (a rename onto it would be retried forever).
        const std::string parent = ParentOf(file);
        std::string refusal;
        if (!ReachedWithoutLinks(parent))
            refusal = "a link stands on its way";
        else if (FolderInTheWay(file))
            refusal = "a folder stands at one of its names";
        if (!refusal.empty())
        {
            m_ui.SetStatusText("refused " + Join(m_downloadFolder, file) + ": " + refusal);
            m_operations.Delete(Join(m_downloadFolder, file));
            continue;
        }
        m_journal.insert(*given->second);
        m_master.push_back(file);
    }
    m_journalFiles = m_master;
    m_entries.clear(); // the swap's own renames change what the folders hold
    if (m_master.empty())
        return;
    if (!m_disk.BeginSwap(m_journal))
    {
        m_ui.SetStatusText(m_disk.Problem() + ": the downloaded files wait for the next run");
        m_master.clear();
        m_journalFiles.clear();
        m_journal.clear();
    }
}

bool SwapMachine::FolderInTheWay(const std::string& file)
{
    const std::string parent = ParentOf(file);
    const std::string name = file.substr(parent.empty() ? 0 : parent.size() + 1);
    const auto& installFolder = EntriesOf(Join(m_installFolder, parent));
    const auto& downloadFolder = EntriesOf(Join(m_downloadFolder, parent));
    auto isFolder = [](const std::map<std::string, bool>& entries, const std::string& entry) {
        const auto found = entries.find(entry);
        return found != entries.end() && found->second;
    };
    const bool installed = installFolder.contains(name);
    if (installed && !isFolder(installFolder, name))
        m_oldFiles.insert(file);
    // The backup name is taken only when there is an installed file to back up.
    return isFolder(installFolder, name) || isFolder(downloadFolder, std::string(kNewPrefix) + name) ||
           isFolder(installFolder, std::string(kNewPrefix) + name) ||
           (installed && isFolder(installFolder, std::string(kOldPrefix) + name));
}

const std::map<std::string, bool>& SwapMachine::EntriesOf(const std::string& folder)
{
    const auto [known, inserted] = m_entries.try_emplace(folder);
    if (inserted)
    {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            std::error_code typeError;
            known->second.emplace(it->path().filename().string(),
                !it->is_symlink(typeError) && it->is_directory(typeError));
        }
    }
    return known->second;
}

bool SwapMachine::ReachedWithoutLinks(const std::string& folder)
{
    const auto known = m_foldersWithoutLinks.find(folder);
    if (known != m_foldersWithoutLinks.end())
        return known->second;
    const bool reached =
        os::ReachedWithoutLinks(m_installFolder, folder) && os::ReachedWithoutLinks(m_downloadFolder, folder);
    m_foldersWithoutLinks.emplace(folder, reached);
    return reached;
}

void SwapMachine::Refuse(const std::string& file, const std::string& reason)
{
    m_ui.SetStatusText("refused " + Join(m_installFolder, file) + ": " + reason);
    if (os::ReachedWithoutLinks(m_downloadFolder, ParentOf(file)))
    {
        m_operations.Delete(Join(m_downloadFolder, file));
        m_operations.Delete(Join(m_downloadFolder, WithPrefix(file, kNewPrefix)));
    }
    m_operations.Delete(Join(m_installFolder, WithPrefix(file, kNewPrefix)));
    // Its old file comes back where nothing stands at its name.
    const std::string installed = Join(m_installFolder, file);
    if (struct stat status{}; ::lstat(installed.c_str(), &status) != 0 && errno == ENOENT)
        m_operations.Rename(Join(m_installFolder, WithPrefix(file, kOldPrefix)), installed);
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
    if ((!m_resumed && !m_oldFiles.contains(file)) || !FileExists(installed))
    {
        Conclude(m_work, text, "", 0, false);
        return;
    }
    const int code = m_operations.Rename(installed, backup);
    if (code == 0)
        m_backedUp.insert(file);
    if (code == kErrorAlreadyExists)
        m_operations.Delete(backup);
    Conclude(m_work, text, "失敗 code = ", code, code == kErrorFileNotFound);
}

void SwapMachine::MoveNewFile()
{
    const std::string& file = m_move.front();
    const std::string from = Join(m_downloadFolder, file);
    const std::string to = Join(m_installFolder, file);
    if (const std::string parent = ParentOf(file); !parent.empty() && !m_foldersMade.contains(parent))
    {
        std::error_code error; // a missing folder shows as the move's own failure
        fs::create_directories(Join(m_installFolder, parent), error);
        if (!error)
            m_foldersMade.insert(parent);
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
    const std::string text = "正在把" + from + " 改為 " + to;
    // The new file has the permissions of the file it replaces (an executable
    // stays one) before it takes its name: a kill in between leaves no
    // installed file without them.
    struct stat old
    {};
    if ((m_resumed || m_backedUp.contains(finalName)) &&
        ::lstat(Join(m_installFolder, WithPrefix(finalName, kOldPrefix)).c_str(), &old) == 0 && S_ISREG(old.st_mode))
        if (const int error = SetMode(from, old.st_mode & 07777))
        {
            const int code = ErrorCodeFromErrno(error);
            Conclude(m_work, text, "失敗 code = ", code, code == kErrorFileNotFound);
            return;
        }
    const int code = m_operations.Rename(from, to);
    if (code == 0)
        m_installed.insert(finalName);
    // A file that is gone cannot be renamed on any later step either.
    Conclude(m_work, text, "失敗 code = ", code, code == kErrorFileNotFound);
}

void SwapMachine::DeleteOldFile()
{
    const std::string& file = m_work.front();
    const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
    const std::string text = "刪除 " + backup;
    if ((!m_resumed && !m_backedUp.contains(file)) || !FileExists(backup))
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
    m_oldFileLeft = m_oldFileLeft || ownOldFile;
    Conclude(m_work, restore ? "把" + backup + " 更名為 " + installed : text, "錯誤  code = ", code,
        code == kErrorFileNotFound || ownOldFile);
}

void SwapMachine::Finish()
{
    DiskState::SwapOutcome outcome;
    outcome.uncertain = m_uncertain;
    for (const auto& [name, value] : m_journal)
    {
        const std::string file = FilePathOf(name);
        if (m_installed.contains(file))
            outcome.installed.emplace(name, value);
        else if (!FileExists(Join(m_installFolder, file)))
            outcome.uncertain.push_back(file); // lost on the way: fetched again
    }
    m_installedCount = outcome.installed.size();
    if (m_disk.JournalState() == DiskState::Journal::None && outcome.installed.empty() && outcome.uncertain.empty())
    {
        m_recorded = true;
        return;
    }
    // Without the record the journal stays, and the next run records again.
    m_recorded = m_disk.EndSwap(outcome, m_oldFileLeft);
    if (!m_recorded)
    {
        m_ui.SetStatusText(m_disk.Problem());
        return;
    }
    // Forgotten by the record now: what they held can go.
    for (const auto& path : m_oldFilesOfUncertain)
        m_operations.Delete(path);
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
