#include "Patchwell/Updater.h"

#include "Patchwell/Config.h"
#include "Patchwell/HttpFetch.h"
#include "Patchwell/InstallationLock.h"
#include "Patchwell/Processes.h"
#include "Patchwell/ZipExtract.h"
#include "os/LaunchToken.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"
#include "transfer/PercentEncode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
constexpr const char* kConfigFileName = "Patchwell.ccfg";
constexpr const char* kRestartErrorCaption = "Patchwell:遊戲重啟發生錯誤";
// Inside the download folder; hidden, so the swap never takes what lies there.
constexpr const char* kUnpackFolderName = ".unpack";
// The record of the files waiting in the download folder: "name,value" lines
// as in a file list, the value each file was fetched for.
constexpr const char* kDownloadRecordName = ".downloads";
// The file list is held in memory whole. A line holds at most 1023 bytes and a
// real list names a few thousand files, well under 1 MiB: 32 MiB is no list.
constexpr std::uint64_t kMaxFileListBytes = 32ull << 20;
// Besides the low-speed abort, each transfer has a deadline: a list of under
// 1 MiB arrives in seconds even on a poor line, and a patch file of 1 GiB
// needs under 3 hours at 100 KB/s; a server that trickles more slowly than
// that is not served by waiting.
constexpr std::chrono::minutes kFileListDeadline{5};
constexpr std::chrono::hours kPatchFileDeadline{4};

// True when `outer` is `inner` or a folder around it, links resolved; false when either does not exist.
bool Encloses(const fs::path& outer, const fs::path& inner)
{
    std::error_code error;
    const auto realOuter = fs::canonical(outer, error);
    if (error)
        return false;
    const auto realInner = fs::canonical(inner, error);
    return !error && std::mismatch(realOuter.begin(), realOuter.end(), realInner.begin(), realInner.end()).first ==
                         realOuter.end();
}

// Whether the name is that of a file in a folder: no folder of its own, not
// absolute, no "..".
bool IsNameBeside(const std::string& name)
{
    const auto checked = os::CheckRelativeName(name, os::NameSource::Local);
    return checked && checked->find('/') == std::string::npos;
}

// " (its line "exe = game" has blanks around "=")" when a line of the
// configuration meant `key` but wrote blanks around it; else empty.
std::string BlanksHint(const ConfigMap& config, const std::string& key)
{
    for (const auto& [written, value] : config)
    {
        const auto first = written.find_first_not_of(' ');
        if (first != std::string::npos && written != key && written.substr(first, written.find_last_not_of(' ') + 1 - first) == key)
            return " (its line \"" + written + "=" + value + "\" has blanks around \"=\")";
    }
    return {};
}

std::string CountOfFiles(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}
}

Updater::Updater(UserInterface& ui, FileOperations& operations, std::string installFolder,
    std::string ownExecutablePath, Clock clock)
    : m_ui(ui), m_operations(operations), m_installFolder(std::move(installFolder)), m_clock(std::move(clock))
{
    const auto slash = ownExecutablePath.rfind('/');
    m_ownFolder = ownExecutablePath.substr(0, slash + 1);
    m_ownExecutableName = ownExecutablePath.substr(slash + 1);
}

void Updater::Prepare()
{
    const fs::path configPath = fs::path(m_installFolder) / kConfigFileName;
    std::string configText;
    errno = 0;
    const bool configRead = ReadWholeFile(configPath, configText);
    const int readError = errno;
    const ConfigMap config = ParseConfig(configText);
    if (!configRead)
        m_noGameReason = "cannot read " + configPath.string() + ": " +
                         (readError ? std::strerror(readError) : "unreadable") + ": no \"exe\" names the game to start";
    else if (!GetConfigValue(config, "exe", m_gameExecutableName))
        m_noGameReason = std::string("\"exe\" is missing in ") + kConfigFileName + BlanksHint(config, "exe") +
                         ": no game to start";
    else if (m_gameExecutableName.empty())
        m_noGameReason = std::string("\"exe\" is empty in ") + kConfigFileName + ": no game to start";
    else if (!IsNameBeside(m_gameExecutableName))
    {
        // Neither ended nor started: it is no program of this installation.
        m_noGameReason = "\"exe=" + m_gameExecutableName + "\" in " + kConfigFileName +
                         " names no file beside Patchwell: no game to start";
        m_gameExecutableName.clear();
    }
    GetConfigValue(config, "tempdir", m_downloadFolderName);
    std::string path;
    const bool updateAsked = GetConfigValue(config, "path", path);
    m_updateAsked = updateAsked;
    const bool listNamed = GetConfigValue(config, "version_check", m_listName);
    if (configRead && !updateAsked)
        m_ui.SetStatusText(std::string("\"path\" is missing in ") + kConfigFileName + BlanksHint(config, "path") +
                           ": no update is fetched");

    // The download folder lies inside the installation, and is not the
    // installation itself: the swap renames every file it holds.
    const std::string written = m_downloadFolderName;
    const auto inside = DownloadFolderInside(written);
    std::error_code error;
    if (inside)
    {
        m_downloadFolderName = *inside;
        fs::create_directories(DownloadFolder(), error);
    }
    if (!inside || error)
    {
        if (updateAsked)
        {
            m_configurationFailed = true;
            std::string problem;
            if (written.empty())
                problem = std::string("\"tempdir\" is missing or empty in ") + kConfigFileName +
                          BlanksHint(config, "tempdir");
            else if (error)
                problem = "cannot make the download folder " + DownloadFolder() + ": " + error.message();
            else
                problem = "\"tempdir=" + written + "\" in " + kConfigFileName +
                          " names no folder inside the installation";
            m_ui.ShowError("Patchwell", problem + ": nothing is updated");
        }
        m_state = State::Restart;
        return;
    }

    LoadLocalList();
    CleanLeftovers();
    std::string downloadedText;
    ReadWholeFile(fs::path(DownloadFolder()) / kDownloadRecordName, downloadedText);
    // Kept entry by entry: a last line without its end was cut short, and
    // goes before anything is added after it.
    const std::size_t whole = downloadedText.rfind('\n') + 1;
    const bool cut = whole < downloadedText.size();
    downloadedText.resize(whole);
    ParseFileList(m_downloaded, downloadedText);
    if (cut)
        WriteDownloadRecord();
    // Before anything is compared: what that swap put in place is recorded first.
    if (SwapMachine::Interrupted(m_installFolder, m_downloadFolderName))
        ResumeInterruptedSwap();
    KeepWantedDownloads();

    if (updateAsked)
    {
        if (!listNamed)
            m_ui.SetStatusText(std::string("\"version_check\" is missing in ") + kConfigFileName +
                               BlanksHint(config, "version_check") + ": the file list is fetched from " + path +
                               "/ itself and the installed files are recorded in " + MakeLocalListName(""));
        FetchUpdates(path + "/");
    }
    // A stopped transfer's bar is left where it stopped.
    if (!Stopped())
        m_ui.SetProgress(100);

    FileList toSwap = FilesToSwap();
    const bool swapWork = SwapMachine::HasWork(m_installFolder, m_downloadFolderName, toSwap);
    m_swap.emplace(MakeSwapMachine(std::move(toSwap)));
    if (!swapWork)
        m_state = State::Restart;
}

std::optional<std::string> Updater::DownloadFolderInside(const std::string& name) const
{
    auto relative = os::CheckRelativeName(name, os::NameSource::Local);
    if (!relative)
        return std::nullopt;
    if (relative->ends_with('/'))
        relative->pop_back();
    const auto resolved = os::ResolveInside(m_installFolder, *relative);
    // A link may lead back to the installation, or to a folder around it.
    if (!resolved || Encloses(*resolved, m_installFolder))
        return std::nullopt;
    return relative;
}

std::string Updater::DownloadFolder() const
{
    return m_installFolder + "/" + m_downloadFolderName;
}

void Updater::LoadLocalList()
{
    std::string text;
    m_localListRead = ReadWholeFile(fs::path(m_installFolder) / MakeLocalListName(m_listName), text);
    if (m_localListRead)
        ParseFileList(m_local, text);
}

bool Updater::WriteLocalList()
{
    const fs::path localList = fs::path(m_installFolder) / MakeLocalListName(m_listName);
    const int error = WriteFileList(localList, m_local);
    m_localListWritten = error == 0;
    if (error)
        m_ui.SetStatusText("cannot write " + localList.string() + ": " + std::strerror(error));
    return error == 0;
}

void Updater::CleanLeftovers()
{
    const std::string downloadFolder = DownloadFolder();
    std::error_code error;
    // What a killed run left: no download of this run has started yet, and
    // the list may no longer name the file of a piece.
    fs::remove_all(fs::path(downloadFolder) / kUnpackFolderName, error);
    os::RemoveLeftoversIn(downloadFolder, kPieceSuffix);
    for (const auto& list : {m_listName, MakeLocalListName(m_listName)})
        if (!list.empty())
            os::RemoveLeftovers(fs::path(m_installFolder) / list, kPieceSuffix);
    for (const auto& folder : ListFoldersRecursive(downloadFolder))
        os::RemoveLeftoversIn(fs::path(downloadFolder) / folder, kPieceSuffix);
}

void Updater::ResumeInterruptedSwap()
{
    SwapMachine swap = MakeSwapMachine({});
    // A quit waits for the swap here as in the step loop.
    while (!swap.Step())
    {
        if (Stopped() && swap.Retrying())
            return;
        m_ui.PumpMessages();
    }
}

void Updater::KeepWantedDownloads()
{
    std::map<std::string, std::string> byPath;
    for (const auto& [listName, version] : m_downloaded)
        byPath.emplace(FilePathOf(listName), listName);
    FileList kept;
    for (const auto& file : ListFilesRecursive(DownloadFolder()))
    {
        const auto recorded = byPath.find(file);
        if (recorded != byPath.end())
        {
            const std::string& listName = recorded->second;
            const std::string& version = m_downloaded.at(listName);
            // Until a list tells which value is wanted, a recorded download waits.
            const auto wanted = m_download.find(listName);
            if (!m_listFetched || (wanted != m_download.end() && wanted->second == version))
            {
                kept.emplace(listName, version);
                continue;
            }
        }
        // Fetched for another value than the list asks for, or for no known one.
        m_operations.Delete(DownloadFolder() + "/" + file);
    }
    if (kept != m_downloaded)
    {
        m_downloaded = std::move(kept);
        WriteDownloadRecord();
    }
}

bool Updater::WriteDownloadRecord()
{
    const fs::path record = fs::path(DownloadFolder()) / kDownloadRecordName;
    const int error = m_downloaded.empty() ? 0 : WriteFileList(record, m_downloaded);
    // A record that cannot be written must not name a value for a file that
    // is gone or will come again: without it, what waits is fetched again.
    std::error_code ignored;
    if (error || m_downloaded.empty())
        fs::remove(record, ignored);
    if (error)
        m_ui.SetStatusText("cannot write " + record.string() + ": " + std::strerror(error));
    return error == 0;
}

bool Updater::RecordSwap(const SwapMachine::Outcome& outcome)
{
    for (const auto& [listName, version] : outcome.installed)
    {
        m_local[listName] = version;
        m_downloaded.erase(listName);
    }
    // A file that is gone is fetched again, whatever value it had.
    for (const auto& listName : outcome.missing)
        m_local.erase(listName);
    if (!WriteLocalList())
        return false;
    WriteDownloadRecord();
    return true;
}

SwapMachine Updater::MakeSwapMachine(FileList files)
{
    return SwapMachine(m_operations, m_ui, m_installFolder, m_downloadFolderName, m_ownExecutableName,
        std::move(files), [this](const SwapMachine::Outcome& outcome) { return RecordSwap(outcome); });
}

FileList Updater::FilesToSwap() const
{
    FileList files;
    for (const auto& [listName, version] : m_downloaded)
        if (const auto wanted = m_download.find(listName); wanted != m_download.end() && wanted->second == version)
            files.emplace(listName, version);
    return files;
}

void Updater::FetchUpdates(const std::string& baseUrl)
{
    std::string error;
    HttpRequest list;
    list.url = baseUrl + m_listName;
    list.limits = {kMaxFileListBytes, kFileListDeadline};
    list.clock = m_clock;
    list.progress = [this](std::uint64_t, std::uint64_t) { m_ui.PumpMessages(); };
    list.stopRequested = [this] { return Stopped(); };
    std::string body;
    list.completion = [&body](const std::string& received) { body = received; };
    std::string problem;
    if (!HttpFetch(list, &error))
    {
        if (!Stopped())
            m_ui.SetStatusText("cannot fetch the file list " + list.url + ": " + error);
        return;
    }
    if (!IsFileListText(body, problem))
    {
        m_ui.SetStatusText("refused the file list " + list.url + ": " + problem);
        return;
    }
    m_listFetched = true;
    OnFileListDownloaded(body);
    KeepWantedDownloads();

    for (const auto& [listName, version] : m_download)
    {
        const std::string name = FilePathOf(listName);
        if (name.starts_with("."))
            continue;
        ++m_filesToFetch;
        if (Stopped())
            continue;
        if (!os::IsSafeRelativeName(name, os::NameSource::Remote) || name.ends_with('/'))
        {
            m_ui.SetStatusText("refused file name \"" + listName + "\" in the file list");
            continue;
        }
        // Fetched by an earlier run for this very value, and waiting for the swap.
        if (const auto downloaded = m_downloaded.find(listName);
            downloaded != m_downloaded.end() && downloaded->second == version)
        {
            m_ui.SetStatusText(name + ": downloaded by an earlier run");
            continue;
        }
        FetchPatchFile(
            baseUrl + transfer::PercentEncode(name, true) + "?ver=" + transfer::PercentEncode(version), name, listName);
    }
}

void Updater::OnFileListDownloaded(const std::string& body)
{
    ParseFileList(m_remote, body);
    m_download = m_localListRead ? SelectChangedEntries(m_remote, m_local) : m_remote;
    if (!m_listName.empty())
        if (const int error = os::ReplaceFileWith(fs::path(m_installFolder) / m_listName, body, kPieceSuffix))
            m_ui.SetStatusText(
                "cannot write " + (fs::path(m_installFolder) / m_listName).string() + ": " + std::strerror(error));
}

void Updater::OnDownloadProgress(std::uint64_t received, std::uint64_t expected)
{
    // Without an announced size there is no fraction to show. 100 waits for
    // the file to be saved: an error page arrives whole too.
    if (expected > 0)
        m_ui.SetProgress(static_cast<int>(std::min<std::uint64_t>(99, received * 100 / expected)));
    m_ui.PumpMessages();
}

void Updater::FetchPatchFile(const std::string& url, const std::string& name, const std::string& listName)
{
    m_ui.BeginTransfer(name);
    const bool archive = name.find(".zip") != std::string::npos;
    const fs::path downloadFolder = DownloadFolder();
    const fs::path unpackFolder = downloadFolder / kUnpackFolderName;
    std::error_code error;
    fs::path target;
    if (archive)
    {
        fs::remove_all(unpackFolder, error);
        fs::create_directories(unpackFolder / "files", error);
        target = unpackFolder / "archive.zip";
    }
    else
    {
        const fs::path parent = fs::path(name).parent_path();
        if (!parent.empty())
        {
            if (!os::ResolvesInside(downloadFolder, parent))
            {
                m_ui.SetStatusText("refused " + name + ": its folder leads outside the download folder");
                return;
            }
            std::error_code ignored; // a folder that cannot be made shows as the write's failure
            fs::create_directories(downloadFolder / parent, ignored);
        }
        target = downloadFolder / name;
    }

    // The body goes to the disk as it arrives: no file is ever held whole in memory.
    bool saveFailed = false;
    int saveError = 0;
    {
        os::ReplacingFile writer(target, kPieceSuffix);
        HttpRequest file;
        file.url = url;
        file.limits.deadline = kPatchFileDeadline; // written to disk as it arrives: no size limit in memory
        file.clock = m_clock;
        file.progress = [this](
                            std::uint64_t received, std::uint64_t expected) { OnDownloadProgress(received, expected); };
        file.sink = [&](std::string_view piece) {
            saveFailed = !writer.Append(piece);
            return !saveFailed;
        };
        file.stopRequested = [this] { return Stopped(); };
        std::string fetchError;
        if (!HttpFetch(file, &fetchError) && !saveFailed)
        {
            // A stopped transfer is no failure of the server's; the closing line tells of it.
            if (!Stopped())
                m_ui.SetStatusText("cannot fetch " + url + ": " + fetchError);
            if (archive)
                fs::remove_all(unpackFolder, error);
            return;
        }
        // Not flushed to the disk one by one: a kill loses nothing written,
        // and a flush per file would cost more than a small file's transfer.
        saveFailed = saveFailed || !writer.Commit(false);
        saveError = writer.Error();
    }
    if (saveFailed)
    {
        m_ui.SetStatusText("cannot save " + target.string() + ": " + std::strerror(saveError));
        if (archive)
            fs::remove_all(unpackFolder, error);
        return;
    }
    m_ui.SetProgress(100);
    if (archive)
    {
        InstallArchive(target.string(), name, listName);
        fs::remove_all(unpackFolder, error);
        return;
    }
    // Recorded once it is whole: a file that a kill leaves unrecorded is deleted and fetched again.
    const std::string& version = m_download.at(listName);
    m_downloaded[listName] = version;
    const fs::path record = fs::path(DownloadFolder()) / kDownloadRecordName;
    if (const int error = AppendFileListEntry(record, listName, version))
        m_ui.SetStatusText("cannot write " + record.string() + ": " + std::strerror(error));
}

void Updater::InstallArchive(const std::string& archive, const std::string& name, const std::string& listName)
{
    // An unpack cut short leaves some files new: the record forgets the
    // archive first, so that the next run fetches it again whatever it lists.
    if (m_local.erase(listName) > 0 && !WriteLocalList())
    {
        m_ui.SetStatusText(name + " is not unpacked: the list of installed files cannot be written");
        return;
    }
    std::string reason;
    if (!ExtractZipToFolder(archive, (fs::path(archive).parent_path() / "files").string(), m_installFolder, reason))
    {
        // Not recorded, so the archive is fetched again next run.
        m_ui.SetStatusText("cannot unpack " + name + ": " + reason);
        return;
    }
    m_local[listName] = m_download.at(listName);
    WriteLocalList();
}

bool Updater::SwapGoesOn() const
{
    return m_state == State::Swap && m_swap->State() > 1 && !m_swap->Retrying();
}

int Updater::Step()
{
    switch (m_state)
    {
    case State::Start:
        m_state = State::EndGame;
        return 0;
    case State::EndGame:
        m_state = State::Swap;
        if (IsProcessRunning(GameExecutablePath()))
        {
            KillProcessesByName(GameExecutablePath());
            m_gameExitDeadline = m_clock() + kGameExitTimeout;
            m_state = State::WaitForGame;
        }
        return 0;
    case State::WaitForGame:
        if (!IsProcessRunning(GameExecutablePath()) || m_clock() >= m_gameExitDeadline)
            m_state = State::Swap;
        return 0;
    case State::Swap:
        if (m_swap->Step())
            m_state = State::Restart;
        return 0;
    case State::Restart:
        RestartGame();
        m_state = State::Finished;
        return 0;
    case State::Finished:
        break;
    }
    return -1;
}

int Updater::Finish()
{
    // Every change was written as it was made; the list is written here when
    // none was, or the last write failed.
    if (m_listFetched && !m_localListWritten)
        WriteLocalList();
    std::size_t updated = 0;
    for (const auto& [listName, version] : m_download)
        if (auto installed = m_local.find(listName); installed != m_local.end() && installed->second == version)
            ++updated;
    if (const std::string summary = Summary(updated); !summary.empty())
        m_ui.SetStatusText(summary);
    return m_gameStarted && !m_configurationFailed ? 0 : 1;
}

std::string Updater::Summary(std::size_t updated) const
{
    const std::size_t missed = m_filesToFetch > updated ? m_filesToFetch - updated : 0;
    if (Stopped() && !m_gameStarted)
    {
        if (!m_updateAsked || !m_swap)
            return "stopped: the game is not started";
        if (!m_listFetched)
            return "stopped: no file updated; the game is not started";
        return "stopped: " + CountOfFiles(updated) + " updated" +
               (missed > 0 ? ", " + std::to_string(missed) + " not (updated next run)" : "") +
               "; the game is not started";
    }
    // Without a download folder the error box has said why nothing was updated.
    if (!m_updateAsked || !m_swap)
        return {};
    if (!m_listFetched)
        return "no file updated: the file list was not fetched (fetched again next run)";
    if (m_filesToFetch == 0)
        return "the installation is up to date";
    std::string line = CountOfFiles(updated) + " updated";
    if (missed > 0)
        line += ", " + std::to_string(missed) + " failed (fetched again next run)";
    return line;
}

int Updater::Run()
{
    const InstallationLock lock(m_installFolder);
    if (!lock)
    {
        m_ui.ShowError("Patchwell", lock.Problem());
        return 1;
    }
    Prepare();
    // A quit is looked at before each step, so a stopped update never starts
    // the game; one that comes while the swap moves files waits for its end,
    // so the installation is whole (its renames take milliseconds).
    while ((!Stopped() || SwapGoesOn()) && Step() >= 0)
    {
        m_ui.PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Finish();
}

void Updater::RestartGame()
{
    if (!m_noGameReason.empty())
    {
        m_ui.ShowError(kRestartErrorCaption, m_noGameReason);
        return;
    }
    const std::string path = GameExecutablePath();
    if (const int error = StartProgram(path, {os::LaunchToken()}))
        m_ui.ShowError(kRestartErrorCaption, path + ": " + std::strerror(error));
    else
        m_gameStarted = true;
}

std::string Updater::GameExecutablePath() const
{
    return m_ownFolder + m_gameExecutableName;
}
}
