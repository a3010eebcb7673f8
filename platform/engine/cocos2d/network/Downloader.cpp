/*
 * Runs file downloads on a TransferThread worker and carries their outcomes back to the main
 * thread. createDownloadFileTask checks the inputs, opens a ReplacingFile beside the storage path,
 * installs the write and progress callbacks through TransferBounds, and queues the curl handle.
 * The completion callback runs on the worker: it commits or discards the file, then, unless the
 * task was aborted, posts one success or error step. Every step goes through Post, which keeps
 * only a weak pointer to Shared, so steps that run after the destructor has reset m_shared do
 * nothing. Progress is coalesced to at most one waiting report per transfer.
 */
#include "cocos2d/network/Downloader.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/network/TransferThread.h"

#include "os/ReplacingFile.h"
#include "os/SafePath.h"

#include <atomic>

namespace cocos2d::network
{
// What the posted main-thread steps reach; gone with the downloader.
struct Downloader::Shared
{
    // Steps reach the downloader only through a locked weak pointer to Shared, which the
    // destructor drops first.
    Downloader* owner;
};

namespace
{
struct FileTransfer : std::enable_shared_from_this<FileTransfer>
{
    explicit FileTransfer(transfer::TransferLimits limits, transfer::TransferClock clock)
        : bounds(limits, std::move(clock))
    {}

    std::shared_ptr<DownloadTask> task;
    std::weak_ptr<Downloader::Shared> shared;
    std::unique_ptr<os::ReplacingFile> file;
    transfer::TransferBounds bounds;
    // received and expected are written on the worker and read by the main-thread report.
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> expected{0};
    // Stays true while a progress report waits in the main-thread queue.
    std::atomic<bool> progressPosted{false};
    std::int64_t reported = 0; // main thread only
};

// Runs the step on the main thread while the downloader still exists.
void Post(const std::weak_ptr<Downloader::Shared>& shared, std::function<void(Downloader&)> step)
{
    Director::getInstance()->getScheduler()->performFunctionInCocosThread([shared, step = std::move(step)] {
        // A step whose downloader is gone is dropped without running.
        if (auto alive = shared.lock())
            step(*alive->owner);
    });
}

void PostError(const std::weak_ptr<Downloader::Shared>& shared, std::shared_ptr<DownloadTask> task, int code,
    int internalCode, std::string text)
{
    Post(shared, [task, code, internalCode, text](Downloader& downloader) {
        if (auto callback = downloader.onTaskError)
            callback(*task, code, internalCode, text);
    });
}

void Progress(FileTransfer* transfer, std::int64_t total, std::int64_t received)
{
    transfer->expected = total;
    // Nothing is posted when the count is unchanged since the last call, or when a report already
    // waits.
    if (transfer->received.exchange(received) == received || transfer->progressPosted.exchange(true))
        return;
    // One report waits in the main-thread queue at a time; it reads the latest counts.
    Post(transfer->shared, [self = transfer->shared_from_this()](Downloader& downloader) {
        // The flag is cleared before the count is read, so bytes that arrive after the read post a
        // new report instead of being missed.
        self->progressPosted = false;
        std::int64_t now = self->received;
        // The step is the growth since the last delivered report. For example, reported 1000 and
        // now 4096 give a step of 3096.
        std::int64_t step = now - self->reported;
        self->reported = now;
        if (auto callback = downloader.onTaskProgress)
            callback(*self->task, step, now, self->expected);
    });
}
}

Downloader::Downloader() : Downloader(DownloaderHints())
{}

Downloader::Downloader(const DownloaderHints& hints)
    : m_hints(hints), m_shared(std::make_shared<Shared>(Shared{this})),
      m_transfers(std::make_unique<TransferThread>("Downloader", hints.countOfMaxProcessingTasks))
{}

Downloader::~Downloader()
{
    m_shared.reset();    // no step reaches the callbacks any more
    m_transfers.reset(); // unfinished tasks end and remove their temporary files
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(
    const std::string& srcUrl, const std::string& storagePath, const std::string& identifier, std::uint64_t maxFileSize)
{
    auto task = std::make_shared<DownloadTask>(DownloadTask{identifier, srcUrl, storagePath});
    // Even invalid input is reported through the error callback in a later frame, and the task is
    // still returned.
    if (srcUrl.empty() || storagePath.empty())
    {
        PostError(m_shared, task, DownloadTask::ERROR_INVALID_PARAMS, 0, "no address or no storage path");
        return task;
    }
    // The smaller non-zero limit wins. Hints 100 MB with a task limit of 10 MB give 10 MB; hints 0
    // with 10 MB give 10 MB; a task limit of 0 keeps the hints' limit.
    std::uint64_t sizeLimit = m_hints.maxFileSize;
    if (maxFileSize > 0 && (sizeLimit == 0 || maxFileSize < sizeLimit))
        sizeLimit = maxFileSize;
    auto transfer = std::make_shared<FileTransfer>(
        transfer::TransferLimits{sizeLimit, std::chrono::seconds(m_hints.deadlineInSeconds)}, m_hints.clock);
    transfer->task = task;
    transfer->shared = m_shared;
    // Its folder is reached, and made, now; the file is placed in that folder
    // only while it is still where it was reached.
    int error = 0;
    transfer->file = FileUtils::getInstance()->replaceFile(storagePath, error, true, m_hints.tempFileNameSuffix);
    if (!transfer->file)
    {
        PostError(m_shared, task, DownloadTask::ERROR_FILE_OP_FAILED, error,
            "cannot create a file beside \"" + os::PrintableName(storagePath) + "\": " + os::WhyNotReached(error));
        return task;
    }

    CURL* handle = TransferThread::newHandle(srcUrl);
    auto timeout = static_cast<long>(m_hints.timeoutInSeconds);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
    // A transfer slower than 1 byte per second for the whole timeout, that is, one receiving
    // nothing, is ended.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeout);
    // The bounds' callbacks hold a raw pointer so the transfer does not own itself through its own
    // bounds; the completion callback below holds the shared pointer.
    FileTransfer* raw = transfer.get();
    transfer->bounds.Install(
        handle,
        // A short count makes the transfer fail with a write error.
        [raw](const char* data, std::size_t size) { return raw->file->Append(data, size); },
        [raw](std::uint64_t expected, std::uint64_t received) {
            Progress(raw, static_cast<std::int64_t>(expected), static_cast<std::int64_t>(received));
            // Returning true lets the transfer go on.
            return true;
        });

    m_transfers->add(handle, [transfer, durable = m_hints.syncEachFile](CURL* handle, CURLcode result, bool aborted) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // A body counts as arrived only with curl success and a 2xx status.
        const bool arrived = !aborted && result == CURLE_OK && status >= 200 && status <= 299;
        // The file is in place or its temporary removed before the outcome is
        // posted: a callback may remove the storage folder at once.
        const bool committed = arrived && transfer->file->Commit(durable);
        // The file's error is read before the file is released, because the reports below need it.
        const int fileError = transfer->file->Error();
        transfer->file.reset();
        // An aborted task posts nothing, and its file was released above without a commit.
        if (aborted)
            return;
        const auto& task = transfer->task;
        if (result != CURLE_OK)
        {
            using Stop = transfer::TransferBounds::Stop;
            // A write error with no bound stopping the transfer means the file append failed, so
            // the system error is reported. Otherwise a bound such as the size limit or the
            // deadline ended it, and Failure describes the stop with the curl code.
            bool fileFailed = result == CURLE_WRITE_ERROR && transfer->bounds.StoppedBy() == Stop::None;
            PostError(transfer->shared, task,
                fileFailed ? DownloadTask::ERROR_FILE_OP_FAILED : DownloadTask::ERROR_IMPL_INTERNAL,
                fileFailed ? fileError : result, transfer->bounds.Failure(result));
        }
        else if (!arrived)
            PostError(transfer->shared, task, DownloadTask::ERROR_IMPL_INTERNAL, static_cast<int>(status),
                "HTTP status " + std::to_string(status));
        else if (!committed)
            PostError(transfer->shared, task, DownloadTask::ERROR_FILE_OP_FAILED, fileError,
                "cannot move the download into \"" + os::PrintableName(task->storagePath) +
                    "\": " + os::WhyNotReached(fileError));
        else
            Post(transfer->shared, [task](Downloader& downloader) {
                if (auto callback = downloader.onFileTaskSuccess)
                    callback(*task);
            });
    });
    // The returned task is also the one passed to every callback for this download.
    return task;
}
}
