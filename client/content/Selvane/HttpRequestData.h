#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cocos2d::network
{
class HttpRequest;
class HttpResponse;
}

namespace Selvane
{
// One request of the request queue, copied into the queue by value. A fresh
// record carries the defaults that most callers want.
struct HttpRequestData
{
    // An answer for the current try has been handled.
    bool m_isFinished = false;
    // Never sent again and never called back.
    bool m_isCancelled = false;
    // Asks for an analytics event per answer; analytics events go nowhere on this platform.
    bool m_isLogToGA = false;
    // What StopLoadingByURL matches: the address, set whenever the record is queued.
    std::string m_key;
    std::string m_url;
    std::function<void(cocos2d::network::HttpResponse* response)> m_callback;
    // Tries left; every send spends one.
    int m_loadAmount = 3;
    // Smaller values are sent first; every failed try lowers it by one.
    std::uint32_t m_priority = 1;
    // Connect time-out in milliseconds.
    int m_netBlockTimeout = 5000;
    // 0 GET, 1 POST.
    int m_type = 0;
    // Complete header lines.
    std::vector<std::string> m_headers;
    // Form fields of a POST without a raw body, sent in key order.
    std::map<std::string, std::string> m_variables;
    // A POST sends m_postBody as it is.
    bool m_isRawBody = false;
    std::string m_postBody;
    // The largest answer taken; 0 for the engine's limit for web answers,
    // which is the one scripts' requests have.
    std::uint64_t m_maxBodyBytes = 0;
    // The engine request of the current try, whose progress is read every frame.
    std::shared_ptr<cocos2d::network::HttpRequest> m_request;
    // (address, percent) while the request runs.
    std::function<void(const std::string& url, int percent)> m_progressCB;
};
}
