/*
 * Runs Patchwell::HttpFetch against a local HttpTestServer that answers each method and path with
 * a canned reply. Each test then checks what reached the completion, the progress callback and the
 * sink, and what the server logged of each request. Fetch wires progress and completion into a
 * Result and returns it once HttpFetch has returned, so a completion that never ran leaves body
 * without a value. The failure cases require a false return, a nonempty error text and no
 * completion.
 */
#include "Patchwell/HttpFetch.h"

#include "TestSupport/HttpTestServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using TestSupport::HttpReply;

// Each test gets a fresh server as a member, so routes and the request log start empty for every
// test.
class HttpFetchSlowTest : public testing::Test
{
protected:
    // The progress fields keep only the latest call's numbers and a count, so a test can check the
    // final sizes without storing every call.
    struct Result
    {
        bool ok = false;
        std::string error;
        std::optional<std::string> body; // set when the completion ran
        std::uint64_t lastReceived = 0;
        std::uint64_t lastExpected = 0;
        int progressCalls = 0;
    };

    // The callbacks capture the local result by reference, so they may only run while HttpFetch
    // runs. ok is HttpFetch's return value and error is its out-parameter.
    static Result Fetch(const std::string& url)
    {
        Result result;
        Patchwell::HttpRequest request;
        request.url = url;
        request.progress = [&](std::uint64_t received, std::uint64_t expected) {
            ++result.progressCalls;
            result.lastReceived = received;
            result.lastExpected = expected;
        };
        request.completion = [&](const std::string& body) { result.body = body; };
        result.ok = Patchwell::HttpFetch(request, &result.error);
        return result;
    }

    // The tests set closeDelimited for bodies served with no length given up front. With no
    // Content-Length header, progress then reports an expected size of 0.
    static HttpReply Reply(std::string body, TestSupport::HttpHeaders headers = {}, bool closeDelimited = false)
    {
        HttpReply reply;
        reply.body = std::move(body);
        reply.headers = std::move(headers);
        reply.closeDelimited = closeDelimited;
        return reply;
    }

    TestSupport::HttpTestServer server;
};

TEST_F(HttpFetchSlowTest, BodyArrivesWholeWithProgressAndTheUserAgent)
{
    const std::string body(300000, 'b');
    server.Route("GET", "/file", Reply(body));
    // The route is for the path alone, so "/file?ver=1" still matches "/file", and the server
    // records the query separately as "ver=1".
    const auto result = Fetch(server.Url("/file?ver=1"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.body == body);
    EXPECT_EQ(body.size(), result.lastReceived);
    EXPECT_EQ(body.size(), result.lastExpected);
    EXPECT_GE(result.progressCalls, 1);
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("ver=1", requests[0].query);
    EXPECT_EQ("Mozilla/5.0 (compatible; MSIE 8.0; Windows NT 6.0; Trident/4.0)", requests[0].Header("User-Agent"));
}

TEST_F(HttpFetchSlowTest, BodyWithoutContentLengthGrowsAsItArrives)
{
    const std::string body(200000, 'n');
    server.Route("GET", "/open", Reply(body, {}, true));
    // A length header in any letter case is understood; a malformed one fails the transfer.
    server.Route("GET", "/odd-case", Reply(body, {{"content-LENGTH", std::to_string(body.size())}}, true));

    auto result = Fetch(server.Url("/open"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.body == body);
    // With no length header the expected size stays 0, yet the whole body still arrives.
    EXPECT_EQ(0u, result.lastExpected);

    result = Fetch(server.Url("/odd-case"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.body == body);
    EXPECT_EQ(body.size(), result.lastExpected);

    server.Route("GET", "/malformed", Reply(body, {{"Content-Length", "many"}}, true));
    result = Fetch(server.Url("/malformed"));
    // A length of "many" makes HttpFetch return false and keeps the completion from running, even
    // though the server sends the full body.
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.body.has_value());
}

TEST_F(HttpFetchSlowTest, RedirectIsFollowed)
{
    server.Route("GET", "/new", Reply("moved here"));
    // The Location is a bare path, so it is taken relative to the server that sent the 302.
    HttpReply redirect = Reply("", {{"Location", "/new"}});
    redirect.status = 302;
    server.Route("GET", "/old", redirect);
    const auto result = Fetch(server.Url("/old"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ("moved here", result.body);
}

TEST_F(HttpFetchSlowTest, FailuresRunNoCompletion)
{
    HttpReply missing = Reply("<html>not here</html>");
    missing.status = 404;
    server.Route("GET", "/missing", missing);
    HttpReply cut = Reply(std::string(100000, 'c'));
    cut.truncateAfter = 1000;
    server.Route("GET", "/cut", cut);
    HttpReply toFile = Reply("", {{"Location", "file:///etc/hostname"}});
    toFile.status = 302;
    server.Route("GET", "/to-file", toFile);

    HttpReply loop = Reply("", {{"Location", "/loop"}});
    loop.status = 302;
    server.Route("GET", "/loop", loop);

    // This server is started only to get an address and is then stopped, so a fetch from that
    // address finds nothing listening.
    TestSupport::HttpTestServer stopped;
    const std::string refused = stopped.Url("/x");
    stopped.Stop();

    struct Case
    {
        const char* what;
        std::string url;
        const char* reason;
    };
    const Case cases[] = {
        {"an error status", server.Url("/missing"), "HTTP status 404"},
        {"a truncated body", server.Url("/cut"), ""},
        {"a refused connection", refused, ""},
        {"a redirect to a file", server.Url("/to-file"), ""},
        {"a redirect loop", server.Url("/loop"), "redirects"},
        {"a file address", "file:///etc/hostname", ""},
        {"an empty address", "", "empty URL"},
    };
    for (const auto& c : cases)
    {
        const auto result = Fetch(c.url);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_FALSE(result.body.has_value()) << c.what;
        EXPECT_FALSE(result.error.empty()) << c.what;
        // An empty reason adds no check: find("") returns 0, never npos, so for those cases only a
        // nonempty error is required.
        EXPECT_NE(std::string::npos, result.error.find(c.reason)) << c.what << ": " << result.error;
    }
}

TEST_F(HttpFetchSlowTest, SinkTakesTheBodyPieceByPieceAndCanAbort)
{
    // Larger than one receive buffer, so the body comes in several pieces.
    std::string body(1 << 20, '\0');
    // The multiply and shift give varied byte values across the 1048576 bytes, so a piece that is
    // dropped, repeated or out of order changes gathered.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 2654435761u >> 13);
    server.Route("GET", "/file", Reply(body));

    std::string gathered;
    int pieces = 0;
    std::optional<std::string> completed;
    std::uint64_t lastReceived = 0;
    Patchwell::HttpRequest request;
    request.url = server.Url("/file");
    request.progress = [&](std::uint64_t received, std::uint64_t) { lastReceived = received; };
    request.sink = [&](std::string_view piece) {
        ++pieces;
        gathered.append(piece);
        return true;
    };
    request.completion = [&](const std::string& kept) { completed = kept; };
    std::string error;
    ASSERT_TRUE(Patchwell::HttpFetch(request, &error)) << error;
    EXPECT_TRUE(gathered == body);
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(body.size(), lastReceived);
    ASSERT_TRUE(completed.has_value());
    // With a sink set, the completion still runs but receives an empty string.
    EXPECT_TRUE(completed->empty()) << "the body was kept beside the sink";

    // A sink that refuses (a failed write) ends the transfer as a failure.
    completed.reset();
    // A sink that returns false for every piece makes HttpFetch return false, and the completion
    // never runs.
    request.sink = [](std::string_view) { return false; };
    EXPECT_FALSE(Patchwell::HttpFetch(request, &error));
    EXPECT_FALSE(completed.has_value());
}
}
