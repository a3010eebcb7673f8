#pragma once

#include <atomic>
#include <memory>

namespace cocos2d::network
{
class HttpRequest;
class TransferThread;

// Sends requests on a worker thread (several at once) and hands each response
// to its request's callback on the main thread, in a later frame. Only http
// and https are allowed; https certificates are verified.
class HttpClient
{
public:
    static HttpClient* getInstance();
    ~HttpClient();

    // The request is retained until its callback has run.
    void send(HttpRequest* request);

    // Seconds to wait for the connection; taken by requests sent afterwards.
    void setTimeoutForConnect(int seconds) { m_connectTimeout = seconds; }
    int getTimeoutForConnect() const { return m_connectTimeout; }
    // Seconds the whole transfer may take.
    void setTimeoutForRead(int seconds) { m_readTimeout = seconds; }

private:
    HttpClient();

    std::atomic<int> m_connectTimeout{30};
    std::atomic<int> m_readTimeout{60};
    std::unique_ptr<TransferThread> m_transfers;
};
}
