// The decoder on transport-stream files that the `ffmpeg` command makes: the
// same FFmpeg input path as a stream, without a network in between.
#include <SrtStream/SrtStreamDecodeSession.h>

#include <TestSupport/SrtStreamServer.h>

#include <audio/WaveOut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using TestSupport::SrtStreamSource;

namespace
{
struct Outcome
{
    int pictures = 0;
    int width = 0;
    int height = 0;
    std::vector<std::string> statuses;
    std::vector<audio::CaptureSink::Opening> openings;
    std::size_t samples = 0;
};

class SrtStreamDecoderSlowTest : public testing::Test
{
protected:
    SrtStreamDecoderSlowTest() { audio::SetSink(sink); }
    ~SrtStreamDecoderSlowTest() override
    {
        audio::SetSink(nullptr);
        for (const std::string& file : files)
            std::filesystem::remove(file);
    }

    std::string Encode(const SrtStreamSource& source)
    {
        // Each test runs in its own process, several at a time: names carry the process.
        std::string path =
            testing::TempDir() + "/decoder-" + std::to_string(getpid()) + "-" + std::to_string(files.size()) + ".ts";
        files.push_back(path);
        EXPECT_TRUE(TestSupport::SrtStreamServer::EncodeFile(source, path));
        return path;
    }

    Outcome Decode(const std::string& url, int startupMode = 1)
    {
        sink->Clear();
        Outcome outcome;
        Selvane::SrtStreamPlaybackOptions options;
        options.startupMode = startupMode;
        std::atomic<bool> running{true};
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> paused{false};
        Selvane::SrtStreamAudioOutput output;
        Selvane::DecodeStream(
            url, options, running, stopRequested, paused, output,
            [&](const std::uint8_t*, int width, int height) {
                ++outcome.pictures;
                outcome.width = width;
                outcome.height = height;
            },
            [&](const std::string& text) { outcome.statuses.push_back(text); });
        output.Close();
        outcome.openings = sink->Openings();
        outcome.samples = sink->Samples().size();
        return outcome;
    }

    std::shared_ptr<audio::CaptureSink> sink = std::make_shared<audio::CaptureSink>();
    std::vector<std::string> files;
};

TEST_F(SrtStreamDecoderSlowTest, SoundIsOpenedAtItsOwnRateAndAtMostTwoChannels)
{
    struct Case
    {
        const char* what;
        bool audio;
        int sampleRate;
        int channels;
        const char* codec;
        int deviceRate;
        int deviceChannels;
    };
    const Case cases[] = {
        {"no sound", false, 0, 0, "mp2", 0, 0},
        {"stereo 48000 Hz", true, 48000, 2, "mp2", 48000, 2},
        {"mono 32000 Hz", true, 32000, 1, "mp2", 32000, 1},
        {"six channels, mixed down", true, 48000, 6, "aac", 48000, 2},
        {"96000 Hz", true, 96000, 2, "aac", 96000, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SrtStreamSource source;
        source.seconds = 2;
        source.audio = c.audio;
        source.sampleRate = c.sampleRate;
        source.channels = c.channels;
        source.audioCodec = c.codec;
        Outcome outcome = Decode("file:" + Encode(source));
        EXPECT_GT(outcome.pictures, 20);
        EXPECT_EQ(outcome.width, 320);
        EXPECT_EQ(outcome.height, 240);
        EXPECT_EQ(outcome.statuses, std::vector<std::string>{"stream ended"});
        if (!c.audio)
        {
            EXPECT_TRUE(outcome.openings.empty());
            continue;
        }
        ASSERT_EQ(outcome.openings.size(), 1u);
        EXPECT_EQ(outcome.openings[0].sampleRate, c.deviceRate);
        EXPECT_EQ(outcome.openings[0].channels, c.deviceChannels);
        EXPECT_GT(outcome.samples, 0u);
    }
}

TEST_F(SrtStreamDecoderSlowTest, FailuresAreReportedOnceAndEndTheThread)
{
    SrtStreamSource source;
    source.seconds = 1;
    std::string file = Encode(source);
    std::string cut = file + ".cut";
    files.push_back(cut);
    std::filesystem::copy_file(file, cut);
    std::filesystem::resize_file(cut, 188 * 4); // the tables only

    struct Case
    {
        std::string url;
        std::string status;
    };
    const Case cases[] = {
        {"", "url is empty"}, {"file:/nonexistent/stream.ts", "avformat_open_input failed: No such file or directory"},
        {"file:" + cut, "stream ended"}, // its streams are named, but nothing decodes before the end
    };
    for (const Case& c : cases)
    {
        Outcome outcome = Decode(c.url);
        EXPECT_EQ(outcome.pictures, 0) << c.url;
        ASSERT_EQ(outcome.statuses.size(), 1u) << c.url;
        EXPECT_EQ(outcome.statuses[0].substr(0, c.status.size()), c.status) << outcome.statuses[0];
    }
}

TEST_F(SrtStreamDecoderSlowTest, InSyncStartUpTheFirstPictureComesBeforeAnySound)
{
    SrtStreamSource source;
    source.seconds = 2;
    Outcome fast = Decode("file:" + Encode(source), 1);
    Outcome sync = Decode("file:" + files.back(), 0);
    EXPECT_GT(sync.pictures, 20);
    EXPECT_GT(sync.samples, 0u);
    EXPECT_EQ(sync.statuses, std::vector<std::string>{"stream ended"});
    // Sound decoded before the first picture is dropped in sync start-up only.
    EXPECT_LE(sync.samples, fast.samples);
}
}
