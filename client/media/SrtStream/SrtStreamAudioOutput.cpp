/*
 * Plays 16-bit PCM through an audio device, using a fixed set of equal-sized buffers. Queue
 * appends samples to m_pcmQueue and drops the oldest beyond the limit. Pump copies whole
 * buffer-sized chunks into every buffer the device does not hold and writes them. The device's
 * callback gets a state from a process-wide pool instead of the output itself, so a late callback
 * never reaches a destroyed object. Close stops the device, and if buffers or callbacks are still
 * busy it keeps the device pending; TryDispose, Open or the destructor retry later, and the
 * destructor hands a still-busy device and its buffers to a graveyard that the next Open closes.
 * Open must come before Queue, and Configure takes effect only while closed.
 */
#include "SrtStream/SrtStreamAudioOutput.h"

#include "audio/WaveOut.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace Selvane
{
namespace
{
// A fixed set of states reused in turn. cursor is where the next search starts, so a state just
// given back is not handed out again at once.
struct CallbackPool
{
    std::mutex mutex;
    std::vector<std::shared_ptr<SrtStreamAudioCallbackState>> states;
    std::size_t cursor = 0;
};

CallbackPool& Pool()
{
    // Never destroyed: a device callback may come after every output is gone.
    static auto* pool = new CallbackPool;
    return *pool;
}

// The pool is filled with SrtStreamAudioCallbackStateCount states on first use. The search wraps
// from cursor: with 4 states and cursor 2 it checks 2, 3, 0, 1. It returns nullptr when every
// state is busy or still held by an output, and Open then fails.
std::shared_ptr<SrtStreamAudioCallbackState> AcquireCallbackState()
{
    CallbackPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    if (pool.states.empty())
    {
        pool.states.reserve(SrtStreamAudioCallbackStateCount);
        for (int i = 0; i < SrtStreamAudioCallbackStateCount; ++i)
            pool.states.push_back(std::make_shared<SrtStreamAudioCallbackState>());
    }
    for (std::size_t i = 0; i < pool.states.size(); ++i)
    {
        std::size_t index = (pool.cursor + i) % pool.states.size();
        // Idle and held by nobody but the pool.
        if (pool.states[index]->IsIdle() && pool.states[index].use_count() == 1)
        {
            pool.cursor = index + 1;
            return pool.states[index];
        }
    }
    return nullptr;
}

// Finished buffers are found by their header flags, so the callback only
// marks that it runs and reads the state; it never calls the device.
void DeviceCallback(audio::Device*, unsigned message, void* instance, audio::WaveHeader*)
{
    if (message != audio::MessageDone || !instance)
        return;
    auto* state = static_cast<SrtStreamAudioCallbackState*>(instance);
    // inCallback counts callbacks in progress. Close and TryDispose poll it through
    // WaitForCallbacks before they release the device or its buffers.
    ++state->inCallback;
    [[maybe_unused]] bool active = state->active;
    [[maybe_unused]] audio::Device* device = state->device;
    [[maybe_unused]] const void* owner = state->owner;
    --state->inCallback;
}

// Devices whose outputs were destroyed before they drained, with the buffers
// they still hold: kept (never freed under the device) and closed when they can.
struct Abandoned
{
    // The data vectors and headers are moved in from the output. Moving a std::vector keeps its
    // heap storage, so each header's data pointer stays valid.
    audio::Device* device;
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<std::unique_ptr<audio::WaveHeader>> headers;
};

struct Graveyard
{
    std::mutex mutex;
    std::vector<std::unique_ptr<Abandoned>> devices;
};

Graveyard& AbandonedDevices()
{
    static auto* graveyard = new Graveyard;
    return *graveyard;
}

// Each held device is reset and its headers unprepared. If any unprepare or the close fails, the
// entry stays for the next call; only a closed device's entry is erased, which frees its buffers.
void CloseAbandonedDevices()
{
    Graveyard& graveyard = AbandonedDevices();
    std::lock_guard lock(graveyard.mutex);
    std::erase_if(graveyard.devices, [](const std::unique_ptr<Abandoned>& held) {
        audio::Reset(held->device);
        for (auto& header : held->headers)
            if (audio::UnprepareHeader(held->device, header.get()) != audio::Ok)
                return false;
        return audio::Close(held->device) == audio::Ok;
    });
}

// Detaches the state from this output; the state itself stays in the pool.
void Forget(SrtStreamAudioCallbackState& state)
{
    state.device = nullptr;
    state.active = false;
    state.owner = nullptr;
}
}

// Every wait in this class sleeps through m_sleep, so the timing can be replaced.
SrtStreamAudioOutput::SrtStreamAudioOutput()
    : m_sleep([](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); })
{}

SrtStreamAudioOutput::~SrtStreamAudioOutput()
{
    Close();
    // Succeeds at once when Close disposed the device. Otherwise it retries a deferred device,
    // waiting for its buffers and callbacks.
    if (TryDispose(true))
        return;
    // The device still holds buffers: they must outlive it.
    auto held = std::make_unique<Abandoned>();
    held->device = m_pendingDevice;
    for (AudioBuffer& buffer : m_buffers)
    {
        held->data.push_back(std::move(buffer.data));
        held->headers.push_back(std::move(buffer.header));
    }
    Graveyard& graveyard = AbandonedDevices();
    std::lock_guard lock(graveyard.mutex);
    graveyard.devices.push_back(std::move(held));
}

// Ignored while open. For example, Configure(1, 1000, 60) gives 2 buffers, 500 ms and 30 seconds
// at the next Open.
void SrtStreamAudioOutput::Configure(int bufferCount, int bufferDurationMs, int maxQueueSeconds)
{
    if (m_open)
        return;
    m_bufferCount = std::clamp(bufferCount, 2, 16);
    m_bufferDurationMs = std::clamp(bufferDurationMs, 20, 500);
    m_maxQueueSeconds = std::clamp(maxQueueSeconds, 1, 30);
}

std::shared_ptr<SrtStreamAudioCallbackState> SrtStreamAudioOutput::CallbackState()
{
    std::lock_guard lock(m_stateMutex);
    return m_callbackState;
}

void SrtStreamAudioOutput::ClearCallbackState()
{
    std::lock_guard lock(m_stateMutex);
    m_callbackState.reset();
}

bool SrtStreamAudioOutput::Open(int sampleRate, int channels)
{
    // Earlier devices go first: the graveyard, then any device pending from a deferred Close, then
    // the current one.
    CloseAbandonedDevices();
    TryDispose(true);
    Close();
    // Close sets m_closing and never clears it, so Open re-arms it here; without this the next
    // Close would return at once.
    m_closing = false;
    m_paused = false;
    if (sampleRate < 8000 || sampleRate > 192000 || (channels != 1 && channels != 2))
        return false;

    audio::WaveFormat format;
    format.formatTag = audio::FormatPcm;
    format.channels = static_cast<std::uint16_t>(channels);
    format.samplesPerSecond = static_cast<std::uint32_t>(sampleRate);
    // For 48000 Hz stereo: 4 bytes per frame and 192000 bytes per second.
    format.blockAlign = static_cast<std::uint16_t>(2 * channels);
    format.averageBytesPerSecond = static_cast<std::uint32_t>(sampleRate * 2 * channels);
    format.bitsPerSample = 16;
    format.extraSize = 0;

    // The state is taken before the device opens because the device receives its pointer as the
    // callback instance.
    std::shared_ptr<SrtStreamAudioCallbackState> state = AcquireCallbackState();
    if (!state)
        return false;
    state->inCallback = 0;
    state->device = nullptr;
    state->owner = this;
    state->active = true;
    {
        std::lock_guard lock(m_stateMutex);
        m_callbackState = state;
    }

    audio::Device* device = nullptr;
    if (audio::Open(&device, format, &DeviceCallback, state.get()) != audio::Ok || !device)
    {
        // The state goes back to the pool once no shared_ptr to it remains.
        Forget(*state);
        ClearCallbackState();
        return false;
    }
    {
        // Pause and Resume read m_device under this mutex.
        std::lock_guard lock(m_deviceMutex);
        m_device = device;
    }
    state->device = device;
    m_sampleRate = sampleRate;
    m_channels = channels;

    // For 100 ms of 48000 Hz stereo: 100 * 2 * 48000 * 2 / 1000 = 19200 bytes. The floor of
    // channels * 512 raises 20 ms of 8000 Hz mono (320 bytes) to 512 bytes.
    std::int64_t bytes = static_cast<std::int64_t>(m_bufferDurationMs) * channels * sampleRate * 2 / 1000;
    bytes = std::max<std::int64_t>(bytes, channels * 512);
    // Counted in int16 values across all channels: 10 s of 48000 Hz stereo is 960000.
    std::int64_t maxSamples = static_cast<std::int64_t>(m_maxQueueSeconds) * channels * sampleRate;
    m_bytesPerBuffer = static_cast<int>(std::min<std::int64_t>(bytes, 0x7FFFFFFF));
    m_maxQueuedSamples = static_cast<std::uint32_t>(std::min<std::int64_t>(maxSamples, 0xFFFFFFFF));
    if (bytes < 1 || bytes > 1048576 || maxSamples < 1 || maxSamples > 33554432)
    {
        // m_device is set and m_closing is clear, so this Close releases the device and the
        // callback state.
        Close();
        return false;
    }

    m_open = true;
    m_disposed = false;
    try
    {
        std::lock_guard lock(m_queueMutex);
        for (int i = 0; i < m_bufferCount; ++i)
        {
            AudioBuffer buffer;
            buffer.data.assign(static_cast<std::size_t>(m_bytesPerBuffer), 0);
            buffer.header = std::make_unique<audio::WaveHeader>();
            // The header points into the vector's storage, so the vector must not be resized while
            // the device holds the header.
            buffer.header->data = buffer.data.data();
            buffer.header->bufferLength = static_cast<std::uint32_t>(buffer.data.size());
            audio::PrepareHeader(device, buffer.header.get());
            m_buffers.push_back(std::move(buffer));
        }
    }
    catch (const std::exception&)
    {
        Close();
        return false;
    }
    Pump();
    return true;
}

void SrtStreamAudioOutput::Queue(const std::int16_t* samples, std::size_t count)
{
    // Samples that arrive while paused or closed are dropped, not kept for later.
    if (!m_open || !samples || count == 0 || m_paused)
        return;
    {
        std::lock_guard lock(m_queueMutex);
        m_pcmQueue.insert(m_pcmQueue.end(), samples, samples + count);
        std::size_t limit = m_maxQueuedSamples;
        // The oldest samples go first: with a limit of 960000 and a size of 961000, the first 1000
        // are erased.
        if (m_pcmQueue.size() > limit)
            m_pcmQueue.erase(
                m_pcmQueue.begin(), m_pcmQueue.begin() + static_cast<std::ptrdiff_t>(m_pcmQueue.size() - limit));
    }
    Pump();
}

void SrtStreamAudioOutput::Pump()
{
    if (!m_open || m_paused)
        return;
    // FillBuffer reads and erases m_pcmQueue, so it must run under this lock.
    std::lock_guard lock(m_queueMutex);
    for (AudioBuffer& buffer : m_buffers)
        FillBuffer(buffer);
}

bool SrtStreamAudioOutput::FillBuffer(AudioBuffer& buffer)
{
    audio::Device* device = m_device;
    if (!device || !buffer.header || !m_open)
        return false;
    if (buffer.header->flags & audio::HeaderInQueue)
        return false;
    // amount is one buffer's worth of int16 values, cut to whole frames: 1026 bytes of stereo
    // gives 513 values, then 512.
    int channels = std::max(1, m_channels.load());
    std::size_t amount = static_cast<std::size_t>(m_bytesPerBuffer / 2);
    amount -= amount % static_cast<std::size_t>(channels);
    // Only full buffers are written. Fewer samples than one buffer stay queued until more arrive.
    if (amount == 0 || m_pcmQueue.size() < amount)
        return false;
    auto* out = reinterpret_cast<std::int16_t*>(buffer.data.data());
    std::copy_n(m_pcmQueue.begin(), amount, out);
    buffer.header->bufferLength = static_cast<std::uint32_t>(amount * 2);
    if (audio::Write(device, buffer.header.get()) != audio::Ok)
        return false; // the sound stays queued for the next pump
    // Samples are removed only after the device accepted the write.
    m_pcmQueue.erase(m_pcmQueue.begin(), m_pcmQueue.begin() + static_cast<std::ptrdiff_t>(amount));
    return true;
}

std::size_t SrtStreamAudioOutput::QueuedSamples() const
{
    std::lock_guard lock(m_queueMutex);
    return m_pcmQueue.size();
}

void SrtStreamAudioOutput::Pause()
{
    std::lock_guard lock(m_deviceMutex);
    // exchange makes only the first of repeated Pause calls reach the device.
    if (!m_paused.exchange(true) && m_device)
        audio::Pause(m_device);
}

void SrtStreamAudioOutput::Resume()
{
    {
        std::lock_guard lock(m_deviceMutex);
        // Resumes only if the output was paused and a device exists.
        if (!m_paused.exchange(false) || !m_device)
            return;
        audio::Restart(m_device);
    }
    // Refills buffers after the device mutex is released.
    Pump();
}

void SrtStreamAudioOutput::Abandon()
{
    // Marks the output closed and paused without touching the device. m_device stays set, so a
    // later Close still stops and releases it.
    m_open = false;
    m_paused = true;
    if (auto state = CallbackState())
    {
        state->active = false;
        state->owner = nullptr;
    }
    std::lock_guard lock(m_queueMutex);
    m_pcmQueue.clear();
}

bool SrtStreamAudioOutput::AnyBufferQueued()
{
    // Callers hold m_queueMutex. The flag is the device's own mark that it still holds the buffer.
    return std::any_of(m_buffers.begin(), m_buffers.end(),
        [](const AudioBuffer& buffer) { return buffer.header && (buffer.header->flags & audio::HeaderInQueue); });
}

// Polls every 10 ms for up to tries rounds, so 100 tries is about one second. The lock is released
// while sleeping.
void SrtStreamAudioOutput::WaitForBuffers(int tries)
{
    for (int i = 0; i < tries; ++i)
    {
        {
            std::lock_guard lock(m_queueMutex);
            if (!AnyBufferQueued())
                return;
        }
        m_sleep(std::chrono::milliseconds(10));
    }
}

// A null state counts as drained. 1000 checks is about five seconds, and 0 checks only reports the
// current count.
bool SrtStreamAudioOutput::WaitForCallbacks(const std::shared_ptr<SrtStreamAudioCallbackState>& state, int checks)
{
    if (!state)
        return true;
    for (int i = 0; i < checks && state->inCallback > 0; ++i)
        m_sleep(std::chrono::milliseconds(5));
    return state->inCallback <= 0;
}

void SrtStreamAudioOutput::Close()
{
    // Only the first Close after an Open runs, even if that Close deferred.
    if (m_closing.exchange(true))
        return;
    if (!m_open && !m_device)
        return;
    m_open = false;
    std::shared_ptr<SrtStreamAudioCallbackState> state = CallbackState();
    if (state)
        Forget(*state);
    audio::Device* device = nullptr;
    {
        std::lock_guard lock(m_deviceMutex);
        // Taken under the device mutex so that Pause and Resume see a null device from here on.
        device = m_device.exchange(nullptr);
    }

    bool deferred = false;
    if (device)
    {
        // Reset makes the device return the buffers it holds, so the waits below can finish.
        audio::Reset(device);
        WaitForBuffers(100);
        bool drained = WaitForCallbacks(state, 1000);
        {
            std::lock_guard lock(m_queueMutex);
            m_pcmQueue.clear();
            // A buffer the device still holds is neither unprepared nor freed:
            // the device would write its completion into freed memory.
            if (!AnyBufferQueued())
            {
                for (AudioBuffer& buffer : m_buffers)
                    audio::UnprepareHeader(device, buffer.header.get());
                m_buffers.clear();
            }
            else
            {
                drained = false;
            }
            if (drained && audio::Close(device) == audio::Ok)
            {
                m_disposed = true;
            }
            else
            {
                // The device stays pending for TryDispose, together with its buffers when they are
                // still queued.
                m_pendingDevice = device;
                m_disposed = false;
                deferred = true;
            }
        }
        if (deferred)
        {
            m_disposeDeferred = true;
            // m_deferredInARow counts consecutive deferrals and is cleared by any Close or
            // TryDispose that closes its device; m_deferredTotal is never cleared here.
            ++m_deferredInARow;
            ++m_deferredTotal;
        }
        else
        {
            m_disposeDeferred = false;
            m_deferredInARow = 0;
        }
    }
    else
    {
        // With no device, nothing can still use the buffers, so they are freed directly.
        std::lock_guard lock(m_queueMutex);
        m_buffers.clear();
        m_pcmQueue.clear();
        m_disposed = true;
    }
    WaitForCallbacks(state, 1000);
    // A deferred Close keeps the state, so the pool cannot hand it out while the pending device
    // may still call back.
    if (!deferred)
        ClearCallbackState();
    m_sampleRate = 0;
    m_channels = 0;
    m_bytesPerBuffer = 0;
    m_maxQueuedSamples = 0;
}

void SrtStreamAudioOutput::DisposePending()
{
    // A retry that does not block: it does not wait for buffers and succeeds only if no callback
    // is running.
    TryDispose(false);
}

bool SrtStreamAudioOutput::TryDispose(bool wait)
{
    // True when nothing is pending, including when Close closed the device itself.
    if (m_disposed)
        return true;
    audio::Device* device = m_pendingDevice;
    if (!device)
    {
        m_disposed = true;
        return true;
    }
    std::shared_ptr<SrtStreamAudioCallbackState> state = CallbackState();
    if (state)
        Forget(*state);
    audio::Reset(device);
    // With wait, up to 200 rounds of 10 ms for buffers and 3000 checks of 5 ms for callbacks.
    if (wait)
        WaitForBuffers(200);
    if (!WaitForCallbacks(state, wait ? 3000 : 0))
        return false;
    {
        std::lock_guard lock(m_queueMutex);
        // Any failure leaves m_pendingDevice set for a later attempt.
        if (AnyBufferQueued())
            return false;
        for (AudioBuffer& buffer : m_buffers)
            audio::UnprepareHeader(device, buffer.header.get());
        m_buffers.clear();
        if (audio::Close(device) != audio::Ok)
            return false;
    }
    m_pendingDevice = nullptr;
    m_disposed = true;
    m_disposeDeferred = false;
    m_deferredInARow = 0;
    // Gives the callback state back to the pool now that the device is closed.
    ClearCallbackState();
    return true;
}
}
