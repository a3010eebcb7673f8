/*
 * Opens a stream address through FFmpeg in two steps. First avio_open2 opens the connection under
 * an InputGuard interrupt, and then the connection is handed to avformat_open_input as custom I/O,
 * with the guard kept in the context's opaque field. FindStreamInfo works on a context opened that
 * way: it reads packets until the demuxer has streams, then decodes a few until picture size and
 * sound format are filled into codecpar. CloseStreamInput relies on the same guard: it sets abort,
 * frees the format context with pb detached, and closes the connection itself.
 * InitStreamNetworking runs once before any of this.
 */
#include "SrtStream/SrtStreamInput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace Selvane
{
namespace
{
// Stands between the connection and the caller's interrupt callback, so that
// closing can make every later wait of the connection abort.
struct InputGuard
{
    // The interrupt callback the context held before opening; it is consulted only while abort is
    // false.
    AVIOInterruptCB caller{nullptr, nullptr};
    // Set by CloseStreamInput and ForceCloseIO, and read on every interrupt check the connection
    // makes.
    std::atomic<bool> abort{false};
};

// Answers 1 once abort is set; otherwise it returns the caller's answer, or 0 when the caller gave
// no callback.
int GuardInterrupt(void* opaque)
{
    auto* guard = static_cast<InputGuard*>(opaque);
    if (guard->abort)
        return 1;
    return guard->caller.callback ? guard->caller.callback(guard->caller.opaque) : 0;
}

// Installed on a closing format context so that every interrupt check made through that context
// ends the wait.
int AlwaysAbort(void*)
{
    return 1;
}

// Frees the I/O context and shuts its connection down after telling it to abort.
void ForceCloseIO(AVIOContext* io, InputGuard* guard)
{
    // Abort is set before avio_closep so that any wait inside the close is interrupted; the guard
    // is deleted only afterwards because the connection's callback points at it.
    if (guard)
        guard->abort = true;
    if (io)
        avio_closep(&io);
    delete guard;
}

// Uses the format context's own callback, which is the caller's and not the guard.
bool Interrupted(AVFormatContext* context)
{
    const AVIOInterruptCB& callback = context->interrupt_callback;
    return callback.callback && callback.callback(callback.opaque) != 0;
}

void SleepBriefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool HasVideoParameters(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i)
    {
        const AVCodecParameters* p = context->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0)
            return true;
    }
    return false;
}

bool HasAudioParameters(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i)
    {
        const AVCodecParameters* p = context->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->ch_layout.nb_channels > 0)
            return true;
    }
    return false;
}

// Index of the first stream of that type, or -1 when there is none.
int FirstStream(const AVFormatContext* context, AVMediaType type)
{
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    return -1;
}

// In mode 1, sized video is enough; with no video, audio parameters decide; with neither, it is
// done. Other modes need every present kind. Example: video sized and audio with sample_rate 0
// gives true in mode 1 and false in mode 0.
bool ProbeDone(const AVFormatContext* context, int mode)
{
    bool video = FirstStream(context, AVMEDIA_TYPE_VIDEO) >= 0;
    bool audio = FirstStream(context, AVMEDIA_TYPE_AUDIO) >= 0;
    if (mode == 1)
    {
        if (video)
            return HasVideoParameters(context);
        if (audio)
            return HasAudioParameters(context);
        return true;
    }
    return (!video || HasVideoParameters(context)) && (!audio || HasAudioParameters(context));
}

// Some demuxers create their streams only as packets arrive, so packets are read and discarded
// until one exists. There are 16 attempts at most, and each EAGAIN costs an attempt plus a 2 ms
// sleep.
int WaitForStreams(AVFormatContext* context)
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return AVERROR(ENOMEM);
    int last = 0;
    for (int i = 0; i < 16; ++i)
    {
        if (Interrupted(context))
        {
            last = AVERROR(EIO);
            break;
        }
        int result = av_read_frame(context, packet);
        if (result >= 0)
        {
            av_packet_unref(packet);
            if (context->nb_streams > 0)
                break;
            continue;
        }
        last = result;
        if (result == AVERROR(EAGAIN))
        {
            SleepBriefly();
            continue;
        }
        break;
    }
    av_packet_free(&packet);
    if (context->nb_streams > 0)
        return 0;
    // If all 16 reads succeed but no stream appears, last is still 0 and the answer is EAGAIN.
    return last != 0 ? last : AVERROR(EAGAIN);
}

// FFmpeg's SRT layer reports a connect that ran out of its time-out as a
// broken socket (EIO). A failure of an SRT address that came no sooner than
// the connect time-out is that time-out, and is answered as one.
int ConnectFailure(int result, const std::string& address, const AVDictionary* options,
    std::chrono::steady_clock::duration took)
{
    // Only an EIO from an address beginning with "srt:" is reconsidered.
    if (result != AVERROR(EIO) || address.rfind("srt:", 0) != 0)
        return result;
    const AVDictionaryEntry* entry = av_dict_get(options, "connect_timeout", nullptr, 0);
    if (!entry || !entry->value)
        return result;
    // With "5000", a failure after 5.02 s becomes ETIMEDOUT and one after 1 s stays EIO. A
    // missing, unparsable or non-positive value leaves the result unchanged.
    const long long connectMs = std::strtoll(entry->value, nullptr, 10);
    if (connectMs <= 0 || took < std::chrono::milliseconds(connectMs))
        return result;
    return AVERROR(ETIMEDOUT);
}

// Returns null when no decoder exists, allocation fails, or copying the parameters or opening
// fails; avcodec_free_context nulls decoder in that case.
AVCodecContext* OpenDecoder(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder)
        return nullptr;
    if (avcodec_parameters_to_context(decoder, stream->codecpar) < 0 || avcodec_open2(decoder, codec, nullptr) < 0)
        avcodec_free_context(&decoder);
    return decoder;
}

// Feeds one packet; true when it yielded the stream's parameters.
bool ProbeVideo(AVCodecContext* decoder, AVStream* stream, AVPacket* packet, AVFrame* frame)
{
    if (avcodec_send_packet(decoder, packet) < 0)
        return false;
    while (avcodec_receive_frame(decoder, frame) >= 0)
    {
        int width = frame->width;
        int height = frame->height;
        // The frame is unreferenced before returning because the caller reuses it for every
        // packet.
        av_frame_unref(frame);
        if (width > 0 && height > 0)
        {
            avcodec_parameters_from_context(stream->codecpar, decoder);
            stream->codecpar->width = width;
            stream->codecpar->height = height;
            // The demuxer alone leaves the frame rate unknown; the decoder read it.
            if (stream->avg_frame_rate.num <= 0 && decoder->framerate.num > 0 && decoder->framerate.den > 0)
                stream->avg_frame_rate = decoder->framerate;
            return true;
        }
    }
    return false;
}

// Like ProbeVideo for sound. The stream's channel layout is replaced by the frame's, and
// sample_rate is taken from the frame.
bool ProbeAudio(AVCodecContext* decoder, AVStream* stream, AVPacket* packet, AVFrame* frame)
{
    if (avcodec_send_packet(decoder, packet) < 0)
        return false;
    while (avcodec_receive_frame(decoder, frame) >= 0)
    {
        if (frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0)
        {
            avcodec_parameters_from_context(stream->codecpar, decoder);
            stream->codecpar->sample_rate = frame->sample_rate;
            av_channel_layout_uninit(&stream->codecpar->ch_layout);
            av_channel_layout_copy(&stream->codecpar->ch_layout, &frame->ch_layout);
            av_frame_unref(frame);
            return true;
        }
        av_frame_unref(frame);
    }
    return false;
}

// Decoders are opened only for the first video and audio streams whose parameters are missing, and
// at most maxPackets reads are made. An EAGAIN counts toward that limit. Packets of other streams
// are discarded. A missing decoder gives EINVAL.
int ProbeStreams(AVFormatContext* context, int maxPackets, int mode)
{
    if (ProbeDone(context, mode))
        return 0;
    int videoIndex = FirstStream(context, AVMEDIA_TYPE_VIDEO);
    int audioIndex = FirstStream(context, AVMEDIA_TYPE_AUDIO);
    bool needVideo = videoIndex >= 0 && !HasVideoParameters(context);
    bool needAudio = audioIndex >= 0 && !HasAudioParameters(context);
    if (!needVideo && !needAudio)
        return 0;

    AVCodecContext* video = needVideo ? OpenDecoder(context->streams[videoIndex]) : nullptr;
    AVCodecContext* audio = needAudio ? OpenDecoder(context->streams[audioIndex]) : nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    auto release = [&] {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
    };
    if ((needVideo && !video) || (needAudio && !audio))
    {
        release();
        return AVERROR(EINVAL);
    }
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame)
    {
        release();
        return AVERROR(ENOMEM);
    }

    int result = AVERROR(EAGAIN);
    for (int i = 0; i < maxPackets; ++i)
    {
        if (Interrupted(context))
        {
            result = AVERROR(EIO);
            break;
        }
        int read = av_read_frame(context, packet);
        if (read == AVERROR(EAGAIN))
        {
            SleepBriefly();
            continue;
        }
        if (read < 0)
        {
            result = read;
            break;
        }
        bool supplied = false;
        // HasVideoParameters is checked again on each packet, so once the size is known that
        // decoder gets no more packets.
        if (needVideo && !HasVideoParameters(context) && packet->stream_index == videoIndex)
            supplied = ProbeVideo(video, context->streams[videoIndex], packet, frame);
        else if (needAudio && !HasAudioParameters(context) && packet->stream_index == audioIndex)
            supplied = ProbeAudio(audio, context->streams[audioIndex], packet, frame);
        av_packet_unref(packet);
        if (ProbeDone(context, mode))
        {
            result = 0;
            break;
        }
        // Once one kind has been supplied, a loop that runs out of packets returns 0 even if the
        // other kind is still unknown; a later read error or interrupt replaces that 0.
        if (supplied)
            result = 0;
    }
    release();
    // Success whenever the probe is done, whatever the last read returned.
    return ProbeDone(context, mode) ? 0 : result;
}
}

void InitStreamNetworking()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Failures reach the player and the probe as status texts; FFmpeg's own
        // log would only repeat them on the console.
        av_log_set_level(AV_LOG_FATAL);
        // Runs at most once per process even if several threads call it together.
        avformat_network_init();
    });
}

// Formats with "%lld"; 32 bytes holds any 64-bit value.
std::string FormatInt64(std::int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

void BuildStreamOptions(AVDictionary** options, int connectTimeoutMs, int latencyMs)
{
    // Example: 500 ms clamps to 1000, giving "timeout" and "rw_timeout" of 1000000 µs and
    // "connect_timeout" of "1000"; a latency of 200 becomes "200000".
    const int connectMs = std::clamp(connectTimeoutMs, 1000, 120000);
    std::int64_t timeout = static_cast<std::int64_t>(connectMs) * 1000;
    std::int64_t latency = static_cast<std::int64_t>(std::clamp(latencyMs, 20, 5000)) * 1000;
    // "timeout" and "rw_timeout" bound each read (microseconds); the SRT
    // connect has a time-out of its own, 3 s unless set, in milliseconds.
    // libsrt caps none of this range: it keeps to the value from 100 ms up to
    // 120 s alike, ending the connect some 20 ms after it.
    av_dict_set(options, "timeout", FormatInt64(timeout).c_str(), 0);
    av_dict_set(options, "rw_timeout", FormatInt64(timeout).c_str(), 0);
    av_dict_set(options, "connect_timeout", FormatInt64(connectMs).c_str(), 0);
    av_dict_set(options, "mode", "caller", 0);
    av_dict_set(options, "linger", "0", 0);
    // A probe size of 32768 bytes and an analyze duration of 100000 µs.
    av_dict_set(options, "probesize", "32768", 0);
    av_dict_set(options, "analyzeduration", "100000", 0);
    av_dict_set(options, "latency", FormatInt64(latency).c_str(), 0);
}

// An existing context is freed; only its interrupt callback survives into the new one. That
// callback is not wrapped on the format context but is wrapped by the guard for the connection.
int OpenStreamInput(AVFormatContext** context, const std::string& address, AVDictionary* options)
{
    if (!context || address.empty())
        return AVERROR(EINVAL);
    AVIOInterruptCB callback{nullptr, nullptr};
    if (*context)
    {
        callback = (*context)->interrupt_callback;
        avformat_free_context(*context);
        *context = nullptr;
    }
    *context = avformat_alloc_context();
    if (!*context)
        return AVERROR(ENOMEM);
    (*context)->interrupt_callback = callback;

    auto* guard = new InputGuard;
    guard->caller = callback;
    // The connection keeps a pointer to the guard, so the guard must outlive the connection; on
    // success it is stored in opaque for CloseStreamInput.
    AVIOInterruptCB guarded{&GuardInterrupt, guard};

    // The connection and the demuxer each take their own copy: both consume
    // what they recognise, and the caller still frees the original.
    AVDictionary* copy = nullptr;
    av_dict_copy(&copy, options, 0);
    AVDictionary* connectionOptions = nullptr;
    av_dict_copy(&connectionOptions, options, 0);
    AVIOContext* io = nullptr;
    // Timed so that ConnectFailure can tell a connect time-out from another broken socket.
    const auto connectStart = std::chrono::steady_clock::now();
    int result = avio_open2(&io, address.c_str(), AVIO_FLAG_READ, &guarded, &connectionOptions);
    av_dict_free(&connectionOptions);
    if (result < 0)
    {
        result = ConnectFailure(result, address, options, std::chrono::steady_clock::now() - connectStart);
        av_dict_free(&copy);
        // No connection exists yet, so the guard can be deleted directly.
        delete guard;
        avformat_free_context(*context);
        *context = nullptr;
        return result;
    }

    AVFormatContext* opened = *context;
    // With AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves pb open, and the connection is closed
    // here instead.
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    opened->pb = io;
    opened->opaque = guard;
    result = avformat_open_input(&opened, address.c_str(), nullptr, &copy);
    av_dict_free(&copy);
    if (result < 0 || !opened || !opened->pb)
    {
        // A failed open frees the context itself; custom I/O stays ours.
        if (opened)
        {
            // pb and opaque are detached before closing so that the connection and guard are
            // released once, by ForceCloseIO.
            opened->flags &= ~AVFMT_FLAG_CUSTOM_IO;
            opened->pb = nullptr;
            opened->opaque = nullptr;
            avformat_close_input(&opened);
        }
        *context = nullptr;
        ForceCloseIO(io, guard);
        return result < 0 ? result : AVERROR(EINVAL);
    }
    *context = opened;
    return 0;
}

// Needs a context opened by OpenStreamInput: pb and iformat must be set. Mode 1 allows 24 packets
// for probing and other modes 64.
int FindStreamInfo(AVFormatContext* context, int mode)
{
    if (!context || !context->pb || !context->iformat)
        return AVERROR(EINVAL);
    if (context->nb_streams == 0)
    {
        int result = WaitForStreams(context);
        if (result < 0)
            return result;
    }
    return ProbeStreams(context, mode == 1 ? 24 : 64, mode);
}

std::string FormatStreamError(int code)
{
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    std::string description(text);
    // av_strerror's fallback text for codes it has no description for contains "Error number";
    // only those codes are rewritten.
    if (description.find("Error number") == std::string::npos)
        return description;
    if (code == -138)
        return "SRT connection failed (stream offline or unreachable, error -138)";
    return "FFmpeg error " + std::to_string(code) + " (" + description + ")";
}

// Clears the caller's pointer first, makes every interrupt check through the context and the guard
// answer abort, and marks the buffer as ended without error. It then waits 150 ms, frees the
// format context with pb and opaque detached, and closes the connection.
void CloseStreamInput(AVFormatContext** context)
{
    if (!context || !*context)
        return;
    AVFormatContext* closing = *context;
    *context = nullptr;
    closing->interrupt_callback = AVIOInterruptCB{&AlwaysAbort, nullptr};
    auto* guard = static_cast<InputGuard*>(closing->opaque);
    if (guard)
        guard->abort = true;
    AVIOContext* io = closing->pb;
    if (io)
    {
        io->eof_reached = 1;
        io->error = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    closing->pb = nullptr;
    closing->opaque = nullptr;
    avformat_close_input(&closing);
    ForceCloseIO(io, guard);
}
}
