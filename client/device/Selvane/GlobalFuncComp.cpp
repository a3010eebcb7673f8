/*
 * Serves scripts' asynchronous downloads, archive unpacking and file writes, along with a picture
 * save and small text helpers. DownloadAsync checks the request table, confines its save path to
 * the writable folder and records the request in a pending map keyed by the address, which is also
 * the downloader task's identifier. The downloader's success, error and progress callbacks run on
 * the main thread, look that key up and call the requests' completion and progress fields.
 * Unpacking and writing resolve their target first, run on the shared file-task queue's pool
 * thread and post the result back to the main thread for the script callback. When the run ends,
 * EndDownloads drops the downloader and every pending request.
 */
#include "Selvane/GlobalFuncComp.h"

#include "Selvane/Baal.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FileTaskQueue.h"
#include "Selvane/FileManager.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Base64.h"
#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/network/Downloader.h"
#include "os/RunPieces.h"
#include "os/SafePath.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <strings.h>
#include <utility>

namespace Selvane
{
namespace
{
// Filled in with the printable identifier and address when a callback's identifier has no pending
// entry.
constexpr const char* InvalidIdentifierFormat = "DownloadAsync.onFileTaskSuccess, but invalid identifier: %s, url: %s";

bool IsWebAddress(const std::string& url)
{
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// Calls a script function in protected mode; its error goes to the error sink
// so that the caller's remaining steps still run.
template <class... Args>
void CallScript(const luabridge::LuaRef& function, const Args&... args)
{
    // A missing field or one that is not a function is skipped without an error.
    if (!function.isFunction())
        return;
    try
    {
        // Anything thrown as std::exception, including a failing script, is reported here instead
        // of breaking the caller's loop over requests.
        function(args...);
    }
    catch (const std::exception& error)
    {
        DebugComp::SendError(error.what());
    }
}

luabridge::LuaRef Field(const luabridge::LuaRef& table, const char* key)
{
    try
    {
        // Indexing may run an __index metamethod, which can throw.
        return table[key];
    }
    catch (const luabridge::LuaException& error)
    {
        // an __index metamethod that fails: taken as a missing field
        DebugComp::SendError(error.what());
        // A nil reference in the table's own state.
        return luabridge::LuaRef(table.state());
    }
}

bool Unzip(const std::string& archivePath, const std::string& folder)
{
    // Called on the pool thread when it comes from SubmitFileWork; the engine's result is passed
    // straight through.
    return cocos2d::FileUtils::getInstance()->unzipFile(archivePath, folder);
}

bool WriteText(const std::string& path, const std::string& content)
{
    // The engine takes the content first and the path second, the reverse of this helper's order.
    return cocos2d::FileUtils::getInstance()->writeStringToFile(content, path);
}

// A folder under the writable folder, or the writable folder itself by any
// of its spellings (its path with or without a "/", "." as "./sub" names a
// folder in it, "./.", ".//", "<writable>/."); empty when refused, which the
// caller's warning tells.
std::string ConfinedFolder(const std::string& folder, std::string_view caller)
{
    std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    std::string_view rest(folder);
    // The second test admits the writable path spelled without its trailing slash. With writable
    // "/w/", "/w" leaves nothing after the prefix and returns the folder, "/w//" strips down to
    // nothing, and "/w/sub" leaves "sub".
    if (folder.starts_with(writable) || folder + "/" == writable)
    {
        rest.remove_prefix(std::min(writable.size(), rest.size()));
        while (rest.starts_with('/') || rest.starts_with('\\'))
            rest.remove_prefix(1);
        if (rest.empty())
            return writable;
    }
    // Relative spellings such as "." are matched here, before ConfinedWritablePath, which refuses
    // the folder itself.
    if (os::NamesTheFolderItself(rest))
        return writable;
    // An empty string marks a refusal; ConfinedWritablePath traces the warning.
    return ConfinedWritablePath(folder, caller).value_or(std::string());
}

void RunOnMainThread(std::function<void()> step)
{
    cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread(std::move(step));
}
}

GlobalFuncComp::GlobalFuncComp() : m_fileTasks(Baal::GetInstance()->GetFileTasks())
{
    cocos2d::network::DownloaderHints hints;
    // The concurrent task count, the timeout and the file size limit come from the class
    // constants.
    hints.countOfMaxProcessingTasks = MaxDownloads;
    hints.timeoutInSeconds = DownloadTimeoutSeconds;
    hints.maxFileSize = MaxDownloadBytes;
    // Partial downloads are written under the shared piece suffix from os.
    hints.tempFileNameSuffix = std::string(os::kWritePieceSuffix);
    m_downloader = std::make_shared<cocos2d::network::Downloader>(hints);
    // The downloader calls these on the main thread and never after it is
    // gone; it goes with the component.
    m_downloader->onFileTaskSuccess = [this](const cocos2d::network::DownloadTask& task) { OnDownloadSuccess(task); };
    m_downloader->onTaskError = [this](const cocos2d::network::DownloadTask& task, int errorCode, int /*internalCode*/,
                                    const std::string& errorText) { OnDownloadError(task, errorCode, errorText); };
    m_downloader->onTaskProgress = [this](const cocos2d::network::DownloadTask& task, std::int64_t /*step*/,
                                       std::int64_t received,
                                       std::int64_t expected) { OnDownloadProgress(task, received, expected); };
    // The registration handle is held for the component's lifetime, and the destructor resets it
    // before anything else.
    m_endsWithTheRun = RunDownloads::Register([this] { EndDownloads(); });
}

GlobalFuncComp::~GlobalFuncComp()
{
    m_endsWithTheRun.reset();
    // The downloader first, so that no callback reaches the requests below.
    m_downloader.reset();
}

void GlobalFuncComp::EndDownloads()
{
    // From here on, DownloadAsync refuses with the run-has-ended error. Pending requests are
    // dropped with no callback.
    m_downloader.reset();
    m_pendingDownloads.clear();
}

void GlobalFuncComp::Register()
{
    RegisterLua(GetEngineLuaState());
}

void GlobalFuncComp::DownloadAsync(luabridge::LuaRef request)
{
    // Each check below reports to the error sink and returns without calling any script callback.
    if (!request.isTable())
    {
        DebugComp::SendError("DownloadAsync failed: request is not table");
        return;
    }
    luabridge::LuaRef savePath = Field(request, KeySavePath);
    if (!savePath.isString())
    {
        DebugComp::SendError("DownloadAsync failed: savePath is not string");
        return;
    }
    luabridge::LuaRef urlValue = Field(request, KeyUrl);
    if (!urlValue.isString())
    {
        DebugComp::SendError("DownloadAsync failed: url is not string");
        return;
    }
    const std::string url = urlValue.cast<std::string>();
    if (!IsWebAddress(url))
    {
        DebugComp::SendError("DownloadAsync failed: url is not http or https, url: " + os::PrintableName(url));
        return;
    }
    const std::string givenPath = savePath.cast<std::string>();
    // A full or a relative path is accepted if it stays below the writable folder. The resolved
    // full path is what gets compared and downloaded to.
    auto target = ConfinedWritablePath(givenPath);
    if (!target)
    {
        DebugComp::SendError("DownloadAsync failed: savePath is outside the writable folder: " +
                             os::PrintableName(givenPath) + ", url: " + os::PrintableName(url));
        return;
    }

    if (!m_downloader)
    {
        DebugComp::SendError("DownloadAsync failed: the run has ended, url: " + os::PrintableName(url));
        return;
    }

    // One transfer per address. A repeat with the same resolved file joins the pending requests,
    // and each of them will get the callbacks; a different file is refused.
    if (auto pending = m_pendingDownloads.find(url); pending != m_pendingDownloads.end())
    {
        if (pending->second.savePath != *target)
        {
            DebugComp::SendError("DownloadAsync failed: url is already downloading into another file: " +
                                 os::PrintableName(pending->second.savePath) + ", url: " + os::PrintableName(url));
            return;
        }
        pending->second.requests.push_back(std::move(request));
        return;
    }
    // Two addresses may not write the same file either; this linear scan compares resolved paths.
    for (const auto& [otherUrl, other] : m_pendingDownloads)
    {
        if (other.savePath == *target)
        {
            DebugComp::SendError("DownloadAsync failed: savePath is being downloaded from " +
                                 os::PrintableName(otherUrl) + ": " + os::PrintableName(*target) +
                                 ", url: " + os::PrintableName(url));
            return;
        }
    }

    // Recorded before the task starts, so the callbacks can find it.
    m_pendingDownloads[url] = PendingDownload{*target, {std::move(request)}};
    // The address doubles as the task identifier that the callbacks look up.
    m_downloader->createDownloadFileTask(url, *target, url);
}

std::vector<std::string> GlobalFuncComp::GetPendingDownloads() const
{
    std::vector<std::string> urls;
    // Addresses only, in the map's iteration order.
    for (const auto& entry : m_pendingDownloads)
        urls.push_back(entry.first);
    return urls;
}

void GlobalFuncComp::OnDownloadSuccess(const cocos2d::network::DownloadTask& task)
{
    // Looked up by identifier, which DownloadAsync set to the address.
    auto found = m_pendingDownloads.find(task.identifier);
    if (found == m_pendingDownloads.end())
    {
        ReportInvalidIdentifier(task);
        return;
    }
    // Out of the map before any script runs, so that a callback may ask for the
    // same address again.
    PendingDownload done = std::move(found->second);
    m_pendingDownloads.erase(found);
    // Each joined request gets completion with true, then progress with true at 1.0, in the order
    // the requests arrived.
    for (const auto& request : done.requests)
    {
        CallScript(Field(request, KeyOnComplete), true);
        CallScript(Field(request, KeyOnProgress), true, 1.0f);
    }
}

void GlobalFuncComp::OnDownloadError(
    const cocos2d::network::DownloadTask& task, int errorCode, const std::string& errorText)
{
    // The transfer's own words may quote the address's host.
    DebugComp::SendError(Orrin::Format("DownloadAsync failed: (%s)%d, url: %s", os::PrintableName(errorText), errorCode,
        os::PrintableName(task.requestURL)));
    // The error is reported even when the identifier is unknown; the failed lookup then adds its
    // own line.
    auto found = m_pendingDownloads.find(task.identifier);
    if (found == m_pendingDownloads.end())
    {
        ReportInvalidIdentifier(task);
        return;
    }
    PendingDownload failed = std::move(found->second);
    m_pendingDownloads.erase(found);
    // A failure sends only the completion call with false; no progress call is made.
    for (const auto& request : failed.requests)
        CallScript(Field(request, KeyOnComplete), false);
}

void GlobalFuncComp::OnDownloadProgress(
    const cocos2d::network::DownloadTask& task, std::int64_t received, std::int64_t expected)
{
    auto found = m_pendingDownloads.find(task.identifier);
    if (found == m_pendingDownloads.end())
    {
        ReportInvalidIdentifier(task);
        return;
    }
    // A body of unknown size has no share to tell.
    if (expected <= 0)
        return;
    // For example, 250 of 1000 bytes gives 0.25. It is passed after false, whereas success passes
    // true with 1.0.
    float progress = static_cast<float>(received) / static_cast<float>(expected);
    // Copies: a callback may start or join downloads meanwhile.
    std::vector<luabridge::LuaRef> requests = found->second.requests;
    for (const auto& request : requests)
        CallScript(Field(request, KeyOnProgress), false, progress);
}

void GlobalFuncComp::ReportInvalidIdentifier(const cocos2d::network::DownloadTask& task)
{
    DebugComp::SendError(
        Orrin::Format(InvalidIdentifierFormat, os::PrintableName(task.identifier), os::PrintableName(task.requestURL)));
}

void GlobalFuncComp::UnzipAsync(const std::string& archivePath, const std::string& folder, luabridge::LuaRef callback)
{
    // The folder is resolved here on the main thread. An unzip into a refused folder reaches the
    // callback with false.
    SubmitFileWork("UnzipAsync", ConfinedFolder(folder, ORRIN_FUNCTION), archivePath, folder, &Unzip,
        std::move(callback));
}

void GlobalFuncComp::WriteFileAsync(const std::string& path, const std::string& content, luabridge::LuaRef callback)
{
    // A refused path becomes empty text, which SubmitFileWork treats as a failure.
    SubmitFileWork("WriteFileAsync", ConfinedWritablePath(path, ORRIN_FUNCTION).value_or(std::string()), path,
        content, &WriteText, std::move(callback));
}

void GlobalFuncComp::SubmitFileWork(const char* callerName, const std::string& target, const std::string& first,
    const std::string& second, FileWork work, luabridge::LuaRef callback)
{
    // The reference travels to the main thread inside the posted step and is
    // let go of there; the pool thread moves it on and never drops a copy.
    auto function = std::make_shared<luabridge::LuaRef>(std::move(callback));
    // A refusal still answers asynchronously: the false callback is posted rather than called
    // before this function returns.
    if (target.empty())
    {
        RunOnMainThread([function = std::move(function)] { CallScript(*function, false); });
        return;
    }

    // The unzip takes the archive as given and the folder as resolved; the
    // write the resolved file and the text.
    const bool isUnzip = work == &Unzip;
    // With writable "/w/", UnzipAsync("a.zip", "out") runs Unzip("a.zip", "/w/out"), and
    // WriteFileAsync("f.txt", "hi") runs WriteText("/w/f.txt", "hi").
    std::string workFirst = isUnzip ? first : target;
    std::string workSecond = isUnzip ? target : second;
    // Built from the caller's own spellings, made printable, not from the resolved paths.
    std::string description = std::string(callerName) + " \"" + os::PrintableName(first) + "\"";
    if (isUnzip)
        description += " into \"" + os::PrintableName(second) + "\"";
    // The task holds no reference to the component: it runs whether or not
    // the component is still there, and the end of the run waits for it.
    m_fileTasks->Submit(first, callerName, target, std::move(description),
        [work, workFirst = std::move(workFirst), workSecond = std::move(workSecond),
            function = std::move(function)]() mutable {
            // Runs on the pool thread; the result is carried back so the callback receives it on
            // the main thread.
            bool ok = work(workFirst, workSecond);
            RunOnMainThread([ok, function = std::move(function)] { CallScript(*function, ok); });
        });
}

std::string GlobalFuncComp::SaveToPng(const std::string& base64Picture, const std::string& relativePath)
{
    // Empty text is returned for empty input, a decoding error, a refused path, or a picture that
    // fails to load or save.
    if (base64Picture.empty())
        return {};
    std::string bytes;
    try
    {
        bytes = Orrin::Base64::Decode(base64Picture);
    }
    catch (const std::exception&)
    {
        return {};
    }
    auto full = ConfinedWritablePath(relativePath, ORRIN_FUNCTION);
    if (!full)
        return {};
    // Released below whether or not loading and saving succeeded.
    auto* image = new cocos2d::Image();
    bool saved = image->initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) &&
                 image->saveToFile(*full, true);
    image->release();
    // On success, the full path of the saved file.
    return saved ? *full : std::string();
}

std::string StringUtils::StringTrimDoubleQuote(const std::string& text)
{
    // Every leading and trailing quote is removed and inner ones are kept: ""a"b"" gives a"b, and
    // text made only of quotes gives empty.
    auto first = text.find_first_not_of('"');
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

std::string StringUtils::ToUpperCase(const std::string& text)
{
    // Cut at the first NUL. Only ASCII a to z are raised, so all other bytes pass through
    // unchanged.
    std::string upper = text.substr(0, text.find('\0'));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string StringUtils::ConvertThousands(std::uint32_t value)
{
    // Recurses on the thousands: 1234567 gives q 1234 and r 567, and 1234 in turn gives "1,234",
    // so the result is "1,234,567". The remainder is zero-padded, so 1005 gives "1,005".
    std::uint32_t q = value / 1000;
    std::uint32_t r = value % 1000;
    // Below 1000 the number prints plainly, 0 included.
    if (q == 0)
        return std::to_string(r);
    return ConvertThousands(q) + Orrin::Format(",%03d", static_cast<int>(r));
}
}
