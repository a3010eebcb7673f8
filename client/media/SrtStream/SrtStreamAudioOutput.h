#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace audio
{
struct Device;
struct WaveHeader;
}

namespace Selvane
{
// What the device callback reads. States come from a process-wide pool of 32
// and are never freed, so a callback that arrives after its output is gone
// still reads valid memory.
struct SrtStreamAudioCallbackState
{
    std::atomic<bool> active{false};
    std::atomic<int> inCallback{0};
    std::atomic<audio::Device*> device{nullptr};
    std::atomic<const void*> owner{nullptr};

    bool IsIdle() const { return !active && inCallback == 0 && !owner && !device; }
};

// A stream's sound: 16-bit interleaved PCM, 8000 to 192000 Hz, one or two
// channels, played through a ring of prepared device buffers. The decode
// thread opens, queues and closes it; the main thread pauses, resumes,
// abandons it and retries a deferred disposal. Queueing never blocks: beyond
// the queue limit the oldest sound goes.
class SrtStreamAudioOutput
{
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    SrtStreamAudioOutput();
    ~SrtStreamAudioOutput();
    SrtStreamAudioOutput(const SrtStreamAudioOutput&) = delete;
    SrtStreamAudioOutput& operator=(const SrtStreamAudioOutput&) = delete;

    // Ignored while open; clamped to 2..16 buffers, 20..500 ms, 1..30 s.
    void Configure(int bufferCount, int bufferDurationMs, int maxQueueSeconds);
    bool Open(int sampleRate, int channels);
    void Queue(const std::int16_t* samples, std::size_t count);
    void Pump();
    void Pause();
    void Resume();
    // No more sound is accepted; the device is left to Close.
    void Abandon();
    // Stops the device and waits (bounded) for its buffers and callbacks; a
    // device that does not drain is kept for DisposePending. Not for the main thread.
    void Close();
    // One attempt, without waiting, to close a device whose closing was deferred.
    void DisposePending();

    bool IsOpen() const { return m_open; }
    bool IsPaused() const { return m_paused; }
    bool IsDisposed() const { return m_disposed; }
    // Whether the last Close deferred the disposal; reading clears it.
    bool TakeDisposeDeferred() { return m_disposeDeferred.exchange(false); }
    int DeferredInARow() const { return m_deferredInARow; }
    int DeferredTotal() const { return m_deferredTotal; }

    int SampleRate() const { return m_sampleRate; }
    int Channels() const { return m_channels; }
    int BytesPerBuffer() const { return m_bytesPerBuffer; }
    int BufferCount() const { return m_bufferCount; }
    int BufferDurationMs() const { return m_bufferDurationMs; }
    int MaxQueueSeconds() const { return m_maxQueueSeconds; }
    std::uint32_t MaxQueuedSamples() const { return m_maxQueuedSamples; }
    std::size_t QueuedSamples() const;

    // The waits of closing and disposing sleep through this (tests pass a short one).
    void SetSleep(Sleep sleep) { m_sleep = std::move(sleep); }

private:
    struct AudioBuffer
    {
        std::vector<std::uint8_t> data;
        std::unique_ptr<audio::WaveHeader> header;
    };

    bool FillBuffer(AudioBuffer& buffer);
    bool AnyBufferQueued();
    void WaitForBuffers(int tries);
    bool WaitForCallbacks(const std::shared_ptr<SrtStreamAudioCallbackState>& state, int checks);
    std::shared_ptr<SrtStreamAudioCallbackState> CallbackState();
    void ClearCallbackState();
    bool TryDispose(bool wait);

    std::atomic<audio::Device*> m_device{nullptr};
    std::atomic<int> m_sampleRate{0};
    std::atomic<int> m_channels{0};
    std::atomic<int> m_bytesPerBuffer{0};
    int m_bufferCount = 8;
    int m_bufferDurationMs = 120;
    int m_maxQueueSeconds = 4;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_disposed{true};
    std::atomic<bool> m_disposeDeferred{false};
    std::atomic<int> m_deferredInARow{0};
    std::atomic<int> m_deferredTotal{0};

    mutable std::mutex m_queueMutex;
    std::deque<std::int16_t> m_pcmQueue;
    std::atomic<std::uint32_t> m_maxQueuedSamples{0};
    std::vector<AudioBuffer> m_buffers;

    std::mutex m_stateMutex;
    std::shared_ptr<SrtStreamAudioCallbackState> m_callbackState;
    // Held only while the device handle is used from the main thread or taken out.
    std::mutex m_deviceMutex;
    std::atomic<audio::Device*> m_pendingDevice{nullptr};
    Sleep m_sleep;
};

// The size of the process-wide pool of callback states.
constexpr int SrtStreamAudioCallbackStateCount = 32;
}
