// CPU time per second of stream: a 1280 x 720, 25 fps SRT stream (with a
// 48000 Hz stereo tone) served by ffmpeg on loopback, played by the stream
// player to RGBA pictures in its texture and sound into the (timed, null)
// audio device; against the ffmpeg command decoding the same stream to RGBA
// pictures and PCM into its null output, in the same run.

#include <SrtStream/SrtStreamDecodeThreads.h>
#include <SrtStream/SrtStreamPlayer.h>

#include <TestSupport/SrtStreamServer.h>

#include <cocos2d/Ref.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "os/Process.h"

namespace
{
constexpr double StreamSeconds = 4;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of a running process; negative once it is gone.
double ChildCpuSeconds(pid_t pid)
{
    std::ifstream input("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(input, text))
        return -1;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    if (field == "Z")
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

const std::string& StreamFile()
{
    static const std::string path = [] {
        std::string file =
            (std::filesystem::temp_directory_path() / ("srt-bench-" + std::to_string(getpid()) + ".ts")).string();
        TestSupport::SrtStreamSource source;
        source.width = 1280;
        source.height = 720;
        source.fps = 25;
        source.seconds = StreamSeconds;
        TestSupport::SrtStreamServer::EncodeFile(source, file);
        return file;
    }();
    static const struct RemoveAtExit
    {
        ~RemoveAtExit() { std::filesystem::remove(path); }
    } removeAtExit;
    return path;
}

TestSupport::SrtStreamSource Served()
{
    TestSupport::SrtStreamSource source;
    source.file = StreamFile();
    source.seconds = StreamSeconds + 1;
    return source;
}

// CPU seconds of this process while the player plays the stream to its end.
double PlayerCpu(int& rendered, int& decoded)
{
    TestSupport::SrtStreamServer server(Served());
    if (!server.Start())
        return -1;
    auto* player = Selvane::SrtStreamPlayer::create();
    player->retain();
    cocos2d::AutoreleasePool::getInstance()->clear();
    player->SetAutoReconnect(false, 0, 0);
    double before = ProcessCpuSeconds();
    player->Open(server.Url());
    auto last = std::chrono::steady_clock::now();
    auto deadline = last + std::chrono::duration<double>(StreamSeconds + 10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(16)); // a 60 Hz frame
        auto now = std::chrono::steady_clock::now();
        player->Update(std::chrono::duration<float>(now - last).count());
        last = now;
        if (player->GetRenderedFrames() > 0 && !player->IsPlaying())
            break;
    }
    rendered = player->GetRenderedFrames();
    decoded = player->GetDecodedFrames();
    player->Destroy();
    player->release();
    // The sprite made during playback was autoreleased; a frame loop would drain it.
    cocos2d::AutoreleasePool::getInstance()->clear();
    Selvane::StopDecodeThreads(std::chrono::seconds(5));
    return ProcessCpuSeconds() - before;
}

// CPU seconds of the ffmpeg command decoding the stream to RGBA and PCM.
double FfmpegCpu()
{
    TestSupport::SrtStreamServer server(Served());
    if (!server.Start())
        return -1;
    auto pid = os::StartProcess(TestSupport::SrtStreamServer::FfmpegPath(),
        {"-hide_banner", "-loglevel", "quiet", "-nostdin", "-i", server.Url(), "-c:v", "rawvideo", "-pix_fmt", "rgba",
            "-c:a", "pcm_s16le", "-f", "null", "-"});
    if (!pid)
        return -1;
    double cpu = 0;
    for (double now = 0; (now = ChildCpuSeconds(*pid)) >= 0;)
    {
        cpu = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cpu;
}

void BM_SrtStreamCpuPerStreamSecond(benchmark::State& state)
{
    double player = 0;
    double ffmpeg = 0;
    int rendered = 0;
    int decoded = 0;
    for (auto _ : state)
    {
        player = PlayerCpu(rendered, decoded);
        ffmpeg = FfmpegCpu();
    }
    if (player < 0 || ffmpeg <= 0)
    {
        state.SkipWithError("the ffmpeg server or command did not run");
        return;
    }
    state.counters["player_cpu_per_stream_s"] = player / StreamSeconds;
    state.counters["ffmpeg_cpu_per_stream_s"] = ffmpeg / StreamSeconds;
    state.counters["ratio"] = player / ffmpeg;
    state.counters["rendered_frames"] = rendered;
    state.counters["decoded_frames"] = decoded;
}
BENCHMARK(BM_SrtStreamCpuPerStreamSecond)->Iterations(1)->Unit(benchmark::kSecond);
}

BENCHMARK_MAIN();
