/*
 * Tests the static AudioEngine: id allocation, sound states and volumes, effect operations that
 * leave one music id out, and what finishing does to a sound in each state. The fixture calls end
 * before and after each test so static state does not carry between tests, and writes a small file
 * to play. Play starts that file at volume 0.5, so volume changes can be seen.
 */
#include "cocos2d/AudioEngine.h"

#include "EngineTestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using cocos2d::experimental::AudioEngine;
using State = AudioEngine::AudioState;

class AudioEngineTest : public ::testing::Test
{
protected:
    AudioEngineTest()
    {
        // Clears any sounds left by an earlier test before this one starts.
        AudioEngine::end();
        m_folder.write("sound.mp3", "ID3");
        m_file = m_folder.str() + "sound.mp3";
    }
    ~AudioEngineTest() override { AudioEngine::end(); }

    int Play(bool loop = false) { return AudioEngine::play2d(m_file, loop, 0.5f); }

    EngineTestFolder m_folder;
    std::string m_file;
};

TEST_F(AudioEngineTest, IdsStartAboveZeroAndAreNeverReused)
{
    // A missing file and an empty path both give INVALID_AUDIO_ID.
    EXPECT_EQ(AudioEngine::INVALID_AUDIO_ID, AudioEngine::play2d(m_file + ".missing"));
    EXPECT_EQ(AudioEngine::INVALID_AUDIO_ID, AudioEngine::play2d(""));
    const int first = Play();
    EXPECT_GE(first, 1);
    // end drops every sound but ids keep counting, so the new id is larger and the old one reads
    // ERROR.
    AudioEngine::end();
    const int second = Play();
    EXPECT_GT(second, first) << "a sound of before the end cannot be reached through a new one";
    EXPECT_EQ(State::PLAYING, AudioEngine::getState(second));
    EXPECT_EQ(State::ERROR, AudioEngine::getState(first));
    EXPECT_EQ(0.5f, AudioEngine::getVolume(second));
}

TEST_F(AudioEngineTest, EffectOperationsSpareTheMusicIdTheyAreGiven)
{
    const int music = Play(true);
    const int effect = Play();
    const int other = Play(true);
    struct Case
    {
        const char* name;
        // Unsigned as the effect operations take it.
        unsigned musicId;
        std::vector<int> spared;
    };
    // No music is −1 as the callers pass it, unsigned: every sound is an effect then.
    const Case cases[] = {{"music", static_cast<unsigned>(music), {music}},
        {"no music", static_cast<unsigned>(AudioEngine::INVALID_AUDIO_ID), {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Pauses every sound but musicId; with -1 no id matches, so all three pause.
        AudioEngine::PauseAllEffects(c.musicId);
        for (int id : {music, effect, other})
        {
            bool spared = std::find(c.spared.begin(), c.spared.end(), id) != c.spared.end();
            EXPECT_EQ(spared ? State::PLAYING : State::PAUSED, AudioEngine::getState(id)) << id;
        }
        AudioEngine::ResumeAllEffects(c.musicId);
        // Only sounds that are not spared drop to 0.25.
        AudioEngine::SetEffectsVolume(c.musicId, 0.25f);
        for (int id : {music, effect, other})
        {
            bool spared = std::find(c.spared.begin(), c.spared.end(), id) != c.spared.end();
            EXPECT_EQ(State::PLAYING, AudioEngine::getState(id)) << id;
            EXPECT_EQ(spared ? 0.5f : 0.25f, AudioEngine::getVolume(id)) << id;
            // Back to 0.5 so the next case starts from the same volumes.
            AudioEngine::setVolume(id, 0.5f);
        }
    }
    // Stops and removes every sound but the music, leaving only its id.
    AudioEngine::StopAllEffects(static_cast<unsigned>(music));
    EXPECT_EQ(std::vector<int>{music}, AudioEngine::getSoundIds());
}

TEST_F(AudioEngineTest, OnlyAPlayingSoundReachesItsEnd)
{
    const int once = Play();
    const int looping = Play(true);
    const int paused = Play();
    AudioEngine::pause(paused);
    AudioEngine::setCurrentTime(looping, 3);
    // A negative time or an unknown id is refused.
    EXPECT_FALSE(AudioEngine::setCurrentTime(looping, -1));
    EXPECT_FALSE(AudioEngine::setCurrentTime(12345, 0));
    // A playing one-shot ends and reads ERROR; a looping one restarts at time 0 and keeps playing;
    // a paused one is left as it is.
    for (int id : {once, looping, paused})
        AudioEngine::finishSound(id);
    EXPECT_EQ(State::ERROR, AudioEngine::getState(once));
    EXPECT_EQ(State::PLAYING, AudioEngine::getState(looping));
    EXPECT_EQ(0, AudioEngine::getCurrentTime(looping)) << "a looping sound starts over";
    EXPECT_EQ(State::PAUSED, AudioEngine::getState(paused));
    // An ended sound cannot be resumed.
    AudioEngine::resume(once); // ended: nothing comes back
    EXPECT_EQ(State::ERROR, AudioEngine::getState(once));
}
}
