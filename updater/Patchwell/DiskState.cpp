#include "Patchwell/DiskState.h"

#include "Patchwell/FileOperations.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
constexpr const char* kDownloadsName = ".downloads";
constexpr const char* kJournalName = ".swap";
// The record of downloads grows a line a file. This line follows the entries
// that a flush has reached: those below it may be lost to a power cut.
constexpr std::string_view kFlushedMark = "flushed";
// The journal's last line: "end " and the checksum of everything before it,
// while the swap's files are on their way; "placed " and the checksum once
// the files it names have taken their places.
constexpr std::string_view kJournalEnd = "end ";
constexpr std::string_view kJournalPlaced = "placed ";
// A dropped entry's name is shown up to this many bytes: a name that long
// says all it can.
constexpr std::size_t kShownNameBytes = 200;

std::string Join(const std::string& folder, const std::string& relative)
{
    return folder + "/" + relative;
}

std::string ChecksumOf(std::string_view text)
{
    const auto crc = ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
        static_cast<uInt>(text.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
    return hex;
}

// The journal's entries when it is whole: its last line names the checksum
// of all before it, and nothing follows that line.
bool ReadWholeJournal(const std::string& text, FileList& entries, bool& placed)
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
    ParseFileList(entries, text.substr(0, lastLine));
    return true;
}

std::string JournalText(const FileList& entries, std::string_view lastLine)
{
    std::string text;
    for (const auto& [name, value] : entries)
        AppendFileListLine(text, name, value);
    return text + std::string(lastLine) + ChecksumOf(text) + "\n";
}

bool IsRegularFile(const std::string& path)
{
    struct stat status
    {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
}

DiskState::DiskState(std::string installFolder, std::string downloadFolder, std::string listName)
    : m_installFolder(std::move(installFolder)), m_downloadFolder(std::move(downloadFolder)),
      m_installedPath(Join(m_installFolder, MakeLocalListName(listName))),
      m_downloadsPath(Join(m_downloadFolder, kDownloadsName)), m_journalPath(Join(m_downloadFolder, kJournalName)),
      m_names(fs::path(m_downloadFolder).lexically_relative(m_installFolder).generic_string(),
          MakeLocalListName(NameRule::CheckRelative(listName, os::NameSource::Local).path)),
      m_downloadsFile(m_downloadsPath)
{}

bool DiskState::Read(std::string& problem)
{
    // Each is read whole before anything is changed: a record that is there
    // but cannot be read is never taken for a missing one and written over.
    std::string installed;
    std::string downloads;
    std::string journal;
    for (auto [path, text] : {std::pair{&m_installedPath, &installed}, std::pair{&m_downloadsPath, &downloads},
             std::pair{&m_journalPath, &journal}})
    {
        const int error = ReadWholeFile(*path, *text);
        // Missing only when nothing is there: a link that leads nowhere is no
        // missing record.
        if (error == 0 || (error == ENOENT && !FileExists(*path)))
            continue;
        problem = "cannot read " + *path + ": " + std::strerror(error);
        return false;
    }
    // A record of downloads kept elsewhere through a link is read there, but
    // written here: it is replaced whole before it grows.
    if (struct stat status{}; ::lstat(m_downloadsPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        m_downloadsStale = true;
    m_installedFound = FileExists(m_installedPath);
    m_installedWritten = m_installedFound;
    ReadInstalled(installed);
    ReadDownloads(downloads);
    if (FileExists(m_journalPath))
        ReadJournal(journal);
    return true;
}

NameRule::Checked DiskState::Check(const std::string& record, const std::string& name)
{
    auto checked = m_names.Check(name);
    if (!checked)
        m_dropped.push_back("dropped \"" + name.substr(0, kShownNameBytes) +
                            (name.size() > kShownNameBytes ? "..." : "") + "\" from " + record + ": " + checked.reason);
    return checked;
}

void DiskState::ReadInstalled(const std::string& text)
{
    ParseFileList(m_installed, text);
    const std::size_t before = m_installed.size();
    std::erase_if(m_installed, [this](const auto& entry) {
        const auto checked = Check(m_installedPath, entry.first);
        // An installed file in the download folder tells of "tempdir".
        if (m_installedInDownloadFolder.empty() && checked.reason == NameRule::kInDownloadFolder)
            m_installedInDownloadFolder = NameRule::CheckRelative(entry.first, os::NameSource::Remote).path;
        return !checked;
    });
    // Written without them at the first change, or at the run's end.
    if (m_installed.size() != before)
        m_installedWritten = false;
}

void DiskState::ReadJournal(const std::string& text)
{
    m_journalState = ReadWholeJournal(text, m_journal, m_journalPlaced) ? Journal::Whole : Journal::Damaged;
    std::erase_if(m_journal, [this](const auto& entry) { return !Check(m_journalPath, entry.first); });
    if (m_journalState == Journal::Whole)
        return;
    // What still reads as an entry of a damaged journal (one cut short, or in
    // an earlier updater's form) names a file the swap may have touched.
    FileList readable;
    ParseFileList(readable, text);
    for (const auto& [name, value] : readable)
        if (const auto checked = m_names.Check(name); checked && !checked.path.ends_with('/'))
            m_damagedJournalFiles.push_back(checked.path);
}

bool DiskState::JournalStands() const
{
    struct stat status
    {};
    return ::lstat(m_journalPath.c_str(), &status) == 0;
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
        FileList entry;
        ParseFileList(entry, line);
        // A later line of a name tells of a later download of that file.
        for (auto& [name, value] : entry)
        {
            if (!Check(m_downloadsPath, name))
            {
                // Its file, where one may lie inside the download folder, is
                // no download the record knows.
                if (const auto file = NameRule::CheckRelative(name, os::NameSource::Remote);
                    file && !file.path.ends_with('/') &&
                    os::ReachedWithoutLinks(m_downloadFolder, fs::path(file.path).parent_path()) &&
                    IsRegularFile(Join(m_downloadFolder, file.path)))
                    m_strays.push_back(Join(m_downloadFolder, file.path));
                m_downloads.erase(name);
                m_unflushed.erase(name);
                m_downloadsStale = true;
                continue;
            }
            m_downloads[name] = value;
            m_unflushed.insert(name);
        }
    }
}

bool DiskState::Failed(const std::string& what, int error)
{
    m_problem = "cannot " + what + ": " + std::strerror(error);
    return false;
}

bool DiskState::WriteInstalled()
{
    m_installedWritten = false;
    if (const int error = WriteFileList(m_installedPath, m_installed))
        return Failed("write " + m_installedPath, error);
    // The record's new name is on disk before anything that relies on it.
    if (const int error = os::FlushFolder(fs::path(m_installedPath).parent_path()))
        return Failed("flush " + fs::path(m_installedPath).parent_path().string(), error);
    m_installedFound = true;
    m_installedWritten = true;
    return true;
}

bool DiskState::SetInstalled(const std::string& name, const std::string& value)
{
    m_installed[name] = value;
    return WriteInstalled();
}

bool DiskState::ForgetInstalled(const std::string& name)
{
    if (m_installed.erase(name) == 0)
        return true;
    return WriteInstalled();
}

bool DiskState::ForgetFiles(const std::vector<std::string>& files)
{
    const std::set<std::string> gone(files.begin(), files.end());
    if (std::erase_if(m_installed, [&gone](const auto& entry) { return gone.contains(FilePathOf(entry.first)); }) == 0)
        return true;
    return WriteInstalled();
}

void DiskState::ForgetMissingFiles(std::vector<std::string>& lines)
{
    bool forgot = false;
    for (auto entry = m_installed.begin(); entry != m_installed.end();)
    {
        const std::string file = FilePathOf(entry->first);
        struct stat status
        {};
        const bool named = file.find(".zip") == std::string::npos;
        const bool found = named && ::lstat(Join(m_installFolder, file).c_str(), &status) == 0;
        const bool gone = named && !found && (errno == ENOENT || errno == ENOTDIR);
        const bool folder = found && S_ISDIR(status.st_mode);
        // Reached through a link, it is no file of the installation's.
        const bool linked = found && !os::ReachedWithoutLinks(m_installFolder, fs::path(file).parent_path());
        if (folder || linked)
            lines.push_back("forgot " + entry->first + " in " + m_installedPath +
                            (folder ? ": a folder stands in its place" : ": a link stands on its way"));
        if (gone || folder || linked)
        {
            entry = m_installed.erase(entry);
            forgot = true;
        }
        else
            ++entry;
    }
    if ((forgot || !m_installedWritten) && m_installedFound && !WriteInstalled())
        lines.push_back(m_problem);
}

bool DiskState::FlushUnpacked()
{
    if (const int error = os::FlushFileSystem(m_installFolder))
        return Failed("flush " + m_installFolder, error);
    return true;
}

void DiskState::RemoveDownloadLinks()
{
    std::vector<std::string> gone;
    std::vector<fs::path> folders{m_downloadFolder};
    while (!folders.empty())
    {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            std::error_code statusError;
            const auto status = it->symlink_status(statusError);
            // The records are read through a link, as the user may keep them elsewhere.
            const auto name = it->path().filename();
            if (fs::is_symlink(status) && name != kDownloadsName && name != kJournalName)
            {
                const std::string relative = fs::path(it->path()).lexically_relative(m_downloadFolder).generic_string();
                ::unlink(it->path().c_str());
                // The files recorded at or below it were never where the record says.
                for (const auto& [name, value] : m_downloads)
                    if (const std::string file = FilePathOf(name); file == relative || file.starts_with(relative + "/"))
                        gone.push_back(name);
            }
            else if (fs::is_directory(status))
                folders.push_back(it->path());
        }
    }
    DropDownloads(gone, false);
}

void DiskState::SettleDownloads()
{
    // The files of entries the rule refused: no download the record knows.
    for (const auto& stray : std::exchange(m_strays, {}))
        ::unlink(stray.c_str());
    // Recorded by a run that ended before its flush: they may never have
    // reached the disk whole. No file a journal names is among them.
    std::vector<std::string> unsure;
    for (const auto& name : m_unflushed)
        if (!m_journal.contains(name))
            unsure.push_back(name);
    DropDownloads(unsure, true);
    // A record without its file waits for nothing: the file is fetched again.
    std::vector<std::string> gone;
    for (const auto& [name, value] : m_downloads)
        if (!IsRegularFile(Join(m_downloadFolder, FilePathOf(name))))
            gone.push_back(name);
    DropDownloads(gone, false);
    // Rewritten when stale, and gone when it names nothing.
    if (m_downloadsStale || (m_downloads.empty() && FileExists(m_downloadsPath)))
        WriteDownloads();
}

bool DiskState::AddDownload(const std::string& name, const std::string& value)
{
    std::string line;
    AppendFileListLine(line, name, value);
    if (!AppendToDownloads(line))
        return false;
    m_downloads[name] = value;
    m_unflushed.insert(name);
    return true;
}

bool DiskState::FlushDownloads()
{
    if (m_unflushed.empty())
        return true;
    if (const int error = os::FlushFileSystem(m_downloadFolder))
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

void DiskState::DropDownloads(const std::vector<std::string>& names, bool deleteFiles)
{
    if (names.empty())
        return;
    for (const auto& name : names)
    {
        // Its own file, in its own folder: the record names it, and no link
        // leads there.
        const auto file = os::CheckRelativeName(FilePathOf(name), os::NameSource::Remote);
        if (deleteFiles && file && os::ReachedWithoutLinks(m_downloadFolder, fs::path(*file).parent_path()) &&
            IsRegularFile(Join(m_downloadFolder, *file)))
            ::unlink(Join(m_downloadFolder, *file).c_str());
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
        std::error_code ignored;
        fs::remove(m_downloadsPath, ignored);
        m_downloadsStale = false;
        return true;
    }
    std::string flushed;
    std::string unflushed;
    for (const auto& [name, value] : m_downloads)
        AppendFileListLine(m_unflushed.contains(name) ? unflushed : flushed, name, value);
    const std::string text = flushed + std::string(kFlushedMark) + "\n" + unflushed;
    if (const int error = os::ReplaceFileWith(m_downloadsPath, text, kPieceSuffix))
    {
        // A record that cannot be written must not name a value for a file
        // that is gone or will come again: without it, what waits is fetched again.
        std::error_code ignored;
        fs::remove(m_downloadsPath, ignored);
        m_downloads.clear();
        m_unflushed.clear();
        return Failed("write " + m_downloadsPath, error);
    }
    m_downloadsStale = false;
    return true;
}

bool DiskState::BeginSwap(const FileList& entries)
{
    // The files the journal names are whole on disk before it names them.
    if (!FlushDownloads())
        return false;
    if (const int error = os::ReplaceFileWith(m_journalPath, JournalText(entries, kJournalEnd), kPieceSuffix))
        return Failed("write " + m_journalPath, error);
    if (const int error = os::FlushFolder(m_downloadFolder))
        return Failed("flush " + m_downloadFolder, error);
    m_journal = entries;
    m_journalState = Journal::Whole;
    m_journalPlaced = false;
    return true;
}

bool DiskState::FlushSwap(const FileList& placed)
{
    if (const int error = os::FlushFileSystem(m_installFolder))
        return Failed("flush " + m_installFolder, error);
    // On disk with its folder before the first old file goes: after that,
    // only this journal tells that the files took their places.
    if (const int error = os::ReplaceFileWith(m_journalPath, JournalText(placed, kJournalPlaced), kPieceSuffix))
        return Failed("write " + m_journalPath, error);
    if (const int error = os::FlushFolder(m_downloadFolder))
        return Failed("flush " + m_downloadFolder, error);
    m_journal = placed;
    m_journalPlaced = true;
    return true;
}

bool DiskState::EndSwap(const SwapOutcome& outcome, bool keepJournal)
{
    // A file that took its place holds its value, whatever an earlier swap left of it.
    for (const auto& file : outcome.uncertain)
        std::erase_if(m_installed, [&file](const auto& entry) { return FilePathOf(entry.first) == file; });
    for (const auto& [name, value] : outcome.installed)
        m_installed[name] = value;
    if (!WriteInstalled())
        return false;
    if (!keepJournal && m_journalState != Journal::None)
    {
        ::unlink(m_journalPath.c_str());
        m_journalState = Journal::None;
        m_journalPlaced = false;
        m_journal.clear();
    }
    // What the swap took, and what it refused, no longer waits.
    std::vector<std::string> gone;
    for (const auto& [name, value] : m_downloads)
        if (outcome.installed.contains(name) || !IsRegularFile(Join(m_downloadFolder, FilePathOf(name))))
            gone.push_back(name);
    DropDownloads(gone, false);
    return true;
}
}
