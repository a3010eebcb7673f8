// The session's own costs on loopback: from Connect to OnConnected through the
// fake login and base servers, and one request's round trip through a
// connected user client. Compare the login with
// BM_LoginThroughBareTransceivers, the same exchanges through the session's
// transceivers stepped without pause on the benchmark's thread, and the round
// trip with BM_CommandRoundTripThroughFakeServer (bench_vl2_transport), the
// same trip through a bare transmitter: the differences are the session's
// threads and waits.
//
// And what a base server that sends what it likes costs a session: a theme
// list that never ends (1000 full frames, 2.56 MB, of one serial, none marked
// last), a flood of ranking commands nobody takes and of unasked store
// answers. Each runs in a child process; the figures are the child's peak
// resident memory above that of a child that connects and gets nothing, its
// resident memory when the flood has passed, and the pooled chunks it holds
// then.

#include "Orrin/SharedBuffer.h"
#include "TestSupport/FakePlatformServer.h"
#include "TestSupport/WireBuilder.h"
#include "Vl2/AppStoreModel.h"
#include "Vl2/BaseTransceiver.h"
#include "Vl2/GameClient.h"
#include "Vl2/LoginTransceiver.h"
#include "Vl2/RankingModel.h"
#include "Vl2/UserClient.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Counts OnConnected, the deposit-value answers and the career-stats answers
// (on the worker, after every command posted before them); the benchmark
// waits on it.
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
    void OnReplyCareerStats(const std::string&, std::uint32_t, const std::vector<unsigned char>&) override
    {
        Count(m_workerAnswers);
    }

    // Waits until the counter passes the value; false after 10 s.
    bool WaitConnected(std::uint64_t before) { return WaitPast(m_connected, before); }
    bool WaitAnswer(std::uint64_t before) { return WaitPast(m_answers, before); }
    bool WaitWorkerAnswer() { return WaitPast(m_workerAnswers, 0); }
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
    std::uint64_t m_workerAnswers = 0;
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

class GameCallbacks : public Vl2::IGameClientCallbacks
{
public:
    void OnJoined() override {}
    void OnJoinFailed() override {}
    void OnLeft() override {}
    void OnCurrencyExchange(const Vl2::ExchangeReply&) override {}
    void OnCommand(const Vl2::Command&) override {}
};

// One full frame of the theme list: 102 themes of 25 bytes, one of them with
// a name of 3 bytes, after the 7-byte header: 2560 bytes.
TestSupport::OutgoingFrame EndlessThemePiece()
{
    std::vector<TestSupport::BaseTheme> themes(102);
    themes[0].themeName = "abc";
    return TestSupport::SessionFrames::ThemeListPiece(1, false, themes);
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    return 0;
}

enum Flood
{
    NOTHING,
    THEME_LIST,
    RANKING_COMMANDS,
    STORE_ANSWERS,
};

// The child's life: connect, take the flood, make sure all of it was handled
// (a career-stats answer reaches the worker after it), report through the
// pipe.
void RunChild(Flood flood, int report)
{
    TestSupport::BaseRole base;
    base.games.themes = {{"EastWind", u"East", 123456, 2, 0}};
    base.games.serviceStates = {{5, 1}};
    TestSupport::FakePlatformSession servers({}, base);
    Callbacks callbacks;
    GameCallbacks gameCallbacks;
    auto client = Vl2::IUserClient::Create(&callbacks);
    client->Connect(Parameters(servers.Login().Port()));
    if (!callbacks.WaitConnected(0))
        _exit(2);
    std::shared_ptr<Vl2::IGameClient> game;
    std::shared_ptr<Vl2::RankingModel> ranking;
    std::shared_ptr<Vl2::AppStoreModel> store = client->GetAppStoreModel();
    if (flood == RANKING_COMMANDS)
    {
        game = client->CreateGameClient(&gameCallbacks);
        game->Join("EastWind", {});
        for (int i = 0; i < 3000 && !game->IsJoined(); ++i)
            std::this_thread::sleep_for(1ms);
        ranking = game->GetRankingModel();
    }
    const long before = ResidentKiB();
    const TestSupport::OutgoingFrame theme = EndlessThemePiece();
    // a ranking command of an unknown type (30) with 2040 content bytes, to
    // game index 2
    const std::vector<unsigned char> rankingContent(2040, 7);
    const TestSupport::OutgoingFrame rankingFrame = TestSupport::SessionFrames::Envelope(129, 2, 12,
        WireBuilder().U8(30).U16(static_cast<std::uint16_t>(rankingContent.size())).Bytes(rankingContent).Get());
    const TestSupport::OutgoingFrame storeFrame = TestSupport::SessionFrames::Envelope(
        160, 5, 96, WireBuilder().Text(R"({"result":1,"transactionId":")" + std::string(2000, 'T') + "\"}").Get());
    for (std::size_t i = 0; flood != NOTHING && i < 1000; ++i)
    {
        const TestSupport::OutgoingFrame& frame =
            flood == THEME_LIST ? theme : flood == RANKING_COMMANDS ? rankingFrame : storeFrame;
        servers.Base().Send(1, frame.type, frame.payload);
    }
    // career stats are answered on the worker, after the flood
    servers.Base().Send(1, 31, WireBuilder().Text("Drovik").U8(0).U16(0).Get());
    if (!callbacks.WaitWorkerAnswer())
        _exit(3);
    const long values[] = {ResidentKiB() - before,
        static_cast<long>(Orrin::SharedBufferChunkPool::Instance().GetAllocatedCount())};
    if (write(report, values, sizeof values) != sizeof values)
        _exit(4);
    _exit(0);
}

struct ChildFigures
{
    long peakKiB = 0;
    long residentAfterKiB = 0;
    long chunks = 0;
};

ChildFigures RunInChild(Flood flood)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        RunChild(flood, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    long values[2] = {0, 0};
    const bool reported = read(pipeEnds[0], values, sizeof values) == sizeof values;
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, -1, -1};
    return {usage.ru_maxrss, values[0], values[1]};
}

// Registered first: it forks, and the process has no other thread yet.
void BM_HostileBaseServer(benchmark::State& state)
{
    const auto flood = static_cast<Flood>(state.range(0));
    ChildFigures idle;
    ChildFigures flooded;
    for (auto _ : state)
    {
        idle = RunInChild(NOTHING);
        flooded = RunInChild(flood);
    }
    if (idle.peakKiB < 0 || flooded.peakKiB < 0)
    {
        state.SkipWithError("the child did not finish");
        return;
    }
    state.counters["peak_above_idle_KiB"] = static_cast<double>(flooded.peakKiB - idle.peakKiB);
    state.counters["resident_growth_after_KiB"] = static_cast<double>(flooded.residentAfterKiB);
    state.counters["pooled_chunks_after"] = static_cast<double>(flooded.chunks);
    state.SetLabel(flood == THEME_LIST ? "1000 theme-list frames, one serial, none last"
                   : flood == RANKING_COMMANDS ? "1000 unknown ranking commands"
                                               : "1000 unasked store answers");
}
BENCHMARK(BM_HostileBaseServer)
    ->Arg(THEME_LIST)
    ->Arg(RANKING_COMMANDS)
    ->Arg(STORE_ANSWERS)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
