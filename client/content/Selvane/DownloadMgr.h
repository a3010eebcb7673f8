#pragma once

#include "Selvane/RunDownloads.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cocos2d::network
{
class Downloader;
class DownloadTask;
class HttpResponse;
}

namespace Selvane
{
class FileTaskQueue;

// Keeps one content folder under the writable folder in step with a content
// server. The server publishes a version map (the folder's files, each with
// its MD5 text); the manager fetches it, compares it with the folder's local
// map, downloads every new or changed file (three at a time), checks each
// against its MD5 text, and moves it into place or, for an archive, extracts
// it on the shared thread pool. The local map is only ever made (the
// package's copy, or an empty one), never rewritten: bringing it up to date
// after a sync is the scripts' part, and until they do a check finds the
// same files to fetch.
//
// The owner drives it in two phases per folder, the check (Start) and the
// download (Download), and polls IsActive, GetUpToDate, GetTotalCount and
// GetPercent between frames. Success is the active flag dropping without a
// failure call; a failure calls the owner's callback once, with an error type
// and a text, and resets the manager.
//
// Main thread only: the request queue and the engine downloader call back on
// the main thread, and extractions hand their results back to it, so the
// owner's callback always runs there. Every path of a sync ends: each started
// file counts as done once, after its transfer failed, its check failed, or it
// was moved into place or extracted; once MaxFailedFiles of them failed, the
// sync gives up on the rest.
//
// Archives are extracted on the framework's file task queue, so the end of
// the run carries out an extraction under way, as it does the scripts'
// unzips, and the folder holds all of an archive's files or none. The
// manager's downloads end with the run (RunDownloads), whoever still holds
// it, and the folder it stages its downloads in goes with them.
class DownloadMgr : public std::enable_shared_from_this<DownloadMgr>
{
public:
    enum ErrorType : std::int32_t
    {
        ERROR_NONE = 0,
        ERROR_VERSION_REQUEST = 1, // the owner's own checks
        ERROR_VERSION_DIFFERENT = 2,
        ERROR_PLATFORM_STATUS = 3,
        ERROR_VERSION_DOWNLOAD = 4, // the remote map could not be fetched
        ERROR_VERSION_PARSE = 5,    // the remote map cannot be read, or names a file outside the folder
        ERROR_LOCAL_VERSION = 7,    // the local map cannot be read
        ERROR_MD5_DIFFERENT = 8,
        // a transfer failed, a downloaded file could not be moved into place,
        // or the folder is not one below the writable folder
        ERROR_DOWNLOAD = 9,
        ERROR_UNZIP = 10,
    };

    using OwnerCallback = std::function<void(ErrorType type, const std::string& text)>;

    static constexpr const char* LocalMapFile = "/LocalVersionV2.json";
    static constexpr const char* RemoteMapFile = "/VersionV2.json";
    static constexpr const char* RemoteDiffMapFile = "/VersionV2Diff.json";
    // Transfers in flight at a time.
    static constexpr std::size_t MaxTransfers = 3;
    // Files handed to the downloader at a time: MaxTransfers of them transfer,
    // the rest wait there, so that the downloader follows an ended transfer
    // with the next at once instead of waiting for the main thread's frame.
    static constexpr std::size_t QueuedFiles = 4 * MaxTransfers;
    // Files of one sync that may fail before it gives up on the rest. Any
    // failure fails the sync, and the owner fetches the folder again; so many
    // show the server or the way to it at fault, and the rest would only fail
    // alike, a request each.
    static constexpr std::size_t MaxFailedFiles = 8;

    DownloadMgr();
    ~DownloadMgr();
    DownloadMgr(const DownloadMgr&) = delete;
    DownloadMgr& operator=(const DownloadMgr&) = delete;

    // The check: fetches the server's map (urlBase + versionFileName) unless a
    // stored full map may be used, and compares it with the local one.
    // Afterwards GetUpToDate is 1 (nothing to download) or 0.
    void Start(const std::string& urlBase, const std::string& folder, bool trackProgress, OwnerCallback ownerCallback,
        const std::string& versionFileName);
    // The download: compares the stored maps again and fetches what differs.
    void Download(
        const std::string& urlBase, const std::string& folder, bool trackProgress, OwnerCallback ownerCallback);
    // Ends the current sync: transfers still running are abandoned, late
    // answers and extractions of it are ignored. The check result and the
    // percent keep their values.
    void Reset();

    bool IsActive() const { return m_isActive; }
    // -1 not known yet, 0 files must be downloaded, 1 nothing to download.
    std::int32_t GetUpToDate() const { return m_upToDate; }
    void SetUpToDate(std::int32_t value) { m_upToDate = value; }
    // Files to download in this sync; 0 unless progress is tracked.
    std::int32_t GetTotalCount() const { return m_totalCount; }
    float GetPercent() const { return m_percent; }
    ErrorType GetFirstErrorType() const { return m_firstErrorType; }
    const std::string& GetFirstErrorText() const { return m_firstErrorText; }
    void ClearFirstError();

    // The files of the current sync so far. The owner's failure callback may
    // read them: the sync resets after it.
    struct FileCounts
    {
        std::size_t started = 0; // every file the sync fetches
        std::size_t ended = 0;   // of them, those that failed or were placed
        std::size_t failed = 0;
    };
    FileCounts GetFileCounts() const { return {m_startedCount, m_doneCount, m_failedCount}; }

    // Extractions queued or running, of this sync or of an abandoned one.
    int GetRunningExtractions() const;

    // Whether the map's file name holds two or more "_<number>" parts, which
    // marks a difference map ("VersionV2_3_4.json").
    static bool HasTwoVersionNumbers(const std::string& name);

    struct Extractions;

private:
    struct Transfer
    {
        std::string md5;
        std::string finalPath; // where the file goes
        std::string stagePath; // where it is downloaded and checked first
    };

    void OnVersionResponse(std::uint64_t sync, cocos2d::network::HttpResponse* response);
    bool CompareVersions();
    void DownloadNext();
    void OnFileSuccess(std::uint64_t sync, const cocos2d::network::DownloadTask& task);
    void OnTaskError(std::uint64_t sync, const cocos2d::network::DownloadTask& task, const std::string& errorText);
    void OnTaskProgress(std::uint64_t sync, const cocos2d::network::DownloadTask& task, std::int64_t totalReceived,
        std::int64_t totalExpected);
    void Extract(std::uint64_t sync, const std::string& name, const Transfer& transfer);
    void OnExtracted(std::uint64_t sync, bool extracted, const std::string& text);
    // One started file has ended; ends the sync after the last one, or gives
    // up once too many failed.
    void FileDone();
    // A started file failed: the first failure is the one the owner hears of.
    void FileFailed(ErrorType type, const std::string& text);
    void RecordError(ErrorType type, const std::string& text);
    // Reports a failure to the owner and resets.
    void Fail(ErrorType type, const std::string& text);
    // Every file has ended: makes what was placed durable, then ends the sync.
    void Finish();
    void OnFolderSynced(std::uint64_t sync, bool durable);
    void Finished();
    void NewDownloader();
    // The end of the run, or of the manager: transfers end, their partial
    // files removed, and the staging folder goes once no extraction needs it.
    void EndWithTheRun();

    // Takes the owner's folder as the sync's target; a folder that is not one
    // below the writable folder fails the sync (ERROR_DOWNLOAD) and is false.
    bool TakeFolder(const std::string& folder);
    std::string RemoteMapPath() const;
    std::string FolderPath() const; // the content folder, ending in "/"

    bool m_trackProgress = false;
    std::string m_urlBase;
    std::string m_folder;
    std::string m_targetPath;
    OwnerCallback m_ownerCallback;
    std::int32_t m_totalCount = 0;
    bool m_isActive = false;
    std::int32_t m_upToDate = -1;
    float m_percent = 0;
    std::int32_t m_totalSize = 0;
    // The remote map's own "totalSize" (0 when it gives none): no file of the
    // sync is taken past it. m_totalSize may take a server's announcement instead.
    std::int32_t m_mapTotalSize = 0;
    bool m_isDiff = false;
    std::map<std::string, std::string> m_pending;
    std::map<std::string, std::string> m_unchanged;
    std::map<std::string, Transfer> m_inFlight;
    std::map<std::string, double> m_progressBytes;
    // Files of this sync: started, and ended (moved into place, extracted or failed).
    std::size_t m_startedCount = 0;
    std::size_t m_doneCount = 0;
    std::size_t m_failedCount = 0;
    // Files this sync moved into place or extracted.
    std::size_t m_placedCount = 0;
    ErrorType m_firstErrorType = ERROR_NONE;
    std::string m_firstErrorText;
    // Each sync has its own number; answers of an earlier one are ignored.
    std::uint64_t m_sync = 0;
    // None once the run has ended.
    std::shared_ptr<cocos2d::network::Downloader> m_downloader;
    // Replaced by a reset while transfers ran; kept until the next reset,
    // since the reset may run inside one of its callbacks.
    std::shared_ptr<cocos2d::network::Downloader> m_retiredDownloader;
    std::shared_ptr<Extractions> m_extractions;
    const std::shared_ptr<FileTaskQueue> m_fileTasks;
    RunDownloads::Registration m_endsWithTheRun;
};
}
