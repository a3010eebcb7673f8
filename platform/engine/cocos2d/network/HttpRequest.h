#pragma once

#include "cocos2d/Ref.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cocos2d::network
{
class HttpClient;
class HttpResponse;

using ccHttpRequestCallback = std::function<void(HttpClient* client, HttpResponse* response)>;

// One web request for the HTTP client.
class HttpRequest : public Ref
{
public:
    enum class Type
    {
        GET = 0,
        POST = 1,
    };

    // Web answers are held in memory whole. Real ones (pages, JSON replies,
    // pictures, version and CRC maps, resource parts) stay within a few MiB.
    static constexpr std::uint64_t DEFAULT_MAX_RESPONSE_SIZE = 64ull << 20;

    HttpRequest() = default;

    void setRequestType(Type type) { m_type = type; }
    Type getRequestType() const { return m_type; }
    void setUrl(const std::string& url) { m_url = url; }
    const std::string& getUrl() const { return m_url; }
    // The POST body, sent as it is.
    void setRequestData(const char* buffer, std::size_t length) { m_data.assign(buffer, buffer + length); }
    const char* getRequestData() const { return m_data.data(); }
    std::size_t getRequestDataSize() const { return m_data.size(); }
    void setTag(const std::string& tag) { m_tag = tag; }
    const std::string& getTag() const { return m_tag; }
    // Complete header lines, such as "Content-Type: application/json".
    void setHeaders(const std::vector<std::string>& headers) { m_headers = headers; }
    const std::vector<std::string>& getHeaders() const { return m_headers; }
    // The largest body this request takes: an answer announcing more is
    // refused before its body, and one that grows past it is ended there; the
    // request fails and its response holds none of the body.
    void setMaxResponseSize(std::uint64_t bytes) { m_maxResponseSize = bytes; }
    std::uint64_t getMaxResponseSize() const { return m_maxResponseSize; }
    void setResponseCallback(const ccHttpRequestCallback& callback) { m_callback = callback; }
    const ccHttpRequestCallback& getCallback() const { return m_callback; }

    // Download progress while the request runs: the body size the server
    // announced (0 while unknown) and the bytes received so far. Readable from
    // any thread.
    double getDownloadTotal() const { return m_downloadTotal; }
    double getDownloadReceived() const { return m_downloadReceived; }
    void setDownloadProgress(double total, double received)
    {
        m_downloadTotal = total;
        m_downloadReceived = received;
    }

private:
    Type m_type = Type::GET;
    std::string m_url;
    std::vector<char> m_data;
    std::string m_tag;
    std::vector<std::string> m_headers;
    std::uint64_t m_maxResponseSize = DEFAULT_MAX_RESPONSE_SIZE;
    ccHttpRequestCallback m_callback;
    std::atomic<double> m_downloadTotal{0};
    std::atomic<double> m_downloadReceived{0};
};
}
