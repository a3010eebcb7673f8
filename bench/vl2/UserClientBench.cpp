// The session's own costs on loopback: from Connect to OnConnected through the
// fake login and base servers, and one request's round trip through a
// connected user client. Compare the login with
// BM_LoginThroughBareTransceivers, the same exchanges through the session's
// transceivers stepped without pause on the benchmark's thread, and the round
// trip with BM_CommandRoundTripThroughFakeServer (bench_vl2_transport), the
// same trip through a bare transmitter: the differences are the session's
// threads and waits.

#include "TestSupport/FakePlatformServer.h"
#include "Vl2/BaseTransceiver.h"
#include "Vl2/LoginTransceiver.h"
#include "Vl2/UserClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
// Counts OnConnected and the deposit-value answers; the benchmark waits on it.
class Callbacks : public Vl2::IUserClientCallbacks
{
public:
    void OnConnectFailed(bool&, std::uint32_t&) override {}
    void OnAccessDenied() override {}
    void OnConnected() override { Count(m_connected); }
    void OnDisconneted() override {}
    void OnServiceEvent(const std::shared_ptr<Vl2::ServiceEvent>&) override {}
    void OnReceiveThemeList(const std::vector<Vl2::ThemeInfo>&) override {}
    void OnTapjoyState(bool) override {}
    void OnReceiveDepositValue(std::uint32_t) override { Count(m_answers); }

    // Waits until the counter passes the value; false after 10 s.
    bool WaitConnected(std::uint64_t before) { return WaitPast(m_connected, before); }
    bool WaitAnswer(std::uint64_t before) { return WaitPast(m_answers, before); }
    std::uint64_t Connected()
    {
        std::lock_guard lock(m_mutex);
        return m_connected;
    }
    std::uint64_t Answers()
    {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    void Count(std::uint64_t& counter)
    {
        {
            std::lock_guard lock(m_mutex);
            ++counter;
        }
        m_changed.notify_all();
    }
    bool WaitPast(const std::uint64_t& counter, std::uint64_t before)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return counter > before; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_connected = 0;
    std::uint64_t m_answers = 0;
};

TestSupport::BaseRole AnsweringBase()
{
    TestSupport::BaseRole base;
    base.onFrame = [](TestSupport::PlatformConnection& connection, const TestSupport::PlatformFrame& frame) {
        if (frame.type == 42)
            connection.Send(42, {0x39, 0x30, 0, 0});
    };
    return base;
}

Vl2::ConnectParameters Parameters(std::uint16_t loginPort)
{
    Vl2::ConnectParameters parameters;
    parameters.userName = "player";
    parameters.password = "secret";
    parameters.loginEndpoint = Orrin::IpEndpoint(Orrin::IpAddress("127.0.0.1"), loginPort);
    parameters.gameName = "Drovik";
    return parameters;
}

void BM_LoginToOnConnected(benchmark::State& state)
{
    TestSupport::FakePlatformSession servers({}, AnsweringBase());
    Callbacks callbacks;
    for (auto _ : state)
    {
        const std::uint64_t before = callbacks.Connected();
        const auto start = std::chrono::steady_clock::now();
        auto client = Vl2::IUserClient::Create(&callbacks);
        client->Connect(Parameters(servers.Login().Port()));
        if (!callbacks.WaitConnected(before))
        {
            state.SkipWithError("not connected");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        client->Disconnect();
    }
}
BENCHMARK(BM_LoginToOnConnected)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of the login: the exchanges of the session's transceivers
// (login, transfer, base, registration), each stepped again at once.
class IgnoringHandler : public Vl2::IBaseCommandHandler
{
public:
    void OnCommand(std::uint8_t, const unsigned char*, std::uint16_t) override {}
    void OnReceiveDiagnosticCommand(const Vl2::DiagnosticInfo&) override {}
};

template <typename Condition>
bool StepUntil(Condition done, const std::function<void()>& step)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        step();
        std::this_thread::yield(); // the servers run on other threads
    }
    return true;
}

void BM_LoginThroughBareTransceivers(benchmark::State& state)
{
    TestSupport::FakePlatformSession servers({}, AnsweringBase());
    const Vl2::ConnectParameters parameters = Parameters(servers.Login().Port());
    IgnoringHandler handler;
    for (auto _ : state)
    {
        Vl2::LoginTransceiver login;
        login.Connect(parameters);
        const auto stepLogin = [&] { login.MainProcess(); };
        if (!StepUntil([&] { return login.GetConnectState() == Vl2::LoginTransceiver::CS_CONNECTED; }, stepLogin))
        {
            state.SkipWithError("login not connected");
            return;
        }
        login.RequestTransfer(parameters.gameName);
        if (!StepUntil([&] { return login.IsTransferPermitted(); }, stepLogin))
        {
            state.SkipWithError("no transfer");
            return;
        }
        Vl2::BaseTransceiver base(&handler);
        base.Connect(login.GetBaseConnectParameters());
        const auto stepBoth = [&] {
            login.MainProcess();
            base.MainProcess();
        };
        if (!StepUntil([&] { return base.GetBaseState() == Vl2::BaseTransceiver::S_CONNECTED; }, stepBoth))
        {
            state.SkipWithError("base not connected");
            return;
        }
        Vl2::Command registration(22);
        registration.WriteString(parameters.gameName);
        registration.Write(parameters.gameIdentity.gameId);
        registration.Write(static_cast<std::uint16_t>(parameters.gameIdentity.identityWord));
        registration.Write(parameters.gameIdentity.identityByte);
        base.SendCommand(registration);
        if (!StepUntil(
                [&] {
                    return base.IsRegistered() && login.GetTransferState() == Vl2::LoginTransceiver::TS_COMPLETED &&
                           login.GetConnectState() == Vl2::LoginTransceiver::CS_DISCONNECTED;
                },
                stepBoth))
        {
            state.SkipWithError("not registered");
            return;
        }
        state.PauseTiming();
        base.Disconnect();
        StepUntil([&] { return base.GetState() == VlLegacy::TS_IDLE; }, stepBoth);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoginThroughBareTransceivers)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UserClientRequestRoundTrip(benchmark::State& state)
{
    TestSupport::FakePlatformSession servers({}, AnsweringBase());
    Callbacks callbacks;
    auto client = Vl2::IUserClient::Create(&callbacks);
    client->Connect(Parameters(servers.Login().Port()));
    if (!callbacks.WaitConnected(0))
    {
        state.SkipWithError("not connected");
        return;
    }
    for (auto _ : state)
    {
        const std::uint64_t before = callbacks.Answers();
        client->RequestDepositValue();
        if (!callbacks.WaitAnswer(before))
        {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    client->Disconnect();
}
BENCHMARK(BM_UserClientRequestRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
