/*
 * Sends HttpRequest objects through its own TransferThread and delivers each HttpResponse to the
 * request's callback on the main thread. send retains the request and builds a Transfer holding a
 * new response, the header list and the TransferBounds. It then configures the curl handle and
 * queues it. The completion callback sets the status and either an error text or success, then
 * posts the user callback. The request and response references are released after that callback
 * runs, or at once when the transfer is aborted.
 */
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
    Transfer(HttpRequest* request, transfer::TransferLimits limits, transfer::TransferClock clock)
        : request(request), response(new HttpResponse(request)), bounds(limits, std::move(clock))
    {}
    // libcurl does not copy the CURLOPT_HTTPHEADER list, so it is freed only when the last holder
    // of the Transfer, the completion callback or its posted step, lets go.
    ~Transfer() { curl_slist_free_all(headers); }

    HttpRequest* request;
    // Created with one reference, which the completion path releases.
    HttpResponse* response;
    curl_slist* headers = nullptr;
    transfer::TransferBounds bounds;
};

// Header lines need no bound of their own: libcurl refuses an answer whose
// headers pass 300 KiB.
std::size_t AppendHeader(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* bytes = static_cast<std::vector<char>*>(target);
    bytes->insert(bytes->end(), data, data + size * count);
    // Returning the full byte count tells libcurl that every header byte was taken.
    return size * count;
}
}

HttpClient* HttpClient::getInstance()
{
    // Created on first use and shared by every caller and callback.
    static HttpClient instance;
    return &instance;
}

HttpClient::HttpClient() : m_transfers(std::make_unique<TransferThread>("HttpClient", 16))
{}

HttpClient::~HttpClient() = default;

void HttpClient::setClock(transfer::TransferClock clock)
{
    std::lock_guard lock(m_clockMutex);
    m_clock = std::move(clock);
}

void HttpClient::send(HttpRequest* request)
{
    if (!request)
        return;
    // The reference keeps the request alive until the completion path releases it.
    request->retain();
    transfer::TransferClock clock;
    {
        std::lock_guard lock(m_clockMutex);
        // The clock is copied under the mutex, so a concurrent setClock never changes it mid-copy.
        clock = m_clock;
    }
    auto transfer = std::make_shared<Transfer>(
        request, transfer::TransferLimits{request->getMaxResponseSize(), std::chrono::seconds(m_readTimeout.load())},
        std::move(clock));
    CURL* handle = TransferThread::newHandle(request->getUrl());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
    // The raw buffer pointer stays valid because the response is released only after the transfer
    // ends.
    std::vector<char>* body = transfer->response->getResponseData();
    transfer->bounds.Install(
        handle,
        [body](const char* data, std::size_t size) {
            body->insert(body->end(), data, data + size);
            return true;
        },
        [request](std::uint64_t expected, std::uint64_t received) {
            // Progress is written into the request from the worker thread.
            request->setDownloadProgress(static_cast<double>(expected), static_cast<double>(received));
            return true;
        });
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer->response->getResponseHeader());
    for (const auto& line : request->getHeaders())
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headers);
    if (request->getRequestType() == HttpRequest::Type::POST)
    {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // The size is set before CURLOPT_COPYPOSTFIELDS because libcurl uses it to copy the data,
        // so bodies with zero bytes are copied whole. An empty body passes "" with size 0.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->getRequestDataSize()));
        curl_easy_setopt(
            handle, CURLOPT_COPYPOSTFIELDS, request->getRequestDataSize() ? request->getRequestData() : "");
    }

    m_transfers->add(handle, [transfer](CURL* handle, CURLcode result, bool aborted) {
        if (aborted) // the client is going away with the process
        {
            // An aborted transfer drops both references without calling back.
            transfer->response->release();
            transfer->request->release();
            return;
        }
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        auto* response = transfer->response;
        response->setResponseCode(status);
        if (result != CURLE_OK)
        {
            response->setErrorBuffer(transfer->bounds.Failure(result));
            // The part of an answer that was cut off, or that passed its
            // limit, is nobody's.
            std::vector<char>().swap(*response->getResponseData());
        }
        else if (status < 200 || status > 299)
            response->setErrorBuffer("HTTP status " + std::to_string(status));
        else
            response->setSucceed(true);
        // The response stays alive for the whole callback and is released only after it returns.
        Director::getInstance()->getScheduler()->performFunctionInCocosThread([transfer] {
            if (const auto& callback = transfer->request->getCallback())
                callback(HttpClient::getInstance(), transfer->response);
            transfer->response->release();
            transfer->request->release();
        });
    });
}
}
