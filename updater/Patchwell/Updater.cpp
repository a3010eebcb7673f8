#include "Patchwell/Updater.h"

#include "Patchwell/Config.h"
#include "Patchwell/HttpFetch.h"
#include "Patchwell/Processes.h"
#include "Patchwell/ZipExtract.h"
#include "os/LaunchToken.h"
#include "os/SafePath.h"
#include "transfer/PercentEncode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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

    // The download folder lies inside the installation, and is not the
    // installation itself: the swap renames every file it holds.
    const std::string written = m_downloadFolderName;
    const auto inside = DownloadFolderInside(written);
    std::error_code error;
    if (inside)
    {
        m_downloadFolderName = *inside;
        fs::create_directories(fs::path(m_installFolder) / m_downloadFolderName, error);
    }
    const std::string downloadFolder = m_installFolder + "/" + m_downloadFolderName;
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
                problem = "cannot make the download folder " + downloadFolder + ": " + error.message();
            else
                problem = "\"tempdir=" + written + "\" in " + kConfigFileName +
                          " names no folder inside the installation";
            m_ui.ShowError("Patchwell", problem + ": nothing is updated");
        }
        m_state = State::Restart;
        return;
    }
    // What a killed run left in the download folder: no download of this run
    // has started yet, and the list may no longer name the file of a piece.
    fs::remove_all(fs::path(downloadFolder) / kUnpackFolderName, error);
    DeletePartialDownloads(downloadFolder);

    if (updateAsked)
    {
        GetConfigValue(config, "version_check", m_listName);
        FetchUpdates(path + "/");
    }
    // A stopped transfer's bar is left where it stopped.
    if (!Stopped())
        m_ui.SetProgress(100);

    m_swap.emplace(m_operations, m_ui, m_installFolder, m_downloadFolderName, m_ownExecutableName);
    if (m_download.empty() && !SwapMachine::HasWork(m_installFolder, m_downloadFolderName))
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

void Updater::DeletePartialDownloads(const std::string& downloadFolder)
{
    std::vector<std::string> folders{""};
    for (auto& folder : ListFoldersRecursive(downloadFolder))
        folders.push_back(folder + "/");
    for (const auto& folder : folders)
    {
        std::error_code error;
        for (fs::directory_iterator it(downloadFolder + "/" + folder, error), end; !error && it != end;
             it.increment(error))
        {
            const std::string name = it->path().filename().string();
            std::error_code statusError;
            if (IsPartialName(name) && !fs::is_directory(it->symlink_status(statusError)) && !statusError)
                m_operations.Delete(downloadFolder + "/" + folder + name);
        }
    }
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
    }
    else if (!IsFileListText(body, problem))
        m_ui.SetStatusText("refused the file list " + list.url + ": " + problem);
    else
    {
        m_listFetched = true;
        OnFileListDownloaded(body);
    }

    for (const auto& [listName, version] : m_download)
    {
        std::string name = listName.starts_with("./") ? listName.substr(2) : listName;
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
        FetchPatchFile(
            baseUrl + transfer::PercentEncode(name, true) + "?ver=" + transfer::PercentEncode(version), name, listName);
    }
}

void Updater::OnFileListDownloaded(const std::string& body)
{
    std::string localText;
    if (ReadWholeFile(fs::path(m_installFolder) / MakeLocalListName(m_listName), localText))
    {
        ParseFileList(m_local, localText);
        ParseFileList(m_remote, body);
        m_download = SelectChangedEntries(m_remote, m_local);
    }
    else
    {
        ParseFileList(m_remote, body);
        m_download = m_remote;
    }
    if (!m_listName.empty())
        WriteFileReplacing(fs::path(m_installFolder) / m_listName, body);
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
    const fs::path downloadFolder = fs::path(m_installFolder) / m_downloadFolderName;
    const fs::path unpackFolder = downloadFolder / kUnpackFolderName;
    const fs::path staging = unpackFolder / "files";
    std::error_code error;
    fs::path target;
    if (archive)
    {
        fs::remove_all(unpackFolder, error);
        fs::create_directories(staging, error);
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
        ReplacingFileWriter writer(target);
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
        saveFailed = saveFailed || !writer.Commit();
        saveError = writer.Error();
    }
    if (!saveFailed)
        m_ui.SetProgress(100);

    if (!archive)
    {
        if (!saveFailed)
            m_savedFiles[name] = listName;
        else
            m_ui.SetStatusText("cannot save " + target.string() + ": " + std::strerror(saveError));
        return;
    }
    std::string reason = std::string("cannot save the archive: ") + std::strerror(saveError);
    const bool unpacked =
        !error && !saveFailed && ExtractZipToFolder(target.string(), staging.string(), m_installFolder, reason);
    fs::remove_all(unpackFolder, error);
    if (!unpacked)
    {
        // Not recorded, so the archive is fetched again next run.
        m_ui.SetStatusText("cannot unpack " + name + ": " + reason);
        return;
    }
    m_local[listName] = m_remote[listName];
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
    if (m_listFetched)
    {
        // A plain file counts as installed once it has taken its final name.
        for (const auto& installed : m_swap->Installed())
            if (auto saved = m_savedFiles.find(installed); saved != m_savedFiles.end())
                m_local[saved->second] = m_remote[saved->second];
        const fs::path localList = fs::path(m_installFolder) / MakeLocalListName(m_listName);
        if (!WriteFileList(localList, m_local))
            m_ui.SetStatusText("cannot write " + localList.string());
    }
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
        return "stopped: " + CountOfFiles(updated) + " updated, " + std::to_string(missed) +
               " not (fetched next run); the game is not started";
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
    Prepare();
    // A quit is looked at before each step, so a stopped update never starts the game.
    while (!Stopped() && Step() >= 0)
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
