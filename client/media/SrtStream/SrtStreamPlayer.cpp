/*
 * Plays a live stream into a sprite from the engine's per-frame update. Open records an address
 * and starts a decode thread that writes into its own shared session. Each Update then reads that
 * session's status and crash flags, copies the newest RGBA picture into a texture-backed sprite,
 * watches for stalls, and restarts the connection after a delay that doubles per back-off level. A
 * stopped session waits in a retired slot until its thread has finished and its sound device is
 * disposed, and no new session starts while that slot is occupied. Crash totals and limits are
 * process-wide atomics; the other recovery counters belong to each player.
 */
#include "SrtStream/SrtStreamPlayer.h"

#include "SrtStream/SrtStreamDecodeThreads.h"

#include "Orrin/CurrentException.h"
#include "os/DebugOutput.h"

#include "cocos2d/Director.h"
#include "cocos2d/Node.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"

#include <algorithm>
#include <csignal>
#include <sstream>

namespace Selvane
{
namespace
{
// Used both to tag the sprite and to check whether the parent already holds one, so EnsureSprite
// does not add a second.
const char* const SpriteName = "SrtStreamPlayerSprite";
// Upper bound for CurrentReconnectDelay. With the default 3 s interval the waits run 3, 6, 12, 24
// and then 30 s.
constexpr float MaxReconnectDelay = 30.0f;
// Seconds without a newly rendered picture, counted only once something was decoded or rendered,
// before CheckStall stops the session.
constexpr float StallSeconds = 6.0f;
// Seconds of running playback, counted only while a back-off level is set, after which the level
// drops back to zero.
constexpr float StableSeconds = 20.0f;
// Deferred disposals of retired sessions counted with no completed disposal between them; reaching
// this count sets m_forceRebuild.
constexpr int DeferralsBeforeRebuild = 3;

// Weighted process-wide crash total: a SIGSEGV adds 3 and any other signal adds 1. Nothing shown
// here ever lowers it.
std::atomic<std::int32_t> s_lifetimeNativeCrashRecoveries{0};
// Compared with the total by IsNativeResourceRiskHigh; the setter keeps it at 1 or more.
std::atomic<std::int32_t> s_lifetimeNativeCrashWarningThreshold{20};
// Per-player crash count at which a crash becomes fatal. The setter keeps it at 1 or more.
std::atomic<std::int32_t> s_maxNativeCrashRecoveries{5};

// Sessions whose player went before their sound device was closed.
struct ParkedSessions
{
    std::mutex mutex;
    // Owning references keep each session and its audio alive after the player that made it is
    // gone.
    std::vector<std::shared_ptr<SrtStreamDecodeSession>> sessions;
};

ParkedSessions& Parked()
{
    // Allocated once and never freed, so static teardown never destroys the list.
    static auto* parked = new ParkedSessions;
    return *parked;
}

void Park(std::shared_ptr<SrtStreamDecodeSession> session)
{
    ParkedSessions& parked = Parked();
    std::lock_guard lock(parked.mutex);
    // Those whose thread has ended and whose device is now closed may go.
    std::erase_if(parked.sessions, [](const std::shared_ptr<SrtStreamDecodeSession>& held) {
        if (!held->finished)
            return false;
        // Each prune gives a device that is not yet disposed one more non-blocking disposal
        // attempt before testing it. A parked session is therefore only released during some later
        // Park call.
        held->audio.DisposePending();
        return held->audio.IsDisposed();
    });
    parked.sessions.push_back(std::move(session));
}

cocos2d::Scheduler* Scheduler()
{
    return cocos2d::Director::getInstance()->getScheduler();
}

const char* SignalName(int signal)
{
    // Turns the signal taken from the session into the text kept in m_lastNativeCrashSignal; 0 is
    // what the exchange leaves when no signal was stored.
    switch (signal)
    {
    case 0:
        return "none";
    case SIGSEGV:
        return "SIGSEGV";
    case 22: // the abort signal's number on the target
        return "SIGABRT";
    default:
        return "unknown signal";
    }
}
}

SrtStreamPlayer* SrtStreamPlayer::create()
{
    // DecodeStream is the normal decoder; createWithDecoder lets another be injected.
    return createWithDecoder(&DecodeStream);
}

SrtStreamPlayer* SrtStreamPlayer::createWithDecoder(SrtStreamDecoder decoder)
{
    auto* player = new SrtStreamPlayer(std::move(decoder));
    // autorelease followed by retain leaves one reference that survives the pool drain; Destroy's
    // release() drops it.
    player->autorelease();
    player->retain();
    return player;
}

SrtStreamPlayer::SrtStreamPlayer(SrtStreamDecoder decoder) : m_decoder(std::move(decoder))
{}

SrtStreamPlayer::~SrtStreamPlayer()
{
    // Unscheduling first keeps Update from running on a player being torn down. StopSession then
    // moves any live session into the retired slot.
    UnscheduleUpdate();
    StopSession();
    // A retired session whose thread is still running or whose device is not yet disposed goes to
    // the parked list so it outlives this player. Otherwise it is simply dropped.
    if (m_retiredSession && (!m_retiredSession->finished || !m_retiredSession->audio.IsDisposed()))
        Park(m_retiredSession);
    m_retiredSession.reset();
    if (m_parent)
    {
        m_parent->release();
        m_parent = nullptr;
    }
    ReleaseSprite();
}

void SrtStreamPlayer::ScheduleUpdate()
{
    if (!Scheduler()->isScheduled(CC_SCHEDULE_SELECTOR(SrtStreamPlayer::Update), this))
        Scheduler()->schedule(CC_SCHEDULE_SELECTOR(SrtStreamPlayer::Update), this, 0, false);
}

void SrtStreamPlayer::UnscheduleUpdate()
{
    Scheduler()->unschedule(CC_SCHEDULE_SELECTOR(SrtStreamPlayer::Update), this);
}

void SrtStreamPlayer::SetPlayerStatus(const std::string& text)
{
    std::lock_guard lock(m_statusMutex);
    // m_lastError doubles as the visible status; an empty string means no error, which
    // TryReconnect relies on.
    if (m_lastError != text)
        m_lastError = text;
}

std::string SrtStreamPlayer::GetLastError() const
{
    std::lock_guard lock(m_statusMutex);
    return m_lastError;
}

std::string SrtStreamPlayer::GetLastNativeCrashSignal() const
{
    std::lock_guard lock(m_statusMutex);
    return m_lastNativeCrashSignal;
}

void SrtStreamPlayer::Open(const std::string& url)
{
    // After Destroy, Open does nothing, so a script call on a destroyed player cannot restart it.
    if (m_destroyed)
        return;
    Close(false); // also resets the reconnect, back-off and crash accounting
    m_url = url;
    m_isOpen = true;
    // Counters are reset here as well as at thread start, so they read zero even when no thread
    // starts because the url is empty.
    m_lastRenderedSeen = 0;
    m_stallTime = 0;
    m_decodedFrames = 0;
    m_renderedFrames = 0;
    SetPlayerStatus("");
    m_isClosing = false;
    // An empty url leaves the player open and scheduled but with no decode thread.
    if (!url.empty())
    {
        m_startPending = true;
        StartDecodeThreadIfPending();
    }
    ScheduleUpdate();
}

void SrtStreamPlayer::Close(bool disableAutoReconnect)
{
    // Raised for the length of the call so PollSessionStatus, StartDecodeThreadIfPending and
    // TryReconnect treat the player as closing.
    m_isClosing = true;
    if (disableAutoReconnect)
        m_autoReconnect = false;
    m_isOpen = false;
    m_isPaused = false;
    ResetRecovery();
    StopSession();
    if (m_retiredSession)
        ScheduleUpdate(); // goes on checking the retired session's sound device
    else
        UnscheduleUpdate();
    // The last picture disappears with the sprite and texture.
    ReleaseSprite();
    // Clearing the url makes HasAddress false, which blocks RequestStart and RebuildIfForced until
    // the next Open.
    m_url.clear();
    m_isClosing = false;
}

void SrtStreamPlayer::Destroy()
{
    if (m_destroyed)
        return;
    // Set before Close, so a repeated Destroy returns at once and a later Open is ignored.
    m_destroyed = true;
    Close(true);
    if (m_parent)
    {
        m_parent->release();
        m_parent = nullptr;
    }
    // Drops the self-reference taken in createWithDecoder. The object may be deleted here if
    // nothing else holds it, so no member is touched afterwards.
    release();
}

void SrtStreamPlayer::Pause()
{
    if (!m_isOpen)
        return;
    // The player flag stops UploadPendingFrame and CheckStall; the session's own flag and its
    // audio are paused too.
    m_isPaused = true;
    if (m_session)
    {
        m_session->paused = true;
        m_session->audio.Pause();
    }
}

void SrtStreamPlayer::Resume()
{
    if (!m_isOpen)
        return;
    m_isPaused = false;
    if (m_session)
    {
        m_session->paused = false;
        m_session->audio.Resume();
    }
    // With no session running, the reconnect timer is set to the base interval. At back-off level
    // 0 the next TryReconnect fires at once; at level 2 the delay is 12 s, so with 3 s already
    // counted it waits 9 s more.
    if (!m_isRunning && m_autoReconnect)
        m_reconnectElapsed = m_reconnectIntervalSec;
}

void SrtStreamPlayer::SetAutoReconnect(bool enabled, float intervalSeconds, int maxAttempts)
{
    m_autoReconnect = enabled;
    // A maxAttempts of 0 or less means no limit in TryReconnect.
    m_maxReconnectAttempts = maxAttempts;
    // A non-positive interval keeps the previous one, 3 s by default.
    if (intervalSeconds > 0)
        m_reconnectIntervalSec = intervalSeconds;
}

// Each setter is ignored while a session is open or running, so options change only between
// connections. Values are clamped, e.g. SetSrtLatencyMs(10) stores 20.
#define SRT_OPTION_SETTER(name, field, low, high)                                                                      \
    void SrtStreamPlayer::name(int value)                                                                              \
    {                                                                                                                  \
        if (m_isOpen || m_isRunning)                                                                                   \
            return;                                                                                                    \
        m_options.field = std::clamp(value, low, high);                                                                \
    }

SRT_OPTION_SETTER(SetConnectTimeoutMs, connectTimeoutMs, 1000, 120000)
SRT_OPTION_SETTER(SetSrtLatencyMs, srtLatencyMs, 20, 5000)
SRT_OPTION_SETTER(SetAudioBufferCount, audioBufferCount, 2, 16)
SRT_OPTION_SETTER(SetAudioBufferDurationMs, audioBufferDurationMs, 20, 500)
SRT_OPTION_SETTER(SetAudioMaxQueueSeconds, audioMaxQueueSeconds, 1, 30)
#undef SRT_OPTION_SETTER

void SrtStreamPlayer::SetStartupMode(const std::string& mode)
{
    if (m_isOpen || m_isRunning)
        return;
    // Anything other than the three spellings of fast selects mode 0, which GetStartupMode reports
    // as "sync".
    m_options.startupMode = (mode == "fast" || mode == "Fast" || mode == "FAST") ? 1 : 0;
}

// Takes no lock itself; only the crash-signal string is read under m_statusMutex, through
// GetLastNativeCrashSignal.
std::string SrtStreamPlayer::GetDebugInfo() const
{
    std::ostringstream out;
    out << "session=" << (m_isOpen ? 1 : 0) << " running=" << (m_isRunning ? 1 : 0)
        << " paused=" << (m_isPaused ? 1 : 0) << " parent=" << (m_parent ? 1 : 0) << " sprite=" << (m_sprite ? 1 : 0)
        << " tex=" << m_textureWidth << "x" << m_textureHeight << " decoded=" << m_decodedFrames
        << " rendered=" << m_renderedFrames << " reconnect=" << m_reconnectAttempts
        << " reconnect_interval=" << CurrentReconnectDelay() << " reconnect_backoff_level=" << m_backoffLevel
        << " skip_dispose=" << m_skipDisposeCount << " force_rebuild=" << (m_forceRebuild ? 1 : 0)
        << " native_crash=" << m_nativeCrashRecoveries << " native_crash_fatal=" << (m_nativeCrashFatal ? 1 : 0)
        << " native_crash_signal=" << GetLastNativeCrashSignal()
        << " native_crash_lifetime=" << s_lifetimeNativeCrashRecoveries
        << " native_crash_lifetime_threshold=" << s_lifetimeNativeCrashWarningThreshold;
    return out.str();
}

bool SrtStreamPlayer::IsNativeResourceRiskHigh()
{
    // True once the weighted total reaches the threshold. With the default 20, seven SIGSEGV
    // recoveries (21) are enough.
    return s_lifetimeNativeCrashRecoveries >= s_lifetimeNativeCrashWarningThreshold;
}

int SrtStreamPlayer::GetLifetimeNativeCrashRecoveries()
{
    return s_lifetimeNativeCrashRecoveries;
}

void SrtStreamPlayer::SetLifetimeNativeCrashWarningThreshold(int value)
{
    s_lifetimeNativeCrashWarningThreshold = std::max(value, 1);
}

int SrtStreamPlayer::GetLifetimeNativeCrashWarningThreshold()
{
    return s_lifetimeNativeCrashWarningThreshold;
}

void SrtStreamPlayer::SetMaxNativeCrashRecoveries(int value)
{
    s_maxNativeCrashRecoveries = std::max(value, 1);
}

int SrtStreamPlayer::GetMaxNativeCrashRecoveries()
{
    return s_maxNativeCrashRecoveries;
}

float SrtStreamPlayer::CurrentReconnectDelay() const
{
    float delay = m_reconnectIntervalSec;
    // Each level doubles the delay, e.g. a 3 s interval at level 2 gives 12 s. The loop stops at
    // the cap, so a large level cannot grow the float without bound.
    for (int i = 0; i < m_backoffLevel && delay < MaxReconnectDelay; ++i)
        delay *= 2;
    return std::min(delay, MaxReconnectDelay);
}

void SrtStreamPlayer::AttachToNode(cocos2d::Node* node)
{
    // nil only drops the parent reference. A sprite already shown stays under its old parent, and
    // LayoutSprite is not run.
    if (!node)
    {
        if (m_parent)
            m_parent->release();
        m_parent = nullptr;
        return;
    }
    if (node != m_parent)
    {
        // The new node is retained before the old one is released; the player holds exactly one
        // reference to its parent.
        node->retain();
        if (m_parent)
            m_parent->release();
        m_parent = node;
    }
    // Moves an existing sprite under the new parent, centred, and LayoutSprite then fits it.
    if (m_sprite && m_sprite->getParent() != m_parent)
    {
        m_sprite->removeFromParent();
        m_sprite->setAnchorPoint({0.5f, 0.5f});
        m_parent->addChild(m_sprite);
    }
    LayoutSprite();
}

void SrtStreamPlayer::Update(float dt)
{
    // Status and crash flags are read before any reconnect decision. Retired audio is checked
    // before a start, which needs the retired slot empty. The upload runs before CheckStall so a
    // picture arriving this frame counts.
    PollSessionStatus();
    CheckRetiredAudio();
    // A closed player stays scheduled only to finish disposing a retired session's audio.
    if (!m_isOpen)
    {
        if (!m_retiredSession)
            UnscheduleUpdate();
        return;
    }
    StartDecodeThreadIfPending();
    UploadPendingFrame();
    CheckStall(dt);
    RebuildIfForced();
    TryReconnect(dt);
}

void SrtStreamPlayer::PollSessionStatus()
{
    if (!m_session)
        return;
    std::string text;
    // A report is applied only while open and not closing, so a session being torn down cannot
    // overwrite the status.
    if (m_session->TakeStatus(text) && m_isOpen && !m_isClosing)
    {
        SetPlayerStatus(text);
        m_sessionReported = true; // every report of a decode thread is its last
    }
    // exchange(false) consumes the flag, so each raised crash is counted once.
    if (m_session->nativeCrash.exchange(false) && !m_isClosing)
    {
        int signal = m_session->nativeCrashSignal.exchange(0);
        ++m_nativeCrashRecoveries;
        {
            std::lock_guard lock(m_statusMutex);
            m_lastNativeCrashSignal = SignalName(signal);
        }
        // A SIGSEGV weighs 3 and is fatal at once. Any other signal weighs 1 and is fatal when
        // this player's count reaches the limit, e.g. the fifth crash with the default 5.
        s_lifetimeNativeCrashRecoveries += signal == SIGSEGV ? 3 : 1;
        if (signal == SIGSEGV || m_nativeCrashRecoveries >= s_maxNativeCrashRecoveries)
            m_nativeCrashFatal = true;
    }
    // Only clears m_isRunning; TryReconnect then treats the connection as ended.
    if (!m_session->running)
        m_isRunning = false;
    m_decodedFrames = m_session->decodedFrames.load();
}

void SrtStreamPlayer::CheckRetiredAudio()
{
    // Nothing is judged until the retired session's thread has finished.
    if (!m_retiredSession || !m_retiredSession->finished)
        return;
    // A deferral extends the streak, and three in a row force a rebuild; a completed disposal
    // clears the streak.
    if (m_retiredSession->audio.TakeDisposeDeferred())
    {
        if (++m_skipDisposeCount >= DeferralsBeforeRebuild)
            m_forceRebuild = true;
    }
    else if (m_retiredSession->audio.IsDisposed())
    {
        m_skipDisposeCount = 0;
    }
    ReleaseRetiredIfDisposed();
}

bool SrtStreamPlayer::ReleaseRetiredIfDisposed()
{
    // Returns true only when the retired slot is empty afterwards, which callers need before
    // starting a new session.
    if (!m_retiredSession)
        return true;
    if (!m_retiredSession->finished)
        return false;
    if (m_retiredSession->audio.IsDisposed())
    {
        m_retiredSession.reset();
        return true;
    }
    // One attempt without waiting: the main thread never waits for the device.
    m_retiredSession->audio.DisposePending();
    return false;
}

void SrtStreamPlayer::StopSession()
{
    if (m_session)
    {
        // The session is told to stop and its audio abandoned, then moved to the retired slot,
        // where CheckRetiredAudio watches its disposal.
        m_session->stopRequested = true;
        m_session->running = false;
        m_session->paused = false;
        m_session->audio.Abandon();
        m_retiredSession = std::move(m_session);
    }
    if (m_decodeThread)
    {
        // The thread is detached rather than joined, so stopping never blocks the main thread on
        // it.
        if (m_decodeThread->joinable())
            m_decodeThread->detach();
        m_decodeThread.reset();
    }
    m_session.reset();
    m_isRunning = false;
}

void SrtStreamPlayer::StartDecodeThreadIfPending()
{
    // Acts only on a pending request while the player is open with an address and not closing.
    if (!m_startPending || !m_isOpen || !HasAddress() || m_isClosing)
        return;
    // A live session is kept and the request dropped.
    if (m_isRunning && m_session && m_decodeThread)
    {
        m_startPending = false;
        return;
    }
    // Any session still held is retired first, so only one decode thread is tied to this player at
    // a time.
    StopSession();
    if (!ReleaseRetiredIfDisposed())
        return; // the previous connection's device is not closed yet; next frame
    if (m_isClosing || !m_isOpen || !HasAddress())
    {
        m_startPending = false;
        return;
    }
    // The new session starts marked running, with the current pause state and the configured audio
    // buffers.
    auto session = std::make_shared<SrtStreamDecodeSession>();
    session->running = true;
    session->paused = m_isPaused.load();
    session->audio.Configure(
        m_options.audioBufferCount, m_options.audioBufferDurationMs, m_options.audioMaxQueueSeconds);
    // Fresh counters let stall detection judge this connection alone.
    m_decodedFrames = 0;
    m_renderedFrames = 0;
    m_lastRenderedSeen = 0;
    m_stallTime = 0;
    m_session = session;
    // Cleared so that uploads clear the status again until this session reports.
    m_sessionReported = false;
    m_isRunning = true;
    SetPlayerStatus("");
    m_startPending = false;
    try
    {
        m_decodeThread = StartDecodeThread(session, m_options, m_url, m_decoder);
    }
    catch (...) // whatever the thread start throws, the session ends and the player says so
    {
        os::OutputDebugString("stream player: no decode thread: " + Orrin::CurrentExceptionText() + "\n");
        session->running = false;
        session->finished = true;
        m_isRunning = false;
        // m_startPending stays false, so nothing retries until TryReconnect or a rebuild requests
        // another start.
        m_session.reset();
        m_startPending = false;
        SetPlayerStatus("failed to start decode thread");
    }
}

void SrtStreamPlayer::RequestStart()
{
    // Does nothing while closed or without an address.
    if (m_isOpen && HasAddress())
    {
        m_startPending = true;
        StartDecodeThreadIfPending();
    }
}

void SrtStreamPlayer::UploadPendingFrame()
{
    // While paused, nothing is taken from the session.
    if (m_isPaused || !m_session)
        return;
    std::vector<std::uint8_t> picture;
    int width = 0;
    int height = 0;
    {
        std::lock_guard lock(m_session->frameMutex);
        if (!m_session->frameReady)
            return;
        // Swapping takes the buffer out under the lock without copying; the session keeps the
        // empty local vector.
        picture.swap(m_session->frameRgba);
        width = m_session->frameWidth;
        height = m_session->frameHeight;
        m_session->frameReady = false;
    }
    if (!IsValidPictureSize(width, height))
        return;
    // A picture must be exactly width × height × 4 RGBA bytes, e.g. 1280 × 720 gives 3,686,400;
    // any other size is dropped.
    std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (picture.size() != expected)
        return;
    EnsureSprite(width, height);
    // After EnsureSprite a texture exists only if creation succeeded.
    if (!m_texture || m_pixels.size() != expected)
        return;
    // Swapping keeps m_pixels at the expected size, and the old buffer leaves with the local.
    m_pixels.swap(picture);
    m_texture->updateWithData(m_pixels.data(), 0, 0, width, height);
    LayoutSprite();
    // A shown picture proves the connection works, so reconnect attempts and the per-player crash
    // count start over. The back-off level is left to CheckStall's stable timer.
    if (m_reconnectAttempts > 0)
        m_reconnectAttempts = 0;
    m_nativeCrashRecoveries = 0;
    // The last pictures of a session that has reported its end keep the reason.
    if (!m_sessionReported)
        SetPlayerStatus("");
    ++m_renderedFrames;
}

void SrtStreamPlayer::EnsureSprite(int width, int height)
{
    // Same size: the existing texture is reused.
    if (m_texture && m_textureWidth == width && m_textureHeight == height)
        return;
    ReleaseSprite();
    if (!IsValidPictureSize(width, height))
        return;
    m_textureWidth = width;
    m_textureHeight = height;
    // Zero-filled, so the texture starts fully transparent until the first update.
    m_pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    m_texture = new cocos2d::Texture2D();
    if (!m_texture->initWithData(m_pixels.data(), m_pixels.size(), cocos2d::Texture2D::PixelFormat::RGBA8888, width,
            height, cocos2d::Size{static_cast<float>(width), static_cast<float>(height)}))
    {
        ReleaseSprite();
        return;
    }
    m_sprite = cocos2d::Sprite::createWithTexture(m_texture);
    if (!m_sprite)
    {
        ReleaseSprite();
        return;
    }
    m_sprite->setName(SpriteName);
    // The sprite comes autoreleased; this retain keeps it past the pool drain, and ReleaseSprite
    // balances it.
    m_sprite->retain();
    // Added only if the parent holds no child of this name; otherwise it stays detached until
    // AttachToNode places it.
    if (m_parent && !m_parent->getChildByName(SpriteName))
    {
        m_sprite->setAnchorPoint({0.5f, 0.5f});
        m_parent->addChild(m_sprite);
        LayoutSprite();
    }
}

void SrtStreamPlayer::ReleaseSprite()
{
    if (m_sprite)
    {
        m_sprite->removeFromParent();
        m_sprite->release();
        m_sprite = nullptr;
    }
    m_pixels.clear();
    // Frees the pixel memory instead of only emptying it.
    m_pixels.shrink_to_fit();
    if (m_texture)
    {
        m_texture->release();
        m_texture = nullptr;
    }
    m_textureWidth = 0;
    m_textureHeight = 0;
}

void SrtStreamPlayer::LayoutSprite()
{
    if (!m_sprite || !m_parent || m_textureWidth <= 0 || m_textureHeight <= 0)
        return;
    const cocos2d::Size& size = m_parent->getContentSize();
    if (size.width <= 0 || size.height <= 0)
        return;
    // Fits the whole picture inside the parent while keeping its aspect ratio. A 1920 × 1080
    // picture in a 960 × 720 node gets min(0.5, 0.667) = 0.5.
    float scale =
        std::min(size.width / static_cast<float>(m_textureWidth), size.height / static_cast<float>(m_textureHeight));
    m_sprite->setScale(scale);
    m_sprite->setPosition(size.width * 0.5f, size.height * 0.5f);
}

void SrtStreamPlayer::CheckStall(float dt)
{
    // An inactive player counts neither stall nor stable time.
    if (!m_isOpen || !m_isRunning || m_isPaused || m_isClosing)
    {
        m_stableTime = 0;
        m_stallTime = 0;
        return;
    }
    // Until anything arrives, the connect phase is not counted as a stall.
    if (m_renderedFrames <= 0 && m_decodedFrames <= 0)
    {
        m_lastRenderedSeen = 0;
        m_stableTime = 0;
        m_stallTime = 0;
        return;
    }
    // 20 s of this state resets the back-off.
    if (m_backoffLevel > 0)
    {
        m_stableTime += dt;
        if (m_stableTime >= StableSeconds)
            m_backoffLevel = 0;
    }
    // A new picture resets the stall timer.
    if (m_renderedFrames != m_lastRenderedSeen)
    {
        m_lastRenderedSeen = m_renderedFrames;
        m_stallTime = 0;
        return;
    }
    m_stallTime += dt;
    if (m_stallTime < StallSeconds)
        return;
    // After 6 s with no new picture the session is told to stop and m_isRunning is cleared, so
    // TryReconnect starts counting. The session stays in m_session until the next start retires
    // it.
    m_stallTime = 0;
    if (m_session)
    {
        m_session->stopRequested = true;
        m_session->running = false;
        m_session->audio.Abandon();
    }
    m_isRunning = false;
    SetPlayerStatus("stream stalled (no video frames)");
}

void SrtStreamPlayer::ResetRecovery()
{
    m_reconnectAttempts = 0;
    m_reconnectElapsed = 0;
    m_backoffLevel = 0;
    m_stableTime = 0;
    m_nativeCrashRecoveries = 0;
    m_nativeCrashFatal = false;
    // The signal string is shared with the const getters, so it is cleared under the lock.
    std::lock_guard lock(m_statusMutex);
    m_lastNativeCrashSignal.clear();
}

void SrtStreamPlayer::RebuildIfForced()
{
    // A rebuild waits until the retired slot is empty and the player is open with an address.
    if (!m_forceRebuild || m_isClosing || !m_isOpen || !HasAddress() || !ReleaseRetiredIfDisposed())
        return;
    // A running session is retired first. If its device is not yet disposed, the rebuild waits for
    // a later frame with m_forceRebuild still set.
    if (m_isRunning)
    {
        StopSession();
        if (!ReleaseRetiredIfDisposed())
            return;
    }
    m_forceRebuild = false;
    m_skipDisposeCount = 0;
    // Clears back-off and crash counts, so the fresh start is neither delayed nor blocked.
    ResetRecovery();
    SetPlayerStatus("player rebuilt (audio dispose recovery)");
    RequestStart();
    if (m_isOpen)
        ScheduleUpdate();
}

void SrtStreamPlayer::TryReconnect(float dt)
{
    if (m_isClosing || !m_isOpen)
    {
        UnscheduleUpdate();
        return;
    }
    if (m_isRunning)
        return;
    // Only a new Open clears a fatal crash, through Close and ResetRecovery.
    if (m_nativeCrashFatal)
    {
        SetPlayerStatus("native decoder crashed repeatedly, playback stopped");
        UnscheduleUpdate();
        return;
    }
    // Without auto-reconnect, updates stop once a status text is present; with none set, the
    // player keeps polling.
    if (!m_autoReconnect)
    {
        if (!GetLastError().empty())
            UnscheduleUpdate();
        return;
    }
    // A player that reached its limit stays stopped until the next Open.
    if (m_maxReconnectAttempts > 0 && m_reconnectAttempts >= m_maxReconnectAttempts)
    {
        SetPlayerStatus("max reconnect attempts reached");
        UnscheduleUpdate();
        return;
    }
    m_reconnectElapsed += dt;
    // The wait grows with m_backoffLevel through CurrentReconnectDelay.
    if (m_reconnectElapsed < CurrentReconnectDelay())
        return;
    if (m_isClosing || !m_isOpen || !m_autoReconnect)
    {
        UnscheduleUpdate();
        return;
    }
    // Each attempt raises the back-off, so with a 3 s base the waits go 3, 6, 12, 24 and then 30
    // s. A shown picture resets only the attempt count.
    ++m_reconnectAttempts;
    ++m_backoffLevel;
    m_reconnectElapsed = 0;
    m_stableTime = 0;
    SetPlayerStatus("reconnecting (" + std::to_string(m_reconnectAttempts) + ")...");
    RequestStart();
}
}
