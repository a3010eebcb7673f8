#include "Patchwell/SwapRecovery.h"

#include "Patchwell/NameRule.h"
#include "os/NameFold.h"

#include <algorithm>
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

std::vector<std::string> PathsOf(const FileList& list)
{
    std::vector<std::string> paths;
    for (const auto& entry : list)
        paths.push_back(FilePathOf(entry.first));
    return paths;
}

// The mark the swap gave a file of this name, as it writes them; empty for none.
std::string_view MarkOf(const std::string& name)
{
    for (const std::string_view mark : {kNewMark, kOldMark})
        if (name.starts_with(mark) && name.size() > mark.size())
            return mark;
    return {};
}

// The names in `folder` that are no folders (a link is none).
std::vector<std::string> FileNamesIn(FileOperations& operations, const std::string& folder, int& error)
{
    std::vector<std::string> names;
    for (auto& entry : operations.EntriesOf(folder, error))
        if (entry.stands != Stands::Folder)
            names.push_back(std::move(entry.name));
    return names;
}

bool IsFile(Stands stands)
{
    return stands == Stands::File || stands == Stands::Other;
}
}

std::string MarkedName(const std::string& relative, std::string_view mark)
{
    const auto slash = relative.rfind('/');
    const auto nameAt = slash == std::string::npos ? 0 : slash + 1;
    return relative.substr(0, nameAt) + std::string(mark) + relative.substr(nameAt);
}

std::string FolderOf(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

SwapRecovery::SwapRecovery(FileOperations& operations, const DiskState& disk, std::string installFolder,
    std::string downloadFolder, std::string ownExecutableName)
    : m_operations(operations), m_disk(disk), m_installFolder(std::move(installFolder)),
      m_downloadFolder(std::move(downloadFolder)), m_ownExecutableName(std::move(ownExecutableName))
{}

SwapNames SwapRecovery::NamesOf(const std::string& file) const
{
    const std::string& installed =
        !m_ownExecutableName.empty() && NameRule::SameName(file, m_ownExecutableName) ? m_ownExecutableName : file;
    return {Join(m_installFolder, installed), Join(m_installFolder, MarkedName(installed, kOldMark)),
        Join(m_installFolder, MarkedName(installed, kNewMark)), Join(m_downloadFolder, file),
        Join(m_downloadFolder, MarkedName(file, kNewMark))};
}

Standing SwapRecovery::Look(const std::string& path)
{
    const Standing standing = m_operations.StandsAt(path);
    if (standing.at == Stands::Unknown && m_unknownPath.empty())
    {
        m_unknownPath = path;
        m_unknownError = standing.error;
    }
    return standing;
}

Evidence SwapRecovery::EvidenceOf(const std::string& file, Journal journal, bool owned, bool copies)
{
    const SwapNames names = NamesOf(file);
    Evidence evidence;
    evidence.journal = journal;
    evidence.owned = owned;
    evidence.journalDamaged = m_disk.JournalState() == DiskState::Journal::Damaged;
    // A file on the way in C leaves nothing at the file's names there: it is
    // cleared by the swap that names it.
    const Standing installed = Look(names.installed);
    if (installed.way == Way::Link || installed.way == Way::Unsearchable)
    {
        evidence.way = installed.way;
        return evidence;
    }
    evidence.installed = installed.at;
    evidence.othersInTheFolder = installed.at == Stands::Folder && !HoldsOnlyRecorded(file);
    evidence.backup = Look(names.backup).at;
    // A second name the file system could not keep as a link is a copy: it
    // is told by its bytes, but never of a file that took its place.
    evidence.oneFile = journal != Journal::Placed && owned && IsFile(evidence.installed) && IsFile(evidence.backup) &&
                       m_operations.SameFile(names.installed, names.backup);
    if (!copies)
        return evidence;
    const Standing download = Look(names.download);
    if (download.way == Way::Link || download.way == Way::Unsearchable)
    {
        evidence.way = download.way;
        return evidence;
    }
    evidence.download = download.at;
    evidence.copy = Look(names.copy).at;
    evidence.marked = Look(names.marked).at;
    return evidence;
}

bool SwapRecovery::HoldsOnlyRecorded(const std::string& file)
{
    std::set<std::string> recorded;
    for (const auto& [name, value] : m_disk.Installed())
        recorded.insert(os::FoldName(FilePathOf(name)).key);
    std::vector<std::string> folders{file};
    while (!folders.empty())
    {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        int error = 0;
        for (const auto& entry : m_operations.EntriesOf(Join(m_installFolder, folder), error))
        {
            const std::string path = folder + "/" + entry.name;
            if (entry.stands == Stands::Folder)
                folders.push_back(path);
            else if (!recorded.contains(os::FoldName(path).key))
                return false;
        }
        if (error)
            return false;
    }
    return true;
}

std::map<std::string, SwapRecovery::Told> SwapRecovery::FilesToRecover(const FileList& given, int& error)
{
    std::map<std::string, Told> files;
    const Journal journal = m_disk.JournalPlaced() ? Journal::Placed : Journal::OnItsWay;
    for (const auto& [name, value] : m_disk.JournalEntries())
        files.emplace(FilePathOf(name), Told{journal, true, false});
    for (const auto& file : m_disk.JournalClears())
        files.emplace(file, Told{journal, true, true});
    // An old file that waits for its place is the swap's, whatever its value.
    for (const auto& file : m_disk.JournalWaits())
        files.emplace(file, Told{Journal::Silent, true, false});
    // What the swap of a damaged or lost journal did cannot be told: to the
    // files its lines or its mark name, the files the downloads record
    // names, or, when neither names them all, to any recorded one.
    std::vector<std::string> touched = PathsOf(given);
    if (m_disk.JournalState() == DiskState::Journal::Damaged)
    {
        std::vector<std::string> named = PathsOf(m_disk.Downloads());
        named.insert(named.end(), m_disk.DamagedJournalFiles().begin(), m_disk.DamagedJournalFiles().end());
        if (!m_disk.DamagedJournalNamesAll() && !m_disk.DownloadsWhole())
            for (auto& file : PathsOf(m_disk.Installed()))
                named.push_back(std::move(file));
        for (const auto& file : named)
            files.try_emplace(file, Told{Journal::Silent, true, false});
        touched.insert(touched.end(), named.begin(), named.end());
    }
    else
        for (auto& file : PathsOf(m_disk.Downloads()))
            touched.push_back(std::move(file));
    for (const auto& [file, told] : files)
        touched.push_back(file);
    // The folders a swap touches, relative to T and C: the top, each
    // sub-folder of T and the folders of the files above.
    std::vector<std::string> folders = m_operations.FoldersBelow(m_downloadFolder, error);
    folders.emplace_back();
    for (const auto& file : touched)
        for (auto parent = FolderOf(file); !parent.empty(); parent = FolderOf(parent))
            folders.push_back(parent);
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // The marked names that no record names: a stranger's, unless the
    // records above tell the file, in whatever spelling.
    std::set<std::string> keys;
    for (const auto& [file, told] : files)
        keys.insert(os::FoldName(file).key);
    auto stranger = [&](std::string file) {
        if (keys.insert(os::FoldName(file).key).second)
            files.try_emplace(std::move(file), Told{});
    };
    for (const auto& folder : folders)
    {
        auto relative = [&folder](std::string_view name) {
            return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
        };
        int listed = 0;
        for (const auto& name : FileNamesIn(m_operations, Join(m_installFolder, folder), listed))
            if (const auto mark = MarkOf(name); !mark.empty())
                stranger(relative(std::string_view(name).substr(mark.size())));
        for (const auto& name : FileNamesIn(m_operations, Join(m_downloadFolder, folder), listed))
            if (const auto mark = MarkOf(name); mark == kNewMark)
                stranger(relative(std::string_view(name).substr(mark.size())));
            else if (mark == kOldMark)
                m_strangers.push_back(Join(Join(m_downloadFolder, folder), name));
        // A folder missing holds nothing; one that cannot be read whole is told.
        if (listed && listed != ENOENT && !error)
            error = listed;
    }
    return files;
}

bool SwapRecovery::Plan(const FileList& given, std::vector<Planned>& planned)
{
    int error = 0;
    const auto files = FilesToRecover(given, error);
    if (error)
    {
        m_unknownPath = m_downloadFolder;
        m_unknownError = error;
        return false;
    }
    std::map<std::string, const FileList::value_type*> journaled;
    for (const auto& entry : m_disk.JournalEntries())
        journaled.emplace(FilePathOf(entry.first), &entry);
    std::set<std::string> recordedDownloads;
    for (auto& file : PathsOf(m_disk.Downloads()))
        recordedDownloads.insert(std::move(file));
    for (const auto& [file, told] : files)
    {
        Planned one{file, EvidenceOf(file, told.journal, told.owned, true), {}};
        one.evidence.clears = told.clears;
        one.evidence.downloadRecorded = recordedDownloads.contains(file);
        if (const auto entry = journaled.find(file); entry != journaled.end())
            one.entry = entry->second;
        planned.push_back(std::move(one));
    }
    return true;
}

bool SwapRecovery::HasWork(FileOperations& operations, const std::string& installFolder,
    const std::string& downloadFolder, const DiskState& disk, const FileList& files)
{
    if (disk.JournalSwaps())
        return true;
    // An old file that waits beside a folder at its place is work only once
    // the folder is gone: until then no run ends the game for it.
    for (const auto& file : disk.JournalWaits())
        if (operations.StandsAt(Join(installFolder, file)).at != Stands::Folder)
            return true;
    int error = 0;
    const auto waiting = operations.FilesBelow(downloadFolder, error);
    for (const auto& [name, value] : files)
        if (std::binary_search(waiting.begin(), waiting.end(), FilePathOf(name)))
            return true;
    // The swap's marks where only the swap gives them: anywhere in the
    // download folder, and its leftovers at the installation's top.
    std::vector<std::string> folders{downloadFolder, installFolder};
    for (const auto& folder : operations.FoldersBelow(downloadFolder, error))
        folders.push_back(Join(downloadFolder, folder));
    const auto waits = [&disk](std::string_view file) {
        return std::any_of(disk.JournalWaits().begin(), disk.JournalWaits().end(),
            [file](const std::string& waiting) { return NameRule::SameName(waiting, file); });
    };
    for (const auto& folder : folders)
        for (const auto& name : FileNamesIn(operations, folder, error))
            if (const auto mark = MarkOf(name); !mark.empty() && !(folder == installFolder && mark == kOldMark &&
                                                                     waits(std::string_view(name).substr(mark.size()))))
                return true;
    return false;
}
}
