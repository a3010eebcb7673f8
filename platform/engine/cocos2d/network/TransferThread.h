#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace cocos2d::network
{
// One worker thread that runs libcurl transfers, at most a given number at
// once (the rest wait in order). Shared by the HTTP client and the downloader.
class TransferThread
{
public:
    // Called on the worker thread when the transfer has ended; the handle is
    // cleaned up afterwards. aborted is true when the thread stopped first.
    using Done = std::function<void(CURL* handle, CURLcode result, bool aborted)>;

    TransferThread(std::string name, std::size_t maxActive);
    // Stops the thread; unfinished transfers end with aborted set.
    ~TransferThread();

    TransferThread(const TransferThread&) = delete;
    TransferThread& operator=(const TransferThread&) = delete;

    // Takes over the configured handle.
    void add(CURL* handle, Done done);

    // A handle with the settings every transfer of the tree shares (only http
    // and https, certificates verified, redirects followed, the low-speed
    // abort, no signals), taking compressed answers as well.
    static CURL* newHandle(const std::string& url);

private:
    void run();

    std::string m_name;
    std::size_t m_maxActive;
    CURLM* m_multi;
    std::mutex m_mutex;
    std::deque<std::pair<CURL*, Done>> m_waiting;
    bool m_stopping = false;
    std::map<CURL*, Done> m_active; // worker thread only
    std::thread m_thread;
};
}
