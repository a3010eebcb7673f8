#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// The one libcurl set-up of the tree: the updater's fetch and the engine's HTTP
// client and downloader all start their transfers here, take their body
// through TransferBounds (a size limit and an overall deadline per kind), and
// only add what is their own (headers, request body, time-outs to connect).
namespace transfer
{
// Redirects followed at most; a loop ends as a failure after that many.
inline constexpr long kMaxRedirects = 10;

struct CurlOptions
{
    // Sent as "User-Agent"; none is sent when empty.
    std::string userAgent;
    // A transfer that moves less than one byte a second for this long is
    // aborted, so a server that stops sending cannot hold the caller forever.
    long lowSpeedSeconds = 60;
};

// libcurl's global set-up, done once for the process, from any thread.
void InitialiseCurl();

// Gives a handle, new or reset, the rules below for the URL. A caller whose
// transfers run one after another on one thread may reuse one handle: it
// keeps its connections open from one transfer to the next.
void SetUpCurlHandle(CURL* handle, const std::string& url, const CurlOptions& options = {});

// A new easy handle for the URL with the rules every transfer shares: only
// http and https (a redirect to another scheme fails), certificates and host
// names verified, redirects followed up to kMaxRedirects, no signals, the
// low-speed abort and the user agent above. The caller owns the handle (see
// CurlHandle); nullptr when libcurl cannot make one.
CURL* NewCurlHandle(const std::string& url, const CurlOptions& options = {});

struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
}
