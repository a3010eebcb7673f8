#pragma once

#include "Selvane/IComp.h"

#include "luabridge/LuaRef.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct lua_State;

namespace cocos2d
{
class Data;
class Image;
}

namespace cocos2d::network
{
class HttpResponse;
}

namespace Selvane
{
// Component 11: the players' avatar pictures as files for the scripts. For an
// account it answers with the path of a 150 x 150 PNG in "avatar/" under the
// writable folder, downloading the picture when the cached copy is missing or
// was not fetched today; requests for one account share one download. The own
// player may also take the Facebook picture of the login or pick and crop one
// from disk, and the own picture is uploaded whenever it changes here. When
// each picture was last fetched is kept in the database "AvatarLoader". Main
// thread only: the request queue, the task queue and the login component all
// answer there.
class AvatarLoader : public IComp,
                     public ILuaBridge,
                     public INetObserver,
                     public std::enable_shared_from_this<AvatarLoader>
{
public:
    enum Status : std::int32_t
    {
        STATUS_LOADING = 1,
        STATUS_LOADED = 2,
        STATUS_FAILED = 3,
    };

    enum Kind : std::int32_t
    {
        KIND_ACCOUNT = 1,
        KIND_FACEBOOK = 2,
        KIND_PICKED = 3,
    };

    struct AvatarEntry
    {
        std::int32_t status = STATUS_LOADING;
        std::int32_t kind = KIND_ACCOUNT;
        std::string path;
    };

    using Callback = std::function<void(bool success, int kind, const std::string& path)>;

    struct AvatarRequest
    {
        bool cancelled = false;
        Callback callback;
    };

    // Seconds since 1970-01-01 00:00 UTC.
    using Clock = std::function<std::time_t()>;

    static constexpr const char* DatabaseName = "AvatarLoader";
    static constexpr const char* TableName = "AvatarRecoreTable";
    static constexpr int PictureSide = 150;
    // A body this short is no picture.
    static constexpr std::size_t ShortestBody = 100;

    // The clock tells the current time for the records and the download dates.
    explicit AvatarLoader(Clock clock = {});
    ~AvatarLoader() override;

    // IComp: waits for the request queue, the file manager, the login and the databases.
    bool CanInit() override;
    void Init() override;
    void Start() override {}
    void Release() override;
    // ILuaBridge
    void Register() override;
    // INetObserver: the own picture is fetched again after every connection.
    void OnBaseConnected() override;
    void OnBaseDisConnected(int) override {}

    // The scripts' interface. The three loads return -1 when they refused (the
    // callback has been called with failure), 0 when they answered at once
    // (called with success), otherwise the request id the callback waits under.
    int LoadAvatar(int accountId, const Callback& callback, int tries);
    int LoadFBAvatar(const Callback& callback);
    int LoadCostomerAvatar(const Callback& callback);
    void CancelLoadAvatar(int requestId);
    void UploadAvatarImg(const std::string& path);
    bool SaveAvatarImageFromLocalPath(int accountId, const std::string& path);
    void InvalidateAvatar(int accountId);

    // The picture store: the account's cache file.
    std::string CacheFile(int accountId) const;
    // Records the current time for the account; the table only on success.
    void UpdateRecord(int accountId, bool success);
    // Whether the account's picture was fetched today (local dates).
    bool IsRecordFresh(int accountId) const;

    // The upload: the bytes wait for a login code, then go to the server.
    void UploadAvatarData(const unsigned char* bytes, std::size_t count);

    const std::map<int, AvatarEntry>& GetEntries() const { return m_entries; }
    const std::map<int, std::int32_t>& GetRecords() const { return m_records; }

    // Registers "GetAvatarLoader" and the class "AvatarLoader" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    // The scripts' loads: the callback must be a function.
    int LuaLoadAvatar(int accountId, const luabridge::LuaRef& callback, int tries);
    int LuaLoadFBAvatar(const luabridge::LuaRef& callback);
    int LuaLoadCostomerAvatar(const luabridge::LuaRef& callback);

    int AddRequest(int accountId, const Callback& callback);
    int DownloadAvatar(int accountId, const Callback& callback, int tries);
    int DownloadFBAvatar(int accountId, const Callback& callback);
    void OnAvatarDownloaded(int accountId, cocos2d::network::HttpResponse* response);
    void OnFBAvatarDownloaded(int accountId, cocos2d::network::HttpResponse* response);
    void OnPicked(bool success, const std::string& path, std::int32_t oldStatus, const std::string& oldPath);
    // Whether the account's cache file holds a 150 x 150 picture; its bytes.
    bool HasOwnLocalCopy(int accountId, cocos2d::Data& bytes) const;
    // Whether a load of that kind is running for the account.
    bool IsAwaited(int accountId, int kind) const;
    void FinishLoad(int accountId, bool success, int kind, const std::string& path);
    void ForgetLoadingUrl(cocos2d::network::HttpResponse* response);
    void Request(const std::string& url, int tries,
        void (AvatarLoader::*completion)(int, cocos2d::network::HttpResponse*), int accountId);

    enum class Decoded
    {
        NoPicture,
        OtherSize,
        AvatarSize,
    };
    // Decodes the bytes into the picture, and tells whether it has the
    // avatar's 150 x 150.
    static Decoded Decode(const unsigned char* bytes, std::size_t count, cocos2d::Image& picture);
    // Stores a decoded 150 x 150 picture under the round mask as the account's
    // cache file; its path, or the empty text when the write failed.
    std::string SaveAvatarImage(int accountId, const cocos2d::Image& picture);

    void OpenRecords();
    void DeleteRecord(int accountId);
    static int HandleRecordRow(void* context, int columnCount, char** values, char** names);

    void OnUploadLcCode(const std::string& code);
    void OnAvatarUploaded(cocos2d::network::HttpResponse* response);

    // The own account and user name; 0 and empty before any login.
    int OwnAccountId() const;
    std::string OwnUserName() const;
    std::string Setting(const std::string& key) const;
    // The setting with its one "%d" filled; empty, reported once, when the
    // setting is no such pattern.
    std::string FillNumber(const std::string& key, long long number);
    void ReportConfiguration(const std::string& text);
    std::time_t Now() const;

    Clock m_clock;
    std::string m_avatarPath;
    std::map<int, AvatarEntry> m_entries;
    std::map<int, AvatarRequest> m_requests;
    std::map<int, std::set<int>> m_waitingRequests;
    // Counts up from 1, unsigned so that it wraps rather than overflows; no
    // session makes the 2^31 loads after which an id would leave the
    // scripts' positive numbers.
    std::uint32_t m_lastRequestId = 0;
    // The picture waiting for a login code; empty when no upload waits.
    std::vector<unsigned char> m_uploadData;
    int m_selfAccountId = 0;
    std::deque<std::string> m_loadingUrls;
    std::map<int, std::int32_t> m_records;
    // Configuration errors already reported, so each is reported once.
    std::set<std::string> m_reported;
};
}
