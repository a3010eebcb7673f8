/*
 * Tests the Lua bindings of the stream player and the stream probe through the engine's shared Lua
 * state. Each probe test passes a callback that appends its result table to the global `answers`,
 * then runs scheduler frames until that table reaches the expected length, because results are
 * delivered on the main thread and never during the call itself. The probe is a single
 * process-wide instance, so teardown puts its skip flag and default timeout back. Teardown also
 * drops the script's references, collects garbage and stops the decode threads, so that no player
 * or thread carries over into the next test.
 */
#include "SrtStreamFakeDecoder.h"

#include <SrtStream/SrtStreamDecodeThreads.h>
#include <SrtStream/SrtStreamPlayer.h>
#include <SrtStream/SrtStreamProbe.h>

#include <TestSupport/LuaChunks.h>
#include <TestSupport/SrtStreamServer.h>

#include <Orrin/TickCount.h>
#include <cocos2d/Director.h>
#include <cocos2d/Node.h>
#include <cocos2d/Ref.h>
#include <cocos2d/Scheduler.h>
#include <cocos2d/lua/LuaEngine.h>
#include <cocos2d/lua/LuaStack.h>
#include <cocos2d/lua/ToluaFix.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;
using TestSupport::EvalLua;
using TestSupport::RunLua;

namespace
{
// The engine's Lua state with the two classes; frames run the functions the
// probe hands to the main thread.
class SrtStreamLuaTest : public testing::Test
{
protected:
    // The bindings are registered on the engine's Lua state before every test. `answers` is reset
    // to an empty table, so its length counts the callbacks that have run.
    SrtStreamLuaTest()
    {
        L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
        Selvane::SrtStreamPlayer::RegisterLuaBindings(L);
        Selvane::SrtStreamProbe::RegisterLuaBindings(L);
        RunLua(L, "answers = {}");
    }

    ~SrtStreamLuaTest() override
    {
        // Clears the globals and runs the collector first, so that objects held only by Lua are
        // released before the decode threads are asked to stop within 5 s.
        RunLua(L, "player = nil answers = nil collectgarbage()");
        EXPECT_TRUE(Selvane::StopDecodeThreads(std::chrono::seconds(5)));
        cocos2d::AutoreleasePool::getInstance()->clear();
        // TheDefaultTimeOutIsClamped and the skip-flag tests change these process-wide settings,
        // so they are restored to false and 20000 ms.
        auto& probe = Selvane::SrtStreamProbe::GetInstance();
        probe.SetSkipFfmpegProbe(false);
        probe.SetDefaultProbeTimeoutMs(20000);
    }

    // One 16 ms scheduler tick; scheduled functions run here, and that is where probe answers
    // reach the script.
    void Frame() { cocos2d::Director::getInstance()->getScheduler()->update(0.016f); }

    // Runs frames until the script has its answer number n.
    bool FramesUntilAnswer(int n)
    {
        // Runs one frame before each check. The length is compared as a string, so the wait ends
        // only at exactly n, e.g. "1", within 10 s.
        return SrtStreamTest::WaitFor(
            [&] {
                Frame();
                return EvalLua(L, "#answers") == std::to_string(n);
            },
            std::chrono::seconds(10));
    }

    // Belongs to the engine's Lua stack; the fixture only borrows it and never closes it.
    lua_State* L = nullptr;
};

TEST_F(SrtStreamLuaTest, APlayerStaysUsableFromLuaAfterDestroyAndASecondDestroyIsHarmless)
{
    ASSERT_EQ(RunLua(L, "player = Selvane.SrtStreamPlayer.create()"), "");
    // Emptying the pool right after creation checks that the reference Lua holds is enough to keep
    // the player alive.
    cocos2d::AutoreleasePool::getInstance()->clear();
    EXPECT_EQ(EvalLua(L, "player:GetStartupMode()"), "fast");
    EXPECT_EQ(RunLua(L, "player:SetConnectTimeoutMs(500) player:SetStartupMode('sync')"), "");
    // 500 is below the 1000 ms minimum, so 1000 is stored.
    EXPECT_EQ(EvalLua(L, "player:GetConnectTimeoutMs()"), "1000");
    EXPECT_EQ(EvalLua(L, "player:GetStartupMode()"), "sync");
    // The second Destroy must raise no error. Afterwards the player reads as idle, with no
    // session, no error and not playing.
    EXPECT_EQ(RunLua(L, "player:Destroy() player:Destroy()"), "");
    EXPECT_EQ(EvalLua(L, "player:IsPlaying()"), "false");
    EXPECT_EQ(EvalLua(L, "player:GetLastError()"), "");
    EXPECT_THAT(EvalLua(L, "player:GetDebugInfo()"), HasSubstr("session=0 running=0"));
}

TEST_F(SrtStreamLuaTest, ArgumentsOfTheWrongKindRaiseLuaErrors)
{
    ASSERT_EQ(RunLua(L, "player = Selvane.SrtStreamPlayer.create()"), "");
    EXPECT_NE(RunLua(L, "player:SetSrtLatencyMs('soon')"), "");
    EXPECT_NE(RunLua(L, "player:Open({})"), "");
    EXPECT_NE(RunLua(L, "Selvane.SrtStreamPlayer.IsPlaying({})"), "");
    // A nil timeout makes ProbeAsync raise an error, unlike the nil flag passed to
    // SetAutoReconnect on the next line.
    EXPECT_NE(RunLua(L, "Selvane.GetSrtStreamProbe():ProbeAsync('srt://x', nil, print)"), "");
    // An empty return means no Lua error: these convertible or nil arguments are accepted.
    EXPECT_EQ(RunLua(L, "player:SetAutoReconnect(nil, 2, 3) player:Open(42) player:Close(false)"), "");
    RunLua(L, "player:Destroy()");
}

TEST_F(SrtStreamLuaTest, AttachToNodeTakesAnEngineNodeOrNilAndIgnoresAnythingElse)
{
    ASSERT_EQ(RunLua(L, "player = Selvane.SrtStreamPlayer.create()"), "");
    cocos2d::Node* node = cocos2d::Node::create();
    // Pushed as a "cc.Node" userdata so the binding recognises it as an engine node. The table and
    // the number on the next line leave the parent unset (parent=0).
    cocos2d::toluafixPushObject(L, node, "cc.Node");
    lua_setglobal(L, "node");
    EXPECT_EQ(RunLua(L, "player:AttachToNode({}) player:AttachToNode(12)"), "");
    EXPECT_THAT(EvalLua(L, "player:GetDebugInfo()"), HasSubstr("parent=0"));
    EXPECT_EQ(RunLua(L, "player:AttachToNode(node)"), "");
    EXPECT_THAT(EvalLua(L, "player:GetDebugInfo()"), HasSubstr("parent=1"));
    EXPECT_EQ(RunLua(L, "player:AttachToNode(nil)"), "");
    EXPECT_THAT(EvalLua(L, "player:GetDebugInfo()"), HasSubstr("parent=0"));
    RunLua(L, "player:Destroy() node = nil");
}

TEST_F(SrtStreamLuaTest, AnEmptyAddressIsAnsweredInALaterFrame)
{
    ASSERT_EQ(RunLua(L, R"(Selvane.GetSrtStreamProbe():ProbeAsync('', 0, function(result)
        answers[#answers + 1] = result end))"),
        "");
    // Even a failure known at once is not reported inside ProbeAsync.
    EXPECT_EQ(EvalLua(L, "#answers"), "0"); // never within the call
    ASSERT_TRUE(FramesUntilAnswer(1));
    EXPECT_EQ(EvalLua(L, "answers[1].success"), "false");
    EXPECT_EQ(EvalLua(L, "answers[1].error"), "url is empty");
    EXPECT_EQ(EvalLua(L, "answers[1].url"), "");
    EXPECT_EQ(EvalLua(L, "answers[1].hasVideo or answers[1].hasAudio"), "false");
    // A failed answer still carries video and audio subtables, with zeros and empty codecs.
    EXPECT_EQ(EvalLua(L, "answers[1].video.width + answers[1].video.height + answers[1].video.fps"), "0");
    EXPECT_EQ(EvalLua(L, "answers[1].video.codec .. answers[1].audio.codec"), "");
    EXPECT_EQ(EvalLua(L, "answers[1].audio.sampleRate + answers[1].audio.channels"), "0");
}

TEST_F(SrtStreamLuaTest, WithTheSkipFlagEveryAddressAnswersAtOnce)
{
    ASSERT_EQ(RunLua(L, R"(local probe = Selvane.GetSrtStreamProbe()
        probe:SetSkipFfmpegProbe(true)
        probe:ProbeAsync('srt://127.0.0.1:9', 1, function(result) answers[#answers + 1] = result end))"),
        "");
    ASSERT_TRUE(FramesUntilAnswer(1));
    EXPECT_EQ(EvalLua(L, "answers[1].success and answers[1].hasVideo and answers[1].hasAudio"), "true");
    EXPECT_EQ(EvalLua(L, "answers[1].url"), "srt://127.0.0.1:9");
    // Width "0" joined to an empty codec and a sample rate of "0" gives "00": answers produced
    // with the skip flag carry no stream details.
    EXPECT_EQ(EvalLua(L, "answers[1].video.width .. answers[1].video.codec .. answers[1].audio.sampleRate"), "00");
}

TEST_F(SrtStreamLuaTest, TheDefaultTimeOutIsClamped)
{
    // 500 rises to the 1000 minimum, 999999 falls to the 120000 maximum, and 4500 is already in
    // range.
    const std::pair<int, const char*> cases[] = {{500, "1000"}, {999999, "120000"}, {4500, "4500"}};
    for (auto [given, stored] : cases)
    {
        RunLua(L, "Selvane.GetSrtStreamProbe():SetDefaultProbeTimeoutMs(" + std::to_string(given) + ")");
        EXPECT_EQ(EvalLua(L, "Selvane.GetSrtStreamProbe():GetDefaultProbeTimeoutMs()"), stored) << given;
    }
}

TEST_F(SrtStreamLuaTest, ACallbackThatIsNoFunctionOrFailsEndsNothing)
{
    ASSERT_EQ(RunLua(L, R"(local probe = Selvane.GetSrtStreamProbe()
        probe:SetSkipFfmpegProbe(true)
        probe:ProbeAsync('srt://a', 0, nil)
        probe:ProbeAsync('srt://b', 0, 'not a function')
        probe:ProbeAsync('srt://c', 0, function() error('script fault') end)
        probe:ProbeAsync('srt://d', 0, function(result) answers[#answers + 1] = result end))"),
        "");
    ASSERT_TRUE(FramesUntilAnswer(1));
    EXPECT_EQ(EvalLua(L, "answers[1].url"), "srt://d");
}

TEST_F(SrtStreamLuaTest, AnAddressThatDoesNotAnswerTimesOutOnTheProbesClock)
{
    // A free UDP port with nothing listening, so the connect never completes on its own.
    int port = TestSupport::SrtStreamServer::FreeUdpPort();
    ASSERT_EQ(RunLua(L, "Selvane.GetSrtStreamProbe():ProbeAsync('srt://127.0.0.1:" + std::to_string(port) +
                            "', 0, function(result) answers[#answers + 1] = result end)"),
        "");
    // The pause lets the worker reach its connect step. Advancing the tick manager by 20000 ms
    // then passes the default 20000 ms timeout, which applies because the timeout argument is 0;
    // the error text names both the timeout and the stage.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // connecting now
    Orrin::TickCountManager::Instance().Advance(20000);
    ASSERT_TRUE(FramesUntilAnswer(1));
    EXPECT_EQ(EvalLua(L, "answers[1].success"), "false");
    EXPECT_EQ(EvalLua(L, "answers[1].error"), "probe timeout after 20000ms during connect");
}

// A transport stream cut after its tables: the address opens and names its
// streams, but nothing decodes. It is reachable, so the script hears success
// with both kinds assumed and no details.
TEST_F(SrtStreamLuaTest, AStreamWhoseParametersCannotBeFoundAnswersSuccessWithoutDetails)
{
    // The process id in the name keeps test processes running in parallel from sharing a file.
    std::string path = testing::TempDir() + "/cut-stream-" + std::to_string(getpid()) + ".ts";
    ASSERT_TRUE(TestSupport::SrtStreamServer::EncodeFile(TestSupport::SrtStreamSource{}, path));
    // 188 * 4 = 752 bytes, four 188-byte transport packets.
    std::filesystem::resize_file(path, 188 * 4);
    // The probe is given a 'file:' address with a 2000 ms timeout, and the url is echoed back
    // unchanged in the answer.
    ASSERT_EQ(RunLua(L, "Selvane.GetSrtStreamProbe():ProbeAsync('file:" + path +
                            "', 2000, function(result) answers[#answers + 1] = result end)"),
        "");
    ASSERT_TRUE(FramesUntilAnswer(1));
    EXPECT_EQ(EvalLua(L, "answers[1].success"), "true");
    EXPECT_EQ(EvalLua(L, "answers[1].error"), "");
    EXPECT_EQ(EvalLua(L, "answers[1].url"), "file:" + path);
    EXPECT_EQ(EvalLua(L, "answers[1].hasVideo and answers[1].hasAudio"), "true");
    EXPECT_EQ(EvalLua(L, "answers[1].video.width + answers[1].video.height + answers[1].video.fps"), "0");
    EXPECT_EQ(EvalLua(L, "answers[1].video.codec .. answers[1].audio.codec"), "");
    EXPECT_EQ(EvalLua(L, "answers[1].audio.sampleRate + answers[1].audio.channels"), "0");
    std::filesystem::remove(path);
}
}
