/*
 * Connects Lua scripts to a frame-driven patch state machine. A script call passes BeginRequest,
 * installs closures over the script's callback table and sets the next state. Process then runs
 * that state each frame. Version checks send one HTTP request through the ResourceManager queue
 * and compare the first child text of the XML answer. Scene and app steps walk the
 * SceneRequireData records of m_currentSceneId, handing one folder at a time to DownloadMgr. In
 * PS_FINISH, FinishStep calls the slots and stores the scene's version in SQLite, whose rows Init
 * loads into m_lastUpdateVersions.
 */
#include "Selvane/PatchMgr.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/DebugComp.h"
#include "Selvane/DeviceUtility.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/ResourceManager.h"
#include "Selvane/SqliteComp.h"

#include "Orrin/Format.h"
#include "Orrin/Trace.h"
#include "cocos2d/network/HttpResponse.h"
#include "luabridge/Namespace.h"
#include "os/Process.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace Selvane
{
namespace fs = std::filesystem;

namespace
{
// SceneId is the primary key, so the INSERT OR REPLACE of StoreFormat keeps a single row per
// scene.
const std::string CreateStatement =
    std::string("CREATE TABLE IF NOT EXISTS ") + PatchMgr::TableName + "( SceneId INT PRIMARY KEY, VersionCode INT )";
const std::string LoadStatement = std::string("SELECT [SceneId], [VersionCode] FROM ") + PatchMgr::TableName;
const std::string StoreFormat =
    std::string("INSERT OR REPLACE INTO ") + PatchMgr::TableName + "( SceneId, VersionCode ) VALUES ( %d, %d )";

std::shared_ptr<PatchMgr> GetFrameworkPatchMgr()
{
    return FindComp<PatchMgr>(COMP_PATCH_MGR);
}

std::string ClientVersion()
{
    auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);
    return device ? device->GetVersion() : std::string();
}

// Without a device this gives 0, which makes RecordSceneVersion store nothing.
int ClientVersionCode()
{
    auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);
    return device ? device->GetVersionCode() : 0;
}

std::string VersionFolder()
{
    auto device = FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);
    return device ? device->GetCurrentVersionFolder() : std::string();
}

// Calls callbacks[key](callbacks, args...) when it is a function at the time
// of the call. A script error is reported to the error sink; it never leaves
// the frame's processing.
template <class... Args>
void CallField(const luabridge::LuaRef& callbacks, const char* key, const Args&... args)
{
    try
    {
        // The field is looked up at each call, so a script that replaces OnProgress after
        // registering is still heard.
        luabridge::LuaRef function = callbacks[key];
        if (function.isFunction())
            function(callbacks, args...);
    }
    catch (const luabridge::LuaException& error)
    {
        DebugComp::SendError(std::string("Selvane::PatchMgr ") + key + ": " + error.what());
    }
}

bool IsFunction(const luabridge::LuaRef& callbacks, const char* key)
{
    try
    {
        // A non-table value, or a lookup that throws, counts as no function.
        return callbacks.isTable() && callbacks[key].isFunction();
    }
    catch (const luabridge::LuaException&)
    {
        return false;
    }
}

// Whole decimal 32-bit numbers only: a damaged row is skipped, not guessed at.
bool ToInt(const char* text, int& out)
{
    if (!text)
        return false;
    const char* end = text + std::char_traits<char>::length(text);
    auto [at, error] = std::from_chars(text, end, out);
    // at != text rejects an empty string and at == end rejects trailing text. For example "-5" is
    // accepted, while "12a", " 12" and a value outside the int range are rejected.
    return error == std::errc() && at == end && at != text;
}

int HandleVersion(void* context, int columnCount, char** values, char**)
{
    auto* versions = static_cast<std::map<int, int>*>(context);
    int sceneId = 0;
    int versionCode = 0;
    // A later row for the same SceneId overwrites an earlier one in the map. Both paths return 0,
    // so a damaged row is reported and skipped in the same way a good row is stored.
    if (columnCount < 2 || !ToInt(values[0], sceneId) || !ToInt(values[1], versionCode))
    {
        DebugComp::ReportError("Selvane::HandleVersion", 72, "a recorded scene version is not two integers");
        return 0;
    }
    (*versions)[sceneId] = versionCode;
    return 0;
}

// The first child element's text of the answer's root; none when the answer
// is no XML document or holds no such text.
std::optional<std::string> AnswerText(cocos2d::network::HttpResponse* response)
{
    const auto& body = *response->getResponseData();
    if (body.empty())
        return std::nullopt;
    // Whitespace is preserved, so the text is compared exactly: " 1.2" does not equal "1.2".
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS)
        return std::nullopt;
    const tinyxml2::XMLElement* root = document.RootElement();
    // For example, <r><v>1.2.0</v><w>x</w></r> gives "1.2.0"; an empty first child gives no text.
    const tinyxml2::XMLElement* child = root ? root->FirstChildElement() : nullptr;
    const char* text = child ? child->GetText() : nullptr;
    if (!text)
        return std::nullopt;
    return std::string(text);
}
}

PatchMgr::PatchMgr() : m_downloader(std::make_shared<DownloadMgr>())
{}

PatchMgr::~PatchMgr() = default;

// All five components must report ready, and a missing Baal or CompMgr also means not yet.
bool PatchMgr::CanInit()
{
    Baal* root = Baal::GetInstance();
    std::shared_ptr<CompMgr> compMgr = root ? root->GetCompMgr() : nullptr;
    if (!compMgr)
        return false;
    for (int id : {COMP_ENVIRONMENT, COMP_DEVICE_UTILITY, COMP_RESOURCE_MANAGER, COMP_FILE_MANAGER, COMP_SQLITE})
        if (!compMgr->IsCompReady(id))
            return false;
    return true;
}

void PatchMgr::Init()
{
    // The map is cleared first so that a repeated Init reloads rather than merges. The table is
    // created before the SELECT, so a first run reads an empty table instead of failing. Without
    // SQLite the map simply stays empty.
    m_lastUpdateVersions.clear();
    auto sqlite = FindComp<SqliteComp>(COMP_SQLITE);
    if (!sqlite)
        return;
    sqlite->OpenDB(DatabaseName);
    sqlite->ExecSql(DatabaseName, CreateStatement);
    sqlite->ExecSqlWithCallback(DatabaseName, LoadStatement, &m_lastUpdateVersions, HandleVersion);
}

void PatchMgr::Release()
{
    if (auto sqlite = FindComp<SqliteComp>(COMP_SQLITE))
        sqlite->CloseDB(DatabaseName);
}

void PatchMgr::Register()
{
    RegisterLua(GetEngineLuaState());
}

bool PatchMgr::BeginRequest()
{
    int state = m_state.GetState();
    // The result callbacks run from FinishStep while the state is PS_FINISH, which is why a script
    // can start its next request from inside them.
    if (state != PS_IDLE && state != PS_FINISH)
        return false;
    // FinishStep compares this counter before and after each callback to notice that a new request
    // has taken over.
    ++m_requestCount;
    // Nothing of an earlier request carries over, even when that one's result
    // callback starts this one before its own finish has reset them: not the
    // folder result, not the retries, not the map name.
    m_downloader->SetUpToDate(-1);
    m_retryCount = 0;
    m_versionFileName.clear();
    return true;
}

void PatchMgr::ClearCallback()
{
    // The closures hold copies of the script's callback table, so clearing them also drops those
    // references.
    m_resultSlot = nullptr;
    m_checkSlot = nullptr;
    m_downloadSlot = nullptr;
    m_progressSlot = nullptr;
}

void PatchMgr::ClearFailReason()
{
    m_failReason = 0;
    m_failMessage.clear();
    // The downloader's first recorded error is cleared together with the code and message.
    m_downloader->ClearFirstError();
}

bool PatchMgr::CheckVersion(const luabridge::LuaRef& callbacks)
{
    if (!BeginRequest())
        return false;
    m_isSuccess = false;
    m_state.SetNextState(PS_CHECK_VERSION);
    ClearCallback();
    // Without an OnResult function the check still runs; only no callback is made.
    if (IsFunction(callbacks, "OnResult"))
        m_resultSlot = [callbacks](bool success) { CallField(callbacks, "OnVersionResoult", success); };
    return true;
}

bool PatchMgr::CheckPlatformStatus(const luabridge::LuaRef& callbacks)
{
    if (!BeginRequest())
        return false;
    m_isSuccess = false;
    m_state.SetNextState(PS_CHECK_PLATFORM);
    ClearCallback();
    if (IsFunction(callbacks, "OnResult"))
        m_resultSlot = [callbacks](bool success) { CallField(callbacks, "OnPlatformResoult", success); };
    return true;
}

bool PatchMgr::CheckSceneVersionData2(
    int sceneId, const luabridge::LuaRef& callbacks, const std::string& versionFileName)
{
    if (!BeginRequest())
        return false;
    // m_isAllUpToDate starts true and ItemStep ANDs in each folder's result. m_versionFileName
    // goes to every folder check of this request.
    m_currentSceneId = sceneId;
    m_itemIndex = 0;
    m_state.SetNextState(PS_CHECK_SCENE);
    m_isAllUpToDate = true;
    m_isSuccess = false;
    m_versionFileName = versionFileName;
    ClearCallback();
    // Both fields must be functions; otherwise the check runs without result or progress
    // callbacks.
    if (IsFunction(callbacks, "OnGameVersionResoult") && IsFunction(callbacks, "OnProgress"))
    {
        m_checkSlot = [callbacks](int scene, bool success, bool upToDate, int reason) {
            CallField(callbacks, "OnGameVersionResoult", scene, success, upToDate, reason);
        };
        m_progressSlot = [callbacks](int scene, int percent) { CallField(callbacks, "OnProgress", scene, percent); };
    }
    return true;
}

void PatchMgr::SetDownloadCB(const luabridge::LuaRef& callbacks)
{
    // When either function is missing, the existing slots are left as they were. DownloadSceneData
    // clears them just before calling this, so such a download runs silently.
    if (!IsFunction(callbacks, "OnResult") || !IsFunction(callbacks, "OnProgress"))
        return;
    m_downloadSlot = [callbacks](int scene, bool success, bool upToDate, int reason) {
        CallField(callbacks, "OnResult", scene, success, upToDate, reason);
    };
    m_progressSlot = [callbacks](int scene, int percent) { CallField(callbacks, "OnProgress", scene, percent); };
}

void PatchMgr::StopCheckSceneData()
{
    // Only a scene check can be stopped this way. Going to PS_IDLE skips FinishStep, so no result
    // callback is made for the stopped check.
    if (m_state.GetState() != PS_CHECK_SCENE)
        return;
    m_state.SetNextState(PS_IDLE);
    m_currentSceneId = -1;
    m_downloader->Reset();
    ClearCallback();
}

bool PatchMgr::DownloadSceneData(int sceneId, const luabridge::LuaRef& callbacks)
{
    if (!BeginRequest())
        return false;
    m_currentSceneId = sceneId;
    m_itemIndex = 0;
    m_state.SetNextState(PS_DOWNLOAD_SCENE);
    m_isSuccess = false;
    ClearCallback();
    SetDownloadCB(callbacks);
    return true;
}

void PatchMgr::AddSceneRequireData(
    int sceneId, const std::string& remoteDir, const std::string& folder, bool trackProgress)
{
    // Records are processed in the order they were added. A repeated (remoteDir, folder) pair is
    // ignored, so the first trackProgress given for it stays.
    auto& records = m_sceneRequireData[sceneId];
    bool known = std::any_of(records.begin(), records.end(),
        [&](const SceneRequireData& record) { return record.remoteDir == remoteDir && record.folder == folder; });
    if (!known)
        records.push_back({remoteDir, folder, trackProgress});
}

void PatchMgr::LuaAddSceneRequireData(
    int sceneId, const std::string& remoteDir, const std::string& folder, const luabridge::LuaRef& trackProgress)
{
    // A Lua number is true unless it is 0, unlike Lua's own truthiness where 0 is true; any other
    // value goes through cast<bool>.
    bool flag = trackProgress.isNumber() ? trackProgress.cast<double>() != 0 : trackProgress.cast<bool>();
    AddSceneRequireData(sceneId, remoteDir, folder, flag);
}

bool PatchMgr::CheckAppVersion(const luabridge::LuaRef& callbacks)
{
    if (!BeginRequest())
        return false;
    // The app's folders are the records added under scene id 0, and RecordSceneVersion stores the
    // result under that id.
    m_currentSceneId = 0;
    m_itemIndex = 0;
    m_state.SetNextState(PS_CHECK_APP);
    m_isAllUpToDate = true;
    m_isSuccess = false;
    ClearStagingFolder();
    ClearCallback();
    if (IsFunction(callbacks, "OnWin32AppVersionDataResult") && IsFunction(callbacks, "OnProgress"))
    {
        m_checkSlot = [callbacks](int scene, bool success, bool upToDate, int reason) {
            CallField(callbacks, "OnWin32AppVersionDataResult", scene, success, upToDate, reason);
        };
        m_progressSlot = [callbacks](int scene, int percent) { CallField(callbacks, "OnProgress", scene, percent); };
    }
    return true;
}

bool PatchMgr::DownloadAppData(const luabridge::LuaRef& callbacks)
{
    if (!BeginRequest())
        return false;
    // Like CheckAppVersion, this walks the records of scene id 0.
    m_currentSceneId = 0;
    m_itemIndex = 0;
    m_state.SetNextState(PS_DOWNLOAD_APP);
    m_isSuccess = false;
    ClearCallback();
    if (IsFunction(callbacks, "OnWin32AppDataResult") && IsFunction(callbacks, "OnProgress"))
    {
        m_downloadSlot = [callbacks](int scene, bool success, bool upToDate, int reason) {
            CallField(callbacks, "OnWin32AppDataResult", scene, success, upToDate, reason);
        };
        m_progressSlot = [callbacks](int scene, int percent) { CallField(callbacks, "OnProgress", scene, percent); };
    }
    return true;
}

// Files directly inside the staging folder go; sub-folders and files that
// cannot be deleted stay.
void PatchMgr::ClearStagingFolder()
{
    fs::path folder = fs::path(os::GetCurrentFolder()) / StagingFolder;
    std::error_code error;
    std::vector<fs::path> files;
    // With the error_code overloads, a missing folder stops the loop without throwing. Paths are
    // collected first, so no removal happens while the directory is being iterated. Removal errors
    // are ignored.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) || it->is_symlink(error))
            files.push_back(it->path());
    for (const auto& file : files)
        fs::remove(file, error);
}

// Returns true once the hand-over is scheduled. Whether the updater actually started is known only
// later, from the closure's result at the end of the run.
bool PatchMgr::DoSwapApp()
{
    // Files of the client's own update may still be in extraction: the end
    // of the run carries them out, as it does every queued file task, and
    // says so, before the updater starts.
    std::string updater = (fs::path(os::GetCurrentFolder()) / UpdaterName).string();
    // Once the run is ended there is nothing to go back to: an updater that
    // cannot start (a download cut short, a damaged file) is refused here.
    if (const os::StartCheck startable = os::CheckStartable(updater); !startable)
    {
        DebugComp::TraceAndSendError(
            "Selvane::PatchMgr::DoSwapApp", "the updater " + updater + " cannot be started: " + startable.reason);
        return false;
    }
    // The updater ends a client it finds running, so it starts only once the
    // run is torn down: sessions logged out, threads joined. The script's
    // call is still on the Lua stack here, so the end comes after this frame.
    Baal::GetInstance()->EndRunForHandOver([updater] {
        pid_t child = 0;
        // It outlives the run, and the run's terminal where the run leads it,
        // and counts the lines the run could not show before its own.
        if (int error = os::StartProcess(updater, {ClientName}, child, os::Session::Own, os::Outputs::HandedOver);
            error != 0)
        {
            Orrin::Trace::WriteError("FAIL: %s - %s", "Selvane::PatchMgr::DoSwapApp",
                "the updater " + updater + " could not be started: " + std::strerror(error));
            return false;
        }
        return true;
    });
    return true;
}

// Each template has three %s slots, which StartRecord fills with the version folder, remoteDir and
// folder. Any environment name not listed uses the content host through ReplaceCDNDomain.
std::string PatchMgr::GetCdnDataUrlFormat() const
{
    auto environment = FindComp<Environment>(COMP_ENVIRONMENT);
    if (!environment)
        return {};
    const ContentHosts& hosts = environment->GetHosts();
    const std::string& name = environment->GetEnvironmentName();
    if (name == "cloudTesting")
        return hosts.cloudTest + "/Game/Kesh_mobile_test/data/%s/%s/%s";
    if (name == "testing")
        return hosts.test + "/Game/Kesh_mobile_test/data/%s/%s/%s";
    if (name == "development" || name == "program")
        return hosts.test + "/Game/Kesh_mobile_test/data/development/%s/%s/%s";
    return environment->ReplaceCDNDomain(hosts.content + "/" + hosts.contentFolder + "/kesh_mobile/data/%s/%s/%s");
}

float PatchMgr::GetPercentage() const
{
    if (m_isSuccess)
        return 100;
    int state = m_state.GetState();
    if (state != PS_CHECK_SCENE && state != PS_DOWNLOAD_SCENE)
        return 0;
    auto found = m_sceneRequireData.find(m_currentSceneId);
    if (found == m_sceneRequireData.end())
        return 0;
    if (found->second.empty())
        return 100;
    // ItemStep has already advanced m_itemIndex past the running folder, hence the - 1. With 4
    // records, m_itemIndex 2 and the downloader at 50 percent, the result is 100 / 4 * 1 + 50 / 4
    // = 37.5. Once that folder ends and the downloader is idle, it is 25 + 25 = 50.
    float count = static_cast<float>(found->second.size());
    float folderPercent = 0;
    if (!m_downloader->IsActive())
        folderPercent = 100;
    else if (m_downloader->GetTotalCount() != 0)
        folderPercent = m_downloader->GetPercent();
    return 100 / count * static_cast<float>(std::max(m_itemIndex - 1, 0)) + folderPercent / count;
}

void PatchMgr::Process(float /*delta*/)
{
    // The version and finish states act only on the frame IsEntered reports. The four folder
    // states call ItemStep on every frame, and ItemStep waits while the downloader is active.
    int state = m_state.Update();
    bool entered = m_state.IsEntered();
    switch (state)
    {
    case PS_CHECK_VERSION:
        if (entered)
            RequestVersion(false);
        break;
    case PS_CHECK_PLATFORM:
        if (entered)
            RequestVersion(true);
        break;
    case PS_FINISH:
        if (entered)
            FinishStep();
        break;
    case PS_CHECK_SCENE:
    case PS_DOWNLOAD_SCENE:
    case PS_CHECK_APP:
    case PS_DOWNLOAD_APP:
        ItemStep(state);
        if (m_progressSlot)
            m_progressSlot(m_currentSceneId, static_cast<int>(GetPercentage()));
        break;
    default:
        break;
    }
}

void PatchMgr::RequestVersion(bool platformStatus)
{
    std::string address;
    // The platform status address is used exactly as set. The version check fills the template
    // with the game id, ProtocolNumber and "0".
    if (platformStatus)
        address = Setting("platformStatus");
    else
    {
        // The template comes from the settings: one that does not take the
        // three values is a failed check, not an exception out of the tick.
        try
        {
            address = Orrin::Format(
                Setting("currentVersionCheck"), Setting("gameId"), std::to_string(ProtocolNumber), std::string("0"));
        }
        catch (const std::runtime_error& error)
        {
            FailRequest(1, error.what());
            return;
        }
    }
    auto queue = FindComp<ResourceManager>(COMP_RESOURCE_MANAGER);
    if (!queue)
    {
        FailRequest(1, "no request queue");
        return;
    }
    std::weak_ptr<PatchMgr> weak = weak_from_this();
    // Each send gets a new number, and the callback acts only if its number is still the latest,
    // so an answer to an earlier send is dropped. The weak pointer keeps a destroyed manager from
    // being called.
    unsigned request = ++m_versionRequest;
    queue->LoadHttpRequest(
        address, {}, 0, 3, 1, 5000, false, {},
        [weak, request, platformStatus](cocos2d::network::HttpResponse* response) {
            auto self = weak.lock();
            if (self && request == self->m_versionRequest)
                self->OnVersionResponse(platformStatus, response);
        },
        nullptr);
}

void PatchMgr::OnVersionResponse(bool platformStatus, cocos2d::network::HttpResponse* response)
{
    int state = m_state.GetState();
    // An answer that arrives after the state has moved on, for example after another request
    // began, is ignored.
    if (state != (platformStatus ? PS_CHECK_PLATFORM : PS_CHECK_VERSION))
        return;
    std::optional<std::string> text;
    if (response->isSucceed())
        text = AnswerText(response);
    // Reason 1 means no readable answer, 2 means the version differs from ClientVersion, and 3
    // means the platform status is not "0".
    if (!text)
        m_failReason = 1;
    else if (*text == (platformStatus ? std::string("0") : ClientVersion()))
    {
        m_isSuccess = true;
        m_failReason = 0;
        m_failMessage.clear();
    }
    else
        m_failReason = platformStatus ? 3 : 2;
    m_state.SetNextState(PS_FINISH);
}

void PatchMgr::FailRequest(int reason, const std::string& message)
{
    m_isSuccess = false;
    m_failReason = reason;
    m_failMessage = message;
    // FailRequest resets the retries so that the next request starts with none used.
    m_retryCount = 0;
    m_state.SetNextState(PS_FINISH);
}

void PatchMgr::ItemStep(int state)
{
    // Returning here keeps one folder in flight at a time; the next record starts on the first
    // frame after the downloader goes idle.
    if (m_downloader->IsActive())
        return;
    bool check = state == PS_CHECK_SCENE || state == PS_CHECK_APP;
    auto found = m_sceneRequireData.find(m_currentSceneId);
    if (found == m_sceneRequireData.end() || m_itemIndex >= static_cast<int>(found->second.size()))
    {
        if (check)
        {
            bool folderUpToDate = m_downloader->GetUpToDate() != 0;
            // The result of the last folder is folded in here. For an unknown scene the
            // downloader's value stands alone; BeginRequest set it to -1, which the != 0 test
            // counts as up to date. Download steps always report up to date.
            m_isAllUpToDate = found == m_sceneRequireData.end() ? folderUpToDate : m_isAllUpToDate && folderUpToDate;
        }
        else
            m_isAllUpToDate = true;
        m_isSuccess = true;
        m_failReason = 0;
        m_failMessage.clear();
        m_state.SetNextState(PS_FINISH);
        return;
    }
    if (check)
        m_isAllUpToDate = m_isAllUpToDate && m_downloader->GetUpToDate() != 0;
    // The index moves on first, so that a failure reported at once steps it back.
    const SceneRequireData record = found->second[static_cast<std::size_t>(m_itemIndex)];
    ++m_itemIndex;
    StartRecord(state, record);
}

void PatchMgr::StartRecord(int state, const SceneRequireData& record)
{
    // A non-empty patchWithCDN2 setting takes precedence over the environment's template.
    std::string format = Setting("patchWithCDN2");
    if (format.empty())
        format = GetCdnDataUrlFormat();
    std::string base;
    try
    {
        base = Orrin::Format(format, VersionFolder(), record.remoteDir, record.folder);
    }
    catch (const std::runtime_error& error)
    {
        // A template that does not take the three values ends the request at once, and no retry is
        // counted.
        FailRequest(DownloadMgr::ERROR_VERSION_DOWNLOAD, error.what());
        return;
    }
    std::weak_ptr<PatchMgr> weak = weak_from_this();
    // The closure carries the step kind so that a retry repeats a check as a check and a download
    // as a download. The weak pointer keeps a destroyed manager from being called.
    auto onError = [weak, state](DownloadMgr::ErrorType type, const std::string& text) {
        if (auto self = weak.lock())
            self->OnDownloadError(state, type, text);
    };
    // Only check steps receive m_versionFileName, which only CheckSceneVersionData2 sets.
    if (state == PS_CHECK_SCENE || state == PS_CHECK_APP)
        m_downloader->Start(base, record.folder, record.trackProgress, onError, m_versionFileName);
    else
        m_downloader->Download(base, record.folder, record.trackProgress, onError);
}

// Runs on the main thread: the content sync reports from there only.
void PatchMgr::OnDownloadError(int state, DownloadMgr::ErrorType type, const std::string& text)
{
    // m_retryCount counts failed tries before this one, so it reaches MaxRetries on the try
    // numbered MaxRetries + 1. It is shared by all folders of one request and is reset only by
    // BeginRequest, FailRequest, FinishStep or this final report.
    if (m_retryCount >= MaxRetries)
    {
        // The one report of a content sync that failed; each try was traced
        // as it failed. The text shows the server's names escaped; the line
        // is bounded as every line of outside text is.
        std::string tries = "the content sync failed, tried " + std::to_string(m_retryCount + 1) + " times";
        if (const DownloadMgr::FileCounts files = m_downloader->GetFileCounts(); files.failed > 0)
        {
            // For example, started 10, failed 2 and ended 7 gives "; 2 of the last try's 10 files
            // failed, and it gave up on the other 3".
            tries += "; " + std::to_string(files.failed) + " of the last try's " + std::to_string(files.started) +
                     (files.started == 1 ? " file failed" : " files failed");
            if (files.ended < files.started)
                tries += ", and it gave up on the other " + std::to_string(files.started - files.ended);
        }
        DebugComp::TraceRefusal("Selvane::PatchMgr::OnDownloadError", tries + ": " + text);
        m_state.SetNextState(PS_FINISH);
        m_isSuccess = false;
        m_retryCount = 0;
        m_isAllUpToDate = m_downloader->GetUpToDate() != 0;
        m_failReason = type;
        m_failMessage = text;
        return;
    }
    // The failed folder runs again in the same kind of step: a failed check
    // is checked again, a failed download downloaded again.
    m_state.SetNextState(state);
    // Stepping back one index makes the next ItemStep start the same record again.
    --m_itemIndex;
    ++m_retryCount;
}

void PatchMgr::RecordSceneVersion()
{
    int versionCode = ClientVersionCode();
    // Only a successful, fully up-to-date result with a positive client version code is stored.
    if (!m_isSuccess || !m_isAllUpToDate || versionCode <= 0)
        return;
    auto sqlite = FindComp<SqliteComp>(COMP_SQLITE);
    if (!sqlite)
        return;
    // The map is updated only when the statement succeeds, so it keeps matching what the database
    // holds.
    if (sqlite->ExecSql(DatabaseName, Orrin::Format(StoreFormat, m_currentSceneId, versionCode)).code == 0)
        m_lastUpdateVersions[m_currentSceneId] = versionCode;
}

void PatchMgr::FinishStep()
{
    // A result callback may start the next request at once (a script starts
    // the download from the check's result): that request then owns the
    // state, started clean, so nothing of this one is called or reset after it.
    // Each slot is called through a copy: a callback that replaces or clears
    // the slot does not destroy the closure that is running.
    const unsigned request = m_requestCount;
    const auto startedAnother = [this, request] { return m_requestCount != request; };
    // The result slot always runs. The scene version is stored only when a check or download slot
    // exists, and only if no new request has started by then.
    if (auto slot = m_resultSlot)
        slot(m_isSuccess);
    if (auto slot = m_checkSlot; slot && !startedAnother())
    {
        RecordSceneVersion();
        slot(m_currentSceneId, m_isSuccess, m_isAllUpToDate, m_failReason);
    }
    if (auto slot = m_downloadSlot; slot && !startedAnother())
    {
        RecordSceneVersion();
        slot(m_currentSceneId, m_isSuccess, m_isAllUpToDate, m_failReason);
    }
    if (startedAnother())
        return;
    // Per-request fields are reset here, but m_isSuccess, m_failReason and m_failMessage are kept
    // so that scripts can still read them.
    m_downloader->SetUpToDate(-1);
    m_currentSceneId = -1;
    m_versionFileName.clear();
    m_retryCount = 0;
}

void PatchMgr::RegisterLua(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetPatchMgr", &GetFrameworkPatchMgr)
        .beginClass<PatchMgr>("PatchMgr")
        .addFunction("IsFinish", &PatchMgr::IsFinish)
        .addFunction("IsSuccess", &PatchMgr::IsSuccess)
        .addFunction("IsExistGameData", &PatchMgr::IsExistGameData)
        .addFunction("IsDownloadBefore", &PatchMgr::IsExistGameData)
        .addFunction("CheckVersion", &PatchMgr::CheckVersion)
        .addFunction("CheckPlatformStatus", &PatchMgr::CheckPlatformStatus)
        .addFunction("CheckSceneVersionData2", &PatchMgr::CheckSceneVersionData2)
        .addFunction("ClearCallback", &PatchMgr::ClearCallback)
        .addFunction("ClearAllRequireData", &PatchMgr::ClearAllRequireData)
        .addFunction("ClearFailReason", &PatchMgr::ClearFailReason)
        .addFunction("GetPercentage", &PatchMgr::GetPercentage)
        .addFunction("GetFailReason", &PatchMgr::GetFailReason)
        .addFunction("GetFailMessage", &PatchMgr::GetFailMessage)
        .addFunction("SetFailMessage", &PatchMgr::SetFailMessage)
        .addFunction("GetCurrentDonwloadSceneId", &PatchMgr::GetCurrentDonwloadSceneId)
        .addFunction("SetDownloadCB", &PatchMgr::SetDownloadCB)
        .addFunction("StopCheckSceneData", &PatchMgr::StopCheckSceneData)
        .addFunction("DownloadSceneData", &PatchMgr::DownloadSceneData)
        .addFunction("AddSceneRequireData", &PatchMgr::LuaAddSceneRequireData)
        .addFunction("CheckAppVersion", &PatchMgr::CheckAppVersion)
        .addFunction("DownloadAppData", &PatchMgr::DownloadAppData)
        .addFunction("DoSwapApp", &PatchMgr::DoSwapApp)
        .endClass()
        .endNamespace();
}
}
