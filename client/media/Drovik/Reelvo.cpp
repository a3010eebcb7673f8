/*
 * Hosts one plug-in title at a time on behalf of the scripts. RegisterGameReelvo ends any previous
 * title and asks the factory for a native object. If it gets one, it builds a zeroed RGBA buffer,
 * a texture and a retained sprite, schedules Tick and listens for the end of each frame. EndTitle
 * undoes all of that and puts back the saved front-face mode. Tick polls the title for credit
 * events and error status and hands them to Lua callbacks, and it stops touching the host if a
 * callback destroyed it. Every other method forwards to m_native and gives a default answer when
 * no title is registered.
 */
#include "Drovik/Reelvo.h"

#include "Drovik/ReelvoTitles.h"
#include "Drovik/SaturatingInt.h"

#include "Selvane/DebugComp.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/EventListener.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"

namespace Drovik
{
namespace
{
// Both bounds are inclusive: 1 and 8192 pass, while 0 and 8193 fail.
bool IsPictureSide(int side)
{
    return side >= Reelvo::MinPictureSide && side <= Reelvo::MaxPictureSide;
}
}

// The function-local static is initialised once, on the first call, so every later call returns
// the same pointer.
Reelvo* Reelvo::GetReelvo()
{
    // Lives until the process ends: the application delegate reaches it up to the end.
    static Reelvo* instance = new Reelvo();
    return instance;
}

// Delegates with MakeCompiledInTitle as the factory, so codes resolve only to the titles in the
// compiled-in table.
Reelvo::Reelvo() : Reelvo(&MakeCompiledInTitle)
{}

Reelvo::Reelvo(TitleFactory factory) : m_factory(std::move(factory))
{}

Reelvo::~Reelvo()
{
    // A host that Lua collected must not stay scheduled or listening.
    EndTitle();
}

void Reelvo::RegisterGameReelvo(const std::string& code, int width, int height)
{
    // Runs first so that a second registration releases the previous texture, sprite, listener and
    // schedule before their pointers are overwritten.
    EndTitle();
    // Stored before validation, so after a rejected size GetWidth and GetHeight report the
    // rejected request while no title is registered.
    m_width = width;
    m_height = height;
    if (!IsPictureSide(width) || !IsPictureSide(height))
    {
        Selvane::DebugComp::SendError("[Reelvo::RegisterGameReelvo] picture size " + std::to_string(width) + " x " +
                                      std::to_string(height) + " is outside 1 to " + std::to_string(MaxPictureSide));
        return;
    }
    // An empty factory counts as an unknown code. With no native object the method returns before
    // anything is allocated or scheduled, so IsRegistered stays false.
    m_native = m_factory ? m_factory(code, m_width, m_height) : nullptr;
    if (!m_native)
        return;
    m_tickInterval = TickInterval;
    // The front-face mode is saved only for this one code; EndTitle restores it.
    if (code == FrontFaceTitle)
    {
        glGetIntegerv(GL_FRONT_FACE, &m_savedFrontFace);
        m_hasSavedFrontFace = true;
    }

    // Transparent black until the title draws.
    const std::size_t length = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4;
    // Four bytes per RGBA8888 pixel: at 640 × 1400 that is 3,584,000 bytes.
    m_frameBuffer.assign(length, 0);
    // Created with new, so the host owns this reference; EndTitle releases it.
    m_texture = new cocos2d::Texture2D();
    m_texture->initWithData(m_frameBuffer.data(), length, cocos2d::Texture2D::PixelFormat::RGBA8888, m_width, m_height,
        cocos2d::Size{static_cast<float>(m_width), static_cast<float>(m_height)});
    m_sprite = cocos2d::Sprite::createWithTexture(m_texture);
    m_sprite->setName(SpriteName);
    // The sprite from createWithTexture is autoreleased, so this retain keeps it alive after the
    // pool drains and while it is in no scene.
    m_sprite->retain();

    auto* director = cocos2d::Director::getInstance();
    // Runs every 0.5 seconds and starts unpaused.
    director->getScheduler()->schedule(CC_SCHEDULE_SELECTOR(Reelvo::Tick), this, m_tickInterval, false);
    // The lambda captures this. EndTitle removes the listener before resetting m_native, so it
    // never fires for a torn-down title.
    m_afterDrawListener = director->getEventDispatcher()->addCustomEventListener(
        cocos2d::Director::EVENT_AFTER_DRAW, [this](cocos2d::EventCustom*) {
            if (m_native)
                m_native->OnAfterDraw();
        });
    // Held so that the pointer stays ours even if the dispatcher drops it first.
    m_afterDrawListener->retain();
}

void Reelvo::UnregisterGameReelvo()
{
    EndTitle();
}

void Reelvo::EndTitle()
{
    // Without a native object, registration returned before creating anything, so there is nothing
    // to undo.
    if (!m_native)
        return;
    auto* director = cocos2d::Director::getInstance();
    // Unscheduled first so that Tick cannot run while the members below are being released.
    director->getScheduler()->unschedule(CC_SCHEDULE_SELECTOR(Reelvo::Tick), this);
    if (m_sprite)
    {
        m_sprite->release();
        m_sprite = nullptr;
    }
    m_frameBuffer.clear();
    // Asks for the buffer's memory to be returned, not just its size to be set to zero.
    m_frameBuffer.shrink_to_fit();
    if (m_texture)
    {
        m_texture->release();
        m_texture = nullptr;
    }
    if (m_afterDrawListener)
    {
        director->getEventDispatcher()->removeEventListener(m_afterDrawListener);
        m_afterDrawListener->release();
        m_afterDrawListener = nullptr;
    }
    // Reset only after the tick and the listener are gone, since both call into the native object.
    m_native.reset();
    // OnApplicationPause stops forwarding until InitPlugin or OnLeaveGame marks the host active
    // again.
    m_isActive = false;
    if (m_hasSavedFrontFace)
    {
        glFrontFace(static_cast<GLenum>(m_savedFrontFace));
        m_hasSavedFrontFace = false;
    }
}

void Reelvo::Tick(float)
{
    // A script callback may end this host: a host made in Lua is destroyed
    // by the collector as soon as the script lets it go, also from inside its
    // own callback. Nothing of the host is touched once that happened.
    const std::weak_ptr<const bool> alive = m_alive;
    if (m_native && m_native->HasCreditEvent())
    {
        const int credit = SaturatingInt(m_native->GetCredit());
        CallScript(m_creditEventCallback, credit, "credit event");
        // If the callback let Lua collect this host, m_alive was destroyed with it and the weak
        // reference has expired, so the tick returns without reading any member.
        if (alive.expired())
            return;
    }
    // Checked again because the callback may have called UnregisterGameReelvo.
    if (m_native)
    {
        const int status = m_native->GetErrorStatus();
        // Zero means no error. A nonzero status reaches the callback on every tick for as long as
        // the title keeps reporting it.
        if (status != 0)
        {
            CallScript(m_errorStatusCallback, status, "error status");
            if (alive.expired())
                return;
        }
        // Checked once more, for the same reason, after the error callback.
        if (m_native)
            m_native->OnTick();
    }
}

// Nil callbacks are skipped. A Lua error is logged under the "[Reelvo::Tick]" prefix with the kind
// of callback and does not propagate into the scheduler.
void Reelvo::CallScript(const luabridge::LuaRef& callback, int value, const char* what)
{
    if (callback.isNil())
        return;
    // A copy: the callback may replace itself.
    luabridge::LuaRef function = callback;
    try
    {
        function(value);
    }
    catch (const luabridge::LuaException& error)
    {
        Selvane::DebugComp::SendError(std::string("[Reelvo::Tick] ") + what + " callback: " + error.what());
    }
}

void Reelvo::InitPlugin(int a, int b, int c, int d, bool e, bool f)
{
    if (!m_native)
        return;
    // Passes the GL texture name, or 0 when there is no texture.
    m_native->InitPlugin(a, b, c, d, e, f, m_texture ? m_texture->getName() : 0);
    m_isActive = true;
}

void Reelvo::AddSprite(cocos2d::Node* node)
{
    // The name check keeps the sprite from being added twice to the same node.
    if (!node || !m_sprite || !cocos2d::Director::getInstance()->getRunningScene() || node->getChildByName(SpriteName))
        return;
    // With the anchor at the bottom-left, the sprite's position is its lower-left corner.
    m_sprite->setAnchorPoint({0, 0});
    node->addChild(m_sprite);
}

void Reelvo::RegisterCreditEventCB(luabridge::LuaRef callback)
{
    m_creditEventCallback = std::move(callback);
}

void Reelvo::RegisterErrorStatusCB(luabridge::LuaRef callback)
{
    m_errorStatusCallback = std::move(callback);
}

void Reelvo::OnLeaveGame()
{
    // The callbacks are dropped even when no title is registered.
    m_creditEventCallback = luabridge::LuaRef();
    m_errorStatusCallback = luabridge::LuaRef();
    if (!m_native)
        return;
    m_native->OnLeaveGame();
    m_isActive = true;
    if (m_texture)
        m_texture->updateWithData(m_frameBuffer.data(), 0, 0, m_width, m_height);
}

void Reelvo::OnApplicationPause(bool paused)
{
    if (m_native && m_isActive)
        m_native->OnApplicationPause(paused);
}

int Reelvo::IsPostMessage()
{
    // −1 lets scripts tell a missing title apart from the title's own answers.
    return m_native ? m_native->IsPostMessage() : -1;
}

int Reelvo::GetCredit()
{
    return m_native ? SaturatingInt(m_native->GetCredit()) : 0;
}

std::string Reelvo::GetPostMessageString()
{
    const char* text = m_native ? m_native->GetPostMessageString() : nullptr;
    // A null text from the title becomes an empty string, so the string is never built from null.
    return text ? text : "";
}

std::string Reelvo::BallFallEvent()
{
    // Without a title this yields "0".
    return std::to_string(m_native ? m_native->BallFallEvent() : 0);
}

void Reelvo::SetSourcePath(const std::string& path)
{
    if (m_native)
        m_native->SetSourcePath(path);
}

void Reelvo::OnRecvUserInfo(int value)
{
    if (m_native)
        m_native->OnRecvUserInfo(static_cast<double>(value));
}

// Without a title the commands do nothing and the queries answer zero or false.
void Reelvo::SetMouseEvent(int kind, int x, int y)
{
    if (m_native)
        m_native->SetMouseEvent(kind, x, y);
}

void Reelvo::SetMouseEventf(int kind, float x, float y)
{
    if (m_native)
        m_native->SetMouseEventf(kind, x, y);
}

void Reelvo::SetMusicMute(bool mute)
{
    if (m_native)
        m_native->SetMusicMute(mute);
}

void Reelvo::SetGameInfoOpen(bool open)
{
    if (m_native)
        m_native->SetGameInfoOpen(open);
}

void Reelvo::SetInputActive(bool active)
{
    if (m_native)
        m_native->SetInputActive(active);
}

void Reelvo::Abort()
{
    if (m_native)
        m_native->Abort();
}

void Reelvo::ResetErrorStatus()
{
    if (m_native)
        m_native->ResetErrorStatus();
}

bool Reelvo::GetIsAutoPlay()
{
    return m_native && m_native->GetIsAutoPlay();
}

int Reelvo::GetGameStatus()
{
    return m_native ? m_native->GetGameStatus() : 0;
}

int Reelvo::GetPlayState()
{
    return m_native ? m_native->GetPlayState() : 0;
}

bool Reelvo::IsEnteringSetting()
{
    return m_native && m_native->IsEnteringSetting();
}

int Reelvo::SendMessage(const char* first, const char* second)
{
    return m_native ? m_native->SendMessage(first, second) : 0;
}

int Reelvo::IsUsedItem()
{
    return m_native ? m_native->IsUsedItem() : 0;
}

int Reelvo::UseItem(const char* item)
{
    return m_native ? m_native->UseItem(item) : 0;
}

void Reelvo::StartTimer(bool start)
{
    if (m_native)
        m_native->StartTimer(start);
}

void Reelvo::SetDelayTime(int delay)
{
    if (m_native)
        m_native->SetDelayTime(delay);
}

int Reelvo::IsClientVersion()
{
    return m_native ? m_native->IsClientVersion() : 0;
}

int Reelvo::IsClientFramerate()
{
    return m_native ? m_native->IsClientFramerate() : 0;
}

int Reelvo::SpinLightEvent()
{
    return m_native ? m_native->SpinLightEvent() : 0;
}

int Reelvo::CheckEvent()
{
    return m_native ? m_native->CheckEvent() : 0;
}

int Reelvo::Launch()
{
    return m_native ? m_native->Launch() : 0;
}
}
