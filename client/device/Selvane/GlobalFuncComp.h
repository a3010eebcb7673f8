#pragma once

#include "Selvane/IComp.h"
#include "Selvane/RunDownloads.h"

#include "luabridge/LuaRef.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace cocos2d::network
{
class Downloader;
class DownloadTask;
}

namespace Selvane
{
class FileTaskQueue;

// Component 12: the services scripts need outside any one screen. Files are
// downloaded in the background, archives unzipped and texts written on the
// thread pool; the scripts hear of the outcome through their callbacks on the
// main thread. It also registers the scripts' global functions, text helpers,
// random numbers and the tables of the mobile-only services.
//
// Everything a download, unzip or write produces lands inside the writable
// folder: a path that would leave it is refused. Only http and https
// addresses are downloaded. Main thread only, except where said.
class GlobalFuncComp : public IComp, public ILuaBridge, public std::enable_shared_from_this<GlobalFuncComp>
{
public:
    // Keys of a download request table.
    static constexpr const char* KeyUrl = "url";
    static constexpr const char* KeySavePath = "savePath";
    static constexpr const char* KeyOnComplete = "onComplete";
    static constexpr const char* KeyOnProgress = "onProgress";

    // Downloads running at the same time and the seconds a silent one is given.
    static constexpr std::uint32_t MaxDownloads = 6;
    static constexpr std::uint32_t DownloadTimeoutSeconds = 20;
    // The largest file a download takes. Scripts fetch pictures, texts and the
    // packs they unzip, a few hundred MiB at the most, so a real download
    // never reaches it. A larger answer fails at once (or where it grows past
    // it) and leaves the file in place as it was; the downloader's two-hour
    // deadline still ends one that trickles.
    static constexpr std::uint64_t MaxDownloadBytes = 1ull << 30;

    // Queues its unzips and writes on the framework's file task queue, which
    // the end of the run waits on, however long the component lives; its
    // downloads end with the run (RunDownloads), their partial files removed.
    GlobalFuncComp();
    ~GlobalFuncComp() override;

    void Init() override {}
    void Start() override {}
    void Release() override {}
    void Register() override;

    // Downloads request.url into request.savePath (under the writable folder).
    // While it runs, request.onProgress(false, share) is called as bytes arrive
    // (only once the size is known); at its end request.onComplete(ok) and,
    // after a success, request.onProgress(true, 1.0). A second request for an
    // address in flight to the same file joins it and hears the same calls.
    // Bad or conflicting requests, and any once the run has ended, are
    // reported to the error sink and start nothing.
    void DownloadAsync(luabridge::LuaRef request);

    // Extract the archive into the folder, or write the text into the file,
    // on the thread pool; callback(ok) follows on the main thread. Work on one
    // target runs in call order, so the last write of a path is the one kept.
    // A normal end of the run carries out every call made before it. The
    // path is checked at the call and reached again by the work from the
    // writable folder without following links: a folder on its way swapped
    // for a link, or moved, meanwhile makes the call fail, and an unzip takes
    // back what it placed. The unzip's folder may name the writable folder
    // itself by any spelling (its path, ".", "./.", ".//", "<writable>/.").
    void UnzipAsync(const std::string& archivePath, const std::string& folder, luabridge::LuaRef callback);
    void WriteFileAsync(const std::string& path, const std::string& content, luabridge::LuaRef callback);

    // Decodes the base64 picture and saves it without alpha under the writable
    // folder, whose folders it passes through without following links, as
    // WriteFileAsync's work does; the full path, or "" when the text is empty
    // or no picture, the path is refused, or the file could not be written
    // (a link on its way among the reasons).
    std::string SaveToPng(const std::string& base64Picture, const std::string& relativePath);

    // Addresses whose downloads are in flight.
    std::vector<std::string> GetPendingDownloads() const;

    // Registers the component's Lua names in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    struct PendingDownload
    {
        std::string savePath;
        std::vector<luabridge::LuaRef> requests;
    };

    void OnDownloadSuccess(const cocos2d::network::DownloadTask& task);
    void OnDownloadError(const cocos2d::network::DownloadTask& task, int errorCode, const std::string& errorText);
    void OnDownloadProgress(const cocos2d::network::DownloadTask& task, std::int64_t received, std::int64_t expected);
    void ReportInvalidIdentifier(const cocos2d::network::DownloadTask& task);
    // The end of the run: the transfers end and their partial files go; no
    // script hears of them any more.
    void EndDownloads();

    using FileWork = bool (*)(const std::string& first, const std::string& second);
    // Runs the work on the pool in the target's line and hands the outcome to
    // the callback on the main thread; a refused target (empty) gets false.
    void SubmitFileWork(const char* callerName, const std::string& target, const std::string& first,
        const std::string& second, FileWork work, luabridge::LuaRef callback);

    std::shared_ptr<cocos2d::network::Downloader> m_downloader; // none once the run has ended
    std::map<std::string, PendingDownload> m_pendingDownloads;
    const std::shared_ptr<FileTaskQueue> m_fileTasks;
    RunDownloads::Registration m_endsWithTheRun;
};

// The scripts' text helpers.
class StringUtils
{
public:
    // Without every leading and every trailing double quote; inner ones stay.
    static std::string StringTrimDoubleQuote(const std::string& text);
    // ASCII letters upper-cased, every other byte kept; the text ends at its first zero byte.
    static std::string ToUpperCase(const std::string& text);
    // The number in decimal with "," between groups of three digits.
    static std::string ConvertThousands(std::uint32_t value);
};
}
