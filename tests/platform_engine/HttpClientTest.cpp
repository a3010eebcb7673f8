/*
 * Tests the engine's HTTP client against a local test server that routes replies by method and
 * path and records each request it receives. Each test builds a request with makeRequest. Its
 * callback copies the status, body, headers, error text, tag and calling thread into a Result on
 * the test's stack. send then hands the request to the shared client and runs frames until that
 * Result is marked done. SetUp fixes the connect and read time-outs and TearDown clears any clock
 * a test set, since the client is one shared instance that outlives each test.
 */
#include "EngineFrames.h"

#include "cocos2d/network/HttpClient.h"
#include "cocos2d/network/HttpResponse.h"

#include "TestSupport/HttpTestServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace cocos2d::network;
using TestSupport::HttpReply;

// Filled once by the response callback. done is what the frame loop polls, and thread records
// where the callback ran.
struct Result
{
    bool done = false;
    bool succeed = false;
    long code = -1;
    std::string body;
    std::string headers;
    std::string error;
    std::string tag;
    std::thread::id thread;
};

class HttpClientSlowTest : public DirectorTest
{
protected:
    void SetUp() override
    {
        DirectorTest::SetUp();
        // The client is shared, so its time-outs are set again for every test; the stall test
        // lowers the read time-out, and without this the next test would inherit it.
        client->setTimeoutForConnect(5);
        client->setTimeoutForRead(60);
    }
    void TearDown() override
    {
        // Puts back the default clock so a clock that reads ahead, as in the trickle test, does
        // not carry into later tests.
        client->setClock({});
        DirectorTest::TearDown();
    }

    // The callback captures result by reference, so result must outlive the callback; send waits
    // for it. The tag, "tag:" plus the URL, lets a test check that the response carries its own
    // request.
    HttpRequest* makeRequest(const std::string& url, Result& result, HttpRequest::Type type = HttpRequest::Type::GET)
    {
        auto* request = new HttpRequest();
        request->setUrl(url);
        request->setRequestType(type);
        request->setTag("tag:" + url);
        request->setResponseCallback([&result](HttpClient*, HttpResponse* response) {
            result.done = true;
            result.succeed = response->isSucceed();
            result.code = response->getResponseCode();
            // Copied by iterator range rather than as a C string, so zero bytes inside the body
            // survive, as the binary-body test needs.
            result.body.assign(response->getResponseData()->begin(), response->getResponseData()->end());
            result.headers.assign(response->getResponseHeader()->begin(), response->getResponseHeader()->end());
            result.error = response->getErrorBuffer();
            result.tag = response->getHttpRequest()->getTag();
            result.thread = std::this_thread::get_id();
        });
        // Hands the request to the engine's release pool; a test that reads the request after send
        // must retain it first, as the progress test does.
        request->autorelease();
        return request;
    }

    // Every request ends within its 60 s deadline, so the answer always comes
    // before the wait gives up and never lands in a result that is gone.
    Result send(HttpRequest* request, Result& result)
    {
        client->send(request);
        EXPECT_TRUE(RunFramesUntil([&] { return result.done; }, std::chrono::seconds(90)));
        return result;
    }

    HttpClient* client = HttpClient::getInstance();
    TestSupport::HttpTestServer server;
};

TEST_F(HttpClientSlowTest, GetDeliversStatusBodyAndHeadersOnTheFrameThread)
{
    HttpReply reply;
    reply.headers = {{"X-Answer", "42"}};
    // A 7-byte body with a zero byte in the middle; passing the length keeps std::string from
    // stopping at that byte.
    reply.body = std::string("bin\0ary", 7);
    server.Route("GET", "/data", reply);

    Result result;
    auto* request = makeRequest(server.Url("/data?v=1"), result);
    request->setHeaders({"X-Client: velmora", "Accept: */*"});
    send(request, result);

    EXPECT_TRUE(result.succeed);
    EXPECT_EQ(200, result.code);
    EXPECT_EQ(std::string("bin\0ary", 7), result.body);
    EXPECT_NE(std::string::npos, result.headers.find("X-Answer: 42"));
    EXPECT_EQ("", result.error);
    EXPECT_EQ("tag:" + server.Url("/data?v=1"), result.tag);
    // The callback must run on the thread that runs the frames, here the test's own thread, not on
    // a network thread.
    EXPECT_EQ(std::this_thread::get_id(), result.thread);
    // at(0) is this test's request, since the fixture builds a fresh server for each test.
    auto recorded = server.Requests().at(0);
    EXPECT_EQ("GET", recorded.method);
    EXPECT_EQ("v=1", recorded.query);
    EXPECT_EQ("velmora", recorded.Header("X-Client").value_or(""));
}

TEST_F(HttpClientSlowTest, PostSendsTheBodyAsItIs)
{
    server.Route("POST", "/form", HttpReply{});
    // The second pass sends an empty body, which must arrive as empty and still carry the
    // Content-Type header.
    for (const std::string& body : {std::string("a=1&b=2"), std::string()})
    {
        Result result;
        auto* request = makeRequest(server.Url("/form"), result, HttpRequest::Type::POST);
        request->setRequestData(body.data(), body.size());
        request->setHeaders({"Content-Type: application/json"});
        send(request, result);
        EXPECT_TRUE(result.succeed);
        // back() is the request just sent, since each pass adds one to the server's record.
        auto recorded = server.Requests().back();
        EXPECT_EQ("POST", recorded.method);
        EXPECT_EQ(body, recorded.body);
        EXPECT_EQ("application/json", recorded.Header("Content-Type").value_or(""));
    }
}

TEST_F(HttpClientSlowTest, StatusOutside2xxIsAFailureWithItsBody)
{
    HttpReply reply;
    reply.status = 404;
    reply.body = "no such page";
    server.Route("GET", "/missing", reply);
    Result result;
    send(makeRequest(server.Url("/missing"), result), result);
    EXPECT_FALSE(result.succeed);
    EXPECT_EQ(404, result.code);
    EXPECT_EQ("no such page", result.body);
    // A status outside 2xx counts as a failure whose error text names the status, while the body
    // is still handed on.
    EXPECT_EQ("HTTP status 404", result.error);
}

TEST_F(HttpClientSlowTest, RefusedConnectionFailsWithAReason)
{
    // A port that was just free: nothing listens there.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // With sin_port left 0, bind picks a free port; getsockname reads it back, and closing without
    // listening leaves nothing to accept a connection.
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    auto port = ntohs(address.sin_port);
    close(probe);

    Result result;
    send(makeRequest("http://127.0.0.1:" + std::to_string(port) + "/", result), result);
    EXPECT_FALSE(result.succeed);
    // No HTTP answer arrived, so the code is 0, not the -1 that Result starts with.
    EXPECT_EQ(0, result.code);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(HttpClientSlowTest, OnlyHttpAndHttpsAreAllowed)
{
    // None of these schemes reaches the server; each must still end through the callback with an
    // error text.
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/hostname", "gopher://127.0.0.1/"})
    {
        Result result;
        send(makeRequest(url, result), result);
        EXPECT_FALSE(result.succeed) << url;
        EXPECT_FALSE(result.error.empty()) << url;
    }
}

TEST_F(HttpClientSlowTest, StalledAnswerTimesOut)
{
    HttpReply reply;
    reply.stall = true;
    server.Route("GET", "/stall", reply);
    // Lowered to 1 s. The reply never comes, so the error must name 1 s and the whole wait must
    // stay well under 5 s.
    client->setTimeoutForRead(1);
    Result result;
    auto start = std::chrono::steady_clock::now();
    send(makeRequest(server.Url("/stall"), result), result);
    EXPECT_FALSE(result.succeed);
    EXPECT_EQ("no complete answer within 1 s", result.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The read time-out covers the whole answer: one that trickles in is ended
// when it runs out on the client's clock, which the test moves once the
// trickle has begun.
TEST_F(HttpClientSlowTest, TrickleEndsWhenTheReadTimeOutRunsOut)
{
    std::atomic<int> secondsAhead{0};
    // The client's clock reads secondsAhead seconds past the real one. The value is atomic because
    // the route handler may run on another thread than the one reading the clock.
    client->setClock([&] { return std::chrono::steady_clock::now() + std::chrono::seconds(secondsAhead.load()); });
    server.Route("GET", "/trickle", [&](const TestSupport::HttpRequestRecord&) {
        // Set inside the handler so the jump happens only once the request has reached the server.
        // 61 s is past the 60 s read time-out, so the client's next clock check ends the transfer.
        secondsAhead = 61;
        HttpReply reply;
        // No length is given, so the stream does not end on its own; only the client's time-out
        // ends it.
        reply.stream = TestSupport::HttpStream{std::nullopt, 1, std::chrono::milliseconds(50)};
        return reply;
    });
    Result result;
    auto start = std::chrono::steady_clock::now();
    send(makeRequest(server.Url("/trickle"), result), result);
    EXPECT_FALSE(result.succeed);
    // The error names the configured 60 s, not the 61 s the clock jumped.
    EXPECT_EQ("no complete answer within 60 s", result.error);
    EXPECT_TRUE(result.body.empty()) << "what trickled in is not handed on";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// An answer past the request's limit ends its transfer and hands on none of
// it, announced or not; without a limit of its own a request has the default.
TEST_F(HttpClientSlowTest, AnswerPastItsLimitFailsWithNoBody)
{
    constexpr std::uint64_t kMiB = 1u << 20;
    // Allows for bytes already in socket buffers when the client stops reading, so the server may
    // send somewhat past the limit but never the whole stream.
    constexpr std::uint64_t socketSlack = 32 * kMiB;
    struct Case
    {
        const char* name;
        std::uint64_t limit; // 0: the request's default
        bool announced;
    };
    const Case cases[] = {
        {"1 GiB announcing 2 GiB", kMiB, true},
        {"endless without a length", kMiB, false},
        {"endless past the default", 0, false},
    };
    for (const auto& c : cases)
    {
        HttpReply reply;
        // In the announced case the stream carries 1024 MiB while Content-Length claims 2048 MiB.
        // Both figures are past the 1 MiB limit, so the claimed length alone is reason to stop.
        reply.stream = TestSupport::HttpStream{c.announced ? std::optional<std::uint64_t>(1024 * kMiB) : std::nullopt};
        if (c.announced)
            reply.headers = {{"Content-Length", std::to_string(2048 * kMiB)}};
        server.Route("GET", "/huge", reply);
        // StreamedBytes keeps counting across cases, so the difference is what this case streamed.
        const auto before = server.StreamedBytes();
        Result result;
        auto* request = makeRequest(server.Url("/huge"), result);
        if (c.limit)
            request->setMaxResponseSize(c.limit);
        // Read back after the optional setMaxResponseSize, so in the third case this is the
        // request's default; case one expects "…than the 1048576 bytes allowed".
        const std::uint64_t limit = request->getMaxResponseSize();
        send(request, result);
        EXPECT_FALSE(result.succeed) << c.name;
        EXPECT_EQ("the answer is larger than the " + std::to_string(limit) + " bytes allowed", result.error) << c.name;
        EXPECT_TRUE(result.body.empty()) << c.name;
        // For example, with a 1 MiB limit the server must have streamed under 33 MiB, far below
        // the 1 GiB offered.
        EXPECT_LT(server.StreamedBytes() - before, limit + socketSlack) << c.name;
    }
}

TEST_F(HttpClientSlowTest, DownloadProgressReachesTheAnnouncedSize)
{
    HttpReply reply;
    reply.body = std::string(3 * 1024 * 1024, 'p');
    server.Route("GET", "/big", reply);
    Result result;
    auto* request = makeRequest(server.Url("/big"), result);
    // Keeps the request alive through the frames that send runs, since its counters are read
    // afterwards; release balances it.
    request->retain();
    // Nothing is known before sending, so the total starts at 0.
    EXPECT_EQ(0.0, request->getDownloadTotal());
    send(request, result);
    EXPECT_TRUE(result.succeed);
    EXPECT_EQ(reply.body.size(), result.body.size());
    // The body is 3 × 1024 × 1024 = 3145728 bytes; both the announced total and the received count
    // must end at that figure.
    EXPECT_EQ(static_cast<double>(reply.body.size()), request->getDownloadTotal());
    EXPECT_EQ(static_cast<double>(reply.body.size()), request->getDownloadReceived());
    request->release();
}

TEST_F(HttpClientSlowTest, SeveralRequestsRunAtOnce)
{
    HttpReply reply;
    // Each reply waits 300 ms, long enough for the four requests to overlap if the client runs
    // them side by side.
    reply.delay = std::chrono::milliseconds(300);
    server.Route("GET", "/slow", reply);
    std::vector<Result> results(4);
    for (auto& result : results)
        client->send(makeRequest(server.Url("/slow"), result));
    EXPECT_TRUE(RunFramesUntil(
        [&] { return std::all_of(results.begin(), results.end(), [](const Result& r) { return r.done; }); }));
    // Four in flight at the server means every request was open at once, not handled one after
    // another.
    EXPECT_EQ(4u, server.MaxInFlight());
}
}
