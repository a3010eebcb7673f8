#pragma once

#include "ClientFrameworkFixture.h"

#include "Selvane/CompMgr.h"
#include "Selvane/DepositComp.h"
#include "Selvane/FinanceComp.h"
#include "Selvane/GameComp.h"
#include "Selvane/NetComp.h"

#include "TestSupport/FakePlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The client started against the fake platform on loopback, with the login
// component on the test's clock and the scripts' login callback table
// registered; the tests pump the frames and move the clock.
namespace OnlineTests
{
using Selvane::NetComp;
using TestSupport::FakePlatform;

const char TestingPath[] = "/Game/Kesh_mobile_test/data/0.0.0/Selvane/SelvaneLua/Setting.xml";
constexpr int ObserverId = 150;

// Hears the framework's base broadcasts.
class BaseObserver : public Selvane::IComp, public Selvane::INetObserver
{
public:
    void Init() override {}
    void Start() override {}
    void Release() override {}
    void OnBaseConnected() override { events.push_back("connected"); }
    void OnBaseDisConnected(int reason) override { events.push_back("disconnected:" + std::to_string(reason)); }
    std::vector<std::string> events;
};

// The client's factory, with the login, game room, prize and shop components
// on the test's clock and an observer of the base broadcasts.
class TestFactory : public Quorvel::PlatformCompFactory
{
public:
    TestFactory(Selvane::ContentHosts hosts, VlLegacy::Clock clock)
        : PlatformCompFactory(std::move(hosts)), m_clock(std::move(clock))
    {}

    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        if (id == Selvane::COMP_NET)
            return {std::make_shared<NetComp>(m_clock), Selvane::GROUP_SCENE};
        if (id == Selvane::COMP_GAME)
            return {std::make_shared<Selvane::GameComp>(m_clock), Selvane::GROUP_GAME};
        if (id == Selvane::COMP_FINANCE)
            return {std::make_shared<Selvane::FinanceComp>(m_clock), Selvane::GROUP_SCENE};
        if (id == Selvane::COMP_DEPOSIT)
            return {std::make_shared<Selvane::DepositComp>(m_clock), Selvane::GROUP_SCENE};
        if (id == ObserverId)
            return {observer, Selvane::GROUP_RESIDENT};
        return PlatformCompFactory::CreatePlatformComp(id);
    }

    std::shared_ptr<BaseObserver> observer = std::make_shared<BaseObserver>();

private:
    VlLegacy::Clock m_clock;
};

// Records every call on the login callback table as "name:arg:arg".
const char CallbackTable[] = R"(
calls = {}
local function record(name)
    return function(self, ...)
        local parts = {name}
        for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
        calls[#calls + 1] = table.concat(parts, ":")
    end
end
callbacks = {}
for _, name in ipairs({"OnConnected", "OnConnectFailed", "OnAccessDenied", "OnFacebookLoginError",
        "OnLineLoginError", "OnYahooLoginStart", "OnWeChatLoginError", "OnAppleLoginError"}) do
    callbacks[name] = record(name)
end
net = Selvane.GetNetComp()
net:RegisterCallback(callbacks)
)";

// The client started against the fake platform, with the scripts' callback
// table registered; the test pumps the frames and moves the clock.
class OnlineClientTest : public ClientFrameworkTest
{
protected:
    explicit OnlineClientTest(TestSupport::BaseRole base = {}) : platform({}, std::move(base)) {}

    void StartClient(const std::string& extraSettings = {})
    {
        const std::string settings =
            "<Settings><testing>" + platform.SettingsSection() + extraSettings + "</testing></Settings>";
        Write("shipped/SelvaneLua/Setting.xml", settings);
        Write("shipped/SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
        content.Route("GET", TestingPath, Reply(settings));
        // A dropped session is joined on the SDK's own thread and may take a
        // step after the test is gone: its clock holds the time it reads.
        auto clock = [time = clockTime] { return time->load(); };
        factory = std::make_shared<TestFactory>(Hosts(), clock);
        Selvane::Baal::GetInstance()->Start(factory);
        ASSERT_TRUE(
            FramesUntil([] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_NET); }));
        Selvane::Baal::GetInstance()->GetCompMgr()->AddComp(ObserverId);
        net = Selvane::FindComp<NetComp>(Selvane::COMP_NET);
        ASSERT_TRUE(net);
        ASSERT_EQ("", RunLua(CallbackTable));
        ASSERT_TRUE(FramesUntil([] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(ObserverId); }));
        // No scene is entered here: the components start at once.
        Selvane::Baal::GetInstance()->GetCompMgr()->SetStartEnabled(true);
        for (int i = 0; i < 3; ++i)
            cocos2d::Director::getInstance()->mainLoop();
        ASSERT_EQ(NetComp::LS_IDLE, net->GetLoginState());
    }

    // One frame, noting the login state whenever it changed. The session's
    // connecting state is left out: it acts on nothing, and a session that
    // connects before the next frame replaces it unseen, as the machine's
    // last request wins.
    void Frame()
    {
        cocos2d::Director::getInstance()->mainLoop();
        const int state = net->GetLoginState();
        if (state != NetComp::LS_SESSION_CONNECTING && (states.empty() || states.back() != state))
            states.push_back(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    bool FramesUntilState(int state)
    {
        return RunFrames([&] { return net->GetLoginState() == state; });
    }

    bool RunFrames(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Frame();
        }
        return true;
    }

    // The state sequence from the current state on.
    void RecordStates() { states = {net->GetLoginState()}; }

    std::string Calls() { return EvalLua("table.concat(calls, '|')"); }
    void ClearCalls() { ASSERT_EQ("", RunLua("calls = {}")); }
    std::vector<std::string>& BaseEvents() { return factory->observer->events; }

    bool LogIn(const std::string& password = "secret1")
    {
        return RunLua("net:StartLoginByAccount('tester', '" + password + "', '0')").empty() &&
               FramesUntilState(NetComp::LS_CONNECTED);
    }

    TestSupport::FakePlatform platform;
    std::shared_ptr<std::atomic<std::uint64_t>> clockTime = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
    std::atomic<std::uint64_t>& now = *clockTime;
    std::shared_ptr<TestFactory> factory;
    std::shared_ptr<NetComp> net;
    std::vector<int> states;
};

// The base server's answer to the session's web page request (40), in place
// of the fake's own: the page text, or silence while none is set. Any thread.
class WebPageAnswer
{
public:
    void Set(std::optional<std::string> text)
    {
        std::lock_guard lock(m_mutex);
        m_text = std::move(text);
    }

    // A base role that answers with this answer.
    static TestSupport::BaseRole Role(const std::shared_ptr<WebPageAnswer>& answer)
    {
        TestSupport::BaseRole base;
        base.games.answerWebPage = false;
        base.onFrame = [answer](TestSupport::PlatformConnection& connection, const TestSupport::PlatformFrame& frame) {
            if (frame.type != 40 || frame.payload.size() < 3)
                return;
            ++answer->requests;
            std::lock_guard lock(answer->m_mutex);
            if (!answer->m_text)
                return;
            const auto page =
                TestSupport::SessionFrames::WebPage(0, frame.payload[1], frame.payload[2] != 0, *answer->m_text);
            connection.Send(page.type, page.payload);
        };
        return base;
    }

    // The web page requests the server received.
    std::atomic<int> requests{0};

private:
    std::mutex m_mutex;
    std::optional<std::string> m_text;
};

// The client against a base server whose web page answer the test sets.
class WebPageAnswerTest : public OnlineClientTest
{
protected:
    WebPageAnswerTest() : WebPageAnswerTest(std::make_shared<WebPageAnswer>()) {}

    std::shared_ptr<WebPageAnswer> page;

private:
    explicit WebPageAnswerTest(std::shared_ptr<WebPageAnswer> answer)
        : OnlineClientTest(WebPageAnswer::Role(answer)), page(std::move(answer))
    {}
};
}
