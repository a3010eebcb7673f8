#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cocos2d::network
{
class HttpResponse;
}

// What framework code asks of components that live in libraries above it. The
// framework cannot know their classes, so it finds these interfaces on the
// component it looks up by id.
namespace Selvane
{
// Component 3, the request queue.
class IHttpRequestQueue
{
public:
    // Called once on the main thread with the answer, or with a failed response
    // when the request fails for good.
    using Callback = std::function<void(cocos2d::network::HttpResponse* response)>;
    // (address, percent) while the request runs.
    using Progress = std::function<void(const std::string& url, int percent)>;

    virtual ~IHttpRequestQueue() = default;
    // type 0 GET, 1 POST; loadAmount tries; smaller priorities go first;
    // netBlockTimeout is the connect time-out in milliseconds; an answer
    // larger than maxBodyBytes fails (0: the engine's limit for web answers).
    // Any thread.
    virtual void LoadHttpRequest(const std::string& url, std::vector<std::string> headers, int type, int loadAmount,
        int priority, int netBlockTimeout, bool isLogToGA, std::map<std::string, std::string> variables,
        Callback callback, Progress progress, std::uint64_t maxBodyBytes) = 0;
    // The same with the engine's limit for web answers.
    void LoadHttpRequest(const std::string& url, std::vector<std::string> headers, int type, int loadAmount,
        int priority, int netBlockTimeout, bool isLogToGA, std::map<std::string, std::string> variables,
        Callback callback, Progress progress)
    {
        LoadHttpRequest(url, std::move(headers), type, loadAmount, priority, netBlockTimeout, isLogToGA,
            std::move(variables), std::move(callback), std::move(progress), 0);
    }
    // A POST whose body is sent as it is, with the queue's usual 3 tries,
    // priority 1 and 5000 ms connect time-out. Any thread.
    virtual void LoadRawPost(const std::string& url, std::vector<std::string> headers, std::string body, bool isLogToGA,
        Callback callback) = 0;
};

// Component 6, the file manager. Mode 0 takes a path as given (through the
// engine's search paths), mode 1 under the writable folder.
class IFileQuery
{
public:
    virtual ~IFileQuery() = default;
    virtual bool IsFileExist(const std::string& path, int mode) = 0;
    // The whole file; empty when it is missing.
    virtual std::string ReadTextFile(const std::string& path, int mode) = 0;
};

// Component 2, the device utility.
class IVersionFolder
{
public:
    virtual ~IVersionFolder() = default;
    // The content folder of the installed version ("production" or a version's own).
    virtual std::string GetCurrentVersionFolder() = 0;
};
}
