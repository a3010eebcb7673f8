#pragma once

#include "SrtStream/SrtStreamAudioOutput.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Selvane
{
// The six playback options, already clamped by the player.
struct SrtStreamPlaybackOptions
{
    std::int32_t connectTimeoutMs = 5000;
    std::int32_t srtLatencyMs = 120;
    std::int32_t startupMode = 1; // 1 fast, 0 sync
    std::int32_t audioBufferCount = 8;
    std::int32_t audioBufferDurationMs = 120;
    std::int32_t audioMaxQueueSeconds = 4;
};

// What one connection attempt's decode thread shares with the main thread:
// the newest picture and status text under their locks, flags as atomics and
// the attempt's sound output.
struct SrtStreamDecodeSession
{
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> paused{false};
    std::atomic<std::int32_t> decodedFrames{0};
    std::atomic<bool> nativeCrash{false};
    std::atomic<std::int32_t> nativeCrashSignal{0};

    std::mutex frameMutex;
    std::vector<std::uint8_t> frameRgba;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    bool frameReady = false;

    std::mutex statusMutex;
    std::string statusText;
    bool statusPending = false;

    SrtStreamAudioOutput audio;

    // Copies a picture in unless a stop was requested or its size is out of range.
    void DeliverFrame(const std::uint8_t* rgba, int width, int height);
    // Keeps the text for the main thread unless a stop was requested.
    void ReportStatus(const std::string& text);
    // The pending status text, if any; clears it.
    bool TakeStatus(std::string& text);
};

// A picture the decoder hands over: RGBA rows, top to bottom, no padding.
using SrtStreamDeliverFrame = std::function<void(const std::uint8_t* rgba, int width, int height)>;
using SrtStreamReportStatus = std::function<void(const std::string& text)>;

// The decoder a decode thread runs: works until the stream ends, fails,
// stalls, or running is cleared or stopRequested set.
using SrtStreamDecoder = std::function<void(const std::string& url, const SrtStreamPlaybackOptions& options,
    std::atomic<bool>& running, std::atomic<bool>& stopRequested, std::atomic<bool>& paused,
    SrtStreamAudioOutput& audio, const SrtStreamDeliverFrame& deliverFrame, const SrtStreamReportStatus& reportStatus)>;

// The FFmpeg decoder: the first video stream to RGBA pictures, the first audio
// stream to 16-bit PCM into the output.
void DecodeStream(const std::string& url, const SrtStreamPlaybackOptions& options, std::atomic<bool>& running,
    std::atomic<bool>& stopRequested, std::atomic<bool>& paused, SrtStreamAudioOutput& audio,
    const SrtStreamDeliverFrame& deliverFrame, const SrtStreamReportStatus& reportStatus);

// The body of a decode thread: runs the decoder on the session, reports an
// escaping exception, closes the sound and marks the session finished.
void DecodeThreadMain(std::shared_ptr<SrtStreamDecodeSession> session, SrtStreamPlaybackOptions options,
    std::string url, SrtStreamDecoder decoder);

// Pictures above these limits are neither converted nor shown.
constexpr int SrtStreamMaxSide = 8192;
constexpr std::int64_t SrtStreamMaxPixels = 41943040;
bool IsValidPictureSize(int width, int height);
}
