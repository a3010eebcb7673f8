/*
 * Implements the request queue declared in ResourceManager.h. Requests enter through
 * LoadHttpRequest, LoadRawPost, LoadImageFromURL or the Lua binding, and all pass through
 * PushRequest under m_queueMutex. Process runs a three-state tick: idle waits for a queued
 * request, loading sends the head once and then waits, and finish drops a head that has no tries
 * left. SendNext and OnHttpResponseHandler share m_isResponded, which is what ends the loading
 * state. The Lua entry points read a request table field by field and wrap that table's functions
 * as the callbacks.
 */
#include "Selvane/ResourceManager.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Exception.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/TextureCache.h"
#include "cocos2d/network/HttpClient.h"
#include "cocos2d/network/HttpRequest.h"
#include "cocos2d/network/HttpResponse.h"
#include "luabridge/Namespace.h"
#include "os/SafePath.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <strings.h>

namespace Selvane
{
namespace
{
using cocos2d::network::HttpClient;
using cocos2d::network::HttpRequest;
using cocos2d::network::HttpResponse;

std::shared_ptr<CompMgr> FrameworkCompMgr()
{
    // Null before the root object exists, so CanInit reports the component as not ready instead of
    // failing.
    Baal* root = Baal::GetInstance();
    return root ? root->GetCompMgr() : nullptr;
}

std::shared_ptr<ResourceManager> GetFrameworkResourceManager()
{
    return FindComp<ResourceManager>(COMP_RESOURCE_MANAGER);
}

bool HasPrefixIgnoringCase(const std::string& text, const char* prefix)
{
    std::size_t length = std::char_traits<char>::length(prefix);
    return text.size() > length && strncasecmp(text.c_str(), prefix, length) == 0;
}

bool IsWebAddress(const std::string& url)
{
    return HasPrefixIgnoringCase(url, "http://") || HasPrefixIgnoringCase(url, "https://");
}

// The engine client takes whole seconds; a part of a second counts as one.
int ConnectTimeoutSeconds(int milliseconds)
{
    // Zero and negative values also give 1. For example, 2500 ms gives 2 + 1 = 3 seconds and 3000
    // ms gives exactly 3.
    if (milliseconds <= 1000)
        return 1;
    return milliseconds / 1000 + (milliseconds % 1000 != 0 ? 1 : 0);
}

// Holds one reference of the engine object.
std::shared_ptr<HttpRequest> Hold(HttpRequest* request)
{
    // A new engine Ref starts with one reference; the pointer takes over that reference and
    // releases it instead of deleting the object.
    return std::shared_ptr<HttpRequest>(request, [](HttpRequest* held) { held->release(); });
}

// The answer of a request that failed without reaching a server.
std::shared_ptr<HttpResponse> FailedResponse(const std::string& url, const std::string& why)
{
    // The response is bound to a request carrying the address, so callbacks that read
    // getHttpRequest()->getUrl(), as the Lua callback does, still get it.
    auto request = Hold(new HttpRequest());
    request->setUrl(url);
    std::shared_ptr<HttpResponse> response(
        new HttpResponse(request.get()), [](HttpResponse* held) { held->release(); });
    response->setErrorBuffer(why);
    return response;
}

std::string BodyOf(HttpResponse* response)
{
    // Copies every byte, zero bytes included, so a binary body survives intact.
    const std::vector<char>& body = *response->getResponseData();
    return std::string(body.begin(), body.end());
}

// Makes the folder a directory: a plain file of that name goes first.
void SetUpFolder(const std::string& folder)
{
    auto* files = cocos2d::FileUtils::getInstance();
    if (files->isDirectoryExist(folder))
        return;
    // A plain file with the folder's name would make createDirectory fail, so it is removed first.
    if (files->isFileExist(folder))
        files->removeFile(folder);
    files->createDirectory(folder);
}

// The cached picture's path for a script's folder (may be empty) and file
// name, or none when it would not stay inside the picture cache.
std::optional<std::string> CachePath(const std::string& cache, const std::string& folder, const std::string& fileName)
{
    auto name = os::CheckRelativeName(fileName, os::NameSource::Local);
    // The file name must be a single component; a name that passes the check but still holds '/'
    // is refused.
    if (!name || name->find('/') != std::string::npos)
        return std::nullopt;
    std::string relative = *name;
    if (!folder.empty())
    {
        auto checkedFolder = os::CheckRelativeName(folder, os::NameSource::Local);
        if (!checkedFolder)
            return std::nullopt;
        // For example, folder "avatars" and name "a.png" give "avatars/a.png", so the result is
        // "<writable>image/avatars/a.png".
        relative = (checkedFolder->ends_with('/') ? *checkedFolder : *checkedFolder + "/") + *name;
    }
    // The joined path is checked as a whole, because two names that are each fine could still
    // leave the cache together.
    if (!os::ResolvesInside(cache, relative))
        return std::nullopt;
    return cache + relative;
}

// Lua's argument error for a field of the request table (argument 1 of the method).
[[noreturn]] void FieldError(lua_State* L, const char* field, const char* expected)
{
    // luaL_typename(L, -1) names the value that lua_getfield just pushed. Index 2 is the table,
    // since the object itself is argument 1.
    const char* message = lua_pushfstring(L, "field '%s' (%s expected, got %s)", field, expected, luaL_typename(L, -1));
    luaL_argerror(L, 2, message);
    std::abort(); // luaL_argerror does not return
}

lua_Number NumberField(lua_State* L, const char* field)
{
    lua_getfield(L, 2, field);
    // lua_isnumber also accepts a numeric string such as "3", which lua_tonumber converts.
    if (!lua_isnumber(L, -1))
        FieldError(L, field, "number");
    lua_Number value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// The text under the key of the table at that stack index; errors name the request field.
std::string TextAt(lua_State* L, int table, const char* key, const char* field)
{
    lua_getfield(L, table, key);
    // lua_isstring also accepts a number; lua_tolstring then turns it into text on the stack. The
    // returned size keeps any zero bytes.
    if (!lua_isstring(L, -1))
        FieldError(L, field, "string");
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    std::string value(text, size);
    lua_pop(L, 1);
    return value;
}

std::string TextField(lua_State* L, const char* field)
{
    return TextAt(L, 2, field, field);
}

// Runs read with each element of the request table's array field on top of
// the stack, from index 1 to its length; a field that is no table reads nothing.
template <class Read>
void ForEachElement(lua_State* L, const char* field, Read read)
{
    lua_getfield(L, 2, field);
    if (lua_istable(L, -1))
    {
        int list = lua_gettop(L);
        // The length is read once before the loop. read must leave the stack as it found it,
        // because the pop below removes the element.
        for (int i = 1, count = static_cast<int>(lua_objlen(L, list)); i <= count; ++i)
        {
            lua_rawgeti(L, list, i);
            read();
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// The request table's "m_headers" and "m_variables".
void ReadLists(lua_State* L, HttpRequestData& request)
{
    ForEachElement(L, "m_headers", [&] {
        if (!lua_isstring(L, -1))
            FieldError(L, "m_headers", "string");
        request.m_headers.emplace_back(lua_tostring(L, -1));
    });
    ForEachElement(L, "m_variables", [&] {
        if (!lua_istable(L, -1))
            FieldError(L, "m_variables", "table");
        int pair = lua_gettop(L);
        std::string key = TextAt(L, pair, "key", "m_variables");
        std::string value = TextAt(L, pair, "value", "m_variables");
        request.m_variables.emplace(std::move(key), std::move(value)); // the first pair of a key wins
    });
}

// Looks the request table's current function of that name up and calls it
// when it is one; a script error goes to the error sink.
template <class... Args>
void CallTableFunction(const luabridge::LuaRef& table, const char* name, const Args&... args)
{
    try
    {
        // The function is looked up anew at each call, and a field that is not a function is
        // ignored.
        luabridge::LuaRef function = table[name];
        if (function.isFunction())
            function(args...);
    }
    catch (const luabridge::LuaException& error)
    {
        // Only Lua errors are caught here; a script error is reported and the queue goes on.
        DebugComp::ReportError("Selvane::ResourceManager::LoadHttpRequest", __LINE__, error.what());
    }
}
}

ResourceManager::~ResourceManager() = default;

bool ResourceManager::CanInit()
{
    auto compMgr = FrameworkCompMgr();
    // The request queue is not ready until the task queue is.
    return compMgr && compMgr->IsCompReady(COMP_TASK_QUEUE);
}

void ResourceManager::Init()
{
    m_imageFolder = cocos2d::FileUtils::getInstance()->getWritablePath() + "image/";
    // Creating the folder now lets image writes assume it exists.
    SetUpFolder(m_imageFolder);
}

void ResourceManager::Register()
{
    RegisterLua(GetEngineLuaState());
}

void ResourceManager::LoadRawPost(
    const std::string& url, std::vector<std::string> headers, std::string body, bool isLogToGA, Callback callback)
{
    HttpRequestData request;
    request.m_url = url;
    request.m_headers = std::move(headers);
    // Type 1 is sent as POST by SendNext. The raw body goes out as is, not as joined variables.
    request.m_type = 1;
    request.m_isRawBody = true;
    request.m_postBody = std::move(body);
    request.m_isLogToGA = isLogToGA;
    request.m_callback = std::move(callback);
    PushRequest(request);
}

void ResourceManager::LoadHttpRequest(const std::string& url, std::vector<std::string> headers, int type,
    int loadAmount, int priority, int netBlockTimeout, bool isLogToGA, std::map<std::string, std::string> variables,
    Callback callback, Progress progress, std::uint64_t maxBodyBytes)
{
    HttpRequestData request;
    request.m_url = url;
    request.m_headers = std::move(headers);
    request.m_type = type;
    request.m_loadAmount = loadAmount;
    // A negative priority wraps to a large unsigned value, so it sorts behind the others.
    request.m_priority = static_cast<std::uint32_t>(priority);
    request.m_netBlockTimeout = netBlockTimeout;
    request.m_isLogToGA = isLogToGA;
    request.m_variables = std::move(variables);
    request.m_callback = std::move(callback);
    request.m_progressCB = std::move(progress);
    request.m_maxBodyBytes = maxBodyBytes;
    PushRequest(request);
}

void ResourceManager::PushRequest(const HttpRequestData& request)
{
    std::lock_guard lock(m_queueMutex);
    m_requests.push_back(request);
    // The key is the address that StopLoadingByURL matches against.
    m_requests.back().m_key = request.m_url;
}

void ResourceManager::StopLoadingByURL(const std::string& url)
{
    std::lock_guard lock(m_queueMutex);
    // Only marks each match; a cancelled request is dropped when SendNext reaches it, and an
    // answer to one already sent is ignored, so its callback never runs.
    for (auto& request : m_requests)
        if (request.m_key == url)
            request.m_isCancelled = true;
}

void ResourceManager::Process(float /*delta*/)
{
    switch (m_state.Update())
    {
    case RS_IDLE:
    {
        std::lock_guard lock(m_queueMutex);
        // Only checks for work; sorting and sending wait for the loading state.
        if (!m_requests.empty())
            m_state.SetNextState(RS_LOADING);
        break;
    }
    case RS_LOADING:
        if (m_state.IsEntered())
        {
            // Cleared before sending, so a flag left from the previous request cannot end this
            // one.
            m_isResponded = false;
            SendNext();
            break;
        }
        // On later frames the loading state reports progress until the answer handler or SendNext
        // sets m_isResponded.
        ReportProgress();
        if (m_isResponded)
            m_state.SetNextState(RS_FINISH);
        break;
    case RS_FINISH:
        if (m_state.IsEntered())
        {
            // A head with tries left stays for its next turn.
            std::lock_guard lock(m_queueMutex);
            // The front is the request SendNext sent: pushes go to the back, and sorting happens
            // only in SendNext.
            if (!m_requests.empty() && m_requests.front().m_loadAmount < 1)
                m_requests.pop_front();
        }
        else
        {
            // The finish state lasts two ticks: the first drops the head, the second returns to
            // idle.
            m_state.SetNextState(RS_IDLE);
        }
        break;
    default:
        break;
    }
}

void ResourceManager::ReportProgress()
{
    Progress progress;
    std::string url;
    int percent = 0;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_requests.empty())
            return;
        HttpRequestData& head = m_requests.front();
        // No callback, or a head that was never sent (cancelled or not a web address), reports
        // nothing.
        if (!head.m_progressCB || !head.m_request)
            return;
        double total = head.m_request->getDownloadTotal();
        double received = head.m_request->getDownloadReceived();
        // An unknown or zero total gives 0. For example, 512 of 2048 bytes gives 25.
        percent = total <= 0.0001 ? 0 : static_cast<int>(received / total * 100);
        progress = head.m_progressCB;
        url = head.m_request->getUrl();
    }
    // The progress callback runs after the lock is released.
    progress(url, percent);
}

void ResourceManager::SendNext()
{
    std::unique_lock lock(m_queueMutex);
    if (m_requests.empty())
    {
        // Nothing to send, so loading must still end through the finish state.
        m_isResponded = true;
        return;
    }
    // std::list::sort is stable and ascending: priority 0 goes before 1, and equal priorities keep
    // their queue order.
    m_requests.sort([](const HttpRequestData& a, const HttpRequestData& b) { return a.m_priority < b.m_priority; });

    HttpRequestData& head = m_requests.front();
    // Spent before any test, so a request with 0 or 1 tries is sent exactly once.
    --head.m_loadAmount;
    head.m_isFinished = false;

    // A cancelled head ends here without a callback and, with no tries left, is dropped at finish.
    if (head.m_isCancelled)
    {
        head.m_isFinished = true;
        head.m_loadAmount = 0;
        m_isResponded = true;
        return;
    }
    if (!IsWebAddress(head.m_url))
    {
        // Never sent: it fails for good at once, so that its caller hears of it.
        head.m_isFinished = true;
        head.m_loadAmount = 0;
        m_isResponded = true;
        // The callback is taken out under the lock and called after unlocking, so it runs once and
        // outside the queue's lock.
        Callback callback = std::move(head.m_callback);
        auto response = FailedResponse(head.m_url, "only http and https addresses are sent");
        lock.unlock();
        Complete(callback, response.get());
        return;
    }

    auto request = Hold(new HttpRequest());
    request->setUrl(head.m_url);
    // The weak pointer keeps an answer that arrives after the manager is gone from touching it.
    std::weak_ptr<ResourceManager> self = weak_from_this();
    request->setResponseCallback([self](HttpClient* client, HttpResponse* response) {
        if (auto queue = self.lock())
            queue->OnHttpResponseHandler(client, response);
    });
    request->setTag(head.m_key);
    // Zero sets no limit of its own and leaves the engine's default.
    if (head.m_maxBodyBytes > 0)
        request->setMaxResponseSize(head.m_maxBodyBytes);
    request->setRequestType(head.m_type == 1 ? HttpRequest::Type::POST : HttpRequest::Type::GET);
    if (!head.m_headers.empty())
        request->setHeaders(head.m_headers);
    if (head.m_type == 1)
    {
        std::string body;
        if (head.m_isRawBody)
        {
            body = head.m_postBody;
        }
        else
        {
            // The map iterates in key order, so {b:2, a:1} gives "a=1&b=2". Keys and values are
            // joined as given.
            for (const auto& [key, value] : head.m_variables)
                body += (body.empty() ? "" : "&") + key + "=" + value;
        }
        request->setRequestData(body.data(), body.size());
    }

    // Kept on the record so ReportProgress can read the transfer counters while the request is in
    // flight.
    head.m_request = request;
    HttpClient* client = HttpClient::getInstance();
    // Set on the shared client before each send. For example, the 5000 ms used for pictures gives
    // 5 seconds.
    client->setTimeoutForConnect(ConnectTimeoutSeconds(head.m_netBlockTimeout));
    client->send(request.get());
}

void ResourceManager::OnHttpResponseHandler(HttpClient* /*client*/, HttpResponse* response)
{
    Callback callback;
    std::shared_ptr<HttpResponse> missing;
    {
        std::lock_guard lock(m_queueMutex);
        // Set before any check, so even an ignored answer ends the loading state.
        m_isResponded = true;
        if (m_requests.empty())
            return;
        HttpRequestData& head = m_requests.front();
        // The head is already finished or was cancelled while in flight, so its answer is dropped.
        if (head.m_isFinished || head.m_isCancelled)
            return;
        head.m_isFinished = true;

        if (!response)
        {
            // A null answer is completed as a failure, and missing keeps that response alive
            // through Complete.
            missing = FailedResponse(head.m_url, "no response");
            response = missing.get();
        }
        if (response->isSucceed())
        {
            // Success ends the request whatever tries remain, so finish drops it.
            head.m_loadAmount = 0;
        }
        else
        {
            // Lowers the value SendNext sorts by. For example, a failed priority 1 becomes 0 and
            // is sent before remaining priority-1 requests.
            --head.m_priority;
            // Tries remain: no callback, and the head stays for its next send.
            if (head.m_loadAmount > 0)
                return;
        }
        // The request is done: it leaves the queue at the next finish.
        callback = std::move(head.m_callback);
    }
    Complete(callback, response);
}

void ResourceManager::Complete(const Callback& callback, HttpResponse* response)
{
    // A request queued without a callback completes silently.
    if (!callback)
        return;
    try
    {
        callback(response);
    }
    catch (const Orrin::Exception& exception)
    {
        // Orrin exceptions are reported with their own details; other standard exceptions are
        // reported below.
        DebugComp::ReportException(exception, "Selvane::ResourceManager::OnHttpResponseHandler", 345);
    }
    catch (const std::exception& exception)
    {
        // A library's exception that the handler let through (a parser's on a
        // hostile reply): reported the same way, so it never reaches the engine loop.
        DebugComp::ReportError("Selvane::ResourceManager::OnHttpResponseHandler", 345, exception.what());
    }
}

void ResourceManager::LoadImageFromURL(
    const std::string& url, const std::string& folder, const std::string& fileName, bool force, ImageCallback callback)
{
    // A name that would leave the cache answers (false, "") at once, without touching the network.
    auto cached = CachePath(m_imageFolder, folder, fileName);
    if (!cached)
    {
        callback(false, "");
        return;
    }
    const std::string& path = *cached;
    // Creates the last folder of the path, and a plain file in its way is removed; the cache root
    // is set up in Init.
    SetUpFolder(path.substr(0, path.rfind('/')));
    auto* files = cocos2d::FileUtils::getInstance();
    // In both early answers, including this one, the callback runs before the method returns.
    if (!force && files->isFileExist(path))
    {
        callback(true, path);
        return;
    }
    // A GET with 3 tries, priority 1 and a 5000 ms connect limit, with no progress callback.
    LoadHttpRequest(
        url, {}, 0, 3, 1, 5000, false, {},
        [path, callback](HttpResponse* response) {
            // Anything shorter is an error page, not a picture.
            constexpr std::size_t SmallestPicture = 100;
            // A failed transfer, any status other than 200, or a short body counts as a failure.
            if (!response->isSucceed() || response->getResponseCode() != 200 ||
                response->getResponseData()->size() < SmallestPicture)
            {
                callback(false, "");
                return;
            }
            const std::vector<char>& body = *response->getResponseData();
            cocos2d::Data data(reinterpret_cast<const unsigned char*>(body.data()), body.size());
            if (!cocos2d::FileUtils::getInstance()->writeDataToFile(data, path))
            {
                callback(false, "");
                return;
            }
            // A picture already in the texture cache is reloaded, so a forced download shows the
            // new file.
            cocos2d::Director::getInstance()->getTextureCache()->reloadTexture(path);
            callback(true, path);
        },
        nullptr);
}

int ResourceManager::LuaLoadHttpRequest(lua_State* L)
{
    ResourceManager& self = luabridge::Stack<ResourceManager&>::check(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);

    HttpRequestData request;
    // Any value other than 1 means GET.
    request.m_type = static_cast<int>(NumberField(L, "m_type")) == 1 ? 1 : 0;
    request.m_loadAmount = static_cast<int>(NumberField(L, "m_loadAmount"));
    // Going through a 64-bit integer makes a negative number such as -1 wrap to 4294967295 instead
    // of converting a negative double straight to unsigned.
    request.m_priority = static_cast<std::uint32_t>(static_cast<std::int64_t>(NumberField(L, "m_priority")));
    request.m_netBlockTimeout = static_cast<int>(NumberField(L, "m_netBlockTimeout"));
    // m_url and m_postBody are both required, even for a GET.
    request.m_url = TextField(L, "m_url");
    request.m_postBody = TextField(L, "m_postBody");
    ReadLists(L, request);
    lua_getfield(L, 2, "m_isRawBody");
    // A missing m_isRawBody reads as false.
    request.m_isRawBody = lua_toboolean(L, -1) != 0;
    lua_getfield(L, 2, "m_isLogToGA");
    // A missing m_isLogToGA keeps the record's default.
    if (!lua_isnil(L, -1))
        request.m_isLogToGA = lua_toboolean(L, -1) != 0;
    // Pops the two flag values pushed above.
    lua_pop(L, 2);

    // Both callables look the table's current functions up, so a script may
    // set or replace them after queueing.
    luabridge::LuaRef table = luabridge::LuaRef::fromStack(L, 2);
    // The body is bounded by the engine's limit for web answers; a transfer
    // that failed (cut off, past that limit, out of time) leaves none, while
    // an answer outside 2xx keeps its own, which the script may read.
    request.m_callback = [table](HttpResponse* response) {
        CallTableFunction(
            table, "m_callback", response->isSucceed(), response->getHttpRequest()->getUrl(), BodyOf(response));
    };
    request.m_progressCB = [table](const std::string& url, int percent) {
        CallTableFunction(table, "m_progressCB", url, percent);
    };
    self.PushRequest(request);
    return 0;
}

int ResourceManager::LuaLoadImageFromURL(lua_State* L)
{
    ResourceManager& self = luabridge::Stack<ResourceManager&>::check(L, 1);
    std::string url = luabridge::Stack<std::string>::check(L, 2);
    std::string folder = luabridge::Stack<std::string>::check(L, 3);
    std::string fileName = luabridge::Stack<std::string>::check(L, 4);
    // Any value may be passed; only false and nil read as false.
    bool force = lua_toboolean(L, 5) != 0;
    // Any value is accepted here; it is called only if it is a function when the answer comes.
    luabridge::LuaRef callback = luabridge::LuaRef::fromStack(L, 6);
    self.LoadImageFromURL(url, folder, fileName, force, [callback](bool succeeded, const std::string& path) {
        if (!callback.isFunction())
            return;
        try
        {
            callback(succeeded, path);
        }
        catch (const luabridge::LuaException& error)
        {
            DebugComp::ReportError("Selvane::ResourceManager::LoadImageFromURL", __LINE__, error.what());
        }
    });
    return 0;
}

void ResourceManager::RegisterLua(lua_State* L)
{
    // StopLoadingByURL is bound directly, while the two loaders take raw Lua arguments so they can
    // read tables and wrap functions.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetRscMgr", &GetFrameworkResourceManager)
        .beginClass<ResourceManager>("ResourceManager")
        .addCFunction("LoadHttpRequest", &ResourceManager::LuaLoadHttpRequest)
        .addCFunction("LoadImageFromURL", &ResourceManager::LuaLoadImageFromURL)
        .addFunction("StopLoadingByURL", &ResourceManager::StopLoadingByURL)
        .endClass()
        .endNamespace();
}
}
