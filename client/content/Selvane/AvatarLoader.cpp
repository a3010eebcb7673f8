/*
 * Loads, caches and hands avatar pictures to scripts from three sources: an account's picture
 * downloaded by id, the player's Facebook picture, and a picture the player picks locally. Each
 * account has one entry in m_entries holding a status, a kind and a path. A load marks the entry
 * loading, registers its callback in m_requests and m_waitingRequests, and starts the work;
 * FinishLoad stores the result and answers that account's waiters. Download answers return through
 * weak pointers and are dropped unless the entry still awaits that kind. Freshness is kept in
 * m_records, backed by the database that Init opens and Release closes.
 */
#include "Selvane/AvatarLoader.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/DebugComp.h"
#include "Selvane/Environment.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"
#include "Selvane/ImagePicker.h"
#include "Selvane/NetComp.h"
#include "Selvane/ResourceManager.h"
#include "Selvane/SqliteComp.h"
#include "Selvane/TaskQueue.h"

#include "Orrin/Trace.h"
#include "Vl2/UserClient.h"

#include "cocos2d/Data.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"
#include "cocos2d/network/HttpResponse.h"

#include <charconv>
#include <chrono>

namespace Selvane
{
namespace
{
bool ParseInt(const std::string& text, long long& value)
{
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

// The pattern's one "%d" replaced by the number ("%%" stands for "%"); false
// for any other placeholder or another count of "%d".
bool FillPattern(const std::string& pattern, long long number, std::string& filled)
{
    filled.clear();
    int placeholders = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] != '%')
        {
            filled += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%')
            filled += '%';
        else if (i + 1 < pattern.size() && pattern[i + 1] == 'd')
        {
            filled += std::to_string(number);
            ++placeholders;
        }
        else
            return false;
        ++i;
    }
    return placeholders == 1;
}

std::string ResponseUrl(cocos2d::network::HttpResponse* response)
{
    return response && response->getHttpRequest() ? response->getHttpRequest()->getUrl() : std::string();
}
}

AvatarLoader::AvatarLoader(Clock clock) : m_clock(std::move(clock))
{}

AvatarLoader::~AvatarLoader() = default;

bool AvatarLoader::CanInit()
{
    Baal* root = Baal::GetInstance();
    auto compMgr = root ? root->GetCompMgr() : nullptr;
    return compMgr && compMgr->IsCompReady(COMP_RESOURCE_MANAGER) && compMgr->IsCompReady(COMP_FILE_MANAGER) &&
           compMgr->IsCompReady(COMP_NET) && compMgr->IsCompReady(COMP_SQLITE);
}

void AvatarLoader::Init()
{
    // Pictures are saved into this folder, so it must exist; a plain file in its place is removed
    // first.
    m_avatarPath = cocos2d::FileUtils::getInstance()->getWritablePath() + "avatar/";
    if (auto files = FindComp<FileManager>(COMP_FILE_MANAGER); files && !files->IsDirectory(m_avatarPath, 1))
    {
        if (files->IsFileExist(m_avatarPath, 1))
            files->RemoveFile(m_avatarPath);
        files->CreateDirectory(m_avatarPath);
    }
    m_entries.clear();
    m_requests.clear();
    m_waitingRequests.clear();
    OpenRecords();
    // Every recorded account starts as a loaded account picture at its cache file. The file itself
    // is not checked here, and staleness is judged only when LoadAvatar is asked.
    for (const auto& [accountId, time] : m_records)
        m_entries[accountId] = {STATUS_LOADED, KIND_ACCOUNT, CacheFile(accountId)};
}

void AvatarLoader::Release()
{
    // Each URL still in flight is handed to the resource manager to be stopped before the database
    // is closed.
    if (auto queue = FindComp<ResourceManager>(COMP_RESOURCE_MANAGER))
        for (const auto& url : m_loadingUrls)
            queue->StopLoadingByURL(url);
    m_loadingUrls.clear();
    if (auto sqlite = FindComp<SqliteComp>(COMP_SQLITE))
        sqlite->CloseDB(DatabaseName);
}

void AvatarLoader::OnBaseConnected()
{
    // With no user client the id is 0 and nothing is done.
    m_selfAccountId = OwnAccountId();
    if (m_selfAccountId == 0)
        return;
    // The cache file goes too, so the scripts' next load fetches the picture.
    InvalidateAvatar(m_selfAccountId);
    // One of 15 default pictures until the scripts load the real one.
    std::string picture = FillNumber("avatarImgDefaultPath", m_selfAccountId % 15 + 1);
    if (!picture.empty())
        SaveAvatarImageFromLocalPath(m_selfAccountId, picture);
}

int AvatarLoader::AddRequest(int accountId, const Callback& callback)
{
    // The counter only grows, so an id is not handed out twice. Every request sits in both maps
    // until FinishLoad or InvalidateAvatar removes it.
    const int id = static_cast<int>(++m_lastRequestId);
    m_requests.emplace(id, AvatarRequest{false, callback});
    m_waitingRequests[accountId].insert(id);
    return id;
}

namespace
{
// Calls a script's callback; its error goes to the error sink so that the
// caller's remaining steps still run.
void Answer(const AvatarLoader::Callback& callback, bool success, int kind, const std::string& path)
{
    // A null callback is skipped. Exceptions not derived from std::exception are not caught here.
    if (!callback)
        return;
    try
    {
        callback(success, kind, path);
    }
    catch (const std::exception& error)
    {
        DebugComp::SendError(std::string("Selvane::AvatarLoader callback: ") + error.what());
    }
}
}

// Returns -1 when a failure is answered at once and 0 when a cached picture is answered at once;
// otherwise it returns the request id whose callback runs when the load ends.
int AvatarLoader::LoadAvatar(int accountId, const Callback& callback, int tries)
{
    if (accountId == 0)
    {
        Answer(callback, false, KIND_ACCOUNT, "");
        return -1;
    }
    bool stale = !IsRecordFresh(accountId);
    auto found = m_entries.find(accountId);
    if (found == m_entries.end())
        return DownloadAvatar(accountId, callback, tries);
    switch (found->second.status)
    {
    // A running load of any kind for this account is joined, and the waiter is answered with that
    // load's kind.
    case STATUS_LOADING:
        return AddRequest(accountId, callback);
    case STATUS_LOADED:
        // The answer carries KIND_ACCOUNT even when the cached entry came from Facebook or a pick.
        if (stale)
            return DownloadAvatar(accountId, callback, tries);
        Answer(callback, true, KIND_ACCOUNT, found->second.path);
        return 0;
    // A fresh failure is answered without asking the server again; only a stale one is retried.
    case STATUS_FAILED:
        if (stale)
            return DownloadAvatar(accountId, callback, tries);
        break;
    default:
        break;
    }
    Answer(callback, false, KIND_ACCOUNT, "");
    return -1;
}

int AvatarLoader::DownloadAvatar(int accountId, const Callback& callback, int tries)
{
    long long mod = 0;
    std::string modText = Setting("avatarMod");
    // avatarMod spreads accounts over folders. Zero would divide by zero and a negative value
    // gives no folder number, so the load fails instead.
    if (!ParseInt(modText, mod) || mod <= 0)
    {
        ReportConfiguration("the setting \"avatarMod\" is no positive number: \"" + modText + "\"");
        Answer(callback, false, KIND_ACCOUNT, "");
        return -1;
    }
    // With avatarMod 100, account 12345 fills the avatar pattern with 45. A pattern "p%d" gives
    // "p45", and the URL becomes "p45/12345.png?date=" followed by Now().
    std::string folder = FillNumber("avatar", accountId % mod);
    if (folder.empty())
    {
        Answer(callback, false, KIND_ACCOUNT, "");
        return -1;
    }
    std::string url =
        folder + "/" + std::to_string(accountId) + ".png?date=" + std::to_string(static_cast<long long>(Now()));

    // The entry is marked loading and the waiter is registered before the request starts, so the
    // completion finds the load awaited.
    m_entries[accountId] = {STATUS_LOADING, KIND_ACCOUNT, ""};
    int id = AddRequest(accountId, callback);
    Request(url, tries, &AvatarLoader::OnAvatarDownloaded, accountId);
    return id;
}

void AvatarLoader::Request(const std::string& url, int tries,
    void (AvatarLoader::*completion)(int, cocos2d::network::HttpResponse*), int accountId)
{
    auto queue = FindComp<ResourceManager>(COMP_RESOURCE_MANAGER);
    if (!queue)
        return;
    // weak_from_this works only while the loader is owned by a shared_ptr, which the component
    // table's make_shared provides.
    std::weak_ptr<AvatarLoader> weak = weak_from_this();
    queue->LoadHttpRequest(
        url, {}, 0, tries, 1, 5000, false, {},
        [weak, completion, accountId](cocos2d::network::HttpResponse* response) {
            // A loader released meanwhile hears nothing.
            if (auto self = weak.lock())
                (self.get()->*completion)(accountId, response);
        },
        nullptr);
    // Recorded so that Release can stop the request and ForgetLoadingUrl can drop one copy when
    // its answer comes.
    m_loadingUrls.push_back(url);
}

bool AvatarLoader::IsAwaited(int accountId, int kind) const
{
    // Both status and kind must match. An entry that was replaced by another kind of load, or
    // erased by InvalidateAvatar, rejects the older answer.
    auto found = m_entries.find(accountId);
    return found != m_entries.end() && found->second.status == STATUS_LOADING && found->second.kind == kind;
}

void AvatarLoader::OnAvatarDownloaded(int accountId, cocos2d::network::HttpResponse* response)
{
    // An answer nobody waits for any more (the account was invalidated, or
    // another kind of load replaced this one) changes nothing.
    if (!IsAwaited(accountId, KIND_ACCOUNT))
    {
        ForgetLoadingUrl(response);
        return;
    }
    bool success = false;
    std::string path;
    // Success needs transport success, HTTP 200, a body longer than ShortestBody, a decode of the
    // avatar size and a saved file; any miss leaves the path empty and success false.
    if (response && response->isSucceed() && response->getResponseCode() == 200)
    {
        const std::vector<char>& body = *response->getResponseData();
        cocos2d::Image picture;
        if (body.size() > ShortestBody &&
            Decode(reinterpret_cast<const unsigned char*>(body.data()), body.size(), picture) == Decoded::AvatarSize)
            path = SaveAvatarImage(accountId, picture);
        success = !path.empty();
    }
    else if (accountId == m_selfAccountId)
    {
        // The own picture could not be fetched: the local copy stands in when
        // there is one (a new account's default picture, say); when the
        // server lacks the picture, the local one is sent to it.
        cocos2d::Data local;
        if (HasOwnLocalCopy(accountId, local))
        {
            success = true;
            path = CacheFile(accountId);
            if (response && response->getResponseCode() == 404)
                UploadAvatarData(local.getBytes(), local.getSize());
        }
    }
    // The URL is forgotten before FinishLoad, whose callbacks may start new requests.
    ForgetLoadingUrl(response);
    FinishLoad(accountId, success, KIND_ACCOUNT, path);
}

bool AvatarLoader::HasOwnLocalCopy(int accountId, cocos2d::Data& bytes) const
{
    // The cache file is read into `bytes`, so that the caller uploads exactly what was checked.
    bytes = cocos2d::FileUtils::getInstance()->getDataFromFile(CacheFile(accountId));
    cocos2d::Image picture;
    return !bytes.isNull() && Decode(bytes.getBytes(), bytes.getSize(), picture) == Decoded::AvatarSize;
}

int AvatarLoader::LoadFBAvatar(const Callback& callback)
{
    auto net = FindComp<NetComp>(COMP_NET);
    int own = OwnAccountId();
    // Only a Facebook login with a known own account can load this picture, and it is kept under
    // the own account's entry.
    if (!net || net->GetLoginType() != NetComp::KIND_FACEBOOK || own == 0)
    {
        Answer(callback, false, KIND_FACEBOOK, "");
        return -1;
    }
    auto found = m_entries.find(own);
    // An entry of another kind is replaced by a new Facebook download, which makes any pending
    // answer of the old kind ignored.
    if (found == m_entries.end() || found->second.kind != KIND_FACEBOOK)
        return DownloadFBAvatar(own, callback);
    switch (found->second.status)
    {
    case STATUS_LOADING:
        return AddRequest(own, callback);
    case STATUS_LOADED:
        Answer(callback, true, KIND_FACEBOOK, found->second.path);
        return 0;
    // Unlike account pictures, a failed Facebook load is always retried; no record freshness is
    // consulted.
    case STATUS_FAILED:
        return DownloadFBAvatar(own, callback);
    default:
        Answer(callback, false, KIND_FACEBOOK, "");
        return -1;
    }
}

int AvatarLoader::DownloadFBAvatar(int accountId, const Callback& callback)
{
    m_entries[accountId] = {STATUS_LOADING, KIND_FACEBOOK, ""};
    int id = AddRequest(accountId, callback);
    // The URL is the FBAvatar setting as it stands, tried once.
    Request(Setting("FBAvatar"), 1, &AvatarLoader::OnFBAvatarDownloaded, accountId);
    return id;
}

void AvatarLoader::OnFBAvatarDownloaded(int accountId, cocos2d::network::HttpResponse* response)
{
    if (!IsAwaited(accountId, KIND_FACEBOOK))
    {
        ForgetLoadingUrl(response);
        return;
    }
    // Only transport success is required here. The response code is not checked, and the decode
    // decides.
    bool success = response && response->isSucceed();
    std::string path;
    if (success)
    {
        const std::vector<char>& body = *response->getResponseData();
        const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
        cocos2d::Image picture;
        if (Decode(bytes, body.size(), picture) == Decoded::AvatarSize)
            path = SaveAvatarImage(accountId, picture);
        success = !path.empty();
        // The Facebook picture becomes the account's avatar on the server too.
        if (success)
            UploadAvatarData(bytes, body.size());
    }
    else if (cocos2d::Data local; accountId == m_selfAccountId && HasOwnLocalCopy(accountId, local))
    {
        // Not fetched: the own picture's local copy stands in.
        success = true;
        path = CacheFile(accountId);
    }
    ForgetLoadingUrl(response);
    FinishLoad(accountId, success, KIND_FACEBOOK, path);
}

int AvatarLoader::LoadCostomerAvatar(const Callback& callback)
{
    int own = OwnAccountId();
    if (own == 0)
    {
        Answer(callback, false, KIND_PICKED, "");
        return -1;
    }
    // operator[] creates a default entry when the own account has none. The old status and path
    // are kept so that a failed or cancelled pick can restore a loaded picture.
    AvatarEntry& entry = m_entries[own];
    std::int32_t oldStatus = entry.status;
    std::string oldPath = entry.path;
    entry = {STATUS_LOADING, KIND_PICKED, ""};
    int id = AddRequest(own, callback);

    std::weak_ptr<AvatarLoader> weak = weak_from_this();
    // The picker's result and its cancel both reach OnPicked through a task queued for a later
    // tick.
    auto later = [weak, oldStatus, oldPath](bool success, const std::string& path) {
        // The rest runs in a later tick, and not at all once the loader is gone.
        if (auto queue = FindComp<TaskQueue>(COMP_TASK_QUEUE))
            queue->PushTask([weak, success, path, oldStatus, oldPath] {
                if (auto self = weak.lock())
                    self->OnPicked(success, path, oldStatus, oldPath);
            });
    };
    // A cancelled editor ends the load as a failed pick does.
    PickAndClipImageWin32(later, [later] { later(false, ""); });
    return id;
}

void AvatarLoader::OnPicked(bool success, const std::string& path, std::int32_t oldStatus, const std::string& oldPath)
{
    // The own account is read again at this tick.
    int own = OwnAccountId();
    if (success)
    {
        cocos2d::Data picked = cocos2d::FileUtils::getInstance()->getDataFromFile(path);
        cocos2d::Image picture;
        std::string stored;
        if (!picked.isNull() && Decode(picked.getBytes(), picked.getSize(), picture) == Decoded::AvatarSize)
            stored = SaveAvatarImage(own, picture);
        // The picked file's original bytes are uploaded, and only after the decoded picture was
        // saved locally.
        if (!stored.empty())
            UploadAvatarData(picked.getBytes(), picked.getSize());
        FinishLoad(own, !stored.empty(), KIND_PICKED, stored);
    }
    else if (oldStatus == STATUS_LOADED)
        FinishLoad(own, true, KIND_PICKED, oldPath); // the previous picture stays
    else
        FinishLoad(own, false, KIND_PICKED, "");
}

void AvatarLoader::FinishLoad(int accountId, bool success, int kind, const std::string& path)
{
    auto found = m_entries.find(accountId);
    // The answer of a superseded load is dropped; the waiters stay for the
    // load that replaced it.
    if (found == m_entries.end() || found->second.kind != kind)
        return;
    found->second = success ? AvatarEntry{STATUS_LOADED, kind, path} : AvatarEntry{STATUS_FAILED, kind, ""};
    // A failed pick leaves the record untouched, so it neither marks the account failed nor
    // refreshes it.
    if (kind != KIND_PICKED || success)
        UpdateRecord(accountId, success);

    // Every waiter is called (unless cancelled) and removed, whatever a callback does.
    std::set<int> waiting;
    if (auto set = m_waitingRequests.find(accountId); set != m_waitingRequests.end())
    {
        // The waiters are moved out first. A callback that starts a new load for this account then
        // adds to a new set that this call does not answer.
        waiting = std::move(set->second);
        m_waitingRequests.erase(set);
    }
    std::string answer = success ? path : std::string();
    for (int id : waiting)
    {
        auto request = m_requests.find(id);
        if (request == m_requests.end())
            continue;
        // The request is erased before its callback runs, so a callback that cancels its own id
        // finds nothing.
        AvatarRequest taken = std::move(request->second);
        m_requests.erase(request);
        if (!taken.cancelled)
            Answer(taken.callback, success, kind, answer);
    }
}

void AvatarLoader::ForgetLoadingUrl(cocos2d::network::HttpResponse* response)
{
    // A null response yields an empty URL, which matches nothing; with repeated URLs, each answer
    // removes one copy.
    std::string url = ResponseUrl(response);
    auto found = std::find(m_loadingUrls.begin(), m_loadingUrls.end(), url);
    if (found != m_loadingUrls.end())
        m_loadingUrls.erase(found);
}

void AvatarLoader::CancelLoadAvatar(int requestId)
{
    // 0 and -1 are the returns of loads answered at once, so there is nothing to cancel. A
    // cancelled request stays registered until its load ends and is then removed without a call.
    if (requestId == 0 || requestId == -1)
        return;
    if (auto found = m_requests.find(requestId); found != m_requests.end())
        found->second.cancelled = true;
}

void AvatarLoader::InvalidateAvatar(int accountId)
{
    if (accountId == 0)
        return;
    // The account's waiters are dropped without being called.
    if (auto set = m_waitingRequests.find(accountId); set != m_waitingRequests.end())
    {
        for (int id : set->second)
            m_requests.erase(id);
        m_waitingRequests.erase(set);
    }
    // With the entry gone, a download still under way fails IsAwaited and its answer is ignored.
    m_entries.erase(accountId);
    m_records.erase(accountId);
    DeleteRecord(accountId);
}

int AvatarLoader::OwnAccountId() const
{
    auto net = FindComp<NetComp>(COMP_NET);
    auto client = net ? net->GetUserClient() : nullptr;
    // 0 means there is no network component or no user client; the id is narrowed to int.
    return client ? static_cast<int>(client->GetAccountId()) : 0;
}

std::string AvatarLoader::OwnUserName() const
{
    auto net = FindComp<NetComp>(COMP_NET);
    auto client = net ? net->GetUserClient() : nullptr;
    return client ? client->GetConnectParameters().userName : std::string();
}

std::string AvatarLoader::Setting(const std::string& key) const
{
    return Selvane::Setting(key);
}

std::string AvatarLoader::FillNumber(const std::string& key, long long number)
{
    std::string pattern = Setting(key);
    std::string filled;
    if (FillPattern(pattern, number, filled))
        return filled;
    // A successful fill always contains the number, so an empty result means only that the pattern
    // was bad.
    ReportConfiguration("the setting \"" + key + "\" is no pattern with one number (%d): \"" + pattern + "\"");
    return {};
}

void AvatarLoader::ReportConfiguration(const std::string& text)
{
    // Each distinct text is reported once per loader, both to the trace and to the error sink.
    if (!m_reported.insert(text).second)
        return;
    Orrin::Trace::WriteError("avatar pictures: " + text);
    DebugComp::SendTracedError("Selvane::AvatarLoader: " + text);
}

std::time_t AvatarLoader::Now() const
{
    // An injected clock takes precedence; otherwise the system clock's time in seconds is used.
    return m_clock ? m_clock() : std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}
}
