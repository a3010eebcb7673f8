#include "cocos2d/network/HttpClient.h"

#include "cocos2d/Director.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/network/HttpResponse.h"
#include "cocos2d/network/TransferThread.h"

namespace cocos2d::network
{
namespace
{
// What one request needs while its transfer runs.
struct Transfer
{
    Transfer(HttpRequest* request) : request(request), response(new HttpResponse(request)) {}
    ~Transfer() { curl_slist_free_all(headers); }

    HttpRequest* request;
    HttpResponse* response;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
};

std::size_t Append(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* bytes = static_cast<std::vector<char>*>(target);
    bytes->insert(bytes->end(), data, data + size * count);
    return size * count;
}

int Progress(void* request, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    static_cast<HttpRequest*>(request)->setDownloadProgress(static_cast<double>(total), static_cast<double>(received));
    return 0;
}
}

HttpClient* HttpClient::getInstance()
{
    static HttpClient instance;
    return &instance;
}

HttpClient::HttpClient() : m_transfers(std::make_unique<TransferThread>("HttpClient", 16))
{}

HttpClient::~HttpClient() = default;

void HttpClient::send(HttpRequest* request)
{
    if (!request)
        return;
    request->retain();
    auto transfer = std::make_shared<Transfer>(request);
    CURL* handle = TransferThread::newHandle(request->getUrl());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_readTimeout));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer->response->getResponseData());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer->response->getResponseHeader());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, request);
    for (const auto& line : request->getHeaders())
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headers);
    if (request->getRequestType() == HttpRequest::Type::POST)
    {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->getRequestDataSize()));
        curl_easy_setopt(
            handle, CURLOPT_COPYPOSTFIELDS, request->getRequestDataSize() ? request->getRequestData() : "");
    }

    m_transfers->add(handle, [transfer](CURL* handle, CURLcode result, bool aborted) {
        if (aborted) // the client is going away with the process
        {
            transfer->response->release();
            transfer->request->release();
            return;
        }
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        auto* response = transfer->response;
        response->setResponseCode(status);
        if (result != CURLE_OK)
            response->setErrorBuffer(transfer->error[0] ? transfer->error : curl_easy_strerror(result));
        else if (status < 200 || status > 299)
            response->setErrorBuffer("HTTP status " + std::to_string(status));
        else
            response->setSucceed(true);
        Director::getInstance()->getScheduler()->performFunctionInCocosThread([transfer] {
            if (const auto& callback = transfer->request->getCallback())
                callback(HttpClient::getInstance(), transfer->response);
            transfer->response->release();
            transfer->request->release();
        });
    });
}
}
