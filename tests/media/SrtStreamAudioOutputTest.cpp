/*
 * Tests SrtStreamAudioOutput against the audio test layer: every output plays into a shared
 * capture sink, and switches in audio::GetFaults make opening or writing fail or keep device
 * callbacks from returning. Each test opens outputs, queues sample ramps and checks the buffer
 * sizes the sink received, the samples still queued and the device and callback-state counts. The
 * fixture installs the sink before a test and clears the fault switches afterwards, so one test's
 * faults never reach the next.
 */
#include <SrtStream/SrtStreamAudioOutput.h>

#include <audio/WaveOut.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using Selvane::SrtStreamAudioOutput;

namespace
{
// Every output plays into a capture sink; the bounded waits of closing sleep
// only briefly, so a device that never drains costs no seconds.
class SrtStreamAudioOutputTest : public testing::Test
{
protected:
    // Installed before any output exists, so every Open in the test reaches this sink.
    SrtStreamAudioOutputTest() { audio::SetSink(sink); }

    // Unblocking callbacks and clearing the fault switches here lets devices left blocked by a
    // test drain before the sink is removed.
    ~SrtStreamAudioOutputTest() override
    {
        audio::GetFaults().openFails = false;
        audio::GetFaults().writeFails = false;
        audio::UnblockCallbacks();
        audio::SetSink(nullptr);
    }

    std::unique_ptr<SrtStreamAudioOutput> MakeOutput()
    {
        auto output = std::make_unique<SrtStreamAudioOutput>();
        // Counts each bounded wait and sleeps only 50 µs, so tests can check that a close did not
        // wait.
        output->SetSleep([this](std::chrono::milliseconds) {
            ++sleeps;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        return output;
    }

    // Samples counting up from the start value.
    static std::vector<std::int16_t> Ramp(std::size_t count, int start = 0)
    {
        std::vector<std::int16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<std::int16_t>((start + static_cast<int>(i)) % 30000);
        return samples;
    }

    std::shared_ptr<audio::CaptureSink> sink = std::make_shared<audio::CaptureSink>();
    int sleeps = 0;
};

struct Sizing
{
    int sampleRate;
    int channels;
    int bufferDurationMs;
    int maxQueueSeconds;
    int bytesPerBuffer;
    std::uint32_t maxQueuedSamples;
};

TEST_F(SrtStreamAudioOutputTest, BufferLengthAndQueueLimitFollowTheFormatAndSettings)
{
    // Bytes per buffer are rate × channels × 2 × ms / 1000: 44100 × 2 × 2 × 0.12 = 21168, 48000 ×
    // 2 × 2 × 0.12 = 23040 and 22050 × 2 × 0.033 = 1455.3, kept as 1455. The queue limit is
    // seconds × rate × channels.
    const Sizing cases[] = {
        {44100, 2, 120, 4, 21168, 4u * 44100 * 2}, {48000, 2, 120, 4, 23040, 4u * 48000 * 2},
        {8000, 1, 20, 4, 512, 4u * 8000},  // 320 computed bytes are below the 512-byte floor
        {8000, 2, 20, 1, 1024, 8000u * 2}, // the floor is 512 bytes per channel
        {192000, 2, 500, 30, 384000, 30u * 192000 * 2}, {22050, 1, 33, 2, 1455, 2u * 22050}, // truncated, not rounded
    };
    for (const Sizing& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " channels, " << c.bufferDurationMs
                                        << " ms");
        auto output = MakeOutput();
        output->Configure(8, c.bufferDurationMs, c.maxQueueSeconds);
        ASSERT_TRUE(output->Open(c.sampleRate, c.channels));
        EXPECT_EQ(output->BytesPerBuffer(), c.bytesPerBuffer);
        EXPECT_EQ(output->MaxQueuedSamples(), c.maxQueuedSamples);
        output->Close();
    }
}

TEST_F(SrtStreamAudioOutputTest, FormatsOutsideTheDeviceRangeFailWithoutOpeningADevice)
{
    // Open accepts 8000 to 192000 Hz and one or two channels; each case lies just outside that.
    const std::pair<int, int> cases[] = {{7999, 1}, {192001, 2}, {48000, 3}, {48000, 0}, {0, 1}};
    for (auto [rate, channels] : cases)
    {
        auto output = MakeOutput();
        EXPECT_FALSE(output->Open(rate, channels)) << rate << " Hz, " << channels << " channels";
        EXPECT_FALSE(output->IsOpen());
    }
    // No case reached the sink, so format checks come before any device is opened.
    EXPECT_TRUE(sink->Openings().empty());
}

TEST_F(SrtStreamAudioOutputTest, ConfigureClampsAndIsIgnoredWhileOpen)
{
    struct Case
    {
        int count, duration, seconds;
        int wantCount, wantDuration, wantSeconds;
    };
    // Buffer counts clamp to 2..16, durations to 20..500 ms and queue seconds to 1..30.
    const Case cases[] = {{1, 10, 100, 2, 20, 30}, {17, 501, 0, 16, 500, 1}, {4, 60, 10, 4, 60, 10}};
    for (const Case& c : cases)
    {
        auto output = MakeOutput();
        output->Configure(c.count, c.duration, c.seconds);
        EXPECT_EQ(output->BufferCount(), c.wantCount);
        EXPECT_EQ(output->BufferDurationMs(), c.wantDuration);
        EXPECT_EQ(output->MaxQueueSeconds(), c.wantSeconds);
    }
    auto output = MakeOutput();
    ASSERT_TRUE(output->Open(48000, 2));
    output->Configure(3, 200, 9);
    // 8, 120 and 4 are what the unconfigured output opened with, so Configure on an open output
    // changed nothing.
    EXPECT_EQ(output->BufferCount(), 8);
    EXPECT_EQ(output->BufferDurationMs(), 120);
    EXPECT_EQ(output->MaxQueueSeconds(), 4);
}

TEST_F(SrtStreamAudioOutputTest, OnlyWholeBuffersArePlayed)
{
    auto output = MakeOutput();
    // Defaults of 120 ms at 44100 Hz stereo give 21168 bytes, 10584 samples.
    ASSERT_TRUE(output->Open(44100, 2)); // 10584 samples a buffer
    auto first = Ramp(1000);
    output->Queue(first.data(), first.size());
    EXPECT_TRUE(sink->WriteSizes().empty());
    EXPECT_EQ(output->QueuedSamples(), 1000u);

    // 1000 + 9594 = 10594 samples: one whole buffer is written and the 10 left over stay queued.
    auto rest = Ramp(9584 + 10, 1000);
    output->Queue(rest.data(), rest.size());
    EXPECT_THAT(sink->WriteSizes(), testing::ElementsAre(21168u));
    EXPECT_EQ(output->QueuedSamples(), 10u);
    EXPECT_EQ(sink->Samples(), Ramp(10584));
}

TEST_F(SrtStreamAudioOutputTest, AQueueBeyondItsLimitKeepsTheNewestSound)
{
    auto output = MakeOutput();
    output->Configure(2, 500, 4);
    // 500 ms at 8000 Hz mono is 4000 samples a buffer; 4 seconds allow 32000 queued.
    ASSERT_TRUE(output->Open(8000, 1));       // buffers of 4000 samples, 32000 queued at most
    audio::GetFaults().callbacksBlock = true; // no buffer comes back, so two are written at most

    auto fiveSeconds = Ramp(40000);
    output->Queue(fiveSeconds.data(), fiveSeconds.size());
    std::vector<std::int16_t> written = sink->Samples();
    ASSERT_EQ(written.size(), 8000u);
    EXPECT_EQ(written.front(), 8000); // the first second went
    // 40000 queued is 8000 over the limit, so the oldest 8000 were dropped; two buffers (8000)
    // went to the device, leaving 24000.
    EXPECT_EQ(output->QueuedSamples(), 32000u - 8000u);
    audio::UnblockCallbacks();
}

TEST_F(SrtStreamAudioOutputTest, SoundQueuedWhilePausedIsDroppedAndResumePlaysWhatCameBefore)
{
    auto output = MakeOutput();
    ASSERT_TRUE(output->Open(44100, 2));
    auto before = Ramp(10000);
    output->Queue(before.data(), before.size());
    output->Pause();
    auto during = Ramp(20000, 10000);
    output->Queue(during.data(), during.size());
    // The 20000 samples queued while paused were discarded, not held.
    EXPECT_EQ(output->QueuedSamples(), 10000u);

    output->Resume();
    auto after = Ramp(584, 10000);
    // 10000 from before the pause plus 584 fill one 10584-sample buffer, and since the ramp
    // continues from 10000 the sink must hold an unbroken ramp.
    output->Queue(after.data(), after.size());
    EXPECT_EQ(sink->Samples(), Ramp(10584));
}

TEST_F(SrtStreamAudioOutputTest, AFailedWriteKeepsTheSoundForTheNextPump)
{
    auto output = MakeOutput();
    // 120 ms at 8000 Hz mono gives 960 samples, so one queue call fills exactly one buffer.
    ASSERT_TRUE(output->Open(8000, 1)); // 960-sample buffers
    audio::GetFaults().writeFails = true;
    auto samples = Ramp(960);
    output->Queue(samples.data(), samples.size());
    EXPECT_TRUE(sink->WriteSizes().empty());
    EXPECT_EQ(output->QueuedSamples(), 960u);

    audio::GetFaults().writeFails = false;
    // The retry writes the samples kept from the failed write, with nothing lost or doubled.
    output->Pump();
    EXPECT_EQ(sink->Samples(), samples);
}

TEST_F(SrtStreamAudioOutputTest, ADeviceThatCannotOpenLeavesTheOutputClosedAndItsStateFree)
{
    audio::GetFaults().openFails = true;
    auto output = MakeOutput();
    EXPECT_FALSE(output->Open(48000, 2));
    audio::GetFaults().openFails = false;
    // Every callback state is still free for 32 outputs.
    std::vector<std::unique_ptr<SrtStreamAudioOutput>> outputs;
    // If the failed open had kept a callback state, one of these opens would fail.
    for (int i = 0; i < Selvane::SrtStreamAudioCallbackStateCount; ++i)
    {
        outputs.push_back(MakeOutput());
        EXPECT_TRUE(outputs.back()->Open(8000, 1)) << i;
    }
}

TEST_F(SrtStreamAudioOutputTest, ThirtyThreeOutputsShareThirtyTwoCallbackStates)
{
    std::vector<std::unique_ptr<SrtStreamAudioOutput>> outputs;
    for (int i = 0; i < Selvane::SrtStreamAudioCallbackStateCount; ++i)
    {
        outputs.push_back(MakeOutput());
        ASSERT_TRUE(outputs.back()->Open(8000, 1)) << i;
    }
    auto extra = MakeOutput();
    // All callback states are taken, so a 33rd open fails instead of sharing one.
    EXPECT_FALSE(extra->Open(8000, 1));

    outputs.front()->Close(); // its state goes back to the pool
    EXPECT_TRUE(extra->Open(8000, 1));
}

TEST_F(SrtStreamAudioOutputTest, ADeviceThatDoesNotDrainIsClosedLaterWithoutWaiting)
{
    int devicesBefore = audio::OpenDeviceCount();
    auto output = MakeOutput();
    ASSERT_TRUE(output->Open(8000, 1));
    audio::GetFaults().callbacksBlock = true;
    auto samples = Ramp(960);
    output->Queue(samples.data(), samples.size());
    // Waits up to about a second for the device to hold the buffer, so Close meets a device that
    // cannot drain.
    for (int i = 0; i < 1000 && audio::GetFaults().blockedDevices == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    output->Close();
    EXPECT_FALSE(output->IsOpen());
    EXPECT_FALSE(output->IsDisposed());
    // The deferral flag is read once: taking it clears it, while the counters below keep the
    // record.
    EXPECT_TRUE(output->TakeDisposeDeferred());
    EXPECT_FALSE(output->TakeDisposeDeferred()); // reading cleared it
    EXPECT_EQ(output->DeferredInARow(), 1);
    // The device is still open after Close and is only released once it drains.
    EXPECT_EQ(audio::OpenDeviceCount(), devicesBefore + 1);

    // A second close right after the first does nothing, and waits for nothing.
    sleeps = 0;
    output->Close();
    EXPECT_EQ(sleeps, 0);

    // While the device still holds its buffer, disposing stays pending and never sleeps.
    output->DisposePending();
    EXPECT_FALSE(output->IsDisposed());
    EXPECT_EQ(sleeps, 0);

    audio::UnblockCallbacks();
    // Each pass retries disposal; it succeeds once the unblocked device returns its buffer.
    for (int i = 0; i < 500 && !output->IsDisposed(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        output->DisposePending();
    }
    EXPECT_TRUE(output->IsDisposed());
    // A completed disposal resets the in-a-row count, while the total keeps the one deferral.
    EXPECT_EQ(output->DeferredInARow(), 0);
    EXPECT_EQ(output->DeferredTotal(), 1);
    EXPECT_EQ(audio::OpenDeviceCount(), devicesBefore);
}

TEST_F(SrtStreamAudioOutputTest, AbandonStopsAcceptingSoundAndLeavesTheDeviceToClose)
{
    int devicesBefore = audio::OpenDeviceCount();
    auto output = MakeOutput();
    ASSERT_TRUE(output->Open(8000, 1));
    auto samples = Ramp(500);
    output->Queue(samples.data(), samples.size());
    // Abandon empties the queue, and Queue afterwards adds nothing, yet the device stays open.
    output->Abandon();
    EXPECT_EQ(output->QueuedSamples(), 0u);
    output->Queue(samples.data(), samples.size());
    EXPECT_EQ(output->QueuedSamples(), 0u);
    EXPECT_EQ(audio::OpenDeviceCount(), devicesBefore + 1);
    // With nothing left to drain, Close disposes at once and releases the device.
    output->Close();
    EXPECT_TRUE(output->IsDisposed());
    EXPECT_EQ(audio::OpenDeviceCount(), devicesBefore);
}
}
