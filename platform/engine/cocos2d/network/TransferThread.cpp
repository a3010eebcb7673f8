/*
 * Runs libcurl transfers on one worker thread. add() queues a configured handle under the mutex
 * and wakes the multi handle, and the worker moves queued handles into its active map up to the
 * limit, drives them and reports each end through its Done callback before cleaning the handle up.
 */
#include "cocos2d/network/TransferThread.h"

#include "transfer/CurlSetup.h"

#include <pthread.h>

namespace cocos2d::network
{

// A limit of 0 becomes 1, so queued transfers can still start.
TransferThread::TransferThread(std::string name, std::size_t maxActive)
    : m_name(std::move(name)), m_maxActive(maxActive ? maxActive : 1)
{
    transfer::InitialiseCurl();
    m_multi = curl_multi_init();
    // The thread starts last, after the multi handle exists, because run() uses it at once.
    m_thread = std::thread([this] { run(); });
}

TransferThread::~TransferThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Wakes a worker blocked in poll so it sees the stop flag without waiting out the one-second
    // time-out.
    curl_multi_wakeup(m_multi);
    m_thread.join();
    // The worker has exited, so the queue is read here without the lock, and these handles end as
    // aborted.
    for (auto& [handle, done] : m_waiting)
    {
        done(handle, CURLE_ABORTED_BY_CALLBACK, true);
        curl_easy_cleanup(handle);
    }
    curl_multi_cleanup(m_multi);
}

CURL* TransferThread::newHandle(const std::string& url)
{
    CURL* handle = transfer::NewCurlHandle(url);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    return handle;
}

void TransferThread::add(CURL* handle, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.emplace_back(handle, std::move(done));
    }
    curl_multi_wakeup(m_multi);
}

void TransferThread::run()
{
    // Thread names are limited to 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    for (;;)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            while (!m_waiting.empty() && m_active.size() < m_maxActive)
            {
                auto [handle, done] = std::move(m_waiting.front());
                m_waiting.pop_front();
                curl_multi_add_handle(m_multi, handle);
                m_active.emplace(handle, std::move(done));
            }
        }
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int queued = 0;
        bool finished = false;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* handle = message->easy_handle;
            CURLcode result = message->data.result;
            curl_multi_remove_handle(m_multi, handle);
            // The entry leaves the map before its callback runs.
            auto node = m_active.extract(handle);
            node.mapped()(handle, result, false);
            curl_easy_cleanup(handle);
            finished = true;
        }
        if (!finished) // a finished transfer may let a waiting one start at once
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
    // Transfers still running when the stop flag was seen end as aborted.
    for (auto& [handle, done] : m_active)
    {
        curl_multi_remove_handle(m_multi, handle);
        done(handle, CURLE_ABORTED_BY_CALLBACK, true);
        curl_easy_cleanup(handle);
    }
    m_active.clear();
}
}
