#include "Patchwell/Updater.h"

#include "Patchwell/Config.h"
#include "Patchwell/HttpFetch.h"
#include "Patchwell/Processes.h"
#include "Patchwell/ZipExtract.h"
#include "os/LaunchToken.h"
#include "os/SafePath.h"
#include "transfer/PercentEncode.h"

#include <algorithm>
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
    const ConfigMap config = LoadConfigFile(fs::path(m_installFolder) / kConfigFileName);
    GetConfigValue(config, "exe", m_gameExecutableName);
    GetConfigValue(config, "tempdir", m_downloadFolderName);
    std::string path;
    const bool updateAsked = GetConfigValue(config, "path", path);

    // The swap renames every file of the download folder: the installation
    // itself, or a folder around it, would lose its files.
    const std::string downloadFolder = m_installFolder + "/" + m_downloadFolderName;
    std::error_code error;
    if (!m_downloadFolderName.empty())
        fs::create_directories(downloadFolder, error);
    if (m_downloadFolderName.empty() || Encloses(downloadFolder, m_installFolder))
    {
        if (updateAsked)
        {
            m_configurationFailed = true;
            const char* problem =
                m_downloadFolderName.empty() ? "is missing or empty" : "names the installation or a folder around it";
            m_ui.ShowError(
                "Patchwell", std::string("\"tempdir\" ") + problem + " in " + kConfigFileName + ": nothing is updated");
        }
        m_state = State::Restart;
        return;
    }
    fs::remove_all(fs::path(downloadFolder) / kUnpackFolderName, error);

    if (updateAsked)
    {
        GetConfigValue(config, "version_check", m_listName);
        FetchUpdates(path + "/");
    }
    m_ui.SetProgress(100);

    m_swap.emplace(m_operations, m_ui, m_installFolder, m_downloadFolderName, m_ownExecutableName);
    if (m_download.empty() && !SwapMachine::HasWork(m_installFolder, m_downloadFolderName))
        m_state = State::Restart;
}

void Updater::FetchUpdates(const std::string& baseUrl)
{
    std::string error;
    HttpRequest list;
    list.url = baseUrl + m_listName;
    list.progress = [this](std::uint64_t, std::uint64_t) { m_ui.PumpMessages(); };
    list.completion = [this](const std::string& body) { OnFileListDownloaded(body); };
    m_listFetched = HttpFetch(list, &error);
    if (!m_listFetched)
        m_ui.SetStatusText("cannot fetch the file list " + list.url + ": " + error);

    for (const auto& [listName, version] : m_download)
    {
        std::string name = listName.starts_with("./") ? listName.substr(2) : listName;
        if (name.starts_with("."))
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
    // Without an announced size there is no fraction to show.
    if (expected > 0)
        m_ui.SetProgress(static_cast<int>(std::min<std::uint64_t>(100, received * 100 / expected)));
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
    {
        ReplacingFileWriter writer(target);
        HttpRequest file;
        file.url = url;
        file.progress = [this](
                            std::uint64_t received, std::uint64_t expected) { OnDownloadProgress(received, expected); };
        file.sink = [&](std::string_view piece) {
            saveFailed = !writer.Append(piece);
            return !saveFailed;
        };
        std::string fetchError;
        if (!HttpFetch(file, &fetchError) && !saveFailed)
        {
            m_ui.SetStatusText("cannot fetch " + url + ": " + fetchError);
            if (archive)
                fs::remove_all(unpackFolder, error);
            return;
        }
        saveFailed = saveFailed || !writer.Commit();
    }

    if (!archive)
    {
        if (!saveFailed)
            m_savedFiles[name] = listName;
        else
            m_ui.SetStatusText("cannot save " + target.string());
        return;
    }
    std::string reason = "cannot save the archive";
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
    return m_gameStarted && !m_configurationFailed ? 0 : 1;
}

int Updater::Run()
{
    Prepare();
    while (Step() >= 0)
    {
        m_ui.PumpMessages();
        if (m_ui.QuitRequested())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Finish();
}

void Updater::RestartGame()
{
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
