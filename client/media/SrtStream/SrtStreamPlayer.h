#pragma once

#include "SrtStream/SrtStreamDecodeSession.h"

#include "cocos2d/Ref.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct lua_State;

namespace cocos2d
{
class Node;
class Sprite;
class Texture2D;
}

namespace Selvane
{
// Shows a live stream in a sprite: one decode thread per connection attempt
// writes the newest picture and status into its session; the per-frame
// update uploads the picture, watches for stalls and reconnects with a
// growing delay. Main thread only.
class SrtStreamPlayer : public cocos2d::Ref
{
public:
    // A new player holding one reference to itself, which Destroy releases.
    static SrtStreamPlayer* create();
    // The same with another decoder (tests).
    static SrtStreamPlayer* createWithDecoder(SrtStreamDecoder decoder);
    ~SrtStreamPlayer() override;

    void AttachToNode(cocos2d::Node* node);
    void Open(const std::string& url);
    void Close(bool disableAutoReconnect);
    // Harmless when repeated.
    void Destroy();
    void Pause();
    void Resume();
    void SetAutoReconnect(bool enabled, float intervalSeconds, int maxAttempts);

    void SetConnectTimeoutMs(int value);
    void SetSrtLatencyMs(int value);
    void SetStartupMode(const std::string& mode);
    void SetAudioBufferCount(int value);
    void SetAudioBufferDurationMs(int value);
    void SetAudioMaxQueueSeconds(int value);
    int GetConnectTimeoutMs() const { return m_options.connectTimeoutMs; }
    int GetSrtLatencyMs() const { return m_options.srtLatencyMs; }
    std::string GetStartupMode() const { return m_options.startupMode == 1 ? "fast" : "sync"; }
    int GetAudioBufferCount() const { return m_options.audioBufferCount; }
    int GetAudioBufferDurationMs() const { return m_options.audioBufferDurationMs; }
    int GetAudioMaxQueueSeconds() const { return m_options.audioMaxQueueSeconds; }

    bool IsPlaying() const { return m_isOpen && !m_isPaused && m_isRunning; }
    bool IsPaused() const { return m_isPaused; }
    int GetReconnectAttempts() const { return m_reconnectAttempts; }
    std::string GetLastError() const;
    std::string GetDebugInfo() const;
    int GetNativeCrashRecoveries() const { return m_nativeCrashRecoveries; }
    bool IsNativeCrashFatal() const { return m_nativeCrashFatal; }
    std::string GetLastNativeCrashSignal() const;

    static bool IsNativeResourceRiskHigh();
    static int GetLifetimeNativeCrashRecoveries();
    static void SetLifetimeNativeCrashWarningThreshold(int value);
    static int GetLifetimeNativeCrashWarningThreshold();
    static void SetMaxNativeCrashRecoveries(int value);
    static int GetMaxNativeCrashRecoveries();

    // The wait before the next attempt: the interval doubled per backoff level, at most 30 s.
    float CurrentReconnectDelay() const;

    // Once per frame while scheduled.
    void Update(float dt);

    cocos2d::Sprite* GetSprite() const { return m_sprite; }
    cocos2d::Texture2D* GetTexture() const { return m_texture; }
    int GetRenderedFrames() const { return m_renderedFrames; }
    int GetDecodedFrames() const { return m_decodedFrames; }
    // The session of the present connection attempt (tests).
    std::shared_ptr<SrtStreamDecodeSession> GetSession() const { return m_session; }

    // Registers the class "SrtStreamPlayer" in the namespace Selvane.
    static void RegisterLuaBindings(lua_State* L);

private:
    explicit SrtStreamPlayer(SrtStreamDecoder decoder);

    void SetPlayerStatus(const std::string& text);
    void PollSessionStatus();
    void CheckRetiredAudio();
    bool ReleaseRetiredIfDisposed();
    void StopSession();
    void StartDecodeThreadIfPending();
    void RequestStart();
    void UploadPendingFrame();
    void EnsureSprite(int width, int height);
    void ReleaseSprite();
    void LayoutSprite();
    void CheckStall(float dt);
    void RebuildIfForced();
    // Forgets the reconnects, the back-off and the native crashes so far.
    void ResetRecovery();
    void TryReconnect(float dt);
    void ScheduleUpdate();
    void UnscheduleUpdate();
    bool HasAddress() const { return !m_url.empty(); }

    const SrtStreamDecoder m_decoder;

    std::shared_ptr<SrtStreamDecodeSession> m_session;
    std::shared_ptr<SrtStreamDecodeSession> m_retiredSession;
    std::unique_ptr<std::thread> m_decodeThread;
    std::atomic<bool> m_isOpen{false};
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<bool> m_isClosing{false};
    mutable std::mutex m_statusMutex;
    std::string m_url;
    std::string m_lastError;
    bool m_autoReconnect = true;
    float m_reconnectIntervalSec = 3.0f;
    std::int32_t m_maxReconnectAttempts = 0;
    std::int32_t m_reconnectAttempts = 0;
    float m_reconnectElapsed = 0;
    std::int32_t m_backoffLevel = 0;
    float m_stableTime = 0;
    std::int32_t m_lastRenderedSeen = 0;
    float m_stallTime = 0;
    std::int32_t m_skipDisposeCount = 0;
    bool m_forceRebuild = false;
    bool m_startPending = false;
    std::int32_t m_nativeCrashRecoveries = 0;
    bool m_nativeCrashFatal = false;
    std::string m_lastNativeCrashSignal;
    cocos2d::Node* m_parent = nullptr;
    std::vector<std::uint8_t> m_pixels;
    cocos2d::Texture2D* m_texture = nullptr;
    cocos2d::Sprite* m_sprite = nullptr;
    std::int32_t m_textureWidth = 0;
    std::int32_t m_textureHeight = 0;
    std::atomic<std::int32_t> m_decodedFrames{0};
    std::atomic<std::int32_t> m_renderedFrames{0};
    SrtStreamPlaybackOptions m_options;
    bool m_sessionReported = false;
    bool m_destroyed = false;
};
}
