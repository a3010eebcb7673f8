/*
 * Creates and configures libcurl easy handles with the shared transfer rules, running libcurl's
 * process-wide init once before any handle is made.
 */
#include "transfer/CurlSetup.h"

#include <mutex>

namespace transfer
{
void InitialiseCurl()
{
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single curl_global_init.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CURL* NewCurlHandle(const std::string& url, const CurlOptions& options)
{
    InitialiseCurl();
    CURL* handle = curl_easy_init();
    if (handle)
        SetUpCurlHandle(handle, url, options);
    return handle;
}

void SetUpCurlHandle(CURL* handle, const std::string& url, const CurlOptions& options)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from raising signals for its timeouts, which matters in a multi-threaded
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // With a limit of 1 byte a second and the default 60 s, a transfer that averages less than one
    // byte a second over 60 s is aborted.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    if (!options.userAgent.empty())
        curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
}
}
