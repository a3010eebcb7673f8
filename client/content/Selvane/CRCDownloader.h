#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

struct lua_State;

namespace cocos2d::network
{
class HttpResponse;
}

namespace Selvane
{
// File name to unsigned 32-bit number, in byte-wise name order.
using UnsignedMap = std::map<std::string, std::uint32_t>;

// Keeps the data folder of one downloadable game (the writable folder followed
// by the game name) in step with the content server. Below the base URL the
// server publishes "windows/version.json" ("version" and "Count", the number
// of files), "windows/description.json" (large file name to its number of
// parts), "windows/big_data_crc.json" (large file name to the CRC-32 of the
// joined file), "windows/crc_map.json" (file name to the CRC-32 of the file)
// and every file under "windows/data/".
//
// A sync fetches the three maps, then every file whose CRC differs from the one
// saved last time ("local_crc_map.json"), at most three at a time. Each body is
// checked against its CRC-32 and written on a worker thread, beside its file
// and renamed into place; the main thread then records it in the local map.
// When every file is in, a last worker joins the numbered parts of each large
// file ("pak_1.7z", "pak_2.7z" ... make "pak.dat"), removes the parts and
// promotes the new version file. Scripts poll the progress and the flags.
//
// Not a framework component: everything happens in HTTP answers, on worker
// threads and in what they hand back to the main thread. Workers hold shared
// ownership of the downloader, so a script may drop its instance at any time;
// what a worker leaves behind for a sync that was restarted meanwhile is
// dropped. The maps are only touched on the main thread, except the verified
// map, which the finalize also changes, under the lock.
class CRCDownloader : public std::enable_shared_from_this<CRCDownloader>
{
public:
    // Why the last version check or sync failed.
    enum FailureType : std::int32_t
    {
        FAILURE_NONE = 0,
        FAILURE_GAME_FOLDER = 1, // the game name leads out of the writable folder
        FAILURE_FETCH = 2,       // a version file, map or data file could not be fetched
        FAILURE_PARSE = 3,       // a version file or map is no object of unsigned 32-bit numbers
        FAILURE_NAME = 4,        // a map names a file outside the game folder
        FAILURE_WRITE = 5,       // a file could not be written
        FAILURE_CRC = 6,         // a body is not the file its map names
        FAILURE_INCOMPLETE = 7,  // every file is in and fewer than "Count" were verified
        FAILURE_FINALIZE = 8,    // the large files could not be joined or the version promoted
    };

    // The first failure since the fail flag was last cleared, with a text
    // naming the file; false while there is none.
    struct Failure
    {
        FailureType type = FAILURE_NONE;
        std::string text;

        explicit operator bool() const { return type != FAILURE_NONE; }
    };

    CRCDownloader();
    virtual ~CRCDownloader();

    CRCDownloader(const CRCDownloader&) = delete;
    CRCDownloader& operator=(const CRCDownloader&) = delete;

    // The process-wide instance, made on first use.
    static std::shared_ptr<CRCDownloader> CreateInstance();
    // Registers "GetCRCDownloader" and the class "CRCDownloader" (with a
    // constructor) in the namespace Selvane of the engine's Lua state.
    static void RegisterLuaBinding();
    static void RegisterLuaBinding(lua_State* L);

    // Fetches the remote version. When it differs from the local one it is
    // saved as "version.json", after wiping the game's files first when
    // clearOnNewVersion is set; the flag also makes the next syncs download
    // every file.
    void CheckVersion(const std::string& baseUrl, const std::string& gameName, bool clearOnNewVersion);
    // Starts a sync of the game's folder; a sync still running is abandoned.
    void Start(const std::string& baseUrl, const std::string& gameName);

    // Percent of the files done; 0 before the first sync, 100 once complete.
    float GetProgress() const;
    bool GetIsDownloading() const { return m_isDownloading; }
    bool GetIsVersionSame(const std::string& gameName);
    bool GetIsVersionDownload(const std::string& gameName);
    // Has the engine list the folder of a known game code; the list is not kept.
    void CheckFiles(const std::string& code) const;
    // Some step of the last version check or sync failed.
    bool CheckDownloadFail() const { return m_isFailed; }
    // Why; main thread only.
    const Failure& GetFailure() const { return m_failure; }
    std::string GetGameName() const { return m_gameName; }
    bool IsStorageSpaceEnough(double size) const;

    // The CRC-32 of zlib (IEEE 802.3).
    static std::uint32_t ComputeCrc32(const char* data, std::size_t size);
    // A JSON object whose members are unsigned 32-bit integers. A text that is
    // no JSON, or a member of another kind (which is skipped), fails
    // (FAILURE_PARSE); a root that is no object gives an empty map.
    UnsignedMap ParseUnsignedJsonMap(const std::string& text);

private:
    // What a worker made of one downloaded body.
    enum class FileOutcome
    {
        Written,
        NotWritten,  // the file could not be written
        CrcMismatch, // the body is not the file the map names
        Skipped,     // the sync had failed already
    };

    // Sends a GET; the handler runs on the main thread unless the downloader is gone.
    void Get(const std::string& url,
        std::function<void(CRCDownloader& self, cocos2d::network::HttpResponse* response)> handler);
    // Sets the fail flag; the first failure since it was cleared is kept.
    void Fail(FailureType type, std::string text);
    void ClearFailure();
    // Fetches a map of the sync below its base; the answer goes to the
    // handler while the sync is the current one.
    void GetSyncMap(const char* file, void (CRCDownloader::*handler)(cocos2d::network::HttpResponse*));
    // Takes the map an answer of the sync carries. False, failed, when the
    // answer failed or is no map of unsigned numbers, when namesFiles and a
    // name leads out of the game folder, or when the sync failed meanwhile.
    bool TakeSyncMap(cocos2d::network::HttpResponse* response, const char* file, bool namesFiles, UnsignedMap& map);
    void OnVersionJson(cocos2d::network::HttpResponse* response, const std::string& gameName);
    void WipeLocalFiles(const std::string& gameName);
    void OnDescriptionJson(cocos2d::network::HttpResponse* response);
    void OnBigDataCrcJson(cocos2d::network::HttpResponse* response);
    void OnCrcMapJson(cocos2d::network::HttpResponse* response);
    void DownloadDataFile();
    void OnDataFile(cocos2d::network::HttpResponse* response, const std::string& name, std::uint32_t syncId);
    void VerifyAndWriteFile(std::uint32_t syncId, const std::vector<char>& body, const std::string& name,
        const std::string& path, std::uint32_t expectedCrc);
    void OnFileOutcome(std::uint32_t syncId, FileOutcome outcome, const std::string& name, std::uint32_t crc);
    void OnFileDone(const std::string& name, std::uint32_t crc);
    // Once no file of the sync is left, the finalize starts, or the sync ends
    // as failed when fewer files than "Count" were verified.
    void CheckFilesSettled();
    // On a worker, with copies of the maps of the sync.
    void FinalizeDownload(std::uint32_t syncId, const std::string& gameName, const UnsignedMap& descriptionMap,
        const UnsignedMap& bigDataCrcMap, const UnsignedMap& remoteCrcMap);
    // Joins the numbered parts of one large file into a new file that replaces
    // it, checked against the CRC-32 that the big data map (or else the CRC map)
    // gives for it; the parts then leave the verified map and the folder.
    // Empty, or why it failed.
    std::string JoinParts(std::uint32_t syncId, const std::string& gameName, const std::string& name,
        std::uint32_t partCount, const UnsignedMap& bigDataCrcMap, const UnsignedMap& remoteCrcMap);
    // The failure text is empty when the finalize completed.
    void OnFinalizeDone(std::uint32_t syncId, const std::string& failure);

    // The game folder below the writable one, ending without "/"; empty when
    // the game name would lead elsewhere.
    std::string GameFolder(const std::string& gameName) const;
    // One of the downloader's own files ("/local_crc_map.json" ...) in the game
    // folder; empty when there is no game folder.
    std::string GameFile(const std::string& gameName, const char* file) const;
    // The path of a name from a map inside the game folder; empty when the
    // name is refused or would lead outside it.
    std::string PathInGame(const std::string& gameName, const std::string& name) const;
    // Writes the verified map as the game's "local_crc_map.json"; the lock must be held.
    bool WriteVerifiedMap(const std::string& gameName);
    bool IsCurrentSync(std::uint32_t syncId);

    std::atomic<std::uint32_t> m_doneCount{0};
    std::atomic<std::uint32_t> m_totalCount{0};
    UnsignedMap m_versionMap;
    UnsignedMap m_descriptionMap;
    UnsignedMap m_verifiedCrcMap; // under m_mutex
    UnsignedMap m_bigDataCrcMap;
    UnsignedMap m_remoteCrcMap;
    std::map<std::string, bool> m_isVersionSame;
    UnsignedMap m_fileCountByGame;
    std::map<std::string, bool> m_isVersionDownload;
    std::queue<std::string> m_pendingFiles;
    std::uint32_t m_activeDownloads = 0;
    std::uint32_t m_maxDownloads = 3;
    bool m_clearOnNewVersion = false;
    std::atomic<bool> m_isDownloading{false};
    std::string m_gameName;
    std::atomic<bool> m_isFailed{false};
    Failure m_failure; // main thread

    // The sync in progress: its number (bumped by every Start, so that late
    // answers of an abandoned sync are dropped), its base address, the files
    // queued, in flight or being checked, and whether its finalize started.
    // The number changes, and files are renamed into place, under m_mutex.
    std::mutex m_mutex;
    std::uint32_t m_syncId = 0;
    std::string m_base;
    std::uint32_t m_filesLeft = 0;
    bool m_isFinalizing = false;
};
}
