// The session's own costs on loopback: from Connect to OnConnected through the
// fake login and base servers, and one request's round trip through a
// connected user client. Compare the round trip with
// BM_CommandRoundTripThroughFakeServer (bench_vl2_transport), the same trip
// through a bare transmitter: the difference is the session's polling.

#include "TestSupport/FakePlatformServer.h"
#include "Vl2/UserClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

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
