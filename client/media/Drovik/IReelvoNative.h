#pragma once

#include <cstdint>
#include <string>

namespace Drovik
{
// What the native code of a plug-in game title implements; the plug-in game
// host (Reelvo) drives a title through it, on the main thread only. The
// reserved operations belong to the titles; the host never calls them.
class IReelvoNative
{
public:
    virtual ~IReelvoNative() = default;

    virtual std::int32_t Reserved01() = 0;
    virtual void Reserved02(std::int32_t value) = 0;
    // The last argument is the OpenGL name of the texture the title draws into.
    virtual int InitPlugin(int a, int b, int c, int d, bool e, bool f, unsigned textureName) = 0;
    virtual void StartTimer(bool start) = 0;
    virtual void OnTick() = 0;
    virtual bool Reserved06() = 0;
    virtual int SendMessage(const char* first, const char* second) = 0;
    virtual int UseItem(const char* item) = 0;
    virtual int IsUsedItem() = 0;
    virtual void OnRecvUserInfo(double value) = 0;
    virtual double GetCredit() = 0;
    virtual bool HasCreditEvent() = 0;
    virtual int GetGameStatus() = 0;
    virtual int GetPlayState() = 0;
    virtual bool GetIsAutoPlay() = 0;
    // 0 when there is no error.
    virtual int GetErrorStatus() = 0;
    virtual void ResetErrorStatus() = 0;
    virtual int IsPostMessage() = 0;
    // A zero-terminated text that stays valid until the next call into the title.
    virtual const char* GetPostMessageString() = 0;
    virtual void SetGameInfoOpen(bool open) = 0;
    virtual std::int32_t Reserved21() = 0;
    virtual void SetSourcePath(std::string path) = 0;
    virtual std::int32_t Reserved23() = 0;
    virtual std::int32_t Reserved24() = 0;
    virtual void SetDelayTime(int delay) = 0;
    virtual std::int32_t Reserved26() = 0;
    virtual std::int32_t Reserved27() = 0;
    virtual std::int32_t Reserved28() = 0;
    virtual std::int32_t Reserved29() = 0;
    virtual std::int32_t Reserved30() = 0;
    // Once a frame, after the engine has drawn: the title updates its texture.
    virtual void OnAfterDraw() = 0;
    virtual std::int32_t Reserved32(std::int32_t value) = 0;
    virtual std::int32_t Reserved33(std::int32_t value) = 0;
    virtual std::int32_t Reserved34(std::int32_t value) = 0;
    virtual std::int32_t Reserved35(std::int32_t value) = 0;
    virtual std::int32_t Reserved36(std::int32_t value) = 0;
    virtual std::int32_t Reserved37() = 0;
    virtual bool Reserved38() = 0;
    virtual std::int32_t Reserved39() = 0;
    virtual bool Reserved40() = 0;
    virtual std::int32_t Reserved41() = 0;
    virtual std::int32_t Reserved42() = 0;
    virtual std::int32_t Reserved43() = 0;
    virtual std::int32_t Reserved44() = 0;
    virtual std::int32_t Reserved45() = 0;
    virtual std::int32_t Reserved46() = 0;
    virtual void SetMouseEvent(int kind, int x, int y) = 0;
    virtual void SetMouseEventf(int kind, float x, float y) = 0;
    virtual void OnApplicationPause(bool paused) = 0;
    virtual void OnLeaveGame() = 0;
    virtual void SetMusicMute(bool mute) = 0;
    virtual bool IsEnteringSetting() = 0;
    virtual void SetInputActive(bool active) = 0;
    virtual void Abort() = 0;
    virtual int IsClientVersion() = 0;
    virtual int IsClientFramerate() { return 60; }
    virtual int Launch() { return 0; }
    virtual int SpinLightEvent() { return 0; }
    virtual std::uint64_t BallFallEvent() { return 0; }
    virtual int CheckEvent() { return 0; }
};
}
