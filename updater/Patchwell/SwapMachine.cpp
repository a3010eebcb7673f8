#include "Patchwell/SwapMachine.h"

#include "Patchwell/NameRule.h"
#include "Patchwell/OldUpdaterFile.h"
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
using Stage = SwapFile::Stage;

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
    std::string downloadFolderName, Programs programs, FileList files, Respellings respell)
    : m_operations(operations), m_ui(ui), m_disk(disk), m_installFolder(std::move(installFolder)),
      m_downloadFolder(Join(m_installFolder, downloadFolderName)), m_programs(std::move(programs)),
      m_recovery(operations, disk, m_installFolder, m_downloadFolder, m_programs), m_given(std::move(files)),
      m_respell(std::move(respell))
{}

bool SwapMachine::HasWork(FileOperations& operations, const std::string& installFolder,
    const std::string& downloadFolderName, const DiskState& disk, const FileList& files)
{
    return SwapRecovery::HasWork(operations, installFolder, Join(installFolder, downloadFolderName), disk, files);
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
    case SwapState::RenameFiles:
        if (m_respelling.empty())
            m_state = SwapState::PrepareMarks;
        else
            RespellStep();
        break;
    case SwapState::PrepareMarks:
        Prepare("準備把新檔案加上new_", m_work, SwapState::MarkNewFiles,
            [](const SwapFile& file) { return !file.clears && file.stage == Stage::Downloaded; });
        break;
    case SwapState::MarkNewFiles:
        WorkThrough(m_work, SwapState::PrepareBackups, &SwapMachine::MarkNewFile);
        break;
    case SwapState::PrepareBackups:
        Prepare("準備把舊的檔案加上底線", m_work, SwapState::SetOldFilesAside,
            [](const SwapFile& file) { return file.Swapped() && file.oldFile && !file.setAside; });
        break;
    case SwapState::SetOldFilesAside:
        WorkThrough(m_work, SwapState::PrepareMoves, &SwapMachine::SetOldFileAside);
        break;
    case SwapState::PrepareMoves:
        Prepare("正再準備把新檔案移動到目的地", m_move, SwapState::MoveNewFiles,
            [](const SwapFile& file) { return !file.clears && file.stage == Stage::Marked; });
        break;
    case SwapState::MoveNewFiles:
        WorkThrough(m_move, SwapState::PrepareNewNames, &SwapMachine::MoveNewFile);
        break;
    case SwapState::PrepareNewNames:
        Prepare("正準備把新檔案名稱還原", m_work, SwapState::GiveNewNames,
            [](const SwapFile& file) { return !file.clears && file.stage == Stage::Moved; });
        UpdaterLast(m_work);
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

template <typename Which>
void SwapMachine::Prepare(const char* text, std::deque<InstallName>& list, SwapState next, Which which)
{
    m_ui.SetStatusText(text);
    list.clear();
    for (const auto& [path, file] : m_files)
        if (which(file))
            list.push_back(path);
    m_state = next;
}

void SwapMachine::UpdaterLast(std::deque<InstallName>& list)
{
    // Its new file takes its name last: the updater a kill leaves to run
    // next is the one that wrote this swap's journal until every other new
    // file stands, whichever release's updater it brings (a rollback's
    // reads none of its new lines).
    std::stable_partition(list.begin(), list.end(),
        [this](const InstallName& file) { return !m_programs.IsRunningUpdater(m_operations, m_installFolder, file); });
}

void SwapMachine::WorkThrough(std::deque<InstallName>& list, SwapState next, void (SwapMachine::*act)())
{
    if (!list.empty())
        (this->*act)();
    else if (next == SwapState::Finished)
        Finish();
    else
        m_state = next;
}

std::set<InstallName> SwapMachine::Placed() const
{
    std::set<InstallName> placed;
    for (const auto& [path, file] : m_files)
        if (file.stage == Stage::Placed && (file.placedHere || (m_recorded && !file.recordedBefore)))
            placed.insert(path);
    return placed;
}

std::set<InstallName> SwapMachine::Respelled() const
{
    std::set<InstallName> respelled = m_renamedHere;
    if (m_recorded)
        respelled.insert(m_renamedBefore.begin(), m_renamedBefore.end());
    return respelled;
}

void SwapMachine::RecoverStep()
{
    if (!m_journalRespellingsTaken)
    {
        m_ui.SetStatusText("初始畫更新狀態");
        m_journalRespellingsTaken = true;
        const Respellings renamed = m_disk.JournalRespellings();
        m_respelling.assign(renamed.begin(), renamed.end());
        // The files of the swap that this run fetched again take the bytes
        // fetched (it went neither way before): the swap then goes to them,
        // whatever release the server serves now.
        if (!TakeToTheirDownloads())
            return;
        // The way an earlier swap goes is decided once, for all its files.
        // Undone, it is undone whole, its renames too: the journal says so on
        // disk before anything is undone, so that a run after a kill goes on
        // undoing it. Where neither release can be made whole, nothing changes.
        m_direction = m_recovery.TheSwapGoes();
        if (m_direction == Direction::Neither)
        {
            // What it cannot place is fetched again where a list names it.
            std::vector<InstallName> missing;
            for (const auto& file : m_recovery.MissingTheirNewBytes())
                missing.push_back(AsInstalled(file));
            m_stuck = true;
            if (!m_disk.FetchAgain(missing))
                return EndOnDisk("what an earlier swap left waits for the next run");
            m_state = SwapState::Finished;
            return;
        }
        // A lost journal read from its mark, going forward with every file
        // at its name holding its new bytes: they took their places (the old
        // files the swap then deletes may be gone already).
        if (m_direction == Direction::Forward && m_disk.JournalReadFromItsMark() && m_recovery.ItsFilesPlaced())
            m_disk.TakeAsPlaced();
        m_undoing = m_direction == Direction::Back;
        if (m_undoing && !m_disk.UndoSwap())
            return EndOnDisk("what an earlier swap left waits for the next run");
    }
    // An earlier swap's renames are finished first, where it goes forward:
    // its files' plans look at each by the spelling it takes.
    if (!m_undoing && !m_respelling.empty())
        return RespellStep();
    if (!m_recoveryPlanned)
    {
        if (!PlanRecovery())
            return;
        m_recoveryPlanned = true;
    }
    if (!m_plans.empty())
    {
        const auto& [file, plan] = m_plans.front();
        if (Carry(file, plan, {}, ""))
            m_plans.pop_front();
        return;
    }
    // Undone, each file gives back the list's spelling once its old file is
    // back at that one.
    if (!m_respelling.empty())
        return RespellStep();
    DeleteLeftovers();
    if (Finished())
        return;
    m_state = SwapState::TakeMasterList;
}

bool SwapMachine::TakeToTheirDownloads()
{
    // A damaged journal's lines cannot be written again whole.
    if (m_disk.JournalState() != DiskState::Journal::Whole)
        return true;
    std::vector<InstallName> files;
    for (const auto& [file, entry] : m_disk.JournalFiles())
        if (const auto given = m_given.find(file); given != m_given.end() && m_disk.SumOfDownload(given->first))
            files.push_back(given->first);
    if (files.empty())
        return true;
    m_tookTheGivenFiles = false;
    if (m_disk.TakeToTheirDownloads(files))
        return true;
    EndOnDisk("what an earlier swap left waits for the next run");
    return false;
}

bool SwapMachine::PlanRecovery()
{
    std::vector<SwapRecovery::Planned> planned;
    if (!m_recovery.Plan(m_given, m_direction, planned))
    {
        End(m_recovery.UnknownPath(), m_recovery.UnknownError());
        return false;
    }
    // Never a name of the swap's in T (table 3): it goes.
    for (const auto& stranger : m_recovery.Strangers())
        if (DecideDownload({.recorded = false, .oldMark = true}).deleteFile &&
            !Done(m_operations.Delete(stranger), stranger))
            return false;
    std::vector<InstallName> forgotten;
    std::set<InstallName> setAside;
    for (auto& one : planned)
    {
        if (!RemoveForeign(one.file, one.evidence))
            return false;
        const FilePlan plan = Decide(one.evidence);
        if (plan.unknown)
        {
            End(m_recovery.UnknownPath(), m_recovery.UnknownError());
            return false;
        }
        if (plan.forget)
            forgotten.push_back(AsInstalled(one.file));
        if (plan.forget && plan.backup != FilePlan::Backup::Untouched)
            setAside.insert(AsInstalled(one.file));
        Book(one, plan);
        m_plans.emplace_back(one.file, plan);
    }
    // Forgotten on disk, by the record and the journal, before anything is
    // deleted or given back its name.
    if (!m_disk.Forget(forgotten, setAside))
    {
        EndOnDisk("what an earlier swap left waits for the next run");
        return false;
    }
    return true;
}

bool SwapMachine::RemoveForeign(const InstallName& file, Evidence& evidence)
{
    if (!TakesItsNames(evidence))
        return true; // a stranger's names are left as they are
    const SwapNames names = m_recovery.NamesOf(file);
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

void SwapMachine::Book(const SwapRecovery::Planned& planned, const FilePlan& plan)
{
    SwapFile& file = m_files[planned.file];
    const Evidence& evidence = planned.evidence;
    file.program = IsProgram(planned.file);
    file.clears = evidence.clears;
    file.forgotten = plan.forget;
    file.owned = evidence.owned;
    if (planned.entry && (plan.resume || plan.record))
        file.value = planned.entry->second;
    if (plan.record)
    {
        file.stage = Stage::Placed;
        const auto recorded = m_disk.Installed().find(AsInstalled(planned.file));
        file.recordedBefore = file.value && recorded != m_disk.Installed().end() && recorded->second == *file.value;
        // Its old file goes once the journal says placed on disk.
        file.setAside = plan.backup == FilePlan::Backup::Delete && !m_disk.JournalPlaced();
    }
    else if (plan.resume)
    {
        // The earliest of its names that holds it: what stands at a later
        // one is no copy of its, and goes when the swap takes that name.
        file.stage = evidence.download == Stands::File ? Stage::Downloaded
                     : evidence.marked == Stands::File ? Stage::Marked
                     : evidence.copy == Stands::File   ? Stage::Moved
                                                       : Stage::Downloaded;
        file.setAside = plan.setAside;
        // What stands at its name now is its old file, still to be set aside.
        file.oldFile = !plan.setAside && (IsFile(evidence.installed) || evidence.installed == Stands::Folder);
    }
}

void SwapMachine::DeleteLeftovers()
{
    // The swap's marks at the top of the installation and of the download
    // folder are its own: what no plan keeps there is a leftover.
    for (const auto& folder : {m_installFolder, m_downloadFolder})
    {
        int error = 0;
        for (const auto& entry : m_operations.EntriesOf(folder, error))
        {
            const std::string_view mark = NameRule::MarkOf(entry.name);
            if (mark.empty() || entry.stands == Stands::Folder)
                continue;
            if (const auto known = m_files.find(InstallName(entry.name.substr(mark.size())));
                known != m_files.end() && known->second.owned)
                continue;
            const std::string path = Join(folder, entry.name);
            if (!Done(m_operations.Delete(path), path))
                return;
        }
    }
}

void SwapMachine::TakeMasterList()
{
    m_ui.SetStatusText("取得要更新的檔案列表");
    // A swap that left a journal is finished before anything new is taken.
    if (m_disk.JournalSwaps())
    {
        m_tookTheGivenFiles = false;
        m_state = SwapState::PrepareMarks;
        return;
    }
    m_state = SwapState::PrepareMarks;
    int error = 0;
    const auto waiting = m_operations.FilesBelow(m_downloadFolder, error);
    if (error)
        return End(m_downloadFolder, error);
    // Each given file that waits, in whatever spelling the download folder
    // holds it: it was saved there by the spelling given.
    const std::set<InstallName> downloaded(waiting.begin(), waiting.end());
    std::vector<std::pair<InstallName, DownloadPlan>> refused;
    m_recovery.ForgetChanges();
    for (const auto& [file, value] : m_given)
        if (downloaded.contains(file) && !Take(file, value, refused))
            return;
    // Refused, each is remembered at its value and told naming its place.
    m_disk.CarryDownloadPlans(refused);
    for (const auto& [name, plan] : refused)
        m_refusedCount += *plan.refusal ? 1 : 0;
    for (const auto& line : m_disk.TakeLines())
        m_ui.SetStatusText(line);
    FileList journal;
    std::set<InstallName> clears;
    // Only what this swap takes: an old file an earlier swap left waiting
    // keeps its own line, whatever this swap does beside it.
    for (const auto& [path, file] : m_files)
        if (file.stage != Stage::Downloaded)
            continue;
        else if (file.clears)
            clears.insert(path);
        else
            journal.emplace(path, *file.value);
    if (journal.empty() && clears.empty() && m_respell.empty())
        return;
    // Every move of the swap, its renames with the rest, is written down
    // before the first: a run after a kill finishes or undoes them together.
    SwapEntries files;
    if (!EntriesOf(journal, files))
        return;
    if (!m_disk.BeginSwap(journal, clears, files))
    {
        m_ui.SetStatusText(m_disk.Problem() + ": the downloaded files wait for the next run");
        m_files.clear();
        return;
    }
    m_respelling.assign(m_respell.begin(), m_respell.end());
    if (!m_respelling.empty())
        m_state = SwapState::RenameFiles;
}

bool SwapMachine::EntriesOf(const FileList& journal, SwapEntries& files)
{
    for (const auto& [listed, stoodBy] : m_respell)
    {
        SwapEntry& entry = files.emplace(listed, SwapEntry(stoodBy)).first->second;
        if (journal.contains(listed))
            continue;
        // A file renamed and no more keeps its bytes, which are both
        // releases': their sum tells it from what a power cut leaves of it
        // once moved.
        const std::string path = Join(m_installFolder, stoodBy.Spelling());
        if (const int error = m_operations.SumOf(path, entry.newBytes.emplace()))
        {
            End(path, error);
            return false;
        }
        entry.oldBytes = entry.newBytes;
    }
    for (const auto& [file, value] : journal)
    {
        SwapEntry& entry = files.try_emplace(file, SwapEntry(file)).first->second;
        // Made as its bytes arrived; a download an earlier updater recorded
        // without one is read.
        const std::string download = m_recovery.NamesOf(file).download;
        if (const FileSum* fetched = m_disk.SumOfDownload(file))
            entry.newBytes = *fetched;
        else if (const int error = m_operations.SumOf(download, entry.newBytes.emplace()))
        {
            End(download, error);
            return false;
        }
        // The bytes it replaces: one with the new ones by their sum, else
        // told by their length. Its download compared them as it arrived,
        // where the file has not changed since; else they are read for their
        // sum where they are as long as the new ones (only then may the two
        // be one).
        if (!m_files.at(file).oldFile)
            continue;
        const std::string old = entry.stoodBy.SameSpelling(file) ? m_recovery.NamesOf(file).installed
                                                                 : Join(m_installFolder, entry.stoodBy.Spelling());
        FileStamp stamp;
        if (m_operations.StampOf(old, stamp) != 0)
            continue;
        if (const OldBytesSeen* seen = m_disk.OldBytesSeenBy(file); seen && seen->old == stamp)
        {
            if (seen->same)
                entry.oldBytes = entry.newBytes;
            else
                entry.oldLength = stamp.size;
            continue;
        }
        if (stamp.size != entry.newBytes->size)
        {
            entry.oldLength = stamp.size;
            continue;
        }
        if (const int error = m_operations.SumOf(old, entry.oldBytes.emplace()); error == ENOENT)
            entry.oldBytes.reset();
        else if (error)
        {
            End(old, error);
            return false;
        }
    }
    return true;
}

bool SwapMachine::Take(
    const InstallName& file, const std::string& value, std::vector<std::pair<InstallName, DownloadPlan>>& refused)
{
    // What stands on its way and at its names is read now, before the
    // journal names the file and anything of its is set aside; a file the
    // swap renames first has its old file at the spelling it stands by.
    const auto respelled = m_respell.find(file);
    auto way = m_recovery.LookAtTheWayOf(file, respelled == m_respell.end() ? nullptr : &respelled->second);
    DownloadEvidence& evidence = way.evidence;
    // What stands at a name the swap is about to keep for the file is no
    // copy of its: it goes before the journal names the file, and a folder
    // there refuses it.
    if (const DownloadPlan asItStands = DecideDownload(evidence); !*asItStands.refusal && !asItStands.wait)
        for (const auto& claimed : way.kept)
            switch (ClearName(claimed))
            {
            case Cleared::Free:
                break;
            case Cleared::Folder:
                evidence.folderInTheWay = true;
                break;
            case Cleared::Failed:
                return false;
            }
    const DownloadPlan plan = DecideDownload(evidence);
    if (plan.dropEntry)
        refused.emplace_back(file, plan);
    if (plan.dropEntry || plan.wait)
    {
        // Kept in the download folder for a run that may look into or change the folder.
        if (plan.wait)
            Wait("the swap " + std::string(evidence.unwritable ? "may not change " : "cannot look into ") +
                 way.keeping + ": " + std::strerror(way.keptBy) + ": its files wait for the next run");
        return true;
    }
    SwapFile& taken = Spelt(file);
    taken.stage = Stage::Downloaded;
    taken.value = value;
    // Where nothing stands at its name, only the name can make it a program.
    taken.program = way.oldFile ? IsProgram(file) : m_programs.IsNamed(file);
    taken.owned = true;
    taken.oldFile = way.oldFile;
    if (!way.onTheWay.Empty())
        way.inItsPlace.push_back(way.onTheWay);
    for (const auto& name : way.inItsPlace)
    {
        SwapFile& cleared = Spelt(name);
        cleared.stage = Stage::Downloaded;
        cleared.clears = cleared.oldFile = cleared.owned = true;
    }
    return true;
}

SwapFile& SwapMachine::Spelt(const InstallName& file)
{
    auto known = m_files.find(file);
    if (known == m_files.end())
        return m_files.emplace(file, SwapFile{}).first->second;
    // Known by another spelling (a record's): the swap's names of it are
    // those it takes it by now.
    if (!known->first.SameSpelling(file))
    {
        auto node = m_files.extract(known);
        node.key() = file;
        known = m_files.insert(std::move(node)).position;
    }
    return known->second;
}

void SwapMachine::RespellStep()
{
    // Undone, the file goes from the list's spelling back to the one it
    // stood by, and the record names it so.
    const auto [listed, stood] = m_respelling.front();
    const InstallName& from = m_undoing ? listed : stood;
    const InstallName& to = m_undoing ? stood : listed;
    m_recovery.ForgetChanges();
    const RespellingPlan plan = m_recovery.PlanRespelling(from, to, true, m_undoing);
    // Undone, the record names it by the spelling it goes back to before it
    // moves, and so does the swap: the file is the updater's by either
    // until the journal goes.
    if (m_undoing && plan.record && !RecordAsUndone(to))
        return;
    if (plan.rename)
        switch (Respell(from, to))
        {
        case Moved::Done:
            break;
        case Moved::NotMoved:
            return Settled(listed);
        case Moved::NotYet:
            return;
        }
    if (plan.removeEmptyFolders)
        RemoveFoldersLeftEmpty(from);
    if (plan.record && !m_undoing)
    {
        m_respelled.insert(to);
        if (plan.rename)
            m_renamedHere.insert(to);
        else if (!m_disk.RecordedAs(to))
            m_renamedBefore.insert(to);
    }
    Settled(listed);
}

void SwapMachine::Settled(const InstallName& listed)
{
    // Undone, the journal the swap writes from now on no longer names it,
    // whatever stood.
    if (m_undoing)
        m_disk.RespellingUndone(listed);
    m_respelling.pop_front();
}

bool SwapMachine::RecordAsUndone(const InstallName& to)
{
    if ((m_disk.Installed().contains(to) || m_disk.Owned().contains(to)) && !m_disk.RecordedAs(to))
    {
        m_disk.RespellRecorded(to);
        if (!m_disk.WriteInstalled())
        {
            EndOnDisk("what an earlier swap left waits for the next run");
            return false;
        }
    }
    if (m_files.contains(to))
        Spelt(to);
    return true;
}

SwapMachine::Moved SwapMachine::Respell(const InstallName& from, const InstallName& to)
{
    const std::string fromPath = Join(m_installFolder, from.Spelling());
    const std::string toPath = Join(m_installFolder, to.Spelling());
    const std::string text = "正在把" + fromPath + " 改為 " + toPath;
    int error = m_operations.MakeFolders(Join(m_installFolder, to.Folder().Spelling()));
    // Over a file at the list's name: the list names it, as the swap
    // replaces what stands at any name it gives. Undone, only where nothing
    // stands at the name it goes back to.
    if (error == 0)
        error = m_undoing ? m_operations.Rename(fromPath, toPath) : m_operations.Replace(fromPath, toPath);
    m_ui.SetStatusText(error == 0 ? text : FailureText(text, "失敗 code = ", error));
    switch (error == 0 ? ErrorKind::Gone : KindOf(error))
    {
    case ErrorKind::Gone:
        // Done, or the file went since it was looked at: as the next step finds it.
        return error ? Moved::NotMoved : Moved::Done;
    case ErrorKind::Passing:
        m_retrying = true;
        return Moved::NotYet;
    case ErrorKind::Taken:
        // Something took the name since: the file keeps its spelling.
        return Moved::NotMoved;
    case ErrorKind::Lasting:
        break;
    }
    End(fromPath, error);
    return Moved::NotYet;
}

void SwapMachine::RemoveFoldersLeftEmpty(const InstallName& file)
{
    // Only an empty folder can be removed: one that holds anything, the
    // user's files or the list's, stays, and so do those above it.
    for (InstallName folder = file.Folder(); !folder.Empty(); folder = folder.Folder())
        if (const int error = m_operations.RemoveEmptyFolder(Join(m_installFolder, folder.Spelling()));
            error && KindOf(error) != ErrorKind::Gone)
            return;
}

void SwapMachine::Wait(const std::string& line)
{
    if (std::find(m_waiting.begin(), m_waiting.end(), line) == m_waiting.end())
        m_waiting.push_back(line);
}

SwapMachine::Cleared SwapMachine::ClearName(const std::string& path)
{
    const Standing standing = m_operations.StandsAt(path);
    if (standing.at == Stands::Nothing)
        return Cleared::Free;
    if (standing.at != Stands::Unknown && !RemovedFromItsName(standing.at))
        return Cleared::Folder;
    const int error = standing.at == Stands::Unknown ? standing.error : m_operations.Delete(path);
    if (error && KindOf(error) != ErrorKind::Gone)
    {
        End(path, error);
        return Cleared::Failed;
    }
    return Cleared::Free;
}

void SwapMachine::MarkNewFile()
{
    const InstallName file = m_work.front();
    const SwapNames names = m_recovery.NamesOf(file);
    const int error = m_operations.Rename(names.download, names.marked);
    if (error == 0)
        m_files[file].stage = Stage::Marked;
    Conclude(m_work, "把" + names.download + " 更名為 " + names.marked, "失敗 code = ", error, names.download,
        {file, names.marked});
}

void SwapMachine::SetOldFileAside()
{
    const InstallName path = m_work.front();
    SwapFile& file = m_files[path];
    const SwapNames names = m_recovery.NamesOf(path);
    const std::string text = "正再把" + names.installed + " 更名為 " + names.backup;
    // The game and the updater keep their names until their new files take
    // them, their old files set aside under a second name: a kill in between
    // leaves a program to start.
    const bool secondName = file.program && m_operations.StandsAt(names.installed).at == Stands::File;
    const int error = secondName ? m_operations.KeepSecondName(names.installed, names.backup)
                                 : m_operations.Rename(names.installed, names.backup);
    if (error == 0)
        file.setAside = true;
    Conclude(m_work, text, "失敗 code = ", error, names.installed, {path, names.backup});
}

InstallName SwapMachine::AsInstalled(const InstallName& file) const
{
    return m_programs.SpellingOf(file);
}

bool SwapMachine::IsProgram(const InstallName& file)
{
    return m_programs.IsProgram(m_operations, m_installFolder, file);
}

void SwapMachine::MoveNewFile()
{
    const InstallName file = m_move.front();
    const SwapNames names = m_recovery.NamesOf(file);
    const std::string text = "正在移動新檔案" + names.marked + "到 " + names.copy;
    if (const InstallName parent = file.Folder(); !parent.Empty())
        if (const int error = m_operations.MakeFolders(Join(m_installFolder, parent.Spelling())))
        {
            Conclude(m_move, text, "失敗  code = ", error, Join(m_installFolder, parent.Spelling()));
            return;
        }
    const int error = m_operations.Move(names.marked, names.copy);
    if (error == 0)
        m_files[file].stage = Stage::Moved;
    Conclude(m_move, text, "失敗  code = ", error, names.marked, {file, names.copy});
}

int SwapMachine::ModeFor(const InstallName& path, unsigned& mode)
{
    const SwapFile& file = m_files[path];
    mode = 0;
    if (file.setAside)
        if (const int error = m_operations.ModeOf(m_recovery.NamesOf(path).backup, mode); error && error != ENOENT)
            return error;
    // The game and the updater are programs whatever stood at their names:
    // a link, nothing, or a file that an interrupted swap left without its mode.
    if (!file.program)
        return 0;
    if (mode == 0)
        mode = 0666 & ~os::GetFileCreationMask().value_or(022);
    mode = os::ProgramMode(mode);
    return 0;
}

void SwapMachine::GiveNewName()
{
    const InstallName file = m_work.front();
    const SwapNames names = m_recovery.NamesOf(file);
    const std::string text = "正在把" + names.copy + " 改為 " + names.installed;
    // The new file has its mode before it takes its name: a kill in between
    // leaves no installed file without it.
    unsigned mode = 0;
    int error = ModeFor(file, mode);
    if (error == 0 && mode != 0)
        error = m_operations.SetMode(names.copy, mode);
    // A program's new bytes are on disk before it takes its name: at every
    // instant of a power cut the game and the updater hold a whole program,
    // the new or the old, so that the next start can finish or undo the swap.
    if (error == 0 && m_files[file].program)
        error = m_operations.FlushFile(names.copy);
    if (error)
    {
        Conclude(m_work, text, "失敗 code = ", error, names.copy);
        return;
    }
    // The running updater's old file, which a file system through FUSE keeps
    // under a name of its own until the updater ends, is noted first, once.
    if (!m_oldUpdaterNoted && m_programs.IsRunningUpdater(m_operations, m_installFolder, file))
    {
        m_oldUpdaterNoted = true;
        if (const int noted = OldUpdaterFile(m_operations, m_installFolder, m_downloadFolder).Note(names.installed))
            m_ui.SetStatusText("cannot note the updater's old file " + names.installed + ": " + std::strerror(noted));
    }
    // Over what stands at its name: the old program that kept it, or a file
    // put there since its old one was set aside. No moment without a file there.
    error = m_operations.Replace(names.copy, names.installed);
    if (error == 0)
    {
        m_files[file].stage = Stage::Placed;
        m_files[file].placedHere = true;
    }
    // What stands at its name is what keeps it from there.
    Conclude(m_work, text, "失敗 code = ", error, KindOf(error) == ErrorKind::Taken ? names.installed : names.copy,
        {file, names.installed});
}

void SwapMachine::PlaceSwap()
{
    m_ui.SetStatusText("正準備刪除舊的檔案");
    // No old file goes before the new names, and the journal that says they
    // took their places, are on disk.
    FileList placed;
    std::set<InstallName> clears;
    for (const auto& [path, file] : m_files)
        if (file.clears && file.setAside)
            clears.insert(path);
        else if (file.stage == Stage::Placed && file.value)
            placed.emplace(path, *file.value);
    // The renames of the files that took the list's spelling are on disk
    // too before the record names them so.
    if ((!placed.empty() || !clears.empty() || !m_disk.JournalEntries().empty() || m_disk.JournalRenames()) &&
        !m_disk.FlushSwap(placed, clears))
        return EndOnDisk("the swap's old files and journal wait for the next run");
    m_work.clear();
    for (const auto& [path, file] : m_files)
        if (file.setAside && file.stage != Stage::Settled && file.stage != Stage::Refused)
            m_work.push_back(path);
    // An old file that waits beside the folder an earlier swap made for its
    // release goes once this swap placed that release.
    for (const auto& path : m_disk.JournalWaits())
        if (const auto known = m_files.find(path);
            m_disk.WaitsForItsRelease(path) && (known == m_files.end() || !known->second.Swapped()))
        {
            Evidence evidence = m_recovery.EvidenceOf(path, Journal::Silent, true, false);
            m_recovery.EvidenceOfTheSwapsFolder(path, evidence);
            if (evidence.releaseStands)
                m_work.push_back(path);
        }
    m_state = SwapState::DeleteOldFiles;
}

void SwapMachine::DeleteOldFile()
{
    const InstallName path = m_work.front();
    const SwapFile& file = m_files[path];
    const SwapNames names = m_recovery.NamesOf(path);
    // The plan, as a run that begins now would see it: the journal says
    // placed of the files that took their places and of those it clears,
    // and nothing of the rest. The swap's copies are gone by now: moved or refused.
    const bool waits = !file.Swapped() && m_disk.WaitsForItsRelease(path);
    Evidence evidence = m_recovery.EvidenceOf(
        path, !waits && (file.stage == Stage::Placed || file.clears) ? Journal::Placed : Journal::Silent, true, false);
    evidence.clears = file.clears;
    if (waits || file.clears)
        m_recovery.EvidenceOfTheSwapsFolder(path, evidence);
    const FilePlan plan = Decide(evidence);
    if (plan.unknown)
        return End(m_recovery.UnknownPath(), m_recovery.UnknownError());
    if (plan.forget && !Forget(path, plan.backup != FilePlan::Backup::Untouched))
        return;
    const bool restore = plan.backup == FilePlan::Backup::Restore;
    const std::string text = restore ? "把" + names.backup + " 更名為 " + names.installed : "刪除 " + names.backup;
    if (plan.backup == FilePlan::Backup::Untouched || plan.backup == FilePlan::Backup::Wait)
        m_ui.SetStatusText(text);
    if (Carry(path, plan, text, "錯誤  code = "))
        m_work.pop_front();
}

bool SwapMachine::Forget(const InstallName& file, bool setAside)
{
    const InstallName installed = AsInstalled(file);
    if (!m_disk.Forget({installed}, setAside ? std::set<InstallName>{installed} : std::set<InstallName>{}))
    {
        EndOnDisk("the swap's old files and journal wait for the next run");
        return false;
    }
    SwapFile& forgotten = m_files[file];
    forgotten.forgotten = true;
    if (forgotten.stage == Stage::Placed)
        forgotten.stage = Stage::Refused;
    return true;
}

void SwapMachine::Finish()
{
    DiskState::SwapOutcome outcome;
    outcome.respelled.assign(m_respelled.begin(), m_respelled.end());
    for (const auto& [path, file] : m_files)
    {
        if (file.stage == Stage::Placed && file.value)
            outcome.installed.emplace(AsInstalled(path), *file.value);
        else if (file.forgotten || file.clears)
            outcome.uncertain.push_back(AsInstalled(path));
        else if (file.Swapped() && !file.setAside &&
                 Decide(m_recovery.EvidenceOf(path, Journal::Silent, true, false)).forget)
            outcome.uncertain.push_back(AsInstalled(path)); // lost on the way: fetched again
    }
    m_operations.RemoveEmptyFoldersBelow(m_downloadFolder);
    m_state = SwapState::Finished;
    if (m_disk.JournalState() == DiskState::Journal::None && outcome.installed.empty() && outcome.uncertain.empty() &&
        outcome.respelled.empty())
    {
        m_recorded = true;
        return;
    }
    // Without the record the journal stays, and the next run records again.
    m_recorded = m_disk.EndSwap(outcome, m_oldFileLeft);
    if (!m_recorded)
        m_ui.SetStatusText(m_disk.Problem());
}

void SwapMachine::ClaimOwnName(std::deque<InstallName>& list, const ClaimedName& claimed)
{
    const Standing standing = m_operations.StandsAt(claimed.name);
    if (standing.at == Stands::Unknown)
        return End(claimed.name, standing.error);
    if (!RemovedFromItsName(standing.at))
    {
        if (Refuse(claimed.file))
            list.pop_front();
        return;
    }
    // Tried again at the next step once its own name is free.
    Done(m_operations.Delete(claimed.name), claimed.name);
}

bool SwapMachine::Refuse(const InstallName& path)
{
    Evidence evidence = m_recovery.EvidenceOf(path, Journal::OnItsWay, true, true);
    evidence.folderAtAName = true;
    const FilePlan plan = Decide(evidence);
    if (plan.unknown)
    {
        End(m_recovery.UnknownPath(), m_recovery.UnknownError());
        return false;
    }
    SwapFile& file = m_files[path];
    if (!Remember(path) || (plan.forget && !Forget(path, plan.backup != FilePlan::Backup::Untouched)) ||
        !Carry(path, plan, {}, ""))
        return false;
    file.stage = Stage::Refused;
    file.setAside = false;
    ++m_refusedCount;
    return true;
}

bool SwapMachine::Remember(const InstallName& path)
{
    const SwapFile& file = m_files[path];
    if (!file.value || m_disk.Refuse(path, *file.value))
        return true;
    EndOnDisk("the swap's old files and journal wait for the next run");
    return false;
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

bool SwapMachine::Carry(const InstallName& path, const FilePlan& given, const std::string& text, const char* suffix)
{
    const SwapNames names = m_recovery.NamesOf(path);
    // A program keeps a whole program at its name at every instant: its new
    // file is renamed over, never moved away first.
    FilePlan plan = given;
    plan.toDownload = plan.toDownload && !m_files[path].program;
    // The step's text, or on failure the text with the code, before the failure is taken.
    const Shown done = [&](int error, const std::string& at) {
        if (!text.empty())
            m_ui.SetStatusText(error == 0 ? text : FailureText(text, suffix, error));
        return Done(error, at);
    };
    if (*plan.refusal)
        m_ui.SetStatusText("refused " + names.installed + ": " + plan.refusal);
    if (!ClearCopies(names, plan, done) || !GiveBackTheOldFile(names, plan, done))
        return false;
    // An old file that waits stays the swap's: the journal says so on disk.
    // One the journal names waiting that stands nowhere any longer (a run
    // deleted it and was stopped before its journal said so) leaves it: else
    // the journal would outlive the release it waited for, for good.
    const bool goneSinceItWaited = plan.backup == FilePlan::Backup::Untouched && m_disk.JournalWaits().contains(path) &&
                                   m_operations.StandsAt(names.backup).at == Stands::Nothing;
    if ((plan.backup == FilePlan::Backup::Wait && !m_disk.KeepWaiting(path, m_files[path].clears)) ||
        ((plan.backup == FilePlan::Backup::Restore || goneSinceItWaited) && !m_disk.Release(path)))
    {
        EndOnDisk("the swap's old files and journal wait for the next run");
        return false;
    }
    if (plan.backup != FilePlan::Backup::Delete || (plan.record && !m_disk.JournalPlaced()))
        return true;
    return DeleteTheOldFile(path, names, done);
}

bool SwapMachine::ClearCopies(const SwapNames& names, const FilePlan& plan, const Shown& done)
{
    if (plan.unmark && !done(m_operations.Rename(names.marked, names.download), names.marked))
        return false;
    if (plan.toDownload && m_operations.StandsAt(names.copy).at == Stands::File && !ToDownload(names.copy, names, done))
        return false;
    const auto deleted = [&](const std::string& copy) {
        return m_operations.StandsAt(copy).at != Stands::File || done(m_operations.Delete(copy), copy);
    };
    return (!plan.deleteCopies || (deleted(names.copy) && deleted(names.marked))) &&
           (!plan.deleteMarked || deleted(names.marked)) && (!plan.deleteDownload || deleted(names.download));
}

bool SwapMachine::GiveBackTheOldFile(const SwapNames& names, const FilePlan& plan, const Shown& done)
{
    // The swap's own at its name gives way to the old file: an old file is
    // renamed over a file there, so that a program never misses its name;
    // anything else there goes first, a folder with all in it.
    bool renamedOver = false;
    if (plan.toDownload && IsFile(m_operations.StandsAt(names.installed).at) &&
        !ToDownload(names.installed, names, done))
        return false;
    if (plan.removeInstalled)
    {
        const Stands installed = m_operations.StandsAt(names.installed).at;
        if (IsFile(installed) && IsFile(m_operations.StandsAt(names.backup).at))
        {
            if (!done(m_operations.Replace(names.backup, names.installed), names.backup))
                return false;
            renamedOver = true;
        }
        else if ((installed == Stands::Folder || IsFile(installed)) &&
                 !done(installed == Stands::Folder ? m_operations.RemoveTree(names.installed)
                                                   : m_operations.Delete(names.installed),
                     names.installed))
            return false;
    }
    if (plan.backup == FilePlan::Backup::Restore && !renamedOver &&
        !done(m_operations.Rename(names.backup, names.installed), names.backup))
        return false;
    // The mode is given before the backup goes; a mode that cannot be read
    // or given keeps the backup.
    if (!plan.modeFromBackup)
        return true;
    unsigned mode = 0;
    const int error = m_operations.ModeOf(names.backup, mode);
    return error == ENOENT ||
           done(error ? error : m_operations.SetMode(names.installed, mode), error ? names.backup : names.installed);
}

bool SwapMachine::ToDownload(const std::string& path, const SwapNames& names, const Shown& done)
{
    const std::string folder = names.download.substr(0, names.download.rfind('/'));
    return done(m_operations.MakeFolders(folder), folder) && done(m_operations.Move(path, names.download), path);
}

bool SwapMachine::DeleteTheOldFile(const InstallName& path, const SwapNames& names, const Shown& done)
{
    // What stood at a file's name may be a folder the new file replaced:
    // it goes with all it holds.
    const bool folder = m_operations.StandsAt(names.backup).at == Stands::Folder;
    const int error = folder ? m_operations.RemoveTree(names.backup) : m_operations.Delete(names.backup);
    // The running updater cannot delete its own old file on every system:
    // it waits, with the journal, for the next run.
    if (error && LeftForTheNextRun(m_programs.IsRunningUpdater(m_operations, m_installFolder, path), KindOf(error)))
    {
        m_oldFileLeft = true;
        m_ui.SetStatusText(FailureText("刪除 " + names.backup, "錯誤  code = ", error));
        return true;
    }
    if (!done(error, names.backup))
        return false;
    if (!m_disk.Release(path))
    {
        EndOnDisk("the swap's old files and journal wait for the next run");
        return false;
    }
    // A file cleared from another's place under another spelling of its
    // name leaves its folders behind it empty: they go with it.
    if (m_files[path].clears)
        RemoveFoldersLeftEmpty(path);
    return true;
}

void SwapMachine::End(const std::string& path, int error)
{
    m_ended = "the swap stopped at " + path + ": " + std::strerror(error) + ": its files wait for the next run";
    m_state = SwapState::Finished;
}

void SwapMachine::EndOnDisk(const char* waits)
{
    m_ui.SetStatusText(m_disk.Problem());
    m_ended = m_disk.Problem() + ": " + waits;
    m_state = SwapState::Finished;
}

void SwapMachine::Conclude(std::deque<InstallName>& list, const std::string& text, const char* failureSuffix, int error,
    const std::string& path, const ClaimedName& claimed)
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
