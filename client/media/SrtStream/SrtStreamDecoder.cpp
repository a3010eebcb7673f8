/*
 * Runs one FFmpeg decode of a stream URL on the calling thread. StreamDecoder opens the input with
 * an interrupt callback, takes the first video and the first audio stream, and reads packets until
 * stop, stall, end or error. Video pictures pass through SrtStreamPictureHold, which picks this
 * picture, a held one or nothing; chosen pictures are scaled to RGBA and handed to the deliver
 * callback. Audio is resampled to 16-bit PCM of at most two channels and queued on the sound
 * output. The session functions keep pictures and status under their locks for the main thread,
 * and DecodeThreadMain wraps any decoder so no exception leaves the thread.
 */
#include "SrtStream/SrtStreamDecodeSession.h"
#include "SrtStream/SrtStreamInput.h"
#include "SrtStream/SrtStreamPictureHold.h"

#include "Orrin/CurrentException.h"
#include "Orrin/TickCount.h"
#include "os/DebugOutput.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace Selvane
{
namespace
{
// Without a good picture for this long the connection counts as stalled:
// inside blocking FFmpeg calls, and in the read loop.
constexpr std::int64_t IoTimeoutMs = 6000;
// Checked by the read loop only while the gate is open, against the last good picture; e.g. with
// the last good picture at 10000 ms, a stall is reported from 16001 ms.
constexpr std::int64_t VideoTimeoutMs = 6000;

std::int64_t NowMs()
{
    return static_cast<std::int64_t>(Orrin::TickCountManager::Instance().GetTickCount());
}

std::string ErrorText(int code)
{
    // Zeroed so the text is terminated even if av_strerror writes nothing.
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One run of the decoder: the FFmpeg objects and the state of the read loop.
class StreamDecoder
{
public:
    // Fast start-up (mode 1) opens the gate at once; any other mode keeps it shut until the first
    // converted picture.
    StreamDecoder(const SrtStreamPlaybackOptions& options, std::atomic<bool>& running, std::atomic<bool>& stopRequested,
        std::atomic<bool>& paused, SrtStreamAudioOutput& audio, const SrtStreamDeliverFrame& deliverFrame,
        const SrtStreamReportStatus& reportStatus)
        : m_options(options), m_running(running), m_stopRequested(stopRequested), m_paused(paused), m_audio(audio),
          m_deliverFrame(deliverFrame), m_reportStatus(reportStatus), m_syncStart(options.startupMode != 1),
          m_gateOpen(options.startupMode == 1)
    {}

    ~StreamDecoder() { CleanUp(); }

    // Set-up failures are reported inside SetUp. Only the read loop is guarded, so its exceptions
    // become a status text, and the destructor frees the FFmpeg objects whichever way the run
    // ends.
    void Run(const std::string& url)
    {
        if (!SetUp(url))
            return;
        try
        {
            ReadLoop();
        }
        catch (const std::bad_alloc&)
        {
            Report("out of memory during decode");
        }
        catch (const std::exception& error)
        {
            Report(std::string("decode exception: ") + error.what());
        }
        catch (...) // the decode thread's top: nothing may leave it, of whatever type
        {
            Report("unknown decode exception");
        }
    }

private:
    bool ShouldContinue() const { return m_running && !m_stopRequested; }

    void Report(const std::string& text)
    {
        if (!m_reportStatus)
            return;
        try
        {
            m_reportStatus(text);
        }
        catch (...) // the player's callback may throw anything; the report cannot go through itself
        {
            os::OutputDebugString("stream decoder: the status report failed: " + Orrin::CurrentExceptionText() + "\n");
        }
    }

    // FFmpeg calls this during blocking I/O, and a return of 1 aborts that call. It aborts on a
    // stop. Once a good time is recorded (above 0), it also aborts when 6000 ms pass without a
    // good picture, setting the stall flag so the read loop reports a stall rather than a read
    // error.
    static int Interrupt(void* opaque)
    {
        auto* self = static_cast<StreamDecoder*>(opaque);
        if (self->m_stopRequested || !self->m_running)
            return 1;
        std::int64_t lastGood = self->m_lastGoodFrameMs;
        if (lastGood > 0 && NowMs() - lastGood >= IoTimeoutMs)
        {
            self->m_ioStalled = true;
            return 1;
        }
        return 0;
    }

    void InstallInterrupt()
    {
        m_format->interrupt_callback.callback = &StreamDecoder::Interrupt;
        m_format->interrupt_callback.opaque = this;
    }

    bool Fail(const std::string& text)
    {
        Report(text);
        return false;
    }

    // On any failure the objects made so far stay in members, and the destructor's CleanUp frees
    // them.
    bool SetUp(const std::string& url)
    {
        if (url.empty())
            return Fail("url is empty");
        InitStreamNetworking();
        m_videoFrame = av_frame_alloc();
        m_rgbaFrame = av_frame_alloc();
        m_audioFrame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_videoFrame || !m_rgbaFrame || !m_audioFrame || !m_packet)
            return Fail("av_frame_alloc/av_packet_alloc failed");
        m_format = avformat_alloc_context();
        if (!m_format)
            return Fail("avformat_alloc_context failed");
        InstallInterrupt();

        AVDictionary* options = nullptr;
        BuildStreamOptions(&options, m_options.connectTimeoutMs, m_options.srtLatencyMs);
        int result = OpenStreamInput(&m_format, url, options);
        av_dict_free(&options);
        if (result < 0)
        {
            // A stop aborts the open through the interrupt, so that failure is not reported.
            if (ShouldContinue())
                Report("avformat_open_input failed: " + FormatStreamError(result));
            return false;
        }
        if (!m_format || !m_format->pb || !m_format->iformat)
            return Fail("invalid format context after open");
        // Installed again because OpenStreamInput gets the context pointer by address and can
        // change it.
        InstallInterrupt();
        // Kept at 1 or more, because the interrupt skips its stall check while this is 0.
        m_lastGoodFrameMs = std::max<std::int64_t>(NowMs(), 1);
        if (!ShouldContinue())
            return false;

        result = FindStreamInfo(m_format, m_options.startupMode == 1 ? 1 : 0);
        if (result < 0)
        {
            if (!ShouldContinue())
                return false;
            // A probe error is tolerated when at least one stream was found; only an empty stream
            // list fails.
            if (m_format->nb_streams == 0)
                return Fail("avformat_find_stream_info failed: " + FormatStreamError(result));
        }
        if (!ShouldContinue())
            return false;

        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            {
                m_videoStreamIndex = static_cast<int>(i);
                break;
            }
        if (m_videoStreamIndex < 0)
            return Fail("no video stream found");
        const AVCodecParameters* parameters = m_format->streams[m_videoStreamIndex]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return Fail("avcodec_find_decoder failed");
        m_video = avcodec_alloc_context3(codec);
        if (!m_video)
            return Fail("avcodec_alloc_context3 failed");
        if (avcodec_parameters_to_context(m_video, parameters) < 0)
            return Fail("avcodec_parameters_to_context failed");
        // Thread count 0 leaves the choice to FFmpeg. Corrupt output is kept, and careful error
        // recognition marks it, so HandlePicture sees damaged pictures through their flags instead
        // of losing them.
        m_video->thread_count = 0;
        m_video->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        m_video->flags2 |= AV_CODEC_FLAG2_FAST;
        m_video->err_recognition = AV_EF_CAREFUL;
        m_video->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
        if (avcodec_open2(m_video, codec, nullptr) < 0)
            return Fail("avcodec_open2 failed");

        // Sound is optional: any failure in it leaves the video playing without sound.
        OpenAudioDecoder();
        // Starts the read loop's stall clock, so once the gate is open the stream has 6000 ms to
        // produce a good picture.
        m_lastGoodFrameTicks = NowMs();
        m_pendingPicture = false;
        m_exitLoop = false;
        return true;
    }

    void OpenAudioDecoder()
    {
        int index = -1;
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            {
                index = static_cast<int>(i);
                break;
            }
        if (index < 0)
            return;
        const AVCodecParameters* parameters = m_format->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return;
        m_audioDecoder = avcodec_alloc_context3(codec);
        if (!m_audioDecoder || avcodec_parameters_to_context(m_audioDecoder, parameters) < 0 ||
            avcodec_open2(m_audioDecoder, codec, nullptr) < 0)
        {
            avcodec_free_context(&m_audioDecoder);
            return;
        }
        m_audioStreamIndex = index;
        EnsureAudioOutput();
    }

    // Sets up a resampler from the decoder's format to interleaved 16-bit at the same rate, mixing
    // down to at most two channels, and opens the device; e.g. 48000 Hz with 6 channels becomes
    // 48000 Hz stereo. The range check comes first, so a bad rate or channel count returns false
    // even when output already exists.
    bool EnsureAudioOutput()
    {
        int rate = m_audioDecoder->sample_rate;
        int channels = m_audioDecoder->ch_layout.nb_channels;
        if (rate < 8000 || rate > 192000 || channels < 1 || channels > 32)
            return false;
        if (m_resampler && m_audio.IsOpen())
            return true;
        // Close waits for the device and is meant for this decode thread, not the main one.
        if (m_audio.IsOpen())
            m_audio.Close();
        swr_free(&m_resampler);
        m_outChannels = channels > 2 ? 2 : channels;
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, m_outChannels);
        AVChannelLayout inLayout;
        // A layout with no channel order gets the default layout for its channel count, so the
        // resampler has a concrete input layout.
        if (m_audioDecoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, channels);
        else
            av_channel_layout_copy(&inLayout, &m_audioDecoder->ch_layout);
        int result = swr_alloc_set_opts2(
            &m_resampler, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout, m_audioDecoder->sample_fmt, rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        // On any failure the resampler is freed, so QueueAudioFrame tries the whole set-up again
        // on a later frame.
        if (result < 0 || !m_resampler || swr_init(m_resampler) < 0 || !m_audio.Open(rate, m_outChannels))
        {
            swr_free(&m_resampler);
            return false;
        }
        return true;
    }

    // Each pass checks for a stop and a stall, then reads one packet. Audio packets go to the
    // sound path, packets of other non-video streams are dropped, and video packets go to the
    // decoder; each packet is unreferenced before the next read.
    void ReadLoop()
    {
        while (true)
        {
            if (!ShouldContinue() || m_exitLoop)
                return;
            // With the gate shut (sync start-up before the first picture), only the interrupt's
            // stall check bounds the wait.
            if (m_gateOpen && NowMs() - m_lastGoodFrameTicks > VideoTimeoutMs)
            {
                Report("stream stalled (no video frames)");
                return;
            }
            int result = av_read_frame(m_format, m_packet);
            if (result < 0)
            {
                if (!ShouldContinue())
                    return;
                // An I/O call aborted by the interrupt's timeout shows up as a read error; the
                // flag tells it apart from a real failure.
                if (m_ioStalled)
                {
                    Report("stream stalled (no video frames)");
                    return;
                }
                if (result == AVERROR(EAGAIN))
                {
                    // A short sleep keeps a stream with no packet ready from spinning the loop.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                if (result == AVERROR_EOF)
                {
                    Report("stream ended");
                    return;
                }
                Report("av_read_frame failed: " + ErrorText(result));
                return;
            }
            // Checked before the video index, so audio never reaches the video decoder; the index
            // stays -1 when no sound decoder opened.
            if (m_packet->stream_index == m_audioStreamIndex && m_audioStreamIndex >= 0)
            {
                try
                {
                    DecodeAudioPacket();
                }
                catch (...) // the sound device may throw anything; a lost sound packet leaves the pictures running
                {
                    os::OutputDebugString(
                        "stream decoder: a sound packet was dropped: " + Orrin::CurrentExceptionText() + "\n");
                }
                av_packet_unref(m_packet);
                continue;
            }
            if (m_packet->stream_index != m_videoStreamIndex)
            {
                av_packet_unref(m_packet);
                continue;
            }
            // A damaged packet is never decoded. The hold gets the last converted picture and its
            // size, so it can decide what to keep showing.
            if (m_packet->flags & AV_PKT_FLAG_CORRUPT)
            {
                m_hold.CorruptPacket(LastPicture(), m_rgbaWidth, m_rgbaHeight, NowMs());
                av_packet_unref(m_packet);
                continue;
            }
            result = avcodec_send_packet(m_video, m_packet);
            av_packet_unref(m_packet);
            // A packet the decoder rejects is skipped, and the loop goes on with the next read.
            if (result < 0)
                continue;
            ReceivePictures();
        }
    }

    // Drains every picture the packet produced; EAGAIN means more input is needed. Any other error
    // ends the whole decode by clearing running, which the read loop sees on its next check.
    void ReceivePictures()
    {
        while (ShouldContinue())
        {
            int result = avcodec_receive_frame(m_video, m_videoFrame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0)
            {
                Report("avcodec_receive_frame failed: " + ErrorText(result));
                m_running = false;
                return;
            }
            HandlePicture();
            av_frame_unref(m_videoFrame);
        }
    }

    void HandlePicture()
    {
        // A damaged picture is neither shown nor timed as good. When the hold says so, the
        // decoder's buffers are flushed, dropping the frames it holds.
        if ((m_videoFrame->flags & AV_FRAME_FLAG_CORRUPT) || m_videoFrame->decode_error_flags != 0)
        {
            if (m_hold.CorruptPicture(LastPicture(), m_rgbaWidth, m_rgbaHeight, NowMs()))
                avcodec_flush_buffers(m_video);
            return;
        }
        // Both clocks restart: the plain one drives the read loop's stall check and the atomic one
        // drives the interrupt's.
        m_lastGoodFrameTicks = NowMs();
        m_lastGoodFrameMs = std::max<std::int64_t>(m_lastGoodFrameTicks, 1);

        // The hold decides whether to show a picture it kept, show nothing, or go on and convert
        // this one.
        switch (m_hold.GoodPicture(m_videoFrame->key_frame != 0, NowMs()))
        {
        case SrtStreamPictureHold::Show::Held:
            Deliver(m_hold.Held().data(), m_hold.HeldWidth(), m_hold.HeldHeight());
            return;
        case SrtStreamPictureHold::Show::Nothing:
            return;
        case SrtStreamPictureHold::Show::Picture:
            break;
        }
        if (!EnsureScaler())
            return;
        sws_scale(m_scaler, m_videoFrame->data, m_videoFrame->linesize, 0, m_videoFrame->height, m_rgbaFrame->data,
            m_rgbaFrame->linesize);
        // In sync start-up with the gate shut, this picture opens the gate and is delivered there
        // instead of here.
        if (m_syncStart && !m_gateOpen)
        {
            m_pendingPicture = true;
            TryOpenGate();
            return;
        }
        Deliver(m_rgbaBuffer, m_rgbaWidth, m_rgbaHeight);
    }

    void Deliver(const std::uint8_t* rgba, int width, int height)
    {
        ++m_delivered;
        if (!m_deliverFrame)
            return;
        try
        {
            m_deliverFrame(rgba, width, height);
        }
        catch (...) // the player's callback may throw anything; the next picture is delivered all the same
        {
            os::OutputDebugString("stream decoder: a picture was dropped: " + Orrin::CurrentExceptionText() + "\n");
        }
    }

    // The last converted picture, kept by a hold; null before the first.
    const std::uint8_t* LastPicture() const
    {
        return m_rgbaBuffer && m_rgbaWidth > 0 && m_rgbaHeight > 0 ? m_rgbaBuffer : nullptr;
    }

    // Rebuilds the RGBA buffer and the scaler only when the size or pixel format changes; e.g.
    // 1920x1080 needs 8294400 bytes at alignment 1. On failure the size is reset to 0, so
    // LastPicture returns null and the next picture tries again.
    bool EnsureScaler()
    {
        int width = m_videoFrame->width;
        int height = m_videoFrame->height;
        // Out-of-range sizes are refused before any allocation, and the picture is dropped.
        if (!IsValidPictureSize(width, height))
            return false;
        if (m_scaler && width == m_rgbaWidth && height == m_rgbaHeight && m_videoFrame->format == m_scalerFormat)
            return true;
        av_freep(&m_rgbaBuffer);
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        m_rgbaWidth = width;
        m_rgbaHeight = height;
        m_scalerFormat = m_videoFrame->format;
        int size = av_image_get_buffer_size(AV_PIX_FMT_RGBA, width, height, 1);
        if (size > 0)
            m_rgbaBuffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(size)));
        if (m_rgbaBuffer)
        {
            av_image_fill_arrays(
                m_rgbaFrame->data, m_rgbaFrame->linesize, m_rgbaBuffer, AV_PIX_FMT_RGBA, width, height, 1);
            m_scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(m_videoFrame->format), width, height,
                AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        }
        if (!m_scaler)
        {
            av_freep(&m_rgbaBuffer);
            m_rgbaWidth = 0;
            m_rgbaHeight = 0;
            return false;
        }
        return true;
    }

    // In sync start-up the first converted picture opens the gate and is shown.
    void TryOpenGate()
    {
        if (!m_syncStart || m_gateOpen)
            return;
        if (!m_pendingPicture)
            return;
        m_gateOpen = true;
        // Without a converted buffer the gate still opens and the picture stays marked pending.
        if (m_deliverFrame && m_rgbaBuffer)
        {
            Deliver(m_rgbaBuffer, m_rgbaWidth, m_rgbaHeight);
            m_pendingPicture = false;
        }
    }

    // While paused, sound packets are dropped undecoded and the device is paused; resuming is done
    // from outside the decoder.
    void DecodeAudioPacket()
    {
        if (m_paused)
        {
            if (m_audio.IsOpen())
                m_audio.Pause();
            return;
        }
        if (avcodec_send_packet(m_audioDecoder, m_packet) < 0)
            return;
        // One packet can yield several frames; each is converted and queued before the next is
        // received.
        while (avcodec_receive_frame(m_audioDecoder, m_audioFrame) >= 0)
        {
            QueueAudioFrame();
            av_frame_unref(m_audioFrame);
        }
    }

    // Opens output lazily. If the decoder's parameters were not usable at set-up, the frame's own
    // rate, layout and format are copied in first. A successful open can also open a sync gate
    // that has a picture pending.
    void QueueAudioFrame()
    {
        if (!m_resampler || !m_audio.IsOpen())
        {
            if (m_audioFrame->sample_rate > 0 && m_audioFrame->ch_layout.nb_channels > 0)
            {
                m_audioDecoder->sample_rate = m_audioFrame->sample_rate;
                av_channel_layout_uninit(&m_audioDecoder->ch_layout);
                av_channel_layout_copy(&m_audioDecoder->ch_layout, &m_audioFrame->ch_layout);
                if (m_audioDecoder->sample_fmt == AV_SAMPLE_FMT_NONE)
                    m_audioDecoder->sample_fmt = static_cast<AVSampleFormat>(m_audioFrame->format);
            }
            if (!EnsureAudioOutput())
                return;
            TryOpenGate();
        }
        // Sound that arrives before the gate opens is dropped, so in sync start-up playback begins
        // with the first shown picture.
        if (!m_gateOpen || m_paused)
            return;
        int samples = swr_get_out_samples(m_resampler, m_audioFrame->nb_samples);
        if (samples < 1 || samples > 192000 || m_outChannels < 1 || m_outChannels > 2)
            return;
        // Sized in values rather than frames; e.g. 1024 frames of stereo need 2048 values.
        m_pcm.assign(static_cast<std::size_t>(samples) * static_cast<std::size_t>(m_outChannels), 0);
        auto* out = reinterpret_cast<std::uint8_t*>(m_pcm.data());
        // extended_data is used when present, because it holds the plane pointers for every
        // channel of planar audio.
        const std::uint8_t** in = m_audioFrame->extended_data
                                      ? const_cast<const std::uint8_t**>(m_audioFrame->extended_data)
                                      : const_cast<const std::uint8_t**>(m_audioFrame->data);
        int converted = swr_convert(m_resampler, &out, samples, in, m_audioFrame->nb_samples);
        if (converted > 0)
        {
            // The count is in values: converted frames times channels.
            m_audio.Queue(m_pcm.data(), static_cast<std::size_t>(converted) * static_cast<std::size_t>(m_outChannels));
            ++m_audioChunks;
        }
    }

    // Every free here accepts null and the pointers are left null, so this works after a SetUp
    // that stopped part way.
    void CleanUp()
    {
        av_freep(&m_rgbaBuffer);
        av_frame_free(&m_rgbaFrame);
        av_frame_free(&m_audioFrame);
        av_frame_free(&m_videoFrame);
        av_packet_free(&m_packet);
        swr_free(&m_resampler);
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        avcodec_free_context(&m_audioDecoder);
        avcodec_free_context(&m_video);
        if (m_format)
        {
            // An input with an I/O context is closed through CloseStreamInput; a context that
            // never opened is only freed.
            if (m_format->pb)
                CloseStreamInput(&m_format);
            else
                avformat_free_context(m_format);
            m_format = nullptr;
        }
    }

    const SrtStreamPlaybackOptions m_options;
    std::atomic<bool>& m_running;
    std::atomic<bool>& m_stopRequested;
    std::atomic<bool>& m_paused;
    SrtStreamAudioOutput& m_audio;
    const SrtStreamDeliverFrame& m_deliverFrame;
    const SrtStreamReportStatus& m_reportStatus;

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audioDecoder = nullptr;
    SwrContext* m_resampler = nullptr;
    SwsContext* m_scaler = nullptr;
    int m_scalerFormat = -1;
    AVFrame* m_videoFrame = nullptr;
    AVFrame* m_rgbaFrame = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_packet = nullptr;

    std::uint8_t* m_rgbaBuffer = nullptr;
    int m_rgbaWidth = 0;
    int m_rgbaHeight = 0;
    std::vector<std::int16_t> m_pcm;
    int m_outChannels = 0;

    int m_videoStreamIndex = -1;
    int m_audioStreamIndex = -1;
    const bool m_syncStart;
    // Shut only in sync start-up, until the first picture or an audio open with a picture pending.
    // Both audio queueing and the video stall check wait on it.
    std::atomic<bool> m_gateOpen;
    bool m_pendingPicture = false;
    std::atomic<bool> m_ioStalled{false};
    // Read by Interrupt; 0 means no good time yet, which disables its stall check.
    std::atomic<std::int64_t> m_lastGoodFrameMs{0};
    std::int64_t m_lastGoodFrameTicks = 0;
    SrtStreamPictureHold m_hold;
    bool m_exitLoop = false;
    int m_delivered = 0;
    int m_audioChunks = 0;
};
}

// The product is taken in 64 bits; e.g. 8192x8192 is 67108864 pixels and is refused, while
// 7680x4320 is 33177600 and passes.
bool IsValidPictureSize(int width, int height)
{
    return width >= 1 && width <= SrtStreamMaxSide && height >= 1 && height <= SrtStreamMaxSide &&
           static_cast<std::int64_t>(width) * height <= SrtStreamMaxPixels;
}

// Four bytes per pixel with no row padding. The copy is made under the lock, so the main thread
// never reads a half-written picture, and only accepted pictures are counted.
void SrtStreamDecodeSession::DeliverFrame(const std::uint8_t* rgba, int width, int height)
{
    if (stopRequested || !rgba || !IsValidPictureSize(width, height))
        return;
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    {
        std::lock_guard lock(frameMutex);
        frameRgba.assign(rgba, rgba + size);
        frameWidth = width;
        frameHeight = height;
        frameReady = true;
    }
    ++decodedFrames;
}

void SrtStreamDecodeSession::ReportStatus(const std::string& text)
{
    if (stopRequested)
        return;
    std::lock_guard lock(statusMutex);
    statusText = text;
    statusPending = true;
}

// Only the newest text is kept: a second report before a take overwrites the first.
bool SrtStreamDecodeSession::TakeStatus(std::string& text)
{
    std::lock_guard lock(statusMutex);
    if (!statusPending)
        return false;
    statusPending = false;
    text = statusText;
    return true;
}

void DecodeStream(const std::string& url, const SrtStreamPlaybackOptions& options, std::atomic<bool>& running,
    std::atomic<bool>& stopRequested, std::atomic<bool>& paused, SrtStreamAudioOutput& audio,
    const SrtStreamDeliverFrame& deliverFrame, const SrtStreamReportStatus& reportStatus)
{
    StreamDecoder decoder(options, running, stopRequested, paused, audio, deliverFrame, reportStatus);
    decoder.Run(url);
}

void DecodeThreadMain(std::shared_ptr<SrtStreamDecodeSession> session, SrtStreamPlaybackOptions options,
    std::string url, SrtStreamDecoder decoder)
{
    if (!session)
        return;
    // Runs as a destructor, so running is cleared and finished set however the function leaves,
    // and only after the sound has closed.
    struct MarkFinished
    {
        SrtStreamDecodeSession& session;
        ~MarkFinished()
        {
            session.running = false;
            session.finished = true;
        }
    } markFinished{*session};

    // Each callback holds its own reference to the session.
    SrtStreamDeliverFrame deliverFrame = [session](const std::uint8_t* rgba, int width, int height) {
        session->DeliverFrame(rgba, width, height);
    };
    SrtStreamReportStatus reportStatus = [session](const std::string& text) { session->ReportStatus(text); };
    std::string failure;
    try
    {
        // An empty decoder falls back to the FFmpeg one.
        if (!decoder)
            decoder = &DecodeStream;
        decoder(url, options, session->running, session->stopRequested, session->paused, session->audio, deliverFrame,
            reportStatus);
    }
    catch (const std::exception& error)
    {
        failure = std::string("decode exception: ") + error.what();
    }
    catch (...) // the decode thread's top: nothing may leave it, of whatever type
    {
        failure = "unknown decode exception";
    }
    // Written directly instead of through ReportStatus, so the failure is kept even after a stop
    // was requested.
    if (!failure.empty())
    {
        std::lock_guard lock(session->statusMutex);
        session->statusText = failure;
        session->statusPending = true;
    }
    // Releases the callbacks and their session references before the sound is closed.
    deliverFrame = nullptr;
    reportStatus = nullptr;
    try
    {
        session->audio.Close();
    }
    catch (...) // the decode thread's top: nothing may leave it, of whatever type
    {
        os::OutputDebugString("stream decoder: the sound device did not close: " + Orrin::CurrentExceptionText() + "\n");
    }
}
}
