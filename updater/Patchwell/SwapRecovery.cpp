#include "Patchwell/SwapRecovery.h"

#include "Patchwell/NameRule.h"
#include "os/NameFold.h"

#include <algorithm>
#include <cstring>
#include <set>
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

// `name` in the folder `relative` to the installation ("" for its top).
std::string Within(const std::string& relative, const std::string& name)
{
    return relative.empty() ? name : relative + "/" + name;
}

std::vector<std::string> PathsOf(const FileList& list)
{
    std::vector<std::string> paths;
    for (const auto& entry : list)
        paths.push_back(FilePathOf(entry.first));
    return paths;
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

std::string KeyOf(std::string_view path)
{
    return os::FoldName(path).key;
}

// True when `path` is `at` or lies below it (keys both).
bool AtOrBelow(std::string_view path, std::string_view at)
{
    return path == at || (path.size() > at.size() && path.starts_with(at) && path[at.size()] == '/');
}

constexpr const char* kCannotTell = "a folder keeps the swap from telling whether its files are whole";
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
    std::string downloadFolder, Programs programs)
    : m_operations(operations), m_disk(disk), m_installFolder(std::move(installFolder)),
      m_downloadFolder(std::move(downloadFolder)), m_programs(std::move(programs))
{}

SwapNames SwapRecovery::NamesOf(const std::string& file) const
{
    const std::string& updater = m_programs.Updater();
    const std::string& installed = !updater.empty() && NameRule::SameName(file, updater) ? updater : file;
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
    evidence.othersInTheFolder = installed.at == Stands::Folder && !MayRemove(file);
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

const std::vector<FileOperations::Entry>* SwapRecovery::Listing(const std::string& folder)
{
    auto [listed, isNew] = m_listings.try_emplace(folder);
    if (isNew)
    {
        int error = 0;
        auto entries = m_operations.EntriesOf(Join(m_installFolder, folder), error);
        if (error == 0)
            listed->second = std::move(entries);
    }
    return listed->second ? &*listed->second : nullptr;
}

std::optional<std::string> SwapRecovery::StoredSpelling(const std::string& path)
{
    std::string stored;
    for (std::size_t start = 0; start < path.size();)
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        const auto* entries = Listing(stored);
        if (!entries)
            return std::nullopt;
        const std::string* spelled = nullptr;
        std::size_t joined = 0;
        for (const auto& entry : *entries)
        {
            if (entry.name == part)
            {
                spelled = &entry.name;
                joined = 1;
                break;
            }
            if (NameRule::SameName(entry.name, part) && ++joined == 1)
                spelled = &entry.name;
        }
        // Another spelling is the one the folder holds only where the system
        // reaches that entry by this name, and no other entry could be meant.
        if (joined != 1)
            return std::nullopt;
        if (*spelled != part)
            if (const Stands at = m_operations.StandsAt(Join(m_installFolder, Within(stored, part))).at;
                at == Stands::Nothing || at == Stands::Unknown)
                return std::nullopt;
        stored = Within(stored, *spelled);
    }
    return stored;
}

bool SwapRecovery::MayRemove(const std::string& file)
{
    // The programs, the updater's own files and the folders on their way stay.
    if (m_programs.IsProgram(m_operations, m_installFolder, file) || !m_disk.Names().Check(file))
        return false;
    m_listings.clear();
    const auto stored = StoredSpelling(file);
    if (!stored)
        return m_operations.StandsAt(Join(m_installFolder, file)).at == Stands::Nothing;
    // The files the records name at or below it, as the file system spells them.
    const std::string key = KeyOf(file);
    std::set<std::string> named;
    auto consider = [&](const std::string& path) {
        if (AtOrBelow(KeyOf(path), key))
            if (auto spelled = StoredSpelling(path))
                named.insert(std::move(*spelled));
    };
    for (const auto& [name, value] : m_disk.Installed())
        consider(FilePathOf(name));
    for (const auto& owned : m_disk.Owned())
        consider(owned);
    for (const auto& [owned, told] : OwnedFiles())
        consider(owned);
    if (m_operations.StandsAt(Join(m_installFolder, *stored)).at != Stands::Folder)
        return named.contains(*stored);
    std::vector<std::string> folders{*stored};
    while (!folders.empty())
    {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const auto* entries = Listing(folder);
        if (!entries)
            return false;
        for (const auto& entry : *entries)
        {
            const std::string path = Within(folder, entry.name);
            if (entry.stands == Stands::Folder)
                folders.push_back(path);
            else if (!named.contains(path))
                return false;
        }
    }
    return true;
}

int SwapRecovery::MayChange(const std::string& folder)
{
    const auto [known, isNew] = m_changeable.try_emplace(folder);
    if (isNew)
        known->second = m_operations.MayChange(folder);
    return known->second;
}

std::string SwapRecovery::FileOnTheWay(const std::string& file)
{
    for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
        if (const std::string folder = file.substr(0, slash);
            m_operations.StandsAt(Join(m_installFolder, folder)).at == Stands::File)
            return folder;
    return {};
}

SwapRecovery::WayOfADownload SwapRecovery::LookAtTheWayOf(const std::string& file)
{
    WayOfADownload found;
    DownloadEvidence& evidence = found.evidence;
    const std::string folder = FolderOf(file);
    const SwapNames names = NamesOf(file);
    // The first folder on its way, in T then in C, that is not reached; a
    // folder not made yet is made by the swap.
    Standing way;
    // Its folder in C is not made yet: nothing stands in it.
    bool notMadeYet = false;
    for (const auto& root : {m_downloadFolder, m_installFolder})
    {
        int error = 0;
        m_operations.FolderAt(Join(root, folder), false, error);
        notMadeYet = (way.way = WayOf(error)) == Way::Missing && root == m_installFolder;
        if (way.way != Way::Reached && way.way != Way::Missing)
        {
            way.error = error;
            found.keeping = Join(root, folder);
            break;
        }
    }
    if (way.way == Way::Missing)
        way.way = Way::Reached;
    evidence.way = way.way == Way::File ? Way::Reached : way.way;
    if (way.way == Way::Unsearchable)
        found.keptBy = way.error;
    const Standing installed =
        way.way == Way::Reached && !notMadeYet ? m_operations.StandsAt(names.installed) : Standing{};
    if (installed.at == Stands::Unknown)
    {
        evidence.way = Way::Unsearchable;
        found.keeping = Join(m_installFolder, folder);
        found.keptBy = installed.error;
    }
    // A file on the way in C is cleared, where it may be removed: the new
    // list has a folder there.
    found.onTheWay = way.way == Way::File ? FileOnTheWay(file) : std::string();
    evidence.strangerOnTheWay = !found.onTheWay.empty() && !MayRemove(found.onTheWay);
    found.oldFile = found.onTheWay.empty() && installed.at != Stands::Nothing;
    // A folder where the new file goes is set aside like an old file, only
    // where it may be removed: a release's, not a user's.
    evidence.folderInTheWay = found.oldFile && installed.at == Stands::Folder && !MayRemove(file);
    if (evidence.way != Way::Reached)
        return found;
    // Its names are made, renamed and removed in its folders in T and C.
    const std::string changed = found.onTheWay.empty() ? folder : FolderOf(found.onTheWay);
    for (const auto& path : {Join(m_downloadFolder, folder), Join(m_installFolder, changed)})
        if (const int error = found.keptBy ? 0 : MayChange(path))
        {
            evidence.unwritable = true;
            found.keeping = path;
            found.keptBy = error;
        }
    found.kept = {names.marked};
    if (!notMadeYet)
        found.kept.push_back(names.copy);
    if (found.oldFile)
        found.kept.push_back(names.backup);
    if (!found.onTheWay.empty())
        found.kept.push_back(Join(m_installFolder, MarkedName(found.onTheWay, kOldMark)));
    return found;
}

bool SwapRecovery::StillRefused(const std::string& file)
{
    WayOfADownload way = LookAtTheWayOf(file);
    for (const auto& name : way.kept)
        way.evidence.folderInTheWay = way.evidence.folderInTheWay || m_operations.StandsAt(name).at == Stands::Folder;
    return *DecideDownload(way.evidence).refusal != '\0';
}

std::string SwapRecovery::WhyNotWhole()
{
    m_unknownPath.clear();
    m_unknownError = 0;
    auto cannotTell = [this] {
        return std::string(kCannotTell) + " (" + m_unknownPath + ": " + std::strerror(m_unknownError) + ")";
    };
    for (const auto& [file, told] : OwnedFiles())
    {
        const Evidence evidence = EvidenceOf(file, told.journal, true, false);
        if (!m_unknownPath.empty())
            return cannotTell();
        if (HalfSwapped(evidence))
        {
            const SwapNames names = NamesOf(file);
            return names.installed + " is set aside as " + names.backup + " without its new file in its place";
        }
    }
    // What stands where a download goes is what the next swap acts on.
    for (const auto& [name, value] : m_disk.Downloads())
        if (Look(Join(m_installFolder, FilePathOf(name))); !m_unknownPath.empty())
            return cannotTell();
    return {};
}

std::map<std::string, SwapRecovery::Told> SwapRecovery::OwnedFiles() const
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
    if (m_disk.JournalState() == DiskState::Journal::Damaged)
    {
        for (const auto& file : m_disk.DamagedJournalClears())
            files.emplace(file, Told{Journal::Silent, true, true});
        std::vector<std::string> named = PathsOf(m_disk.Downloads());
        named.insert(named.end(), m_disk.DamagedJournalFiles().begin(), m_disk.DamagedJournalFiles().end());
        if (OwnsEveryRecordedFile(true, m_disk.DamagedJournalNamesAll(), m_disk.DownloadsWhole()))
            for (auto& file : PathsOf(m_disk.Installed()))
                named.push_back(std::move(file));
        for (const auto& file : named)
            files.try_emplace(file, Told{Journal::Silent, true, false});
    }
    // A file the record keeps without a value is the updater's, and so are
    // its marked names.
    for (const auto& file : m_disk.Owned())
        files.try_emplace(file, Told{Journal::Silent, true, false});
    return files;
}

std::map<std::string, SwapRecovery::Told> SwapRecovery::FilesToRecover(const FileList& given, int& error)
{
    std::map<std::string, Told> files = OwnedFiles();
    std::vector<std::string> touched = PathsOf(given);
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
        keys.insert(KeyOf(file));
    auto stranger = [&](std::string file) {
        if (keys.insert(KeyOf(file)).second)
            files.try_emplace(std::move(file), Told{});
    };
    for (const auto& folder : folders)
    {
        auto relative = [&folder](std::string_view name) {
            return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
        };
        // A folder missing (or a file or link in its place) holds nothing. A
        // folder of the download folder that cannot be read whole is told;
        // one of the installation holds no marked name the run may act on
        // (what stands at a name the swap is about to give is looked at by
        // that name, and a file whose folder the run may not look into or
        // change waits).
        for (const auto& root : {m_installFolder, m_downloadFolder})
        {
            int listed = 0;
            for (const auto& name : FileNamesIn(m_operations, Join(root, folder), listed))
            {
                const std::string_view mark = NameRule::MarkOf(name);
                if (mark.empty())
                    continue;
                if (root == m_installFolder || mark == kNewMark)
                    stranger(relative(std::string_view(name).substr(mark.size())));
                else
                    m_strangers.push_back(Join(Join(m_downloadFolder, folder), name));
            }
            if (root == m_downloadFolder && WayOf(listed) == Way::Unsearchable && !error)
                error = listed;
        }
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
    std::set<std::string> waiting;
    for (const auto& file : operations.FilesBelow(downloadFolder, error))
        waiting.insert(KeyOf(file));
    for (const auto& [name, value] : files)
        if (waiting.contains(KeyOf(FilePathOf(name))))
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
            if (const auto mark = NameRule::MarkOf(name);
                !mark.empty() &&
                !(folder == installFolder && mark == kOldMark && waits(std::string_view(name).substr(mark.size()))))
                return true;
    return false;
}
}
