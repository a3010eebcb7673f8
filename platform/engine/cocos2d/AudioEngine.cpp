/*
 * Keeps the headless audio player's state in one function-local Player shared by every static
 * AudioEngine call. play2d adds a sound under the next id, and the setters and pause/resume change
 * a found sound in place. stop, stopAll, StopAllEffects, end, and finishSound of a non-looping
 * sound erase entries, so an erased id reads as unknown afterward. The effect helpers walk every
 * sound except the one whose id matches the music id.
 */
#include "cocos2d/AudioEngine.h"

#include "cocos2d/FileUtils.h"

#include <algorithm>
#include <map>

namespace cocos2d::experimental
{
namespace
{
struct Player
{
    std::map<int, AudioEngine::Sound> sounds; // ids only grow, so the map keeps play order
    int lastId = 0;
    // Counts calls to end; read by getEndCount.
    int endCount = 0;
    bool mute = false;
};

Player& ThePlayer()
{
    // Created on first use and kept for the life of the process.
    static Player player;
    return player;
}

AudioEngine::Sound* Find(int audioID)
{
    auto& sounds = ThePlayer().sounds;
    auto found = sounds.find(audioID);
    return found == sounds.end() ? nullptr : &found->second;
}

template <class Action>
void ForEffects(unsigned musicId, Action action)
{
    // Ids are compared as unsigned against the caller's music id.
    for (auto& [id, sound] : ThePlayer().sounds)
        if (static_cast<unsigned>(id) != musicId)
            action(sound);
}
}

int AudioEngine::play2d(const std::string& filePath, bool loop, float volume, const AudioProfile* /*profile*/)
{
    // An empty path is refused before FileUtils is asked.
    if (filePath.empty() || !FileUtils::getInstance()->isFileExist(filePath))
        return INVALID_AUDIO_ID;
    Player& player = ThePlayer();
    Sound sound;
    // lastId starts at 0 and is incremented first, so the first id is 1. end leaves lastId alone,
    // so ids keep counting.
    sound.id = ++player.lastId;
    sound.filePath = filePath;
    sound.loop = loop;
    sound.volume = volume;
    sound.state = AudioState::PLAYING;
    player.sounds.emplace(sound.id, sound);
    return sound.id;
}

void AudioEngine::setLoop(int audioID, bool loop)
{
    if (Sound* sound = Find(audioID))
        sound->loop = loop;
}

bool AudioEngine::isLoop(int audioID)
{
    Sound* sound = Find(audioID);
    return sound && sound->loop;
}

void AudioEngine::setVolume(int audioID, float volume)
{
    if (Sound* sound = Find(audioID))
        sound->volume = volume;
}

float AudioEngine::getVolume(int audioID)
{
    Sound* sound = Find(audioID);
    return sound ? sound->volume : 0.0f;
}

void AudioEngine::pause(int audioID)
{
    // Only a playing sound is paused; a paused or unknown id is left as it is.
    if (Sound* sound = Find(audioID); sound && sound->state == AudioState::PLAYING)
        sound->state = AudioState::PAUSED;
}

void AudioEngine::pauseAll()
{
    // pause only changes state and erases nothing, so iterating the map while calling it is fine.
    for (auto& [id, sound] : ThePlayer().sounds)
        pause(id);
}

void AudioEngine::resume(int audioID)
{
    if (Sound* sound = Find(audioID); sound && sound->state == AudioState::PAUSED)
        sound->state = AudioState::PLAYING;
}

void AudioEngine::resumeAll()
{
    for (auto& [id, sound] : ThePlayer().sounds)
        resume(id);
}

void AudioEngine::stop(int audioID)
{
    ThePlayer().sounds.erase(audioID);
}

void AudioEngine::stopAll()
{
    ThePlayer().sounds.clear();
}

bool AudioEngine::setCurrentTime(int audioID, float seconds)
{
    Sound* sound = Find(audioID);
    // Negative times are refused. There is no upper bound, since no length is known.
    if (!sound || seconds < 0)
        return false;
    sound->currentTime = seconds;
    return true;
}

float AudioEngine::getCurrentTime(int audioID)
{
    Sound* sound = Find(audioID);
    return sound ? sound->currentTime : 0.0f;
}

AudioEngine::AudioState AudioEngine::getState(int audioID)
{
    Sound* sound = Find(audioID);
    return sound ? sound->state : AudioState::ERROR;
}

void AudioEngine::uncacheAll()
{
    // Nothing is decoded, so nothing is cached.
}

void AudioEngine::end()
{
    Player& player = ThePlayer();
    player.sounds.clear();
    // Clears the sounds but not lastId or mute.
    ++player.endCount;
}

void AudioEngine::SetEffectsVolume(unsigned musicId, float volume)
{
    ForEffects(musicId, [volume](Sound& sound) { sound.volume = volume; });
}

void AudioEngine::PauseAllEffects(unsigned musicId)
{
    ForEffects(musicId, [](Sound& sound) { pause(sound.id); });
}

void AudioEngine::ResumeAllEffects(unsigned musicId)
{
    ForEffects(musicId, [](Sound& sound) { resume(sound.id); });
}

void AudioEngine::StopAllEffects(unsigned musicId)
{
    auto& sounds = ThePlayer().sounds;
    // Keeps only the entry whose id matches the music id, if there is one.
    std::erase_if(sounds, [musicId](const auto& entry) { return static_cast<unsigned>(entry.first) != musicId; });
}

void AudioEngine::setMute(bool mute)
{
    // Only the flag changes; each sound's volume is left as it was.
    ThePlayer().mute = mute;
}

bool AudioEngine::isMute()
{
    return ThePlayer().mute;
}

std::optional<AudioEngine::Sound> AudioEngine::findSound(int audioID)
{
    Sound* sound = Find(audioID);
    // A copy, so later changes to the sound do not show in it.
    return sound ? std::optional<Sound>(*sound) : std::nullopt;
}

std::vector<int> AudioEngine::getSoundIds()
{
    std::vector<int> ids;
    for (const auto& [id, sound] : ThePlayer().sounds)
        ids.push_back(id);
    return ids;
}

int AudioEngine::getEndCount()
{
    return ThePlayer().endCount;
}

void AudioEngine::finishSound(int audioID)
{
    Sound* sound = Find(audioID);
    if (!sound || sound->state != AudioState::PLAYING)
        return; // a paused sound does not reach its end
    // A looping sound goes back to time 0 and stays playing. Any other sound is erased, as by
    // stop.
    if (sound->loop)
        sound->currentTime = 0;
    else
        stop(audioID);
}
}
