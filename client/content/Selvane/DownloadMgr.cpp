#include "Selvane/DownloadMgr.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompServices.h"
#include "Selvane/FileManager.h"
#include "Selvane/FileTaskQueue.h"
#include "Selvane/FindComp.h"
#include "Selvane/PlatformBridges.h"
#include "Selvane/VersionDocument.h"

#include "Orrin/Format.h"
#include "Orrin/MD5Checksum.h"
#include "Orrin/ThreadPool.h"
#include "Orrin/Trace.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/network/Downloader.h"
#include "cocos2d/network/HttpResponse.h"
#include "os/NameFold.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace Selvane
{
namespace fs = std::filesystem;

// The manager's extractions, shared with their tasks, which may end after
// the manager: the last one removes the staging folder that the manager's
// end left to it.
struct DownloadMgr::Extractions
{
    mutable std::mutex mutex;
    int running = 0;
    std::string abandonedStage;
};

namespace
{
// Downloads wait here, inside the content folder, until their check passed.
constexpr const char* StageFolderName = ".VersionSync";
constexpr const char* StageFolder = ".VersionSync/";
// A version map is held in memory whole. A real one names a few thousand files
// with their MD5 texts, well under 1 MiB.
constexpr std::uint64_t MaxVersionMapBytes = 16ull << 20;
// A content file whose map gives no byte total is still bounded: a scene's
// files and packed archives are a few hundred MiB at the most.
constexpr std::uint64_t MaxContentFileBytes = 1ull << 30;

cocos2d::FileUtils* Files()
{
    return cocos2d::FileUtils::getInstance();
}

// Every failure text starts with the installed version's content folder.
std::string VersionFolder()
{
    auto device = FindComp<IVersionFolder>(COMP_DEVICE_UTILITY);
    return device ? device->GetCurrentVersionFolder() : std::string();
}

bool SameDigest(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// A map name as the sync takes it: the file's name inside the folder and its
// key as the installation's file systems compare names, or why it is refused.
struct MapName
{
    std::string relative;
    std::string key;
    std::string refusal;
};

// A map name carries its own leading "/" and names a file inside the folder,
// by a name every file system the folder may lie on takes; the staging folder
// belongs to the sync, not to the map, however the name spells it.
MapName CheckMapName(const std::string& name)
{
    std::string_view relative(name);
    if (relative.starts_with('/'))
        relative.remove_prefix(1);
    auto checked = os::CheckRelativeName(relative, os::NameSource::Remote);
    if (!checked)
        return {{}, {}, os::WhyRefused(relative, os::NameSource::Remote)};
    if (checked->ends_with('/'))
        return {{}, {}, "it names a folder"};
    for (const auto& part : fs::path(*checked))
        if (part.native().size() > os::kNameMax)
            return {{}, {}, "a part of it is longer than a file name may be"};
    os::FoldedName folded = os::FoldName(*checked);
    if (!folded)
        return {{}, {}, std::string(folded.refusal)};
    static const std::string stageKey = os::FoldName(StageFolderName).key;
    if (folded.key.substr(0, folded.key.find('/')) == stageKey)
        return {{}, {}, "it lies in the sync's staging folder"};
    return {std::move(*checked), std::move(folded.key), {}};
}

// Whether the file goes inside the folder, links on the way included.
bool InsideFolder(const std::string& folder, const std::string& relative)
{
    return os::ResolveInside(folder, relative).has_value();
}

// Every failure goes to analytics (which sends nothing on this platform) and
// to the trace, as information: the patch manager tries again, and warns
// once when it gives up.
void Analytics(const char* category, const std::string& action, const std::string& text)
{
    GoogleAnalytics::SendEventTracker(category, action, text, 0);
    Orrin::Trace::WriteInfo("DownloadMgr: %s %s: %s", category, action, text);
}

bool WriteFile(const std::string& path, const std::string& text)
{
    return Files()->writeStringToFile(text, path);
}

// Flushes the file system that holds the folder: the files a sync wrote and
// moved into place (without a flush each), the archives' contents, and the
// renames.
bool SyncFileSystem(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor == -1)
        return false;
    const bool synced = ::syncfs(descriptor) == 0;
    ::close(descriptor);
    return synced;
}
}

DownloadMgr::DownloadMgr()
    : m_extractions(std::make_shared<Extractions>()), m_fileTasks(Baal::GetInstance()->GetFileTasks())
{
    NewDownloader();
    Orrin::ThreadPool::ThreadPoolManager::Instance().Start();
    m_endsWithTheRun = RunDownloads::Register([this] { EndWithTheRun(); });
}

DownloadMgr::~DownloadMgr()
{
    m_endsWithTheRun.reset();
    EndWithTheRun();
}

void DownloadMgr::EndWithTheRun()
{
    // Unfinished transfers end with the downloaders, which remove their
    // partial files; extractions still running find the manager gone and
    // only finish their own work.
    m_inFlight.clear();
    Reset();
    m_downloader.reset();
    if (m_targetPath.empty())
        return;
    const std::string stage = FolderPath() + StageFolder;
    std::lock_guard lock(m_extractions->mutex);
    if (m_extractions->running > 0)
        m_extractions->abandonedStage = stage;
    else if (Files()->isDirectoryExist(stage))
        Files()->removeDirectory(stage);
}

void DownloadMgr::NewDownloader()
{
    // Files are made durable together before the sync succeeds.
    cocos2d::network::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = MaxTransfers;
    hints.syncEachFile = false;
    auto downloader = std::make_shared<cocos2d::network::Downloader>(hints);
    // The callbacks run on the main thread and never after their downloader is
    // gone; a downloader replaced by a reset only cleans up after its tasks.
    auto* raw = downloader.get();
    downloader->onFileTaskSuccess = [this, raw](const cocos2d::network::DownloadTask& task) {
        if (raw == m_downloader.get())
            OnFileSuccess(m_sync, task);
        else
            Files()->removeFile(task.storagePath);
    };
    downloader->onTaskError = [this, raw](
                                  const cocos2d::network::DownloadTask& task, int, int, const std::string& errorText) {
        if (raw == m_downloader.get())
            OnTaskError(m_sync, task, errorText);
    };
    downloader->onTaskProgress = [this, raw](const cocos2d::network::DownloadTask& task, std::int64_t,
                                     std::int64_t totalReceived, std::int64_t totalExpected) {
        if (raw == m_downloader.get())
            OnTaskProgress(m_sync, task, totalReceived, totalExpected);
    };
    m_downloader = std::move(downloader);
}

bool DownloadMgr::HasTwoVersionNumbers(const std::string& name)
{
    // Non-overlapping matches of "_(-?\d+)", left to right.
    int matches = 0;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        if (name[i] != '_')
            continue;
        std::size_t digits = i + 1 + (i + 1 < name.size() && name[i + 1] == '-' ? 1 : 0);
        std::size_t end = digits;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
            ++end;
        if (end > digits)
        {
            ++matches;
            i = end - 1;
        }
    }
    return matches >= 2;
}

bool DownloadMgr::TakeFolder(const std::string& folder)
{
    m_folder = folder;
    // The script names the folder: it must stay below the writable folder,
    // and not be that folder itself, whose maps would then name every file
    // the client keeps there.
    if (auto target = ConfinedWritablePath(folder))
    {
        m_targetPath = *target;
        return true;
    }
    m_targetPath.clear();
    std::string text = Orrin::Format("%s Version Download Fail.\nFile: %s,\nFrom: %s\nReason: %s", VersionFolder(),
        os::PrintableName(folder), os::PrintableName(m_urlBase), "the folder is not one below the writable folder");
    Analytics("DOWNLOAD_FAIL", os::PrintableName(folder), text);
    Fail(ERROR_DOWNLOAD, text);
    return false;
}

std::string DownloadMgr::FolderPath() const
{
    return m_targetPath.empty() || m_targetPath.back() == '/' ? m_targetPath : m_targetPath + "/";
}

std::string DownloadMgr::RemoteMapPath() const
{
    std::string diff = m_targetPath + RemoteDiffMapFile;
    return Files()->isFileExist(diff) ? diff : m_targetPath + RemoteMapFile;
}

void DownloadMgr::Start(const std::string& urlBase, const std::string& folder, bool trackProgress,
    OwnerCallback ownerCallback, const std::string& versionFileName)
{
    if (!m_downloader)
        return; // the run has ended
    if (m_isActive)
        Reset();
    ++m_sync;
    m_upToDate = -1;
    m_urlBase = urlBase;
    m_percent = 0;
    m_totalCount = 0;
    m_totalSize = 0;
    m_ownerCallback = std::move(ownerCallback);
    m_trackProgress = trackProgress;
    if (!TakeFolder(folder))
        return;

    Files()->createDirectory(m_targetPath);

    // A folder shipped with the package starts from the package's map.
    std::string localMap = m_targetPath + LocalMapFile;
    std::string packageMap = m_targetPath.substr(Files()->getWritablePath().size()) + LocalMapFile;
    if (!Files()->isFileExist(localMap) && Files()->isFileExist(packageMap))
        WriteFile(localMap, Files()->getStringFromFile(packageMap));

    m_isDiff = HasTwoVersionNumbers(versionFileName);
    if (!m_isDiff && Files()->isFileExist(m_targetPath + RemoteMapFile))
    {
        // The check ends with the compare either way.
        if (!CompareVersions())
            Reset();
        return;
    }

    m_isActive = true;
    auto queue = FindComp<IHttpRequestQueue>(COMP_RESOURCE_MANAGER);
    if (!queue)
    {
        Fail(ERROR_VERSION_DOWNLOAD,
            Orrin::Format("%s Version Download Fail.\nFile: %s/Version.json ,\nReason: %s ,\nFrom: %s/Version.json",
                VersionFolder(), os::PrintableName(m_targetPath), "no request queue", os::PrintableName(m_urlBase)));
        return;
    }
    std::weak_ptr<DownloadMgr> weak = weak_from_this();
    std::uint64_t sync = m_sync;
    queue->LoadHttpRequest(
        m_urlBase + versionFileName, {}, 0, 3, 1, 5000, false, {},
        [weak, sync](cocos2d::network::HttpResponse* response) {
            if (auto self = weak.lock())
                self->OnVersionResponse(sync, response);
        },
        nullptr, MaxVersionMapBytes);
}

void DownloadMgr::OnVersionResponse(std::uint64_t sync, cocos2d::network::HttpResponse* response)
{
    if (!m_isActive || sync != m_sync)
        return;
    long code = response->getResponseCode();
    if (response->isSucceed() && code >= 200 && code <= 299)
    {
        const auto& body = *response->getResponseData();
        std::string path = m_targetPath + (m_isDiff ? RemoteDiffMapFile : RemoteMapFile);
        if (WriteFile(path, std::string(body.begin(), body.end())))
        {
            // A newer full map replaces a stored difference map.
            if (!m_isDiff)
                Files()->removeFile(m_targetPath + RemoteDiffMapFile);
            if (!CompareVersions())
                Reset();
            return;
        }
        std::string text = Orrin::Format(
            "%s Version Download Fail.\nFile: %s/Version.json ,\nReason: %s ,\nFrom: %s/Version.json", VersionFolder(),
            os::PrintableName(m_targetPath), "cannot write " + os::PrintableName(path), os::PrintableName(m_urlBase));
        Analytics("VERSION_DOWNLOAD_FAIL", os::PrintableName(m_targetPath), text);
        Fail(ERROR_VERSION_DOWNLOAD, text);
        return;
    }
    std::string text = Orrin::Format(
        "%s Version Download Fail.\nFile: %s/Version.json ,\nReason: %s ,\nFrom: %s/Version.json", VersionFolder(),
        os::PrintableName(m_targetPath), os::PrintableName(response->getErrorBuffer()), os::PrintableName(m_urlBase));
    Analytics("VERSION_DOWNLOAD_FAIL", os::PrintableName(m_targetPath), text);
    Fail(ERROR_VERSION_DOWNLOAD, text);
}

bool DownloadMgr::CompareVersions()
{
    std::string remotePath = RemoteMapPath();
    VersionDocument remote;
    if (!remote.LoadFile(remotePath))
    {
        std::string text = Orrin::Format("%s Version Parse Fail.\nFile: %s ,\nReason: %s ,\nFrom:%s/Version.json",
            VersionFolder(), os::PrintableName(remotePath), remote.GetErrorText(), os::PrintableName(m_urlBase));
        Analytics("VERSION_PARSE_FAIL", os::PrintableName(remotePath), text);
        // A stored map that cannot be used is fetched again by the next check.
        Files()->removeFile(remotePath);
        Fail(ERROR_VERSION_PARSE, text);
        return false;
    }
    // Every name must land inside the folder, each file under one name: a
    // name that would not refuses the map, as does a second name of a file
    // the map names already, which the folder's file system may take for
    // the first (its letters in another case, say): of the two files that
    // the map tells apart, only one would be there.
    auto members = remote.TextMembers();
    std::map<std::string, const std::string*> spellings;
    for (const auto& [name, md5] : members)
    {
        MapName checked = CheckMapName(name);
        if (checked.refusal.empty() && !InsideFolder(FolderPath(), checked.relative))
            checked.refusal = "it leads out of the folder";
        if (checked.refusal.empty())
            if (auto [first, taken] = spellings.emplace(checked.key, &name); !taken)
                checked.refusal = "it names the file of \"" + os::PrintableName(*first->second) + "\"";
        if (checked.refusal.empty())
            continue;
        std::string text = Orrin::Format("%s Version Parse Fail.\nFile: %s ,\nReason: %s ,\nFrom:%s/Version.json",
            VersionFolder(), os::PrintableName(remotePath),
            "refused a name: " + checked.refusal + ": \"" + os::PrintableName(name) + "\"",
            os::PrintableName(m_urlBase));
        Analytics("VERSION_PARSE_FAIL", os::PrintableName(remotePath), text);
        Files()->removeFile(remotePath);
        Fail(ERROR_VERSION_PARSE, text);
        return false;
    }

    std::string localPath = m_targetPath + LocalMapFile;
    bool localMissing = !Files()->isFileExist(localPath);
    if (localMissing)
        WriteFile(localPath, "{}\n");
    VersionDocument local;
    if (!local.LoadFile(localPath))
    {
        std::string text = Orrin::Format("%s Version Fail.\nFile: %s ,\nReason: %s", VersionFolder(),
            os::PrintableName(localPath), local.GetErrorText());
        Analytics("VERSION_PARSE_FAIL", os::PrintableName(localPath), text);
        Fail(ERROR_LOCAL_VERSION, text);
        return false;
    }

    remote.ReadTotalSize(m_totalSize);
    m_mapTotalSize = 0;
    remote.ReadTotalSize(m_mapTotalSize);
    m_pending.clear();
    m_unchanged.clear();
    m_progressBytes.clear();
    std::map<std::string, std::string> localFiles;
    if (!localMissing)
        for (auto& [name, md5] : local.TextMembers())
            localFiles.emplace(std::move(name), std::move(md5));
    for (const auto& [name, md5] : members)
    {
        auto found = localFiles.find(name);
        if (found == localFiles.end() || found->second != md5)
            m_pending.emplace(name, md5);
        else
            m_unchanged.emplace(name, md5);
    }

    if (!m_pending.empty())
    {
        if (m_trackProgress)
            m_totalCount = static_cast<std::int32_t>(m_pending.size());
        m_upToDate = 0;
        return false;
    }
    m_upToDate = 1;
    Finish();
    return true;
}

void DownloadMgr::Download(
    const std::string& urlBase, const std::string& folder, bool trackProgress, OwnerCallback ownerCallback)
{
    if (!m_downloader)
        return; // the run has ended
    if (m_isActive)
        Reset();
    ++m_sync;
    m_urlBase = urlBase;
    m_trackProgress = trackProgress;
    m_ownerCallback = std::move(ownerCallback);
    m_percent = 0;
    m_totalCount = 0;
    m_totalSize = 0;
    m_upToDate = -1;
    m_startedCount = 0;
    m_doneCount = 0;
    m_failedCount = 0;
    m_placedCount = 0;
    if (!TakeFolder(folder))
        return;
    m_isActive = true;

    if (CompareVersions() || !m_isActive)
        return;
    m_startedCount = m_pending.size();
    DownloadNext();
}

void DownloadMgr::DownloadNext()
{
    if (!m_isActive)
        return;
    while (m_isActive && m_inFlight.size() < QueuedFiles && !m_pending.empty())
    {
        auto [name, md5] = *m_pending.begin();
        m_pending.erase(m_pending.begin());
        // Checked by the compare; a link made since then may still lead out,
        // and the file is placed through the folders as they are then.
        const MapName checked = CheckMapName(name);
        if (!checked.refusal.empty() || !InsideFolder(FolderPath(), checked.relative))
        {
            FileFailed(
                ERROR_DOWNLOAD, Orrin::Format("%s Version Download Fail.\nFile: %s,\nFrom: %s\nReason: %s",
                                    VersionFolder(), os::PrintableName(name), os::PrintableName(m_urlBase + name),
                                    "the file would land outside " + os::PrintableName(m_targetPath)));
            FileDone();
            continue;
        }
        Transfer transfer{md5, FolderPath() + checked.relative, FolderPath() + StageFolder + checked.relative};
        m_inFlight.emplace(name, transfer);
        // No file of the sync is larger than all of them together.
        const std::uint64_t sizeLimit =
            m_mapTotalSize > 0 ? static_cast<std::uint64_t>(m_mapTotalSize) : MaxContentFileBytes;
        m_downloader->createDownloadFileTask(m_urlBase + name, transfer.stagePath, name, sizeLimit);
    }
}

void DownloadMgr::OnFileSuccess(std::uint64_t sync, const cocos2d::network::DownloadTask& task)
{
    const std::string& name = task.identifier;
    auto found = m_inFlight.find(name);
    if (!m_isActive || sync != m_sync || found == m_inFlight.end())
    {
        std::string text = Orrin::Format("%s Version fileName different.\nFile: %s,\nFrom URL: %s", VersionFolder(),
            os::PrintableName(name), os::PrintableName(task.requestURL));
        Analytics("FILE_DIFFERENT", os::PrintableName(name), text);
        Files()->removeFile(task.storagePath);
        return;
    }
    Transfer transfer = found->second;
    m_inFlight.erase(found);

    if (!SameDigest(Orrin::CMD5Checksum::HashFile(transfer.stagePath), transfer.md5))
    {
        std::string text = Orrin::Format("%s Version MD5 different.\nFile: %s,\nFrom URL: %s", VersionFolder(),
            os::PrintableName(name), os::PrintableName(task.requestURL));
        Analytics("MD5_DIFFERENT_FAIL", os::PrintableName(name), text);
        FileFailed(ERROR_MD5_DIFFERENT, text);
        Files()->removeFile(transfer.stagePath);
        FileDone();
        DownloadNext();
        return;
    }

    if (name.find(".zip") != std::string::npos)
    {
        Extract(sync, name, transfer);
        DownloadNext();
        return;
    }

    // Through the folders as they are now, reached from the writable folder
    // without following links: one swapped for a link meanwhile takes nothing.
    const bool placed = Files()->createDirectory(fs::path(transfer.finalPath).parent_path().string()) &&
                        Files()->renameFile(transfer.stagePath, transfer.finalPath);
    if (!placed)
    {
        FileFailed(ERROR_DOWNLOAD, Orrin::Format("%s Version Download Fail.\nFile: %s,\nFrom: %s\nReason: %s",
                                       VersionFolder(), os::PrintableName(name), os::PrintableName(task.requestURL),
                                       "cannot move into place: " + os::WhyNotReached(errno)));
        Files()->removeFile(transfer.stagePath);
    }
    else
        ++m_placedCount;
    FileDone();
    DownloadNext();
}

void DownloadMgr::Extract(std::uint64_t sync, const std::string& name, const Transfer& transfer)
{
    // A file task, as the scripts' unzips are: the end of the run carries it
    // out, whoever holds the manager then, so the folder holds all of the
    // archive's files or none. Archives unpack side by side, each in its own
    // line of the queue. The result comes back to the main thread.
    std::string folder = FolderPath();
    std::string versionFolder = VersionFolder();
    std::weak_ptr<DownloadMgr> weak = weak_from_this();
    auto extractions = m_extractions;
    {
        std::lock_guard lock(extractions->mutex);
        ++extractions->running;
    }
    try
    {
        m_fileTasks->Submit("DownloadMgr::DoUnzip", "Selvane::DownloadMgr::onFileSuccess", transfer.stagePath,
            "the content sync's unzip \"" + os::PrintableName(folder + name) + "\"",
            [weak, extractions, sync, name, stage = transfer.stagePath, folder, versionFolder] {
                bool extracted = Files()->unzipFile(stage, folder);
                Files()->removeFile(stage);
                std::string text;
                if (!extracted)
                {
                    text = Orrin::Format("%s Version Unzip File Fail.\nFile:[%s]-(orfs)", versionFolder,
                        os::PrintableName(folder + name));
                    Analytics("UNZIP_FAIL", os::PrintableName(name), text);
                }
                cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread(
                    [weak, sync, extracted, text] {
                        if (auto self = weak.lock())
                            self->OnExtracted(sync, extracted, text);
                    });
                std::lock_guard lock(extractions->mutex);
                if (--extractions->running == 0 && !extractions->abandonedStage.empty())
                    Files()->removeDirectory(std::exchange(extractions->abandonedStage, {}));
            });
    }
    catch (const std::exception& error)
    {
        // The pool is shut down: the run is ending.
        {
            std::lock_guard lock(extractions->mutex);
            --extractions->running;
        }
        Files()->removeFile(transfer.stagePath);
        OnExtracted(sync, false,
            Orrin::Format(
                "%s Version Unzip File Fail.\nFile:[%s]-(orfs)", versionFolder, os::PrintableName(folder + name)) +
                ": " + error.what());
    }
}

void DownloadMgr::OnExtracted(std::uint64_t sync, bool extracted, const std::string& text)
{
    if (!m_isActive || sync != m_sync)
        return;
    if (extracted)
        ++m_placedCount;
    else
        FileFailed(ERROR_UNZIP, text);
    FileDone();
}

void DownloadMgr::OnTaskError(
    std::uint64_t sync, const cocos2d::network::DownloadTask& task, const std::string& errorText)
{
    const std::string& name = task.identifier;
    auto found = m_inFlight.find(name);
    if (!m_isActive || sync != m_sync || found == m_inFlight.end())
        return;
    m_inFlight.erase(found);
    std::string text = Orrin::Format("%s Version Download Fail.\nFile: %s,\nFrom: %s\nReason: %s", VersionFolder(),
        os::PrintableName(name), os::PrintableName(task.requestURL + " " + name + "?version="),
        os::PrintableName(errorText));
    Analytics("DOWNLOAD_FAIL", os::PrintableName(name), text);
    FileFailed(ERROR_DOWNLOAD, text);
    FileDone();
    DownloadNext();
}

void DownloadMgr::OnTaskProgress(std::uint64_t sync, const cocos2d::network::DownloadTask& task,
    std::int64_t totalReceived, std::int64_t totalExpected)
{
    if (!m_trackProgress || !m_isActive || sync != m_sync)
        return;
    m_progressBytes[task.requestURL] = static_cast<double>(totalReceived);
    double sum = 0;
    for (const auto& [url, bytes] : m_progressBytes)
        sum += bytes;
    if (m_totalSize == 0)
        m_totalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(totalExpected));
    // Without a total the percent stays where it is; a total that the
    // transfers outgrow does not carry it past 100.
    if (m_totalSize > 0)
        m_percent = static_cast<float>(std::min(100.0, sum * 100.0 / m_totalSize));
}

void DownloadMgr::FileDone()
{
    ++m_doneCount;
    if (m_doneCount >= m_startedCount)
        Finish();
    else if (m_failedCount >= MaxFailedFiles)
    {
        // The files still to come are not fetched, those on their way are
        // abandoned; what was placed stays. Extractions still running finish
        // their own archives.
        Fail(m_firstErrorType, m_firstErrorText);
    }
}

void DownloadMgr::FileFailed(ErrorType type, const std::string& text)
{
    ++m_failedCount;
    RecordError(type, text);
}

void DownloadMgr::RecordError(ErrorType type, const std::string& text)
{
    if (m_firstErrorType != ERROR_NONE)
        return;
    m_firstErrorType = type;
    m_firstErrorText = text;
}

void DownloadMgr::ClearFirstError()
{
    m_firstErrorType = ERROR_NONE;
    m_firstErrorText.clear();
}

void DownloadMgr::Fail(ErrorType type, const std::string& text)
{
    OwnerCallback callback = std::move(m_ownerCallback);
    m_ownerCallback = nullptr;
    if (callback)
        callback(type, text);
    Reset();
}

void DownloadMgr::Finish()
{
    // Every file of the sync has ended here. What it placed is on disk for
    // good before the sync succeeds, on which the owner records the content
    // as complete: one flush of the file system, on the pool, for all the
    // files the transfers wrote without one.
    if (m_placedCount == 0)
    {
        Finished();
        return;
    }
    std::weak_ptr<DownloadMgr> weak = weak_from_this();
    const std::uint64_t sync = m_sync;
    Orrin::ThreadPool::SubmitWork(
        "DownloadMgr::SyncFolder", "Selvane::DownloadMgr::Finish", [weak, sync, folder = FolderPath()] {
            const bool durable = SyncFileSystem(folder);
            cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread([weak, sync, durable] {
                if (auto self = weak.lock())
                    self->OnFolderSynced(sync, durable);
            });
        });
}

void DownloadMgr::OnFolderSynced(std::uint64_t sync, bool durable)
{
    if (!m_isActive || sync != m_sync)
        return;
    if (!durable)
    {
        // not complete: the owner fetches the files again
        RecordError(ERROR_DOWNLOAD, Orrin::Format("%s Version Download Fail.\nFile: %s,\nReason: %s", VersionFolder(),
                                        os::PrintableName(m_targetPath), "cannot flush the downloads to disk"));
    }
    Finished();
}

void DownloadMgr::Finished()
{
    // Left behind, it costs only room: each sync writes its files anew.
    const std::string stage = FolderPath() + StageFolder;
    if (!Files()->removeDirectory(stage))
        Orrin::Trace::WriteWarning(
            "DownloadMgr: cannot remove %s: %s", os::PrintableName(stage), os::WhyNotReached(errno));
    if (m_firstErrorType != ERROR_NONE)
    {
        Fail(m_firstErrorType, m_firstErrorText);
        return;
    }
    std::string remotePath = RemoteMapPath();
    VersionDocument remote;
    if (!remote.LoadFile(remotePath))
    {
        std::string text = Orrin::Format("%s Version Parse Fail.\nFile:[%s],\nReason:[%s]-(caf)", VersionFolder(),
            os::PrintableName(remotePath), remote.GetErrorText());
        m_upToDate = 0;
        Analytics("VERSION_PARSE_FAIL", os::PrintableName(remotePath), text);
        Fail(ERROR_VERSION_PARSE, text);
        return;
    }
    Reset();
}

void DownloadMgr::Reset()
{
    ++m_sync;
    m_startedCount = 0;
    m_doneCount = 0;
    m_failedCount = 0;
    m_totalCount = 0;
    m_totalSize = 0;
    m_ownerCallback = nullptr;
    m_progressBytes.clear();
    if (!m_inFlight.empty())
    {
        // Abandoned transfers end with their downloader, which may be the one
        // calling here: it goes at the next reset.
        m_retiredDownloader = m_downloader;
        NewDownloader();
    }
    else
        m_retiredDownloader.reset();
    m_inFlight.clear();
    m_placedCount = 0;
    m_isActive = false;
    m_firstErrorType = ERROR_NONE;
    m_firstErrorText.clear();
    m_isDiff = false;
}

int DownloadMgr::GetRunningExtractions() const
{
    std::lock_guard lock(m_extractions->mutex);
    return m_extractions->running;
}
}
