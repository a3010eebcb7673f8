/*
 * Tests HttpTestServer through a plain Boost.Beast client, so each result is what a real HTTP/1.1
 * peer would see. Each test gets a fresh server from the fixture and adds routes before fetching.
 * The cases cover scripted and handler replies, matching on method and path, failing the first
 * requests, delayed and stalled answers, truncated, close-delimited and streamed bodies with their
 * byte count, and files served from a folder but never from outside it.
 */
#include "TestSupport/HttpTestServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace
{
namespace asio = boost::asio;
namespace http = boost::beast::http;
using TestSupport::HttpReply;
using TestSupport::HttpTestServer;

// status stays 0 and body empty when the read fails before a response header arrives; error holds
// whatever the read reported.
struct Answer
{
    int status = 0;
    std::string body;
    http::fields headers;
    boost::system::error_code error;
};

// A plain client, so that the server is tested without the engine.
Answer Fetch(std::uint16_t port, http::verb method, const std::string& target, const std::string& body = {},
    std::vector<std::pair<std::string, std::string>> headers = {})
{
    // Opens a new connection for every request. Connect and write throw on failure, while read
    // errors are kept in the answer so that tests can assert on them.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // The version 11 means HTTP/1.1; prepare_payload then sets Content-Length from the body.
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    Answer answer;
    http::read(socket, buffer, response, answer.error);
    answer.status = response.result_int();
    answer.body = response.body();
    answer.headers = response.base();
    return answer;
}

class HttpTestServerSlowTest : public ::testing::Test
{
protected:
    HttpTestServer server;
};

TEST_F(HttpTestServerSlowTest, RouteAnswersAsScriptedAndRecordsTheRequest)
{
    HttpReply reply;
    reply.status = 201;
    reply.headers = {{"X-Kind", "scripted"}};
    reply.body = "created";
    server.Route("POST", "/items", reply);

    // The query goes with the target but is recorded apart from the path and without decoding, so
    // %20 stays as written.
    auto answer = Fetch(server.Port(), http::verb::post, "/items?id=7&x=%20", "name=a", {{"X-Token", "abc"}});

    EXPECT_EQ(201, answer.status);
    EXPECT_EQ("created", answer.body);
    EXPECT_EQ("scripted", answer.headers["X-Kind"]);
    auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/items", requests[0].path);
    EXPECT_EQ("id=7&x=%20", requests[0].query);
    EXPECT_EQ("name=a", requests[0].body);
    // Header lookup ignores case: X-Token is found as x-token, and a header never sent gives an
    // empty optional.
    EXPECT_EQ("abc", requests[0].Header("x-token").value_or(""));
    EXPECT_FALSE(requests[0].Header("X-Missing").has_value());
}

TEST_F(HttpTestServerSlowTest, MethodMattersAndUnknownPathsAre404)
{
    // A default HttpReply answers 200. The query does not take part in matching, but the method
    // does, so POST to the same path gets 404.
    server.Route("GET", "/a", HttpReply{});
    EXPECT_EQ(200, Fetch(server.Port(), http::verb::get, "/a?q=1").status);
    EXPECT_EQ(404, Fetch(server.Port(), http::verb::post, "/a").status);
    EXPECT_EQ(404, Fetch(server.Port(), http::verb::get, "/b").status);
}

TEST_F(HttpTestServerSlowTest, FailFirstRequestsThenAnswers)
{
    HttpReply reply;
    reply.body = "ok";
    // The first two requests to this route get failStatus; only the third gets the normal 200 with
    // its body.
    reply.failFirst = 2;
    reply.failStatus = 503;
    server.Route("GET", "/flaky", reply);

    EXPECT_EQ(503, Fetch(server.Port(), http::verb::get, "/flaky").status);
    EXPECT_EQ(503, Fetch(server.Port(), http::verb::get, "/flaky").status);
    auto third = Fetch(server.Port(), http::verb::get, "/flaky");
    EXPECT_EQ(200, third.status);
    EXPECT_EQ("ok", third.body);
}

TEST_F(HttpTestServerSlowTest, HandlerRoutesSeeTheRequest)
{
    // A handler route builds its reply from the recorded request, here joining the body and the
    // raw query.
    server.Route("POST", "/echo", [](const TestSupport::HttpRequestRecord& request) {
        HttpReply reply;
        reply.body = request.body + "|" + request.query;
        return reply;
    });
    EXPECT_EQ("hello|k=v", Fetch(server.Port(), http::verb::post, "/echo?k=v", "hello").body);
}

TEST_F(HttpTestServerSlowTest, DelayedAnswersOverlapAndAreCountedInFlight)
{
    HttpReply reply;
    reply.delay = std::chrono::milliseconds(300);
    server.Route("GET", "/slow", reply);

    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<Answer>> answers;
    // Three requests run at once, each on its own thread and its own io_context. If the server
    // answered them one after another, the total would be at least 900 ms.
    for (int i = 0; i < 3; ++i)
        answers.push_back(
            std::async(std::launch::async, [&] { return Fetch(server.Port(), http::verb::get, "/slow"); }));
    for (auto& answer : answers)
        EXPECT_EQ(200, answer.get().status);

    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::milliseconds(900)); // answered together, not one after another
    // All three requests were held by the server at the same moment during the delay.
    EXPECT_EQ(3u, server.MaxInFlight());
}

TEST_F(HttpTestServerSlowTest, StalledRequestEndsWhenTheServerStops)
{
    HttpReply reply;
    reply.stall = true;
    server.Route("GET", "/stall", reply);

    // A stalled route never answers. WaitForRequests proves that the request arrived, and the 200
    // ms wait shows that no reply followed.
    auto answer = std::async(std::launch::async, [&] { return Fetch(server.Port(), http::verb::get, "/stall"); });
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
    EXPECT_EQ(std::future_status::timeout, answer.wait_for(std::chrono::milliseconds(200)));
    server.Stop();
    // Stopping the server ends the connection, so the client's read finishes with an error instead
    // of a response.
    EXPECT_TRUE(answer.get().error);
}

TEST_F(HttpTestServerSlowTest, TruncatedBodyIsAnIncompleteMessage)
{
    HttpReply reply;
    reply.body = std::string(1000, 'x');
    // Only 10 of the 1000 body bytes are sent after a header that announces all of them, so Beast
    // reports partial_message.
    reply.truncateAfter = 10;
    server.Route("GET", "/cut", reply);
    auto answer = Fetch(server.Port(), http::verb::get, "/cut");
    EXPECT_EQ(http::error::partial_message, answer.error);
}

TEST_F(HttpTestServerSlowTest, CloseDelimitedBodyHasNoLengthOfItsOwn)
{
    HttpReply reply;
    reply.body = std::string(1000, 'x');
    // Without Content-Length the client reads until the server closes, and gets all 1000 bytes.
    reply.closeDelimited = true;
    server.Route("GET", "/open-ended", reply);
    auto answer = Fetch(server.Port(), http::verb::get, "/open-ended");
    EXPECT_EQ(reply.body, answer.body);
    EXPECT_EQ(answer.headers.end(), answer.headers.find(http::field::content_length));
}

TEST_F(HttpTestServerSlowTest, StreamedBodiesAreMadeWhileSent)
{
    struct Case
    {
        const char* name;
        TestSupport::HttpStream stream;
        TestSupport::HttpHeaders headers;
        std::string contentLength; // "" when none goes out
        boost::system::error_code error;
    };
    // The second case's own Content-Length of 9000 replaces the stream's size, so only 3000 of
    // 9000 bytes arrive and the read ends with partial_message.
    const Case cases[] = {
        {"sized", {3000, 1000, {}}, {}, "3000", {}},
        {"announcing more than it sends", {3000, 1000, {}}, {{"Content-Length", "9000"}}, "9000",
            http::error::partial_message},
        {"drop by drop", {5, 1, std::chrono::milliseconds(1)}, {}, "5", {}},
    };
    std::uint64_t streamed = 0;
    for (const auto& c : cases)
    {
        HttpReply reply;
        reply.stream = c.stream;
        reply.headers = c.headers;
        server.Route("GET", "/stream", reply);
        auto answer = Fetch(server.Port(), http::verb::get, "/stream");
        EXPECT_EQ(c.error, answer.error) << c.name;
        // Beast leaves an incomplete message unparsed, so the body and headers are checked only
        // when the read succeeded.
        if (!answer.error) // an incomplete message is not handed over
        {
            EXPECT_EQ(*c.stream.size, answer.body.size()) << c.name;
            EXPECT_EQ(std::string::npos, answer.body.find_first_not_of('x')) << c.name;
            auto length = answer.headers.find(http::field::content_length);
            EXPECT_EQ(c.contentLength, length == answer.headers.end() ? "" : std::string(length->value())) << c.name;
        }
        // The failed case's 3000 bytes count too, since the server writes them all before closing.
        streamed += *c.stream.size;
    }
    // The count follows the write's completion, which may come after the reader has the bytes.
    for (int i = 0; i < 100 && server.StreamedBytes() != streamed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Polled for up to 100 times 10 ms beforehand, because the count follows the write's
    // completion.
    EXPECT_EQ(streamed, server.StreamedBytes());
}

// A client that stops reading an endless stream stops it: the server writes
// no more than the socket buffers hold once the client has gone.
TEST_F(HttpTestServerSlowTest, EndlessStreamEndsWithItsReader)
{
    HttpReply reply;
    // A stream with no size has no end; it stops only when the reader goes away.
    reply.stream = TestSupport::HttpStream{};
    server.Route("GET", "/endless", reply);
    {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server.Port()});
        const std::string request = "GET /endless HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        asio::write(socket, asio::buffer(request));
        // Reads exactly 1 MiB. The socket then closes at the end of the block without reading
        // further.
        std::vector<char> buffer(1 << 20);
        asio::read(socket, asio::buffer(buffer));
    }
    // Polls until two readings 20 ms apart agree, for at most about two seconds; a count that
    // stays still shows that the stream stopped.
    std::uint64_t before = 0;
    std::uint64_t after = server.StreamedBytes();
    for (int i = 0; i < 100 && before != after; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        before = after;
        after = server.StreamedBytes();
    }
    EXPECT_EQ(before, after);
    // At least the 1 MiB the client read (1 << 20 = 1048576 bytes) must have been counted.
    EXPECT_GE(after, 1u << 20);
}

TEST_F(HttpTestServerSlowTest, ServesFolderFilesAndNothingOutsideIt)
{
    auto root = std::filesystem::path(::testing::TempDir()) / "http-test-server-folder";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "public" / "sub");
    std::ofstream(root / "public" / "sub" / "file.txt") << "inside";
    std::ofstream(root / "secret.txt") << "outside";
    server.ServeFolder("/files/", root / "public");

    EXPECT_EQ("inside", Fetch(server.Port(), http::verb::get, "/files/sub/file.txt").body);
    // Dot segments, percent-encoded dot segments, a missing file, a directory and a path outside
    // the prefix must all give 404 and never the outside file's content.
    for (const char* target : {"/files/../secret.txt", "/files/sub/../../secret.txt", "/files/%2e%2e/secret.txt",
             "/files/sub/missing.txt", "/files/sub", "/other/sub/file.txt"})
    {
        auto answer = Fetch(server.Port(), http::verb::get, target);
        EXPECT_EQ(404, answer.status) << target;
        EXPECT_EQ(std::string::npos, answer.body.find("outside")) << target;
    }
    std::filesystem::remove_all(root);
}
}
