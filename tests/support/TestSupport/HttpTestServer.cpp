#include "TestSupport/HttpTestServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace TestSupport
{
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace
{
// Unequal lengths compare unequal, since the four-iterator std::equal checks them. Each char goes
// through unsigned char because std::tolower is undefined for negative values.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Decodes %XX escapes, so "a%2Fb" becomes "a/b". A '%' without two hex digits after it is kept as
// it is, and '+' is not turned into a space.
std::string PercentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// The file below the folder that the relative URL path names, or none when the
// path would leave the folder.
std::optional<std::filesystem::path> FileInFolder(const std::filesystem::path& folder, std::string_view urlPath)
{
    // The checks run after decoding, so "%5C" or "%00" in the URL is refused as well.
    std::string relative = PercentDecode(urlPath);
    if (relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos)
        return std::nullopt;
    // relative_path drops any root, so "/etc/x" becomes "etc/x" and is looked up below the folder.
    std::filesystem::path candidate = std::filesystem::path(relative).relative_path();
    // Any ".." component refuses the path, even one that would end up inside the folder again.
    for (const auto& part : candidate)
        if (part == "..")
            return std::nullopt;
    std::error_code error;
    // weakly_canonical resolves the parts that exist, symlinks included, so the check below
    // compares resolved locations.
    auto root = std::filesystem::weakly_canonical(folder, error);
    auto full = std::filesystem::weakly_canonical(folder / candidate, error);
    if (error)
        return std::nullopt;
    // A first component of ".." means the file lies outside: folder /srv/www with full
    // /srv/other/x gives "../other/x". Empty means no relative path could be formed.
    auto inside = full.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..")
        return std::nullopt;
    return full;
}

// Used for an unmatched path, and for a folder file that is refused, missing or cannot be opened.
HttpReply NotFound()
{
    HttpReply reply;
    reply.status = 404;
    reply.body = "not found";
    return reply;
}
}

// Only the first header whose name matches, ignoring case, is returned; later headers of the same
// name are not seen.
std::optional<std::string> HttpRequestRecord::Header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

struct HttpTestServer::State
{
    class Session;

    // A route's reply is shared with the sessions that send it, not copied
    // for each request: some tests serve a program of megabytes hundreds of
    // times, and each copy is fresh memory.
    struct RouteEntry
    {
        // Null when the route has a handler, which makes a fresh reply for each request.
        std::shared_ptr<const HttpReply> reply;
        Handler handler;
        // How many requests this route has answered; Answer compares it with the reply's
        // failFirst.
        int served = 0;
    };

    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;
    // Read and set by Stop on the caller's thread, without the mutex.
    bool stopped = false;

    // Touched by the server thread only.
    std::set<std::shared_ptr<Session>> sessions;

    // Guards routes, folders, records and the two in-flight counters between the test's thread and
    // the io thread.
    mutable std::mutex mutex;
    mutable std::condition_variable requestArrived;
    std::map<std::pair<std::string, std::string>, RouteEntry> routes;
    std::vector<std::pair<std::string, std::filesystem::path>> folders;
    std::vector<HttpRequestRecord> records;
    // Requests recorded but not yet fully written or closed; maxInFlight keeps the peak.
    std::size_t inFlight = 0;
    std::size_t maxInFlight = 0;
    // Atomic, so StreamedBytes reads it without the lock.
    std::atomic<std::uint64_t> streamedBytes{0};

    void Accept();
    std::shared_ptr<const HttpReply> Answer(const HttpRequestRecord& request);
    void Record(const HttpRequestRecord& request);
    void Answered();
};

class HttpTestServer::State::Session : public std::enable_shared_from_this<Session>
{
public:
    Session(HttpTestServer::State& state, tcp::socket socket)
        : m_state(state), m_socket(std::move(socket)), m_timer(state.io)
    {}

    // A Beast parser takes one message, so each request gets a fresh one. The buffer is kept, so
    // bytes that followed the previous request are parsed next. A body over 64 MiB fails the read
    // and closes the session.
    void Read()
    {
        m_parser.emplace();
        m_parser->body_limit(64 * 1024 * 1024);
        // The captured shared pointer keeps the session alive while the read is pending.
        http::async_read(m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->OnRead(error); });
    }

    // Cancelling the timer makes a pending delay or stream pause end with an error, so it neither
    // writes nor streams. If a request was still being answered, Answered balances the in-flight
    // count that Record raised.
    void Close()
    {
        boost::system::error_code ignored;
        m_timer.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        if (m_answering)
        {
            m_answering = false;
            m_state.Answered();
        }
        // This drops the set's reference. The object lives on while a caller or a pending handler
        // still holds one.
        m_state.sessions.erase(shared_from_this());
    }

private:
    // Any read error, the peer's close included, ends the session.
    void OnRead(boost::system::error_code error)
    {
        if (error)
        {
            Close();
            return;
        }
        auto message = m_parser->release();
        HttpRequestRecord request;
        request.method = std::string(message.method_string());
        // Splits at the first '?': the path before it, the query after it without the '?'.
        std::string_view target(message.target().data(), message.target().size());
        auto question = target.find('?');
        request.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos)
            request.query = std::string(target.substr(question + 1));
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = std::move(message.body());
        m_keepAlive = message.keep_alive();

        // Set before Record, so the in-flight count is lowered exactly once: by the write's
        // completion or by Close.
        m_answering = true;
        m_state.Record(request);
        auto reply = m_state.Answer(request);
        // A stalled request is neither written nor followed by another read, and it stays in
        // flight until Stop closes the session.
        if (reply->stall)
            return; // kept in the session set until the server stops
        if (reply->delay.count() > 0)
        {
            // A cancelled wait, from Close, skips the write.
            m_timer.expires_after(reply->delay);
            m_timer.async_wait([self = shared_from_this(), reply](boost::system::error_code error) {
                if (!error)
                    self->Write(reply);
            });
            return;
        }
        Write(reply);
    }

    // The head is made here; the body is sent from the reply itself, which
    // the write keeps alive.
    void Write(const std::shared_ptr<const HttpReply>& shared)
    {
        const HttpReply& reply = *shared;
        std::ostringstream out;
        out << "HTTP/1.1 " << reply.status << ' ' << http::obsolete_reason(static_cast<http::status>(reply.status))
            << "\r\n";
        bool hasContentType = false;
        bool hasContentLength = false;
        for (const auto& [name, value] : reply.headers)
        {
            out << name << ": " << value << "\r\n";
            hasContentType = hasContentType || EqualsIgnoringCase(name, "Content-Type");
            hasContentLength = hasContentLength || EqualsIgnoringCase(name, "Content-Length");
        }
        // A reply without a Content-Type header gets application/octet-stream.
        if (!hasContentType)
            out << "Content-Type: application/octet-stream\r\n";
        // A stream gets a Content-Length only when its size is known, none is given and it is not
        // close-delimited. A normal reply's Content-Length is the whole body even when
        // truncateAfter cuts it: body 1000, truncateAfter 10 announces 1000, sends 10, then
        // closes.
        if (reply.stream)
        {
            if (reply.stream->size && !hasContentLength && !reply.closeDelimited)
                out << "Content-Length: " << *reply.stream->size << "\r\n";
        }
        else if (!reply.closeDelimited)
            out << "Content-Length: " << reply.body.size() << "\r\n";
        // After a truncated, close-delimited or streamed body, or when the client did not ask to
        // keep alive, the connection carries no further response.
        bool closeAfter =
            !m_keepAlive || reply.truncateAfter.has_value() || reply.closeDelimited || reply.stream.has_value();
        if (closeAfter)
            out << "Connection: close\r\n";
        out << "\r\n";
        // A member, so the head's buffer outlives the asynchronous write.
        m_out = out.str();
        if (reply.stream)
        {
            m_stream = *reply.stream;
            // A piece of 0 would write nothing on each round, so the stream would never advance.
            m_stream.piece = std::max<std::size_t>(m_stream.piece, 1);
            asio::async_write(m_socket, asio::buffer(m_out),
                [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                    if (error)
                        self->Close();
                    else
                        self->StreamNext();
                });
            return;
        }
        // The head and the body go out together. The body is read straight from the shared reply,
        // which the lambda's copy keeps alive.
        const std::array<asio::const_buffer, 2> message{
            asio::buffer(m_out), asio::buffer(reply.body.data(),
                                     std::min(reply.body.size(), reply.truncateAfter.value_or(reply.body.size())))};
        asio::async_write(m_socket, message,
            [self = shared_from_this(), shared, closeAfter](boost::system::error_code error, std::size_t) {
                // For streams this does not run: m_answering stays true, and Close lowers the
                // count, so a stream counts as in flight while it lasts.
                self->m_answering = false;
                self->m_state.Answered();
                if (error || closeAfter)
                    self->Close();
                else
                    self->Read();
            });
    }

    // One piece of the stream, then the pause, then the next; the session
    // closes after the last piece or when the peer has gone.
    void StreamNext()
    {
        // With size 10 and piece 4 it writes 4, 4, then 2, and the next call sees 10 of 10 and
        // closes. Without a size it writes until an error or Stop.
        std::size_t piece = m_stream.piece;
        if (m_stream.size)
        {
            if (m_streamed >= *m_stream.size)
            {
                Close();
                return;
            }
            piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, *m_stream.size - m_streamed));
        }
        // Refills only when the length changes, and on the first call it replaces the head that
        // m_out held.
        if (m_out.size() != piece)
            m_out.assign(piece, 'x');
        asio::async_write(m_socket, asio::buffer(m_out),
            [self = shared_from_this()](boost::system::error_code error, std::size_t written) {
                // Counts the bytes written even when the write failed partway.
                self->m_streamed += written;
                self->m_state.streamedBytes += written;
                if (error)
                {
                    self->Close();
                    return;
                }
                // With no positive interval the next piece follows at once.
                if (self->m_stream.interval.count() <= 0)
                {
                    self->StreamNext();
                    return;
                }
                self->m_timer.expires_after(self->m_stream.interval);
                self->m_timer.async_wait([self](boost::system::error_code waitError) {
                    if (!waitError)
                        self->StreamNext();
                });
            });
    }

    HttpTestServer::State& m_state;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    boost::beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_out;
    bool m_keepAlive = true;
    bool m_answering = false;
    HttpStream m_stream;
    std::uint64_t m_streamed = 0;
};

// Each accepted socket becomes a session held in the set, which starts reading before the accept
// is armed again. An error ends the loop, as after Stop closes the acceptor.
void HttpTestServer::State::Accept()
{
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error)
            return; // the acceptor was closed
        auto session = std::make_shared<Session>(*this, std::move(socket));
        sessions.insert(session);
        session->Read();
        Accept();
    });
}

// Wakes WaitForRequests on each request, 404s included.
void HttpTestServer::State::Record(const HttpRequestRecord& request)
{
    std::lock_guard lock(mutex);
    records.push_back(request);
    maxInFlight = std::max(maxInFlight, ++inFlight);
    requestArrived.notify_all();
}

void HttpTestServer::State::Answered()
{
    std::lock_guard lock(mutex);
    --inFlight;
}

// An exact method-and-path route comes first. Otherwise, for GET only, the first folder whose
// prefix starts the path is used, and its file is read whole into a fresh reply, so failFirst
// never applies to folder files.
std::shared_ptr<const HttpReply> HttpTestServer::State::Answer(const HttpRequestRecord& request)
{
    Handler handler;
    std::shared_ptr<const HttpReply> reply;
    int served = 0;
    {
        std::lock_guard lock(mutex);
        auto route = routes.find({request.method, request.path});
        if (route != routes.end())
        {
            // Read and incremented under the lock, so concurrent requests each see their own
            // number.
            served = route->second.served++;
            handler = route->second.handler;
            reply = route->second.reply;
        }
        else
        {
            std::filesystem::path folder;
            std::string rest;
            for (const auto& [prefix, path] : folders)
                if (request.method == "GET" && request.path.starts_with(prefix))
                {
                    folder = path;
                    rest = request.path.substr(prefix.size());
                    break;
                }
            if (folder.empty())
                return std::make_shared<const HttpReply>(NotFound());
            auto file = FileInFolder(folder, rest);
            std::ifstream in;
            if (file && std::filesystem::is_regular_file(*file))
                in.open(*file, std::ios::binary);
            if (!in.is_open())
                return std::make_shared<const HttpReply>(NotFound());
            auto fromFile = std::make_shared<HttpReply>();
            fromFile->body.assign(std::istreambuf_iterator<char>(in), {});
            return fromFile;
        }
    }
    // Handlers run outside the lock so that they may look at the records.
    if (handler)
        reply = std::make_shared<const HttpReply>(handler(request));
    // With failFirst 2, the route's first two requests get failStatus with an empty body and the
    // third gets the reply. The copy keeps the other fields, such as headers and delay.
    if (served < reply->failFirst)
    {
        auto failing = std::make_shared<HttpReply>(*reply);
        failing->status = reply->failStatus;
        failing->body.clear();
        return failing;
    }
    return reply;
}

// Port 0 lets the system pick, and local_endpoint gives the real port after bind.
HttpTestServer::HttpTestServer(std::uint16_t port) : m_state(std::make_unique<State>())
{
    auto& state = *m_state;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    state.acceptor.open(endpoint.protocol());
    state.acceptor.set_option(tcp::acceptor::reuse_address(true));
    state.acceptor.bind(endpoint);
    state.acceptor.listen();
    state.port = state.acceptor.local_endpoint().port();
    // The pending accept keeps io.run busy until Stop closes the acceptor and every session's work
    // has ended.
    state.Accept();
    state.thread = std::thread([&state] { state.io.run(); });
}

HttpTestServer::~HttpTestServer()
{
    Stop();
}

// The sessions are closed on the io thread, because only that thread touches the set. It works on
// a copy because Close erases from the set. The join waits for io.run to return.
void HttpTestServer::Stop()
{
    auto& state = *m_state;
    if (state.stopped)
        return;
    state.stopped = true;
    asio::post(state.io, [&state] {
        boost::system::error_code ignored;
        state.acceptor.close(ignored);
        auto sessions = state.sessions;
        for (const auto& session : sessions)
            session->Close();
    });
    state.thread.join();
}

std::uint16_t HttpTestServer::Port() const
{
    return m_state->port;
}

std::string HttpTestServer::Url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port) + std::string(path);
}

// Replaces any route with the same method and path and restarts its served count at 0. This and
// the next two overloads all do so.
void HttpTestServer::Route(std::string method, std::string path, HttpReply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes[{std::move(method), std::move(path)}] =
        State::RouteEntry{std::make_shared<const HttpReply>(std::move(reply)), {}, 0};
}

void HttpTestServer::Route(std::string method, std::string path, std::shared_ptr<const HttpReply> reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes[{std::move(method), std::move(path)}] = State::RouteEntry{std::move(reply), {}, 0};
}

void HttpTestServer::Route(std::string method, std::string path, Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes[{std::move(method), std::move(path)}] = State::RouteEntry{{}, std::move(handler), 0};
}

// Folders are tried in the order they were added, so of two matching prefixes the earlier one
// wins.
void HttpTestServer::ServeFolder(std::string prefix, std::filesystem::path folder)
{
    std::lock_guard lock(m_state->mutex);
    m_state->folders.emplace_back(std::move(prefix), std::move(folder));
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->records;
}

std::size_t HttpTestServer::RequestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->records.size();
}

std::size_t HttpTestServer::MaxInFlight() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxInFlight;
}

// Counts bytes of streamed bodies only, partial writes included.
std::uint64_t HttpTestServer::StreamedBytes() const
{
    return m_state->streamedBytes;
}

// Counts every recorded request, routed or not, and returns false if the count is not reached
// before the timeout.
bool HttpTestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->requestArrived.wait_for(lock, timeout, [&] { return m_state->records.size() >= count; });
}
}
