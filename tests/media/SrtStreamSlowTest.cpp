// End to end: the `ffmpeg` command serves SRT streams on loopback.
#include "SrtStreamFakeDecoder.h"

#include <SrtStream/SrtStreamDecodeThreads.h>
#include <SrtStream/SrtStreamPlayer.h>
#include <SrtStream/SrtStreamProbe.h>

#include <TestSupport/SrtStreamServer.h>

#include <Orrin/TickCount.h>
#include <audio/WaveOut.h>
#include <cocos2d/Director.h>
#include <cocos2d/Ref.h>
#include <cocos2d/Scheduler.h>
#include <cocos2d/Texture2D.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>

using Selvane::SrtStreamPlayer;
using SrtStreamTest::WaitFor;
using TestSupport::SrtStreamServer;

namespace
{
class SrtStreamSlowTest : public testing::Test
{
protected:
    SrtStreamSlowTest()
    {
        audio::SetSink(sink);
        player = SrtStreamPlayer::create();
        player->retain();
        cocos2d::AutoreleasePool::getInstance()->clear();
    }

    ~SrtStreamSlowTest() override
    {
        player->Destroy();
        player->release();
        EXPECT_TRUE(Selvane::StopDecodeThreads(std::chrono::seconds(5)));
        cocos2d::AutoreleasePool::getInstance()->clear();
        audio::SetSink(nullptr);
    }

    // Runs the player's frames in real time until the condition holds.
    bool PlayUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(8))
    {
        auto last = std::chrono::steady_clock::now();
        return WaitFor(
            [&] {
                auto now = std::chrono::steady_clock::now();
                player->Update(std::chrono::duration<float>(now - last).count());
                last = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return done();
            },
            limit);
    }

    // Probes the address and runs frames until the answer comes. The answer
    // is shared with the callback, which a later test's frames may still run
    // when this one gave up waiting.
    static std::optional<Selvane::SrtStreamProbeResult> ProbeAndWait(const std::string& url, int timeoutMs)
    {
        auto answer = std::make_shared<std::optional<Selvane::SrtStreamProbeResult>>();
        Selvane::SrtStreamProbe::GetInstance().Probe(
            url, timeoutMs, [answer](const Selvane::SrtStreamProbeResult& result) { *answer = result; });
        WaitFor(
            [&] {
                cocos2d::Director::getInstance()->getScheduler()->update(0.01f);
                return answer->has_value();
            },
            std::chrono::seconds(20));
        return *answer;
    }

    // After the peer stopped sending, waits until the decoder has worked
    // through what was on its way: its reads then block, and no picture comes
    // for half a second.
    static bool ReadsBlock(const Selvane::SrtStreamDecodeSession& session)
    {
        int decoded = session.decodedFrames;
        auto lastPicture = std::chrono::steady_clock::now();
        return WaitFor(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (session.decodedFrames != decoded)
                {
                    decoded = session.decodedFrames;
                    lastPicture = now;
                }
                return now - lastPicture >= std::chrono::milliseconds(500);
            },
            std::chrono::seconds(20));
    }

    std::shared_ptr<audio::CaptureSink> sink = std::make_shared<audio::CaptureSink>();
    SrtStreamPlayer* player = nullptr;
};

// The tone's frequency from the zero crossings of the left channel.
double ToneFrequency(const std::vector<std::int16_t>& stereo, int sampleRate)
{
    int crossings = 0;
    std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 1; i < frames; ++i)
        if ((stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0))
            ++crossings;
    return crossings / 2.0 / (static_cast<double>(frames) / sampleRate);
}

TEST_F(SrtStreamSlowTest, PicturesReachTheTextureAndSoundTheDevice)
{
    SrtStreamServer server;
    ASSERT_TRUE(server.Start());
    player->Open(server.Url());
    ASSERT_TRUE(PlayUntil([&] { return player->GetRenderedFrames() >= 10 && sink->Samples().size() >= 48000; }))
        << player->GetLastError();

    cocos2d::Texture2D* texture = player->GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getPixelsWide(), 320);
    EXPECT_EQ(texture->getPixelsHigh(), 240);
    const std::vector<std::uint8_t>& pixels = texture->getPixels();
    ASSERT_EQ(pixels.size(), 320u * 240 * 4);
    std::set<std::uint32_t> colours;
    bool opaque = true;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
    {
        opaque = opaque && pixels[i + 3] == 255;
        colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
    }
    EXPECT_TRUE(opaque);
    EXPECT_GT(colours.size(), 8u); // the test picture's bars, not a blank

    ASSERT_FALSE(sink->Openings().empty());
    EXPECT_EQ(sink->Openings().back().sampleRate, 48000);
    EXPECT_EQ(sink->Openings().back().channels, 2);
    EXPECT_NEAR(ToneFrequency(sink->Samples(), 48000), 440.0, 10.0);
    EXPECT_TRUE(player->IsPlaying());
}

TEST_F(SrtStreamSlowTest, AFiniteStreamEndsAndReconnectionResumesAgainstANewServer)
{
    TestSupport::SrtStreamSource source;
    source.seconds = 1.5;
    SrtStreamServer first(source);
    ASSERT_TRUE(first.Start());
    player->SetConnectTimeoutMs(1000);
    player->SetAutoReconnect(true, 0.2f, 0);
    player->Open(first.Url());
    ASSERT_TRUE(PlayUntil([&] { return player->GetRenderedFrames() > 0; })) << player->GetLastError();
    auto firstSession = player->GetSession();
    ASSERT_TRUE(PlayUntil([&] { return !player->IsPlaying(); })) << "the stream should end";
    EXPECT_FALSE(player->GetLastError().empty());
    ASSERT_TRUE(first.WaitForExit(std::chrono::seconds(3)));

    SrtStreamServer second(source, first.Port());
    ASSERT_TRUE(second.Start());
    EXPECT_TRUE(PlayUntil([&] { return player->GetSession() != firstSession && player->GetRenderedFrames() > 0; }))
        << player->GetLastError();
}

TEST_F(SrtStreamSlowTest, WithoutAServerTwoAttemptsAreMadeAndThenItGivesUp)
{
    int port = SrtStreamServer::FreeUdpPort();
    player->SetConnectTimeoutMs(1000);
    player->SetAutoReconnect(true, 0.1f, 2);
    player->Open("srt://127.0.0.1:" + std::to_string(port));
    auto scheduled = [&] {
        return cocos2d::Director::getInstance()->getScheduler()->isScheduled(
            CC_SCHEDULE_SELECTOR(SrtStreamPlayer::Update), player);
    };
    EXPECT_TRUE(PlayUntil([&] { return !scheduled(); }, std::chrono::seconds(10)));
    EXPECT_EQ(player->GetReconnectAttempts(), 2);
    EXPECT_EQ(player->GetLastError(), "max reconnect attempts reached");
}

// That Close does not wait for the decoder is shown on the fake decoder
// (SrtStreamPlayerTest); here a real read blocked in FFmpeg ends after it.
TEST_F(SrtStreamSlowTest, CloseWhileAReadIsBlockedEndsTheThreadWithoutAReport)
{
    TestSupport::SrtStreamSource source;
    source.seconds = 20;
    SrtStreamServer server(source);
    ASSERT_TRUE(server.Start());
    player->Open(server.Url());
    ASSERT_TRUE(PlayUntil([&] { return player->GetRenderedFrames() > 0; })) << player->GetLastError();
    server.Suspend();
    auto session = player->GetSession();
    ASSERT_TRUE(ReadsBlock(*session));

    player->Close(false);
    EXPECT_TRUE(WaitFor([&] { return session->finished.load(); }, std::chrono::seconds(10)));
    std::string status;
    EXPECT_FALSE(session->TakeStatus(status)) << "no report after the stop: " << status;
    server.Continue();
}

TEST_F(SrtStreamSlowTest, ABlockedReadEndsSixSecondsAfterTheLastPictureOnTheClock)
{
    TestSupport::SrtStreamSource source;
    source.seconds = 20;
    SrtStreamServer server(source);
    ASSERT_TRUE(server.Start());
    player->SetAutoReconnect(false, 0, 0);
    player->Open(server.Url());
    ASSERT_TRUE(PlayUntil([&] { return player->GetRenderedFrames() > 0; })) << player->GetLastError();
    server.Suspend();
    auto session = player->GetSession();
    ASSERT_TRUE(ReadsBlock(*session));
    player->Update(0.01f); // takes the last picture that came
    EXPECT_FALSE(session->finished);
    Orrin::TickCountManager::Instance().Advance(6000);
    EXPECT_TRUE(WaitFor([&] { return session->finished.load(); }, std::chrono::seconds(10)));
    player->Update(0.01f);
    EXPECT_EQ(player->GetLastError(), "stream stalled (no video frames)");
    server.Continue();
}

TEST_F(SrtStreamSlowTest, TheProbeReportsTheStreamsParameters)
{
    SrtStreamServer server;
    ASSERT_TRUE(server.Start());
    auto answer = ProbeAndWait(server.Url(), 5000);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success) << answer->error;
    EXPECT_EQ(answer->error, "");
    EXPECT_TRUE(answer->hasVideo);
    EXPECT_TRUE(answer->hasAudio);
    EXPECT_EQ(answer->width, 320);
    EXPECT_EQ(answer->height, 240);
    EXPECT_DOUBLE_EQ(answer->fps, 25.0);
    EXPECT_EQ(answer->videoCodec, "mpeg2video");
    EXPECT_EQ(answer->sampleRate, 48000);
    EXPECT_EQ(answer->channels, 2);
    EXPECT_EQ(answer->audioCodec, "mp2");
}

// A stream whose first picture comes long after its sound: the address
// answers, but what it carries cannot be told within the probe's time. It is
// reachable, as a player finds it, so the probe answers success with both
// kinds assumed and no details.
TEST_F(SrtStreamSlowTest, AStreamWhosePictureComesLateIsReachableWithoutDetails)
{
    TestSupport::SrtStreamSource late;
    late.videoDelaySeconds = 12;
    late.seconds = 14;
    late.file = testing::TempDir() + "/late-picture-" + std::to_string(getpid()) + ".ts";
    ASSERT_TRUE(SrtStreamServer::EncodeFile(late, late.file));
    SrtStreamServer server(late);
    ASSERT_TRUE(server.Start());
    auto answer = ProbeAndWait(server.Url(), 6000);
    std::filesystem::remove(late.file);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success) << answer->error;
    EXPECT_EQ(answer->error, "");
    EXPECT_TRUE(answer->hasVideo);
    EXPECT_TRUE(answer->hasAudio);
    EXPECT_EQ(answer->width, 0);
    EXPECT_EQ(answer->height, 0);
    EXPECT_EQ(answer->fps, 0);
    EXPECT_EQ(answer->videoCodec, "");
    EXPECT_EQ(answer->sampleRate, 0);
    EXPECT_EQ(answer->channels, 0);
    EXPECT_EQ(answer->audioCodec, "");
}

// The time-outs of the probe and the player against an address where nothing
// answers, on the real clock: the SRT connect itself keeps to them.
class SrtStreamTimeOutSlowTest : public SrtStreamSlowTest
{
protected:
    using Clock = std::chrono::steady_clock;

    // The first connect of a process starts the SRT library, which takes its
    // time under a sanitizer; the timings are of the connects after it.
    SrtStreamTimeOutSlowTest() { Selvane::SrtStreamProbe::ProbeStream(dead, 100); }

    // A probe whose answer is kept with the time it took and its place among
    // the answers.
    struct Pending
    {
        Clock::time_point start = Clock::now();
        std::optional<Selvane::SrtStreamProbeResult> result;
        Clock::duration took{};
        int answeredAs = 0;
    };

    void Probe(Pending& pending, const std::string& url, int timeoutMs)
    {
        pending.start = Clock::now();
        Selvane::SrtStreamProbe::GetInstance().Probe(
            url, timeoutMs, [this, &pending](const Selvane::SrtStreamProbeResult& r) {
                pending.took = Clock::now() - pending.start;
                pending.result = r;
                pending.answeredAs = ++m_answers;
            });
    }

    // Runs frames, as the main thread does, until every probe has its answer.
    bool FramesUntilAnswered(const std::vector<Pending*>& probes)
    {
        return WaitFor(
            [&] {
                cocos2d::Director::getInstance()->getScheduler()->update(0.001f);
                return std::all_of(probes.begin(), probes.end(), [](Pending* p) { return p->result.has_value(); });
            },
            std::chrono::seconds(30));
    }

    static double Seconds(Clock::duration took) { return std::chrono::duration<double>(took).count(); }

    std::string dead = "srt://127.0.0.1:" + std::to_string(SrtStreamServer::FreeUdpPort());

private:
    int m_answers = 0;
};

TEST_F(SrtStreamTimeOutSlowTest, ProbesRunSideBySideEachAgainstItsOwnTimeOut)
{
    auto& probe = Selvane::SrtStreamProbe::GetInstance();
    Pending slow;
    Pending quick;
    Pending skipped;
    Probe(slow, dead, 5000);
    Probe(quick, dead, 1000);
    probe.SetSkipFfmpegProbe(true);
    Probe(skipped, dead, 5000);
    probe.SetSkipFfmpegProbe(false);
    ASSERT_TRUE(FramesUntilAnswered({&slow, &quick, &skipped}));

    EXPECT_TRUE(skipped.result->success);
    EXPECT_EQ(skipped.answeredAs, 1) << "it waited behind the connects";

    // Each connect ends at its own time-out: never before it, and the quick
    // one long before the other's.
    EXPECT_FALSE(quick.result->success);
    EXPECT_EQ(quick.result->error, "probe timeout after 1000ms during connect");
    EXPECT_EQ(quick.answeredAs, 2);
    EXPECT_GE(Seconds(quick.took), 1.0);
    EXPECT_LT(Seconds(quick.took), 4.0);

    EXPECT_FALSE(slow.result->success);
    EXPECT_EQ(slow.result->error, "probe timeout after 5000ms during connect");
    EXPECT_GE(Seconds(slow.took), 5.0);
    EXPECT_LT(Seconds(slow.took), 15.0) << "not the default of 20 s";
    std::printf("probe connect time-outs: 1000 ms -> %.3f s, 5000 ms -> %.3f s; skip flag answered in %.3f s\n",
        Seconds(quick.took), Seconds(slow.took), Seconds(skipped.took));
}

TEST_F(SrtStreamTimeOutSlowTest, AtMostThreeProbesRunAtOnceAndTheRestWaitTheirTurn)
{
    // The first three wait three seconds, the fourth two. Three at once: the
    // fourth starts when one of the others ends and answers last. Four at
    // once, it would answer first; two at once, before the third, which
    // would start as late and wait longer.
    std::vector<Pending> probes(4);
    for (int i = 0; i < 4; ++i)
        Probe(probes[i], dead, i < 3 ? 3000 : 2000);
    std::vector<Pending*> all;
    for (Pending& pending : probes)
        all.push_back(&pending);
    ASSERT_TRUE(FramesUntilAnswered(all));
    EXPECT_EQ(probes[3].answeredAs, 4) << "the fourth starts when one of the first three ends";
    EXPECT_GE(Seconds(probes[3].took), 5.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(probes[i].result->error,
            "probe timeout after " + std::to_string(i < 3 ? 3000 : 2000) + "ms during connect")
            << i;
}

TEST_F(SrtStreamTimeOutSlowTest, ThePlayersConnectTimeOutEndsTheSrtConnect)
{
    player->SetConnectTimeoutMs(5000);
    player->SetAutoReconnect(false, 0, 0);
    auto start = Clock::now();
    player->Open(dead);
    ASSERT_TRUE(PlayUntil([&] { return !player->GetLastError().empty(); }, std::chrono::seconds(30)));
    auto took = Clock::now() - start;
    EXPECT_EQ(player->GetLastError(), "avformat_open_input failed: Connection timed out");
    // Not the SRT library's own 3 s, and well short of twice the setting.
    EXPECT_GE(Seconds(took), 4.5);
    EXPECT_LT(Seconds(took), 10.0);
    std::printf("player connect time-out: 5000 ms -> %.3f s\n", Seconds(took));
}
}
