#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The wave output device as the system uses it: a device opened on a PCM
// format with a callback, buffers that are prepared, written, played in order
// and handed back done, and reset, pause, restart and close. Nothing is heard
// on this platform: a device plays into a sink, by default one that takes the
// buffers' playing time in real time and discards them. Callbacks come from the
// device's own thread.
namespace audio
{
struct Device;

enum Result : unsigned
{
    Ok = 0,
    Error = 1,
    InvalidHandle = 5,
    BadFormat = 32,
    StillPlaying = 33,
    Unprepared = 34,
};

// Messages given to the callback.
constexpr unsigned MessageOpen = 0x3BB;
constexpr unsigned MessageClose = 0x3BC;
constexpr unsigned MessageDone = 0x3BD;

// Header flags.
constexpr std::uint32_t HeaderDone = 0x01;
constexpr std::uint32_t HeaderPrepared = 0x02;
constexpr std::uint32_t HeaderInQueue = 0x10;

constexpr std::uint16_t FormatPcm = 1;

struct WaveFormat
{
    std::uint16_t formatTag = FormatPcm;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

// One buffer. The device owns it from Write until it sets HeaderDone and
// clears HeaderInQueue; flags may be read from any thread.
struct WaveHeader
{
    std::uint8_t* data = nullptr;
    std::uint32_t bufferLength = 0;
    std::atomic<std::uint32_t> flags{0};
};

// Runs on the device's thread. param is the header for MessageDone.
using Callback = void (*)(Device* device, unsigned message, void* instance, WaveHeader* param);

// Where a device's sound goes. Calls come from the device's callers and its thread.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void Opened(const WaveFormat& /*format*/) {}
    // A buffer handed to the device, in writing order.
    virtual void Written(const WaveFormat& /*format*/, const std::uint8_t* /*data*/, std::size_t /*size*/) {}
    virtual void Closed() {}
    // Whether playing a buffer takes its duration in real time.
    virtual bool Paced() const { return true; }
};

// Records what the devices were opened with and every byte written to them,
// and plays without waiting, so tests see the output at once.
class CaptureSink : public Sink
{
public:
    struct Opening
    {
        int sampleRate;
        int channels;
        int bitsPerSample;
    };

    void Opened(const WaveFormat& format) override;
    void Written(const WaveFormat& format, const std::uint8_t* data, std::size_t size) override;
    bool Paced() const override { return false; }

    std::vector<Opening> Openings() const;
    // Every sample written so far, in order (16-bit, interleaved).
    std::vector<std::int16_t> Samples() const;
    // The length of every buffer written so far, in bytes.
    std::vector<std::size_t> WriteSizes() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Opening> m_openings;
    std::vector<std::int16_t> m_samples;
    std::vector<std::size_t> m_writeSizes;
};

// Devices opened from now on play into this sink; null restores the timed
// null sink.
void SetSink(std::shared_ptr<Sink> sink);

// Faults for tests, process-wide. A device whose callbacks are blocked keeps
// the buffer it is completing (still queued, so it cannot be unprepared and
// the device cannot be closed) until the block is lifted.
struct Faults
{
    std::atomic<bool> openFails{false};
    std::atomic<bool> writeFails{false};
    std::atomic<bool> callbacksBlock{false};
    // Device threads blocked right now.
    std::atomic<int> blockedDevices{0};
};
Faults& GetFaults();
// Lifts the callback block and wakes the blocked device threads.
void UnblockCallbacks();
// Devices opened and not yet closed.
int OpenDeviceCount();

Result Open(Device** device, const WaveFormat& format, Callback callback, void* instance);
Result PrepareHeader(Device* device, WaveHeader* header);
// Fails with StillPlaying while the device holds the buffer.
Result UnprepareHeader(Device* device, WaveHeader* header);
Result Write(Device* device, WaveHeader* header);
// Stops playing and hands every queued buffer back done.
Result Reset(Device* device);
Result Pause(Device* device);
Result Restart(Device* device);
// Fails with StillPlaying while a buffer is queued; the handle stays valid then.
Result Close(Device* device);
}
