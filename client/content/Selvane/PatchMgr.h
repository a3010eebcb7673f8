#pragma once

#include "Selvane/DownloadMgr.h"
#include "Selvane/IComp.h"
#include "Selvane/StateHolder.h"

#include "luabridge/LuaRef.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace cocos2d::network
{
class HttpResponse;
}

namespace Selvane
{
// Component 10: through it the scripts ask, one request at a time, whether the
// client is the current version, whether the platform is open, whether the
// content folders of a scene are up to date, and bring them up to date; the
// client's own files are scene 0, and DoSwapApp hands the client over to the
// updater. Results reach the scripts through the callback tables the request
// methods take; the client version at which a scene's content was last found
// complete is kept in the database "PatchManager". Main thread only: the
// request queue, the downloader and the content sync all answer there.
class PatchMgr : public IComp, public IProcess, public ILuaBridge, public std::enable_shared_from_this<PatchMgr>
{
public:
    enum State
    {
        PS_IDLE = 0,
        PS_CHECK_VERSION = 1,
        PS_CHECK_PLATFORM = 2,
        PS_CHECK_SCENE = 3,
        PS_DOWNLOAD_SCENE = 4,
        PS_FINISH = 5,
        PS_CHECK_APP = 6,
        PS_DOWNLOAD_APP = 7,
    };

    // One content folder of a scene.
    struct SceneRequireData
    {
        std::string remoteDir;
        std::string folder;
        bool trackProgress = false;
    };

    static constexpr const char* DatabaseName = "PatchManager";
    static constexpr const char* TableName = "LastUpdateVersion";
    // Below the current folder: the client's own files, emptied by a client check.
    static constexpr const char* StagingFolder = "Kesh_WinClient";
    static constexpr const char* UpdaterName = "Patchwell";
    // Handed to the updater: the client's executable.
    static constexpr const char* ClientName = "game";
    // The version the client reports to the version check.
    static constexpr int ProtocolNumber = 257;
    // Failures of the content sync tolerated in one request before it fails.
    static constexpr int MaxRetries = 3;

    PatchMgr();
    ~PatchMgr() override;

    // Waits for the environment, the device utility, the request queue, the
    // file manager and the databases.
    bool CanInit() override;
    // Reads the recorded scene versions.
    void Init() override;
    void Start() override {}
    void Release() override;
    void Process(float delta) override;
    void Register() override;

    // Lua methods.
    bool IsFinish() const { return m_state.GetState() == PS_FINISH; }
    bool IsSuccess() const { return m_isSuccess; }
    bool IsExistGameData(int sceneId) const { return m_lastUpdateVersions.count(sceneId) != 0; }
    bool CheckVersion(const luabridge::LuaRef& callbacks);
    bool CheckPlatformStatus(const luabridge::LuaRef& callbacks);
    bool CheckSceneVersionData2(int sceneId, const luabridge::LuaRef& callbacks, const std::string& versionFileName);
    void ClearCallback();
    void ClearAllRequireData() { m_sceneRequireData.clear(); }
    void ClearFailReason();
    float GetPercentage() const;
    int GetFailReason() const { return m_failReason; }
    const std::string& GetFailMessage() const { return m_failMessage; }
    void SetFailMessage(const std::string& message) { m_failMessage = message; }
    int GetCurrentDonwloadSceneId() const { return m_currentSceneId; }
    void SetDownloadCB(const luabridge::LuaRef& callbacks);
    void StopCheckSceneData();
    bool DownloadSceneData(int sceneId, const luabridge::LuaRef& callbacks);
    void AddSceneRequireData(int sceneId, const std::string& remoteDir, const std::string& folder, bool trackProgress);
    // Lua: the flag may be a boolean or a number (0 is false).
    void LuaAddSceneRequireData(
        int sceneId, const std::string& remoteDir, const std::string& folder, const luabridge::LuaRef& trackProgress);
    bool CheckAppVersion(const luabridge::LuaRef& callbacks);
    bool DownloadAppData(const luabridge::LuaRef& callbacks);
    // Ends the run with a hand-over to the updater: the engine's loop ends
    // after this frame, the run is torn down (its end carries out the
    // extractions still queued or running, with one line), the updater is
    // started and the process ends with 0 (1 when the start fails then). Returns true once the hand-over is under way; false, with
    // the reason traced and sent to the error sink, when the system could
    // not start the updater (missing, a folder, not executable, empty, no
    // program format the system runs, a "#!" line whose interpreter cannot
    // start), and the client then goes on.
    bool DoSwapApp();

    // The scene data address template of the current environment.
    std::string GetCdnDataUrlFormat() const;
    const std::map<int, std::vector<SceneRequireData>>& GetSceneRequireData() const { return m_sceneRequireData; }
    std::shared_ptr<DownloadMgr> GetDownloadMgr() const { return m_downloader; }
    int GetRetryCount() const { return m_retryCount; }

    // Registers "GetPatchMgr" and the class "PatchMgr" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    // Whether a new request may start (none runs); counts it and clears what
    // an earlier request left when it may.
    bool BeginRequest();
    void RequestVersion(bool platformStatus);
    void OnVersionResponse(bool platformStatus, cocos2d::network::HttpResponse* response);
    void ItemStep(int state);
    void StartRecord(int state, const SceneRequireData& record);
    void OnDownloadError(int state, DownloadMgr::ErrorType type, const std::string& text);
    void FinishStep();
    void RecordSceneVersion();
    void ClearStagingFolder();
    // Fails the request at once, without retries.
    void FailRequest(int reason, const std::string& message);

    int m_retryCount = 0;
    StateHolder m_state{PS_IDLE};
    bool m_isAllUpToDate = true;
    bool m_isSuccess = false;
    int m_failReason = 0;
    std::string m_failMessage;
    std::string m_versionFileName;
    std::shared_ptr<DownloadMgr> m_downloader;
    std::map<int, std::vector<SceneRequireData>> m_sceneRequireData;
    int m_currentSceneId = -1;
    int m_itemIndex = -1;
    std::function<void(bool success)> m_resultSlot;
    std::function<void(int sceneId, bool success, bool upToDate, int failReason)> m_checkSlot;
    std::function<void(int sceneId, bool success, bool upToDate, int failReason)> m_downloadSlot;
    std::function<void(int sceneId, int percent)> m_progressSlot;
    std::map<int, int> m_lastUpdateVersions;
    // Requests started so far.
    unsigned m_requestCount = 0;
    // Answers of an abandoned version request are ignored.
    unsigned m_versionRequest = 0;
};
}
