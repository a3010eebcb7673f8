/*
 * Runs end-to-end tests of the Vl2 user client against fake login and base servers on loopback.
 * Each test scripts those servers through LoginRole, BaseRole and PlatformScript and starts a
 * session with a manual clock. It then drives the session's timers by advancing that clock and
 * checks three things: the frames the servers received, the callbacks the session made and the
 * thread each came on, and the trace. Callbacks records every callback under one mutex and wakes
 * waiters through a condition variable. The fixture owns the fake servers, the clock, the recorder
 * and the client, and tests that loop over cases reset the client and the recorder before each
 * case.
 */
#include "TestHelpers.h"
#include "TestSupport/WireBuilder.h"

#include "Orrin/Exception.h"
#include "Orrin/ThreadImpl.h"
#include "TestSupport/FakePlatformServer.h"
#include "Vl2/UserClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using TestSupport::BaseRole;
using TestSupport::Bytes;
using TestSupport::FakePlatformServer;
using TestSupport::FakePlatformSession;
using TestSupport::LoginRole;
using TestSupport::PlatformFrame;
using TestSupport::PlatformScript;
using TestSupport::TransferAnswer;
using Vl2Test::Eventually;
using Vl2Test::ManualClock;
using Vl2Test::TraceCapture;
using namespace std::chrono_literals;

// Expected names of the session's socket and worker threads in these tests; callbacks are checked
// against them to show which thread delivered each one.
constexpr const char* SocketThread = "UserClient[player].SocketThread";
constexpr const char* WorkerThread = "UserClient[player].WorkerThread";

std::string CurrentThreadName()
{
    // The placeholder text is returned when the caller is not a thread of the library, so a
    // callback from a foreign thread fails the thread comparison instead of crashing.
    const Orrin::ThreadImpl* thread = Orrin::Detail::CurrentThread();
    return thread ? thread->GetName() : "(not a library thread)";
}

// Records every callback with the thread it came on; a test scripts the
// answers to OnConnectFailed and may make OnConnected throw.
class Callbacks : public Vl2::IUserClientCallbacks
{
public:
    // One recorded callback; retry and delay also carry the values of other callbacks, such as a
    // flag or a number, so a test can read them back.
    struct Event
    {
        std::string name;
        std::string thread;
        // For OnConnectFailed, the retry value the session preset before the scripted answer ran;
        // OnTapjoyState and OnReplyWebPage store their flag here.
        bool retry = false;
        // For OnConnectFailed, the preset delay; the deposit, login count, web page kind and
        // career query result are stored here too.
        std::uint32_t delay = 0;
    };

    // Runs after the preset values are recorded and may change them, so the event shows what the
    // session proposed while the session sees the application's answer.
    std::function<void(bool&, std::uint32_t&)> answerConnectFailed;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    // The callbacks of the base's answers throw after recording.
    std::atomic<bool> answersThrow{false};

    // Recording comes first, so the event holds the preset arguments even when the scripted answer
    // overwrites or throws.
    void OnConnectFailed(bool& retry, std::uint32_t& delay) override
    {
        Record({"OnConnectFailed", CurrentThreadName(), retry, delay});
        if (answerConnectFailed)
            answerConnectFailed(retry, delay);
    }
    void OnAccessDenied() override { Record({"OnAccessDenied", CurrentThreadName()}); }
    void OnConnected() override
    {
        Record({"OnConnected", CurrentThreadName()});
        if (onConnected)
            onConnected();
    }
    void OnDisconneted() override
    {
        Record({"OnDisconneted", CurrentThreadName()});
        if (onDisconnected)
            onDisconnected();
    }
    void OnServiceEvent(const std::shared_ptr<Vl2::ServiceEvent>&) override
    {
        Record({"OnServiceEvent", CurrentThreadName()});
    }
    void OnReceiveThemeList(const std::vector<Vl2::ThemeInfo>&) override
    {
        Answer({"OnReceiveThemeList", CurrentThreadName()});
    }
    // The enabled flag goes into the retry field; a test reads tapjoy->retry as the state.
    void OnTapjoyState(bool enabled) override { Answer({"OnTapjoyState", CurrentThreadName(), enabled}); }
    void OnReceiveDepositValue(std::uint32_t value) override
    {
        Answer({"OnReceiveDepositValue", CurrentThreadName(), false, value});
    }
    void OnReceiveLoginCount(std::uint32_t value) override
    {
        Answer({"OnReceiveLoginCount", CurrentThreadName(), false, value});
    }
    // The kind is widened into the delay field and the flag into retry.
    void OnReplyWebPage(const std::string&, std::uint8_t kind, bool flag) override
    {
        Answer({"OnReplyWebPage", CurrentThreadName(), flag, kind});
    }
    void OnReplyCareerStats(const std::string&, std::uint32_t queryResult, const std::vector<unsigned char>&) override
    {
        Answer({"OnReplyCareerStats", CurrentThreadName(), false, queryResult});
    }

    // Forgets the events and the scripted answers, for the next case.
    void Reset()
    {
        // The lock keeps Reset from racing a Record from a session thread that has not yet ended.
        std::lock_guard lock(m_mutex);
        m_events.clear();
        answerConnectFailed = nullptr;
        onConnected = nullptr;
        onDisconnected = nullptr;
        // Answer callbacks stop throwing, so the next case starts from a session that only
        // records.
        answersThrow = false;
    }

    // Returns a copy taken under the lock, so callers can iterate while session threads keep
    // recording.
    std::vector<Event> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const Event& event : Events())
            names.push_back(event.name);
        return names;
    }
    std::size_t Count(const std::string& name) const
    {
        std::size_t count = 0;
        // The bool comparison adds 1 for each match.
        for (const Event& event : Events())
            count += event.name == name;
        return count;
    }
    // The first event of that name, waiting for it.
    std::optional<Event> Wait(const std::string& name, std::chrono::milliseconds timeout = 5s) const
    {
        // Waits on m_changed until an event of that name is in the list or the timeout passes; an
        // empty optional means it never came.
        std::unique_lock lock(m_mutex);
        std::optional<Event> found;
        // The predicate rescans the whole list on each wake-up, so an event recorded before the
        // wait began is found at once.
        m_changed.wait_for(lock, timeout, [&] {
            for (const Event& event : m_events)
                if (event.name == name)
                    found = event;
            return found.has_value();
        });
        return found;
    }

private:
    // Used by the answer callbacks: the event is recorded before the throw, so a test can wait for
    // it and then check the trace the session writes for the failure.
    void Answer(Event event)
    {
        Record(std::move(event));
        if (answersThrow)
            throw std::runtime_error("the application failed");
    }
    // The event is appended under the lock; notify_all runs after the lock is released, so a woken
    // waiter does not block on a mutex still held.
    void Record(Event event)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Members are destroyed in reverse order of declaration, so m_client goes first and its threads
// end while the callbacks, the clock and the fake servers still exist.
class UserClientSlowTest : public ::testing::Test
{
protected:
    // Replacing m_servers destroys the previous fake servers, so a case that loops must reset
    // m_client before calling this.
    void Serve(
        LoginRole login = {}, BaseRole base = {}, PlatformScript loginScript = {}, PlatformScript baseScript = {})
    {
        m_servers = std::make_unique<FakePlatformSession>(
            std::move(login), std::move(base), std::move(loginScript), std::move(baseScript));
    }

    Vl2::ConnectParameters Parameters() const
    {
        // With no servers the login port is 1, where nothing listens; MisuseIsRefused relies on
        // that for a connect that cannot succeed.
        Vl2::ConnectParameters parameters = Vl2Test::LoopbackParameters(m_servers ? m_servers->Login().Port() : 1);
        parameters.gameName = "Drovik";
        // The registration frame carries these three values in order, as checked in the first
        // test.
        parameters.gameIdentity = Vl2::GameIdentity{7, 0x1234, 5};
        parameters.loginValue = 77;
        parameters.loginByteA = 2;
        return parameters;
    }

    void Start(const Vl2::ConnectParameters& parameters)
    {
        // The session runs on the manual clock, so its timeouts, retry delays and keep-alives fire
        // only when a test advances m_clock.
        m_client = Vl2::IUserClient::Create(&m_callbacks, false, m_clock.Clock());
        m_client->Connect(parameters);
    }
    void Start() { Start(Parameters()); }

    bool Connected()
    {
        // Requires both the recorded OnConnected and IsConnected turning true, and polls the
        // second because the first test checks the two separately.
        return m_callbacks.Wait("OnConnected").has_value() && Eventually([&] { return m_client->IsConnected(); });
    }
    bool Stopped()
    {
        return Eventually([&] { return m_client->IsStopped(); });
    }

    // A few of the socket thread's 20 ms steps in real time.
    static void LetItStep() { std::this_thread::sleep_for(100ms); }

    TraceCapture m_trace;
    ManualClock m_clock;
    Callbacks m_callbacks;
    std::unique_ptr<FakePlatformSession> m_servers;
    // Shared so a callback can drop the last reference from a session thread, as
    // LastReferenceDroppedInsideACallbackStopsOnAnotherThread does.
    std::shared_ptr<Vl2::IUserClient> m_client;
};

TEST_F(UserClientSlowTest, ConnectsThroughTheLoginServerToTheBaseAndLogsOut)
{
    BaseRole base;
    base.user.userName = "Player1";
    base.user.nickname = u"Dragon";
    base.user.accountId = 4242;
    base.user.vip = 6;
    base.user.money = 900;
    base.user.infoByte = 9;
    base.user.credits = {{2, 35}, {5, 8}};
    PlatformScript loginScript;
    loginScript.handshake.loginValue = 0xBEEF;
    Serve({}, base, loginScript);
    // No callback may come before Start; the count is zero because nothing has been created yet.
    EXPECT_EQ(m_callbacks.Count("OnConnected"), 0u);
    Start();

    // The whole login-to-base path runs before this returns, and the full trace is printed if it
    // times out.
    const auto connected = m_callbacks.Wait("OnConnected");
    ASSERT_TRUE(connected) << m_trace.All();
    EXPECT_EQ(connected->thread, SocketThread);
    ASSERT_TRUE(Eventually([&] { return m_client->IsConnected(); }));
    // Names() must equal exactly one entry, so any extra callback during the connect fails the
    // test.
    EXPECT_EQ(m_callbacks.Names(), std::vector<std::string>{"OnConnected"});

    // the user as the base server knows it
    EXPECT_EQ(m_client->GetUserName(), "Player1");
    EXPECT_EQ(m_client->GetNickname(), u"Dragon");
    EXPECT_EQ(m_client->GetAccountId(), 4242u);
    EXPECT_EQ(m_client->GetVIP(), 6u);
    EXPECT_EQ(m_client->GetUserInfoByte(), 9u);
    // Currency 1 reads the user's money of 900; GetMoney2 and GetMoney(5) read the credits list
    // entries {2, 35} and {5, 8}, and a currency not in the list, here 9, reads 0.
    EXPECT_EQ(m_client->GetMoney(1), 900u);
    EXPECT_EQ(m_client->GetMoney2(), 35u);
    EXPECT_EQ(m_client->GetMoney(5), 8u);
    EXPECT_EQ(m_client->GetMoney(9), 0u);
    EXPECT_TRUE(m_client->HasCurrency("0001A002"));
    EXPECT_EQ(m_client->GetUserStatus().valueC, 13u);
    EXPECT_EQ(m_client->GetContestRecharge().counterB, 22u);
    Vl2::RefillInfo refill;
    // No refill marker was set on the base user, so nothing is pending to take.
    EXPECT_FALSE(m_client->TakeRefillInfo(refill));

    // the login leg: the hello with the given credentials, then the transfer
    FakePlatformServer& login = m_servers->Login();
    // Frame 1 is the hello: the user name sits at offset 2 in a 17-byte field, the login value 77
    // at offset 40, and loginByteA 2 at byte 44.
    const auto hello = login.WaitForFrame(1, 1s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(TestSupport::LoginRecord::TextAt(hello->payload, 2, 17), "player");
    EXPECT_EQ(TestSupport::LoginRecord::Uint32At(hello->payload, 40), 77u);
    EXPECT_EQ(hello->payload[44], 2);
    const auto transfer = login.WaitForFrame(17, 1s);
    ASSERT_TRUE(transfer);
    // Frame 17 is the transfer request: four 0xFF bytes, then the game name.
    EXPECT_EQ(transfer->payload, WireBuilder().U32(0xFFFFFFFF).Text("Drovik").Get());

    // the base leg: the login server's value in the hello, then the registration
    FakePlatformServer& base2 = m_servers->Base();
    const auto baseHello = base2.WaitForFrame(1, 1s);
    ASSERT_TRUE(baseHello);
    EXPECT_EQ(TestSupport::LoginRecord::TextAt(baseHello->payload, 2, 17), "player");
    // The base hello carries the value the login server sent in its handshake, 0xBEEF, not the
    // parameter 77.
    EXPECT_EQ(TestSupport::LoginRecord::Uint32At(baseHello->payload, 40), 0xBEEFu);
    const auto registration = base2.WaitForFrame(22, 1s);
    ASSERT_TRUE(registration);
    // Frame 22 is the registration: the game name, then the three GameIdentity parts as two 16-bit
    // values and one byte.
    EXPECT_EQ(registration->payload, WireBuilder().Text("Drovik").U16(7).U16(0x1234).U8(5).Get());

    m_client->Disconnect();
    const auto disconnected = m_callbacks.Wait("OnDisconneted");
    ASSERT_TRUE(disconnected);
    // OnConnected came on the socket thread, but the end of the session is reported from the
    // worker thread.
    EXPECT_EQ(disconnected->thread, WorkerThread);
    EXPECT_EQ(m_client->GetDisconnectReason(), Vl2::DISCONNECT_REASON_USER);
    // Frame 21 reaching the base is the logout that a user disconnect sends.
    EXPECT_TRUE(base2.WaitForFrame(21, 1s));
    EXPECT_TRUE(Stopped());
    // The test fails if this text appears anywhere in the trace.
    EXPECT_FALSE(m_trace.Contains("pw-secret"));
}

TEST_F(UserClientSlowTest, RequestsQueuedBeforeTheConnectionLeaveInOrderOnceConnected)
{
    BaseRole base;
    // The fake base answers frame 42 with a 32-bit 1234, which the client reports as the deposit
    // value.
    base.onFrame = [](TestSupport::PlatformConnection& connection, const PlatformFrame& frame) {
        if (frame.type == 42)
            connection.Send(42, WireBuilder().U32(1234).Get());
    };
    Serve({}, base);
    m_client = Vl2::IUserClient::Create(&m_callbacks, false, m_clock.Clock());
    // Each request returns true before Connect, so requests are accepted while no connection
    // exists.
    EXPECT_TRUE(m_client->RequestLoginCount());
    EXPECT_TRUE(m_client->RequestDepositValue());
    EXPECT_TRUE(m_client->RequestWebPage(3, true));
    m_client->Connect(Parameters());
    const auto deposit = m_callbacks.Wait("OnReceiveDepositValue");
    ASSERT_TRUE(deposit) << m_trace.All();
    // The deposit value is stored in the delay field of the event.
    EXPECT_EQ(deposit->delay, 1234u);
    EXPECT_EQ(deposit->thread, SocketThread);

    std::vector<std::uint8_t> types;
    std::vector<Bytes> payloads;
    // Only the registration and the three request types are kept, so keep-alives and other traffic
    // do not disturb the order check.
    for (const PlatformFrame& frame : m_servers->Base().Frames())
        if (frame.type == 43 || frame.type == 42 || frame.type == 40 || frame.type == 22)
        {
            types.push_back(frame.type);
            payloads.push_back(frame.payload);
        }
    // Registration comes first, then the requests in the order they were made: login count 43,
    // deposit 42, web page 40.
    EXPECT_EQ(types, (std::vector<std::uint8_t>{22, 43, 42, 40}));
    // The last frame is the web page request; its payload reflects RequestWebPage(3, true).
    EXPECT_EQ(payloads.back(), (Bytes{1, 3, 1}));
}

// Every permission type a login or base server may deny with, and the reason
// the application reads in OnAccessDenied.
TEST_F(UserClientSlowTest, AccessDeniedByEitherServerReportsTheKeptReason)
{
    struct Case
    {
        bool byBase;
        std::uint8_t permission;
        std::uint32_t reason;
    };
    // The login server's reason passes through for 2, 3, 5, 9, 20, 22, 24 and 33 and becomes 255
    // for 21 and 7. The base passes through only 2, 3, 5, 9 and 20. For example, a base deny of 22
    // reads 255 while a login deny of 22 reads 22.
    const Case cases[] = {
        {false, 2, 2},
        {false, 3, 3},
        {false, 5, 5},
        {false, 9, 9},
        {false, 20, 20},
        {false, 21, 255},
        {false, 22, 22},
        {false, 24, 24},
        {false, 33, 33},
        {false, 7, 255},
        {true, 2, 2},
        {true, 3, 3},
        {true, 5, 5},
        {true, 9, 9},
        {true, 20, 20},
        {true, 21, 255},
        {true, 22, 255},
        {true, 24, 255},
        {true, 33, 255},
        {true, 7, 255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.byBase ? "base " : "login ") + std::to_string(c.permission));
        // Each case gets its own recorder, servers and client. The client is declared last, so it
        // is destroyed first at the end of the iteration, before the servers and callbacks it
        // uses.
        Callbacks callbacks;
        PlatformScript deny;
        deny.handshake.kind = TestSupport::PlatformHandshake::Kind::Deny;
        deny.handshake.denyReason = c.permission;
        // The deny script goes to the login server or to the base, and the other server follows
        // the default script.
        FakePlatformSession servers({}, {}, c.byBase ? PlatformScript{} : deny, c.byBase ? deny : PlatformScript{});
        auto parameters = Parameters();
        // The endpoint is set again because Parameters() reads the fixture's m_servers, not these
        // local servers.
        parameters.loginEndpoint = Orrin::IpEndpoint(Orrin::IpAddress("127.0.0.1"), servers.Login().Port());
        auto client = Vl2::IUserClient::Create(&callbacks, false, m_clock.Clock());
        client->Connect(parameters);
        const auto denied = callbacks.Wait("OnAccessDenied");
        ASSERT_TRUE(denied);
        // Access denial is reported on the worker thread.
        EXPECT_EQ(denied->thread, WorkerThread);
        EXPECT_EQ(client->GetAccessDenyReason(), c.reason);
        EXPECT_TRUE(Eventually([&] { return client->IsStopped(); }));
        // A deny yields exactly one callback: no OnConnectFailed and no OnDisconneted.
        EXPECT_EQ(callbacks.Names(), std::vector<std::string>{"OnAccessDenied"});
    }
}

// The login server does not answer the transfer in a usable way: after 5 s on
// the session's clock the session gives up with reason 27.
TEST_F(UserClientSlowTest, NoUsableTransferAnswerWithinFiveSecondsDeniesWithNoBase)
{
    struct Case
    {
        const char* name;
        TransferAnswer answer;
        std::string baseAddress;
    };
    // Silence gives no answer, and the other two permit with a base address that is not a dotted
    // numeric address. The third builds its string with an explicit length of 12 so the bytes
    // after the zero byte are kept.
    const Case cases[] = {
        {"silence", {TransferAnswer::Kind::Silence}, "127.0.0.1"},
        {"a host name", {TransferAnswer::Kind::Permit}, "localhost"},
        {"text after a zero byte", {TransferAnswer::Kind::Permit}, std::string("127.0.0.1\0zz", 12)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The previous case's client is destroyed before Serve replaces the servers it is still
        // connected to.
        m_client.reset();
        m_callbacks.Reset();
        LoginRole login;
        login.answers = {c.answer};
        login.baseAddress = c.baseAddress;
        Serve(login);
        Start();
        ASSERT_TRUE(m_servers->Login().WaitForFrame(17, 5s));
        // At exactly 5000 ms nothing happens; only the next millisecond crosses the bound, so the
        // timeout fires only once strictly more than 5000 ms have passed.
        m_clock.Advance(5000);
        // Real time for the socket thread to run its steps, so a deny that came too early would
        // already be recorded.
        LetItStep();
        EXPECT_EQ(m_callbacks.Count("OnAccessDenied"), 0u);
        m_clock.Advance(1);
        ASSERT_TRUE(m_callbacks.Wait("OnAccessDenied"));
        EXPECT_EQ(m_client->GetAccessDenyReason(), Vl2::ACCESS_DENY_NO_BASE);
        EXPECT_TRUE(m_servers->Login().WaitForClientEnd(1, 5s));
        EXPECT_TRUE(Stopped());
        // No base connection is tried when the transfer fails.
        EXPECT_EQ(m_servers->Base().ConnectionCount(), 0u);
    }
}

TEST_F(UserClientSlowTest, RejectedTransfersAreRequestedAgainWhileRetriesAreLeft)
{
    struct Case
    {
        std::vector<TransferAnswer> answers;
        bool connects;
        std::size_t requests;
    };
    // A rejection answer; the second value is passed through to the fake login server as the test
    // gives it.
    const TransferAnswer reject{TransferAnswer::Kind::Reject, 2};
    const TransferAnswer permit{TransferAnswer::Kind::Permit};
    // With two retries, reject-reject-permit connects on the third request. The single-reject case
    // also ends after three requests, the third rejection ending in a deny with reason 27.
    const Case cases[] = {
        {{reject, reject, permit}, true, 3}, {{reject}, false, 3}, // two retries, then the third rejection gives up
    };
    for (const Case& c : cases)
    {
        m_client.reset();
        m_callbacks.Reset();
        LoginRole login;
        login.answers = c.answers;
        Serve(login);
        auto parameters = Parameters();
        parameters.maxReconnectRetries = 2;
        Start(parameters);
        if (c.connects)
            EXPECT_TRUE(m_callbacks.Wait("OnConnected"));
        else
        {
            EXPECT_TRUE(m_callbacks.Wait("OnAccessDenied"));
            EXPECT_EQ(m_client->GetAccessDenyReason(), Vl2::ACCESS_DENY_NO_BASE);
        }
        std::size_t requests = 0;
        for (const PlatformFrame& frame : m_servers->Login().Frames())
            requests += frame.type == 17;
        EXPECT_EQ(requests, c.requests);
        // Every retry reuses the one login connection.
        EXPECT_EQ(m_servers->Login().ConnectionCount(), 1u);
        // Rejected transfers are retried inside the session and are never reported to the
        // application as failed connects.
        EXPECT_EQ(m_callbacks.Count("OnConnectFailed"), 0u);
    }
    // Checked once after both cases; the rejections are traced under this name.
    EXPECT_TRUE(m_trace.Contains("TRANSFER_RESULT_DENIED_FULL"));
}

// A canceled transfer, or a login server that closes before it answers, is a
// failed connect: the application hears of it and its answer decides.
TEST_F(UserClientSlowTest, CanceledOrUnansweredTransferEndsInConnectFailed)
{
    struct Case
    {
        TransferAnswer::Kind kind;
        const char* traced;
    };
    const Case cases[] = {
        {TransferAnswer::Kind::PermitAndCancel, "Transfer to Base canceled"},
        {TransferAnswer::Kind::Close, "Login closed before the transfer answer"},
    };
    for (const auto& [kind, traced] : cases)
    {
        SCOPED_TRACE(traced);
        m_client.reset();
        m_callbacks.Reset();
        LoginRole login;
        login.answers = {{kind}};
        Serve(login);
        Start();
        const auto failed = m_callbacks.Wait("OnConnectFailed");
        ASSERT_TRUE(failed) << m_trace.All();
        // Under the default parameters the preset retry is false.
        EXPECT_FALSE(failed->retry);
        EXPECT_EQ(failed->thread, SocketThread);
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(m_callbacks.Names(), std::vector<std::string>{"OnConnectFailed"});
        // Each ending writes its own trace line, which tells the two causes apart.
        EXPECT_TRUE(m_trace.Contains(traced));
    }
}

// The base registered nobody, or the login server never completed the
// transfer: 10 s after the base was ready its connection is closed and the
// session is denied with reason 28.
TEST_F(UserClientSlowTest, RegistrationNotCompleteWithinTenSecondsDenies)
{
    for (bool baseAnswers : {false, true})
    {
        // baseAnswers true means the base registers but the login server never completes the
        // transfer; false means the base never answers the registration.
        SCOPED_TRACE(baseAnswers ? "login never completes" : "base never answers");
        m_client.reset();
        m_callbacks.Reset();
        LoginRole login;
        // The login server does not complete the transfer when the base registers, so only the
        // base's answer can finish the registration.
        login.completeWhenRegistered = false;
        BaseRole base;
        base.answerRegister = baseAnswers;
        Serve(login, base);
        Start();
        // The registration frame has reached the base, which fixes the moment the 10 s window is
        // measured from in this test.
        ASSERT_TRUE(m_servers->Base().WaitForFrame(22, 5s));
        // At 9999 ms the base connection must still be open; one more millisecond triggers the
        // close and the deny.
        m_clock.Advance(9999);
        LetItStep();
        EXPECT_FALSE(m_servers->Base().WaitForClientEnd(1, 0ms));
        m_clock.Advance(1);
        ASSERT_TRUE(m_callbacks.Wait("OnAccessDenied")) << m_trace.All();
        EXPECT_EQ(m_client->GetAccessDenyReason(), Vl2::ACCESS_DENY_BASE_CLOSED_REGISTERING);
        EXPECT_TRUE(m_servers->Base().WaitForClientEnd(1, 1s));
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(m_callbacks.Count("OnConnected"), 0u);
    }
}

// A user information the client cannot read ends the base connection while
// registering: nothing of it is kept, and the session is denied with 28.
TEST_F(UserClientSlowTest, UnreadableUserInformationIsNotKeptAndEndsTheRegistration)
{
    BaseRole base;
    base.answerRegister = false;
    base.onFrame = [](TestSupport::PlatformConnection& connection, const PlatformFrame& frame) {
        if (frame.type != 22)
            return;
        TestSupport::BaseUser user;
        user.accountId = 999;
        Bytes info = TestSupport::SessionFrames::UserInfo(user).payload;
        // Two bytes are cut from the end of the user information, which leaves it unreadable.
        info.pop_back(); // the VIP level is cut short
        info.pop_back();
        // Frame 23 carries the user information; it is sent as the answer to the registration
        // frame 22.
        connection.Send(23, info);
    };
    Serve({}, base);
    Start();
    ASSERT_TRUE(m_callbacks.Wait("OnAccessDenied")) << m_trace.All();
    EXPECT_EQ(m_client->GetAccessDenyReason(), Vl2::ACCESS_DENY_BASE_CLOSED_REGISTERING);
    EXPECT_TRUE(m_trace.Contains("Callbacks process command failed"));
    // Nothing from the bad frame is kept: the account id stays 0, the user name stays the one from
    // the parameters, and the info byte reads 255.
    EXPECT_EQ(m_client->GetAccountId(), 0u);
    EXPECT_EQ(m_client->GetUserName(), "player");
    EXPECT_EQ(m_client->GetUserInfoByte(), 255u);
    EXPECT_TRUE(Stopped());
}

TEST_F(UserClientSlowTest, ARefillOfferIsTakenOnce)
{
    BaseRole base;
    base.user.refillMarker = 5;
    Serve({}, base);
    Start();
    ASSERT_TRUE(Connected());
    Vl2::RefillInfo refill;
    // The marker 5 set on the base user comes back; valueB reads 4 here.
    EXPECT_TRUE(m_client->TakeRefillInfo(refill));
    EXPECT_EQ(refill.marker, 5u);
    EXPECT_EQ(refill.valueB, 4u);
    // Taking clears the offer, so a second call finds nothing.
    EXPECT_FALSE(m_client->TakeRefillInfo(refill));
}

// Answers of the base that reach the application: the direct ones on the
// socket thread, the status update through the worker.
TEST_F(UserClientSlowTest, TheBasesAnswersReachTheApplication)
{
    Serve();
    Start();
    ASSERT_TRUE(Connected());
    FakePlatformServer& base = m_servers->Base();
    // Type 41 with byte 1 turns tapjoy on, and type 43 with a 32-bit value 12 is the login count.
    base.Send(1, 41, {1});
    base.Send(1, 43, WireBuilder().U32(12).Get());
    // the status: flag, three numbers, flag, date, byte, flag, date; then the
    // two recharge counters
    base.Send(1, 32,
        WireBuilder().U8(1).U32(31).U32(32).U32(33).U8(1).Date(2026, 2, 3).U8(34).U8(0).Date(2026, 4, 5).U32(35).U32(36).Get());
    // The on state is recorded in the retry field.
    const auto tapjoy = m_callbacks.Wait("OnTapjoyState");
    ASSERT_TRUE(tapjoy);
    EXPECT_TRUE(tapjoy->retry) << "the state is on";
    EXPECT_EQ(SocketThread, tapjoy->thread);
    const auto logins = m_callbacks.Wait("OnReceiveLoginCount");
    ASSERT_TRUE(logins);
    EXPECT_EQ(12u, logins->delay);
    EXPECT_EQ(SocketThread, logins->thread);
    // The status update reaches the client through the worker thread, so the test polls for its
    // last field instead of waiting for a callback.
    ASSERT_TRUE(Eventually([&] { return m_client->GetContestRecharge().counterB == 36; }));
    const Vl2::UserStatus status = m_client->GetUserStatus();
    EXPECT_TRUE(status.flagA);
    // valueC is the third number, 33; valueD is the byte 34; flagC is the zero flag; dateB is the
    // second date.
    EXPECT_EQ(33u, status.valueC);
    EXPECT_EQ(34u, status.valueD);
    EXPECT_FALSE(status.flagC);
    EXPECT_EQ(Orrin::DateTime::FromParts(2026, 4, 5), status.dateB);
    EXPECT_EQ(35u, m_client->GetContestRecharge().counterA);
    // The recharge date stays at its default DateTime.
    EXPECT_EQ(Orrin::DateTime(), m_client->GetContestRecharge().date);
}

// An application callback that throws is traced with what it was given; the
// session goes on.
TEST_F(UserClientSlowTest, ThrowingAnswerCallbacksAreTracedAndTheSessionGoesOn)
{
    Serve();
    Start();
    ASSERT_TRUE(Connected());
    // Set only after connecting, so the connect itself is not affected.
    m_callbacks.answersThrow = true;
    struct Case
    {
        const char* callback;
        std::uint8_t type;
        Bytes payload;
        std::vector<std::string> trace;
    };
    // Each case names the callback to wait for, the frame type and payload that trigger it, and
    // the trace lines the failure must leave. The career stats reply is traced as a WARNING from
    // ReplyCareerStats, while the others are FAIL lines from OnCommand.
    const Case cases[] = {
        {"OnTapjoyState", 41, {1},
            {"FAIL: Vl2::UserClient::OnCommand - IUserClientCallbacks::OnTapjoyState() throws", "  result :1"}},
        {"OnReceiveDepositValue", 42, WireBuilder().U32(5).Get(),
            {"FAIL: Vl2::UserClient::OnCommand - IUserClientCallbacks::OnReceiveDepositValue() throws", "  result :5"}},
        {"OnReceiveLoginCount", 43, WireBuilder().U32(6).Get(),
            {"FAIL: Vl2::UserClient::OnCommand - IUserClientCallbacks::OnReceiveLoginCount() throws", "  result :6"}},
        {"OnReplyWebPage", 40, WireBuilder().U8(0).U8(3).U8(1).Text("page").Get(),
            {"FAIL: Vl2::UserClient::OnCommand - IUserClientCallbacks::OnReplyWebPage() throws",
                "  username :player, result :0, kind : 3"}},
        {"OnReceiveThemeList", 17, TestSupport::SessionFrames::ThemeListPiece(1, true, {{"East", u"", 1}}).payload,
            {"FAIL: Vl2::UserClient::OnCommand - IUserClientCallbacks::OnReceiveThemeList() throws"}},
        {"OnReplyCareerStats", 31, WireBuilder().Text("Drovik").U8(0).U16(0).Get(),
            {"WARNING: Vl2::UserClient::ReplyCareerStats - OnReplyCareerStats() threw",
                "  gameName: Drovik, queryResult: 0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.callback);
        m_servers->Base().Send(1, c.type, c.payload);
        // The answer recorded the event before throwing, so the event is there even though the
        // callback failed.
        ASSERT_TRUE(m_callbacks.Wait(c.callback));
        for (const std::string& line : c.trace)
            EXPECT_TRUE(Eventually([&] { return m_trace.HasLine(line); })) << line << "\n" << m_trace.All();
        // A throwing answer callback does not end the session.
        EXPECT_TRUE(m_client->IsConnected());
    }
}

// A refill offer the application has not taken is overwritten by an empty
// one: traced, and no longer pending.
TEST_F(UserClientSlowTest, ARefillOfferOverwrittenBeforeItIsTakenIsTraced)
{
    BaseRole base;
    base.user.refillMarker = 5;
    Serve({}, base);
    Start();
    ASSERT_TRUE(Connected());
    TestSupport::BaseUser withoutRefill = base.user;
    // The same user without a refill offer overwrites the offer still pending from the connect.
    withoutRefill.refillMarker = Vl2::RefillInfo::NoRefill;
    const TestSupport::OutgoingFrame emptyInfo = TestSupport::SessionFrames::UserInfo(withoutRefill);
    m_servers->Base().Send(1, emptyInfo.type, emptyInfo.payload);
    // The base receives frame 24 after each user information, so a count of 2 means the connect's
    // copy and this one were both handled.
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(24, 2, 5s)) << "each user information sends the serial";
    EXPECT_TRUE(Eventually([&] { return m_trace.HasLine("refill info does not take!!!!"); }));
    EXPECT_TRUE(m_trace.HasLine("OnCommand B2U_USER_INFO "));
    Vl2::RefillInfo refill;
    EXPECT_FALSE(m_client->TakeRefillInfo(refill));
    // TakeRefillInfo fails and leaves the marker at NoRefill.
    EXPECT_EQ(Vl2::RefillInfo::NoRefill, refill.marker);

    // pending again, then a leave permit without an offer
    const TestSupport::OutgoingFrame info = TestSupport::SessionFrames::UserInfo(base.user);
    m_servers->Base().Send(1, info.type, info.payload);
    // The third serial frame shows the second user information, which made an offer pending again,
    // was handled.
    ASSERT_TRUE(m_servers->Base().WaitForFrameCount(24, 3, 5s));
    // A leave permit without an offer also drops the pending offer and traces the same warning
    // under its own command name.
    const TestSupport::OutgoingFrame leave = TestSupport::SessionFrames::PermitLeave(false, 7, "x");
    m_servers->Base().Send(1, leave.type, leave.payload);
    EXPECT_TRUE(
        Eventually([&] { return m_trace.HasLine("OnCommand B2U_PERMIT_LEAVE_GAME refill info does not take!!!!"); }));
    EXPECT_FALSE(m_client->TakeRefillInfo(refill));
    EXPECT_TRUE(m_client->IsConnected());
}

TEST_F(UserClientSlowTest, ActiveAndDoneFollowTheSession)
{
    struct Case
    {
        const char* name;
        bool denied;
    };
    for (const Case& c : {Case{"connects", false}, Case{"denied", true}})
    {
        SCOPED_TRACE(c.name);
        m_client.reset();
        m_callbacks.Reset();
        PlatformScript deny;
        deny.handshake.kind = TestSupport::PlatformHandshake::Kind::Deny;
        Serve({}, {}, c.denied ? deny : PlatformScript{});
        m_client = Vl2::IUserClient::Create(&m_callbacks, false, m_clock.Clock());
        EXPECT_FALSE(m_client->IsActive());
        // A newly created session that has never connected counts as done.
        EXPECT_TRUE(m_client->IsDone()) << "idle";
        m_client->Connect(Parameters());
        if (c.denied)
        {
            ASSERT_TRUE(m_callbacks.Wait("OnAccessDenied"));
            // A deny reason is kept, so a denied session is done and stopped.
            EXPECT_TRUE(m_client->IsDone()) << "a deny reason is kept";
            EXPECT_TRUE(Stopped());
            EXPECT_FALSE(m_client->IsActive());
            continue;
        }
        ASSERT_TRUE(Eventually([&] { return m_client->IsActive(); }));
        // While connecting the session is active and not done.
        EXPECT_FALSE(m_client->IsDone()) << "connecting";
        ASSERT_TRUE(Connected());
        EXPECT_TRUE(m_client->IsActive());
        EXPECT_FALSE(m_client->IsDone());
        m_client->Disconnect();
        ASSERT_TRUE(m_callbacks.Wait("OnDisconneted"));
        EXPECT_TRUE(Stopped());
        EXPECT_FALSE(m_client->IsActive());
        // After a disconnect the session is stopped and no longer active, but not done while its
        // worker thread still runs.
        EXPECT_FALSE(m_client->IsDone()) << "the worker thread runs until the session goes";
    }
}

// The application disconnects while the base connection is being made; the
// connect then fails and the session, waiting to reconnect to the base,
// stops there, denied with no base.
TEST_F(UserClientSlowTest, DisconnectWhileWaitingToReconnectToTheBaseDeniesWithNoBase)
{
    PlatformScript silentBase;
    // The base takes the connection but never answers the hello, so the base connect hangs until
    // its timeout on the manual clock.
    silentBase.handshake.kind = TestSupport::PlatformHandshake::Kind::Silence;
    Serve({}, {}, {}, silentBase);
    auto parameters = Parameters();
    parameters.maxReconnectRetries = 1;
    // The long delay keeps the session in the wait before the reconnect; the disconnect comes
    // while the base connect is still open.
    parameters.reconnectDelay = 60000;
    Start(parameters);
    ASSERT_TRUE(m_servers->Base().WaitForFrame(1, 5s));
    EXPECT_TRUE(m_client->IsConnecting());
    m_client->Disconnect();
    EXPECT_TRUE(m_trace.Contains("Still connecting"));
    LetItStep();
    // Passing 60000 ms lets the base connect fail, and the failure turns the pending disconnect
    // into a stop.
    m_clock.Advance(60001); // the base never answers the login record
    const auto failed = m_callbacks.Wait("OnConnectFailed");
    ASSERT_TRUE(failed) << m_trace.All();
    // One retry was allowed, so the preset retry is true, but the session stops instead of
    // reconnecting.
    EXPECT_TRUE(failed->retry);
    ASSERT_TRUE(m_callbacks.Wait("OnAccessDenied"));
    EXPECT_EQ(Vl2::ACCESS_DENY_NO_BASE, m_client->GetAccessDenyReason());
    EXPECT_TRUE(Stopped());
    // The disconnect reason stays USER, from the application's call, even though the end is
    // reported as a deny.
    EXPECT_EQ(Vl2::DISCONNECT_REASON_USER, m_client->GetDisconnectReason());
    EXPECT_TRUE(m_servers->Login().WaitForClientEnd(1, 5s));
    LetItStep();
    // No OnDisconneted comes: the session never connected.
    EXPECT_EQ((std::vector<std::string>{"OnConnectFailed", "OnAccessDenied"}), m_callbacks.Names());
}

TEST_F(UserClientSlowTest, DisconnectWhileWaitingForTheTransferStopsWithoutCallback)
{
    LoginRole login;
    // The login server never answers the transfer, so the session waits in the transfer step.
    login.answers = {{TransferAnswer::Kind::Silence}};
    Serve(login);
    Start();
    ASSERT_TRUE(m_servers->Login().WaitForFrame(17, 5s));
    EXPECT_TRUE(m_client->IsConnecting());
    m_client->Disconnect();
    EXPECT_TRUE(m_trace.Contains("Still connecting"));
    EXPECT_EQ(m_client->GetDisconnectReason(), Vl2::DISCONNECT_REASON_USER);
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(m_servers->Login().WaitForClientEnd(1, 5s));
    LetItStep();
    // A disconnect during the transfer wait ends the session with no callback at all.
    EXPECT_TRUE(m_callbacks.Names().empty());
}

// The base cannot be reached and no retry is left: denied with 27, and the
// session ends through its disconnect report.
TEST_F(UserClientSlowTest, UnreachableBaseWithoutRetriesIsDeniedAndDisconnected)
{
    Serve();
    // The first base connect is refused, and with the default parameters no retry is left.
    m_servers->Base().RefuseConnections(1);
    Start();
    ASSERT_TRUE(m_callbacks.Wait("OnDisconneted")) << m_trace.All();
    // All three callbacks come, in this order: the failed connect, the deny with no base, and the
    // disconnect report.
    EXPECT_EQ(m_callbacks.Names(), (std::vector<std::string>{"OnConnectFailed", "OnAccessDenied", "OnDisconneted"}));
    EXPECT_EQ(m_client->GetAccessDenyReason(), Vl2::ACCESS_DENY_NO_BASE);
    // The session never reached connected, which shows in the disconnect reason.
    EXPECT_EQ(m_client->GetDisconnectReason(), Vl2::DISCONNECT_REASON_NEVER_CONNECTED);
    EXPECT_TRUE(Stopped());
}

TEST_F(UserClientSlowTest, KeepAliveGoesOutEveryFiveSecondsAndSilenceEndsTheSession)
{
    Serve();
    Start();
    ASSERT_TRUE(Connected());
    FakePlatformServer& base = m_servers->Base();
    // At 4999 ms no keep-alive (frame 2) has gone out; the next millisecond sends one.
    m_clock.Advance(4999);
    LetItStep();
    EXPECT_FALSE(base.WaitForFrame(2, 0ms));
    m_clock.Advance(1);
    EXPECT_TRUE(base.WaitForFrame(2, 1s));

    // nothing from the server for two minutes
    m_clock.Advance(120000);
    const auto disconnected = m_callbacks.Wait("OnDisconneted");
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(m_client->GetDisconnectReason(), Vl2::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_TRUE(base.WaitForClientEnd(1, 1s));
}

// How the base server ends a connected session, and the reason the
// application reads in OnDisconneted.
TEST_F(UserClientSlowTest, EndsByTheBaseServerGiveTheirDisconnectReasons)
{
    struct Case
    {
        const char* name;
        std::function<void(FakePlatformServer&)> end;
        std::uint32_t reason;
    };
    // Logout and FIN both read as a lost connection, and a reset reads as a reset. Frame 22 with
    // byte 1 before the close or reset makes either one a kick, while frame 22 with an empty
    // payload does not.
    const Case cases[] = {
        {"LOGOUT", [](FakePlatformServer& base) { base.SendLogout(1); }, Vl2::DISCONNECT_REASON_CONNECTION_LOST},
        {"FIN", [](FakePlatformServer& base) { base.Close(1); }, Vl2::DISCONNECT_REASON_CONNECTION_LOST},
        {"reset", [](FakePlatformServer& base) { base.Reset(1); }, Vl2::DISCONNECT_REASON_CONNECTION_RESET},
        {"kick, then FIN",
            [](FakePlatformServer& base) {
                base.Send(1, 22, {1});
                base.Close(1);
            },
            Vl2::DISCONNECT_REASON_KICKED},
        {"kick, then reset",
            [](FakePlatformServer& base) {
                base.Send(1, 22, {1});
                // The pause lets the client read the kick before the reset discards unread data.
                std::this_thread::sleep_for(100ms);
                base.Reset(1);
            },
            Vl2::DISCONNECT_REASON_KICKED},
        {"notice without the kick flag, then FIN",
            [](FakePlatformServer& base) {
                base.Send(1, 22, {});
                base.Close(1);
            },
            Vl2::DISCONNECT_REASON_CONNECTION_LOST},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_client.reset();
        m_callbacks.Reset();
        Serve();
        Start();
        ASSERT_TRUE(Connected());
        // The game serial follows the connection at once; a server that
        // closed with it unread would reset the connection instead.
        ASSERT_TRUE(m_servers->Base().WaitForFrame(24, 1s));
        c.end(m_servers->Base());
        const auto disconnected = m_callbacks.Wait("OnDisconneted");
        ASSERT_TRUE(disconnected);
        EXPECT_EQ(disconnected->thread, WorkerThread);
        EXPECT_EQ(m_client->GetDisconnectReason(), c.reason);
        EXPECT_TRUE(Stopped());
        // Each ending yields exactly OnConnected then OnDisconneted.
        EXPECT_EQ(m_callbacks.Names(), (std::vector<std::string>{"OnConnected", "OnDisconneted"}));
    }
}

// The application breaking the connection ends it as a broken stream does:
// no logout goes out, the reason is a lost connection, and a break before
// the session is connected or after it ended does nothing.
TEST_F(UserClientSlowTest, BreakConnectionEndsTheSessionAsABrokenStream)
{
    Serve();
    Start();
    // A break while connecting is ignored: the connect completes and the session stays connected.
    m_client->BreakConnection(); // still connecting
    ASSERT_TRUE(Connected());
    LetItStep();
    EXPECT_TRUE(m_client->IsConnected());

    m_client->BreakConnection();
    const auto disconnected = m_callbacks.Wait("OnDisconneted");
    ASSERT_TRUE(disconnected) << m_trace.All();
    EXPECT_EQ(m_client->GetDisconnectReason(), Vl2::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(m_servers->Base().WaitForClientEnd(1, 1s));
    // No logout frame 21 is sent; the break behaves like a broken stream.
    EXPECT_FALSE(m_servers->Base().WaitForFrame(21, 0ms));
    // A break after the session has ended does nothing: the callback list still shows only the two
    // events.
    m_client->BreakConnection();
    LetItStep();
    EXPECT_EQ(m_callbacks.Names(), (std::vector<std::string>{"OnConnected", "OnDisconneted"}));
}

// A login server that refuses connects: the retries counted over the whole
// attempt preset OnConnectFailed, and each reconnect waits the delay on the
// session's clock.
TEST_F(UserClientSlowTest, RefusedLoginConnectsAreRetriedByTheRetryRules)
{
    struct Case
    {
        std::size_t refusals;
        bool connects;
    };
    // With two retries allowed, two refusals leave room for a third connect that succeeds; three
    // refusals exhaust them.
    for (const Case& c : {Case{2, true}, Case{3, false}})
    {
        SCOPED_TRACE(c.refusals);
        m_client.reset();
        m_callbacks.Reset();
        Serve();
        m_servers->Login().RefuseConnections(c.refusals);
        auto parameters = Parameters();
        parameters.maxReconnectRetries = 2;
        parameters.reconnectDelay = 1000;
        Start(parameters);
        for (std::size_t failure = 1; failure <= c.refusals; ++failure)
        {
            // Waits for exactly this failure's callback before checking that no reconnect happened
            // yet.
            ASSERT_TRUE(Eventually([&] { return m_callbacks.Count("OnConnectFailed") == failure; })) << m_trace.All();
            // no reconnect before the delay is over
            LetItStep();
            // RefusedCount equal to the failure number after a real-time step shows the session
            // waits for the clock, not for time passing.
            EXPECT_EQ(m_servers->Login().RefusedCount(), failure);
            // Advancing by the delay of 1000 ms releases the next connect.
            m_clock.Advance(1000);
        }
        const auto events = m_callbacks.Events();
        for (std::size_t i = 0; i < c.refusals; ++i)
        {
            // The first two failures are preset with retry true and delay 1000; the third is
            // preset false with delay 0 because no retry is left.
            const bool presetRetry = i < 2;
            EXPECT_EQ(events[i].retry, presetRetry) << i;
            EXPECT_EQ(events[i].delay, presetRetry ? 1000u : 0u) << i;
            EXPECT_EQ(events[i].thread, SocketThread);
        }
        if (c.connects)
            EXPECT_TRUE(Connected());
        else
        {
            EXPECT_TRUE(Stopped());
            EXPECT_TRUE(m_trace.Contains("player ip: 127.0.0.1:"));
            // On giving up the trace records the player's address and the count of retries against
            // the limit, here 3 of 2.
            EXPECT_TRUE(m_trace.Contains("retries: 3 of 2"));
        }
    }
}

TEST_F(UserClientSlowTest, TheApplicationsAnswerToConnectFailedDecides)
{
    // no retries allowed, but the application asks for one after 500 ms
    Serve();
    m_servers->Login().RefuseConnections(1);
    // The application overrides the preset: it asks for a retry after 500 ms even though none is
    // allowed.
    m_callbacks.answerConnectFailed = [](bool& retry, std::uint32_t& delay) {
        retry = true;
        delay = 500;
    };
    Start();
    const auto failed = m_callbacks.Wait("OnConnectFailed");
    ASSERT_TRUE(failed);
    // The recorded values are the preset ones, false and 0; the application's answer is applied
    // after recording.
    EXPECT_FALSE(failed->retry);
    EXPECT_EQ(failed->delay, 0u);
    LetItStep();
    // No connection is made before the application's delay has passed on the manual clock.
    EXPECT_EQ(m_servers->Login().ConnectionCount(), 0u);
    m_clock.Advance(500);
    EXPECT_TRUE(Connected());
}

TEST_F(UserClientSlowTest, ThrowingConnectFailedStopsTheSession)
{
    Serve();
    // Five refusals and three retries would give several failures, but the throwing callback ends
    // the session after the first.
    m_servers->Login().RefuseConnections(5);
    m_callbacks.answerConnectFailed = [](bool&, std::uint32_t&) { throw std::runtime_error("no"); };
    auto parameters = Parameters();
    parameters.maxReconnectRetries = 3;
    Start(parameters);
    ASSERT_TRUE(m_callbacks.Wait("OnConnectFailed"));
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(m_trace.Contains("OnConnectFailed() throws, stop to reconnect"));
    EXPECT_EQ(m_callbacks.Count("OnConnectFailed"), 1u);
}

// The base drops the connection before it is ready: the session waits the
// delay and asks the same login connection for a new transfer.
TEST_F(UserClientSlowTest, BaseDroppedBeforeReadyIsReachedThroughANewTransfer)
{
    Serve();
    m_servers->Base().RefuseConnections(1);
    auto parameters = Parameters();
    parameters.maxReconnectRetries = 1;
    parameters.reconnectDelay = 300;
    Start(parameters);
    const auto failed = m_callbacks.Wait("OnConnectFailed");
    ASSERT_TRUE(failed) << m_trace.All();
    EXPECT_TRUE(failed->retry);
    EXPECT_TRUE(m_trace.Contains("Connect to Base failed"));
    // The wait starts only after the callback has returned, so the clock is advanced after a
    // real-time step.
    LetItStep(); // the wait starts when the callback has returned
    m_clock.Advance(300);
    ASSERT_TRUE(Connected()) << m_trace.All();
    std::size_t requests = 0;
    for (const PlatformFrame& frame : m_servers->Login().Frames())
        requests += frame.type == 17;
    // The session asks for a second transfer on the same login connection instead of reconnecting
    // to the login server.
    EXPECT_EQ(requests, 2u);
    EXPECT_EQ(m_servers->Login().ConnectionCount(), 1u);
}

TEST_F(UserClientSlowTest, ThrowingOnConnectedDisconnectsWithItsOwnReason)
{
    Serve();
    m_callbacks.onConnected = [] { throw std::runtime_error("application failed"); };
    Start();
    const auto disconnected = m_callbacks.Wait("OnDisconneted");
    ASSERT_TRUE(disconnected);
    // A throwing OnConnected gets its own disconnect reason, and the session still logs out.
    EXPECT_EQ(m_client->GetDisconnectReason(), Vl2::DISCONNECT_REASON_CALLBACK_FAILED);
    EXPECT_TRUE(m_servers->Base().WaitForFrame(21, 1s)); // logged out
    EXPECT_TRUE(m_trace.Contains("OnConnected() throws, go to disconnect"));
}

TEST_F(UserClientSlowTest, NetworkQualityFollowsTheKeepAliveDrift)
{
    Serve();
    m_client = Vl2::IUserClient::Create(&m_callbacks, false, m_clock.Clock());
    // Before any base connection the quality reads 2.
    EXPECT_EQ(m_client->GetNetworkQuality(), 2u); // no base connection yet
    m_client->Connect(Parameters());
    ASSERT_TRUE(Connected());
    // drift: how much later than every 5000 ms the server's keep-alives come
    struct Step
    {
        std::int64_t drift;
        std::uint32_t quality;
    };
    // The k-th keep-alive arrives 5000·k + drift ms into the loop, and quality follows the latest
    // drift only: 69 gives 0, 70 to 119 give 1, 120 to 349 give 2, 350 to 699 give 3, and 700
    // gives 4. A negative drift reads 0.
    const Step steps[] = {{-1000, 0}, {70, 1}, {69, 0}, {119, 1}, {120, 2}, {350, 3}, {349, 2}, {700, 4}, {699, 3}};
    std::int64_t previous = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.drift);
        // Subtracting the previous drift sets each keep-alive relative to its own 5000 ms slot;
        // for example, going from -1000 to 70 advances 6070 ms.
        m_clock.Advance(static_cast<std::uint64_t>(5000 + step.drift - previous));
        previous = step.drift;
        m_servers->Base().SendKeepAlive(1);
        EXPECT_TRUE(Eventually([&] { return m_client->GetNetworkQuality() == step.quality; }));
    }
}

// Destroying a session never outlasts its bound and never leaves a thread
// behind in freed memory (the sanitizers watch the latter).
TEST_F(UserClientSlowTest, DestroyWhileConnectingOrConnectedReturnsPromptly)
{
    struct Case
    {
        const char* name;
        bool connected;
    };
    for (const Case& c : {Case{"connecting", false}, Case{"connected", true}})
    {
        SCOPED_TRACE(c.name);
        m_callbacks.Reset();
        PlatformScript silentLogin;
        silentLogin.handshake.kind = TestSupport::PlatformHandshake::Kind::Silence;
        // In the connecting case the login server never answers the hello, so the destroy hits a
        // session stuck early in the connect.
        Serve({}, {}, c.connected ? PlatformScript{} : silentLogin);
        Start();
        if (c.connected)
            ASSERT_TRUE(Connected());
        else
            ASSERT_TRUE(m_servers->Login().WaitForFrame(1, 5s));
        const auto before = std::chrono::steady_clock::now();
        m_client.reset();
        // The reset alone must take less than 2 s of real time.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
        if (c.connected)
            EXPECT_TRUE(m_servers->Base().WaitForFrame(21, 1s));
        else
            EXPECT_TRUE(m_servers->Login().WaitForClientEnd(1, 1s));
    }
}

// Sessions destroyed at every moment of a connect that takes many steps (the
// base refuses fifteen connects before it takes one, as a busy base may): each
// destroy ends its session in whatever state it has reached, a session that
// became connected logs out and reports its end with reason 24, and the
// destroying thread never waits long. With callbacks the session owns, it
// does not wait at all. The longest wait is printed for the record.
TEST_F(UserClientSlowTest, DestroyAnywhereInTheConnectWindowEndsTheSessionPromptly)
{
    constexpr int Destroys = 60;
    constexpr std::size_t BaseRefusals = 15;
    Serve();
    auto parameters = Parameters();
    // Thirty retries are enough to outlast the 15 refusals, and the 1 ms delay runs on the real
    // clock because create passes no clock.
    parameters.maxReconnectRetries = 2 * BaseRefusals;
    parameters.reconnectDelay = 1;
    // A session on the real clock, with callbacks it may own.
    const auto create = [&](bool owned, const std::shared_ptr<Callbacks>& callbacks) {
        // The refusals are set again before each session, so every session meets the same 15
        // refused base connects.
        m_servers->Base().RefuseConnections(BaseRefusals);
        return owned ? Vl2::IUserClient::Create(std::shared_ptr<Vl2::IUserClientCallbacks>(callbacks), false)
                     : Vl2::IUserClient::Create(callbacks.get(), false);
    };

    // How long the connect takes when nothing ends it.
    auto probe = std::make_shared<Callbacks>();
    const auto probeStart = std::chrono::steady_clock::now();
    // The probe measures how long an undisturbed connect takes, and that length sets the spread of
    // destroy times below.
    auto probeClient = create(false, probe);
    probeClient->Connect(parameters);
    ASSERT_TRUE(probe->Wait("OnConnected", 20s)) << m_trace.All();
    const auto window = std::chrono::steady_clock::now() - probeStart;
    probeClient.reset();

    for (const bool owned : {false, true})
    {
        SCOPED_TRACE(owned ? "callbacks owned by the session" : "callbacks given");
        std::chrono::steady_clock::duration longest{};
        int connectedOnes = 0;
        for (int i = 0; i < Destroys; ++i)
        {
            SCOPED_TRACE(i);
            auto callbacks = std::make_shared<Callbacks>();
            auto client = create(owned, callbacks);
            std::atomic<std::uint32_t> reason{0};
            Vl2::IUserClient* const session = client.get();
            // the session is alive while it reports its end
            callbacks->onDisconnected = [&reason, session] { reason = session->GetDisconnectReason(); };
            client->Connect(parameters);
            // Destroys are spread from immediately to 1.25 times the connect window; for example,
            // i = 30 sleeps 0.625 of the window.
            std::this_thread::sleep_for(window * 5 / 4 * i / Destroys);

            const auto start = std::chrono::steady_clock::now();
            client.reset();
            longest = std::max(longest, std::chrono::steady_clock::now() - start);

            // the session lets go of callbacks it owns when its threads end
            ASSERT_TRUE(Eventually([&] { return callbacks.use_count() == 1; }));
            if (callbacks->Count("OnConnected") == 0)
                continue;
            ++connectedOnes;
            EXPECT_TRUE(callbacks->Wait("OnDisconneted", 1s));
            // Every session that reached connected reports its end with the user reason.
            EXPECT_EQ(reason, Vl2::DISCONNECT_REASON_USER);
        }
        const auto longestMs = std::chrono::duration_cast<std::chrono::microseconds>(longest).count() / 1000.0;
        std::printf("[ destroys ] %s: longest wait %.3f ms over %d destroys in a %lld ms connect window, %d of them "
                    "connected\n",
            owned ? "owned callbacks" : "given callbacks", longestMs, Destroys,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(window).count()),
            connectedOnes);
        // No single destroy may block the destroying thread for 1 s or more, whichever way the
        // callbacks are held.
        EXPECT_LT(longest, 1s);
    }
    EXPECT_FALSE(m_trace.Contains("timeout"));
}

TEST_F(UserClientSlowTest, LastReferenceDroppedInsideACallbackStopsOnAnotherThread)
{
    Serve();
    std::promise<void> released;
    m_callbacks.onDisconnected = [&] {
        // The last reference is dropped on the worker thread, inside the session's own callback.
        m_client.reset(); // on the worker thread
        released.set_value();
    };
    Start();
    ASSERT_TRUE(Connected());
    std::weak_ptr<Vl2::IUserClient> watched = m_client;
    m_client->Disconnect();
    ASSERT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    // The session object is gone as soon as the last reference drops, even though the thread that
    // dropped it is one of its own.
    EXPECT_TRUE(watched.expired());
    // the deferred stop joins the worker thread that dropped the reference
    LetItStep();
    // The stop runs on another thread and joins the worker, and the trace holds no timeout from
    // that join.
    EXPECT_FALSE(m_trace.Contains("timeout"));
}

// The end of the application's run: every session stops however it is held
// or dropped, a connected one logging out, and the call returns once their
// threads, and those stopping dropped sessions, have ended.
TEST_F(UserClientSlowTest, StopAllSessionsEndsEverySessionHoweverItIsHeld)
{
    Serve();
    PlatformScript silentLogin;
    silentLogin.handshake.kind = TestSupport::PlatformHandshake::Kind::Silence;
    // A second set of servers whose login server never answers the hello, for the session left in
    // the connecting state.
    FakePlatformSession silentServers({}, {}, silentLogin);

    Start(); // connected, held
    ASSERT_TRUE(Connected());
    auto owned = std::make_shared<Callbacks>(); // connected, then dropped: stopped on the SDK's thread
    auto dropped = Vl2::IUserClient::Create(std::shared_ptr<Vl2::IUserClientCallbacks>(owned), false, m_clock.Clock());
    dropped->Connect(Parameters());
    ASSERT_TRUE(owned->Wait("OnConnected"));
    auto connectingCallbacks = std::make_shared<Callbacks>(); // connecting, held
    auto connecting = Vl2::IUserClient::Create(
        std::shared_ptr<Vl2::IUserClientCallbacks>(connectingCallbacks), false, m_clock.Clock());
    auto silent = Parameters();
    silent.loginEndpoint = Orrin::IpEndpoint(Orrin::IpAddress("127.0.0.1"), silentServers.Login().Port());
    connecting->Connect(silent);
    ASSERT_TRUE(silentServers.Login().WaitForFrame(1, 5s));
    Callbacks idleCallbacks; // never connected, held
    auto idle = Vl2::IUserClient::Create(&idleCallbacks, false, m_clock.Clock());
    // Dropping the connected session that owns its callbacks leaves it to be stopped on a thread
    // of the library.
    dropped.reset();

    // Returns only after every session's threads, and those stopping dropped sessions, have ended,
    // so the checks below need no waiting.
    Vl2::IUserClient::StopAllSessions();
    EXPECT_TRUE(m_client->IsStopped());
    EXPECT_EQ(Vl2::DISCONNECT_REASON_USER, m_client->GetDisconnectReason());
    // The end is reported exactly once, before the threads stop.
    EXPECT_EQ(1u, m_callbacks.Count("OnDisconneted")) << "the end is reported before the threads stop";
    EXPECT_EQ(1u, owned->Count("OnDisconneted"));
    // The dropped session released its owned callbacks, leaving the test's reference as the only
    // one.
    EXPECT_EQ(1, owned.use_count()) << "the dropped session has gone with the thread that stopped it";
    // Both connected sessions, held and dropped, sent a logout to the base.
    EXPECT_TRUE(m_servers->Base().WaitForFrameCount(21, 2, 5s)) << "both connected sessions logged out";
    EXPECT_TRUE(connecting->IsStopped());
    EXPECT_TRUE(silentServers.Login().WaitForClientEnd(1, 5s));
    // The connecting session is stopped with no callback.
    EXPECT_TRUE(connectingCallbacks->Names().empty());
    // After the stop no session thread may start, so a new connect throws.
    EXPECT_THROW(idle->Connect(Parameters()), Orrin::Exception) << "no thread starts after the stop";
    EXPECT_TRUE(m_trace.Contains("The session has been stopped"));

    // Nothing is left to wait for: no thread starts to stop a session again,
    // and the last reference of one that owns its callbacks releases them.
    m_client.reset();
    connecting.reset();
    idle.reset();
    // Resetting the last references starts no new thread, and the owned callbacks are released.
    EXPECT_EQ(1, connectingCallbacks.use_count());
    EXPECT_FALSE(m_trace.Contains("timeout"));
}

TEST_F(UserClientSlowTest, MisuseIsRefused)
{
    EXPECT_THROW(Vl2::IUserClient::Create(nullptr), Orrin::Exception);

    m_client = Vl2::IUserClient::Create(&m_callbacks, false, m_clock.Clock());
    // A disconnect before any connect is traced and ignored: the session stays idle with the
    // never-connected reason.
    m_client->Disconnect();
    EXPECT_TRUE(m_trace.Contains("Not connected yet"));
    EXPECT_TRUE(m_client->IsIdle());
    EXPECT_EQ(m_client->GetDisconnectReason(), Vl2::DISCONNECT_REASON_NEVER_CONNECTED);

    auto nameless = Parameters();
    nameless.userName.clear();
    // An empty user name is refused before anything starts.
    EXPECT_THROW(m_client->Connect(nameless), Orrin::Exception);
    EXPECT_TRUE(m_trace.Contains("user name can't be empty"));

    // This connect is accepted even though it will fail; a second connect on the same session is
    // refused as an invalid operation.
    m_client->Connect(Parameters()); // nothing listens on port 1
    try
    {
        m_client->Connect(Parameters());
        ADD_FAILURE() << "a second connect was taken";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("Invalid operation"), std::string::npos);
    }
}
}
