/*
 * Drives the sound manager through its Lua interface on a started framework and checks the results
 * in the audio engine's own records of sounds, states, volumes and end calls. The fixture writes
 * four placeholder sound files and starts the framework with a gate component in the device
 * utility's slot, beside the sound manager. Tests reach the music id through the static GetMusicId
 * and effects through ids returned to Lua. Because the sound state belongs to the process,
 * teardown puts volumes and mute back and ends the engine, so each test starts from the same
 * state.
 */
#include "Selvane/SoundMgr.h"

#include "LocalServicesFixture.h"

#include "Selvane/Notifications.h"

#include "cocos2d/AudioEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using cocos2d::experimental::AudioEngine;
using Selvane::SoundMgr;
using State = AudioEngine::AudioState;

// The sound manager waiting on a stand-in for the device utility, over a
// folder "media" holding the sounds "theme", "battle", "click" and "x.mp3".
class SoundMgrTest : public LocalServicesTest
{
protected:
    SoundMgrTest()
    {
        // Each name becomes media/Sound/mp3/<name>.mp3, so "x.mp3" is written as x.mp3.mp3, the
        // file the manager reaches once it appends its own extension.
        for (const char* name : {"theme", "battle", "click", "x.mp3"})
            Write(std::string("search/media/Sound/mp3/") + name + ".mp3", "ID3");
    }

    ~SoundMgrTest() override
    {
        // The sound state is the process's: leave it as a new process finds it.
        if (sound)
        {
            // Volume 1 and mute off are what a freshly started manager reports, as the volume
            // test's first checks show.
            sound->SetBackgroundMusicVolume(1);
            sound->SetEffectsVolume(1);
            sound->SetMuteEnable(false);
        }
        // The engine is ended last, after the framework has stopped; the release test shows the
        // next play starts it again.
        sound.reset();
        Stop();
        AudioEngine::end();
    }

    // deviceReady opens or closes the gate before the framework starts. Returns true only when the
    // sound manager became ready within the waited frames and the Lua global sm was set without
    // error.
    bool Start(bool deviceReady = true)
    {
        *m_deviceReady = deviceReady;
        // The lambda copies the shared_ptr, so every gate sees later writes made through
        // m_deviceReady.
        auto gate = m_deviceReady;
        bool ready =
            StartFramework({{Selvane::COMP_DEVICE_UTILITY, [gate] { return std::make_shared<GateComp>(gate); }},
                               {Selvane::COMP_SOUND_MGR, [] { return std::make_shared<SoundMgr>(); }}},
                Selvane::COMP_SOUND_MGR);
        // sound may still be null here; the destructor checks it before restoring the settings.
        sound = Selvane::FindComp<SoundMgr>(Selvane::COMP_SOUND_MGR);
        return ready && Run("sm = Selvane.GetSoundMgr()").empty();
    }

    // The path has no trailing slash; scripts receive it inside a Lua long string, so characters
    // in the temporary path need no escaping.
    std::string Media() const { return Search() + "media"; }

    // The id of a Lua expression's value.
    int Id(const std::string& expression) { return std::stoi(Eval(expression)); }

    // These read the engine's records directly, so the checks do not rely on the manager's own
    // answers.
    static State StateOf(int id) { return AudioEngine::getState(id); }
    static float VolumeOf(int id) { return AudioEngine::getVolume(id); }

    std::shared_ptr<SoundMgr> sound;
    // This starts open and is shared with each GateComp that Start makes.
    std::shared_ptr<bool> m_deviceReady = std::make_shared<bool>(true);
};

TEST_F(SoundMgrTest, WaitsForTheDeviceUtility)
{
    // With the gate closed the device utility never becomes ready, so the sound manager waits and
    // Start gives up after its frames.
    EXPECT_FALSE(Start(false));
    // The manager's Lua accessor appears only once it is initialised, so it reads as nil here.
    EXPECT_EQ("nil", Eval("Selvane.GetSoundMgr")) << "no Lua class before it is initialised";
    *m_deviceReady = true;
    // Opening the gate lets the next frames initialise the manager.
    EXPECT_TRUE(FramesUntilReady(Selvane::COMP_SOUND_MGR));
    EXPECT_EQ("", Run("sm = Selvane.GetSoundMgr(); assert(sm)"));
}

TEST_F(SoundMgrTest, OneMusicAtATimeFromTheSoundFolder)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ("", Run("media = [[" + Media() + "]]"));
    EXPECT_EQ("false", Eval("sm:IsBackgroundMusicPlaying()"));

    ASSERT_EQ("", Run("sm:PlayBackgroundMusic(media, 'theme', true)"));
    const int first = SoundMgr::GetMusicId();
    // Ids from 1 up are real sounds; -1 stands for no music, as checked after the stop below.
    ASSERT_GE(first, 1);
    auto played = AudioEngine::findSound(first);
    ASSERT_TRUE(played);
    EXPECT_EQ(Media() + "/Sound/mp3/theme.mp3", played->filePath);
    EXPECT_TRUE(played->loop);

    ASSERT_EQ("", Run("sm:PlayBackgroundMusic(media, 'battle', false)"));
    const int second = SoundMgr::GetMusicId();
    EXPECT_NE(first, second);
    // Starting a second music stops the first, and the engine reports a stopped id as ERROR.
    EXPECT_EQ(State::ERROR, StateOf(first)) << "the first music stopped";
    EXPECT_EQ(State::PLAYING, StateOf(second));
    EXPECT_FALSE(AudioEngine::isLoop(second));
    EXPECT_EQ("true", Eval("sm:IsBackgroundMusicPlaying()"));
    EXPECT_EQ("false", Eval("sm:WillPlayBackgroundMusic()"));

    // Pause, resume and rewind act on the music.
    AudioEngine::setCurrentTime(second, 12);
    EXPECT_EQ("", Run("sm:PauseBackgroundMusic()"));
    EXPECT_EQ("false", Eval("sm:IsBackgroundMusicPlaying()"));
    EXPECT_EQ("", Run("sm:ResumeBackgroundMusic(); sm:RewindBackgroundMusic()"));
    EXPECT_EQ("true", Eval("sm:IsBackgroundMusicPlaying()"));
    // The rewind sets the position of 12 back to 0.
    EXPECT_EQ(0, AudioEngine::getCurrentTime(second));

    // A music that plays to its end is over unless it loops.
    AudioEngine::finishSound(second);
    EXPECT_EQ("false", Eval("sm:IsBackgroundMusicPlaying()"));

    ASSERT_EQ("", Run("sm:PlayBackgroundMusic(media, 'theme', true)"));
    EXPECT_EQ("", Run("sm:StopBackgroundMusic(true)"));
    EXPECT_EQ("false", Eval("sm:IsBackgroundMusicPlaying()"));
    // After the stop no sound remains in the engine and the music id is back at -1.
    EXPECT_EQ(-1, SoundMgr::GetMusicId());
    EXPECT_TRUE(AudioEngine::getSoundIds().empty());
}

TEST_F(SoundMgrTest, FilesThatCannotBePlayedLeaveNoSound)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ("", Run("media = [[" + Media() + "]]"));
    struct Case
    {
        const char* folder;
        const char* name;
        bool plays;
    };
    const Case cases[] = {
        {"media", "click", true},
        {"media", "x.mp3", true},      // the extension is added all the same
        {"media", "theme.mp3", false}, // ... so this names "theme.mp3.mp3"
        {"media", "missing", false},
        {"'nowhere'", "click", false},
    };
    for (const Case& c : cases)
    {
        // The folder is a Lua expression: media names the global, while 'nowhere' is a quoted
        // literal. For example, args is "media, 'click', false".
        const std::string args = std::string(c.folder) + ", '" + c.name + "', false";
        const int effect = Id("sm:PlayEffect(" + args + ")");
        EXPECT_EQ(c.plays, effect >= 1) << args << " gave " << effect;
        if (!c.plays)
        {
            // A failed play answers -1, which differs from the 0 given when the effects volume is
            // 0.
            EXPECT_EQ(-1, effect) << args;
        }
        ASSERT_EQ("", Run("sm:PlayBackgroundMusic(" + args + ")"));
        // The music of each case replaces the last one, so after click and x.mp3 have played, a
        // failed file still leaves no music playing.
        EXPECT_EQ(c.plays ? "true" : "false", Eval("sm:IsBackgroundMusicPlaying()")) << args;
    }
    // Music operations on no sound are harmless.
    EXPECT_EQ("", Run("sm:PauseBackgroundMusic(); sm:ResumeBackgroundMusic(); sm:RewindBackgroundMusic()\n"
                      "sm:SetBackgroundMusicVolume(0.3); sm:StopBackgroundMusic(false)\n"
                      "sm:PauseEffect(-1); sm:StopEffect(12345)"));
}

TEST_F(SoundMgrTest, VolumesApplyToTheirOwnKindAndToSoundsToCome)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ("", Run("media = [[" + Media() + "]]"));
    EXPECT_EQ("1", Eval("sm:GetBackgroundMusicVolume()"));
    EXPECT_EQ("1", Eval("sm:GetEffectsVolume()"));

    // A music volume set before any music is kept for the next one.
    ASSERT_EQ("", Run("sm:SetBackgroundMusicVolume(0.25); sm:PlayBackgroundMusic(media, 'theme', true)"));
    const int music = SoundMgr::GetMusicId();
    // The 0.25 was set while no music played and still reached the new music.
    EXPECT_EQ(0.25f, VolumeOf(music));
    const int click = Id("sm:PlayEffect(media, 'click', false)");
    // Effects keep their own volume, which is 1 by default.
    EXPECT_EQ(1.0f, VolumeOf(click));

    // The effects volume reaches the playing effects and the next, never the music.
    ASSERT_EQ("", Run("sm:SetEffectsVolume(0.5)"));
    // Changing the effects volume also changes an effect that is already playing.
    EXPECT_EQ(0.5f, VolumeOf(click));
    EXPECT_EQ(0.25f, VolumeOf(music));
    const int next = Id("sm:PlayEffect(media, 'click', false)");
    EXPECT_EQ(0.5f, VolumeOf(next));
    ASSERT_EQ("", Run("sm:SetBackgroundMusicVolume(0.75)"));
    EXPECT_EQ(0.75f, VolumeOf(music));
    EXPECT_EQ(0.5f, VolumeOf(click));

    // At 0 no effect plays; the answer is 0, not an id.
    const auto before = AudioEngine::getSoundIds();
    ASSERT_EQ("", Run("sm:SetEffectsVolume(0)"));
    // With effects at 0, a play returns 0 and creates no engine sound, even when it loops.
    EXPECT_EQ("0", Eval("sm:PlayEffect(media, 'click', true)"));
    EXPECT_EQ(before, AudioEngine::getSoundIds());
    EXPECT_EQ("true", Eval("sm:IsBackgroundMusicPlaying()"));

    // Volumes are passed on unchecked.
    ASSERT_EQ("", Run("sm:SetEffectsVolume(1.5)"));
    // 1.5 is stored as given, beyond 1.
    EXPECT_EQ("1.5", Eval("sm:GetEffectsVolume()"));
    // A string argument raises a Lua error, so Run returns its message.
    EXPECT_NE("", Run("sm:SetEffectsVolume('loud')"));

    // The mute leaves every volume as it is.
    ASSERT_EQ("", Run("sm:SetMuteEnable(true)"));
    EXPECT_EQ("true", Eval("sm:IsMuteEnable()"));
    // Muting leaves the engine volume at 0.75 rather than setting it to 0.
    EXPECT_EQ(0.75f, VolumeOf(music));
    EXPECT_EQ("0.75", Eval("sm:GetBackgroundMusicVolume()"));
    // nil counts as false.
    ASSERT_EQ("", Run("sm:SetMuteEnable(nil)"));
    EXPECT_EQ("false", Eval("sm:IsMuteEnable()"));
}

TEST_F(SoundMgrTest, EffectsArePausedResumedAndStoppedApartFromTheMusic)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ("", Run("media = [[" + Media() +
                      "]]\n"
                      "sm:PlayBackgroundMusic(media, 'theme', true)\n"
                      "looping = sm:PlayEffect(media, 'click', true)\n"
                      "once = sm:PlayEffect(media, 'click', false)"));
    const int music = SoundMgr::GetMusicId();
    const int looping = Id("looping");
    const int once = Id("once");

    // Pausing all effects pauses both effects but not the music.
    ASSERT_EQ("", Run("sm:PauseAllEffects()"));
    EXPECT_EQ(State::PAUSED, StateOf(looping));
    EXPECT_EQ(State::PAUSED, StateOf(once));
    EXPECT_EQ(State::PLAYING, StateOf(music));
    // Resuming all effects and then pausing one shows that the per-id calls act on that effect
    // alone.
    ASSERT_EQ("", Run("sm:ResumeAllEffects(); sm:PauseEffect(once)"));
    EXPECT_EQ(State::PLAYING, StateOf(looping));
    EXPECT_EQ(State::PAUSED, StateOf(once));
    ASSERT_EQ("", Run("sm:ResumeEffect(once)"));
    EXPECT_EQ(State::PLAYING, StateOf(once));

    // A looping effect starts over at its end until it is stopped.
    AudioEngine::finishSound(looping);
    // Reaching its end, a looping effect keeps playing.
    EXPECT_EQ(State::PLAYING, StateOf(looping));
    ASSERT_EQ("", Run("sm:StopEffect(looping)"));
    EXPECT_EQ(State::ERROR, StateOf(looping));
    AudioEngine::finishSound(looping);
    EXPECT_EQ(State::ERROR, StateOf(looping)) << "a stopped effect does not start again";

    ASSERT_EQ("", Run("again = sm:PlayEffect(media, 'click', true)"));
    ASSERT_EQ("", Run("sm:StopAllEffects()"));
    // The remaining effects, once and again, are both removed, while the music is untouched.
    EXPECT_EQ(std::vector<int>{music}, AudioEngine::getSoundIds()) << "only the music is left";
}

TEST_F(SoundMgrTest, TheBackgroundPausesEverySoundAndTheForegroundResumesThem)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(ChangeScene(1)) << "components hear of the background once started by the first scene";
    ASSERT_EQ("", Run("media = [[" + Media() +
                      "]]\n"
                      "sm:PlayBackgroundMusic(media, 'theme', true)\n"
                      "effect = sm:PlayEffect(media, 'click', true)\n"
                      "held = sm:PlayEffect(media, 'click', true)\n"
                      "sm:PauseEffect(held)"));
    const int music = SoundMgr::GetMusicId();
    // Going to the background pauses the music and both effects, held included, which was already
    // paused.
    Selvane::NotifyOnAppEnterBackground();
    for (int id : {music, Id("effect"), Id("held")})
        EXPECT_EQ(State::PAUSED, StateOf(id)) << id;
    Selvane::NotifyOnAppEnterForeground();
    // Every paused sound comes back, one the script had paused itself as well.
    for (int id : {music, Id("effect"), Id("held")})
        EXPECT_EQ(State::PLAYING, StateOf(id)) << id;
}

TEST_F(SoundMgrTest, ASceneChangeStopsEverySoundAndKeepsTheSettings)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(ChangeScene(1));
    ASSERT_EQ("", Run("media = [[" + Media() +
                      "]]\n"
                      "sm:SetBackgroundMusicVolume(0.4); sm:SetEffectsVolume(0.6); sm:SetMuteEnable(true)\n"
                      "sm:PlayBackgroundMusic(media, 'theme', true)\n"
                      "sm:PlayEffect(media, 'click', true)"));
    // Changing to scene 2 removes every sound and resets the music id to -1, while the volumes and
    // mute set above survive.
    ASSERT_TRUE(ChangeScene(2));
    EXPECT_TRUE(AudioEngine::getSoundIds().empty());
    EXPECT_EQ(-1, SoundMgr::GetMusicId());
    EXPECT_EQ("false", Eval("Selvane.GetSoundMgr():IsBackgroundMusicPlaying()"));
    // Volumes are compared at two decimals, so the exact binary form of the stored value does not
    // matter.
    EXPECT_EQ("0.40", Eval("string.format('%.2f', sm:GetBackgroundMusicVolume())"));
    EXPECT_EQ("0.60", Eval("string.format('%.2f', sm:GetEffectsVolume())"));
    EXPECT_EQ("true", Eval("sm:IsMuteEnable()"));
    // The new scene's music plays at the kept volume.
    ASSERT_EQ("", Run("sm:PlayBackgroundMusic(media, 'battle', true)"));
    EXPECT_EQ(0.4f, VolumeOf(SoundMgr::GetMusicId()));
}

TEST_F(SoundMgrTest, OnlyTheReleaseEndsTheAudioEngine)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ("", Run("media = [[" + Media() +
                      "]]\n"
                      "sm:PlayBackgroundMusic(media, 'theme', true)\n"
                      "own = Selvane.SoundMgr()\n"
                      "own:SetEffectsVolume(0.5)"));
    // own is a second object made by the script; its setting shows through sm, so the sound state
    // is not kept per object.
    EXPECT_EQ("0.5", Eval("sm:GetEffectsVolume()")) << "every object shares the sound state";
    EXPECT_EQ("true", Eval("own:IsBackgroundMusicPlaying()"));

    // A script's own object going away leaves the sound playing.
    const int ends = AudioEngine::getEndCount();
    // Collecting twice lets an object with a finaliser be both finalised and freed; the end count
    // must not move.
    ASSERT_EQ("", Run("own = nil; collectgarbage('collect'); collectgarbage('collect')"));
    EXPECT_EQ(ends, AudioEngine::getEndCount());
    EXPECT_EQ("true", Eval("sm:IsBackgroundMusicPlaying()"));

    // OnStop ends the engine exactly once, leaves no sounds and resets the music id.
    ASSERT_EQ("", Run("sm:OnStop()"));
    EXPECT_EQ(ends + 1, AudioEngine::getEndCount());
    EXPECT_TRUE(AudioEngine::getSoundIds().empty());
    EXPECT_EQ(-1, SoundMgr::GetMusicId());
    // The engine starts again on the next play.
    const int effect = Id("sm:PlayEffect(media, 'click', false)");
    EXPECT_GE(effect, 1);
    EXPECT_EQ(State::PLAYING, StateOf(effect));
}
}
