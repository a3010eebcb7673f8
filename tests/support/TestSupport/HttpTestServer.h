#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A scripted HTTP/1.1 server for tests and the demo. It runs in-process on its
// own thread, bound to 127.0.0.1 on a port the system picks (or a given one),
// answers routes by
// method and path with scripted replies, serves files from folders, and records
// every request it received.
namespace TestSupport
{
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestRecord
{
    std::string method;
    std::string path;  // without the query
    std::string query; // the text after "?", empty when none
    HttpHeaders headers;
    std::string body;

    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> Header(std::string_view name) const;
};

// A body made up while it is sent and never held whole, so a test can answer
// with more bytes than it could keep, or without end, or drop by drop.
struct HttpStream
{
    // Bytes in all; none for a body without end.
    std::optional<std::uint64_t> size;
    // Bytes per write, and the pause after each one.
    std::size_t piece = 64 * 1024;
    std::chrono::milliseconds interval{0};
};

struct HttpReply
{
    int status = 200;
    HttpHeaders headers;
    std::string body;
    // Waits this long after reading the request before answering.
    std::chrono::milliseconds delay{0};
    // The first failFirst requests of the route are answered with failStatus
    // and an empty body instead.
    int failFirst = 0;
    int failStatus = 500;
    // Reads the request and never answers; the connection stays open until the
    // server stops.
    bool stall = false;
    // Sends the full Content-Length but only this many body bytes, then closes.
    std::optional<std::size_t> truncateAfter;
    // Sends no Content-Length of its own (one in headers goes out as given) and
    // ends the body by closing the connection.
    bool closeDelimited = false;
    // Sends this stream in place of body, then closes. A stream with a size
    // announces it as Content-Length unless headers carry one (which then goes
    // out as given) or closeDelimited is set; an endless one is close-delimited.
    std::optional<HttpStream> stream;
};

class HttpTestServer
{
public:
    using Handler = std::function<HttpReply(const HttpRequestRecord& request)>;

    // Binds and starts serving at once, on `port` or, for 0, on a port the
    // system picks; throws boost::system::system_error when it cannot bind.
    explicit HttpTestServer(std::uint16_t port = 0);
    ~HttpTestServer();

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(std::string_view path) const;

    // Answers requests of this method and path (query ignored); replaces an
    // earlier route of the same method and path.
    void Route(std::string method, std::string path, HttpReply reply);
    // ... with a reply made once and routed again as often as a test needs,
    // never copied (a body of megabytes served at each step of a loop).
    void Route(std::string method, std::string path, std::shared_ptr<const HttpReply> reply);
    void Route(std::string method, std::string path, Handler handler);
    // Answers GET requests under the prefix with the files below the folder;
    // 404 for missing files and for paths that would leave the folder.
    void ServeFolder(std::string prefix, std::filesystem::path folder);

    std::vector<HttpRequestRecord> Requests() const;
    std::size_t RequestCount() const;
    // The largest number of requests that were being answered at the same time.
    std::size_t MaxInFlight() const;
    // Body bytes of streams written to the sockets so far.
    std::uint64_t StreamedBytes() const;
    // Waits until at least count requests have been read.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Closes every connection and stops the thread; also done by the destructor.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
}
