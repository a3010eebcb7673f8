/*
 * Tests a ResourceManager request queue end to end against a local HTTP test server while a
 * headless engine runs. Each test pushes requests, then drives the queue by ticking an engine
 * frame and the queue's Process until callbacks arrive or a deadline passes. It then checks send
 * order, retries, cancellation, bodies and headers against what the server recorded. The fixture
 * gives each test a fresh writable folder, so picture-cache tests see only their own files. A
 * derived fixture opens a Lua state and exposes the same queue as the global rsc, so script
 * tables, callbacks and answer-size limits are checked from Lua too.
 */
#include "Selvane/ResourceManager.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/HttpTestServer.h"

#include "Orrin/Exception.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/network/HttpClient.h"
#include "cocos2d/network/HttpRequest.h"
#include "cocos2d/network/HttpResponse.h"
#include "luabridge/Namespace.h"

#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using cocos2d::network::HttpResponse;
using Selvane::HttpRequestData;
using Selvane::ResourceManager;
using TestSupport::HttpReply;

// Only the body differs from a default HttpReply; status, delay and headers keep their defaults.
HttpReply Reply(std::string body)
{
    HttpReply reply;
    reply.body = std::move(body);
    return reply;
}

// One completed callback as a test sees it; the body is copied into a string so it stays readable
// after the response object is gone.
struct Answer
{
    bool succeed = false;
    long code = 0;
    std::string url;
    std::string body;
};

// The queue on the headless engine: each tick runs one engine frame (which
// delivers HTTP answers) and then the queue's own tick, as the processor does.
class ResourceManagerSlowTest : public ::testing::Test
{
protected:
    // The folder joins the temp dir, the process id and the test name, so neither parallel
    // processes nor separate tests share files. remove_all first clears anything left by an
    // earlier run. The engine's writable path is set with a trailing slash, which is where the
    // image/ tree used by the picture tests appears. Init is called once that path is in place.
    ResourceManagerSlowTest()
        : m_folder(std::filesystem::path(::testing::TempDir()) /
                   ("content-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        auto* files = cocos2d::FileUtils::getInstance();
        files->setWritablePath(m_folder.string() + "/");
        queue->Init();
    }

    // Members are destroyed in reverse order of declaration, which would destroy the engine before
    // the queue. Resetting the queue here releases it while the engine still runs, and the folder
    // is removed only after both.
    ~ResourceManagerSlowTest() override
    {
        queue.reset();
        m_engine.Stop();
        std::filesystem::remove_all(m_folder);
    }

    // The engine frame comes first so that answers delivered in it are seen by the same tick's
    // Process. ticks is incremented after Process, so a callback run during Process reads the
    // index of the current tick.
    void Tick()
    {
        cocos2d::Director::getInstance()->mainLoop();
        queue->Process(0);
        ++ticks;
    }

    // done is checked before every tick, so a condition that already holds returns true without
    // ticking. On timeout it returns false, which callers wrap in ASSERT_TRUE. The short sleep
    // gives the server thread time to answer between ticks.
    bool TickUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Ticks long enough for anything queued to have been sent and answered.
    void Settle()
    {
        // 200 ticks with a 2 ms sleep each take at least 400 ms. That is long enough for a retry
        // or a late answer to show up, so tests that expect nothing more can then check counts.
        for (int i = 0; i < 200; ++i)
        {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // A request whose answers are appended to the list.
    HttpRequestData Request(
        const std::string& path, std::vector<Answer>& answers, std::uint32_t priority = 1, int loadAmount = 3)
    {
        // The callback captures answers by reference, so the vector must outlive every answer to
        // this request. Each test keeps its vector alive until after its TickUntil and Settle
        // calls.
        HttpRequestData request;
        request.m_url = server.Url(path);
        request.m_priority = priority;
        request.m_loadAmount = loadAmount;
        request.m_callback = [&answers](HttpResponse* response) {
            const auto& body = *response->getResponseData();
            answers.push_back({response->isSucceed(), response->getResponseCode(), response->getHttpRequest()->getUrl(),
                std::string(body.begin(), body.end())});
        };
        return request;
    }

    // Paths come back in the order the server received the requests, which is what the ordering
    // tests compare.
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const auto& record : server.Requests())
            paths.push_back(record.path);
        return paths;
    }

    // The trailing slash matches the writable path, so Folder() + "image/..." gives the exact path
    // the queue reports.
    std::string Folder() const { return m_folder.string() + "/"; }

    TestSupport::HttpTestServer server;
    // The queue is held by shared_ptr because the Lua fixture passes the same pointer to luabridge
    // as a global.
    std::shared_ptr<ResourceManager> queue = std::make_shared<ResourceManager>();
    int ticks = 0;

private:
    TestSupport::HeadlessEngine m_engine;
    std::filesystem::path m_folder;
};

// Four requests are pushed in mixed priority. A lower number goes out first, so the server sees
// /p0, /p2, /p5, /p9. The 30 ms delay keeps each request in flight long enough that any overlap
// would show in MaxInFlight.
TEST_F(ResourceManagerSlowTest, SendsInAscendingPriorityOneAtATime)
{
    HttpReply slow;
    slow.delay = std::chrono::milliseconds(30);
    for (const char* path : {"/p5", "/p2", "/p0", "/p9"})
        server.Route("GET", path, slow);

    std::vector<Answer> answers;
    queue->PushRequest(Request("/p5", answers, 5));
    queue->PushRequest(Request("/p2", answers, 2));
    queue->PushRequest(Request("/p0", answers, 0));
    queue->PushRequest(Request("/p9", answers, 9));
    ASSERT_TRUE(TickUntil([&] { return answers.size() == 4; }));

    EXPECT_EQ((std::vector<std::string>{"/p0", "/p2", "/p5", "/p9"}), Paths());
    EXPECT_EQ(1u, server.MaxInFlight());
    for (const auto& answer : answers)
        EXPECT_TRUE(answer.succeed);
}

// With loadAmount 3 the address is tried three times. The callback runs once, after the last try,
// and reports that try's 500 code.
TEST_F(ResourceManagerSlowTest, AFailedTryIsRetriedAtALowerPriorityAndCallsBackOnceWhenItsTriesAreSpent)
{
    HttpReply broken;
    broken.status = 500;
    server.Route("GET", "/broken", broken);
    server.Route("GET", "/fine", HttpReply{});

    std::vector<Answer> brokenAnswers;
    std::vector<Answer> fineAnswers;
    queue->PushRequest(Request("/broken", brokenAnswers, 1, 3));
    queue->PushRequest(Request("/fine", fineAnswers, 1));
    ASSERT_TRUE(TickUntil([&] { return brokenAnswers.size() == 1 && fineAnswers.size() == 1; }));
    Settle();

    // 1 fails and becomes 0, which goes before the other default request; 0
    // fails and wraps to the largest priority, behind everything.
    EXPECT_EQ((std::vector<std::string>{"/broken", "/broken", "/fine", "/broken"}), Paths());
    ASSERT_EQ(1u, brokenAnswers.size());
    EXPECT_FALSE(brokenAnswers[0].succeed);
    EXPECT_EQ(500, brokenAnswers[0].code);
    EXPECT_TRUE(fineAnswers[0].succeed);
}

// A loadAmount of 0 and a loadAmount of 1 both give exactly one send and one callback. Two
// requests in total after Settle shows that neither was retried.
TEST_F(ResourceManagerSlowTest, RequestsWithNoOrOneTryAreSentOnce)
{
    HttpReply broken;
    broken.status = 404;
    server.Route("GET", "/none", broken);
    server.Route("GET", "/one", broken);

    std::vector<Answer> answers;
    queue->PushRequest(Request("/none", answers, 1, 0));
    queue->PushRequest(Request("/one", answers, 1, 1));
    ASSERT_TRUE(TickUntil([&] { return answers.size() == 2; }));
    Settle();
    EXPECT_EQ(2u, server.RequestCount());
    EXPECT_EQ(2u, answers.size());
}

TEST_F(ResourceManagerSlowTest, AnAddressThatIsNotHttpCompletesOnceAsAFailureWithoutBeingSent)
{
    std::vector<Answer> answers;
    // None of these has a usable http address. A mailto address with http inside it still fails,
    // and so does a bare "http:" with no host.
    for (std::string url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "mailto:http://127.0.0.1/", "", "http:"})
    {
        HttpRequestData request = Request("/unused", answers);
        request.m_url = url;
        queue->PushRequest(request);
    }
    ASSERT_TRUE(TickUntil([&] { return answers.size() == 5; }));
    Settle();
    // Each of the five completes exactly once as a failure with code 0, and none reaches the
    // server. The answer at index 1 shows that callbacks come in push order and carry the URL as
    // it was given.
    EXPECT_EQ(5u, answers.size());
    EXPECT_EQ(0u, server.RequestCount());
    for (const auto& answer : answers)
    {
        EXPECT_FALSE(answer.succeed);
        EXPECT_EQ(0, answer.code);
    }
    EXPECT_EQ("file:///etc/passwd", answers[1].url);
}

// Requests that complete at their send show the rhythm: after the tick that
// sees an answer, four more pass (finish, finish, idle, loading), and the
// fourth sends the next request.
TEST_F(ResourceManagerSlowTest, FourTicksPassBetweenAnAnswerAndTheNextSend)
{
    // Both addresses are unsupported, so each request completes at the tick that sends it. The
    // first send is at tick 1. Tick 2 sees the answer, ticks 3 to 6 pass, and tick 6 sends the
    // second request, which completes there: 1 + 1 + 4 = 6.
    std::vector<int> callbackTicks;
    for (int i = 0; i < 2; ++i)
    {
        HttpRequestData request;
        request.m_url = "unsupported://" + std::to_string(i);
        request.m_callback = [&](HttpResponse*) { callbackTicks.push_back(ticks); };
        queue->PushRequest(request);
    }
    // Twelve ticks cover both rounds with room to spare, so a third callback would have shown up.
    for (int i = 0; i < 12; ++i)
        Tick();
    // Tick 0 enters idle and asks for loading, tick 1 sends, tick 2 sees the answer.
    EXPECT_EQ((std::vector<int>{1, 6}), callbackTicks);
}

TEST_F(ResourceManagerSlowTest, OtherThreadsQueueAndCancelWhileTheQueueRuns)
{
    int completed = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
    {
        producers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
            {
                HttpRequestData request;
                request.m_url = "unsent://" + std::to_string(t) + "/" + std::to_string(i);
                request.m_callback = [&](HttpResponse*) { ++completed; }; // main thread only
                queue->PushRequest(request);
                // This address never matches a queued request, so the cancel runs alongside the
                // pushes but removes nothing.
                queue->StopLoadingByURL("unsent://nothing/queued/here");
            }
        });
    }
    for (int i = 0; i < 20; ++i)
        Tick();
    for (auto& producer : producers)
        producer.join();
    ASSERT_TRUE(TickUntil([&] { return completed == 20; }));
}

// Both requests for /twice are removed by one StopLoadingByURL before any tick, so /twice needs no
// route. The server sees only /kept.
TEST_F(ResourceManagerSlowTest, CancelsEveryRequestOfAnAddressWithoutCallingBack)
{
    server.Route("GET", "/kept", HttpReply{});
    std::vector<Answer> cancelled;
    std::vector<Answer> kept;
    queue->PushRequest(Request("/twice", cancelled));
    queue->PushRequest(Request("/twice", cancelled));
    queue->PushRequest(Request("/kept", kept, 2));
    queue->StopLoadingByURL(server.Url("/twice"));
    ASSERT_TRUE(TickUntil([&] { return kept.size() == 1; }));
    Settle();
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ((std::vector<std::string>{"/kept"}), Paths());
}

TEST_F(ResourceManagerSlowTest, TheAnswerToACancelledRequestInFlightIsDropped)
{
    HttpReply slow;
    slow.delay = std::chrono::milliseconds(200);
    server.Route("GET", "/slow", slow);
    server.Route("GET", "/next", HttpReply{});

    std::vector<Answer> dropped;
    std::vector<Answer> next;
    queue->PushRequest(Request("/slow", dropped));
    // Waiting until the server has counted /slow makes sure the request is in flight when it is
    // cancelled.
    ASSERT_TRUE(TickUntil([&] { return server.RequestCount() == 1; }));
    queue->StopLoadingByURL(server.Url("/slow"));
    // The 200 ms answer to /slow arrives later but must not reach its callback. /next is still
    // sent afterwards.
    queue->PushRequest(Request("/next", next, 5));
    ASSERT_TRUE(TickUntil([&] { return next.size() == 1; }));
    Settle();
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ((std::vector<std::string>{"/slow", "/next"}), Paths());
}

// A 4 MiB body with a delay spreads the transfer over several ticks, so progress is reported while
// it runs. Each report must name the request's URL and give a percent between 0 and 100.
TEST_F(ResourceManagerSlowTest, ReportsProgressWhileTheRequestRuns)
{
    HttpReply big;
    big.body = std::string(4 << 20, 'x');
    big.delay = std::chrono::milliseconds(50);
    server.Route("GET", "/big", big);

    std::vector<Answer> answers;
    std::vector<std::pair<std::string, int>> reports;
    HttpRequestData request = Request("/big", answers);
    request.m_progressCB = [&](const std::string& url, int percent) { reports.emplace_back(url, percent); };
    queue->PushRequest(request);
    ASSERT_TRUE(TickUntil([&] { return answers.size() == 1; }));

    ASSERT_FALSE(reports.empty());
    for (const auto& [url, percent] : reports)
    {
        EXPECT_EQ(server.Url("/big"), url);
        EXPECT_GE(percent, 0);
        EXPECT_LE(percent, 100);
    }
}

TEST_F(ResourceManagerSlowTest, BuildsBodiesHeadersAndTheConnectTimeOut)
{
    struct Case
    {
        int type;
        bool rawBody;
        std::string postBody;
        std::string expectedBody;
        std::string expectedMethod;
    };
    // All four cases share the same priority, and the server's records are checked by index. That
    // relies on equal priorities being sent in push order.
    const Case cases[] = {
        {1, false, "ignored", "a=1&b=2", "POST"}, // variables in key order, the first pair of a key
        {0, false, "ignored", "", "GET"},         // a GET sends no body
        {1, true, "{\"raw\": true}", "{\"raw\": true}", "POST"},
        {1, true, "", "", "POST"},
    };
    server.Route("GET", "/echo", HttpReply{});
    server.Route("POST", "/echo", HttpReply{});
    std::vector<Answer> answers;
    for (const auto& c : cases)
    {
        HttpRequestData request = Request("/echo", answers);
        request.m_type = c.type;
        request.m_isRawBody = c.rawBody;
        request.m_postBody = c.postBody;
        // The variables are given in the order b then a, but the form body comes out as a=1&b=2,
        // so the keys are sorted. The postBody of a form request is not sent.
        request.m_variables = {{"b", "2"}, {"a", "1"}};
        request.m_headers = {"X-Case: yes"};
        // 1500 ms shows up as 2 whole seconds on the engine client, so the half second is not
        // dropped.
        request.m_netBlockTimeout = 1500;
        queue->PushRequest(request);
    }
    ASSERT_TRUE(TickUntil([&] { return answers.size() == std::size(cases); }));

    auto records = server.Requests();
    ASSERT_EQ(std::size(cases), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(cases[i].expectedMethod, records[i].method) << i;
        EXPECT_EQ(cases[i].expectedBody, records[i].body) << i;
        EXPECT_EQ("yes", records[i].Header("X-Case").value_or("")) << i;
    }
    // Milliseconds in the record, whole seconds for the engine client.
    EXPECT_EQ(2, cocos2d::network::HttpClient::getInstance()->getTimeoutForConnect());
}

// The first case throws the project's own exception and the second throws std::runtime_error from
// inside a callback. In both cases the next request, /second, must still be sent and answered. The
// second case runs on the same queue, so it also shows the queue still works after the first
// throw.
TEST_F(ResourceManagerSlowTest, AFailingCallbackDoesNotStopTheQueue)
{
    struct Case
    {
        const char* what;
        std::function<void(HttpResponse*)> callback;
    };
    const Case cases[] = {
        {"its own exception", [](HttpResponse*) { ORRIN_THROW_INVALID_OPERATION(); }},
        // as a parser throws on a reply nested past its depth limit
        {"a library's exception", [](HttpResponse*) { throw std::runtime_error("Exceeded stackLimit"); }},
    };
    server.Route("GET", "/first", HttpReply{});
    server.Route("GET", "/second", HttpReply{});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HttpRequestData failing;
        failing.m_url = server.Url("/first");
        failing.m_callback = c.callback;
        queue->PushRequest(failing);
        std::vector<Answer> answers;
        queue->PushRequest(Request("/second", answers));
        ASSERT_TRUE(TickUntil([&] { return answers.size() == 1; }));
    }
}

// A 150-byte picture is written to image/avatars/1.png under the writable folder, and the callback
// gets true and that full path.
TEST_F(ResourceManagerSlowTest, LoadsPicturesIntoTheCacheFolder)
{
    std::string picture(150, 'p');
    server.Route("GET", "/picture.png", Reply(picture));
    server.Route("GET", "/tiny.png", Reply(std::string(99, 't')));

    std::vector<std::pair<bool, std::string>> results;
    auto record = [&](bool succeeded, const std::string& path) { results.emplace_back(succeeded, path); };
    std::string path = Folder() + "image/avatars/1.png";

    queue->LoadImageFromURL(server.Url("/picture.png"), "avatars", "1.png", false, record);
    ASSERT_TRUE(TickUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(std::make_pair(true, path), results[0]);
    std::ifstream written(path, std::ios::binary);
    EXPECT_EQ(picture, std::string((std::istreambuf_iterator<char>(written)), {}));

    // A cached picture answers at once; force downloads it again.
    queue->LoadImageFromURL(server.Url("/picture.png"), "avatars", "1.png", false, record);
    // This check comes right after the call with no tick, so a cached picture answers inside
    // LoadImageFromURL. The request count stays at 1.
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(std::make_pair(true, path), results[1]);
    EXPECT_EQ(1u, server.RequestCount());
    queue->LoadImageFromURL(server.Url("/picture.png"), "avatars", "1.png", true, record);
    ASSERT_TRUE(TickUntil([&] { return results.size() == 3; }));
    EXPECT_EQ(2u, server.RequestCount());

    // Too small to be a picture: nothing is written.
    queue->LoadImageFromURL(server.Url("/tiny.png"), "avatars", "2.png", false, record);
    ASSERT_TRUE(TickUntil([&] { return results.size() == 4; }));
    EXPECT_EQ(std::make_pair(false, std::string()), results[3]);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "image/avatars/2.png"));

    // Names that would leave the cache are refused before anything is sent.
    std::filesystem::create_directories(Folder() + "elsewhere");
    // image/out is a link to a folder outside image. Even though "out" is a plain name, a load
    // through it must be refused, and the linked folder must stay empty.
    std::filesystem::create_directory_symlink(Folder() + "elsewhere", Folder() + "image/out");
    // The cases cover parent steps, an absolute folder, an empty name, backslash separators, a
    // drive-like prefix, the link and a double slash. Each answers false inside the call, which is
    // why results.back() is checked with no tick.
    for (auto [folder, name] : {std::pair{"..", "x.png"}, {"avatars", "../../x.png"}, {"/tmp", "x.png"},
             {"avatars", ""}, {"avatars\\..\\..", "x.png"}, {"C:", "x.png"}, {"avatars", "sub\\x.png"},
             {"out", "x.png"}, {"avatars//deep", "x.png"}})
    {
        queue->LoadImageFromURL(server.Url("/picture.png"), folder, name, true, record);
        EXPECT_EQ(std::make_pair(false, std::string()), results.back()) << folder << " " << name;
    }
    // Three requests are the two earlier downloads plus the forced one, so none of the refused
    // names was sent.
    EXPECT_EQ(3u, server.RequestCount());
    EXPECT_TRUE(std::filesystem::is_empty(Folder() + "elsewhere"));
}

// The cache's folders are made and written through without following a
// link, even one that leads to another place in the cache: nothing is made
// or written where it leads, and the script hears false.
TEST_F(ResourceManagerSlowTest, NoFolderIsMadeThroughALinkInTheCache)
{
    server.Route("GET", "/face.png", Reply(std::string(120, 'f')));
    std::filesystem::create_directories(Folder() + "image/real");
    std::filesystem::create_directory_symlink(Folder() + "image/real", Folder() + "image/in");
    std::vector<bool> results;
    // "in/new" would need the folder "new" to be made inside the link, so the load fails and the
    // link's target stays empty.
    queue->LoadImageFromURL(server.Url("/face.png"), "in/new", "1.png", false,
        [&](bool succeeded, const std::string&) { results.push_back(succeeded); });
    ASSERT_TRUE(TickUntil([&] { return results.size() == 1; }));
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(std::filesystem::is_empty(Folder() + "image/real"));
}

// A plain file sitting at image/faces is replaced by a folder, and the picture is then written
// into it.
TEST_F(ResourceManagerSlowTest, APlainFileInThePlaceOfAPictureFolderBecomesAFolder)
{
    std::ofstream(Folder() + "image/faces") << "in the way";
    server.Route("GET", "/face.png", Reply(std::string(120, 'f')));
    std::vector<bool> results;
    queue->LoadImageFromURL(server.Url("/face.png"), "faces", "1.png", false,
        [&](bool succeeded, const std::string&) { results.push_back(succeeded); });
    ASSERT_TRUE(TickUntil([&] { return results.size() == 1; }));
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(std::filesystem::is_directory(Folder() + "image/faces"));
}

// The script side: a request table queued through the Lua class.
class ResourceManagerLuaSlowTest : public ResourceManagerSlowTest
{
protected:
    // The state gets the standard libraries, then the class's bindings, then the queue as the
    // global rsc.
    ResourceManagerLuaSlowTest() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        ResourceManager::RegisterLua(L);
        luabridge::setGlobal(L, queue, "rsc");
    }
    // The fixture's own pointer is released before lua_close; the base destructor, which stops the
    // engine, runs after this body.
    ~ResourceManagerLuaSlowTest() override
    {
        queue.reset();
        lua_close(L);
    }

    // Runs a chunk; the empty text on success, else Lua's error text.
    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }
    // Gives a global's value as text; the tests read "nil" as not yet set.
    std::string Global(const char* name) { return TestSupport::EvalLua(L, name); }

    lua_State* L;
};

// Each broken table must raise a Lua error that names the field at fault. The cases are a missing
// m_postBody, m_type given as a string, a missing m_type, a header that is not a string, a
// variable with no value, and nil in place of a table. Settle then shows that nothing was sent.
TEST_F(ResourceManagerLuaSlowTest, ATableWithoutARequiredFieldRaisesAnErrorAndQueuesNothing)
{
    server.Route("GET", "/t", HttpReply{});
    const std::string complete = "m_type = 0, m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000, m_url = '" +
                                 server.Url("/t") + "', m_postBody = ''";
    struct Case
    {
        std::string table;
        std::string error;
    };
    const Case cases[] = {
        {"{m_type = 0, m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000, m_url = 'x'}", "m_postBody"},
        {"{m_type = 'GET', m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000, m_url = 'x', m_postBody = ''}",
            "m_type"},
        {"{m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000, m_url = 'x', m_postBody = ''}", "m_type"},
        {"{" + complete + ", m_headers = {'A: b', {}}}", "m_headers"},
        {"{" + complete + ", m_variables = {{key = 'a'}}}", "m_variables"},
        {"nil", "table expected"},
    };
    for (const auto& c : cases)
    {
        std::string error = Run("rsc:LoadHttpRequest(" + c.table + ")");
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.table << " -> " << error;
    }
    Settle();
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(ResourceManagerLuaSlowTest, CallsTheTablesCurrentCallbackWithTheWholeBody)
{
    // The body contains a zero byte. The callback reports length 3 and a second byte of 0, so the
    // body reaches Lua whole and is not cut at the zero.
    server.Route("POST", "/form", Reply(std::string("a\0b", 3)));
    ASSERT_EQ(
        "", Run("request = {m_type = 1, m_loadAmount = 3, m_priority = 1, m_netBlockTimeout = 5000,\n"
                "  m_url = '" +
                server.Url("/form") +
                "', m_postBody = 'unused',\n"
                "  m_variables = {{key = 'b', value = '2'}, {key = 'a', value = '1'}, {key = 'a', value = '9'}},\n"
                "  m_callback = function() replaced = false end}\n"
                "rsc:LoadHttpRequest(request)\n"
                "request.m_callback = function(ok, url, body)\n"
                "  result = tostring(ok) .. ' ' .. url .. ' ' .. #body .. ' ' .. body:byte(2) end"));
    ASSERT_TRUE(TickUntil([&] { return Global("result") != "nil"; }));
    EXPECT_EQ("true " + server.Url("/form") + " 3 0", Global("result"));
    EXPECT_EQ("nil", Global("replaced"));
    // The duplicate key a keeps its first value, 1 rather than 9, and the keys come out sorted.
    EXPECT_EQ("a=1&b=2", server.Requests().at(0).body);
}

// A script's answer is held in memory and then copied into Lua: one past the
// engine's limit for web answers ends its transfer at once and hands the
// script none of what came; a whole answer outside 2xx still brings its own
// body with the failure.
TEST_F(ResourceManagerLuaSlowTest, AnAnswerPastTheLimitHandsTheScriptNoBody)
{
    // socketSlack allows for bytes already buffered when a transfer is stopped.
    constexpr std::uint64_t kMiB = 1u << 20;
    constexpr std::uint64_t socketSlack = 32 * kMiB;
    const std::uint64_t limit = cocos2d::network::HttpRequest::DEFAULT_MAX_RESPONSE_SIZE;
    struct Case
    {
        const char* name;
        HttpReply reply;
        std::string result;
    };
    // A stream announcing 2 GiB but sending 1 GiB, and an endless stream with no length, both end
    // in failure with an empty body. A 500 error page still hands over its whole body.
    HttpReply announced;
    announced.stream = TestSupport::HttpStream{1024 * kMiB};
    announced.headers = {{"Content-Length", std::to_string(2048 * kMiB)}};
    HttpReply endless;
    endless.stream = TestSupport::HttpStream{};
    HttpReply errorPage = Reply("<html>an error page</html>");
    errorPage.status = 500;
    const Case cases[] = {
        {"1 GiB announcing 2 GiB", announced, "false 0"},
        {"endless without a length", endless, "false 0"},
        {"an error page", errorPage, "false " + std::to_string(errorPage.body.size())},
    };
    for (const auto& c : cases)
    {
        server.Route("GET", "/huge", c.reply);
        const auto before = server.StreamedBytes();
        ASSERT_EQ("", Run("result = nil\n"
                          "rsc:LoadHttpRequest({m_type = 0, m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000,\n"
                          "  m_url = '" +
                          server.Url("/huge") +
                          "', m_postBody = '',\n"
                          "  m_callback = function(ok, url, body) result = tostring(ok) .. ' ' .. #body end})"))
            << c.name;
        // The 60-second timeout allows for streaming up to the limit before the transfer is cut
        // off.
        ASSERT_TRUE(TickUntil([&] { return Global("result") != "nil"; }, std::chrono::seconds(60))) << c.name;
        EXPECT_EQ(c.result, Global("result")) << c.name;
        // The bytes streamed in this case stay below the limit plus slack, which shows the
        // transfer was stopped rather than read to the end.
        EXPECT_LT(server.StreamedBytes() - before, limit + socketSlack) << c.name;
    }
}

// The raw body goes out exactly as given, the table's variables are not sent, and both headers
// arrive. m_isRawBody is the number 1 here. The progress function is set only after the push and
// still receives reports, so it is read when each report is made.
TEST_F(ResourceManagerLuaSlowTest, SendsTheTablesHeadersAndRawBodyAndReportsProgressToItsCurrentFunction)
{
    HttpReply big;
    big.body = std::string(2 << 20, 'x');
    big.delay = std::chrono::milliseconds(50);
    server.Route("POST", "/raw", big);
    ASSERT_EQ("", Run("request = {m_type = 1, m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000,\n"
                      "  m_url = '" +
                      server.Url("/raw") +
                      "', m_postBody = '{\"a\":1}', m_isRawBody = 1,\n"
                      "  m_isLogToGA = true, m_headers = {'Content-Type: application/json', 'X-Two: 2'},\n"
                      "  m_variables = {{key = 'ignored', value = 'yes'}},\n"
                      "  m_callback = function(ok, url, body) done = tostring(ok) .. ' ' .. #body end}\n"
                      "rsc:LoadHttpRequest(request)\n"
                      "request.m_progressCB = function(url, percent)\n"
                      "  progressUrl = url; lastPercent = percent end"));
    ASSERT_TRUE(TickUntil([&] { return Global("done") != "nil"; }));
    EXPECT_EQ("true " + std::to_string(2 << 20), Global("done"));
    EXPECT_EQ(server.Url("/raw"), Global("progressUrl"));

    auto record = server.Requests().at(0);
    EXPECT_EQ("{\"a\":1}", record.body);
    EXPECT_EQ("application/json", record.Header("Content-Type").value_or(""));
    EXPECT_EQ("2", record.Header("X-Two").value_or(""));
}

TEST_F(ResourceManagerLuaSlowTest, LoadsPicturesForScripts)
{
    server.Route("GET", "/face.png", Reply(std::string(120, 'f')));
    std::string path = Folder() + "image/faces/1.png";
    // A nil force still downloads the picture the first time, because nothing is cached yet.
    ASSERT_EQ("", Run("rsc:LoadImageFromURL('" + server.Url("/face.png") +
                      "', 'faces', '1.png', nil,\n"
                      "  function(ok, path) first = tostring(ok) .. ' ' .. path end)"));
    ASSERT_TRUE(TickUntil([&] { return Global("first") != "nil"; }));
    EXPECT_EQ("true " + path, Global("first"));

    // A cached picture answers within the call; a callback that is no function is left alone.
    ASSERT_EQ("", Run("rsc:LoadImageFromURL('" + server.Url("/face.png") +
                      "', 'faces', '1.png', false,\n"
                      "  function(ok, path) cached = tostring(ok) .. ' ' .. path end)\n"
                      "rsc:LoadImageFromURL('" +
                      server.Url("/face.png") + "', 'faces', '1.png', false, 'no function')"));
    EXPECT_EQ("true " + path, Global("cached"));
    EXPECT_EQ(1u, server.RequestCount());
    // A nil picture name raises a Lua error instead of being treated as an empty name.
    EXPECT_NE("", Run("rsc:LoadImageFromURL('" + server.Url("/face.png") + "', 'faces', nil, false, print)"));
}

TEST_F(ResourceManagerLuaSlowTest, ATypeOtherThanPostIsAGet)
{
    server.Route("GET", "/get", HttpReply{});
    // m_type 7 is neither GET nor POST, and it is sent as a GET with no body, so m_postBody never
    // reaches the server.
    ASSERT_EQ("", Run("done = nil\n"
                      "rsc:LoadHttpRequest({m_type = 7, m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000,\n"
                      "  m_url = '" +
                      server.Url("/get") +
                      "', m_postBody = 'not sent',\n"
                      "  m_callback = function(ok) done = tostring(ok) end})"));
    ASSERT_TRUE(TickUntil([&] { return Global("done") != "nil"; }));
    EXPECT_EQ("true", Global("done"));
    EXPECT_EQ("GET", server.Requests().at(0).method);
    EXPECT_EQ("", server.Requests().at(0).body);
}
}
