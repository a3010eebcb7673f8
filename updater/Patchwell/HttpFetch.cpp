#include "Patchwell/HttpFetch.h"

#include "transfer/CurlSetup.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Patchwell
{
namespace
{
constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; MSIE 8.0; Windows NT 6.0; Trident/4.0)";
// Pieces of the body as large as the command-line tool takes them: fewer
// callbacks and system calls per MiB.
constexpr long kReceiveBuffer = 100 * 1024;
// An announced size reserves at most this much up front; the body still grows past it.
constexpr std::uint64_t kMaxReserve = 256ull << 20;

struct DownloadBuffer
{
    std::string body;
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
    const HttpRequest* request = nullptr;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// A decimal number after optional blanks; false when there is no digit or it overflows.
bool ParseDecimal(std::string_view text, std::uint64_t& value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    std::uint64_t result = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])); ++digits)
    {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[digits] - '0');
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    if (digits == 0)
        return false;
    value = result;
    return true;
}

std::size_t OnHttpHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& buffer = *static_cast<DownloadBuffer*>(user);
    const std::string_view line(data, size * count);
    // Each response of a redirect chain starts with its status line.
    if (line.starts_with("HTTP/"))
        buffer.expected = 0;
    constexpr std::string_view kContentLength = "content-length:";
    std::uint64_t announced = 0;
    if (StartsWithNoCase(line, kContentLength) && ParseDecimal(line.substr(kContentLength.size()), announced))
    {
        buffer.expected = announced;
        if (buffer.request->sink)
            return size * count;
        std::uint64_t reserve = std::min(announced, kMaxReserve);
        if (const auto limit = buffer.request->limits.maxBodyBytes)
            reserve = std::min(reserve, limit);
        try
        {
            buffer.body.reserve(static_cast<std::size_t>(reserve));
        }
        catch (...)
        {
            // the body grows as it arrives instead
        }
    }
    return size * count;
}

// Takes one piece of the body: into the sink, or appended to the body.
bool OnHttpData(DownloadBuffer& buffer, const char* data, std::size_t n)
{
    buffer.received += n;
    if (buffer.request->progress)
        buffer.request->progress(buffer.received, buffer.expected);
    if (buffer.request->sink)
        return buffer.request->sink(std::string_view(data, n));
    buffer.body.append(data, n);
    return true;
}

// The updater's transfers run one after another on one thread: they take
// turns on one handle, which keeps the connection to the server open between
// them, as the command-line tool does for the addresses of one run.
CURL* ReusedHandle()
{
    static const transfer::CurlHandle handle = [] {
        transfer::InitialiseCurl();
        return transfer::CurlHandle(curl_easy_init());
    }();
    return handle.get();
}
}

bool HttpFetch(const HttpRequest& request, std::string* error)
{
    auto fail = [error](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (request.url.empty())
        return fail("empty URL");
    CURL* curl = ReusedHandle();
    if (!curl)
        return fail("cannot create a transfer");
    curl_easy_reset(curl);
    // A server that stops sending must not hold the updater (and the game) forever.
    transfer::SetUpCurlHandle(curl, request.url, {kUserAgent, 60});

    DownloadBuffer buffer;
    buffer.request = &request;
    transfer::TransferBounds bounds(request.limits, request.clock);
    bounds.Install(
        curl, [&buffer](const char* data, std::size_t n) { return OnHttpData(buffer, data, n); },
        [&request](std::uint64_t, std::uint64_t) { return !request.stopRequested || !request.stopRequested(); });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &buffer);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHttpHeader);

    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_ABORTED_BY_CALLBACK && bounds.StoppedBy() == transfer::TransferBounds::Stop::None)
        return fail("stopped");
    if (result != CURLE_OK)
        return fail(bounds.Failure(result));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return fail("HTTP status " + std::to_string(status));
    if (request.completion)
        request.completion(buffer.body);
    return true;
}
}
