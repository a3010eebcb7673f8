#pragma once

#include "Selvane/IComp.h"

#include <string>

struct lua_State;

namespace Selvane
{
// Component 8: background music and sound effects for the scripts over the
// engine's audio engine. One music at a time, any number of effects, a volume
// for each kind and a global mute. The sound state (the music's audio id and
// both volumes) is one for the process, shared by every SoundMgr object, and
// starts at no music and full volumes: nothing is stored. All sound pauses in
// the background and resumes in the foreground; a scene change stops and
// forgets it. Sound files are "<folder>/Sound/mp3/<name>.mp3". Main thread only.
class SoundMgr : public IComp, public ILuaBridge, public IPlatFormNotify
{
public:
    // The audio engine belongs to the process: an object going away (a
    // script's own, collected by Lua) leaves it playing.
    ~SoundMgr() override = default;

    // Waits for the device utility.
    bool CanInit() override;
    void Init() override {}
    void Start() override {}
    // Ends the audio engine and forgets the music.
    void Release() override;
    void Register() override;
    // Stops every sound, drops the engine's cache and forgets the music; the
    // volumes and the mute stay.
    void OnChangeSceneStart(int currentSceneId, int targetSceneId) override;

    void OnBackClick() override {}
    void OnEnterBackground() override;
    void OnEnterForeground() override;

    // Nothing is decoded ahead: these do nothing.
    void PreloadBackgroundMusic(const std::string& /*folder*/, const std::string& /*name*/) {}
    void PreloadEffect(const std::string& /*folder*/, const std::string& /*name*/) {}
    void UnloadEffect(const std::string& /*folder*/, const std::string& /*name*/) {}

    // The scripts' way to the release.
    void OnStop() { Release(); }

    // Stops the current music, then plays the file as the new music at the
    // music volume; the music id is −1 when it cannot be played.
    void PlayBackgroundMusic(const std::string& folder, const std::string& name, bool loop);
    void StopBackgroundMusic(bool releaseData);
    void PauseBackgroundMusic();
    void ResumeBackgroundMusic();
    void RewindBackgroundMusic();
    bool WillPlayBackgroundMusic() { return false; }
    bool IsBackgroundMusicPlaying();
    float GetBackgroundMusicVolume();
    void SetBackgroundMusicVolume(float volume);

    float GetEffectsVolume();
    // Sets the volume of every effect playing and of those to come.
    void SetEffectsVolume(float volume);
    // The effect's audio id; 0, and nothing played, while the effects volume is 0.
    int PlayEffect(const std::string& folder, const std::string& name, bool loop);
    void PauseEffect(int audioId);
    void PauseAllEffects();
    void ResumeEffect(int audioId);
    void ResumeAllEffects();
    // A looping effect loses its loop first, so that it cannot start over.
    void StopEffect(int audioId);
    void StopAllEffects();

    void SetMuteEnable(bool mute);
    bool IsMuteEnable();

    // The music's audio id; −1 when there is none.
    static int GetMusicId();
    // "<folder>/Sound/mp3/<name>.mp3", the two texts taken as they are.
    static std::string SoundFilePath(const std::string& folder, const std::string& name);

    // Registers "GetSoundMgr" and the class "SoundMgr" in the namespace Selvane.
    static void RegisterLua(lua_State* L);
};
}
