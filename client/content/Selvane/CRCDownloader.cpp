/*
 * Syncs a game's data files from a server into a folder below the writable path. CheckVersion
 * fetches version.json, compares it with local_version.json and sets per-game flags that scripts
 * poll. Start runs a sync as a chain of answers: description.json, then big_data_crc.json, then
 * crc_map.json. Each file that local_crc_map.json does not vouch for is downloaded, with at most
 * m_maxDownloads in flight, and is CRC-checked and written on a worker thread. A final worker
 * joins split parts and renames version.json into local_version.json. Each Start bumps a sync id
 * so that late answers of a restarted sync drop out, and m_mutex guards the verified map and its
 * file between the main thread and the workers.
 */
#include "Selvane/CRCDownloader.h"

#include "Selvane/JsonDepthLimit.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Format.h"
#include "Orrin/Singleton.h"
#include "Orrin/ThreadGroup.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/network/HttpClient.h"
#include "cocos2d/network/HttpRequest.h"
#include "cocos2d/network/HttpResponse.h"
#include "luabridge/Namespace.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"
#include "transfer/PercentEncode.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

namespace Selvane
{
namespace
{
namespace fs = std::filesystem;
using cocos2d::network::HttpClient;
using cocos2d::network::HttpRequest;
using cocos2d::network::HttpResponse;

// The read timeout, in seconds, is set on the shared HTTP client before each data-file download.
constexpr int DataReadTimeout = 180;
// Joining reads each part in chunks of 1 << 20 = 1048576 bytes, so a large part is never held in
// memory whole.
constexpr std::size_t JoinChunk = 1 << 20;

// The workers of every downloader, joined at exit while the trace and the
// clock they use are still there.
struct WorkerGroup
{
    ~WorkerGroup() { group.Shutdown(10000); }
    Orrin::ThreadGroup group{"CRCDownloader"};
};

Orrin::ThreadGroup& Workers()
{
    // The group is created on first use, and the verify and finalize threads of every downloader
    // go into it.
    return Orrin::Singleton<WorkerGroup, 1>::Instance().group;
}

void RunOnMainThread(std::function<void()> function)
{
    // The verify and finalize workers hand their outcomes back through this, so OnFileOutcome and
    // OnFinalizeDone run on the main thread like the HTTP answers.
    cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread(std::move(function));
}

// A CRC map or a description is one object of numbers; nothing a server
// sends nests near this.
constexpr unsigned MaxMapDepth = 64;

// Fills the map with the members that are unsigned 32-bit integers (a later
// member of a name wins). False when the text is no JSON (or nests past the
// limit) or some member is of another kind; a root that is no object gives an
// empty map.
bool ParseUnsignedMap(const std::string& text, UnsignedMap& map)
{
    // The map is cleared first. Members read before a bad one stay in the map, so a caller that
    // wants all or nothing must clear it itself, as ReadLocalMap does.
    map.clear();
    rapidjson::Document document;
    if (ParseWithDepthLimit(document, text, MaxMapDepth).IsError())
        return false;
    // For example, "[1,2]" parses as JSON and gives an empty map with true.
    if (!document.IsObject())
        return true;
    bool ok = true;
    for (const auto& member : document.GetObject())
    {
        // For example, {"a":1,"b":-1,"c":2} keeps a and c and returns false; 3.5 or "7" fail the
        // same way.
        if (!member.value.IsUint())
        {
            ok = false;
            continue;
        }
        // The name is built from its pointer and length, so a name with an embedded NUL stays
        // whole.
        map[std::string(member.name.GetString(), member.name.GetStringLength())] = member.value.GetUint();
    }
    return ok;
}

// The compact form, members in map order, and a line end.
std::string ToJson(const UnsignedMap& map)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& [name, value] : map)
    {
        writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        writer.Uint(value);
    }
    writer.EndObject();
    // For example, the map {a:1, b:2} gives {"a":1,"b":2} followed by a newline.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Written beside the file and renamed into place.
bool WriteMapFile(const std::string& path, const UnsignedMap& map)
{
    return cocos2d::FileUtils::getInstance()->writeStringToFile(ToJson(map), path);
}

// A map this downloader saved. One that is missing or cannot be read or
// parsed whole counts as absent: the files it would vouch for are fetched again.
bool ReadLocalMap(const std::string& path, UnsignedMap& map)
{
    map.clear();
    std::error_code error;
    // The error_code overload is used so that a missing or unreachable path gives false instead of
    // throwing.
    if (!fs::is_regular_file(path, error))
        return false;
    std::ifstream input(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // Reading to the end sets eof, which is accepted; a read that stops any other way counts as
    // unreadable.
    if (!input.good() && !input.eof())
        return false;
    if (!ParseUnsignedMap(text, map))
    {
        // A partly filled map is dropped, so a local map with one bad member vouches for no file
        // at all.
        map.clear();
        return false;
    }
    return true;
}
}

CRCDownloader::CRCDownloader() = default;

CRCDownloader::~CRCDownloader() = default;

std::shared_ptr<CRCDownloader> CRCDownloader::CreateInstance()
{
    // Every call returns the one instance made on the first call; scripts can still construct
    // separate downloaders through the registered constructor.
    static const std::shared_ptr<CRCDownloader> instance = std::make_shared<CRCDownloader>();
    return instance;
}

std::uint32_t CRCDownloader::ComputeCrc32(const char* data, std::size_t size)
{
    // crc32_z with Z_NULL gives the starting value, so empty input yields 0 and the result is
    // zlib's standard CRC-32.
    uLong crc = crc32_z(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

UnsignedMap CRCDownloader::ParseUnsignedJsonMap(const std::string& text)
{
    UnsignedMap map;
    if (!ParseUnsignedMap(text, map))
        Fail(FAILURE_PARSE, "no object of unsigned 32-bit numbers");
    return map;
}

void CRCDownloader::Fail(FailureType type, std::string text)
{
    // Only the first failure's type and text are kept until ClearFailure; later calls just keep
    // the flag set.
    if (!m_isFailed || !m_failure)
        m_failure = Failure{type, std::move(text)};
    m_isFailed = true;
}

void CRCDownloader::ClearFailure()
{
    m_isFailed = false;
    m_failure = {};
}

std::string CRCDownloader::GameFolder(const std::string& gameName) const
{
    // The script's game name, as a folder below the writable one. It is
    // refused when a link on its way leads out; its files are written
    // through the engine, which follows no link below the writable folder.
    const std::string writable = cocos2d::FileUtils::getInstance()->getWritablePath();
    auto name = os::CheckRelativeName(gameName, os::NameSource::Local);
    // An empty result marks a refused name, and every caller checks for it.
    if (!name || !os::ResolveNameInside(writable, *name, os::NameSource::Local))
        return {};
    // Trailing slashes are trimmed, so "Game/" and "Game" both give the writable path + "Game",
    // and callers add "/file".
    while (name->ends_with('/'))
        name->pop_back();
    return writable + *name;
}

std::string CRCDownloader::GameFile(const std::string& gameName, const char* file) const
{
    std::string folder = GameFolder(gameName);
    // An empty folder stays empty rather than turning into a bare file name.
    return folder.empty() ? folder : folder + file;
}

std::string CRCDownloader::PathInGame(const std::string& gameName, const std::string& name) const
{
    std::string folder = GameFolder(gameName);
    // Every name of a map is a file.
    if (folder.empty() || name.ends_with('/'))
        return {};
    auto checked = os::CheckRelativeName(name, os::NameSource::Remote);
    if (!checked || !os::ResolveNameInside(folder, *checked, os::NameSource::Remote))
        return {};
    // For example, the folder writable + "Game" and the name "data/a.bin" give writable +
    // "Game/data/a.bin".
    return folder + "/" + *checked;
}

bool CRCDownloader::IsCurrentSync(std::uint32_t syncId)
{
    // Every asynchronous step carries the id of the sync that started it. A Start in between bumps
    // m_syncId, so the old step's answer is ignored.
    return syncId == m_syncId;
}

void CRCDownloader::Get(
    const std::string& url, std::function<void(CRCDownloader& self, HttpResponse* response)> handler)
{
    // The request starts with one reference. Send takes its own, and release drops this one.
    auto* request = new HttpRequest();
    request->setUrl(url);
    request->setRequestType(HttpRequest::Type::GET);
    std::weak_ptr<CRCDownloader> weak = weak_from_this();
    // Through the weak pointer, a downloader destroyed before the answer arrives is never called.
    request->setResponseCallback([weak, handler = std::move(handler)](HttpClient*, HttpResponse* response) {
        if (auto self = weak.lock())
            handler(*self, response);
    });
    HttpClient::getInstance()->send(request);
    request->release();
}

void CRCDownloader::CheckVersion(const std::string& baseUrl, const std::string& gameName, bool clearOnNewVersion)
{
    // The flag is kept for the object, not per game. The next sync's OnCrcMapJson reads it to
    // decide whether any local file counts as current.
    m_clearOnNewVersion = clearOnNewVersion;
    // Unknown again until this check is answered, so that a script polling
    // them never takes the last check's answer for this one.
    m_isVersionSame[gameName] = false;
    m_isVersionDownload[gameName] = false;
    // A new check starts clean, unless it runs beside a sync whose failure it must not hide.
    if (!m_isDownloading)
        ClearFailure();
    std::string folder = GameFolder(gameName);
    if (folder.empty())
    {
        Fail(FAILURE_GAME_FOLDER, "no game folder for \"" + gameName + "\"");
        return;
    }
    auto* files = cocos2d::FileUtils::getInstance();
    // The folder is created now so that version.json can be written into it when the answer comes.
    if (!files->isDirectoryExist(folder + "/"))
        files->createDirectory(folder + "/");
    Get(baseUrl + "windows/version.json",
        [gameName](CRCDownloader& self, HttpResponse* response) { self.OnVersionJson(response, gameName); });
}

void CRCDownloader::OnVersionJson(HttpResponse* response, const std::string& gameName)
{
    // The folder is resolved again because, by the time the answer arrives, the name may no longer
    // resolve inside the writable folder.
    std::string folder = GameFolder(gameName);
    if (folder.empty())
    {
        Fail(FAILURE_GAME_FOLDER, "no game folder for \"" + gameName + "\"");
        return;
    }
    if (!response->isSucceed())
    {
        Fail(FAILURE_FETCH, "version.json could not be fetched");
        return;
    }
    const std::vector<char>& body = *response->getResponseData();
    if (!ParseUnsignedMap(std::string(body.begin(), body.end()), m_versionMap))
    {
        Fail(FAILURE_PARSE, "version.json is no object of unsigned 32-bit numbers");
        return;
    }
    // "Count" is how many files a finished sync must have verified. When it is missing, operator[]
    // inserts 0, and that 0 is then written out with the map.
    m_fileCountByGame[gameName] = m_versionMap["Count"];

    UnsignedMap localVersion;
    // Without a readable local version, the remote one counts as new but nothing is wiped.
    if (!ReadLocalMap(folder + "/local_version.json", localVersion))
    {
        m_isVersionSame[gameName] = false;
    }
    else
    {
        // operator[] inserts 0 for a missing "version", so two maps that both lack it count as the
        // same version.
        if (localVersion["version"] == m_versionMap["version"])
        {
            m_isVersionSame[gameName] = true;
            m_isVersionDownload[gameName] = true;
            return;
        }
        // Only files named in the local maps are removed.
        if (m_clearOnNewVersion)
            WipeLocalFiles(gameName);
        m_isVersionSame[gameName] = false;
    }

    // The remote version is stored so that FinalizeDownload can rename it to local_version.json
    // after a whole sync; m_isVersionDownload then means it is on disk.
    if (!WriteMapFile(folder + "/version.json", m_versionMap))
        Fail(FAILURE_WRITE, "version.json could not be written");
    else
        m_isVersionDownload[gameName] = true;
}

void CRCDownloader::WipeLocalFiles(const std::string& gameName)
{
    // The lock is held over the whole wipe, so no worker's commit or verified-map write runs
    // between the removals.
    std::lock_guard lock(m_mutex);
    std::string folder = GameFolder(gameName);
    for (const char* mapName : {"/local_crc_map.json", "/local_Description.json"})
    {
        UnsignedMap names;
        if (folder.empty() || !ReadLocalMap(folder + mapName, names))
            continue;
        for (const auto& entry : names)
        {
            // A name leading out of the game folder is left alone.
            std::string path = PathInGame(gameName, entry.first);
            if (!path.empty())
                cocos2d::FileUtils::getInstance()->removeFile(path);
        }
    }
}

void CRCDownloader::Start(const std::string& baseUrl, const std::string& gameName)
{
    {
        std::lock_guard lock(m_mutex);
        // The id is bumped under the lock, so a worker about to commit a file for the old sync
        // sees the change and skips it.
        ++m_syncId;
        m_verifiedCrcMap.clear();
    }
    m_isDownloading = true;
    m_gameName = gameName;
    // The extra 1 counts the finalize step, so progress reaches 100 only after it. For example, a
    // Count of 10 gives a total of 11, and 10 verified files show about 90.9.
    m_totalCount = m_fileCountByGame[gameName] + 1;
    m_doneCount = 0;
    // A new sync may retry what failed before.
    ClearFailure();
    // Only the queue is emptied. Downloads still in flight from an older sync keep their slots in
    // m_activeDownloads until they are answered.
    m_pendingFiles = {};
    m_filesLeft = 0;
    m_isFinalizing = false;
    m_base = baseUrl + "windows/";

    std::string folder = GameFolder(gameName);
    if (folder.empty())
    {
        // Nothing to sync into: the sync ends as failed at once.
        Fail(FAILURE_GAME_FOLDER, "no game folder for \"" + gameName + "\"");
        m_isDownloading = false;
        return;
    }
    auto* files = cocos2d::FileUtils::getInstance();
    if (!files->isDirectoryExist(folder + "/"))
        files->createDirectory(folder + "/");
    GetSyncMap("description.json", &CRCDownloader::OnDescriptionJson);
}

void CRCDownloader::GetSyncMap(const char* file, void (CRCDownloader::*handler)(HttpResponse*))
{
    // The id is captured so that an answer arriving after a newer Start is dropped.
    const std::uint32_t syncId = m_syncId;
    Get(m_base + file, [syncId, handler](CRCDownloader& self, HttpResponse* response) {
        if (self.IsCurrentSync(syncId))
            (self.*handler)(response);
    });
}

bool CRCDownloader::TakeSyncMap(HttpResponse* response, const char* file, bool namesFiles, UnsignedMap& map)
{
    if (!response->isSucceed())
    {
        Fail(FAILURE_FETCH, std::string(file) + " could not be fetched");
        return false;
    }
    const std::vector<char>& body = *response->getResponseData();
    if (!ParseUnsignedMap(std::string(body.begin(), body.end()), map))
        Fail(FAILURE_PARSE, std::string(file) + " is no object of unsigned 32-bit numbers");
    // Also a failure of the sync meanwhile (a version check beside it) ends it here.
    if (m_isFailed)
        return false;
    // Names are checked up front, so a map naming a path outside the folder fails the sync before
    // any download.
    if (namesFiles)
        for (const auto& entry : map)
            if (PathInGame(m_gameName, entry.first).empty())
            {
                Fail(FAILURE_NAME, std::string(file) + " names a file outside the game folder: " + entry.first);
                return false;
            }
    return true;
}

void CRCDownloader::OnDescriptionJson(HttpResponse* response)
{
    if (!TakeSyncMap(response, "description.json", true, m_descriptionMap))
        return;
    // The description is saved before any data arrives, so a later WipeLocalFiles can find the
    // files it names.
    if (!WriteMapFile(GameFile(m_gameName, "/local_Description.json"), m_descriptionMap))
    {
        Fail(FAILURE_WRITE, "local_Description.json could not be written");
        return;
    }
    GetSyncMap("big_data_crc.json", &CRCDownloader::OnBigDataCrcJson);
}

void CRCDownloader::OnBigDataCrcJson(HttpResponse* response)
{
    // Its names are only looked up.
    if (TakeSyncMap(response, "big_data_crc.json", false, m_bigDataCrcMap))
        GetSyncMap("crc_map.json", &CRCDownloader::OnCrcMapJson);
}

void CRCDownloader::OnCrcMapJson(HttpResponse* response)
{
    if (!TakeSyncMap(response, "crc_map.json", true, m_remoteCrcMap))
        return;

    UnsignedMap localCrcMap;
    // The result is ignored: an unreadable local map gives an empty one, and then every file is
    // fetched.
    ReadLocalMap(GameFile(m_gameName, "/local_crc_map.json"), localCrcMap);
    for (const auto& [name, crc] : m_remoteCrcMap)
    {
        auto local = localCrcMap.find(name);
        std::error_code error;
        // The map may name a file that is gone since (wiped, or removed by hand).
        bool isCurrent = !m_clearOnNewVersion && local != localCrcMap.end() && local->second == crc &&
                         fs::is_regular_file(PathInGame(m_gameName, name), error);
        if (isCurrent)
        {
            std::lock_guard lock(m_mutex);
            m_verifiedCrcMap[name] = crc;
            ++m_doneCount;
        }
        else
        {
            m_pendingFiles.push(name);
            ++m_filesLeft;
        }
    }
    if (m_filesLeft > 0)
    {
        // The local map stops vouching for the files about to be replaced
        // before the first of them is written.
        std::lock_guard lock(m_mutex);
        // The map now holds only files verified in this sync, so the files about to be fetched
        // drop out of it on disk.
        if (!WriteVerifiedMap(m_gameName))
        {
            Fail(FAILURE_WRITE, "local_crc_map.json could not be written");
            return;
        }
    }
    // When every file was current, m_filesLeft is 0 and CheckFilesSettled goes straight to
    // finalizing.
    DownloadDataFile();
    CheckFilesSettled();
}

void CRCDownloader::DownloadDataFile()
{
    // For example, with m_maxDownloads at 4 and 10 pending, 4 start now and each answer starts the
    // next.
    while (m_activeDownloads < m_maxDownloads && !m_pendingFiles.empty())
    {
        ++m_activeDownloads;
        std::string name = m_pendingFiles.front();
        m_pendingFiles.pop();
        HttpClient::getInstance()->setTimeoutForRead(DataReadTimeout);
        std::uint32_t syncId = m_syncId;
        // Percent-encoded, so that no name can add a query or a fragment.
        Get(m_base + "data/" + transfer::PercentEncode(name, true),
            [name, syncId](CRCDownloader& self, HttpResponse* response) {
                self.OnDataFile(response, name, syncId);
                // The slot frees whatever the outcome, also for an abandoned sync.
                --self.m_activeDownloads;
                self.DownloadDataFile();
            });
    }
}

void CRCDownloader::OnDataFile(HttpResponse* response, const std::string& name, std::uint32_t syncId)
{
    if (!IsCurrentSync(syncId))
        return;
    if (!response->isSucceed())
    {
        // Not retried in this sync; the next one fetches it again.
        Fail(FAILURE_FETCH, "data/" + name + " could not be fetched");
        // The file counts as settled, but with m_isFailed set CheckFilesSettled does not finalize.
        --m_filesLeft;
        CheckFilesSettled();
        return;
    }
    std::string path = PathInGame(m_gameName, name);
    if (path.empty()) // the folder moved out of reach since the map was read
    {
        Fail(FAILURE_NAME, name + " is no longer inside the game folder");
        --m_filesLeft;
        CheckFilesSettled();
        return;
    }
    // The name came from m_remoteCrcMap, so operator[] finds it and inserts nothing.
    std::uint32_t expectedCrc = m_remoteCrcMap[name];
    // The worker takes the body over; the response is done with it.
    auto body = std::make_shared<const std::vector<char>>(std::move(*response->getResponseData()));
    // shared_from_this keeps the downloader alive while the worker runs.
    Workers().CreateThread("CRCDownloader.Verify", [self = shared_from_this(), syncId, body, name, path, expectedCrc] {
        self->VerifyAndWriteFile(syncId, *body, name, path, expectedCrc);
    });
}

void CRCDownloader::VerifyAndWriteFile(std::uint32_t syncId, const std::vector<char>& body, const std::string& name,
    const std::string& path, std::uint32_t expectedCrc)
{
    // The CRC is computed on the worker, so large files do not stall the main thread.
    std::uint32_t crc = ComputeCrc32(body.data(), body.size());
    FileOutcome outcome = FileOutcome::NotWritten;
    // Once the sync has failed, no further file is written.
    if (m_isFailed)
    {
        outcome = FileOutcome::Skipped;
    }
    else if (crc != expectedCrc)
    {
        outcome = FileOutcome::CrcMismatch;
    }
    else
    {
        // Its folders reached, and made, from the writable folder without
        // following links, and the file placed there only while they stay.
        int error = 0;
        auto file = cocos2d::FileUtils::getInstance()->replaceFile(path, error, true);
        if (file && file->Append(body.data(), body.size()))
        {
            std::lock_guard lock(m_mutex);
            // A sync started meanwhile may be writing this file itself.
            if (syncId != m_syncId)
                outcome = FileOutcome::Skipped;
            else if (file->Commit())
                outcome = FileOutcome::Written;
        }
    }
    std::weak_ptr<CRCDownloader> weak = weak_from_this();
    RunOnMainThread([weak, syncId, outcome, name, crc] {
        if (auto self = weak.lock())
            self->OnFileOutcome(syncId, outcome, name, crc);
    });
}

void CRCDownloader::OnFileOutcome(std::uint32_t syncId, FileOutcome outcome, const std::string& name, std::uint32_t crc)
{
    if (!IsCurrentSync(syncId))
        return;
    switch (outcome)
    {
    case FileOutcome::Written:
        OnFileDone(name, crc);
        // m_doneCount rises only for written files; failures leave the progress where it is.
        ++m_doneCount;
        break;
    case FileOutcome::NotWritten:
        Fail(FAILURE_WRITE, name + " could not be written");
        break;
    case FileOutcome::CrcMismatch:
        Fail(FAILURE_CRC, Orrin::Format("data/%s has the CRC-32 %u, the map %u", name, crc, m_remoteCrcMap[name]));
        break;
    case FileOutcome::Skipped:
        break;
    }
    // Every outcome settles one file, Skipped included, so m_filesLeft reaches 0 even after
    // failures.
    --m_filesLeft;
    CheckFilesSettled();
}

void CRCDownloader::OnFileDone(const std::string& name, std::uint32_t crc)
{
    std::lock_guard lock(m_mutex);
    m_verifiedCrcMap[name] = crc;
    if (!WriteVerifiedMap(m_gameName))
        Fail(FAILURE_WRITE, "local_crc_map.json could not be written");
}

bool CRCDownloader::WriteVerifiedMap(const std::string& gameName)
{
    return WriteMapFile(GameFile(gameName, "/local_crc_map.json"), m_verifiedCrcMap);
}

void CRCDownloader::CheckFilesSettled()
{
    // Finalizing starts at most once per sync; m_isFinalizing blocks a second start, and a failed
    // or ended sync never finalizes.
    if (m_filesLeft > 0 || m_isFinalizing || !m_isDownloading || m_isFailed)
        return;
    std::size_t verified = 0;
    {
        std::lock_guard lock(m_mutex);
        verified = m_verifiedCrcMap.size();
    }
    // For example, if crc_map.json names 9 files and all verify but "Count" is 10, then 9 < 10 and
    // the sync fails.
    if (verified < m_fileCountByGame[m_gameName])
    {
        // Every file is in and "Count" is still not reached: nothing more will come.
        Fail(FAILURE_INCOMPLETE, Orrin::Format("%u files verified, \"Count\" is %u",
                                     static_cast<std::uint32_t>(verified), m_fileCountByGame[m_gameName]));
        m_isDownloading = false;
        return;
    }
    m_isFinalizing = true;
    // The maps are copied into the worker, so it never reads members that a new Start on the main
    // thread may change.
    Workers().CreateThread("CRCDownloader.Finalize",
        [self = shared_from_this(), syncId = m_syncId, gameName = m_gameName, descriptionMap = m_descriptionMap,
            bigDataCrcMap = m_bigDataCrcMap, remoteCrcMap = m_remoteCrcMap] {
            self->FinalizeDownload(syncId, gameName, descriptionMap, bigDataCrcMap, remoteCrcMap);
        });
}

void CRCDownloader::FinalizeDownload(std::uint32_t syncId, const std::string& gameName,
    const UnsignedMap& descriptionMap, const UnsignedMap& bigDataCrcMap, const UnsignedMap& remoteCrcMap)
{
    std::string failure;
    for (const auto& [name, partCount] : descriptionMap)
    {
        if (partCount == 0)
            continue; // nothing to join
        // The first failed join stops the rest.
        failure = JoinParts(syncId, gameName, name, partCount, bigDataCrcMap, remoteCrcMap);
        if (!failure.empty())
            break;
    }
    if (failure.empty())
    {
        std::lock_guard lock(m_mutex);
        std::string remote = GameFile(gameName, "/version.json");
        std::error_code error;
        // Renamed over the old one, so that a local version is there at every moment.
        if (syncId == m_syncId && fs::is_regular_file(remote, error) &&
            !cocos2d::FileUtils::getInstance()->renameFile(remote, GameFile(gameName, "/local_version.json")))
            failure = "version.json could not take the place of local_version.json";
    }
    std::weak_ptr<CRCDownloader> weak = weak_from_this();
    RunOnMainThread([weak, syncId, failure] {
        if (auto self = weak.lock())
            self->OnFinalizeDone(syncId, failure);
    });
}

std::string CRCDownloader::JoinParts(std::uint32_t syncId, const std::string& gameName, const std::string& name,
    std::uint32_t partCount, const UnsignedMap& bigDataCrcMap, const UnsignedMap& remoteCrcMap)
{
    std::string target = PathInGame(gameName, name);
    // For example, "map.pak" takes the parts "map_1.7z", "map_2.7z" and so on, and "map" without a
    // dot takes the same names.
    std::string::size_type dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    auto partName = [&stem](std::uint32_t i) { return stem + "_" + std::to_string(i) + ".7z"; };
    if (target.empty())
        return name + " has no place in the game folder";

    // The joined file replaces the old one whole, and only when it is right.
    int error = 0;
    auto joined = cocos2d::FileUtils::getInstance()->replaceFile(target, error, true);
    if (!joined)
        return name + " could not be written";
    uLong crc = crc32_z(0L, Z_NULL, 0);
    std::vector<char> buffer(JoinChunk);
    for (std::uint32_t i = 1; i <= partCount; ++i)
    {
        std::string path = PathInGame(gameName, partName(i));
        if (path.empty())
            return partName(i) + " has no place in the game folder";
        std::ifstream input(path, std::ios::binary);
        if (!input)
            return partName(i) + " could not be read";
        while (input)
        {
            input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            auto count = static_cast<std::size_t>(input.gcount());
            if (count == 0)
                break;
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), count);
            if (!joined->Append(buffer.data(), count))
                return name + " could not be written";
        }
        if (input.bad())
            return partName(i) + " could not be read";
    }
    std::optional<std::uint32_t> expected;
    // big_data_crc.json takes precedence over crc_map.json, and a name listed in neither is joined
    // without a check.
    if (auto big = bigDataCrcMap.find(name); big != bigDataCrcMap.end())
        expected = big->second;
    else if (auto listed = remoteCrcMap.find(name); listed != remoteCrcMap.end())
        expected = listed->second;
    if (expected && *expected != crc)
        return Orrin::Format(
            "%s joined has the CRC-32 %u, the map %u", name, static_cast<std::uint32_t>(crc), *expected);

    std::lock_guard lock(m_mutex);
    if (syncId != m_syncId)
        return name + " belongs to a sync that was restarted";
    if (!joined->Commit())
        return name + " could not be written";
    // The joined file itself is not added to the verified map; only its parts leave it.
    for (std::uint32_t i = 1; i <= partCount; ++i)
        m_verifiedCrcMap.erase(partName(i));
    if (!WriteVerifiedMap(gameName))
        return "local_crc_map.json could not be written";
    // Only once the map no longer names them.
    for (std::uint32_t i = 1; i <= partCount; ++i)
        cocos2d::FileUtils::getInstance()->removeFile(PathInGame(gameName, partName(i)));
    return {};
}

void CRCDownloader::OnFinalizeDone(std::uint32_t syncId, const std::string& failure)
{
    if (!IsCurrentSync(syncId))
        return;
    if (!failure.empty())
    {
        // The sync stays unfinished: its progress never reaches 100.
        Fail(FAILURE_FINALIZE, failure);
        return;
    }
    ++m_doneCount;
    m_isDownloading = false;
    // A whole sync also clears a failure that a version check beside it recorded.
    ClearFailure();
    {
        std::lock_guard lock(m_mutex);
        // The in-memory map is emptied, while local_crc_map.json on disk keeps the verified
        // entries.
        m_verifiedCrcMap.clear();
    }
    // Setting the count to the total makes GetProgress give exactly 100.
    m_doneCount = m_totalCount.load();
}

float CRCDownloader::GetProgress() const
{
    std::uint32_t total = m_totalCount;
    // A total of 0 gives 0 rather than a division by zero.
    if (total < 1)
        return 0;
    return static_cast<float>(m_doneCount) / static_cast<float>(total) * 100.0f;
}

bool CRCDownloader::GetIsVersionSame(const std::string& gameName)
{
    // operator[] inserts false for an unknown game, so asking before any check gives false.
    return m_isVersionSame[gameName];
}

bool CRCDownloader::GetIsVersionDownload(const std::string& gameName)
{
    return m_isVersionDownload[gameName];
}

void CRCDownloader::CheckFiles(const std::string& code) const
{
    static const std::map<std::string, std::string> folders = {
        {"ald3", "Alderon3/"}, {"bris", "Brisket/"}, {"corv4", "Corvane4sp/"}, {"dun", "Dunmere/"}};
    auto* files = cocos2d::FileUtils::getInstance();
    auto found = folders.find(code);
    // An unknown code lists the empty path.
    files->listFiles(found == folders.end() ? std::string() : files->getWritablePath() + found->second);
}

bool CRCDownloader::IsStorageSpaceEnough(double /*size*/) const
{
    return false;
}

void CRCDownloader::RegisterLuaBinding()
{
    RegisterLuaBinding(GetEngineLuaState());
}

// The registered constructor lets scripts make their own downloaders besides the shared one from
// GetCRCDownloader.
void CRCDownloader::RegisterLuaBinding(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetCRCDownloader", &CRCDownloader::CreateInstance)
        .beginClass<CRCDownloader>("CRCDownloader")
        .addConstructor<void (*)()>()
        .addFunction("CheckVersion", &CRCDownloader::CheckVersion)
        .addFunction("Start", &CRCDownloader::Start)
        .addFunction("GetProgress", &CRCDownloader::GetProgress)
        .addFunction("GetIsDownloading", &CRCDownloader::GetIsDownloading)
        .addFunction("GetIsVersionSame", &CRCDownloader::GetIsVersionSame)
        .addFunction("GetIsVersionDownload", &CRCDownloader::GetIsVersionDownload)
        .addFunction("CheckFiles", &CRCDownloader::CheckFiles)
        .addFunction("CheckDownloadFail", &CRCDownloader::CheckDownloadFail)
        .addFunction("GetGameName", &CRCDownloader::GetGameName)
        .addFunction("IsStorageSpaceEnough", &CRCDownloader::IsStorageSpaceEnough)
        .endClass()
        .endNamespace();
}
}
