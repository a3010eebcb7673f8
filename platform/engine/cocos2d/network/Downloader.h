#pragma once

#include "os/RunPieces.h"
#include "transfer/TransferBounds.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cocos2d::network
{
class TransferThread;

struct DownloaderHints
{
    // Tasks transferred at the same time; later tasks wait their turn.
    std::uint32_t countOfMaxProcessingTasks = 6;
    // A task fails when it cannot connect, or receives nothing, for this long.
    std::uint32_t timeoutInSeconds = 45;
    // A task fails when it has not finished after this long, however it goes
    // (0: never). Two hours bring some 700 MB even at 100 KB/s.
    std::uint32_t deadlineInSeconds = 2 * 60 * 60;
    // The largest file a task takes (0: no limit); a task may ask for less.
    // An answer announcing more is refused at once, one growing past it is
    // ended there, and the task fails without touching its storage path.
    std::uint64_t maxFileSize = 0;
    // The clock deadlines run on (the steady clock when empty).
    transfer::TransferClock clock;
    // Ends the name of the file a task writes before it is renamed into place
    // (a write's piece, which the start-up clean-up knows).
    std::string tempFileNameSuffix{os::kWritePieceSuffix};
    // Each file is flushed to disk before it is renamed into place; a caller
    // that makes its files durable itself, once for many, turns this off.
    bool syncEachFile = true;
};

class DownloadTask
{
public:
    static constexpr int ERROR_NO_ERROR = 0;
    static constexpr int ERROR_INVALID_PARAMS = -1;
    static constexpr int ERROR_FILE_OP_FAILED = -2;
    static constexpr int ERROR_IMPL_INTERNAL = -3;

    std::string identifier;
    std::string requestURL;
    std::string storagePath;
};

// Downloads files on a worker thread. A task writes a temporary file beside
// its storage path and renames it into place only when the whole body arrived
// with a 2xx status, so a failed task leaves an existing file whole. The
// callbacks run on the main thread, in a later frame, and never after the
// downloader is destroyed; by then the task's temporary file is gone.
class Downloader
{
public:
    Downloader();
    explicit Downloader(const DownloaderHints& hints);
    ~Downloader();

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    std::function<void(const DownloadTask& task)> onFileTaskSuccess;
    // Bytes since the last report, bytes so far, and the announced size (0 while unknown).
    std::function<void(const DownloadTask& task, std::int64_t bytesReceived, std::int64_t totalBytesReceived,
        std::int64_t totalBytesExpected)>
        onTaskProgress;
    // errorCode is one of DownloadTask's codes; errorCodeInternal the transfer
    // library's code, the HTTP status for an answer outside 2xx, or for
    // ERROR_FILE_OP_FAILED the system's error number of the file write.
    std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal, const std::string& errorStr)>
        onTaskError;

    // Starts a task; its storage folder is created when missing. A storage
    // path in the writable folder is written as FileUtils::replaceFile writes
    // it: its folder reached and made now without following links, and the
    // file placed there only while that folder is still where it was reached.
    // maxFileSize limits this task's file below the hints' limit (0: the
    // hints' limit).
    std::shared_ptr<const DownloadTask> createDownloadFileTask(const std::string& srcUrl,
        const std::string& storagePath, const std::string& identifier = "", std::uint64_t maxFileSize = 0);

    struct Shared;

private:
    DownloaderHints m_hints;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<TransferThread> m_transfers;
};
}
