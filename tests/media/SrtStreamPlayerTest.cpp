/*
 * Tests the stream player on a fake decoder whose per-attempt behaviour the test chooses through
 * `streams`. Tests call Open, then call Update directly with chosen steps as virtual time, and
 * wait for the decode thread through the session's atomic flags. The tests cover reconnection
 * back-off, stall detection, pausing, texture upload and sprite fitting, size checks on pictures,
 * option clamps, native crash accounting, and sessions whose sound device cannot be closed. Audio
 * fault settings and the crash counters are process-wide, so the fixture and the tests restore
 * them. Teardown lets blocked audio callbacks go before Destroy, then stops the decode threads and
 * clears the audio sink.
 */
#include "SrtStreamFakeDecoder.h"

#include <SrtStream/SrtStreamDecodeThreads.h>
#include <SrtStream/SrtStreamPlayer.h>

#include <audio/WaveOut.h>
#include <cocos2d/Director.h>
#include <cocos2d/Node.h>
#include <cocos2d/Ref.h>
#include <cocos2d/Scheduler.h>
#include <cocos2d/Sprite.h>
#include <cocos2d/Texture2D.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Selvane::SrtStreamPlayer;
using namespace SrtStreamTest;

namespace
{
// A player on the fake decoder whose frames are driven with virtual time.
class SrtStreamPlayerTest : public testing::Test
{
protected:
    SrtStreamPlayerTest()
    {
        // createWithDecoder returns an autoreleased player. After the pool is cleared, the
        // fixture's retain is what keeps the player alive until teardown releases it.
        player = SrtStreamPlayer::createWithDecoder(streams.Decoder());
        player->retain(); // the test's own, so the player can be looked at after Destroy
        cocos2d::AutoreleasePool::getInstance()->clear();
    }

    ~SrtStreamPlayerTest() override
    {
        // Stops the fake decoder lingering and lets blocked audio callbacks go before Destroy, so
        // the decode threads can stop within the 5 s StopDecodeThreads allows.
        streams.lingerAfterStop = false;
        audio::UnblockCallbacks();
        player->Destroy();
        player->release();
        EXPECT_TRUE(Selvane::StopDecodeThreads(std::chrono::seconds(5)));
        cocos2d::AutoreleasePool::getInstance()->clear();
        // The sink is cleared only after the threads have stopped and the pool is empty.
        audio::SetSink(nullptr);
    }

    bool Scheduled() const
    {
        // Whether the player's Update is still scheduled; tests read its absence as "the player
        // has given up".
        return cocos2d::Director::getInstance()->getScheduler()->isScheduled(
            CC_SCHEDULE_SELECTOR(SrtStreamPlayer::Update), player);
    }

    // Waits until the present attempt's thread has ended.
    bool AttemptFinished()
    {
        // The session pointer is captured once. With no session there is no thread to wait for, so
        // the check passes at once.
        auto session = player->GetSession();
        return WaitFor([&] { return !session || session->finished; });
    }

    // Updates with the step until a new attempt starts (unless told otherwise,
    // its thread then ends before the next step); answers the virtual time
    // that took, or -1.
    float UntilNextAttempt(float step, float limit, bool attemptEnds = true)
    {
        // Calls Update directly, so the time counted is virtual time in whole steps; with a step
        // of 0.5, a 3 s wait returns 3.0 after six updates. The loop returns at the first update
        // that installs a different, non-null session. It returns -1 when the limit is reached or
        // when the player unschedules itself.
        auto before = player->GetSession();
        float waited = 0;
        while (waited < limit && Scheduled())
        {
            player->Update(step);
            waited += step;
            auto now = player->GetSession();
            if (now && now != before)
            {
                if (attemptEnds)
                {
                    // The default fake plan fails, so waiting for that attempt's thread to end
                    // makes the next call measure from a failed attempt.
                    EXPECT_TRUE(WaitFor([&] { return now->finished.load(); }));
                }
                return waited;
            }
        }
        return -1;
    }

    // Lets the sound devices that keep their buffer go, and blocks the next
    // ones again once those have let go.
    static void UnblockDevicesForNow()
    {
        audio::UnblockCallbacks();
        // A count of 0 means every device that was blocked has now let go of its buffer.
        EXPECT_TRUE(WaitFor([] { return audio::GetFaults().blockedDevices == 0; }));
    }

    // Frames until the condition holds (each with time for the threads to go on).
    bool FramesUntil(const std::function<bool()>& done, float step = 0.05f)
    {
        // One Update of the given virtual step runs before each check.
        return WaitFor([&] {
            player->Update(step);
            return done();
        });
    }

    bool DebugInfoHas(const std::string& part) const
    {
        return player->GetDebugInfo().find(part) != std::string::npos;
    }

    FakeStreams streams;
    SrtStreamPlayer* player = nullptr;
};

TEST_F(SrtStreamPlayerTest, FailedConnectionsAreRetriedAfterGrowingWaits)
{
    struct Case
    {
        float interval;
        int maxAttempts;
        std::vector<float> waits;
        const char* finalStatus;
    };
    // The cases run in order on the same player. Interval 3 doubles up to a cap of 30 with no
    // limit on attempts; a limit of 2 stops after two waits. An interval of 0 keeps the 10 s set
    // by the previous case.
    const Case cases[] = {
        {3.0f, 0, {3, 6, 12, 24, 30, 30}, ""}, // every thread start clears the status
        {10.0f, 2, {10, 20}, "max reconnect attempts reached"},
        {0, 1, {10}, "max reconnect attempts reached"}, // no interval keeps the previous one
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "interval " << c.interval << ", at most " << c.maxAttempts);
        player->SetAutoReconnect(true, c.interval, c.maxAttempts);
        player->Open("srt://fake");
        // The first attempt fails under the default plan, which starts the back-off.
        ASSERT_TRUE(AttemptFinished());
        std::vector<float> waits;
        for (std::size_t i = 0; i < c.waits.size(); ++i)
            waits.push_back(UntilNextAttempt(0.5f, 100));
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(player->GetReconnectAttempts(), static_cast<int>(c.waits.size()));
        if (c.maxAttempts > 0)
        {
            // Past the limit no new attempt comes, and Update is unscheduled.
            EXPECT_EQ(UntilNextAttempt(0.5f, 100), -1);
            EXPECT_FALSE(Scheduled()); // given up
        }
        EXPECT_EQ(player->GetLastError(), c.finalStatus);
        // Close(false) leaves auto-reconnect on for the next case.
        player->Close(false);
    }
}

TEST_F(SrtStreamPlayerTest, TheDecodersStatusBecomesThePlayersOnTheNextFrame)
{
    player->Open("srt://fake");
    ASSERT_TRUE(AttemptFinished());
    EXPECT_EQ(player->GetLastError(), "");
    // The thread has already failed, but the player takes over the session's status only on the
    // next frame.
    EXPECT_TRUE(player->IsPlaying()); // not noticed before the frame
    player->Update(0.01f);
    EXPECT_EQ(player->GetLastError(), "avformat_open_input failed: no such stream");
    EXPECT_FALSE(player->IsPlaying());
}

TEST_F(SrtStreamPlayerTest, ARenderedPictureResetsTheAttemptCount)
{
    // The first and third attempts fail. The second hands one picture and then ends with "stream
    // ended".
    streams.SetPlans({Plan{}, Plan{1, true, "stream ended"}, Plan{}});
    player->Open("srt://fake");
    ASSERT_TRUE(AttemptFinished());
    // The first wait is the bare 3 s interval at back-off level 0.
    ASSERT_EQ(UntilNextAttempt(0.5f, 10), 3.0f);
    EXPECT_EQ(player->GetReconnectAttempts(), 1);
    player->Update(0.01f);
    // Rendering the second attempt's picture is what sets the attempt count back to 0.
    EXPECT_EQ(player->GetRenderedFrames(), 1);
    EXPECT_EQ(player->GetReconnectAttempts(), 0);
    EXPECT_EQ(player->GetLastError(), "stream ended"); // its last picture keeps why it ended
    // The back-off level stays until 20 s of playing: the next wait is 6 s.
    EXPECT_EQ(UntilNextAttempt(0.5f, 100), 6.0f);
}

TEST_F(SrtStreamPlayerTest, SixSecondsWithoutANewPictureStopTheSession)
{
    // Plan{1, false} hands one picture and keeps the session running. After five 1 s frames the
    // player is still playing; the sixth reaches 6 s without a new picture.
    streams.SetPlans({Plan{1, false}});
    player->Open("srt://fake");
    ASSERT_TRUE(WaitFor([&] { return streams.Handed() == 1; }));
    player->Update(0.1f);
    ASSERT_EQ(player->GetRenderedFrames(), 1);
    auto session = player->GetSession();
    for (int i = 0; i < 5; ++i)
        player->Update(1.0f);
    EXPECT_TRUE(player->IsPlaying());
    player->Update(1.0f);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->GetLastError(), "stream stalled (no video frames)");
    // A stall only asks the thread to stop; the thread ends later, on its own.
    EXPECT_TRUE(session->stopRequested);
    EXPECT_TRUE(WaitFor([&] { return session->finished.load(); }));
}

TEST_F(SrtStreamPlayerTest, NoStallIsSeenBeforeTheFirstPicture)
{
    // The session never hands a picture, and 30 s pass without a stall: the stall clock waits for
    // the first picture.
    streams.SetPlans({Plan{0, false}});
    player->Open("srt://fake");
    for (int i = 0; i < 30; ++i)
        player->Update(1.0f);
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(player->GetLastError(), "");
}

TEST_F(SrtStreamPlayerTest, TwentySecondsOfPlayingBringTheWaitBackToTheInterval)
{
    // Two failing attempts, then a session that keeps running and renders only what Feed hands it.
    streams.SetPlans({Plan{}, Plan{}, Plan{0, false}});
    player->Open("srt://fake");
    ASSERT_TRUE(AttemptFinished());
    ASSERT_EQ(UntilNextAttempt(0.5f, 10), 3.0f);
    player->Update(0.5f);
    // The new session keeps running, so it is not waited on. The wait reads 5.5 because the 0.5 s
    // update before it already counted toward the 6 s wait.
    ASSERT_EQ(UntilNextAttempt(0.5f, 10, false), 5.5f); // 6 s with the step above
    // Each second is fed one picture. After the 3 s and 6 s waits the next delay stands at 12 s,
    // and after 20 s of playing it returns to the 3 s interval.
    for (int second = 1; second <= 20; ++second)
    {
        ASSERT_TRUE(streams.Feed());
        player->Update(1.0f);
        EXPECT_EQ(player->CurrentReconnectDelay(), second < 20 ? 12.0f : 3.0f) << second;
    }
    EXPECT_TRUE(player->IsPlaying());
}

TEST_F(SrtStreamPlayerTest, PauseFreezesThePictureAndResumeGoesOn)
{
    streams.SetPlans({Plan{1, false}});
    player->Open("srt://fake");
    ASSERT_TRUE(WaitFor([&] { return streams.Handed() == 1; }));
    player->Update(0.02f);
    ASSERT_EQ(player->GetRenderedFrames(), 1);

    // Pausing marks both the session and its audio as paused. The fed picture is neither uploaded
    // nor counted toward a stall during the next 10 s.
    player->Pause();
    EXPECT_TRUE(player->IsPaused());
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_TRUE(player->GetSession()->paused);
    EXPECT_TRUE(player->GetSession()->audio.IsPaused());
    ASSERT_TRUE(streams.Feed());
    for (int i = 0; i < 10; ++i)
        player->Update(1.0f); // neither uploaded nor a stall
    EXPECT_EQ(player->GetRenderedFrames(), 1);
    EXPECT_EQ(player->GetLastError(), "");

    player->Resume();
    EXPECT_FALSE(player->GetSession()->paused);
    player->Update(0.02f);
    // After Resume, the next frame uploads the picture fed during the pause.
    EXPECT_EQ(player->GetRenderedFrames(), 2);
    EXPECT_TRUE(player->IsPlaying());
}

TEST_F(SrtStreamPlayerTest, ResumeWhileWaitingReconnectsAtTheNextFrame)
{
    player->Open("srt://fake");
    ASSERT_TRUE(AttemptFinished());
    // This frame notices the failed attempt and starts the reconnect wait.
    player->Update(0.1f);
    auto failed = player->GetSession();
    player->Pause();
    player->Resume();
    // Resume skips the remaining 3 s wait, so this frame already starts a second attempt.
    player->Update(0.01f);
    EXPECT_NE(player->GetSession(), failed);
    EXPECT_TRUE(WaitFor([&] { return streams.Attempts() == 2; }));
}

TEST_F(SrtStreamPlayerTest, PicturesReachTheTextureFittedIntoTheParent)
{
    cocos2d::Node* parent = cocos2d::Node::create();
    parent->retain();
    // The fake pictures are 4 × 2 pixels. The scale is min(640 / 4, 480 / 2) = 160, and the sprite
    // is centred at half the parent's content size.
    parent->setContentSize({640, 480});
    player->AttachToNode(parent);
    streams.SetPlans({Plan{1, false}});
    player->Open("srt://fake");
    ASSERT_TRUE(WaitFor([&] { return streams.Handed() == 1; }));
    player->Update(0.02f);

    cocos2d::Sprite* sprite = player->GetSprite();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getParent(), parent);
    EXPECT_EQ(sprite->getName(), "SrtStreamPlayerSprite");
    EXPECT_EQ(sprite->getScale(), 160.0f); // 640 / 4 and 480 / 2: the smaller
    EXPECT_EQ(sprite->getPosition(), (cocos2d::Vec2{320, 240}));
    EXPECT_EQ(sprite->getAnchorPoint(), (cocos2d::Vec2{0.5f, 0.5f}));
    // Picture(n) is the pixel data the fake decoder hands as picture n.
    EXPECT_EQ(player->GetTexture()->getPixels(), Picture(1));

    ASSERT_TRUE(streams.Feed());
    player->Update(0.02f);
    EXPECT_EQ(player->GetTexture()->getPixels(), Picture(2));
    // A second picture of the same size is written into the existing texture, so the sprite is
    // kept.
    EXPECT_EQ(player->GetSprite(), sprite); // same size: the same sprite

    // Close removes the sprite from its parent and forgets it.
    player->Close(false);
    EXPECT_EQ(player->GetSprite(), nullptr);
    EXPECT_TRUE(parent->getChildren().empty());
    parent->release();
}

TEST_F(SrtStreamPlayerTest, PicturesOfAnInvalidSizeOrLengthAreDropped)
{
    struct Case
    {
        int width, height;
        std::size_t length;
        bool shown;
    };
    // 4 × 2 needs exactly 4 * 2 * 4 = 32 bytes, so 31 and 36 are dropped. A width of 8193 and a
    // width of 0 are dropped. 8192 × 5121 = 41951232 pixels, which is above the 41943040-pixel
    // limit.
    const Case cases[] = {
        {4, 2, 32, true}, {4, 2, 31, false}, {4, 2, 36, false}, {8193, 1, 8193 * 4, false}, {0, 2, 0, false},
        {8192, 5121, 4, false}, // above 41943040 pixels
    };
    streams.SetPlans({Plan{0, false}});
    player->Open("srt://fake");
    auto session = player->GetSession();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.length << " bytes");
        {
            // Writes into the session's frame under its mutex, as the decode thread would;
            // frameReady makes the next Update take it.
            std::lock_guard lock(session->frameMutex);
            session->frameRgba.assign(c.length, 7);
            session->frameWidth = c.width;
            session->frameHeight = c.height;
            session->frameReady = true;
        }
        int rendered = player->GetRenderedFrames();
        player->Update(0.02f);
        EXPECT_EQ(player->GetRenderedFrames(), rendered + (c.shown ? 1 : 0));
        if (c.shown)
            EXPECT_EQ(player->GetTexture()->getPixels(), std::vector<std::uint8_t>(32, 7));
        else
            EXPECT_EQ(player->GetTexture(), nullptr);
        // Each case starts with a fresh session. Open can leave the session null until the old
        // thread has ended, so the loop updates until one appears.
        player->Close(false);
        player->Open("srt://fake");
        ASSERT_TRUE(WaitFor([&] { return player->Update(0), player->GetSession() != nullptr; }));
        session = player->GetSession();
    }
}

TEST_F(SrtStreamPlayerTest, ANodeHoldingAnotherPlayersSpriteGetsNoSecondOne)
{
    cocos2d::Node* parent = cocos2d::Node::create();
    parent->retain();
    cocos2d::Node* other = cocos2d::Node::create();
    // A child already carrying the player's sprite name makes the player leave its own sprite
    // without a parent.
    other->setName("SrtStreamPlayerSprite");
    parent->addChild(other);
    player->AttachToNode(parent);
    streams.SetPlans({Plan{1, false}});
    player->Open("srt://fake");
    ASSERT_TRUE(WaitFor([&] { return streams.Handed() == 1; }));
    player->Update(0.02f);
    ASSERT_NE(player->GetSprite(), nullptr);
    EXPECT_EQ(player->GetSprite()->getParent(), nullptr);

    // An explicit attach adds the sprite even so, which gives the parent two children.
    player->AttachToNode(parent); // explicitly: added now
    EXPECT_EQ(player->GetSprite()->getParent(), parent);
    EXPECT_EQ(parent->getChildren().size(), 2u);
    // Detaches before the test's reference to the parent is released.
    player->AttachToNode(nullptr);
    parent->release();
}

TEST_F(SrtStreamPlayerTest, OpeningAnotherAddressWaitsForTheOldThreadToEnd)
{
    streams.SetPlans({Plan{1, false}});
    player->Open("srt://first");
    ASSERT_TRUE(WaitFor([&] { return streams.Handed() == 1; }));
    // The old thread now keeps running after being asked to stop. The second Open must not start
    // its attempt or install a session until that thread ends.
    streams.lingerAfterStop = true;
    player->Open("srt://second");
    for (int i = 0; i < 5; ++i)
        player->Update(0.02f);
    EXPECT_EQ(streams.Attempts(), 1);
    EXPECT_EQ(player->GetSession(), nullptr);

    // Once the old thread may end, later frames start the second attempt with the new address.
    streams.lingerAfterStop = false;
    EXPECT_TRUE(WaitFor([&] {
        player->Update(0.02f);
        return streams.Attempts() == 2;
    }));
    EXPECT_EQ(streams.Urls(), (std::vector<std::string>{"srt://first", "srt://second"}));
}

TEST_F(SrtStreamPlayerTest, CloseReturnsWhileTheDecoderIsStillInItsRead)
{
    streams.SetPlans({Plan{1, false}});
    player->Open("srt://fake");
    ASSERT_TRUE(WaitFor([&] { return streams.Handed() == 1; }));
    auto session = player->GetSession();
    ASSERT_TRUE(session);
    // The decoder stays in its read after the stop until the guard lets it
    // go: a Close that waited for the decoder would return only then.
    streams.lingerAfterStop = true;
    std::atomic<bool> closed{false};
    std::thread guard([&] {
        WaitFor([&] { return closed.load(); }, std::chrono::seconds(10));
        streams.lingerAfterStop = false;
    });
    player->Close(false);
    // Read right after Close returns. False shows that Close did not wait for the thread.
    const bool finishedWhenClosed = session->finished;
    closed = true;
    guard.join();
    EXPECT_FALSE(finishedWhenClosed);
    EXPECT_TRUE(WaitFor([&] { return session->finished.load(); }));
}

TEST_F(SrtStreamPlayerTest, CloseWithTrueSwitchesAutoReconnectOffForLaterOpens)
{
    // Close(false) leaves auto-reconnect on, so the failed attempt is retried after 3 s.
    player->Close(false);
    player->Open("srt://fake");
    ASSERT_TRUE(AttemptFinished());
    EXPECT_EQ(UntilNextAttempt(0.5f, 10), 3.0f);

    // Close(true) turns auto-reconnect off, and it stays off for the Open that follows.
    player->Close(true);
    player->Open("srt://fake");
    ASSERT_TRUE(AttemptFinished());
    EXPECT_EQ(UntilNextAttempt(0.5f, 10), -1);
    EXPECT_FALSE(Scheduled()); // a status and no reconnection: given up
}

TEST_F(SrtStreamPlayerTest, AnEmptyAddressCountsAttemptsWithoutAThread)
{
    // With an empty address each attempt fails without starting a thread. With a 1 s interval and
    // at most 3 attempts, the player unschedules itself within the 100 updates of 0.5 s.
    player->SetAutoReconnect(true, 1.0f, 3);
    player->Open("");
    EXPECT_TRUE(Scheduled());
    for (int i = 0; i < 100 && Scheduled(); ++i)
        player->Update(0.5f);
    EXPECT_EQ(streams.Attempts(), 0);
    EXPECT_EQ(player->GetReconnectAttempts(), 3);
    EXPECT_EQ(player->GetLastError(), "max reconnect attempts reached");
}

TEST_F(SrtStreamPlayerTest, OptionsAreClampedAndFixedWhileOpen)
{
    struct Case
    {
        std::function<void(SrtStreamPlayer&, int)> set;
        std::function<int(const SrtStreamPlayer&)> get;
        int initial, low, high;
    };
    // Each row gives a default, a minimum and a maximum. Values outside the range are clamped.
    // While a session is open the setter is ignored, so the value stays at the maximum; after
    // Close it applies again.
    const Case cases[] = {
        {&SrtStreamPlayer::SetConnectTimeoutMs, &SrtStreamPlayer::GetConnectTimeoutMs, 5000, 1000, 120000},
        {&SrtStreamPlayer::SetSrtLatencyMs, &SrtStreamPlayer::GetSrtLatencyMs, 120, 20, 5000},
        {&SrtStreamPlayer::SetAudioBufferCount, &SrtStreamPlayer::GetAudioBufferCount, 8, 2, 16},
        {&SrtStreamPlayer::SetAudioBufferDurationMs, &SrtStreamPlayer::GetAudioBufferDurationMs, 120, 20, 500},
        {&SrtStreamPlayer::SetAudioMaxQueueSeconds, &SrtStreamPlayer::GetAudioMaxQueueSeconds, 4, 1, 30},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.get(*player), c.initial);
        c.set(*player, c.low - 1);
        EXPECT_EQ(c.get(*player), c.low);
        c.set(*player, c.high + 1);
        EXPECT_EQ(c.get(*player), c.high);
        // Plan{0, false} keeps the session open for the setter call that follows.
        streams.SetPlans({Plan{0, false}});
        player->Open("srt://fake");
        c.set(*player, c.initial);
        EXPECT_EQ(c.get(*player), c.high);
        player->Close(false);
        c.set(*player, c.initial);
        EXPECT_EQ(c.get(*player), c.initial);
    }

    // "fast", "FAST" and "Fast" give "fast". "FaSt" and any other string give "sync".
    const std::pair<const char*, const char*> modes[] = {
        {"sync", "sync"}, {"FAST", "fast"}, {"FaSt", "sync"}, {"Fast", "fast"}, {"anything", "sync"}, {"fast", "fast"}};
    for (auto [given, stored] : modes)
    {
        player->SetStartupMode(given);
        EXPECT_EQ(player->GetStartupMode(), stored) << given;
    }
}

TEST_F(SrtStreamPlayerTest, DebugInfoOfANewPlayer)
{
    // The full status line of a new player; other tests match single fields of it by substring.
    EXPECT_EQ(player->GetDebugInfo(),
        "session=0 running=0 paused=0 parent=0 sprite=0 tex=0x0 decoded=0 rendered=0 reconnect=0 "
        "reconnect_interval=3 reconnect_backoff_level=0 skip_dispose=0 force_rebuild=0 native_crash=0 "
        "native_crash_fatal=0 native_crash_signal= native_crash_lifetime=0 native_crash_lifetime_threshold=20");
}

TEST_F(SrtStreamPlayerTest, CrashReportsOfASessionAreCountedAndASegmentationFaultStopsPlayback)
{
    struct Case
    {
        int signal;
        const char* name;
        bool fatal;
        int lifetimeAdded;
    };
    // SIGSEGV is fatal and adds 3 to the process-wide count; the other two add 1 and reconnect.
    // The count is shared across players and tests, so it is checked as a difference.
    const Case cases[] = {{22, "SIGABRT", false, 1}, {11, "SIGSEGV", true, 3}, {7, "unknown signal", false, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int lifetime = SrtStreamPlayer::GetLifetimeNativeCrashRecoveries();
        player->Open("srt://fake");
        ASSERT_TRUE(AttemptFinished());
        // Sets the fields the session's crash handling would set. The signal is written before the
        // flag that the next Update reads.
        player->GetSession()->nativeCrashSignal = c.signal;
        player->GetSession()->nativeCrash = true;
        player->Update(0.01f);
        EXPECT_EQ(player->GetNativeCrashRecoveries(), 1);
        EXPECT_EQ(player->GetLastNativeCrashSignal(), c.name);
        EXPECT_EQ(player->IsNativeCrashFatal(), c.fatal);
        EXPECT_EQ(SrtStreamPlayer::GetLifetimeNativeCrashRecoveries(), lifetime + c.lifetimeAdded);
        if (c.fatal)
        {
            EXPECT_EQ(player->GetLastError(), "native decoder crashed repeatedly, playback stopped");
            EXPECT_FALSE(Scheduled());
        }
        else
        {
            EXPECT_EQ(UntilNextAttempt(0.5f, 10), 3.0f); // reconnects as after any end
        }
        player->Close(false);
    }
}

TEST_F(SrtStreamPlayerTest, ProcessWideCrashLimitsAreAtLeastOne)
{
    // Values below 1 are raised to 1. The risk reads as high once the lifetime count reaches the
    // threshold. The last two calls restore 5 and 20 for later tests.
    SrtStreamPlayer::SetMaxNativeCrashRecoveries(0);
    EXPECT_EQ(SrtStreamPlayer::GetMaxNativeCrashRecoveries(), 1);
    SrtStreamPlayer::SetLifetimeNativeCrashWarningThreshold(-3);
    EXPECT_EQ(SrtStreamPlayer::GetLifetimeNativeCrashWarningThreshold(), 1);
    int lifetime = SrtStreamPlayer::GetLifetimeNativeCrashRecoveries();
    SrtStreamPlayer::SetLifetimeNativeCrashWarningThreshold(lifetime + 1);
    EXPECT_FALSE(SrtStreamPlayer::IsNativeResourceRiskHigh()); // below the threshold
    SrtStreamPlayer::SetLifetimeNativeCrashWarningThreshold(lifetime);
    EXPECT_EQ(SrtStreamPlayer::IsNativeResourceRiskHigh(), lifetime >= 1); // at it (the threshold is at least 1)
    SrtStreamPlayer::SetMaxNativeCrashRecoveries(5);
    SrtStreamPlayer::SetLifetimeNativeCrashWarningThreshold(20);
}

TEST_F(SrtStreamPlayerTest, ThreeSessionsInARowWhoseSoundCouldNotBeClosedForceARebuild)
{
    // With callbacks blocked, each device keeps its buffer, so closing an ended session's sound is
    // deferred.
    audio::SetSink(std::make_shared<audio::CaptureSink>());
    audio::GetFaults().callbacksBlock = true;
    // Ends with "stream ended" and keeps its device open. Three such sessions come before one that
    // plays, with an unlimited reconnect every 0.05 s.
    Plan keepsItsDevice{0, true, "stream ended", true};
    Plan plays{0, false};
    streams.SetPlans({keepsItsDevice, keepsItsDevice, keepsItsDevice, plays});
    player->SetAutoReconnect(true, 0.05f, 0);
    player->Open("srt://fake");

    for (int deferred = 1; deferred <= 3; ++deferred)
    {
        SCOPED_TRACE(testing::Message() << "session " << deferred);
        ASSERT_TRUE(AttemptFinished());
        // The next attempt waits until the ended session's device is closed.
        const std::string counted = "skip_dispose=" + std::to_string(deferred);
        ASSERT_TRUE(FramesUntil([&] { return DebugInfoHas(counted); })) << player->GetDebugInfo();
        // Twenty more frames, 1 s of virtual time, start no new attempt while the ended session's
        // device is held.
        for (int i = 0; i < 20; ++i)
            player->Update(0.05f);
        EXPECT_EQ(streams.Attempts(), deferred);
        EXPECT_EQ(DebugInfoHas("force_rebuild=1"), deferred == 3) << player->GetDebugInfo();
        if (deferred < 3)
        {
            UnblockDevicesForNow();
            // Blocking is switched on again, so the next session also keeps its device.
            audio::GetFaults().callbacksBlock = true;
            ASSERT_TRUE(FramesUntil([&] { return streams.Attempts() == deferred + 1; }));
        }
    }

    // Once the last device is closed the player starts over: counts cleared,
    // a new connection at once, as after Open.
    UnblockDevicesForNow();
    // After the rebuild both counters are 0, the fourth plan plays, and neither the attempt count
    // nor the back-off level has been kept.
    ASSERT_TRUE(FramesUntil([&] { return DebugInfoHas("skip_dispose=0 force_rebuild=0"); })) << player->GetDebugInfo();
    ASSERT_TRUE(FramesUntil([&] { return player->IsPlaying(); }));
    EXPECT_EQ(player->GetReconnectAttempts(), 0);
    EXPECT_TRUE(DebugInfoHas("reconnect_backoff_level=0")) << player->GetDebugInfo();
}

TEST_F(SrtStreamPlayerTest, ADestroyedPlayersSessionLivesOnUntilItsSoundDeviceIsClosed)
{
    audio::SetSink(std::make_shared<audio::CaptureSink>());
    struct Case
    {
        const char* what;
        bool deviceKept;
        bool parked;
    };
    // With the device closed, the session goes together with the destroyed player. With the device
    // kept, the session outlives the player and is remembered for the check below.
    const Case cases[] = {{"sound closed", false, false}, {"sound device kept", true, true}};
    std::weak_ptr<Selvane::SrtStreamDecodeSession> parkedBefore;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        audio::GetFaults().callbacksBlock = c.deviceKept;
        streams.SetPlans({Plan{0, true, "stream ended", true}});
        // The count of open devices before this player, so that the device it leaves open can be
        // counted.
        const int devices = audio::OpenDeviceCount();
        SrtStreamPlayer* going = SrtStreamPlayer::createWithDecoder(streams.Decoder());
        cocos2d::AutoreleasePool::getInstance()->clear(); // only its own reference is left
        going->Open("srt://fake");
        std::weak_ptr<Selvane::SrtStreamDecodeSession> session = going->GetSession();
        // Waiting on the lock of the weak pointer keeps the session alive only during each check.
        ASSERT_TRUE(WaitFor([&] { return session.lock()->finished.load(); }));
        going->Destroy(); // the last reference: the player is gone

        EXPECT_EQ(!session.expired(), c.parked);
        EXPECT_EQ(audio::OpenDeviceCount(), devices + (c.deviceKept ? 1 : 0));
        if (c.parked)
            parkedBefore = session;
    }

    // A parked session whose device has since closed goes when another is parked.
    ASSERT_FALSE(parkedBefore.expired());
    UnblockDevicesForNow();
    audio::GetFaults().callbacksBlock = true;
    SrtStreamPlayer* next = SrtStreamPlayer::createWithDecoder(streams.Decoder());
    cocos2d::AutoreleasePool::getInstance()->clear();
    next->Open("srt://fake");
    auto nextSession = next->GetSession();
    ASSERT_TRUE(WaitFor([&] { return nextSession->finished.load(); }));
    // The test's strong reference is dropped, so only the player's hold and parking decide this
    // session's lifetime.
    nextSession.reset();
    next->Destroy();
    // Parking the new session releases the earlier one, whose device was closed when the callbacks
    // were unblocked.
    EXPECT_TRUE(parkedBefore.expired());
}
}
