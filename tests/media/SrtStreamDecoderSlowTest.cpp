// The decoder on transport-stream files that the `ffmpeg` command makes: the
// same FFmpeg input path as a stream, without a network in between.
#include "SrtStreamFakeDecoder.h"

#include <SrtStream/SrtStreamDecodeSession.h>

#include <TestSupport/SrtStreamServer.h>

#include <Orrin/TickCount.h>
#include <audio/WaveOut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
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
    // Each picture handed over, as a hash of its pixels.
    std::vector<std::size_t> shown;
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
        std::string path = NewFile();
        EXPECT_TRUE(TestSupport::SrtStreamServer::EncodeFile(source, path));
        return path;
    }

    // A file with these bytes.
    std::string Copy(const std::string& bytes)
    {
        std::string path = NewFile();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string NewFile()
    {
        // Each test runs in its own process, several at a time: names carry the process.
        std::string path =
            testing::TempDir() + "/decoder-" + std::to_string(getpid()) + "-" + std::to_string(files.size()) + ".ts";
        files.push_back(path);
        return path;
    }

    // onPicture runs on the decoding thread after each picture was counted.
    Outcome Decode(const std::string& url, int startupMode = 1,
        const std::function<void(const Outcome&)>& onPicture = nullptr)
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
            [&](const std::uint8_t* rgba, int width, int height) {
                ++outcome.pictures;
                outcome.width = width;
                outcome.height = height;
                outcome.shown.push_back(std::hash<std::string_view>()(
                    std::string_view(reinterpret_cast<const char*>(rgba), static_cast<std::size_t>(width) * height * 4)));
                if (onPicture)
                    onPicture(outcome);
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

// Byte edits of a transport stream as the muxer writes it: packets of 188
// bytes, the video on PID 0x100, each picture in a packet run that begins
// with the unit start flag, the continuity count in the low half of byte 3.
namespace TransportStream
{
constexpr std::size_t PacketSize = 188;
constexpr int VideoPid = 0x100;

std::string Read(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

bool IsVideo(const std::string& ts, std::size_t at)
{
    return ts[at] == 0x47 && (((ts[at + 1] & 0x1F) << 8) | static_cast<unsigned char>(ts[at + 2])) == VideoPid;
}

bool StartsPicture(const std::string& ts, std::size_t at)
{
    return (ts[at + 1] & 0x40) != 0;
}

// Makes the second video packet of the picture (counted from 0, in decoding
// order) skip a count, as after a packet lost on the way: the demuxer marks
// the picture damaged, though its bytes are whole. False when the picture has
// fewer than three packets (the gap must be seen within it).
bool MarkPictureDamaged(std::string& ts, int picture)
{
    int current = -1;
    int packetInPicture = 0;
    for (std::size_t at = 0; at + PacketSize <= ts.size(); at += PacketSize)
    {
        if (!IsVideo(ts, at))
            continue;
        if (StartsPicture(ts, at))
        {
            ++current;
            packetInPicture = 0;
        }
        if (current != picture || ++packetInPicture != 2)
            continue;
        for (std::size_t next = at + PacketSize; next + PacketSize <= ts.size(); next += PacketSize)
            if (IsVideo(ts, next))
            {
                if (StartsPicture(ts, next))
                    return false;
                ts[at + 3] = static_cast<char>((ts[at + 3] & 0xF0) | ((ts[at + 3] + 5) & 0x0F));
                return true;
            }
        return false;
    }
    return false;
}

// Every video packet skips a count: every picture arrives marked damaged.
void BreakVideoContinuity(std::string& ts)
{
    int count = 0;
    for (std::size_t at = 0; at + PacketSize <= ts.size(); at += PacketSize)
        if (IsVideo(ts, at))
            ts[at + 3] = static_cast<char>((ts[at + 3] & 0xF0) | ((count++ * 2) & 0x0F));
}

int Pictures(const std::string& ts)
{
    int pictures = 0;
    for (std::size_t at = 0; at + PacketSize <= ts.size(); at += PacketSize)
        if (IsVideo(ts, at) && StartsPicture(ts, at))
            ++pictures;
    return pictures;
}
}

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

// The test source has a key picture every 12 and no reordered pictures; a
// decode shows nothing before its first key picture.
constexpr std::size_t KeyInterval = 12;

// How many pictures two decodes of a stream have in common from the start.
std::size_t SameFromTheStart(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

// Where the decode's last pictures begin in the reference, when from there on
// both decodes show the same; the reference's size when they do not.
std::size_t SameToTheEndFrom(const std::vector<std::size_t>& decode, std::size_t from,
    const std::vector<std::size_t>& reference)
{
    const std::size_t tail = decode.size() - from;
    if (tail == 0 || tail > reference.size() ||
        !std::equal(decode.begin() + static_cast<std::ptrdiff_t>(from), decode.end(),
            reference.end() - static_cast<std::ptrdiff_t>(tail)))
        return reference.size();
    return reference.size() - tail;
}

class SrtStreamDamageSlowTest : public SrtStreamDecoderSlowTest
{
protected:
    // A clean stream and its pictures, and the same stream with the picture
    // 3 after the second key picture marked damaged.
    void SetUp() override
    {
        SrtStreamSource source;
        source.seconds = 2;
        source.audio = false;
        std::string clean = Encode(source);
        reference = Decode("file:" + clean);
        std::string ts = TransportStream::Read(clean);
        ASSERT_GE(TransportStream::Pictures(ts), 3 * static_cast<int>(KeyInterval));
        ASSERT_TRUE(TransportStream::MarkPictureDamaged(ts, KeyInterval + 3));
        damaged = "file:" + Copy(ts);
    }

    Outcome reference;
    std::string damaged;
};

TEST_F(SrtStreamDamageSlowTest, ADamagedPictureKeepsTheLastOneOnScreenUntilTheNextKeyPicture)
{
    Outcome outcome = Decode(damaged);

    const std::size_t before = SameFromTheStart(outcome.shown, reference.shown);
    ASSERT_GE(before, 1u) << "pictures before the damage";
    ASSERT_LT(before, outcome.shown.size());
    const std::size_t held = reference.shown[before - 1];
    std::size_t after = before;
    while (after < outcome.shown.size() && outcome.shown[after] == held)
        ++after;
    EXPECT_GT(after, before) << "the last good picture stands in";
    // From there on the stream again, from a key picture on.
    const std::size_t resumed = SameToTheEndFrom(outcome.shown, after, reference.shown);
    ASSERT_LT(resumed, reference.shown.size()) << "the pictures after the hold are the stream's";
    EXPECT_EQ(resumed % KeyInterval, 0u) << "the hold ends at a key picture: " << resumed;
    EXPECT_GT(resumed, before);
    EXPECT_EQ(outcome.statuses, std::vector<std::string>{"stream ended"});
}

TEST_F(SrtStreamDamageSlowTest, AHoldEndsWhenMoreThanThreeSecondsPassWithoutAKeyPicture)
{
    // At the first held copy the decoder's clock moves past the limit.
    Outcome outcome = Decode(damaged, 1, [](const Outcome& soFar) {
        const std::vector<std::size_t>& shown = soFar.shown;
        const std::size_t n = shown.size();
        if (n >= 2 && shown[n - 1] == shown[n - 2] && (n < 3 || shown[n - 2] != shown[n - 3]))
            Orrin::TickCountManager::Instance().Advance(3001);
    });

    const std::size_t before = SameFromTheStart(outcome.shown, reference.shown);
    ASSERT_GE(before, 1u);
    ASSERT_GT(outcome.shown.size(), before + 1);
    EXPECT_EQ(outcome.shown[before], reference.shown[before - 1]) << "held once";
    EXPECT_NE(outcome.shown[before + 1], reference.shown[before - 1]) << "then the stream goes on before its key";
}

TEST_F(SrtStreamDecoderSlowTest, InFastStartUpAStreamWhosePicturesNeverDecodeStallsAfterSixSeconds)
{
    SrtStreamSource source;
    source.seconds = 8;
    std::string ts = TransportStream::Read(Encode(source));
    TransportStream::BreakVideoContinuity(ts);
    const std::size_t chunk = 100 * TransportStream::PacketSize;
    const std::size_t opening = ts.size() / 3 / TransportStream::PacketSize * TransportStream::PacketSize;
    ASSERT_GT(ts.size(), opening + 2 * chunk);

    // The stream arrives through a pipe, as fast as the test writes it.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Outcome outcome;
    std::atomic<bool> ended{false};
    std::thread decoder([&] {
        Selvane::SrtStreamPlaybackOptions options;
        options.startupMode = 1;
        std::atomic<bool> running{true};
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> paused{false};
        Selvane::SrtStreamAudioOutput output;
        Selvane::DecodeStream(
            "pipe:" + std::to_string(ends[0]), options, running, stopRequested, paused, output,
            [&](const std::uint8_t*, int, int) { ++outcome.pictures; },
            [&](const std::string& text) { outcome.statuses.push_back(text); });
        output.Close();
        ended = true;
    });
    // The end of the pipe ends a decoder that still reads, also after a failed check.
    struct Finish
    {
        std::thread& decoder;
        int* ends;
        ~Finish()
        {
            close(ends[1]);
            decoder.join();
            close(ends[0]);
        }
    } finish{decoder, ends};
    auto write = [&](std::size_t from, std::size_t length) {
        for (std::size_t done = 0; done < length;)
        {
            ssize_t n = ::write(ends[1], ts.data() + from + done, length - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };

    ASSERT_TRUE(write(0, opening));
    EXPECT_TRUE(SrtStreamTest::WaitFor([&] { return !sink->Samples().empty(); })) << "sound plays from the start";
    Orrin::TickCountManager::Instance().Advance(2000);
    ASSERT_TRUE(write(opening, chunk));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ended) << "under six seconds without a picture";

    Orrin::TickCountManager::Instance().Advance(4001);
    ASSERT_TRUE(write(opening + chunk, chunk));
    EXPECT_TRUE(SrtStreamTest::WaitFor([&] { return ended.load(); }, std::chrono::seconds(3)));
    EXPECT_EQ(outcome.pictures, 0);
    EXPECT_EQ(outcome.statuses, std::vector<std::string>{"stream stalled (no video frames)"});
}
}
