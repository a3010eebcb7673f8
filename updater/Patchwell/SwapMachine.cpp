#include "Patchwell/SwapMachine.h"

#include "os/Process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Patchwell
{
namespace
{
using Journal = Evidence::Journal;

std::string Join(const std::string& folder, const std::string& relative)
{
    return relative.empty() ? folder : folder + "/" + relative;
}

// "sub/name" with a mark on its file name: "sub/new_name".
std::string WithMark(const std::string& relative, std::string_view mark)
{
    const auto slash = relative.rfind('/');
    const auto nameAt = slash == std::string::npos ? 0 : slash + 1;
    return relative.substr(0, nameAt) + std::string(mark) + relative.substr(nameAt);
}

// "sub/new_name" without the mark of its file name: "sub/name".
std::string WithoutMark(const std::string& relative, std::string_view mark)
{
    const auto slash = relative.rfind('/');
    const auto nameAt = slash == std::string::npos ? 0 : slash + 1;
    return relative.substr(0, nameAt) + relative.substr(nameAt + mark.size());
}

std::string ParentOf(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The mark the swap gave a file of this name, as it writes them; empty for none.
std::string_view MarkOf(const std::string& name)
{
    for (const std::string_view mark : {kNewMark, kOldMark})
        if (name.starts_with(mark) && name.size() > mark.size())
            return mark;
    return {};
}

std::vector<std::string> PathsOf(const FileList& list)
{
    std::vector<std::string> paths;
    for (const auto& entry : list)
        paths.push_back(FilePathOf(entry.first));
    return paths;
}

// The folders a swap touches, relative to T and C: the top, each sub-folder
// of T and the folders of the given files.
std::vector<std::string> SwapFolders(
    FileOperations& operations, const std::string& downloadFolder, const std::vector<std::string>& files)
{
    std::vector<std::string> folders{""};
    for (auto& folder : operations.FoldersBelow(downloadFolder))
        folders.push_back(std::move(folder));
    for (const auto& file : files)
        for (auto parent = ParentOf(file); !parent.empty(); parent = ParentOf(parent))
            folders.push_back(parent);
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

// The names in `folder` that are no folders (a link is none).
std::vector<std::string> FileNamesIn(FileOperations& operations, const std::string& folder)
{
    std::vector<std::string> names;
    int error = 0;
    for (auto& entry : operations.EntriesOf(folder, error))
        if (entry.stands != Stands::Folder)
            names.push_back(std::move(entry.name));
    return names;
}

bool IsFile(Stands stands)
{
    return stands == Stands::File || stands == Stands::Other;
}

// A failure's text: the step's text, the suffix and the code.
std::string FailureText(const std::string& text, const char* suffix, int error)
{
    return text + suffix + std::to_string(ErrorCodeFromErrno(error));
}
}

SwapMachine::SwapMachine(FileOperations& operations, UserInterface& ui, DiskState& disk, std::string installFolder,
    std::string downloadFolderName, std::string ownExecutableName, std::string gameExecutableName, FileList files)
    : m_operations(operations), m_ui(ui), m_disk(disk), m_installFolder(std::move(installFolder)),
      m_downloadFolder(Join(m_installFolder, downloadFolderName)), m_ownExecutableName(std::move(ownExecutableName)),
      m_gameExecutableName(std::move(gameExecutableName)), m_files(std::move(files))
{}

SwapMachine::Names SwapMachine::NamesOf(const std::string& file) const
{
    return {Join(m_installFolder, file), Join(m_installFolder, WithMark(file, kOldMark)),
        Join(m_installFolder, WithMark(file, kNewMark)), Join(m_downloadFolder, file),
        Join(m_downloadFolder, WithMark(file, kNewMark))};
}

bool SwapMachine::HasWork(FileOperations& operations, const std::string& installFolder,
    const std::string& downloadFolderName, const DiskState& disk, const FileList& files)
{
    if (disk.JournalState() != DiskState::Journal::None)
        return true;
    const std::string downloadFolder = Join(installFolder, downloadFolderName);
    const auto waiting = operations.FilesBelow(downloadFolder);
    for (const auto& [name, value] : files)
        if (std::binary_search(waiting.begin(), waiting.end(), FilePathOf(name)))
            return true;
    for (const auto& folder : SwapFolders(operations, downloadFolder, PathsOf(disk.Downloads())))
        for (const auto& root : {installFolder, downloadFolder})
            for (const auto& name : FileNamesIn(operations, Join(root, folder)))
                if (!MarkOf(name).empty())
                    return true;
    return false;
}

bool SwapMachine::Step()
{
    m_retrying = false;
    switch (m_state)
    {
    case SwapState::Begin:
        RecoverStep();
        break;
    case SwapState::TakeMasterList:
        TakeMasterList();
        break;
    case SwapState::PrepareMarks:
        Prepare("準備把新檔案加上new_", m_master, SwapState::MarkNewFiles);
        break;
    case SwapState::MarkNewFiles:
        WorkThrough(m_work, SwapState::PrepareBackups, &SwapMachine::MarkNewFile);
        break;
    case SwapState::PrepareBackups:
        Prepare("準備把舊的檔案加上底線", m_master, SwapState::SetOldFilesAside);
        break;
    case SwapState::SetOldFilesAside:
        WorkThrough(m_work, SwapState::PrepareMoves, &SwapMachine::SetOldFileAside);
        break;
    case SwapState::PrepareMoves:
        // A swap of this run knows what its marks did; one that resumes looks.
        Prepare("正再準備把新檔案移動到目的地", Waiting(&Names::marked, m_marked), SwapState::MoveNewFiles, m_move);
        break;
    case SwapState::MoveNewFiles:
        WorkThrough(m_move, SwapState::PrepareNewNames, &SwapMachine::MoveNewFile);
        break;
    case SwapState::PrepareNewNames:
        // What this run moved, and what an interrupted run moved but never renamed.
        Prepare("正準備把新檔案名稱還原", Waiting(&Names::copy, m_moved), SwapState::GiveNewNames);
        break;
    case SwapState::GiveNewNames:
        WorkThrough(m_work, SwapState::PrepareDeletes, &SwapMachine::GiveNewName);
        break;
    case SwapState::PrepareDeletes:
        PlaceSwap();
        break;
    case SwapState::DeleteOldFiles:
        WorkThrough(m_work, SwapState::Finished, &SwapMachine::DeleteOldFile);
        break;
    case SwapState::Finished:
        break;
    }
    return Finished();
}

void SwapMachine::Prepare(
    const char* text, const std::vector<std::string>& files, SwapState next, std::deque<std::string>& list)
{
    m_ui.SetStatusText(text);
    list.assign(files.begin(), files.end());
    m_state = next;
}

void SwapMachine::WorkThrough(std::deque<std::string>& list, SwapState next, void (SwapMachine::*act)())
{
    if (!list.empty())
        (this->*act)();
    else if (next == SwapState::Finished)
        Finish();
    else
        m_state = next;
}

std::vector<std::string> SwapMachine::Waiting(std::string Names::*name, const std::set<std::string>& done)
{
    std::vector<std::string> files;
    for (const auto& file : m_master)
        if (m_resumed ? IsFile(m_operations.StandsAt(NamesOf(file).*name)) : done.contains(file))
            files.push_back(WithMark(file, kNewMark));
    return files;
}

std::string SwapMachine::HalfSwapped()
{
    if (!m_cannotTell.empty())
        return m_cannotTell;
    for (const auto& file : m_journalFiles)
    {
        if (m_installed.contains(file))
            continue;
        const Evidence evidence = EvidenceOf(file, Journal::Silent, false);
        if (!Patchwell::HalfSwapped(evidence))
            continue;
        if (evidence.installed == Stands::Unknown || evidence.backup == Stands::Unknown)
            return m_cannotTell;
        return "its files are half swapped";
    }
    return {};
}

void SwapMachine::RecoverStep()
{
    if (!m_recoveryPlanned)
    {
        m_ui.SetStatusText("初始畫更新狀態");
        // A swap that left a journal is finished before anything new is
        // taken; one whose journal is damaged is undone like one that left none.
        m_resumed = m_disk.JournalState() != DiskState::Journal::None;
        if (!PlanRecovery())
            return;
        m_recoveryPlanned = true;
    }
    if (!m_recovery.empty())
    {
        const auto& [file, plan] = m_recovery.front();
        if (Carry(file, plan, {}, ""))
            m_recovery.pop_front();
        return;
    }
    m_entries.clear(); // the recovery's renames change what the folders hold
    m_state = SwapState::TakeMasterList;
}

std::map<std::string, Journal> SwapMachine::FilesToRecover()
{
    std::map<std::string, Journal> files;
    for (const auto& [name, value] : m_disk.JournalEntries())
        files.emplace(FilePathOf(name), m_disk.JournalPlaced() ? Journal::Placed : Journal::OnItsWay);
    // What the swap of a damaged journal did cannot be told: to the files the
    // records name, or, when the downloads record is not whole, to any.
    std::vector<std::string> touched = PathsOf(m_files);
    if (m_disk.JournalState() == DiskState::Journal::Damaged)
    {
        touched = PathsOf(m_disk.Downloads());
        touched.insert(touched.end(), m_disk.DamagedJournalFiles().begin(), m_disk.DamagedJournalFiles().end());
        if (!m_disk.DownloadsWhole())
            for (auto& file : PathsOf(m_disk.Installed()))
                touched.push_back(std::move(file));
        for (const auto& file : touched)
            files.try_emplace(file, Journal::Silent);
        for (auto& file : PathsOf(m_files))
            touched.push_back(std::move(file));
    }
    else
        for (auto& file : PathsOf(m_disk.Downloads()))
            touched.push_back(std::move(file));
    for (const auto& [file, journal] : files)
        touched.push_back(file);
    // The names the swap keeps for itself, in every folder it touches.
    for (const auto& folder : SwapFolders(m_operations, m_downloadFolder, touched))
    {
        auto relative = [&folder](std::string_view name) {
            return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
        };
        for (const auto& name : FileNamesIn(m_operations, Join(m_installFolder, folder)))
            if (const auto mark = MarkOf(name); !mark.empty())
                files.try_emplace(relative(std::string_view(name).substr(mark.size())), Journal::Silent);
        for (const auto& name : FileNamesIn(m_operations, Join(m_downloadFolder, folder)))
            if (const auto mark = MarkOf(name); mark == kNewMark)
                files.try_emplace(relative(std::string_view(name).substr(mark.size())), Journal::Silent);
            else if (mark == kOldMark)
                m_strangers.push_back(Join(Join(m_downloadFolder, folder), name));
    }
    return files;
}

bool SwapMachine::PlanRecovery()
{
    const auto files = FilesToRecover();
    // Never a name of the swap's in T (table 3): it goes.
    for (const auto& stranger : std::exchange(m_strangers, {}))
        if (DecideDownload({.recorded = false, .oldMark = true}).deleteFile &&
            !Done(m_operations.Delete(stranger), stranger))
            return false;
    std::map<std::string, const FileList::value_type*> journaled;
    for (const auto& entry : m_disk.JournalEntries())
        journaled.emplace(FilePathOf(entry.first), &entry);
    const auto recordedDownloads = PathsOf(m_disk.Downloads());
    std::vector<std::string> forgotten;
    for (const auto& [file, journal] : files)
    {
        Evidence evidence = EvidenceOf(file, journal, true);
        evidence.downloadRecorded =
            std::find(recordedDownloads.begin(), recordedDownloads.end(), file) != recordedDownloads.end();
        if (!RemoveForeign(file, evidence))
            return false;
        const FilePlan plan = Decide(evidence);
        if (plan.unknown)
        {
            End(m_unknownPath, m_unknownError);
            return false;
        }
        if (plan.forget)
            forgotten.push_back(file);
        const auto entry = journaled.find(file);
        Book(file, plan, entry == journaled.end() ? nullptr : entry->second);
        m_recovery.emplace_back(file, plan);
    }
    // Forgotten on disk, by the record and the journal, before anything is
    // deleted or given back its name.
    if (!m_disk.Forget(forgotten))
    {
        m_ui.SetStatusText(m_disk.Problem());
        m_ended = m_disk.Problem() + ": what an earlier swap left waits for the next run";
        m_state = SwapState::Finished;
        return false;
    }
    return true;
}

bool SwapMachine::RemoveForeign(const std::string& file, Evidence& evidence)
{
    const Names names = NamesOf(file);
    for (auto [stands, path] : {std::pair{&evidence.copy, &names.copy}, std::pair{&evidence.marked, &names.marked},
             std::pair{&evidence.download, &names.download}})
    {
        if (*stands != Stands::Other)
            continue;
        if (!Done(m_operations.Delete(*path), *path))
            return false;
        *stands = Stands::Nothing;
    }
    return true;
}

void SwapMachine::Book(const std::string& file, const FilePlan& plan, const FileList::value_type* entry)
{
    if (entry && (plan.resume || plan.record))
    {
        m_journal.insert(*entry);
        m_journalFiles.push_back(file);
    }
    if (plan.record)
        m_installed.insert(file);
    // Its old file goes once the journal says placed on disk.
    if (plan.record && plan.backup == FilePlan::Backup::Delete && !m_disk.JournalPlaced())
        m_setAside.insert(file);
    if (plan.resume)
        m_master.push_back(file);
    if (plan.setAside)
        m_setAside.insert(file);
}

Stands SwapMachine::Look(const std::string& path)
{
    int error = 0;
    const Stands stands = m_operations.StandsAt(path, &error);
    if (stands == Stands::Unknown && m_unknownPath.empty())
    {
        m_unknownPath = path;
        m_unknownError = error;
        m_cannotTell = "a folder keeps the swap from telling whether its files are whole";
    }
    return stands;
}

Evidence SwapMachine::EvidenceOf(const std::string& file, Journal journal, bool copies)
{
    const Names names = NamesOf(file);
    Evidence evidence;
    evidence.journal = journal;
    evidence.journalDamaged = m_disk.JournalState() == DiskState::Journal::Damaged;
    if (!ReachedWithoutLinks(ParentOf(file)))
    {
        evidence.linkOnItsWay = true;
        return evidence;
    }
    evidence.installed = Look(names.installed);
    evidence.backup = Look(names.backup);
    // A second name the file system could not keep as a link is a copy: it
    // is told by its bytes, but never of a file that took its place.
    evidence.oneFile = journal != Journal::Placed && IsFile(evidence.installed) && IsFile(evidence.backup) &&
                       m_operations.SameFile(names.installed, names.backup);
    if (!copies)
        return evidence;
    evidence.copy = Look(names.copy);
    evidence.download = Look(names.download);
    evidence.marked = Look(names.marked);
    return evidence;
}

bool SwapMachine::Done(int error, const std::string& path)
{
    if (error == 0 || KindOf(error) == ErrorKind::Gone)
        return true;
    if (KindOf(error) == ErrorKind::Passing)
        m_retrying = true;
    else
        End(path, error);
    return false;
}

bool SwapMachine::Carry(const std::string& file, const FilePlan& plan, const std::string& text, const char* suffix)
{
    const Names names = NamesOf(file);
    // The step's text, or on failure the text with the code, before the failure is taken.
    auto done = [&](int error, const std::string& path) {
        if (!text.empty())
            m_ui.SetStatusText(error == 0 ? text : FailureText(text, suffix, error));
        return Done(error, path);
    };
    if (*plan.refusal)
        m_ui.SetStatusText("refused " + names.installed + ": " + plan.refusal);
    if (plan.unmark && !done(m_operations.Rename(names.marked, names.download), names.marked))
        return false;
    if (plan.deleteCopies)
        for (const auto* copy : {&names.copy, &names.marked})
            if (m_operations.StandsAt(*copy) == Stands::File && !done(m_operations.Delete(*copy), *copy))
                return false;
    if (plan.deleteDownload && m_operations.StandsAt(names.download) == Stands::File &&
        !done(m_operations.Delete(names.download), names.download))
        return false;
    if (plan.backup == FilePlan::Backup::Restore && !done(m_operations.Rename(names.backup, names.installed), names.backup))
        return false;
    // The mode is given before the backup goes, or the backup stays.
    if (const auto mode = plan.modeFromBackup ? m_operations.ModeOf(names.backup) : std::nullopt;
        mode && !done(m_operations.SetMode(names.installed, *mode), names.installed))
        return false;
    if (plan.backup != FilePlan::Backup::Delete || (plan.record && !m_disk.JournalPlaced()))
        return true;
    const int error = m_operations.Delete(names.backup);
    // The running updater cannot delete its own old file on every system:
    // it waits, with the journal, for the next run.
    if (error && KindOf(error) == ErrorKind::Lasting && file == m_ownExecutableName)
    {
        m_oldFileLeft = true;
        m_ui.SetStatusText(FailureText("刪除 " + names.backup, "錯誤  code = ", error));
        return true;
    }
    return done(error, names.backup);
}

void SwapMachine::TakeMasterList()
{
    m_ui.SetStatusText("取得要更新的檔案列表");
    m_state = SwapState::PrepareMarks;
    if (m_resumed)
        return;
    // The given entries by their path in T; of two names for one path the first counts.
    std::map<std::string, FileList::const_iterator> byPath;
    for (auto entry = m_files.begin(); entry != m_files.end(); ++entry)
        byPath.emplace(FilePathOf(entry->first), entry);
    std::vector<std::pair<std::string, DownloadPlan>> refused;
    for (auto& file : m_operations.FilesBelow(m_downloadFolder))
    {
        const auto given = byPath.find(file);
        if (given == byPath.end())
            continue;
        // Nothing is installed through a link, nor where a folder stands at a
        // name the swap gives it: it waits no more, and is fetched again.
        DownloadEvidence evidence{.linkOnItsWay = !ReachedWithoutLinks(ParentOf(file))};
        evidence.folderInTheWay = !evidence.linkOnItsWay && FolderInTheWay(file);
        if (const DownloadPlan plan = DecideDownload(evidence); plan.dropEntry)
        {
            refused.emplace_back(given->second->first, plan);
            continue;
        }
        m_journal.insert(*given->second);
        m_master.push_back(file);
    }
    m_disk.CarryDownloadPlans(refused);
    for (const auto& line : m_disk.TakeLines())
        m_ui.SetStatusText(line);
    m_journalFiles = m_master;
    m_entries.clear(); // the swap's own renames change what the folders hold
    if (!m_master.empty() && !m_disk.BeginSwap(m_journal))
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
    const std::string marked = std::string(kNewMark) + name;
    // The backup name is taken only when there is an installed file to back up.
    return isFolder(installFolder, name) || isFolder(downloadFolder, marked) || isFolder(installFolder, marked) ||
           (installed && isFolder(installFolder, std::string(kOldMark) + name));
}

const std::map<std::string, bool>& SwapMachine::EntriesOf(const std::string& folder)
{
    const auto [known, inserted] = m_entries.try_emplace(folder);
    if (inserted)
    {
        int error = 0;
        for (const auto& entry : m_operations.EntriesOf(folder, error))
            known->second.emplace(entry.name, entry.stands == Stands::Folder);
    }
    return known->second;
}

bool SwapMachine::ReachedWithoutLinks(const std::string& folder)
{
    const auto known = m_foldersWithoutLinks.find(folder);
    if (known != m_foldersWithoutLinks.end())
        return known->second;
    // A folder not made yet is made as a folder by the swap: only a link or
    // a file on the way keeps it from there.
    bool reached = true;
    for (const auto& root : {m_installFolder, m_downloadFolder})
    {
        int error = 0;
        m_operations.FolderAt(Join(root, folder), false, error);
        reached = reached && (error == 0 || KindOf(error) == ErrorKind::Gone);
    }
    m_foldersWithoutLinks.emplace(folder, reached);
    return reached;
}

void SwapMachine::MarkNewFile()
{
    const std::string file = m_work.front();
    const Names names = NamesOf(file);
    const int error = m_operations.Rename(names.download, names.marked);
    if (error == 0)
        m_marked.insert(file);
    Conclude(m_work, "把" + names.download + " 更名為 " + names.marked, "失敗 code = ", error, names.download,
        {file, names.marked});
}

void SwapMachine::SetOldFileAside()
{
    const std::string file = m_work.front();
    const Names names = NamesOf(file);
    const std::string text = "正再把" + names.installed + " 更名為 " + names.backup;
    // A new file without an installed counterpart has nothing to back up, and
    // one whose old file an earlier run set aside has its backup: what
    // stands at its name now is no old file the swap knows.
    if ((!m_resumed && !m_oldFiles.contains(file)) || m_setAside.contains(file) ||
        !IsFile(m_operations.StandsAt(names.installed)))
    {
        m_ui.SetStatusText(text);
        m_work.pop_front();
        return;
    }
    // The game and the updater keep their names until their new files take
    // them, their old files set aside under a second name: a kill in between
    // leaves a program to start.
    const int error = IsProgram(file) ? m_operations.KeepSecondName(names.installed, names.backup)
                                      : m_operations.Rename(names.installed, names.backup);
    if (error == 0)
        m_setAside.insert(file);
    Conclude(m_work, text, "失敗 code = ", error, names.installed, {file, names.backup});
}

bool SwapMachine::IsProgram(const std::string& file) const
{
    return file == m_gameExecutableName || file == m_ownExecutableName;
}

void SwapMachine::MoveNewFile()
{
    const std::string marked = m_move.front();
    const std::string file = WithoutMark(marked, kNewMark);
    const Names names = NamesOf(file);
    const std::string text = "正在移動新檔案" + names.marked + "到 " + names.copy;
    if (const std::string parent = ParentOf(file); !parent.empty() && !m_foldersMade.contains(parent))
    {
        if (const int error = m_operations.MakeFolders(Join(m_installFolder, parent)))
        {
            Conclude(m_move, text, "失敗  code = ", error, Join(m_installFolder, parent));
            return;
        }
        m_foldersMade.insert(parent);
    }
    const int error = m_operations.Move(names.marked, names.copy);
    if (error == 0)
        m_moved.insert(file);
    Conclude(m_move, text, "失敗  code = ", error, names.marked, {file, names.copy});
}

unsigned SwapMachine::ModeFor(const std::string& file)
{
    unsigned mode = 0;
    if (m_setAside.contains(file))
        mode = m_operations.ModeOf(NamesOf(file).backup).value_or(0);
    // The game and the updater are programs whatever stood at their names:
    // a link, nothing, or a file that an interrupted swap left without its mode.
    if (!IsProgram(file))
        return mode;
    if (mode == 0)
        mode = 0666 & ~os::GetFileCreationMask().value_or(022);
    return ProgramMode(mode);
}

void SwapMachine::GiveNewName()
{
    const std::string file = WithoutMark(m_work.front(), kNewMark);
    const Names names = NamesOf(file);
    const std::string text = "正在把" + names.copy + " 改為 " + names.installed;
    // The new file has its mode before it takes its name: a kill in between
    // leaves no installed file without it.
    if (const unsigned mode = ModeFor(file))
        if (const int error = m_operations.SetMode(names.copy, mode))
        {
            Conclude(m_work, text, "失敗 code = ", error, names.copy);
            return;
        }
    // Over what stands at its name: the old program that kept it, or a file
    // put there since its old one was set aside. No moment without a file there.
    const int error = m_operations.Replace(names.copy, names.installed);
    if (error == 0)
        m_installed.insert(file);
    // What stands at its name is what keeps it from there.
    Conclude(m_work, text, "失敗 code = ", error, KindOf(error) == ErrorKind::Taken ? names.installed : names.copy,
        {file, names.installed});
}

void SwapMachine::PlaceSwap()
{
    m_ui.SetStatusText("正準備刪除舊的檔案");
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
            m_state = SwapState::Finished;
            return;
        }
    }
    m_work.assign(m_journalFiles.begin(), m_journalFiles.end());
    m_state = SwapState::DeleteOldFiles;
}

void SwapMachine::DeleteOldFile()
{
    const std::string file = m_work.front();
    const Names names = NamesOf(file);
    // Only a file whose old file stands set aside has one to delete.
    if (!m_setAside.contains(file))
    {
        m_ui.SetStatusText("刪除 " + names.backup);
        m_work.pop_front();
        return;
    }
    // The plan, as a run that begins now would see it: the journal says
    // placed of the files that took their places, and nothing of the rest.
    // The swap's copies are gone by now: moved or refused.
    const Evidence evidence = EvidenceOf(file, m_installed.contains(file) ? Journal::Placed : Journal::Silent, false);
    const FilePlan plan = Decide(evidence);
    if (plan.unknown)
        return End(m_unknownPath, m_unknownError);
    if (plan.forget && !Forget(file))
        return;
    const bool restore = plan.backup == FilePlan::Backup::Restore;
    const std::string text = restore ? "把" + names.backup + " 更名為 " + names.installed : "刪除 " + names.backup;
    if (plan.backup == FilePlan::Backup::Untouched || plan.backup == FilePlan::Backup::Wait)
        m_ui.SetStatusText(text);
    if (Carry(file, plan, text, "錯誤  code = "))
        m_work.pop_front();
}

bool SwapMachine::Forget(const std::string& file)
{
    if (!m_disk.Forget({file}))
    {
        m_ui.SetStatusText(m_disk.Problem());
        m_ended = m_disk.Problem() + ": the swap's old files and journal wait for the next run";
        m_state = SwapState::Finished;
        return false;
    }
    m_installed.erase(file);
    m_uncertain.push_back(file);
    return true;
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
        else if (!m_setAside.contains(file) && Decide(EvidenceOf(file, Journal::Silent, false)).forget)
            outcome.uncertain.push_back(file); // lost on the way: fetched again
    }
    m_operations.RemoveEmptyFoldersBelow(m_downloadFolder);
    m_state = SwapState::Finished;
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

void SwapMachine::ClaimOwnName(std::deque<std::string>& list, const ClaimedName& claimed)
{
    int error = 0;
    const Stands stands = m_operations.StandsAt(claimed.name, &error);
    if (stands == Stands::Unknown)
        return End(claimed.name, error);
    if (!RemovedFromItsName(stands))
    {
        if (Refuse(claimed.file))
            list.pop_front();
        return;
    }
    // Tried again at the next step once its own name is free.
    Done(m_operations.Delete(claimed.name), claimed.name);
}

bool SwapMachine::Refuse(const std::string& file)
{
    const FilePlan plan = Decide(EvidenceOf(file, Journal::OnItsWay, true));
    if (plan.unknown)
    {
        End(m_unknownPath, m_unknownError);
        return false;
    }
    if (plan.forget && !Forget(file))
        return false;
    if (!Carry(file, plan, {}, "") || !*plan.refusal)
        return false;
    m_setAside.erase(file);
    std::erase(m_master, file);
    return true;
}

void SwapMachine::End(const std::string& path, int error)
{
    m_ended = "the swap stopped at " + path + ": " + std::strerror(error) + ": its files wait for the next run";
    m_state = SwapState::Finished;
}

void SwapMachine::Conclude(std::deque<std::string>& list, const std::string& text, const char* failureSuffix,
    int error, const std::string& path, const ClaimedName& claimed)
{
    m_ui.SetStatusText(error == 0 ? text : FailureText(text, failureSuffix, error));
    switch (error == 0 ? ErrorKind::Gone : KindOf(error))
    {
    case ErrorKind::Gone:
        list.pop_front();
        return;
    case ErrorKind::Passing:
        m_retrying = true;
        return;
    case ErrorKind::Taken:
        if (!claimed.name.empty())
            return ClaimOwnName(list, claimed);
        break;
    case ErrorKind::Lasting:
        break;
    }
    End(path, error);
}
}
