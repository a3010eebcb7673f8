#include "Patchwell/SwapRecovery.h"

#include "Patchwell/NameRule.h"
#include "os/NameFold.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace Patchwell
{
namespace
{
using Journal = Evidence::Journal;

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

constexpr const char* kCannotTell = "a folder keeps the swap from telling whether its files are whole";
}

SwapRecovery::SwapRecovery(FileOperations& operations, const DiskState& disk, std::string installFolder,
    std::string downloadFolder, Programs programs)
    : m_operations(operations), m_disk(disk), m_installFolder(std::move(installFolder)),
      m_downloadFolder(std::move(downloadFolder)), m_programs(std::move(programs))
{}

SwapNames SwapRecovery::NamesOf(const InstallName& file) const
{
    const std::string& installed = m_programs.SpellingOf(file).Spelling();
    return {Join(m_installFolder, installed), Join(m_installFolder, InstallName(installed).Marked(kOldMark).Spelling()),
        Join(m_installFolder, InstallName(installed).Marked(kNewMark).Spelling()),
        Join(m_downloadFolder, file.Spelling()), Join(m_downloadFolder, file.Marked(kNewMark).Spelling())};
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

Evidence SwapRecovery::EvidenceOf(const InstallName& file, Journal journal, bool owned, bool copies)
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

const std::vector<SwapRecovery::Listed>* SwapRecovery::Listing(const InstallName& folder)
{
    auto [listed, isNew] = m_listings.try_emplace(folder.Spelling());
    if (isNew)
    {
        int error = 0;
        auto entries = m_operations.EntriesOf(Join(m_installFolder, folder.Spelling()), error);
        if (error == 0)
        {
            listed->second.emplace();
            for (auto& entry : entries)
                listed->second->push_back({folder.Child(entry.name), entry.stands});
        }
    }
    return listed->second ? &*listed->second : nullptr;
}

std::optional<InstallName> SwapRecovery::EntryReached(const InstallName& folder, std::string_view part)
{
    const auto* entries = Listing(folder);
    if (!entries)
        return std::nullopt;
    const InstallName given = folder.Child(part);
    const InstallName* spelled = nullptr;
    std::size_t joined = 0;
    for (const auto& entry : *entries)
    {
        if (entry.name.SameSpelling(given))
            return entry.name;
        if (entry.name == given && ++joined == 1)
            spelled = &entry.name;
    }
    // Another spelling is the one the folder holds only where the system
    // reaches that entry by this name, and no other entry could be meant.
    if (joined != 1)
        return std::nullopt;
    if (const Stands at = m_operations.StandsAt(Join(m_installFolder, given.Spelling())).at;
        at == Stands::Nothing || at == Stands::Unknown)
        return std::nullopt;
    return *spelled;
}

std::optional<std::string> SwapRecovery::StoredSpelling(const InstallName& path)
{
    InstallName stored;
    std::string_view rest = path.Spelling();
    while (!rest.empty())
    {
        const std::string_view part = rest.substr(0, rest.find('/'));
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
        const auto entry = EntryReached(stored, part);
        if (!entry)
            return std::nullopt;
        stored = *entry;
    }
    return stored.Spelling();
}

std::optional<bool> SwapRecovery::OneOnDisk(const InstallName& first, const InstallName& second)
{
    // A part spelt alike in both reaches one entry of one folder, whatever
    // the folder holds beside it ("straße/" beside "strasse/" where the
    // disk keeps "ß" and "ss" apart): only a part spelt otherwise is asked
    // of its folder.
    InstallName folder;
    std::string_view a = first.Spelling();
    std::string_view b = second.Spelling();
    while (!a.empty() || !b.empty())
    {
        const std::string_view partA = a.substr(0, a.find('/'));
        const std::string_view partB = b.substr(0, b.find('/'));
        a.remove_prefix(std::min(a.size(), partA.size() + 1));
        b.remove_prefix(std::min(b.size(), partB.size() + 1));
        if (partA.empty() || partB.empty())
            return false;
        if (partA == partB)
        {
            folder = folder.Child(partA);
            continue;
        }
        const auto reachedA = EntryReached(folder, partA);
        const auto reachedB = EntryReached(folder, partB);
        if (!reachedA || !reachedB)
            return std::nullopt;
        if (!reachedA->SameSpelling(*reachedB))
            return false;
        folder = *reachedA;
    }
    return true;
}

bool SwapRecovery::Named(const InstallName& path)
{
    // The records keep one spelling a name each; those that spell it
    // otherwise name this very file only where the file system holds the
    // two as one.
    std::vector<const InstallName*> otherwise;
    auto consider = [&](const auto& container) {
        const auto found = container.find(path);
        if (found == container.end())
            return false;
        if (NameOf(*found).SameSpelling(path))
            return true;
        otherwise.push_back(&NameOf(*found));
        return false;
    };
    if (consider(m_disk.Installed()) || consider(m_disk.Owned()) || consider(m_disk.JournalEntries()) ||
        consider(m_disk.JournalClears()) || consider(m_disk.JournalWaits()))
        return true;
    if (m_disk.JournalState() == DiskState::Journal::Damaged &&
        (consider(m_disk.DamagedJournalFiles()) || consider(m_disk.DamagedJournalClears()) ||
            consider(m_disk.Downloads())))
        return true;
    return std::any_of(otherwise.begin(), otherwise.end(),
        [&](const InstallName* named) { return OneOnDisk(path, *named).value_or(false); });
}

RespellingEvidence SwapRecovery::EvidenceOfRespelling(const InstallName& from, const InstallName& to, bool journaled)
{
    RespellingEvidence evidence{.journaled = journaled};
    evidence.from = m_operations.StandsAt(Join(m_installFolder, from.Spelling())).at;
    const Standing standing = m_operations.StandsAt(Join(m_installFolder, to.Spelling()));
    evidence.to = standing.at;
    evidence.toWay = standing.way;
    if (evidence.from != Stands::File || evidence.to != Stands::File)
        return evidence;
    // Two files, or one reached by both spellings: the folders tell, each
    // holding one spelling of a name.
    if (const auto one = OneOnDisk(from, to))
        evidence.oneFile = *one;
    else
        evidence.to = Stands::Unknown;
    return evidence;
}

RespellingPlan SwapRecovery::PlanRespelling(const InstallName& from, const InstallName& to, bool journaled, bool undone)
{
    RespellingEvidence evidence = EvidenceOfRespelling(from, to, journaled);
    evidence.undone = undone;
    return DecideRespelling(evidence);
}

Evidence::FolderHolds SwapRecovery::WhatTheFolderHolds(const InstallName& folder)
{
    m_listings.clear();
    bool placed = false;
    bool other = false;
    std::vector<InstallName> folders{folder};
    while (!folders.empty())
    {
        const InstallName below = std::move(folders.back());
        folders.pop_back();
        const auto* entries = Listing(below);
        if (!entries)
            return placed ? Evidence::FolderHolds::PlacedAmongOthers : Evidence::FolderHolds::Other;
        for (const auto& entry : *entries)
            if (entry.stands == Stands::Folder)
                folders.push_back(entry.name);
            else if (Named(entry.name))
                placed = true;
            else if (NameRule::MarkOf(entry.name.FileName()) != kNewMark ||
                     !Named(entry.name.Folder().Child(entry.name.FileName().substr(kNewMark.size()))))
                other = true;
    }
    if (placed)
        return other ? Evidence::FolderHolds::PlacedAmongOthers : Evidence::FolderHolds::Placed;
    return other ? Evidence::FolderHolds::Other : Evidence::FolderHolds::NothingPlaced;
}

std::set<InstallName> SwapRecovery::ItsRelease() const
{
    std::set<InstallName> files;
    if (m_disk.JournalState() != DiskState::Journal::Damaged)
    {
        for (const auto& [name, value] : m_disk.JournalEntries())
            files.insert(name);
        return files;
    }
    files = m_disk.DamagedJournalEntries();
    if (m_disk.DownloadsWhole())
        for (const auto& [name, value] : m_disk.Downloads())
            files.insert(name);
    return files;
}

bool SwapRecovery::ReleaseStands(const std::set<InstallName>& release)
{
    // One question: each folder is listed once, whatever the files in it.
    m_listings.clear();
    return std::all_of(release.begin(), release.end(),
        [this](const InstallName& file) { return HoldsNew(file) || UpdaterRunsAtItsName(file); });
}

bool SwapRecovery::UpdaterRunsAtItsName(const InstallName& file)
{
    return m_programs.IsRunningUpdater(m_operations, m_installFolder, file) &&
           m_programs.IsTheRunningFile(m_operations, m_installFolder, m_programs.SpellingOf(file));
}

std::string SwapRecovery::ReadPath(const InstallName& installed)
{
    // Through FUSE the kernel keeps for a second what it saw at another
    // spelling of a name: a file's bytes are read by the spelling its folder
    // holds.
    return Join(m_installFolder, StoredSpelling(installed).value_or(installed.Spelling()));
}

bool SwapRecovery::HoldsNew(const InstallName& file)
{
    const InstallName& installed = m_programs.SpellingOf(file);
    if (!IsFile(Look(Join(m_installFolder, installed.Spelling())).at))
        return false;
    return BytesAt(ReadPath(installed), file) != Evidence::Bytes::Other;
}

bool SwapRecovery::HoldsOld(const SwapEntry& entry, bool holdsNew, const std::string& path)
{
    // Not the new bytes, and as long as the old ones were where the journal
    // says how long (a torn copy of either is neither).
    if (!entry.oldBytes)
    {
        std::uint64_t size = 0;
        return !holdsNew && (!entry.oldLength || (m_operations.SizeOf(path, size) == 0 && size == *entry.oldLength));
    }
    FileSum held;
    return m_operations.SumOf(path, held) == 0 && held == *entry.oldBytes;
}

const FileSum* SwapRecovery::SumOfNewBytes(const InstallName& file) const
{
    if (const auto entry = m_disk.JournalFiles().find(file);
        entry != m_disk.JournalFiles().end() && entry->second.newBytes)
        return &*entry->second.newBytes;
    // An earlier updater's journal keeps none: a download fetched since at
    // the journal's value tells them, by the sum made as its bytes arrived.
    const auto journaled = m_disk.JournalEntries().find(file);
    const auto downloaded = m_disk.Downloads().find(file);
    if (journaled == m_disk.JournalEntries().end() || downloaded == m_disk.Downloads().end() ||
        downloaded->second != journaled->second)
        return nullptr;
    return m_disk.SumOfDownload(file);
}

Evidence::Bytes SwapRecovery::BytesAt(const std::string& path, const InstallName& file)
{
    const FileSum* sum = SumOfNewBytes(file);
    if (!sum)
        return Evidence::Bytes::Untold;
    FileSum held;
    const int error = m_operations.SumOf(path, held);
    // A file that cannot be read cannot be told; one that is gone holds none.
    if (error != 0 && error != ENOENT && m_unknownPath.empty())
    {
        m_unknownPath = path;
        m_unknownError = error;
    }
    return error == 0 && held == *sum ? Evidence::Bytes::New : Evidence::Bytes::Other;
}

void SwapRecovery::AskTheBytes(const InstallName& file, Evidence& evidence)
{
    const bool toldSoFar = m_unknownPath.empty();
    const SwapNames names = NamesOf(file);
    if (IsFile(evidence.installed))
        evidence.installedBytes = BytesAt(names.installed, file);
    // The first of its copies, where the swap would take it from.
    for (const auto& [stands, path] : {std::pair{evidence.download, &names.download},
             std::pair{evidence.marked, &names.marked}, std::pair{evidence.copy, &names.copy}})
        if (stands == Stands::File)
        {
            evidence.copyBytes = BytesAt(*path, file);
            break;
        }
    // A file whose bytes cannot be read cannot be told.
    if (toldSoFar && !m_unknownPath.empty())
        evidence.way = Way::Unsearchable;
}

bool SwapRecovery::ItsFilesPlaced()
{
    m_listings.clear();
    return std::all_of(m_disk.JournalEntries().begin(), m_disk.JournalEntries().end(), [this](const auto& entry) {
        return SumOfNewBytes(entry.first) && HoldsNew(entry.first);
    });
}

bool SwapRecovery::ItsReleaseStands()
{
    return m_disk.JournalState() != DiskState::Journal::Damaged || (!m_disk.Undoing() && ReleaseStands(ItsRelease()));
}

std::optional<bool> SwapRecovery::ReleaseOfTheFolder(
    const InstallName& file, const std::set<InstallName>& release, bool releaseStands)
{
    const auto below = [&file](const auto& entry) { return NameOf(entry).Below(file); };
    if (const auto swapped = AtOrBelow(release, file); std::any_of(swapped.begin(), swapped.end(), below))
        return releaseStands;
    if (const auto recorded = ValuedBelow(m_disk.Installed(), file); !recorded.empty())
        return std::all_of(recorded.begin(), recorded.end(),
            [this](const InstallName& name) { return IsFile(Look(NamesOf(name).installed).at); });
    if (m_disk.JournalSwapFolders().contains(file))
        return false;
    return std::nullopt;
}

void SwapRecovery::EvidenceOfTheSwapsFolder(const InstallName& file, Evidence& evidence, std::optional<bool> swapped)
{
    evidence.clears = true;
    if (evidence.installed != Stands::Folder)
        return;
    evidence.folderHolds = WhatTheFolderHolds(file);
    // The swap's release stands once its journal says placed, or, of a
    // damaged or lost journal, where the recovery goes forward.
    if (!swapped)
        swapped = m_disk.JournalState() == DiskState::Journal::Damaged ? ItsReleaseStands() : m_disk.JournalPlaced();
    evidence.releaseStands = ReleaseOfTheFolder(file, ItsRelease(), *swapped).value_or(false);
}

bool SwapRecovery::MayRemove(const InstallName& file)
{
    // The programs, the updater's own files and the folders on their way stay.
    if (m_programs.IsProgram(m_operations, m_installFolder, file) || !m_disk.Names().Check(file.Spelling()))
        return false;
    m_listings.clear();
    const Standing standing = m_operations.StandsAt(Join(m_installFolder, file.Spelling()));
    if (standing.at != Stands::Folder)
        return standing.at == Stands::Nothing || (standing.at != Stands::Unknown && Named(file));
    // A folder, with every file below it, each spelt as its folder holds it.
    std::vector<InstallName> folders{file};
    while (!folders.empty())
    {
        const InstallName folder = std::move(folders.back());
        folders.pop_back();
        const auto* entries = Listing(folder);
        if (!entries)
            return false;
        for (const auto& entry : *entries)
            if (entry.stands == Stands::Folder)
                folders.push_back(entry.name);
            else if (!Named(entry.name))
                return false;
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

InstallName SwapRecovery::FileOnTheWay(const InstallName& file, bool onlyRecorded)
{
    const auto standsAsAFile = [this](const InstallName& name) {
        return m_operations.StandsAt(Join(m_installFolder, name.Spelling())).at == Stands::File;
    };
    for (const auto& folder : file.FoldersOnItsWay())
    {
        if (!onlyRecorded && standsAsAFile(folder))
            return folder;
        // A file the record keeps by another spelling of the folder's name
        // is in its way on a disk that keeps the two apart too: it is asked
        // of the disk, not of the fold.
        if (const auto recorded = m_disk.Installed().find(folder);
            recorded != m_disk.Installed().end() && !recorded->first.SameSpelling(folder) &&
            !IsArchive(recorded->first) && standsAsAFile(recorded->first))
            return recorded->first;
    }
    return {};
}

std::vector<InstallName> SwapRecovery::RecordedInItsPlace(const InstallName& file)
{
    // Each folder spelt otherwise at the file's place is asked once: is it
    // one the disk keeps apart from the file's (on exFAT "m/gross.bin/" is
    // no folder at "M/Groß.bin", where "m/" is "M/")?
    const std::size_t depth = file.FoldersOnItsWay().size();
    std::map<std::string, bool> apart;
    std::vector<InstallName> cleared;
    const auto consider = [&](const InstallName& recorded) {
        if (!recorded.Below(file) || IsArchive(recorded))
            return;
        const InstallName folder = recorded.FoldersOnItsWay()[depth];
        if (folder.SameSpelling(file))
            return;
        auto [known, isNew] = apart.try_emplace(folder.Spelling());
        if (isNew)
        {
            const auto one = OneOnDisk(folder, file);
            known->second =
                one ? !*one : m_operations.StandsAt(Join(m_installFolder, file.Spelling())).at == Stands::Nothing;
            known->second =
                known->second && m_operations.StandsAt(Join(m_installFolder, folder.Spelling())).at == Stands::Folder;
        }
        if (known->second && m_operations.StandsAt(Join(m_installFolder, recorded.Spelling())).at == Stands::File &&
            MayRemove(recorded))
            cleared.push_back(recorded);
    };
    for (const auto& [name, value] : AtOrBelow(m_disk.Installed(), file))
        consider(name);
    for (const auto& name : AtOrBelow(m_disk.Owned(), file))
        consider(name);
    return cleared;
}

SwapRecovery::WayOfADownload SwapRecovery::LookAtTheWayOf(const InstallName& file, const InstallName* standsBy)
{
    WayOfADownload found;
    DownloadEvidence& evidence = found.evidence;
    const std::string folder = file.Folder().Spelling();
    const SwapNames names = NamesOf(file);
    // Its folder in C is not made yet: nothing stands in it.
    bool notMadeYet = false;
    const Standing way = WayToTheFolders(folder, found.keeping, notMadeYet);
    evidence.way = way.way == Way::File ? Way::Reached : way.way;
    if (way.way == Way::Unsearchable)
        found.keptBy = way.error;
    Standing installed = way.way == Way::Reached && !notMadeYet ? m_operations.StandsAt(names.installed) : Standing{};
    if (standsBy && installed.at == Stands::Nothing)
        installed = m_operations.StandsAt(Join(m_installFolder, standsBy->Spelling()));
    if (installed.at == Stands::Unknown)
    {
        evidence.way = Way::Unsearchable;
        found.keeping = Join(m_installFolder, folder);
        found.keptBy = installed.error;
    }
    // A file on the way in C is cleared, where it may be removed: the new
    // list has a folder there.
    found.onTheWay =
        way.way == Way::Link || way.way == Way::Unsearchable ? InstallName() : FileOnTheWay(file, way.way != Way::File);
    evidence.programOnTheWay =
        !found.onTheWay.Empty() && m_programs.IsProgram(m_operations, m_installFolder, found.onTheWay);
    evidence.strangerOnTheWay = !found.onTheWay.Empty() && !evidence.programOnTheWay && !MayRemove(found.onTheWay);
    found.oldFile = found.onTheWay.Empty() && installed.at != Stands::Nothing;
    // A folder where the new file goes is set aside like an old file, only
    // where it may be removed: a release's, not a user's.
    evidence.folderInTheWay = found.oldFile && installed.at == Stands::Folder && !MayRemove(file);
    if (evidence.way != Way::Reached)
        return found;
    found.inItsPlace = RecordedInItsPlace(file);
    // Its names are made, renamed and removed in its folders in T and C, and
    // so are those of the files it clears.
    const std::string changed = found.onTheWay.Empty() ? folder : found.onTheWay.Folder().Spelling();
    std::vector<std::string> folders{Join(m_downloadFolder, folder), Join(m_installFolder, changed)};
    for (const auto& cleared : found.inItsPlace)
        folders.push_back(Join(m_installFolder, cleared.Folder().Spelling()));
    for (const auto& path : folders)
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
    if (!found.onTheWay.Empty())
        found.kept.push_back(NamesOf(found.onTheWay).backup);
    for (const auto& cleared : found.inItsPlace)
        found.kept.push_back(NamesOf(cleared).backup);
    return found;
}

Standing SwapRecovery::WayToTheFolders(const std::string& folder, std::string& keeping, bool& notMadeYet)
{
    Standing way;
    for (const auto& root : {m_downloadFolder, m_installFolder})
    {
        int error = 0;
        m_operations.FolderAt(Join(root, folder), false, error);
        notMadeYet = (way.way = WayOf(error)) == Way::Missing && root == m_installFolder;
        if (way.way != Way::Reached && way.way != Way::Missing)
        {
            way.error = error;
            keeping = Join(root, folder);
            return way;
        }
    }
    // A folder not made yet is made by the swap.
    way.way = Way::Reached;
    return way;
}

bool SwapRecovery::StillRefused(const InstallName& file)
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
    std::string why = WhyAFileIsMissing();
    if (why.empty() && m_unknownPath.empty())
        why = WhyNeitherReleaseStands();
    // What stands where a download goes is what the next swap acts on.
    if (why.empty())
        for (const auto& [name, value] : m_disk.Downloads())
            if (Look(NamesOf(name).installed); !m_unknownPath.empty())
                break;
    if (!m_unknownPath.empty())
        return std::string(kCannotTell) + " (" + m_unknownPath + ": " + std::strerror(m_unknownError) + ")";
    return why;
}

std::string SwapRecovery::WhyAFileIsMissing()
{
    // Without a record of a swap, no file of the installation is half
    // swapped: it is as the last swap left it.
    std::set<InstallName> named;
    for (const auto& [file, told] : OwnedFiles())
        named.insert(file);
    if (!named.empty())
        for (const auto& [name, value] : m_disk.Installed())
            if (!IsArchive(name)) // an archive's entry names no file of its own
                named.insert(name);
    // A swap has begun on the disk once it set an old file aside, moved a
    // copy in or placed its files: from then on every file the records name
    // must stand at its name, its new file or its old one. Before, a file
    // that is new in the release is missing as it always was. Once every
    // file the swap places stands, a recorded file that one of them replaced
    // (a folder on its way now a file of the release) is settled: the
    // release stands whole without it.
    bool begun = m_disk.JournalPlaced();
    const auto release = ItsRelease();
    const bool released = !named.empty() && ReleaseStands(release);
    auto replaced = [&](const InstallName& file) {
        const auto folders = file.FoldersOnItsWay();
        return released && std::any_of(folders.begin(), folders.end(),
                               [&](const InstallName& folder) { return release.contains(folder); });
    };
    std::string missing;
    std::string aside;
    for (const auto& file : named)
    {
        const SwapNames names = NamesOf(file);
        const Stands installed = StandsByEitherSpelling(file);
        const Stands backup = Look(names.backup).at;
        const Stands copy = begun ? Stands::Nothing : Look(names.copy).at;
        if (!m_unknownPath.empty())
            return {};
        // A program's old file kept under a second name while it still
        // stands at its own is no change yet.
        const bool secondName = IsFile(installed) && IsFile(backup) &&
                                m_programs.IsProgram(m_operations, m_installFolder, file) &&
                                m_operations.SameFile(names.installed, names.backup);
        begun = begun || (backup != Stands::Nothing && !secondName) || copy != Stands::Nothing;
        // A folder at its name that a release needs is no file of either
        // release until that release stands whole; one no release needs is
        // a user's, and its old file waits beside it.
        if (installed == Stands::Folder && IsFile(backup) && aside.empty())
            if (const auto stands = ReleaseOfTheFolder(file, release, released); stands && !*stands)
                aside = names.installed + " is set aside as " + names.backup +
                        " while a folder stands in its place for a release that is not whole";
        if (installed != Stands::Nothing)
            continue;
        if (backup != Stands::Nothing)
            return names.installed + " is set aside as " + names.backup + " without its new file in its place";
        if (missing.empty() && !replaced(file))
            missing = names.installed;
    }
    if (begun && !missing.empty())
        return missing + " is missing while its swap is half done";
    return aside;
}

Stands SwapRecovery::StandsByEitherSpelling(const InstallName& file)
{
    const Stands installed = Look(NamesOf(file).installed).at;
    // A file the journal gives another spelling stands by either here; the
    // releases ask each for its own (WhyNeitherReleaseStands).
    const auto entry = m_disk.JournalFiles().find(file);
    if (installed != Stands::Nothing || entry == m_disk.JournalFiles().end() ||
        entry->second.stoodBy.SameSpelling(entry->first))
        return installed;
    const InstallName& other = entry->first.SameSpelling(file) ? entry->second.stoodBy : entry->first;
    return Look(Join(m_installFolder, other.Spelling())).at;
}

std::string SwapRecovery::WhyNeitherReleaseStands()
{
    // Of the files the swap renames or gives new bytes, each asked for
    // both releases: one that stands for neither is missing from both.
    std::string before;
    std::string after;
    m_listings.clear();
    for (const auto& [listed, entry] : m_disk.JournalFiles())
    {
        if (!before.empty() && !after.empty())
            break;
        const EntryStanding standing = StandingOf(listed, entry);
        if (before.empty())
            before = WhyItIsMissingFrom(Release::Before, listed, entry, standing);
        // The updater's new file takes its name last: until then the one
        // that runs there stands with whichever release stands.
        if (after.empty() && !UpdaterRunsAtItsName(listed))
            after = WhyItIsMissingFrom(Release::Swaps, listed, entry, standing);
    }
    if (!m_unknownPath.empty() || before.empty() || after.empty())
        return {};
    // The one the swap is on its way to: the undo's, once it has begun.
    return (m_disk.Undoing() ? before : after) + " while its swap is half done";
}

SwapRecovery::EntryStanding SwapRecovery::StandingOf(const InstallName& listed, const SwapEntry& entry)
{
    EntryStanding standing;
    if (!entry.stoodBy.SameSpelling(listed))
        standing.spellings = EvidenceOfRespelling(entry.stoodBy, listed, true);
    // Without a sum, the journal's word that the files took their places
    // (once their moves were flushed) tells the new bytes at the name.
    standing.holdsNew = (SumOfNewBytes(listed) || m_disk.JournalPlaced()) && HoldsNew(listed);
    return standing;
}

std::string SwapRecovery::WhyItIsMissingFrom(
    Release release, const InstallName& listed, const SwapEntry& entry, const EntryStanding& standing)
{
    // The release before has it at the spelling it stood by, with the bytes
    // it had; the swap's at the list's spelling, with its new bytes. At the
    // other release's spelling, or with its bytes, it is missing from this
    // one; a file whose two releases' bytes are one stands for both.
    const bool before = release == Release::Before;
    const bool renamed = !entry.stoodBy.SameSpelling(listed);
    if (renamed && (before ? standing.spellings.from : standing.spellings.to) != Stands::File)
        return Join(m_installFolder, (before ? entry.stoodBy : listed).Spelling()) + " is missing";
    const std::string path = NamesOf(listed).installed;
    const bool holdsNew = standing.holdsNew;
    // An earlier updater's journal keeps no sum of the new bytes: what
    // stands at the name cannot be told from what a power cut left of them,
    // but by a download's sum (SumOfNewBytes).
    const bool told = SumOfNewBytes(listed) || m_disk.JournalPlaced();
    if (!before)
        return holdsNew ? std::string()
               : told   ? path + " is missing its new bytes"
                        : path + " holds bytes its journal cannot tell (an earlier updater's, which keeps no sums)";
    // A file new to the installation is missing from the release before as
    // it always was.
    const bool newToTheInstallation = !renamed && NewToTheInstallation(listed);
    if (newToTheInstallation)
        return {};
    // Without sums, it holds the bytes it had until the swap set it aside or
    // said it took its place.
    if (!SumOfNewBytes(listed) && !entry.oldBytes && !holdsNew && !m_disk.JournalPlaced() &&
        Look(NamesOf(listed).backup).at == Stands::Nothing)
        return {};
    if (SumOfNewBytes(listed) && HoldsOld(entry, holdsNew, ReadPath(m_programs.SpellingOf(entry.stoodBy))))
        return {};
    return path + (holdsNew ? " is holding its new bytes" : " is missing the bytes it had");
}

std::map<InstallName, SwapRecovery::Told> SwapRecovery::OwnedFiles() const
{
    std::map<InstallName, Told> files;
    const Journal journal = m_disk.JournalPlaced() ? Journal::Placed : Journal::OnItsWay;
    for (const auto& [name, value] : m_disk.JournalEntries())
        files.emplace(name, Told{journal, true, false});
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
        for (const auto& [name, value] : m_disk.Downloads())
            files.try_emplace(name, Told{Journal::Silent, true, false});
        for (const auto& file : m_disk.DamagedJournalFiles())
            files.try_emplace(file, Told{Journal::Silent, true, false});
        if (OwnsEveryRecordedFile(true, m_disk.DamagedJournalNamesAll(), m_disk.DownloadsWhole()))
            for (const auto& [name, value] : m_disk.Installed())
                files.try_emplace(name, Told{Journal::Silent, true, false});
    }
    // A file the record keeps without a value is the updater's, and so are
    // its marked names.
    for (const auto& file : m_disk.Owned())
        files.try_emplace(file, Told{Journal::Silent, true, false});
    // An old file that waits beside the folder the swap made for its
    // release was cleared from that folder's way.
    for (auto& [file, told] : files)
        if (told.journal == Journal::Silent && m_disk.WaitsForItsRelease(file))
            told.clears = told.swapsFolder = true;
    return files;
}

std::map<InstallName, SwapRecovery::Told> SwapRecovery::FilesToRecover(const FileList& given, int& error)
{
    std::map<InstallName, Told> files = OwnedFiles();
    // The folders a swap touches, relative to T and C: the top, each
    // sub-folder of T and the folders of the files it may touch.
    const auto below = m_operations.FoldersBelow(m_downloadFolder, error);
    std::set<InstallName> folders(below.begin(), below.end());
    folders.emplace();
    auto foldersOf = [&folders](const InstallName& file) {
        for (auto& folder : file.FoldersOnItsWay())
            folders.insert(std::move(folder));
    };
    for (const auto* list : {&given, &m_disk.Downloads()})
        for (const auto& [name, value] : *list)
            foldersOf(name);
    for (const auto& [file, told] : files)
        foldersOf(file);
    // The marked names that no record names: a stranger's, unless the
    // records above tell the file, in whatever spelling.
    for (const auto& folder : folders)
    {
        // A folder missing (or a file or link in its place) holds nothing. A
        // folder of the download folder that cannot be read whole is told;
        // one of the installation holds no marked name the run may act on
        // (what stands at a name the swap is about to give is looked at by
        // that name, and a file whose folder the run may not look into or
        // change waits).
        for (const auto& root : {m_installFolder, m_downloadFolder})
        {
            int listed = 0;
            for (const auto& name : FileNamesIn(m_operations, Join(root, folder.Spelling()), listed))
            {
                const std::string_view mark = NameRule::MarkOf(name);
                if (mark.empty())
                    continue;
                if (root == m_installFolder || mark == kNewMark)
                    files.try_emplace(folder.Child(std::string_view(name).substr(mark.size())), Told{});
                else
                    m_strangers.push_back(Join(Join(m_downloadFolder, folder.Spelling()), name));
            }
            if (root == m_downloadFolder && WayOf(listed) == Way::Unsearchable && !error)
                error = listed;
        }
    }
    return files;
}

Direction SwapRecovery::TheSwapGoes()
{
    switch (m_disk.JournalState())
    {
    case DiskState::Journal::None:
        return Direction::Forward;
    case DiskState::Journal::Damaged:
        return DecideDirection(m_disk.Undoing(), false, {{.canBeNew = ItsReleaseStands()}});
    case DiskState::Journal::Whole:
        break;
    }
    if (m_disk.Undoing())
        return Direction::Back;
    const std::string toldBefore = m_unknownPath;
    const int errorBefore = m_unknownError;
    std::vector<StandingOfAFile> files;
    m_missingNew.clear();
    const auto ask = [&](const InstallName& file, StandingOfAFile standing) {
        if (!standing.canBeNew)
            m_missingNew.push_back(file);
        files.push_back(standing);
    };
    for (const auto& [file, value] : m_disk.JournalEntries())
        ask(file, StandingOfAPlacedFile(file));
    for (const auto& file : m_disk.JournalClears())
        ask(file, StandingOfAClearedFile(file));
    for (const auto& [listed, entry] : m_disk.JournalFiles())
        if (!m_disk.JournalEntries().contains(listed))
            ask(listed, StandingOfARenamedFile(listed, entry));
    // What cannot be told keeps each file's plan from being made: the swap
    // ends there, where the plans ask it again.
    if (m_unknownPath != toldBefore)
    {
        m_unknownPath = toldBefore;
        m_unknownError = errorBefore;
        return Direction::Forward;
    }
    return DecideDirection(false, true, files);
}

bool SwapRecovery::NewToTheInstallation(const InstallName& file) const
{
    // A file that stood at its name when the swap took it (a user's, which
    // no record names) is not new: the journal keeps the sum or the length
    // of its bytes.
    const auto entry = m_disk.JournalFiles().find(file);
    if (entry != m_disk.JournalFiles().end() && (entry->second.oldBytes || entry->second.oldLength))
        return false;
    return !m_disk.Installed().contains(file) && !m_disk.Owned().contains(file);
}

StandingOfAFile SwapRecovery::StandingOfAPlacedFile(const InstallName& file)
{
    const bool placed = m_disk.JournalPlaced();
    Evidence evidence = EvidenceOf(file, placed ? Journal::Placed : Journal::OnItsWay, true, true);
    AskTheBytes(file, evidence);
    const bool setAside = evidence.backup == Stands::File || evidence.backup == Stands::Other ||
                          evidence.backup == Stands::Folder;
    const bool copy = (evidence.download == Stands::File || evidence.marked == Stands::File ||
                          evidence.copy == Stands::File) &&
                      evidence.copyBytes != Evidence::Bytes::Other;
    // At its name with its new bytes: told by their sum, or where the
    // journal keeps none, by its old file set aside beside it (or the
    // journal's word that it took its place).
    const bool newAtItsName = IsFile(evidence.installed) && evidence.installedBytes != Evidence::Bytes::Other &&
                              (setAside || placed || evidence.installedBytes == Evidence::Bytes::New);
    StandingOfAFile standing{.canBeNew = newAtItsName || copy};
    const auto entry = m_disk.JournalFiles().find(file);
    const InstallName& stoodBy = entry == m_disk.JournalFiles().end() ? file : entry->second.stoodBy;
    const Stands at = StandsByEitherSpelling(file);
    // Its old file set aside: the release before's, where the journal tells
    // its bytes (a power cut may have cut it short after a move across folders).
    if (setAside)
        standing.canBeOld = evidence.backup == Stands::Folder || entry == m_disk.JournalFiles().end() ||
                            HoldsOld(entry->second, false, NamesOf(file).backup);
    else if (at == Stands::Folder)
        standing.canBeOld = true;
    else if (at == Stands::Nothing || NewToTheInstallation(stoodBy))
        standing.canBeOld = NewToTheInstallation(stoodBy);
    else
    {
        // Nothing set aside: what stands at its name is its old file,
        // unless it holds the new bytes (where they are not the old ones);
        // without sums (an earlier updater's journal), until the journal
        // says it took its place.
        const bool holdsNew = evidence.installedBytes == Evidence::Bytes::New;
        standing.canBeOld = entry == m_disk.JournalFiles().end() ? !holdsNew
                            : SumOfNewBytes(file) ? HoldsOld(entry->second, holdsNew, ReadPath(m_programs.SpellingOf(stoodBy)))
                                                  : !holdsNew && !placed;
    }
    // Of an earlier updater's journal, with no sum to tell them by, its new
    // bytes stand nowhere until the journal says they took their places
    // (written once its renames were flushed): what stands before may be
    // what a power cut left of them.
    if (!SumOfNewBytes(file) && !placed)
        standing.canBeNew = false;
    return standing;
}

StandingOfAFile SwapRecovery::StandingOfAClearedFile(const InstallName& file)
{
    // The release it makes way for needs nothing of it; the one before needs
    // it, set aside or still at its name.
    const Evidence evidence = EvidenceOf(file, Journal::OnItsWay, true, false);
    return {.canBeNew = true, .canBeOld = IsFile(evidence.installed) || evidence.backup != Stands::Nothing};
}

StandingOfAFile SwapRecovery::StandingOfARenamedFile(const InstallName& listed, const SwapEntry& entry)
{
    // Its bytes are those of both releases: at either spelling, it is both.
    const Stands at = StandsByEitherSpelling(listed);
    const bool atTheList = Look(Join(m_installFolder, listed.Spelling())).at != Stands::Nothing;
    bool whole = IsFile(at);
    if (const FileSum* sum = SumOfNewBytes(listed); whole && sum)
    {
        FileSum held;
        whole = m_operations.SumOf(ReadPath(atTheList ? listed : entry.stoodBy), held) == 0 && held == *sum;
    }
    // Without a sum (an earlier updater's journal), one moved to the list's
    // spelling cannot be told from what a power cut left of it until the
    // journal says the swap's moves were flushed; one that has not moved yet
    // is whole.
    else if (whole && atTheList && Look(Join(m_installFolder, entry.stoodBy.Spelling())).at == Stands::Nothing)
        whole = m_disk.JournalPlaced();
    return {.canBeNew = whole, .canBeOld = whole};
}

bool SwapRecovery::Plan(const FileList& given, Direction direction, std::vector<Planned>& planned)
{
    int error = 0;
    auto files = FilesToRecover(given, error);
    if (error)
    {
        m_unknownPath = m_downloadFolder;
        m_unknownError = error;
        return false;
    }
    // The way the swap goes, decided once before anything is carried out:
    // undone, every file of it gives way to its old one, as those of a
    // damaged journal do where its release does not stand.
    const bool releaseStands = direction == Direction::Forward;
    const bool wholeUndone = !releaseStands && m_disk.JournalState() == DiskState::Journal::Whole;
    const bool swapped = m_disk.JournalState() == DiskState::Journal::Damaged || wholeUndone
                             ? releaseStands
                             : m_disk.JournalPlaced();
    for (auto& [file, told] : files)
    {
        const bool ofTheJournal = told.journal != Journal::Silent;
        if (wholeUndone)
            told.journal = Journal::Silent;
        Planned one{file, EvidenceOf(file, told.journal, told.owned, true), {}};
        one.evidence.newToTheInstallation =
            wholeUndone && ofTheJournal && !told.clears && NewToTheInstallation(file);
        // A run after a kill asks each file of the swap for its bytes: a
        // power cut may have cut short what the swap moved since its last flush.
        AskTheBytes(file, one.evidence);
        one.evidence.releaseStands = releaseStands;
        one.evidence.runningUpdater =
            one.evidence.backup != Stands::Nothing && m_programs.IsRunningUpdater(m_operations, m_installFolder, file);
        one.evidence.program = m_programs.IsProgram(m_operations, m_installFolder, file);
        // A file cleared from a folder's way goes once a release that needs
        // the folder stands, whichever line names it.
        if (told.swapsFolder || told.clears)
            EvidenceOfTheSwapsFolder(file, one.evidence, swapped);
        one.evidence.downloadRecorded = m_disk.Downloads().contains(file);
        if (const auto entry = m_disk.JournalEntries().find(file); entry != m_disk.JournalEntries().end())
            one.entry = &*entry;
        planned.push_back(std::move(one));
    }
    return true;
}

bool SwapRecovery::HasWork(FileOperations& operations, const std::string& installFolder,
    const std::string& downloadFolder, const DiskState& disk, const FileList& files)
{
    if (disk.JournalSwaps())
        return true;
    // An old file that waits beside a user's folder at its place is work
    // only once the folder is gone: until then no run ends the game for it.
    // One beside the folder the swap made for its release is settled by
    // that release, or gets its name back once the folder holds nothing of
    // the user's: every run looks.
    for (const auto& file : disk.JournalWaits())
        if (disk.WaitsForItsRelease(file) ||
            operations.StandsAt(Join(installFolder, file.Spelling())).at != Stands::Folder)
            return true;
    int error = 0;
    for (const auto& file : operations.FilesBelow(downloadFolder, error))
        if (files.contains(file))
            return true;
    // The swap's marks where only the swap gives them: anywhere in the
    // download folder, and its leftovers at the installation's top.
    std::vector<std::string> folders{downloadFolder, installFolder};
    for (const auto& folder : operations.FoldersBelow(downloadFolder, error))
        folders.push_back(Join(downloadFolder, folder.Spelling()));
    for (const auto& folder : folders)
        for (const auto& name : FileNamesIn(operations, folder, error))
            if (const auto mark = NameRule::MarkOf(name);
                !mark.empty() && !(folder == installFolder && mark == kOldMark &&
                                     disk.JournalWaits().contains(InstallName(name.substr(mark.size())))))
                return true;
    return false;
}
}
