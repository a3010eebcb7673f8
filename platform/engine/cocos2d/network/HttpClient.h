#pragma once

#include "transfer/TransferBounds.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace cocos2d::network
{
class HttpRequest;
class TransferThread;

// Sends requests on a worker thread (several at once) and hands each response
// to its request's callback on the main thread, in a later frame. Only http
// and https are allowed; https certificates are verified. A body is kept up to
// its request's size limit; a transfer that fails (cut off, past its limit or
// its time-out) leaves no body in the response, an answer outside 2xx keeps its own.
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
    // Seconds the whole transfer may take, read on the client's clock.
    void setTimeoutForRead(int seconds) { m_readTimeout = seconds; }
    // The clock that read time-outs run on (the steady clock when empty);
    // taken by requests sent afterwards.
    void setClock(transfer::TransferClock clock);

private:
    HttpClient();

    std::atomic<int> m_connectTimeout{30};
    std::atomic<int> m_readTimeout{60};
    std::mutex m_clockMutex;
    transfer::TransferClock m_clock;
    std::unique_ptr<TransferThread> m_transfers;
};
}
