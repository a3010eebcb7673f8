#pragma once

#include "luabridge/LuaRef.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct lua_State;

namespace Selvane
{
// What one probe found out about a stream address.
struct SrtStreamProbeResult
{
    bool success = false;
    std::string error;
    std::string url;
    bool hasVideo = false;
    bool hasAudio = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double fps = 0;
    std::string videoCodec;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::string audioCodec;
};

// Answers scripts, without a player, whether a stream address answers and what
// it carries. Probes run side by side on the probes' own pool of three
// threads, each against its own deadline: an address that does not answer
// holds up one thread, never the probes behind it nor the shared pool; more
// than three at once wait their turn. Answers come back on the main thread.
// One process-wide object, made on first use and never destroyed; at exit the
// probes still running are stopped and their pool shut down.
class SrtStreamProbe
{
public:
    using Answer = std::function<void(const SrtStreamProbeResult&)>;

    static SrtStreamProbe& GetInstance();

    // Main thread. The answer is called once, on the main thread, in a later frame.
    void Probe(const std::string& url, int timeoutMs, Answer answer);
    // The same for scripts: a callback that is a Lua function receives the result table.
    void ProbeAsync(const std::string& url, int timeoutMs, luabridge::LuaRef callback);

    void SetSkipFfmpegProbe(bool skip) { m_skipFfmpegProbe = skip; }
    bool GetSkipFfmpegProbe() const { return m_skipFfmpegProbe; }
    // Clamped to 1000..120000.
    void SetDefaultProbeTimeoutMs(int timeoutMs);
    int GetDefaultProbeTimeoutMs() const { return m_defaultProbeTimeoutMs; }

    // Opens the address and reads its streams' parameters; on the calling
    // thread. An address that opens but whose streams cannot be analysed in
    // the time answers success with both kinds assumed and no details.
    static SrtStreamProbeResult ProbeStream(const std::string& url, int timeoutMs);

    // Registers "GetSrtStreamProbe" and the class "SrtStreamProbe" in the namespace Selvane.
    static void RegisterLuaBindings(lua_State* L);

private:
    SrtStreamProbe();

    static void Deliver(SrtStreamProbeResult result, Answer answer);

    std::atomic<bool> m_skipFfmpegProbe{false};
    std::atomic<int> m_defaultProbeTimeoutMs{20000};
    // Script callbacks by probe, touched on the main thread only.
    std::map<std::uint64_t, luabridge::LuaRef> m_callbacks;
    std::uint64_t m_nextCallback = 0;
};

// Pushes the result as the table scripts receive.
void PushProbeResult(lua_State* L, const SrtStreamProbeResult& result);
}
