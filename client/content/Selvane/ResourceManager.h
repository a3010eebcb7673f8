#pragma once

#include "Selvane/CompServices.h"
#include "Selvane/HttpRequestData.h"
#include "Selvane/IComp.h"
#include "Selvane/StateHolder.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct lua_State;

namespace cocos2d::network
{
class HttpClient;
}

namespace Selvane
{
// Component 3, the request queue: the one road of the client's ordinary web
// requests. Requests wait in one queue ordered by priority and are sent one at
// a time through the engine's HTTP client; a failed try is retried at a lower
// priority while tries remain. Every request that is not cancelled completes
// exactly once, on the main thread: with its answer, or with a failed response
// when it fails for good or can never be sent (only http and https addresses
// are sent). Requests may be queued and cancelled from any thread.
//
// Callbacks and progress reports run outside the queue's lock: they look
// components up, and components queue requests while the component manager's
// lock is held, so holding both the other way round could deadlock.
class ResourceManager : public IComp,
                        public IProcess,
                        public ILuaBridge,
                        public IHttpRequestQueue,
                        public std::enable_shared_from_this<ResourceManager>
{
public:
    enum State
    {
        RS_IDLE = 0,
        RS_LOADING = 1,
        RS_FINISH = 2,
    };

    using ImageCallback = std::function<void(bool succeeded, const std::string& path)>;

    ResourceManager() = default;
    // Frees the queue without calling back.
    ~ResourceManager() override;

    // Waits for the task queue.
    bool CanInit() override;
    // Sets up the picture cache folder under the writable folder.
    void Init() override;
    void Start() override {}
    void Release() override {}
    // The queue tick, once a frame.
    void Process(float delta) override;
    void Register() override;

    using IHttpRequestQueue::LoadHttpRequest;
    void LoadHttpRequest(const std::string& url, std::vector<std::string> headers, int type, int loadAmount,
        int priority, int netBlockTimeout, bool isLogToGA, std::map<std::string, std::string> variables,
        Callback callback, Progress progress, std::uint64_t maxBodyBytes) override;
    void LoadRawPost(const std::string& url, std::vector<std::string> headers, std::string body, bool isLogToGA,
        Callback callback) override;
    // Queues a copy of a filled record.
    void PushRequest(const HttpRequestData& request);
    // Cancels every queued request with exactly this address.
    void StopLoadingByURL(const std::string& url);

    // A picture into the cache folder: "image/", folder, "/" and the file name
    // under the writable folder. An existing file answers at once unless force
    // is set. The callback gets (true, path) or (false, empty text).
    void LoadImageFromURL(const std::string& url, const std::string& folder, const std::string& fileName, bool force,
        ImageCallback callback);

    const std::string& GetImageFolder() const { return m_imageFolder; }

    // Registers "GetRscMgr" and the class "ResourceManager" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    void SendNext();
    void OnHttpResponseHandler(cocos2d::network::HttpClient* client, cocos2d::network::HttpResponse* response);
    void ReportProgress();
    // Calls back once; a library exception is reported to the error sink.
    static void Complete(const Callback& callback, cocos2d::network::HttpResponse* response);
    static int LuaLoadHttpRequest(lua_State* L);
    static int LuaLoadImageFromURL(lua_State* L);

    std::list<HttpRequestData> m_requests;
    std::mutex m_queueMutex;
    bool m_isResponded = false;
    StateHolder m_state{RS_IDLE};
    std::string m_imageFolder;
};
}
