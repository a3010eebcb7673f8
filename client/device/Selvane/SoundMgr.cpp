/*
 * Drives the audio engine's static calls alike for every SoundMgr object. The music's id and both
 * volumes live in one function-local state, which the music calls read and update and which
 * Release, StopBackgroundMusic and a scene change set back to no music. Effects are not tracked
 * here: their ids go back to the caller and each single-effect call takes one. The all-effects
 * calls and SetEffectsVolume hand the engine the music's id as well.
 */
#include "Selvane/SoundMgr.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "cocos2d/AudioEngine.h"
#include "luabridge/Namespace.h"

namespace Selvane
{
namespace
{
using cocos2d::experimental::AudioEngine;

// One for the process, whichever object plays.
struct SoundState
{
    // INVALID_AUDIO_ID until a music plays, and again after each stop, release and scene change,
    // so later music calls are handed that id.
    int musicId = AudioEngine::INVALID_AUDIO_ID;
    float musicVolume = 1.0f;
    float effectsVolume = 1.0f;
};

// A function-local static: built on first use and shared by every SoundMgr, including the ones
// scripts make.
SoundState& State()
{
    static SoundState state;
    return state;
}

// The engine additions take the music's id unsigned; −1 names no sound.
unsigned MusicIdBits()
{
    // INVALID_AUDIO_ID (−1) becomes the largest unsigned value; any id of 0 or more keeps its
    // value.
    return static_cast<unsigned>(State().musicId);
}

int Play(const std::string& folder, const std::string& name, bool loop, float volume)
{
    int id = AudioEngine::play2d(SoundMgr::SoundFilePath(folder, name), loop, volume);
    AudioEngine::setLoop(id, loop);
    return id;
}

std::shared_ptr<SoundMgr> GetFrameworkSoundMgr()
{
    return FindComp<SoundMgr>(COMP_SOUND_MGR);
}
}

bool SoundMgr::CanInit()
{
    // A missing instance or component manager counts as not ready.
    auto compMgr = Baal::GetInstance() ? Baal::GetInstance()->GetCompMgr() : nullptr;
    return compMgr && compMgr->IsCompReady(COMP_DEVICE_UTILITY);
}

void SoundMgr::Release()
{
    // end() shuts down the audio engine for the whole process, not only this object's sounds; the
    // id is cleared because it no longer names a playing sound.
    AudioEngine::end();
    State().musicId = AudioEngine::INVALID_AUDIO_ID;
}

void SoundMgr::Register()
{
    RegisterLua(GetEngineLuaState());
}

void SoundMgr::OnChangeSceneStart(int /*currentSceneId*/, int /*targetSceneId*/)
{
    AudioEngine::stopAll();
    AudioEngine::uncacheAll();
    State().musicId = AudioEngine::INVALID_AUDIO_ID;
}

void SoundMgr::OnEnterBackground()
{
    AudioEngine::pauseAll();
}

void SoundMgr::OnEnterForeground()
{
    AudioEngine::resumeAll();
}

void SoundMgr::PlayBackgroundMusic(const std::string& folder, const std::string& name, bool loop)
{
    AudioEngine::stop(State().musicId);
    // The new music starts at the stored volume, for example at 0.5 after
    // SetBackgroundMusicVolume(0.5), not at full volume.
    State().musicId = Play(folder, name, loop, State().musicVolume);
}

void SoundMgr::StopBackgroundMusic(bool /*releaseData*/)
{
    AudioEngine::stop(State().musicId);
    State().musicId = AudioEngine::INVALID_AUDIO_ID;
}

void SoundMgr::PauseBackgroundMusic()
{
    AudioEngine::pause(State().musicId);
}

void SoundMgr::ResumeBackgroundMusic()
{
    AudioEngine::resume(State().musicId);
}

void SoundMgr::RewindBackgroundMusic()
{
    AudioEngine::setCurrentTime(State().musicId, 0);
}

bool SoundMgr::IsBackgroundMusicPlaying()
{
    // Paused, stopped or missing music gives false; only the engine's PLAYING state counts.
    return AudioEngine::getState(State().musicId) == AudioEngine::AudioState::PLAYING;
}

float SoundMgr::GetBackgroundMusicVolume()
{
    return State().musicVolume;
}

void SoundMgr::SetBackgroundMusicVolume(float volume)
{
    // Stored first, so a music started later through PlayBackgroundMusic gets this volume even
    // when no music plays now.
    State().musicVolume = volume;
    AudioEngine::setVolume(State().musicId, volume);
}

float SoundMgr::GetEffectsVolume()
{
    return State().effectsVolume;
}

void SoundMgr::SetEffectsVolume(float volume)
{
    State().effectsVolume = volume;
    // Stored as well, so PlayEffect starts every later effect at this volume.
    AudioEngine::SetEffectsVolume(MusicIdBits(), volume);
}

int SoundMgr::PlayEffect(const std::string& folder, const std::string& name, bool loop)
{
    // An exact comparison: only a volume of exactly 0 skips the engine, and 0.001 still plays.
    if (State().effectsVolume == 0.0f)
        return 0;
    return Play(folder, name, loop, State().effectsVolume);
}

void SoundMgr::PauseEffect(int audioId)
{
    AudioEngine::pause(audioId);
}

void SoundMgr::PauseAllEffects()
{
    AudioEngine::PauseAllEffects(MusicIdBits());
}

void SoundMgr::ResumeEffect(int audioId)
{
    AudioEngine::resume(audioId);
}

void SoundMgr::ResumeAllEffects()
{
    AudioEngine::ResumeAllEffects(MusicIdBits());
}

void SoundMgr::StopEffect(int audioId)
{
    if (AudioEngine::isLoop(audioId))
        AudioEngine::setLoop(audioId, false);
    AudioEngine::stop(audioId);
}

void SoundMgr::StopAllEffects()
{
    AudioEngine::StopAllEffects(MusicIdBits());
}

void SoundMgr::SetMuteEnable(bool mute)
{
    AudioEngine::setMute(mute);
}

bool SoundMgr::IsMuteEnable()
{
    return AudioEngine::isMute();
}

int SoundMgr::GetMusicId()
{
    return State().musicId;
}

std::string SoundMgr::SoundFilePath(const std::string& folder, const std::string& name)
{
    // Nothing is checked or normalised: folder "res" and name "hit" give "res/Sound/mp3/hit.mp3",
    // and a folder ending in "/" gives a double slash.
    return folder + "/Sound/mp3/" + name + ".mp3";
}

void SoundMgr::RegisterLua(lua_State* L)
{
    // The constructor lets scripts make SoundMgr objects of their own; they share the same
    // process-wide sound state as the component that GetSoundMgr finds.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetSoundMgr", &GetFrameworkSoundMgr)
        .beginClass<SoundMgr>("SoundMgr")
        .addConstructor<void (*)()>()
        .addFunction("PreloadBackgroundMusic", &SoundMgr::PreloadBackgroundMusic)
        .addFunction("PlayBackgroundMusic", &SoundMgr::PlayBackgroundMusic)
        .addFunction("StopBackgroundMusic", &SoundMgr::StopBackgroundMusic)
        .addFunction("PauseBackgroundMusic", &SoundMgr::PauseBackgroundMusic)
        .addFunction("ResumeBackgroundMusic", &SoundMgr::ResumeBackgroundMusic)
        .addFunction("RewindBackgroundMusic", &SoundMgr::RewindBackgroundMusic)
        .addFunction("WillPlayBackgroundMusic", &SoundMgr::WillPlayBackgroundMusic)
        .addFunction("IsBackgroundMusicPlaying", &SoundMgr::IsBackgroundMusicPlaying)
        .addFunction("GetBackgroundMusicVolume", &SoundMgr::GetBackgroundMusicVolume)
        .addFunction("SetBackgroundMusicVolume", &SoundMgr::SetBackgroundMusicVolume)
        .addFunction("GetEffectsVolume", &SoundMgr::GetEffectsVolume)
        .addFunction("SetEffectsVolume", &SoundMgr::SetEffectsVolume)
        .addFunction("PlayEffect", &SoundMgr::PlayEffect)
        .addFunction("PauseEffect", &SoundMgr::PauseEffect)
        .addFunction("PauseAllEffects", &SoundMgr::PauseAllEffects)
        .addFunction("ResumeEffect", &SoundMgr::ResumeEffect)
        .addFunction("ResumeAllEffects", &SoundMgr::ResumeAllEffects)
        .addFunction("StopEffect", &SoundMgr::StopEffect)
        .addFunction("StopAllEffects", &SoundMgr::StopAllEffects)
        .addFunction("PreloadEffect", &SoundMgr::PreloadEffect)
        .addFunction("UnloadEffect", &SoundMgr::UnloadEffect)
        .addFunction("SetMuteEnable", &SoundMgr::SetMuteEnable)
        .addFunction("IsMuteEnable", &SoundMgr::IsMuteEnable)
        .addFunction("OnStop", &SoundMgr::OnStop)
        .endClass()
        .endNamespace();
}
}
