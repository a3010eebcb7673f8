#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cocos2d::experimental
{
struct AudioProfile;

// The engine's sound player, headless: nothing is heard, but every sound
// keeps its file, loop flag, volume, state and position as a player would,
// so callers and tests see what they would hear. Audio ids count up from 1
// for the life of the process and are never reused; −1 is no sound. A sound
// ends when it is stopped, when the engine ends, or when a test plays it to
// its end (a looping one then starts over). Main thread only.
class AudioEngine
{
public:
    enum class AudioState
    {
        ERROR = -1,
        INITIALIZING,
        PLAYING,
        PAUSED
    };

    static constexpr int INVALID_AUDIO_ID = -1;

    // A new playing sound of the file; −1 when the file is not found.
    static int play2d(
        const std::string& filePath, bool loop = false, float volume = 1.0f, const AudioProfile* profile = nullptr);
    static void setLoop(int audioID, bool loop);
    static bool isLoop(int audioID);
    static void setVolume(int audioID, float volume);
    static float getVolume(int audioID);
    static void pause(int audioID);
    static void pauseAll();
    static void resume(int audioID);
    static void resumeAll();
    static void stop(int audioID);
    static void stopAll();
    // False for an unknown id.
    static bool setCurrentTime(int audioID, float seconds);
    static float getCurrentTime(int audioID);
    // ERROR for an unknown or ended id.
    static AudioState getState(int audioID);
    static void uncacheAll();
    // Stops every sound and lets go of the player; the next play starts it again.
    static void end();

    // Additions of this client: the effects are every sound but the music,
    // whose id the caller passes.
    static void SetEffectsVolume(unsigned musicId, float volume);
    static void PauseAllEffects(unsigned musicId);
    static void ResumeAllEffects(unsigned musicId);
    static void StopAllEffects(unsigned musicId);
    // Mutes every sound without changing its volume.
    static void setMute(bool mute);
    static bool isMute();

    // What the headless player keeps, for tests.
    struct Sound
    {
        int id = INVALID_AUDIO_ID;
        std::string filePath;
        bool loop = false;
        float volume = 1;
        AudioState state = AudioState::ERROR;
        float currentTime = 0;
    };
    // A sound that has not ended.
    static std::optional<Sound> findSound(int audioID);
    // The ids of the sounds that have not ended, in the order they were played.
    static std::vector<int> getSoundIds();
    // How often the player was let go of by end.
    static int getEndCount();
    // The sound plays to its end: a looping sound starts over, any other ends.
    static void finishSound(int audioID);
};
}
