#include "Patchwell/SwapMachine.h"

#include "os/Process.h"
#include "os/SafePath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
// ClaimOwnName's answer when a folder stands at the name.
constexpr int kRefused = -1;

using Stands = Evidence::Stands;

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

// The names in `folder` (not below it) that are not folders (a link is
// none), by the kind the listing gives: no question per entry.
std::vector<std::string> FileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        std::error_code statusError;
        if (it->is_symlink(statusError) || (!it->is_directory(statusError) && !statusError))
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

Stands StandsAt(const std::string& path)
{
    struct stat status
    {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? Stands::Nothing : Stands::Other;
    if (S_ISREG(status.st_mode))
        return Stands::File;
    return S_ISDIR(status.st_mode) ? Stands::Folder : Stands::Other;
}

// True when the two names are one file's.
bool OneFile(const std::string& first, const std::string& second)
{
    struct stat a
    {};
    struct stat b
    {};
    return ::lstat(first.c_str(), &a) == 0 && ::lstat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool IsFile(Stands stands)
{
    return stands == Stands::File || stands == Stands::Other;
}

}

SwapMachine::SwapMachine(FileOperations& operations, UserInterface& ui, DiskState& disk, std::string installFolder,
    std::string downloadFolderName, std::string ownExecutableName, std::string gameExecutableName, FileList files)
    : m_operations(operations), m_ui(ui), m_disk(disk), m_installFolder(std::move(installFolder)),
      m_downloadFolder(Join(m_installFolder, downloadFolderName)), m_ownExecutableName(std::move(ownExecutableName)),
      m_gameExecutableName(std::move(gameExecutableName)), m_files(std::move(files))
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
        if (m_state == 1)
            m_state = 2;
        break;
    case 2:
        m_ui.SetStatusText("取得要更新的檔案列表");
        TakeMasterList();
        if (m_state == 2)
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
        // A swap of this run knows what its marks did; one that resumes looks.
        for (const auto& file : m_master)
            if (const auto marked = WithPrefix(file, kNewPrefix);
                m_resumed ? FileExists(Join(m_downloadFolder, marked)) : m_marked.contains(file))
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
            if (const auto marked = WithPrefix(file, kNewPrefix);
                m_resumed ? FileExists(Join(m_installFolder, marked)) : m_moved.contains(file))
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
        PlaceSwap();
        break;
    case 12:
        if (m_work.empty())
        {
            Finish();
            RemoveEmptyFolders(m_downloadFolder);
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

bool SwapMachine::HalfSwapped() const
{
    for (const auto& file : m_journalFiles)
        if (!m_installed.contains(file) && StandsAt(Join(m_installFolder, file)) == Stands::Nothing &&
            IsFile(StandsAt(Join(m_installFolder, WithPrefix(file, kOldPrefix)))))
            return true;
    return false;
}

void SwapMachine::Begin()
{
    // A swap that left a journal is finished before anything new is taken;
    // one whose journal is damaged is undone like one that left none.
    m_resumed = m_disk.JournalState() != DiskState::Journal::None;
    Recover();
    m_entries.clear(); // the recovery's renames change what the folders hold
}

void SwapMachine::Recover()
{
    const bool damaged = m_disk.JournalState() == DiskState::Journal::Damaged;
    std::map<std::string, Evidence> files;
    std::map<std::string, const FileList::value_type*> journaled;
    // Refused where a link stands on the way: nothing can be done there.
    std::vector<std::string> forgotten;

    for (const auto& entry : m_disk.JournalEntries())
    {
        const std::string file = FilePathOf(entry.first);
        if (!ReachedWithoutLinks(ParentOf(file)))
        {
            m_ui.SetStatusText("refused " + Join(m_installFolder, file) + ": a link stands on its way");
            forgotten.push_back(file);
            continue;
        }
        journaled.emplace(file, &entry);
        files[file].journal = m_disk.JournalPlaced() ? Evidence::Journal::Placed : Evidence::Journal::OnItsWay;
    }
    std::set<std::string> recordedDownloads;
    for (const auto& path : PathsOf(m_disk.Downloads()))
        recordedDownloads.insert(path);
    // What the swap of a damaged journal did to them cannot be told.
    if (damaged)
    {
        std::vector<std::string> touched(recordedDownloads.begin(), recordedDownloads.end());
        touched.insert(touched.end(), m_disk.DamagedJournalFiles().begin(), m_disk.DamagedJournalFiles().end());
        for (const auto& path : touched)
            if (ReachedWithoutLinks(ParentOf(path)))
                files.try_emplace(path);
    }
    // The names the swap keeps for itself, in every folder it touches.
    std::vector<std::string> touched = PathsOf(m_files);
    touched.insert(touched.end(), recordedDownloads.begin(), recordedDownloads.end());
    touched.insert(touched.end(), m_disk.DamagedJournalFiles().begin(), m_disk.DamagedJournalFiles().end());
    for (const auto& [file, entry] : journaled)
        touched.push_back(file);
    for (const auto& folder : SwapFolders(m_downloadFolder, touched))
    {
        auto relative = [&folder](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
        if (!ReachedWithoutLinks(folder))
            continue;
        for (const auto& name : FileNamesIn(Join(m_installFolder, folder)))
            if (IsMarkedName(name))
                files.try_emplace(relative(name.substr(name.starts_with(kNewPrefix) ? kNewPrefix.size() : kOldPrefix.size())));
        for (const auto& name : FileNamesIn(Join(m_downloadFolder, folder)))
        {
            if (name.starts_with(kNewPrefix) && IsMarkedName(name))
                files.try_emplace(relative(name.substr(kNewPrefix.size())));
            else if (name.starts_with(kOldPrefix) && IsMarkedName(name))
                m_operations.Delete(Join(Join(m_downloadFolder, folder), name)); // never a name of the swap's in T
        }
    }

    // The evidence, each file's copies that are no files of the swap's removed first.
    std::map<std::string, FilePlan> plans;
    for (auto& [file, evidence] : files)
    {
        const std::string copy = Join(m_installFolder, WithPrefix(file, kNewPrefix));
        const std::string marked = Join(m_downloadFolder, WithPrefix(file, kNewPrefix));
        const std::string download = Join(m_downloadFolder, file);
        for (const auto& path : {copy, marked, download})
            if (StandsAt(path) == Stands::Other)
                m_operations.Delete(path);
        evidence.journalDamaged = damaged;
        evidence.downloadRecorded = recordedDownloads.contains(file);
        evidence.installed = StandsAt(Join(m_installFolder, file));
        evidence.backup = StandsAt(Join(m_installFolder, WithPrefix(file, kOldPrefix)));
        evidence.oneFile = OneFile(Join(m_installFolder, file), Join(m_installFolder, WithPrefix(file, kOldPrefix)));
        evidence.copy = StandsAt(copy);
        evidence.download = StandsAt(download);
        evidence.marked = StandsAt(marked);
        const FilePlan plan = Decide(evidence);
        if (plan.forget)
            forgotten.push_back(file);
        plans.emplace(file, plan);
    }

    // Forgotten on disk before anything is deleted or given back its name.
    if (!m_disk.ForgetFiles(forgotten))
    {
        m_ui.SetStatusText(m_disk.Problem());
        m_ended = m_disk.Problem() + ": what an earlier swap left waits for the next run";
        m_state = kFinished;
        return;
    }

    for (const auto& [file, plan] : plans)
    {
        const std::string installed = Join(m_installFolder, file);
        const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
        const std::string copy = Join(m_installFolder, WithPrefix(file, kNewPrefix));
        const std::string marked = Join(m_downloadFolder, WithPrefix(file, kNewPrefix));
        const std::string download = Join(m_downloadFolder, file);
        if (*plan.refusal)
            m_ui.SetStatusText("refused " + installed + ": " + plan.refusal);
        if (plan.unmark)
            m_operations.Rename(marked, download);
        if (plan.deleteCopies)
            for (const auto& path : {copy, marked})
                if (StandsAt(path) == Stands::File)
                    m_operations.Delete(path);
        if (plan.deleteDownload && StandsAt(download) == Stands::File)
            m_operations.Delete(download);
        if (plan.backup == FilePlan::Backup::Restore)
            m_operations.Rename(backup, installed);
        if (plan.modeFromBackup)
            if (struct stat old{}; ::lstat(backup.c_str(), &old) == 0 && S_ISREG(old.st_mode))
                m_operations.SetMode(installed, old.st_mode & 07777);
        if (plan.backup == FilePlan::Backup::Delete && !plan.record)
            m_operations.Delete(backup);
        const auto entry = journaled.find(file);
        if (entry == journaled.end() || !(plan.resume || plan.record))
            continue;
        m_journal.insert(*entry->second);
        m_journalFiles.push_back(file);
        if (plan.record)
            m_installed.insert(file);
        if (plan.record && plan.backup == FilePlan::Backup::Delete)
            m_setAside.insert(file);
        if (plan.resume)
            m_master.push_back(file);
        if (plan.setAside)
            m_setAside.insert(file);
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
        // name the swap gives it.
        const std::string parent = ParentOf(file);
        std::string refusal;
        if (!ReachedWithoutLinks(parent))
            refusal = "a link stands on its way";
        else if (FolderInTheWay(file))
            refusal = "a folder stands at one of its names";
        if (!refusal.empty())
        {
            // It waits no more: its file and its entry go, and it is fetched again.
            m_ui.SetStatusText("refused " + Join(m_downloadFolder, file) + ": " + refusal);
            m_operations.Delete(Join(m_downloadFolder, file));
            const std::string& refused = given->second->first;
            m_disk.KeepDownloads([&refused](const std::string& name, const std::string&) { return name != refused; });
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

void SwapMachine::MarkNewFile()
{
    const std::string& file = m_work.front();
    const std::string from = Join(m_downloadFolder, file);
    const std::string to = Join(m_downloadFolder, WithPrefix(file, kNewPrefix));
    const int error = m_operations.Rename(from, to);
    if (error == 0)
        m_marked.insert(file);
    Conclude(m_work, "把" + from + " 更名為 " + to, "失敗 code = ", error, from, to);
}

void SwapMachine::BackUpOldFile()
{
    const std::string& file = m_work.front();
    const std::string installed = Join(m_installFolder, file);
    const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
    const std::string text = "正再把" + installed + " 更名為 " + backup;
    // A new file without an installed counterpart has nothing to back up, and
    // one whose old file an earlier run set aside has its backup: what
    // stands at its name now is no old file the swap knows.
    if ((!m_resumed && !m_oldFiles.contains(file)) || m_setAside.contains(file) || !FileExists(installed))
    {
        m_ui.SetStatusText(text);
        m_work.pop_front();
        return;
    }
    // The game and the updater keep their names until their new files take
    // them: a kill in between leaves a program to start. Their old files are
    // set aside under a second name, where the file system keeps one.
    int error = EPERM;
    if (IsProgram(file))
        error = m_operations.Link(installed, backup);
    if (error == EPERM || error == EXDEV || error == ENOTSUP || error == EMLINK)
        error = m_operations.Rename(installed, backup);
    if (error == 0)
        m_setAside.insert(file);
    Conclude(m_work, text, "失敗 code = ", error, installed, backup);
}

bool SwapMachine::IsProgram(const std::string& file) const
{
    return file == m_gameExecutableName || file == m_ownExecutableName;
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
    const int error = m_operations.Move(from, to);
    if (error == 0)
        m_moved.insert(WithoutPrefix(file, kNewPrefix));
    Conclude(m_move, "正在移動新檔案" + from + "到 " + to, "失敗  code = ", error, from, to);
}

unsigned SwapMachine::ModeFor(const std::string& file) const
{
    unsigned mode = 0;
    if (struct stat old{}; m_setAside.contains(file) &&
                           ::lstat(Join(m_installFolder, WithPrefix(file, kOldPrefix)).c_str(), &old) == 0 &&
                           S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    // The game and the updater are programs whatever stood at their names:
    // a link, nothing, or a file that an interrupted swap left without its mode.
    if (file != m_gameExecutableName && file != m_ownExecutableName)
        return mode;
    if (mode == 0)
        mode = 0666 & ~os::GetFileCreationMask().value_or(022);
    return ProgramMode(mode);
}

void SwapMachine::RestoreNewName()
{
    const std::string& file = m_work.front();
    const std::string finalName = WithoutPrefix(file, kNewPrefix);
    const std::string from = Join(m_installFolder, file);
    const std::string to = Join(m_installFolder, finalName);
    const std::string text = "正在把" + from + " 改為 " + to;
    // The new file has its mode before it takes its name: a kill in between
    // leaves no installed file without it.
    if (const unsigned mode = ModeFor(finalName))
        if (const int error = m_operations.SetMode(from, mode))
        {
            Conclude(m_work, text, "失敗 code = ", error, from);
            return;
        }
    // An old file that kept its name beside its second one is replaced at once.
    const int error =
        m_setAside.contains(finalName) && OneFile(to, Join(m_installFolder, WithPrefix(finalName, kOldPrefix)))
            ? m_operations.Replace(from, to)
            : m_operations.Rename(from, to);
    if (error == 0)
        m_installed.insert(finalName);
    // What stands at its name is what keeps it from there.
    Conclude(m_work, text, "失敗 code = ", error, KindOf(error) == ErrorKind::Taken ? to : from);
}

void SwapMachine::PlaceSwap()
{
    // No old file goes before the new names, and the journal that says they
    // took their places, are on disk.
    if (!m_journal.empty())
    {
        FileList placed;
        for (const auto& [name, value] : m_journal)
            if (m_installed.contains(FilePathOf(name)))
                placed.emplace(name, value);
        if (!m_disk.FlushSwap(placed))
        {
            m_ui.SetStatusText(m_disk.Problem());
            m_ended = m_disk.Problem() + ": the swap's old files and journal wait for the next run";
            m_state = kFinished;
            return;
        }
    }
    m_work.assign(m_journalFiles.begin(), m_journalFiles.end());
    m_state = 12;
}

void SwapMachine::DeleteOldFile()
{
    const std::string& file = m_work.front();
    const std::string backup = Join(m_installFolder, WithPrefix(file, kOldPrefix));
    const std::string text = "刪除 " + backup;
    // Only a file whose old file stands set aside has one to delete.
    if (!m_setAside.contains(file))
    {
        m_ui.SetStatusText(text);
        m_work.pop_front();
        return;
    }
    // When the new file never took its place, the old one gets its name back
    // instead, or keeps it where it never lost it.
    const std::string installed = Join(m_installFolder, file);
    const bool restore = !m_installed.contains(file) && StandsAt(installed) == Stands::Nothing;
    const bool secondName = OneFile(installed, backup);
    if (StandsAt(backup) == Stands::Nothing || (!restore && !secondName && !m_installed.contains(file)))
    {
        // None to delete; or its place is taken by what the swap does not
        // know, and the old file waits.
        m_ui.SetStatusText(text);
        m_work.pop_front();
        return;
    }
    const int error = restore ? m_operations.Rename(backup, installed) : m_operations.Delete(backup);
    // The running updater cannot delete its own old file; the next run removes it.
    if (error == EACCES && !m_ownExecutableName.empty() && file == m_ownExecutableName)
    {
        m_oldFileLeft = true;
        m_ui.SetStatusText(text + "錯誤  code = " + std::to_string(ErrorCodeFromErrno(error)));
        m_work.pop_front();
        return;
    }
    Conclude(m_work, restore ? "把" + backup + " 更名為 " + installed : text, "錯誤  code = ", error, backup);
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
        else if (StandsAt(Join(m_installFolder, file)) == Stands::Nothing)
            outcome.uncertain.push_back(file); // lost on the way: fetched again
    }
    if (m_disk.JournalState() == DiskState::Journal::None && outcome.installed.empty() && outcome.uncertain.empty())
    {
        m_recorded = true;
        return;
    }
    // Without the record the journal stays, and the next run records again.
    m_recorded = m_disk.EndSwap(outcome, m_oldFileLeft);
    if (!m_recorded)
        m_ui.SetStatusText(m_disk.Problem());
}

int SwapMachine::ClaimOwnName(const std::string& file, const std::string& ownName)
{
    if (StandsAt(ownName) == Stands::Folder)
    {
        Refuse(file, "a folder stands at one of its names");
        return kRefused;
    }
    const int error = m_operations.Delete(ownName);
    return error == 0 || KindOf(error) == ErrorKind::Gone ? 0 : error;
}

void SwapMachine::Refuse(const std::string& file, const std::string& reason)
{
    const std::string installed = Join(m_installFolder, file);
    m_ui.SetStatusText("refused " + installed + ": " + reason);
    for (const auto& copy : {Join(m_downloadFolder, file), Join(m_downloadFolder, WithPrefix(file, kNewPrefix)),
             Join(m_installFolder, WithPrefix(file, kNewPrefix))})
        if (StandsAt(copy) == Stands::File)
            m_operations.Delete(copy);
    // Its old file comes back where nothing stands at its name, else waits for its place.
    if (m_setAside.contains(file) && StandsAt(installed) == Stands::Nothing)
        m_operations.Rename(Join(m_installFolder, WithPrefix(file, kOldPrefix)), installed);
    m_setAside.erase(file);
    std::erase(m_master, file);
    m_uncertain.push_back(file);
}

void SwapMachine::End(const std::string& path, int error)
{
    m_ended = "the swap stopped at " + path + ": " + std::strerror(error) +
              ": its files wait for the next run";
    m_state = kFinished;
}

void SwapMachine::Conclude(std::deque<std::string>& list, const std::string& text, const char* failureSuffix,
    int error, const std::string& path, const std::string& ownName)
{
    m_ui.SetStatusText(error == 0 ? text : text + failureSuffix + std::to_string(ErrorCodeFromErrno(error)));
    if (error == 0)
    {
        list.pop_front();
        return;
    }
    switch (KindOf(error))
    {
    case ErrorKind::Gone:
        list.pop_front();
        return;
    case ErrorKind::Passing:
        m_retrying = true;
        return;
    case ErrorKind::Taken:
        if (!ownName.empty())
        {
            // Tried again at the next step once its own name is free.
            const std::string file = &list == &m_move ? WithoutPrefix(list.front(), kNewPrefix) : list.front();
            const int cleared = ClaimOwnName(file, ownName);
            if (cleared == kRefused)
                list.pop_front();
            else if (cleared != 0)
                End(ownName, cleared);
            return;
        }
        break;
    case ErrorKind::Lasting:
        break;
    }
    End(path, error);
}
}
