/*
 * Checks that a handle built by transfer::NewCurlHandle follows redirects only over HTTP and only
 * up to transfer::kMaxRedirects, sends the caller's User-Agent or none at all, and gives up on a
 * server that stalls. Every case goes through Perform, which builds the handle, gathers the body
 * into a string and reads back the curl result and the HTTP status. Each test has its own
 * HttpTestServer, which answers the routes it is given and records the requests it gets.
 */
#include "transfer/CurlSetup.h"

#include "TestSupport/HttpTestServer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using TestSupport::HttpReply;

// Builds a 302 answer whose Location header sends the client to location.
HttpReply Redirect(const std::string& location)
{
    HttpReply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
}

// Write callback for libcurl. It appends the size * count bytes to the std::string given as
// CURLOPT_WRITEDATA and returns that same count, because libcurl fails the transfer with a write
// error when the callback returns less.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

struct Outcome
{
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
};

// A null handle from NewCurlHandle is reported as CURLE_FAILED_INIT, and nothing is performed. The
// status is read even after a failed transfer, so a case can see whether any answer arrived.
Outcome Perform(const std::string& url, const transfer::CurlOptions& options = {})
{
    transfer::CurlHandle handle(transfer::NewCurlHandle(url, options));
    Outcome outcome;
    if (!handle)
    {
        outcome.result = CURLE_FAILED_INIT;
        return outcome;
    }
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &outcome.body);
    outcome.result = curl_easy_perform(handle.get());
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    return outcome;
}

class CurlSetupSlowTest : public testing::Test
{
protected:
    TestSupport::HttpTestServer server;
};

TEST_F(CurlSetupSlowTest, RedirectsAreFollowedOnlyToHttpAndUpToTheCap)
{
    HttpReply target;
    target.body = "arrived";
    server.Route("GET", "/target", target);
    // /hop/N leads to /hop/N-1, and /hop/0 to the target.
    for (long hop = 0; hop <= transfer::kMaxRedirects; ++hop)
        server.Route(
            "GET", "/hop/" + std::to_string(hop), Redirect(hop == 0 ? "/target" : "/hop/" + std::to_string(hop - 1)));
    // /loop redirects to itself, so only the redirect cap can end the transfer.
    server.Route("GET", "/loop", Redirect("/loop"));

    struct Case
    {
        const char* what;
        std::string url;
        CURLcode result;
    };
    // /hop/k needs k + 1 redirects to reach /target. If kMaxRedirects were 5, /hop/4 would need 5
    // redirects and succeed, while /hop/5 would need 6 and fail.
    const Case cases[] = {
        {"plain", server.Url("/target"), CURLE_OK},
        {"as many redirects as allowed", server.Url("/hop/" + std::to_string(transfer::kMaxRedirects - 1)), CURLE_OK},
        {"one redirect too many", server.Url("/hop/" + std::to_string(transfer::kMaxRedirects)),
            CURLE_TOO_MANY_REDIRECTS},
        {"a redirect loop", server.Url("/loop"), CURLE_TOO_MANY_REDIRECTS},
        {"a file address", "file:///etc/hostname", CURLE_UNSUPPORTED_PROTOCOL},
        {"an ftp address", "ftp://127.0.0.1/x", CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const auto& c : cases)
    {
        const auto outcome = Perform(c.url);
        EXPECT_EQ(c.result, outcome.result) << c.what << ": " << curl_easy_strerror(outcome.result);
        // The body is compared only for cases that are meant to succeed.
        if (c.result == CURLE_OK)
        {
            EXPECT_EQ("arrived", outcome.body) << c.what;
        }
    }

    // A redirect to another scheme is refused without reading anything there.
    for (const char* location :
        {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x", "dict://127.0.0.1/x"})
    {
        server.Route("GET", "/elsewhere", Redirect(location));
        const auto outcome = Perform(server.Url("/elsewhere"));
        // Any failure code is accepted here. What matters is that no body arrives from the other
        // scheme.
        EXPECT_NE(CURLE_OK, outcome.result) << location;
        EXPECT_TRUE(outcome.body.empty()) << location << ": " << outcome.body;
    }
}

TEST_F(CurlSetupSlowTest, UserAgentIsTheCallersOwn)
{
    server.Route("GET", "/x", HttpReply{});
    // The first request passes its own agent string, and the second uses the default options.
    ASSERT_EQ(CURLE_OK, Perform(server.Url("/x"), {"Caller/1.0", 60}).result);
    ASSERT_EQ(CURLE_OK, Perform(server.Url("/x")).result);
    const auto requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("Caller/1.0", requests[0].Header("User-Agent").value_or("<none>"));
    // Requests are recorded in order. With the default options the request has no User-Agent
    // header at all, not even an empty one.
    EXPECT_FALSE(requests[1].Header("User-Agent").has_value());
}

TEST_F(CurlSetupSlowTest, StalledServerIsAbandonedAfterTheLowSpeedTime)
{
    HttpReply stall;
    stall.stall = true;
    server.Route("GET", "/stall", stall);
    // An empty agent and a one-second low-speed time are used. The stalling route sends nothing,
    // so curl ends the transfer as timed out.
    const auto outcome = Perform(server.Url("/stall"), {"", 1});
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, outcome.result) << curl_easy_strerror(outcome.result);
}
}
