/*
 * Probes a stream address off the main thread with FFmpeg. It reports whether the address carries
 * video and audio, along with picture size, frame rate, sample rate, channels and codec names.
 * Probe hands each request to a pool of its own, where the worker opens the input under a deadline
 * enforced by an interrupt callback and then reads stream info. Each outcome, including exceptions
 * and refused submissions, is delivered once on the cocos thread, unless the process is stopping.
 * ProbeAsync keeps Lua callbacks in a map on the probe, and the worker carries only an id.
 */
#include "SrtStream/SrtStreamProbe.h"

#include "SrtStream/SrtStreamInput.h"

#include "Selvane/DebugComp.h"

#include "Orrin/TickCount.h"
#include "Orrin/Singleton.h"
#include "Orrin/ThreadPool.h"

#include "cocos2d/Director.h"
#include "cocos2d/Scheduler.h"

#include "luabridge/Namespace.h"

#include <algorithm>
#include <exception>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Selvane
{
namespace
{
std::int64_t NowMs()
{
    // Milliseconds from the shared tick counter; deadlines are compared against it.
    return static_cast<std::int64_t>(Orrin::TickCountManager::Instance().GetTickCount());
}

// Set once, at exit. Never destroyed: a probe that outlives its pool still reads it.
std::atomic<bool>& ProbesStopping()
{
    static std::atomic<bool> stopping{false};
    return stopping;
}

// The probes' own pool: three threads, apart from the shared pool that
// extraction and downloads rely on. At exit it goes before the clock and the
// thread records its threads use, after telling the probes still connecting
// to give up.
class ProbeThreads
{
public:
    ProbeThreads() { m_pool.Start(); }
    ~ProbeThreads()
    {
        // Raised before Shutdown, so probes still connecting are interrupted by ProbeInterrupt and
        // their workers skip delivery.
        ProbesStopping() = true;
        m_pool.Shutdown();
    }
    ProbeThreads(const ProbeThreads&) = delete;
    ProbeThreads& operator=(const ProbeThreads&) = delete;

    Orrin::ThreadPool::ThreadPoolManager& Pool() { return m_pool; }

private:
    Orrin::ThreadPool::ThreadPoolManager m_pool;
};

// Ends with the shared pool, before everything that pooled threads use.
using ProbePool = Orrin::Singleton<ProbeThreads, 0x80000001>;

// Passed by pointer to FFmpeg's interrupt callback; it lives on the worker's stack for the length
// of ProbeStream.
struct ProbeDeadline
{
    std::int64_t deadline = 0;
    std::atomic<bool> timedOut{false};
};

// FFmpeg calls this during blocking operations, and a non-zero return aborts them. Returns 1 at
// process exit or once the deadline passes; only the deadline case sets timedOut.
int ProbeInterrupt(void* opaque)
{
    auto* state = static_cast<ProbeDeadline*>(opaque);
    if (ProbesStopping())
        return 1;
    if (NowMs() >= state->deadline)
    {
        state->timedOut = true;
        return 1;
    }
    return 0;
}

std::string CodecName(const AVCodecParameters* parameters)
{
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    // Falls back to "unknown" when no decoder is found or it has no name.
    return codec && codec->name ? codec->name : "unknown";
}

// Success without details: the address is taken to carry both kinds.
SrtStreamProbeResult BothKindsAssumed(const std::string& url)
{
    SrtStreamProbeResult result;
    result.success = true;
    result.url = url;
    result.hasVideo = true;
    result.hasAudio = true;
    return result;
}

void SetField(lua_State* L, const char* name, const std::string& value)
{
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, name);
}

void SetField(lua_State* L, const char* name, double value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, name);
}

void SetBool(lua_State* L, const char* name, bool value)
{
    lua_pushboolean(L, value);
    lua_setfield(L, -2, name);
}
}

SrtStreamProbe& SrtStreamProbe::GetInstance()
{
    // Allocated once and never freed, so the this pointer captured by ProbeAsync stays valid.
    static auto* probe = new SrtStreamProbe;
    return *probe;
}

SrtStreamProbe::SrtStreamProbe()
{
    // Touching the singleton creates the pool together with the probe, before any submission.
    ProbePool::Instance();
}

void SrtStreamProbe::SetDefaultProbeTimeoutMs(int timeoutMs)
{
    // e.g. 500 becomes 1000.
    m_defaultProbeTimeoutMs = std::clamp(timeoutMs, 1000, 120000);
}

void SrtStreamProbe::Deliver(SrtStreamProbeResult result, Answer answer)
{
    cocos2d::Director::getInstance()->getScheduler()->performFunctionInCocosThread(
        [result = std::move(result), answer = std::move(answer)] {
            // An empty answer is skipped.
            if (answer)
                answer(result);
        });
}

void SrtStreamProbe::Probe(const std::string& url, int timeoutMs, Answer answer)
{
    if (url.empty())
    {
        SrtStreamProbeResult result;
        result.error = "url is empty";
        Deliver(std::move(result), std::move(answer));
        return;
    }
    // Zero or a negative timeout selects the default.
    int timeout = timeoutMs >= 1 ? timeoutMs : m_defaultProbeTimeoutMs.load();
    // The skip flag is read once here, so changing it later does not affect requests already made.
    bool skip = m_skipFfmpegProbe;
    // Everything is captured by value, so the work owns what it needs after Probe returns.
    auto work = [url, timeout, skip, answer]() {
        SrtStreamProbeResult result;
        try
        {
            result = skip ? BothKindsAssumed(url) : ProbeStream(url, timeout);
        }
        catch (const std::exception& error)
        {
            result = SrtStreamProbeResult();
            result.url = url;
            result.error = std::string("probe exception: ") + error.what();
        }
        if (!ProbesStopping()) // the process ends: nobody waits for answers any more
            Deliver(std::move(result), answer);
    };
    try
    {
        ProbePool::Instance().Pool().SubmitWork(url, "SrtStreamProbe", std::move(work), {});
    }
    catch (const std::exception& error)
    {
        // Only a pool on its way out refuses work; the caller still gets its one answer.
        SrtStreamProbeResult result;
        result.url = url;
        result.error = std::string("probe exception: ") + error.what();
        Deliver(std::move(result), std::move(answer));
    }
}

void SrtStreamProbe::ProbeAsync(const std::string& url, int timeoutMs, luabridge::LuaRef callback)
{
    // The reference stays here and is let go on the main thread; the worker
    // only carries its number.
    std::uint64_t id = ++m_nextCallback;
    // The callback is kept here under a fresh id, so the worker never touches a Lua reference.
    m_callbacks.emplace(id, std::move(callback));
    Probe(url, timeoutMs, [this, id](const SrtStreamProbeResult& result) {
        // The entry is erased before the call, so a callback that starts another probe finds the
        // map already updated.
        auto found = m_callbacks.find(id);
        if (found == m_callbacks.end())
            return;
        luabridge::LuaRef function = std::move(found->second);
        m_callbacks.erase(found);
        lua_State* L = function.state();
        if (!L || !function.isFunction())
            return;
        // PushProbeResult leaves the table on top; popFromStack wraps it and removes it from the
        // stack.
        PushProbeResult(L, result);
        luabridge::LuaRef table = luabridge::LuaRef::popFromStack(L);
        // An exception from the callback is sent to the error log instead of propagating into the
        // scheduler.
        try
        {
            function(table);
        }
        catch (const std::exception& error)
        {
            DebugComp::SendError(std::string("SrtStreamProbe callback: ") + error.what());
        }
    });
}

SrtStreamProbeResult SrtStreamProbe::ProbeStream(const std::string& url, int timeoutMs)
{
    SrtStreamProbeResult result;
    result.url = url;
    InitStreamNetworking();

    ProbeDeadline deadline;
    deadline.deadline = NowMs() + timeoutMs;
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
    {
        result.error = "avformat_alloc_context failed";
        return result;
    }
    // Installed before opening, so a hanging connect is interrupted too.
    context->interrupt_callback = {&ProbeInterrupt, &deadline};

    AVDictionary* options = nullptr;
    BuildStreamOptions(&options, timeoutMs, 120);
    int opened = OpenStreamInput(&context, url, options);
    av_dict_free(&options);
    if (opened < 0)
    {
        std::string text = FormatStreamError(opened);
        // The probe's deadline and the SRT connect's time-out end together:
        // whichever noticed first, the connect ran out of time.
        if (deadline.timedOut || opened == AVERROR(ETIMEDOUT))
            result.error = "probe timeout after " + std::to_string(timeoutMs) + "ms during connect";
        else if (text.find("Immediate exit requested") != std::string::npos)
            result.error = "probe interrupted during connect (timeout=" + std::to_string(timeoutMs) + "ms)";
        else
            result.error = "avformat_open_input failed: " + text;
        CloseStreamInput(&context);
        return result;
    }
    if (!context->pb || !context->iformat)
    {
        result.error = "invalid format context after open";
        CloseStreamInput(&context);
        return result;
    }
    // The deadline restarts for reading stream info, so a probe can take up to twice timeoutMs,
    // e.g. 5000 ms to connect plus 5000 ms of reading.
    context->interrupt_callback = {&ProbeInterrupt, &deadline};
    deadline.deadline = NowMs() + timeoutMs;
    deadline.timedOut = false;

    if (FindStreamInfo(context, 0) < 0)
    {
        // The address answered, but what it carries could not be told within
        // the time (a first key picture may come late): it is reachable, as a
        // player finds it in the same case, and nothing more is claimed.
        CloseStreamInput(&context);
        return BothKindsAssumed(url);
    }
    // Only the first video and the first audio stream fill the result; later ones are ignored.
    for (unsigned i = 0; i < context->nb_streams; ++i)
    {
        const AVStream* stream = context->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !result.hasVideo)
        {
            result.hasVideo = true;
            result.width = parameters->width;
            result.height = parameters->height;
            result.videoCodec = CodecName(parameters);
            // A zero denominator means no known rate, and fps keeps its default.
            if (stream->avg_frame_rate.den > 0)
                result.fps = static_cast<double>(stream->avg_frame_rate.num) / stream->avg_frame_rate.den;
        }
        else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && !result.hasAudio)
        {
            result.hasAudio = true;
            result.sampleRate = parameters->sample_rate;
            result.channels = parameters->ch_layout.nb_channels;
            result.audioCodec = CodecName(parameters);
        }
    }
    CloseStreamInput(&context);
    // Success needs at least one recognised stream.
    result.success = result.hasVideo || result.hasAudio;
    if (!result.success)
        result.error = "no audio or video stream found";
    return result;
}

// Leaves one table on the stack: the top-level fields plus nested video and audio tables. Each
// setter writes into the table just below the value it pushed.
void PushProbeResult(lua_State* L, const SrtStreamProbeResult& result)
{
    lua_newtable(L);
    SetBool(L, "success", result.success);
    SetField(L, "error", result.error);
    SetField(L, "url", result.url);
    SetBool(L, "hasVideo", result.hasVideo);
    SetBool(L, "hasAudio", result.hasAudio);
    lua_newtable(L);
    SetField(L, "width", static_cast<double>(result.width));
    SetField(L, "height", static_cast<double>(result.height));
    SetField(L, "fps", result.fps);
    SetField(L, "codec", result.videoCodec);
    // Pops the nested table into the outer one under "video"; the next line does the same for
    // "audio".
    lua_setfield(L, -2, "video");
    lua_newtable(L);
    SetField(L, "sampleRate", static_cast<double>(result.sampleRate));
    SetField(L, "channels", static_cast<double>(result.channels));
    SetField(L, "codec", result.audioCodec);
    lua_setfield(L, -2, "audio");
}

void SrtStreamProbe::RegisterLuaBindings(lua_State* L)
{
    // GetSrtStreamProbe returns the shared instance; scripts never construct one.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetSrtStreamProbe", [] { return &SrtStreamProbe::GetInstance(); })
        .beginClass<SrtStreamProbe>("SrtStreamProbe")
        .addFunction("ProbeAsync", &SrtStreamProbe::ProbeAsync)
        .addFunction("SetSkipFfmpegProbe", &SrtStreamProbe::SetSkipFfmpegProbe)
        .addFunction("GetSkipFfmpegProbe", &SrtStreamProbe::GetSkipFfmpegProbe)
        .addFunction("SetDefaultProbeTimeoutMs", &SrtStreamProbe::SetDefaultProbeTimeoutMs)
        .addFunction("GetDefaultProbeTimeoutMs", &SrtStreamProbe::GetDefaultProbeTimeoutMs)
        .endClass()
        .endNamespace();
}
}
