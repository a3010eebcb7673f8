/*
 * Emulates a wave output device in process: Open checks for 16-bit PCM and starts one thread per
 * device, Write queues prepared buffers and passes their bytes to the sink at once, and the device
 * thread completes them in order, waiting each buffer's playing time when the sink is paced.
 * Reset, Pause, Restart and Close change the shared queue and flags under the device mutex and
 * wake the thread through its condition variable. Test faults can make Open or Write fail, or hold
 * the thread just before a completion.
 */
#include "audio/WaveOut.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace audio
{
namespace
{
// Guards g_sink only; each device keeps its own shared_ptr to the sink it opened with, so SetSink
// never changes the sink of a device already open.
std::mutex g_sinkMutex;
std::shared_ptr<Sink> g_sink;
std::atomic<int> g_openDevices{0};

// Creates the default sink lazily, a base Sink that discards data and is paced, so after
// SetSink(nullptr) the next Open gets a fresh one.
std::shared_ptr<Sink> CurrentSink()
{
    std::lock_guard lock(g_sinkMutex);
    if (!g_sink)
        g_sink = std::make_shared<Sink>();
    return g_sink;
}
}

struct Device
{
    WaveFormat format;
    Callback callback = nullptr;
    void* instance = nullptr;
    std::shared_ptr<Sink> sink;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<WaveHeader*> queue;
    // Buffers handed back by Reset whose callbacks the thread still owes.
    int resetDone = 0;
    // The buffer whose completion is in progress (held while callbacks are blocked).
    WaveHeader* completing = nullptr;
    // Counts Reset calls; Run compares it with the value taken before waiting to learn that Reset
    // ran during a buffer's playing time.
    std::uint64_t resets = 0;
    bool paused = false;
    bool stopping = false;
    std::thread thread;

    void Run();
    void Notify(WaveHeader* header)
    {
        if (callback)
            callback(this, MessageDone, instance, header);
    }
};

void Device::Run()
{
    std::unique_lock lock(mutex);
    while (true)
    {
        // Owed Reset callbacks are checked before stopping, so buffers handed back by a Reset just
        // before Close still get their MessageDone, with a null header, before the thread ends.
        wake.wait(lock, [&] { return stopping || resetDone > 0 || (!paused && !queue.empty()); });
        if (resetDone > 0)
        {
            int owed = resetDone;
            resetDone = 0;
            // The callbacks run without the mutex, so they may call Write, Reset or other
            // functions that take it.
            lock.unlock();
            for (int i = 0; i < owed; ++i)
                Notify(nullptr);
            lock.lock();
            continue;
        }
        if (stopping)
            return;

        WaveHeader* header = queue.front();
        std::uint64_t resetsBefore = resets;
        if (sink->Paced() && format.averageBytesPerSecond > 0)
        {
            // Playing time is bufferLength over the byte rate: 4410 bytes at 176400 bytes per
            // second (44.1 kHz stereo) gives 4410 * 1000000 / 176400 = 25000 microseconds.
            auto duration = std::chrono::microseconds(
                static_cast<std::int64_t>(header->bufferLength) * 1000000 / format.averageBytesPerSecond);
            // wait_for returns true as soon as the predicate holds, so after a pause the same
            // front buffer waits its whole duration again once restarted.
            bool interrupted =
                wake.wait_for(lock, duration, [&] { return stopping || paused || resets != resetsBefore; });
            if (interrupted)
                continue; // stopped, paused (the buffer starts again) or handed back by Reset
        }

        // Marks the header so Reset keeps it queued and Close refuses while the test block holds
        // it.
        completing = header;
        if (GetFaults().callbacksBlock)
        {
            ++GetFaults().blockedDevices;
            // Polls rather than waiting on the condition variable because UnblockCallbacks only
            // clears the flag; the mutex is dropped between polls so Reset, Write and Close can
            // still run.
            while (GetFaults().callbacksBlock && !stopping)
            {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                lock.lock();
            }
            --GetFaults().blockedDevices;
        }
        completing = nullptr;
        // Reset leaves the completing header queued, so it is normally still at the front; only
        // then is it marked done and reported.
        if (!queue.empty() && queue.front() == header)
        {
            queue.pop_front();
            header->flags = (header->flags & ~HeaderInQueue) | HeaderDone;
            lock.unlock();
            Notify(header);
            lock.lock();
        }
    }
}

void CaptureSink::Opened(const WaveFormat& format)
{
    std::lock_guard lock(m_mutex);
    m_openings.push_back({static_cast<int>(format.samplesPerSecond), format.channels, format.bitsPerSample});
}

void CaptureSink::Written(const WaveFormat&, const std::uint8_t* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    m_writeSizes.push_back(size);
    // Bytes are read as 16-bit samples, so a buffer of 4410 bytes adds 2205 samples and an odd
    // last byte is not recorded.
    auto* samples = reinterpret_cast<const std::int16_t*>(data);
    m_samples.insert(m_samples.end(), samples, samples + size / 2);
}

std::vector<CaptureSink::Opening> CaptureSink::Openings() const
{
    std::lock_guard lock(m_mutex);
    return m_openings;
}

std::vector<std::int16_t> CaptureSink::Samples() const
{
    std::lock_guard lock(m_mutex);
    return m_samples;
}

std::vector<std::size_t> CaptureSink::WriteSizes() const
{
    std::lock_guard lock(m_mutex);
    return m_writeSizes;
}

void CaptureSink::Clear()
{
    std::lock_guard lock(m_mutex);
    m_openings.clear();
    m_samples.clear();
    m_writeSizes.clear();
}

void SetSink(std::shared_ptr<Sink> sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

Faults& GetFaults()
{
    static Faults faults;
    return faults;
}

void UnblockCallbacks()
{
    GetFaults().callbacksBlock = false;
}

int OpenDeviceCount()
{
    return g_openDevices;
}

Result Open(Device** device, const WaveFormat& format, Callback callback, void* instance)
{
    if (!device)
        return Error;
    *device = nullptr;
    // For 44100 Hz stereo this requires blockAlign 4 and averageBytesPerSecond 176400; three
    // channels, 8-bit samples or a zero rate give BadFormat.
    if (format.formatTag != FormatPcm || format.channels < 1 || format.channels > 2 || format.bitsPerSample != 16 ||
        format.samplesPerSecond == 0 || format.blockAlign != format.channels * 2 ||
        format.averageBytesPerSecond != format.samplesPerSecond * format.blockAlign)
        return BadFormat;
    if (GetFaults().openFails)
        return Error;
    auto* opened = new Device;
    opened->format = format;
    opened->callback = callback;
    opened->instance = instance;
    opened->sink = CurrentSink();
    opened->sink->Opened(format);
    // The thread holds the raw pointer; the Device lives until Close joins the thread and deletes
    // it.
    opened->thread = std::thread([opened] { opened->Run(); });
    ++g_openDevices;
    *device = opened;
    return Ok;
}

Result PrepareHeader(Device* device, WaveHeader* header)
{
    if (!device)
        return InvalidHandle;
    if (!header || !header->data)
        return Error;
    // Only a data pointer is needed; bufferLength is not checked here.
    header->flags |= HeaderPrepared;
    return Ok;
}

Result UnprepareHeader(Device* device, WaveHeader* header)
{
    if (!device)
        return InvalidHandle;
    if (!header)
        return Error;
    std::lock_guard lock(device->mutex);
    if (header->flags & HeaderInQueue)
        return StillPlaying;
    header->flags &= ~HeaderPrepared;
    return Ok;
}

Result Write(Device* device, WaveHeader* header)
{
    if (!device)
        return InvalidHandle;
    if (!header)
        return Error;
    if (!(header->flags & HeaderPrepared))
        return Unprepared;
    if (GetFaults().writeFails)
        return Error;
    std::lock_guard lock(device->mutex);
    if (header->flags & HeaderInQueue)
        return StillPlaying;
    // HeaderDone is cleared so a reused buffer reads as pending until the thread or Reset
    // completes it again.
    header->flags = (header->flags & ~HeaderDone) | HeaderInQueue;
    device->queue.push_back(header);
    // The sink sees the bytes when they are written, not when they are played, so a CaptureSink
    // records them even if the buffer is later reset.
    device->sink->Written(device->format, header->data, header->bufferLength);
    device->wake.notify_all();
    return Ok;
}

Result Reset(Device* device)
{
    if (!device)
        return InvalidHandle;
    std::lock_guard lock(device->mutex);
    std::deque<WaveHeader*> kept;
    for (WaveHeader* header : device->queue)
    {
        // The buffer being completed stays queued for the thread to finish normally; every other
        // one is marked done now and counted for a null-header callback from the thread.
        if (header == device->completing)
        {
            kept.push_back(header);
            continue;
        }
        header->flags = (header->flags & ~HeaderInQueue) | HeaderDone;
        ++device->resetDone;
    }
    device->queue.swap(kept);
    // Reset also lifts a pause.
    device->paused = false;
    ++device->resets;
    device->wake.notify_all();
    return Ok;
}

Result Pause(Device* device)
{
    if (!device)
        return InvalidHandle;
    std::lock_guard lock(device->mutex);
    device->paused = true;
    device->wake.notify_all();
    return Ok;
}

Result Restart(Device* device)
{
    if (!device)
        return InvalidHandle;
    std::lock_guard lock(device->mutex);
    device->paused = false;
    device->wake.notify_all();
    return Ok;
}

Result Close(Device* device)
{
    if (!device)
        return InvalidHandle;
    {
        std::lock_guard lock(device->mutex);
        // Refusing here leaves the device open and usable; the check and the stopping flag share
        // one lock, so the thread only sees stopping once the queue is empty.
        if (!device->queue.empty() || device->completing)
            return StillPlaying;
        device->stopping = true;
        device->wake.notify_all();
    }
    // Joined outside the lock because the thread needs the mutex to deliver owed callbacks and to
    // see stopping.
    device->thread.join();
    device->sink->Closed();
    delete device;
    --g_openDevices;
    return Ok;
}
}
