#include "Patchwell/DiskState.h"

#include "os/SafePath.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace Patchwell
{
namespace
{
constexpr const char* kDownloadsName = ".downloads";
constexpr const char* kJournalName = ".swap";
// The entries the swap or an unpack refused, with their values.
constexpr const char* kRefusedName = ".refused";
// A line of the record of installed files for a file of the updater's whose
// value nothing tells: no entry, so no "," and no list reader takes it.
constexpr std::string_view kOwnLine = "own ";
// The record of downloads grows a line a file. This line follows the entries
// that a flush has reached: those below it may be lost to a power cut.
constexpr std::string_view kFlushedMark = "flushed";
// The journal's last line: "end " and the checksum of everything before it,
// while the swap's files are on their way; "placed " and the checksum once
// the files it names have taken their places.
constexpr std::string_view kJournalEnd = "end ";
constexpr std::string_view kJournalPlaced = "placed ";
// A journal's line for a file the swap clears from another's way (a file
// where the new list has a folder): no entry, so it has no ",".
constexpr std::string_view kClearLine = "clear ";
// A journal's line for a file whose old file waits, set aside, for its place
// (a folder stands there): the swap's own until it gets its name back or goes.
constexpr std::string_view kWaitLine = "wait ";
// Beside a file's "wait" line: what stands in the old file's place is a
// folder the swap made for its release (the file was cleared from its way),
// no folder of the user's; the old file is settled only by that release.
constexpr std::string_view kSwapFolderLine = "folder ";
// A damaged journal's (or a lost one's mark's) line: the recovery undoes
// its swap, which a run after a kill goes on doing whatever the disk shows
// by then.
constexpr std::string_view kUndoLine = "undo";
// A journal's line for a file a release renamed only in its spelling, which
// the swap renames where the disk keeps the two spellings apart: "respell "
// and the spelling it stands by, "|" (which no name holds) and the list's.
constexpr std::string_view kRespellLine = "respell ";
constexpr char kSeparator = '|';
// A journal's line for a file it puts in place: "bytes ", its name, "|" and
// the sum of its new bytes, which tells them from the old ones at its name.
constexpr std::string_view kBytesLine = "bytes ";
// Beside it, where the file it replaces is as long as the new one: "old ",
// its name, "|" and the sum of the bytes it held before the swap, which
// tells whether the two releases' bytes of it are one.
constexpr std::string_view kOldBytesLine = "old ";
// Else, where it replaces a file whose bytes are not the new ones: "oldlength ",
// its name, "|" and the length of the bytes it held. An earlier updater passes
// over the line, as over any it does not know.
constexpr std::string_view kOldLengthLine = "oldlength ";
// The swap's mark beside the record of installed files: the journal's
// entries, written before it and removed after it, so that a swap under way
// is told even when its journal is lost with the download folder.
constexpr std::string_view kSwapMarkSuffix = ".swap";
// A dropped entry's name is shown up to this many bytes: a name that long
// says all it can.
constexpr std::size_t kShownNameBytes = 200;

std::string ParentOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string ChecksumOf(std::string_view text)
{
    FileSum sum;
    sum.Add(text);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(sum.crc));
    return hex;
}

// The journal's entries when it is whole: its last line names the checksum
// of all before it, and nothing follows that line.
bool ReadWholeJournal(const std::string& text, std::string_view& entries, bool& placed)
{
    if (!text.ends_with('\n'))
        return false;
    const auto lastLine = text.rfind('\n', text.size() - 2) + 1; // 0 when the end line is the only one
    const std::string_view line = std::string_view(text).substr(lastLine, text.size() - 1 - lastLine);
    placed = line.starts_with(kJournalPlaced);
    if (!placed && !line.starts_with(kJournalEnd))
        return false;
    if (line.substr(placed ? kJournalPlaced.size() : kJournalEnd.size()) != ChecksumOf(text.substr(0, lastLine)))
        return false;
    entries = std::string_view(text).substr(0, lastLine);
    return true;
}

void AppendSumLine(std::string& text, const InstallName& file, const FileSum& sum, std::string_view kind = kBytesLine)
{
    text += std::string(kind) + "./" + file.Spelling() + kSeparator + ToText(sum) + "\n";
}

// A journal's text: its entries at their values, the sums of their bytes,
// the files it clears and those that wait, and its renames; `lastLine` and
// the checksum of the rest close it.
std::string JournalText(const FileList& entries, const SwapEntries& files, const std::set<InstallName>& clears,
    const std::set<InstallName>& waits, const std::set<InstallName>& swapFolders, std::string_view lastLine,
    bool undoing)
{
    // Undone, it says so while it names files whose swap is undone.
    std::string text = undoing && !(entries.empty() && clears.empty()) ? std::string(kUndoLine) + "\n" : std::string();
    text += FileListText(entries);
    // The sums of the files it puts in place, and of those it renames.
    for (const auto& [file, entry] : files)
        if (entries.contains(file) || entry.Renamed(file))
            for (const auto& [kind, sum] :
                {std::pair{kBytesLine, &entry.newBytes}, std::pair{kOldBytesLine, &entry.oldBytes}})
                if (*sum)
                    AppendSumLine(text, file, **sum, kind);
    for (const auto& [file, entry] : files)
        if (entries.contains(file) && entry.oldLength && !entry.oldBytes)
            text += std::string(kOldLengthLine) + "./" + file.Spelling() + kSeparator +
                    std::to_string(*entry.oldLength) + "\n";
    for (const auto& [kind, named] : {std::pair{kClearLine, &clears}, std::pair{kWaitLine, &waits}})
        for (const auto& file : *named)
            text += std::string(kind) + "./" + file.Spelling() + "\n";
    for (const auto& file : swapFolders)
        if (waits.contains(file))
            text += std::string(kSwapFolderLine) + "./" + file.Spelling() + "\n";
    for (const auto& [to, entry] : files)
        if (entry.Renamed(to))
            text +=
                std::string(kRespellLine) + "./" + entry.stoodBy.Spelling() + kSeparator + "./" + to.Spelling() + "\n";
    return text + std::string(lastLine) + ChecksumOf(text) + "\n";
}

// The entry of `file` in `files`, made where there is none, known by this
// very spelling from now on (it stands by it until a rename says otherwise).
SwapEntry& EntryOf(SwapEntries& files, const InstallName& file)
{
    auto entry = files.find(file);
    if (entry == files.end())
        return files.emplace(file, SwapEntry(file)).first->second;
    if (!entry->first.SameSpelling(file))
    {
        auto node = files.extract(entry);
        node.key() = file;
        entry = files.insert(std::move(node)).position;
    }
    return entry->second;
}

// The files of a journal's text on lines of `kind` (no entries: no ",").
template <typename Visit>
void ForEachLineOf(std::string_view kind, std::string_view text, Visit visit)
{
    while (!text.empty())
    {
        const std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        if (line.starts_with(kind) && line.find(',') == std::string_view::npos)
            visit(std::string(line.substr(kind.size())));
    }
}

// The lines of `kind` that hold two parts, "|" between them.
template <typename Visit>
void ForEachPairOf(std::string_view kind, std::string_view text, Visit visit)
{
    ForEachLineOf(kind, text, [&visit](std::string&& line) {
        if (const auto separator = line.find(kSeparator); separator != std::string::npos)
            visit(line.substr(0, separator), line.substr(separator + 1));
    });
}

// True when the journal's text `entries` keeps the sum of the new bytes of
// every file it puts in place (an earlier updater's keeps none).
bool KeepsEverySum(std::string_view entries)
{
    std::set<InstallName> summed;
    ForEachPairOf(kBytesLine, entries, [&summed](const std::string& name, const std::string& sum) {
        if (FileSumFrom(sum))
            summed.insert(InstallName(FilePathOf(name)));
    });
    bool every = true;
    ForEachFileListEntry(entries, [&](std::string&& name, std::string&&) {
        every = every && summed.contains(InstallName(FilePathOf(name)));
    });
    return every;
}

std::string SwapMarkPath(const std::string& installedPath)
{
    const auto slash = installedPath.rfind('/');
    return installedPath.substr(0, slash + 1) + "." + installedPath.substr(slash + 1) + std::string(kSwapMarkSuffix);
}

std::string Shown(const std::string& name)
{
    return name.substr(0, kShownNameBytes) + (name.size() > kShownNameBytes ? "..." : "");
}

std::string InstalledText(const FileList& installed, const std::set<InstallName>& owned)
{
    std::string text = FileListText(installed);
    for (const auto& file : owned)
        text += std::string(kOwnLine) + "./" + file.Spelling() + "\n";
    return text;
}

// Erases `name` from `container`, and adds it as it is spelt.
template <typename Container, typename... Value>
void Respell(Container& container, const InstallName& name, Value&&... value)
{
    container.erase(name);
    container.emplace(name, std::forward<Value>(value)...);
}
}

DiskState::DiskState(FileOperations& operations, std::string installFolder, std::string downloadFolder, NameRule names)
    : m_operations(operations), m_installFolder(std::move(installFolder)), m_downloadFolder(std::move(downloadFolder)),
      m_installedPath(Join(m_installFolder, MakeLocalListName(names.Own().listFile))),
      m_downloadsPath(Join(m_downloadFolder, kDownloadsName)), m_journalPath(Join(m_downloadFolder, kJournalName)),
      m_swapMarkPath(SwapMarkPath(m_installedPath)), m_refusedPath(Join(m_downloadFolder, kRefusedName)),
      m_names(std::move(names)), m_downloadsFile(operations, m_downloadsPath)
{}

int DiskState::ReadRecord(const std::string& path, std::string& text, bool& stands)
{
    text.clear();
    const int error = m_operations.Read(path, text);
    const Standing standing = m_operations.StandsAt(path);
    stands = standing.at != Stands::Nothing;
    // Missing only when nothing is there: a link that leads nowhere is no
    // missing record.
    return error == 0 || !stands ? 0 : error;
}

bool DiskState::ClearRecordsPlace(const std::string& path, int error, std::string& problem)
{
    // A link that cannot be read, or a folder, where a record of the
    // updater's goes holds no record of its: a link goes itself, wherever it
    // leads, and a folder in the download folder, the updater's own, goes
    // with all it holds. A folder at the swap's mark, in the installation,
    // is the user's to remove.
    const Stands stands = m_operations.StandsAt(path).at;
    const bool inDownloadFolder = path.starts_with(m_downloadFolder + "/");
    if (stands == Stands::Folder && !inDownloadFolder)
    {
        problem = "cannot read " + path + ": " + std::strerror(error) +
                  ": the updater keeps the mark of its swap there: remove the folder, and the next run goes on";
        return false;
    }
    if (stands != Stands::Other && stands != Stands::Folder)
    {
        problem = "cannot read " + path + ": " + std::strerror(error);
        return false;
    }
    const int removed = stands == Stands::Folder ? m_operations.RemoveTree(path) : m_operations.Delete(path);
    if (removed && KindOf(removed) != ErrorKind::Gone)
    {
        problem = "cannot read " + path + ": " + std::strerror(error) + ", nor remove the " +
                  (stands == Stands::Folder ? "folder" : "link") + " there: " + std::strerror(removed);
        return false;
    }
    m_lines.Add("records removed", "removed the " + std::string(stands == Stands::Folder ? "folder" : "link") + " at " +
                                       path + ", where the updater keeps a record of its own (" + std::strerror(error) +
                                       ")");
    return true;
}

bool DiskState::Read(std::string& problem)
{
    // Each is read whole before anything is changed: a record that is there
    // but cannot be read is never taken for a missing one and written over.
    std::string installed;
    std::string downloads;
    std::string journal;
    std::string mark;
    std::string refused;
    for (auto [path, text] : {std::pair{&m_installedPath, &installed}, std::pair{&m_downloadsPath, &downloads},
             std::pair{&m_journalPath, &journal}, std::pair{&m_swapMarkPath, &mark},
             std::pair{&m_refusedPath, &refused}})
    {
        bool stands = false;
        const int error = ReadRecord(*path, *text, stands);
        // The record of installed files is the user's installation's: one
        // that cannot be read stops the run, whatever stands there.
        if (error && (path == &m_installedPath || !ClearRecordsPlace(*path, error, problem)))
        {
            if (problem.empty())
                problem = "cannot read " + *path + ": " + std::strerror(error);
            return false;
        }
    }
    // A record of downloads kept elsewhere through a link is read there, but
    // written here: it is replaced whole before it grows.
    const Stands downloadsStand = m_operations.StandsAt(m_downloadsPath).at;
    m_downloadsStale = downloadsStand == Stands::Other;
    m_downloadsWhole = downloadsStand != Stands::Nothing && downloads.ends_with('\n');
    m_installedFound = m_operations.StandsAt(m_installedPath).at != Stands::Nothing;
    m_installedWritten = m_installedFound;
    m_swapMarkStands = m_operations.StandsAt(m_swapMarkPath).at != Stands::Nothing;
    ReadInstalled(installed);
    ReadDownloads(downloads);
    ForEachFileListEntry(refused, [this](std::string&& name, std::string&& value) {
        if (const auto file = FileNamed(m_refusedPath, name))
            m_refused.emplace(*file, std::move(value));
    });
    if (m_operations.StandsAt(m_journalPath).at != Stands::Nothing)
        ReadJournal(journal, m_journalPath);
    else if (m_swapMarkStands)
        ReadLostJournal(mark);
    return true;
}

bool DiskState::ReadForTheCheck(std::string& problem)
{
    // Each record on its own, changing nothing: the installed files where
    // they can be read, and the swap's journal, or its mark whenever the
    // journal cannot be read (or the download folder is not the updater's
    // own any more).
    std::string installed;
    std::string downloads;
    std::string journal;
    std::string mark;
    bool stands = false;
    if (ReadRecord(m_installedPath, installed, stands) == 0)
        ReadInstalled(installed);
    const bool downloadFolder = !m_downloadFolder.empty();
    if (downloadFolder && ReadRecord(m_downloadsPath, downloads, stands) == 0)
    {
        m_downloadsWhole = stands && downloads.ends_with('\n');
        ReadDownloads(downloads);
    }
    const int journalError = downloadFolder ? ReadRecord(m_journalPath, journal, stands) : 0;
    if (downloadFolder && journalError == 0 && stands)
    {
        ReadJournal(journal, m_journalPath);
        return true;
    }
    const int markError = ReadRecord(m_swapMarkPath, mark, m_swapMarkStands);
    if (markError == 0 && m_swapMarkStands)
        ReadLostJournal(mark);
    else if (markError || journalError)
    {
        const auto& [path, error] =
            markError ? std::pair{m_swapMarkPath, markError} : std::pair{m_journalPath, journalError};
        problem = "cannot read " + path + ": " + std::strerror(error);
        return false;
    }
    return true;
}

std::vector<std::string> DiskState::ListsWithASwapMark(FileOperations& operations, const std::string& installFolder)
{
    // A list's record lies where "local_" before the list's name puts it: at
    // the top, or in a folder whose name begins so ("lists/list.txt" keeps
    // "local_lists/list.txt", its mark "local_lists/.list.txt.swap").
    const std::string local = MakeLocalListName("");
    std::vector<std::string> lists;
    // The marks in the folder `relative` (below the installation), whose
    // names begin with `before`; each list's name lies in `listFolder`.
    const auto marksIn = [&](const std::string& relative, std::string_view before, const InstallName& listFolder) {
        int error = 0;
        for (const auto& entry : operations.EntriesOf(Join(installFolder, relative), error))
            if (entry.stands != Stands::Folder && entry.name.size() > before.size() + kSwapMarkSuffix.size() &&
                entry.name.starts_with(before) && entry.name.ends_with(kSwapMarkSuffix))
                lists.push_back(
                    listFolder
                        .Child(std::string_view(entry.name)
                                   .substr(before.size(), entry.name.size() - before.size() - kSwapMarkSuffix.size()))
                        .Spelling());
    };
    marksIn("", "." + local, InstallName());
    int error = 0;
    for (const auto& entry : operations.EntriesOf(installFolder, error))
    {
        if (entry.stands != Stands::Folder || !entry.name.starts_with(local) || entry.name.size() == local.size())
            continue;
        const InstallName listFolder(entry.name.substr(local.size()));
        marksIn(entry.name, ".", listFolder);
        int below = 0;
        for (const auto& folder : operations.FoldersBelow(Join(installFolder, entry.name), below))
            marksIn(Join(entry.name, folder.Spelling()), ".", listFolder.Child(folder.Spelling()));
    }
    return lists;
}

NameRule::Checked DiskState::Check(const std::string& record, const std::string& name)
{
    auto checked = m_names.Check(name);
    // Told only up to the bound: a record of a million refused names makes
    // a few lines, not a million.
    if (!checked && m_lines.Counts(DroppedFrom(record)))
        m_lines.Tell("dropped \"" + Shown(name) + "\" from " + record + ": " + checked.reason);
    return checked;
}

std::optional<InstallName> DiskState::FileNamed(const std::string& record, const std::string& name)
{
    const auto checked = Check(record, name);
    if (!checked || checked.path.ends_with('/'))
        return std::nullopt;
    return InstallName(checked.path);
}

const std::string& DiskState::DroppedFrom(const std::string& record)
{
    auto [kind, added] = m_droppedKinds.try_emplace(record);
    if (added)
        kind->second = "entries dropped from " + record;
    return kind->second;
}

void DiskState::ReadInstalled(const std::string& text)
{
    // Each entry is checked as it is read: a record's memory grows with what
    // it keeps. Of two spellings of one file the first counts.
    bool dropped = false;
    ForEachFileListEntry(text, [&](std::string&& name, std::string&& value) {
        const auto file = FileNamed(m_installedPath, name);
        if (!file)
        {
            dropped = true;
            return;
        }
        const auto [first, taken] = m_installed.emplace(*file, std::move(value));
        if (taken)
            return;
        dropped = true;
        if (!first->first.SameSpelling(*file) && m_lines.Counts(DroppedFrom(m_installedPath)))
            m_lines.Tell("dropped \"" + Shown(name) + "\" from " + m_installedPath + ": it names the file of \"./" +
                         Shown(first->first.Spelling()) + "\"");
    });
    // A file of the updater's without a value: one that an entry names is that entry's.
    ForEachLineOf(kOwnLine, text, [&](std::string&& name) {
        const auto file = FileNamed(m_installedPath, name);
        if (!file || m_installed.contains(*file) || !m_owned.insert(*file).second)
            dropped = true;
    });
    // Written without them at the first change, or at the run's end.
    if (dropped)
        m_installedWritten = false;
}

void DiskState::ReadJournal(const std::string& text, const std::string& record)
{
    std::string_view entries;
    const bool whole = ReadWholeJournal(text, entries, m_journalPlaced);
    m_journalState = whole ? Journal::Whole : Journal::Damaged;
    if (whole)
    {
        ForEachFileListEntry(entries, [this, &record](std::string&& name, std::string&& value) {
            if (const auto file = FileNamed(record, name))
                m_journal.emplace(*file, std::move(value));
        });
        for (auto [kind, files] : {std::pair{kClearLine, &m_journalClears}, std::pair{kWaitLine, &m_journalWaits},
                 std::pair{kSwapFolderLine, &m_journalSwapFolders}})
            ForEachLineOf(kind, entries, [this, files, &record](std::string&& name) {
                if (const auto file = FileNamed(record, name))
                    files->insert(*file);
            });
        ReadSwapEntries(record, entries);
        // Every file it puts in place is asked which release it stands for,
        // one of an earlier updater's journal too, which keeps no sums.
        for (const auto& [file, value] : m_journal)
            EntryOf(m_journalFiles, file);
        ForEachLineOf(kUndoLine, entries, [this](std::string&& rest) { m_undoing = m_undoing || rest.empty(); });
        return;
    }
    // What still reads of a damaged journal (one cut short, or in an
    // earlier updater's form) names files the swap may have touched.
    m_damagedRecordPath = m_journalPath;
    m_damagedRecordText = text;
    ReadDamagedNames(m_journalPath, text);
}

void DiskState::ReadDamagedNames(const std::string& record, std::string_view text)
{
    auto keep = [this, &record](std::set<InstallName>& files) {
        return [this, &record, &files](std::string&& name) {
            if (const auto file = FileNamed(record, name))
                files.insert(*file);
        };
    };
    ForEachFileListEntry(text, [&](std::string&& name, std::string&&) {
        if (const auto file = FileNamed(record, name))
        {
            m_damagedJournalFiles.insert(*file);
            m_damagedJournalEntries.insert(*file);
        }
    });
    // A file it clears is set aside and removed, never given back its name
    // where a folder took it; one that waits is its own as any other file.
    ForEachLineOf(kClearLine, text, keep(m_damagedJournalClears));
    ForEachLineOf(kWaitLine, text, keep(m_damagedJournalFiles));
    ForEachLineOf(kWaitLine, text, keep(m_damagedJournalWaits));
    ForEachLineOf(kSwapFolderLine, text, keep(m_journalSwapFolders));
    ForEachLineOf(kUndoLine, text, [this](std::string&& rest) { m_undoing = m_undoing || rest.empty(); });
    // A respelling changes no file's bytes, and a sum tells a file's new
    // ones: each line read whole is taken as it stands, whatever else the
    // journal lost.
    ReadSwapEntries(record, text);
}

void DiskState::ReadSwapEntries(const std::string& record, std::string_view text)
{
    // The sums first: a rename's line names the list's spelling, which the
    // entry is known by, and the one the file stood by.
    using Bytes = std::optional<FileSum> SwapEntry::*;
    for (auto [kind, bytes] :
        {std::pair{kBytesLine, Bytes{&SwapEntry::newBytes}}, std::pair{kOldBytesLine, Bytes{&SwapEntry::oldBytes}}})
        ForEachPairOf(kind, text, [this, &record, bytes](const std::string& name, const std::string& sum) {
            // A sum cut short is none: its file is then told by its name alone.
            const auto file = FileNamed(record, name);
            if (const auto read = FileSumFrom(sum); file && read)
                EntryOf(m_journalFiles, *file).*bytes = *read;
        });
    // A length cut short is another length: only lines with their ends count
    // (without one, the file is told by the sum of its new bytes alone, as in
    // an earlier updater's journal).
    const std::string_view ended = text.substr(0, text.rfind('\n') + 1);
    ForEachPairOf(kOldLengthLine, ended, [this, &record](const std::string& name, const std::string& length) {
        const auto file = FileNamed(record, name);
        std::uint64_t read = 0;
        const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), read);
        if (file && error == std::errc() && end == length.data() + length.size() && !length.empty())
            EntryOf(m_journalFiles, *file).oldLength = read;
    });
    ForEachPairOf(kRespellLine, text, [this, &record](const std::string& first, const std::string& second) {
        const auto from = FileNamed(record, first);
        const auto to = FileNamed(record, second);
        // Two spellings of one name: anything else is no line the swap wrote
        // (one cut short names another).
        if (from && to && *from == *to && !from->SameSpelling(*to))
            EntryOf(m_journalFiles, *to).stoodBy = *from;
    });
}

void DiskState::ReadLostJournal(const std::string& text)
{
    // The swap's mark stands and its journal is gone: the user emptied the
    // download folder, or a cleaner did. A mark read whole that keeps the
    // sum of the new bytes of every file it puts in place is the journal as
    // it was when its swap began, every move of it written down: each file
    // is told by its bytes, whatever the swap did since, and the journal is
    // read from it (on its way: its word that the files took their places
    // is not in the mark). Else nothing the swap may have touched can be
    // trusted, as with a damaged journal; the mark names those files, all of
    // them when it is whole.
    std::string_view entries;
    bool placed = false;
    m_damagedJournalNamesAll = ReadWholeJournal(text, entries, placed);
    if (m_damagedJournalNamesAll && KeepsEverySum(entries))
    {
        m_damagedJournalNamesAll = false;
        ReadJournal(text, m_swapMarkPath);
        m_journalPlaced = false;
        m_journalFromItsMark = true;
        return;
    }
    m_journalState = Journal::Damaged;
    m_damagedRecordPath = m_swapMarkPath;
    m_damagedRecordText = text;
    ReadDamagedNames(m_swapMarkPath, m_damagedJournalNamesAll ? entries : std::string_view(text));
}

void DiskState::ReadDownloads(const std::string& text)
{
    // Kept entry by entry: a last line without its end was cut short.
    const std::size_t whole = text.rfind('\n') + 1;
    m_downloadsStale = m_downloadsStale || whole < text.size();
    std::string_view rest(text.data(), whole);
    while (!rest.empty())
    {
        // A whole line, its "\n" with it: the entry reads as the list's
        // reader reads any line, once, so a value keeps the "\r" it was written with.
        const std::string_view line = rest.substr(0, rest.find('\n') + 1);
        rest.remove_prefix(line.size());
        std::string bare;
        ReadLine(line, bare);
        if (bare == kFlushedMark)
        {
            m_unflushed.clear();
            continue;
        }
        // The sum of the download the line before names, made as its bytes arrived.
        if (bare.starts_with(kBytesLine))
        {
            ReadDownloadSum(bare);
            continue;
        }
        // A later line of a name tells of a later download of that file, in
        // the spelling it was saved by.
        ForEachFileListEntry(line, [this](std::string&& name, std::string&& value) {
            if (const auto file = FileNamed(m_downloadsPath, name))
            {
                Respell(m_unflushed, *file);
                Respell(m_downloads, *file, std::move(value));
                m_downloadSums.erase(*file);
                return;
            }
            m_downloadsStale = true;
            // Its file, where one lies inside the download folder, is no
            // download the record knows, and no earlier line of its name
            // tells of it any longer. A hidden name there is the updater's
            // own: its records and pieces. Found where it lies whatever else
            // the rule refuses of its name; a name that reaches no file there
            // (absolute, "..", a "." part) names nothing to drop.
            const auto file = os::CheckRelativeName(
                std::string_view(name).substr(name.starts_with("./") ? 2 : 0), os::NameSource::Remote);
            if (!file || file->ends_with('/'))
                return;
            const InstallName refused(*file);
            m_unflushed.erase(refused);
            m_downloads.erase(refused);
            DownloadEvidence evidence{.refusedByRule = true};
            evidence.stands = !NameRule::HasHiddenPart(*file) && FilesInDownloadFolder().contains(refused)
                                  ? Stands::File
                                  : Stands::Nothing;
            if (DecideDownload(evidence).deleteFile)
                m_strays.push_back(Join(m_downloadFolder, *file));
        });
    }
}

void DiskState::ReadDownloadSum(std::string_view line)
{
    ForEachPairOf(kBytesLine, line, [this](const std::string& name, const std::string& sum) {
        // Of the download its entry names, in that very spelling; a sum cut
        // short is none, and the file is read for it when it is needed.
        const auto file = FileNamed(m_downloadsPath, name);
        const auto entry = file ? m_downloads.find(*file) : m_downloads.end();
        if (const auto read = FileSumFrom(sum); read && entry != m_downloads.end() && entry->first.SameSpelling(*file))
            Respell(m_downloadSums, *file, *read);
    });
}

const std::set<InstallName>& DiskState::FilesInDownloadFolder()
{
    // One listing for a record of any length, rather than a question an entry.
    if (!m_filesInDownloadFolder)
    {
        int error = 0;
        const auto files = m_operations.FilesBelow(m_downloadFolder, error);
        m_filesInDownloadFolder.emplace(files.begin(), files.end());
    }
    return *m_filesInDownloadFolder;
}

bool DiskState::Failed(const std::string& what, int error)
{
    m_problem = "cannot " + what + ": " + std::strerror(error);
    return false;
}

bool DiskState::WriteInstalled()
{
    m_installedWritten = false;
    if (const int error = m_operations.Write(m_installedPath, InstalledText(m_installed, m_owned)))
        return Failed("write " + m_installedPath, error);
    // The record's new name is on disk before anything that relies on it.
    if (const int error = m_operations.FlushFolder(ParentOf(m_installedPath)))
        return Failed("flush " + ParentOf(m_installedPath), error);
    m_installedFound = true;
    m_installedWritten = true;
    return true;
}

void DiskState::Record(const FileList& entries)
{
    // One file, one entry, spelt as placed; nothing is recorded below a
    // file, where a folder stood, nor as a file where a folder now leads to
    // one. Each entry costs a look at its own name and its ways, however
    // long the record.
    for (const auto& [name, value] : entries)
    {
        const auto recordedBelow = AtOrBelow(m_installed, name);
        m_installed.erase(recordedBelow.begin(), recordedBelow.end());
        const auto ownedBelow = AtOrBelow(m_owned, name);
        m_owned.erase(ownedBelow.begin(), ownedBelow.end());
        for (const auto& folder : name.FoldersOnItsWay())
        {
            m_installed.erase(folder);
            m_owned.erase(folder);
        }
        m_installed.emplace(name, value);
    }
}

bool DiskState::SetInstalled(const InstallName& name, const std::string& value)
{
    Record({{name, value}});
    return WriteInstalled();
}

void DiskState::RespellRecorded(const InstallName& name)
{
    if (const auto entry = m_installed.find(name); entry != m_installed.end() && !entry->first.SameSpelling(name))
    {
        auto node = m_installed.extract(entry);
        node.key() = name;
        m_installed.insert(std::move(node));
        m_installedWritten = false;
    }
    if (const auto own = m_owned.find(name); own != m_owned.end() && !own->SameSpelling(name))
    {
        Respell(m_owned, name);
        m_installedWritten = false;
    }
}

bool DiskState::RecordedAs(const InstallName& name) const
{
    const auto entry = m_installed.find(name);
    const auto own = m_owned.find(name);
    return (entry != m_installed.end() && entry->first.SameSpelling(name)) ||
           (own != m_owned.end() && own->SameSpelling(name));
}

bool DiskState::ForgetInstalled(const InstallName& name)
{
    if (m_installed.erase(name) == 0)
        return true;
    return WriteInstalled();
}

bool DiskState::Forget(const std::vector<InstallName>& files, const std::set<InstallName>& setAside)
{
    if (files.empty())
        return true;
    // Still the updater's files, whatever they hold: kept without a value,
    // so that no run takes them for a user's and a list naming them fetches them.
    std::size_t changed = 0;
    for (const auto& file : files)
    {
        m_installed.erase(file);
        Respell(m_owned, file);
        changed += m_journal.erase(file);
    }
    if (!WriteInstalled())
        return false;
    if (m_journalState != Journal::Whole)
        return true;
    // The journal stops naming them at a value before any old file gets its
    // name back, so no later run takes its bytes for the new ones; a file whose
    // old file is set aside waits, the swap's own, until that copy is settled.
    for (const auto& file : setAside)
        if (!m_journalClears.contains(file) && m_journalWaits.insert(file).second)
            ++changed;
    return changed == 0 || WriteJournal(m_journal, m_journalClears, m_journalPlaced);
}

bool DiskState::FetchAgain(const std::vector<InstallName>& files)
{
    bool journalChanged = false;
    for (const auto& file : files)
    {
        const auto recorded = m_installed.find(file);
        if (recorded != m_installed.end() && !m_journal.contains(file) && m_journalFiles.contains(file))
            journalChanged = m_journal.emplace(file, recorded->second).second || journalChanged;
        m_installed.erase(file);
        Respell(m_owned, file);
    }
    if (!WriteInstalled())
        return false;
    return !journalChanged || (WriteSwapMark() && WriteJournal(m_journal, m_journalClears, m_journalPlaced));
}

bool DiskState::TakeToTheirDownloads(const std::vector<InstallName>& files)
{
    for (const auto& file : files)
    {
        const auto download = m_downloads.find(file);
        const FileSum* sum = SumOfDownload(file);
        if (download == m_downloads.end() || !sum)
            continue;
        // Known by the journal's spelling of it: the swap placed it so.
        const auto known = m_journalFiles.find(file);
        const InstallName name = known != m_journalFiles.end() ? known->first : file;
        m_journal.erase(file);
        m_journal.emplace(name, download->second);
        EntryOf(m_journalFiles, name).newBytes = *sum;
    }
    return FlushDownloads() && WriteSwapMark() && WriteJournal(m_journal, m_journalClears, m_journalPlaced);
}

bool DiskState::IsRefused(const InstallName& name, const std::string& value) const
{
    const auto refused = m_refused.find(name);
    return refused != m_refused.end() && refused->second == value;
}

bool DiskState::Refuse(const InstallName& name, const std::string& value)
{
    Respell(m_refused, name, value);
    if (const int error = m_operations.Write(m_refusedPath, FileListText(m_refused), false))
        return Failed("write " + m_refusedPath, error);
    return true;
}

void DiskState::KeepRefusedWanted(const FileList& wanted)
{
    const auto dropped = std::erase_if(m_refused, [&wanted](const auto& entry) {
        const auto asked = wanted.find(entry.first);
        return asked == wanted.end() || asked->second != entry.second;
    });
    if (dropped > 0)
        WriteRefused();
}

void DiskState::WriteRefused()
{
    // Emptied, it goes. Left as it was, it only keeps a file unfetched until
    // the list changes again.
    const int error = m_refused.empty() ? m_operations.Delete(m_refusedPath)
                                        : m_operations.Write(m_refusedPath, FileListText(m_refused), false);
    if (error && KindOf(error) != ErrorKind::Gone)
        m_lines.Add("files that cannot be written", "cannot write " + m_refusedPath + ": " + std::strerror(error));
}

bool DiskState::KeepWaiting(const InstallName& file, bool swapsFolder)
{
    const bool marked = swapsFolder && m_journalSwapFolders.insert(file).second;
    if (!m_journalWaits.insert(file).second && !marked)
        return true;
    // A file the mark does not name yet is named there before the journal
    // names it alone; a damaged journal still names what it may have touched.
    if (m_journalState == Journal::Damaged)
        return true;
    return WriteSwapMark() && WriteJournal(m_journal, m_journalClears, m_journalPlaced);
}

bool DiskState::WaitsForItsRelease(const InstallName& file) const
{
    if (m_journalSwapFolders.contains(file))
        return true;
    if (!m_journalWaits.contains(file) && !m_damagedJournalWaits.contains(file))
        return false;
    return !ValuedBelow(m_installed, file).empty() || !ValuedBelow(m_journal, file).empty();
}

std::vector<InstallName> ValuedBelow(const FileList& files, const InstallName& folder)
{
    std::vector<InstallName> below;
    for (const auto& [name, value] : AtOrBelow(files, folder))
        if (name.Below(folder) && !IsArchive(name))
            below.push_back(name);
    return below;
}

bool DiskState::Release(const InstallName& file)
{
    m_journalSwapFolders.erase(file);
    if (m_journalWaits.erase(file) + m_journalClears.erase(file) == 0 || m_journalState == Journal::Damaged)
        return true;
    return WriteJournal(m_journal, m_journalClears, m_journalPlaced);
}

void DiskState::ForgetGoneFiles()
{
    bool forgot = false;
    for (auto entry = m_installed.begin(); entry != m_installed.end();)
    {
        RecordedEvidence evidence{.archive = IsArchive(entry->first)};
        if (!evidence.archive)
        {
            const Standing standing = m_operations.StandsAt(Join(m_installFolder, entry->first.Spelling()));
            evidence.stands = standing.at;
            evidence.way = standing.way;
        }
        const RecordedPlan plan = DecideRecorded(evidence);
        if (*plan.reason)
            m_lines.Add("entries forgotten in " + m_installedPath,
                "forgot ./" + entry->first.Spelling() + " in " + m_installedPath + ": " + plan.reason);
        if (!plan.forget)
        {
            ++entry;
            continue;
        }
        if (evidence.stands == Stands::Nothing && evidence.way != Way::Link)
            m_goneAtTheirSpellings.insert(*entry);
        entry = m_installed.erase(entry);
        forgot = true;
    }
    forgot = ForgetGoneOwned() || forgot;
    if ((forgot || !m_installedWritten) && m_installedFound && !WriteInstalled())
        m_lines.Add(m_problem, m_problem);
}

void DiskState::RecordAgain(const InstallName& name)
{
    const auto gone = m_goneAtTheirSpellings.find(name);
    if (gone == m_goneAtTheirSpellings.end())
        return;
    Record({{name, gone->second}});
    m_goneAtTheirSpellings.erase(gone);
    m_installedWritten = false;
}

bool DiskState::ForgetGoneOwned()
{
    // A file of the updater's without a value is its own while it stands.
    return std::erase_if(m_owned, [this](const InstallName& file) {
        const Standing standing = m_operations.StandsAt(Join(m_installFolder, file.Spelling()));
        return DecideRecorded({.stands = standing.at, .way = standing.way}).forget;
    }) > 0;
}

bool DiskState::FlushUnpacked()
{
    if (const int error = m_operations.FlushFileSystem(m_installFolder))
        return Failed("flush " + m_installFolder, error);
    return true;
}

std::string DiskState::DownloadPathOf(const InstallName& name) const
{
    return Join(m_downloadFolder, name.Spelling());
}

void DiskState::Delete(const std::string& path)
{
    // Gone already is as good; anything else leaves a file no record names,
    // which the download of its name replaces.
    if (const int error = m_operations.Delete(path); error && KindOf(error) != ErrorKind::Gone)
        m_lines.Add("files that cannot be deleted", "cannot delete " + path + ": " + std::strerror(error));
}

void DiskState::RemoveDownloadLinks()
{
    std::vector<InstallName> gone;
    std::vector<std::string> folders{m_downloadFolder};
    while (!folders.empty())
    {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        int error = 0;
        for (const auto& entry : m_operations.EntriesOf(folder, error))
        {
            const std::string path = Join(folder, entry.name);
            // The records are read through a link, as the user may keep them elsewhere.
            if (entry.stands == Stands::Folder)
                folders.push_back(path);
            if (entry.stands != Stands::Other || path == m_downloadsPath || path == m_journalPath)
                continue;
            const DownloadPlan plan = DecideDownload({.stands = Stands::Other});
            if (plan.deleteFile)
                Delete(path);
            // The files recorded at or below it were never where the record says.
            for (const auto& [name, value] :
                AtOrBelow(m_downloads, InstallName(path.substr(m_downloadFolder.size() + 1))))
                gone.push_back(name);
        }
    }
    DropDownloads(gone);
}

void DiskState::SettleDownloads()
{
    RemoveDownloadLinks();
    // The files of entries the rule refused: no download the record knows.
    for (const auto& stray : std::exchange(m_strays, {}))
        Delete(stray);
    std::vector<std::pair<InstallName, DownloadPlan>> plans;
    for (const auto& [name, value] : m_downloads)
    {
        DownloadEvidence evidence{.unflushed = m_unflushed.contains(name),
            .journaled = m_journal.contains(name),
            .stands = FilesInDownloadFolder().contains(name) ? Stands::File : Stands::Nothing};
        evidence.torn = evidence.stands == Stands::File && !HoldsItsSum(name);
        if (const DownloadPlan plan = DecideDownload(evidence); plan.dropEntry)
            plans.emplace_back(name, plan);
    }
    CarryDownloadPlans(plans);
    // Rewritten when stale, and gone when it names nothing.
    if (m_downloadsStale || (m_downloads.empty() && m_operations.StandsAt(m_downloadsPath).at != Stands::Nothing))
        WriteDownloads();
}

bool DiskState::HoldsItsSum(const InstallName& name)
{
    // An earlier run's download, told by the sum made as its bytes arrived:
    // a power cut may have left it cut short or empty since. Without a sum
    // (an earlier updater's record), the flush it names vouches for it.
    const auto sum = m_downloadSums.find(name);
    if (sum == m_downloadSums.end())
        return true;
    FileSum held;
    return m_operations.SumOf(DownloadPathOf(sum->first), held) == 0 && held == sum->second;
}

void DiskState::CarryDownloadPlans(const std::vector<std::pair<InstallName, DownloadPlan>>& plans)
{
    std::vector<InstallName> dropped;
    for (const auto& [name, plan] : plans)
    {
        // Refused at this value: remembered, so that it is not fetched again
        // while the list asks it.
        if (*plan.refusal)
        {
            m_lines.Add("downloads refused", "refused " + Join(m_installFolder, name.Spelling()) + ": " + plan.refusal);
            if (const auto value = m_downloads.find(name); value != m_downloads.end() && !Refuse(name, value->second))
                m_lines.Add(m_problem, m_problem);
        }
        if (plan.deleteFile)
            Delete(DownloadPathOf(name));
        if (plan.dropEntry)
            dropped.push_back(name);
    }
    DropDownloads(dropped);
}

void DiskState::KeepWanted(const FileList& wanted)
{
    std::vector<std::pair<InstallName, DownloadPlan>> plans;
    for (const auto& [name, value] : m_downloads)
    {
        const auto asked = wanted.find(name);
        const DownloadEvidence evidence{.wanted = asked != wanted.end() && asked->second == value};
        if (const DownloadPlan plan = DecideDownload(evidence); plan.dropEntry)
            plans.emplace_back(name, plan);
    }
    CarryDownloadPlans(plans);
}

bool DiskState::AddDownload(const InstallName& name, const std::string& value, const std::optional<FileSum>& sum,
    const std::optional<OldBytesSeen>& old)
{
    // The entry and the sum of its bytes in one write.
    std::string line;
    AppendFileListLine(line, name, value);
    if (sum)
        AppendSumLine(line, name, *sum);
    if (!AppendToDownloads(line))
        return false;
    Respell(m_downloads, name, value);
    Respell(m_unflushed, name);
    m_downloadSums.erase(name);
    if (sum)
        m_downloadSums.emplace(name, *sum);
    m_oldBytesSeen.erase(name);
    if (old)
        m_oldBytesSeen.emplace(name, *old);
    return true;
}

const OldBytesSeen* DiskState::OldBytesSeenBy(const InstallName& name) const
{
    const auto seen = m_oldBytesSeen.find(name);
    return seen != m_oldBytesSeen.end() && seen->first.SameSpelling(name) ? &seen->second : nullptr;
}

const FileSum* DiskState::SumOfDownload(const InstallName& name) const
{
    const auto sum = m_downloadSums.find(name);
    return sum != m_downloadSums.end() && sum->first.SameSpelling(name) ? &sum->second : nullptr;
}

bool DiskState::FlushDownloads()
{
    if (m_unflushed.empty())
        return true;
    if (const int error = m_operations.FlushFileSystem(m_downloadFolder))
        return Failed("flush " + m_downloadFolder, error);
    // Not flushed itself: should it be lost, the entries above it are only
    // fetched again.
    if (!AppendToDownloads(std::string(kFlushedMark) + "\n"))
        return false;
    m_unflushed.clear();
    return true;
}

bool DiskState::AppendToDownloads(const std::string& text)
{
    if (m_downloadsStale && !WriteDownloads())
        return false;
    if (const int error = m_downloadsFile.Append(text))
        return Failed("write " + m_downloadsPath, error);
    return true;
}

void DiskState::DropDownloads(const std::vector<InstallName>& names)
{
    if (names.empty())
        return;
    for (const auto& name : names)
    {
        m_downloads.erase(name);
        m_unflushed.erase(name);
    }
    WriteDownloads();
}

bool DiskState::WriteDownloads()
{
    // Its appends go to the file that replaces it.
    m_downloadsFile.Close();
    if (m_downloads.empty())
    {
        const int error = m_operations.Delete(m_downloadsPath);
        m_downloadsStale = false;
        return error == 0 || KindOf(error) == ErrorKind::Gone || Failed("delete " + m_downloadsPath, error);
    }
    std::string flushed;
    std::string unflushed;
    for (const auto& [name, value] : m_downloads)
    {
        std::string& text = m_unflushed.contains(name) ? unflushed : flushed;
        AppendFileListLine(text, name, value);
        if (const FileSum* sum = SumOfDownload(name))
            AppendSumLine(text, name, *sum);
    }
    const std::string text = flushed + std::string(kFlushedMark) + "\n" + unflushed;
    if (const int error = m_operations.Write(m_downloadsPath, text))
    {
        // A record that cannot be written must not name a value for a file
        // that is gone or will come again: without it, what waits is fetched again.
        Delete(m_downloadsPath);
        m_downloads.clear();
        m_unflushed.clear();
        return Failed("write " + m_downloadsPath, error);
    }
    m_downloadsStale = false;
    return true;
}

bool DiskState::WriteJournal(const FileList& entries, const std::set<InstallName>& clears, bool placed)
{
    if (const int error =
            m_operations.Write(m_journalPath, JournalText(entries, m_journalFiles, clears, m_journalWaits,
                                                  m_journalSwapFolders, placed ? kJournalPlaced : kJournalEnd,
                                                  m_undoing)))
        return Failed("write " + m_journalPath, error);
    if (const int error = m_operations.FlushFolder(m_downloadFolder))
        return Failed("flush " + m_downloadFolder, error);
    m_journal = entries;
    m_journalClears = clears;
    m_journalState = Journal::Whole;
    m_journalPlaced = placed;
    return true;
}

bool DiskState::BeginSwap(const FileList& entries, const std::set<InstallName>& clears, const SwapEntries& files)
{
    // The files the journal names are whole on disk before it names them,
    // and the mark beside the record after it, before the first rename: a
    // journal lost later is told by the mark. Every move of the swap is
    // written down at once, its renames with the rest, so that a run after a
    // kill finishes or undoes them together.
    m_journalFiles = files;
    if (FlushDownloads() && WriteJournal(entries, clears, false) && WriteSwapMark())
        return true;
    m_journalFiles.clear();
    return false;
}

Respellings DiskState::JournalRespellings() const
{
    Respellings renamed;
    for (const auto& [to, entry] : m_journalFiles)
        if (entry.Renamed(to))
            renamed.emplace(to, entry.stoodBy);
    return renamed;
}

bool DiskState::JournalRenames() const
{
    return std::any_of(m_journalFiles.begin(), m_journalFiles.end(),
        [](const auto& entry) { return entry.second.Renamed(entry.first); });
}

void DiskState::RespellingUndone(const InstallName& file)
{
    if (const auto entry = m_journalFiles.find(file); entry != m_journalFiles.end())
        entry->second.renameUndone = true;
}

bool DiskState::UndoSwap()
{
    if (m_undoing)
        return true;
    if (m_journalState == Journal::Whole)
    {
        // Its word before the journal's files.
        m_undoing = true;
        if (WriteJournal(m_journal, m_journalClears, m_journalPlaced))
            return true;
        m_undoing = false;
        return false;
    }
    // The record as it was read, with the line before its own: a mark read
    // whole stays whole (its checksum made anew), and what did not read
    // whole still does not, so that it names what it named.
    std::string_view entries;
    bool placed = false;
    std::string text;
    if (ReadWholeJournal(m_damagedRecordText, entries, placed))
    {
        text = std::string(kUndoLine) + "\n" + std::string(entries);
        text += std::string(placed ? kJournalPlaced : kJournalEnd) + ChecksumOf(text) + "\n";
    }
    else
        text = std::string(kUndoLine) + "\n" + m_damagedRecordText;
    if (const int error = m_operations.Write(m_damagedRecordPath, text))
        return Failed("write " + m_damagedRecordPath, error);
    if (const int error = m_operations.FlushFolder(ParentOf(m_damagedRecordPath)))
        return Failed("flush " + ParentOf(m_damagedRecordPath), error);
    m_damagedRecordText = std::move(text);
    m_undoing = true;
    return true;
}

bool DiskState::WriteSwapMark()
{
    if (const int error = m_operations.Write(m_swapMarkPath,
            JournalText(m_journal, m_journalFiles, m_journalClears, m_journalWaits, m_journalSwapFolders, kJournalEnd,
                m_undoing)))
        return Failed("write " + m_swapMarkPath, error);
    if (const int error = m_operations.FlushFolder(ParentOf(m_swapMarkPath)))
        return Failed("flush " + ParentOf(m_swapMarkPath), error);
    m_swapMarkStands = true;
    return true;
}

bool DiskState::FlushSwap(const FileList& placed, const std::set<InstallName>& clears)
{
    if (const int error = m_operations.FlushFileSystem(m_installFolder))
        return Failed("flush " + m_installFolder, error);
    // On disk with its folder before the first old file goes: after that,
    // only this journal tells that the files took their places.
    return WriteJournal(placed, clears, true);
}

bool DiskState::EndSwap(const SwapOutcome& outcome, bool keepJournal)
{
    // A file whose value it cannot vouch for stays the updater's without
    // one; a file that took its place holds its value, whatever an earlier
    // swap left of it.
    for (const auto& file : outcome.respelled)
        RespellRecorded(file);
    for (const auto& file : outcome.uncertain)
    {
        m_installed.erase(file);
        Respell(m_owned, file);
    }
    Record(outcome.installed);
    ForgetGoneOwned();
    if (!WriteInstalled())
        return false;
    ForgetRefusalsPlaced(outcome.installed);
    if (!keepJournal && !EndJournal())
        return false;
    // What the swap took, and what it refused, no longer waits.
    int error = 0;
    const auto listed = m_operations.FilesBelow(m_downloadFolder, error);
    const std::set<InstallName> waiting(listed.begin(), listed.end());
    std::vector<std::pair<InstallName, DownloadPlan>> plans;
    for (const auto& [name, value] : m_downloads)
    {
        const DownloadEvidence evidence{.stands = waiting.contains(name) ? Stands::File : Stands::Nothing,
            .placed = outcome.installed.contains(name)};
        if (const DownloadPlan plan = DecideDownload(evidence); plan.dropEntry)
            plans.emplace_back(name, plan);
    }
    CarryDownloadPlans(plans);
    return true;
}

void DiskState::ForgetRefusalsPlaced(const FileList& installed)
{
    // A file refused at a value that has taken its place since is refused no more.
    std::size_t placed = 0;
    for (const auto& [name, value] : installed)
        if (const auto refused = m_refused.find(name); refused != m_refused.end() && refused->second == value)
        {
            m_refused.erase(refused);
            ++placed;
        }
    if (placed > 0)
        WriteRefused();
}

bool DiskState::EndJournal()
{
    if (!m_journalWaits.empty())
    {
        // Old files wait for their places: the journal names them alone, and
        // the mark names them first.
        ForgetJournalsFiles();
        if (!WriteSwapMark() || !WriteJournal({}, {}, false))
            return false;
    }
    else if (m_journalState != Journal::None || m_swapMarkStands)
    {
        // The mark goes before the journal: a mark left alone by a kill would
        // have every file of a finished swap fetched again.
        for (const auto* path : {&m_swapMarkPath, &m_journalPath})
            if (const int error = m_operations.Delete(*path); error && KindOf(error) != ErrorKind::Gone)
                return Failed("delete " + *path, error);
        ForgetJournalsFiles();
        m_journalState = Journal::None;
        m_journalPlaced = false;
        m_journalSwapFolders.clear();
        m_swapMarkStands = false;
    }
    m_damagedJournalFiles.clear();
    m_damagedJournalEntries.clear();
    m_damagedJournalClears.clear();
    m_damagedJournalWaits.clear();
    m_undoing = false;
    return true;
}

void DiskState::ForgetJournalsFiles()
{
    m_journal.clear();
    m_journalClears.clear();
    m_journalFiles.clear();
}
}
