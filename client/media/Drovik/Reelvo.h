#pragma once

#include "Drovik/IReelvoNative.h"

#include "cocos2d/Ref.h"
#include "gl/GL.h"
#include "luabridge/LuaRef.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace cocos2d
{
class EventListenerCustom;
class Node;
class Sprite;
class Texture2D;
}

namespace Drovik
{
// The host in which a plug-in game title runs: the scripts pick a title by
// its code, the host makes the title's native object, gives it a texture of
// the requested size shown through a sprite the scripts place, polls it twice
// a second for credit events and error states (handed to Lua callbacks), lets
// it draw after every frame, and forwards commands, input and pauses.
// Everything runs on the main thread.
class Reelvo : public cocos2d::Ref
{
public:
    // Makes the native object of a title code; none for an unknown code.
    using TitleFactory = std::function<std::shared_ptr<IReelvoNative>(const std::string& code, int width, int height)>;

    static constexpr float TickInterval = 0.5f;
    // Each side of the picture, in pixels.
    static constexpr int MinPictureSide = 1;
    static constexpr int MaxPictureSide = 8192;
    static constexpr const char* SpriteName = "ReelvoSprite";
    // The title whose OpenGL front-face mode is put back when it leaves.
    static constexpr const char* FrontFaceTitle = "dun";

    // The process-wide host, made on first use and never destroyed.
    static Reelvo* GetReelvo();
    // Registers the function GetReelvo and the class Reelvo in the Lua namespace Selvane.
    static void RegisterLuaBindings(lua_State* L);

    // A host of the compiled-in titles, or of the titles the factory makes.
    Reelvo();
    explicit Reelvo(TitleFactory factory);
    ~Reelvo() override;
    Reelvo(const Reelvo&) = delete;
    Reelvo& operator=(const Reelvo&) = delete;

    // Which titles the codes make from the next registration on (tests give
    // their own; the application keeps the compiled-in ones).
    void SetTitleFactory(TitleFactory factory) { m_factory = std::move(factory); }

    // Ends the current title, if any, then makes the title of the code with a
    // picture of width × height pixels, schedules the polling and listens for
    // the end of every frame. An unknown code, or a side outside 1 to 8192,
    // leaves the host without a title.
    void RegisterGameReelvo(const std::string& code, int width, int height);
    // Ends the current title; the Lua callbacks stay. Nothing without a title.
    void UnregisterGameReelvo();

    void InitPlugin(int a, int b, int c, int d, bool e, bool f);
    // Adds the picture's sprite to the node, once, while a scene runs.
    void AddSprite(cocos2d::Node* node);
    void RegisterCreditEventCB(luabridge::LuaRef callback);
    void RegisterErrorStatusCB(luabridge::LuaRef callback);
    // Forgets both callbacks; with a title, tells it, marks it active and
    // puts the picture back to its first content.
    void OnLeaveGame();
    // Reaches the title only while it is registered and active.
    void OnApplicationPause(bool paused);

    // −1 without a title.
    int IsPostMessage();
    // The title's credit truncated toward zero (clamped to the int range).
    int GetCredit();
    std::string GetPostMessageString();
    // The title's unsigned 64-bit value in decimal.
    std::string BallFallEvent();
    void SetSourcePath(const std::string& path);
    void OnRecvUserInfo(int value);
    void SetMouseEvent(int kind, int x, int y);
    void SetMouseEventf(int kind, float x, float y);
    void SetMusicMute(bool mute);
    void SetGameInfoOpen(bool open);
    void SetInputActive(bool active);
    void Abort();
    void ResetErrorStatus();
    bool GetIsAutoPlay();
    int GetGameStatus();
    int GetPlayState();
    bool IsEnteringSetting();
    // Null texts stand for nil.
    int SendMessage(const char* first, const char* second);
    int IsUsedItem();
    int UseItem(const char* item);
    void StartTimer(bool start);
    void SetDelayTime(int delay);
    int IsClientVersion();
    int IsClientFramerate();
    int SpinLightEvent();
    int CheckEvent();
    int Launch();

    bool IsRegistered() const { return m_native != nullptr; }
    bool IsActive() const { return m_isActive; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    cocos2d::Sprite* GetSprite() const { return m_sprite; }
    cocos2d::Texture2D* GetTexture() const { return m_texture; }

    // Lua-visible; nothing else reads it.
    int m_testInt = 640;

private:
    void Tick(float dt);
    void CallScript(const luabridge::LuaRef& callback, int value, const char* what);
    void EndTitle();

    TitleFactory m_factory;
    float m_tickInterval = TickInterval;
    std::shared_ptr<IReelvoNative> m_native;
    std::vector<unsigned char> m_frameBuffer;
    cocos2d::Texture2D* m_texture = nullptr;
    cocos2d::Sprite* m_sprite = nullptr;
    bool m_isActive = false;
    int m_width = 640;
    int m_height = 1400;
    GLint m_savedFrontFace = 0;
    bool m_hasSavedFrontFace = false;
    luabridge::LuaRef m_creditEventCallback;
    luabridge::LuaRef m_errorStatusCallback;
    cocos2d::EventListenerCustom* m_afterDrawListener = nullptr;
    // Lives exactly as long as the host: the tick holds a weak reference to
    // it across every script call it makes.
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
}
