/*
 * Tests Drovik::Reelvo, the host of a game title, on the headless engine set up by MediaTest.
 * RecordingTitle answers from a TitleScript that the test owns and logs each host call into it.
 * The fixture's host builds recording titles for "rec" and "dun" and compiled-in titles for the
 * other codes, and is published to Lua as the global host. Time is driven with Advance (scheduler
 * only) and frames with mainLoop, and each test compares what the title saw through TakeCalls. The
 * tests cover code and size checks, half-second polling with Lua callbacks, pause routing, the
 * texture and sprite, the GL front face, Lua argument conversion, and hosts collected in the
 * middle of a tick.
 */
#include "MediaFixture.h"

#include "Drovik/Reelvo.h"
#include "Drovik/ReelvoTitles.h"

#include "cocos2d/Node.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/lua/ToluaFix.h"
#include "luabridge/Stack.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Drovik::Reelvo;

namespace
{
// What a recording title answers, and what the host asked of it.
struct TitleScript
{
    // When true, the host's poll goes on to ask GetCredit.
    bool hasCreditEvent = false;
    // Credit handed back to the host, which truncates it toward zero and clamps it to int before
    // Lua sees it.
    double credit = 0;
    // Returned on every poll. The cases show 0 reaching no callback and a nonzero status reaching
    // one.
    int errorStatus = 0;
    // Returned by BallFallEvent without logging, so call lists never show that call.
    std::uint64_t ballFall = 0;
    // Raised by each title's destructor, so tests can see exactly when the host lets a title go.
    int destroyed = 0;
    std::vector<std::string> calls;
};

// A title that logs the calls the host makes into it; otherwise a stub.
class RecordingTitle : public Drovik::ReelvoStub
{
public:
    // The script is not owned and must outlive every title made from it.
    RecordingTitle(TitleScript* script, int width, int height) : ReelvoStub(width, height), m_script(script) {}
    ~RecordingTitle() override { ++m_script->destroyed; }

    // The comma operator logs the call first, then returns the scripted answer.
    bool HasCreditEvent() override { return log("HasCreditEvent"), m_script->hasCreditEvent; }
    double GetCredit() override { return log("GetCredit"), m_script->credit; }
    int GetErrorStatus() override { return log("GetErrorStatus"), m_script->errorStatus; }
    void OnTick() override { log("OnTick"); }
    void OnAfterDraw() override { log("OnAfterDraw"); }
    void OnLeaveGame() override { log("OnLeaveGame"); }
    void OnApplicationPause(bool paused) override { log(paused ? "Pause" : "Resume"); }
    std::uint64_t BallFallEvent() override { return m_script->ballFall; }
    // The four ints are logged with no separators, so 1, 2, 3, 4 reads "1234", followed by both
    // flags and the texture number.
    int InitPlugin(int a, int b, int c, int d, bool e, bool f, unsigned texture) override
    {
        log("InitPlugin " + std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d) + " " +
            (e ? "true" : "false") + " " + (f ? "true" : "false") + " " + std::to_string(texture));
        return 0;
    }
    int SendMessage(const char* first, const char* second) override
    {
        // A null argument is logged as "(null)", which lets the Lua tests see nil arriving as a
        // null pointer.
        log(std::string("SendMessage ") + (first ? first : "(null)") + " " + (second ? second : "(null)"));
        // A fixed answer that lets the tests check the title's return value reaches Lua unchanged.
        return 77;
    }

private:
    void log(const std::string& call) { m_script->calls.push_back(call); }
    TitleScript* m_script;
};

class ReelvoTest : public MediaTest
{
protected:
    ReelvoTest()
    {
        // "rec" and "dun" make recording titles; the other codes are the compiled-in ones.
        host = std::make_shared<Reelvo>(
            [this](const std::string& code, int width, int height) -> std::shared_ptr<Drovik::IReelvoNative> {
                if (code == "rec" || code == "dun")
                    return std::make_shared<RecordingTitle>(&script, width, height);
                return Drovik::MakeCompiledInTitle(code, width, height);
            });
        // Lua gets a plain pointer and does not own it. The shared_ptr keeps the host alive for
        // the whole test.
        luabridge::Stack<Reelvo*>::push(L, host.get());
        lua_setglobal(L, "host");
    }

    ~ReelvoTest() override { host->UnregisterGameReelvo(); }

    // Hands back the log gathered so far and leaves it empty for the next step.
    std::vector<std::string> TakeCalls() { return std::exchange(script.calls, {}); }

    // Declared before host so it is destroyed after it. A title released while the host is
    // destroyed still counts into a live script.
    TitleScript script;
    std::shared_ptr<Reelvo> host;
};

TEST_F(ReelvoTest, EachCompiledInTitleIsAStubWithItsFixedAnswers)
{
    // A default-constructed Reelvo uses the compiled-in titles, and each code must give the same
    // fixed answers. BallFallEvent comes back as text.
    for (const char* code : {"ald3", "bris", "corv4", "dun"})
    {
        Reelvo stubs;
        stubs.RegisterGameReelvo(code, 32, 16);
        ASSERT_TRUE(stubs.IsRegistered()) << code;
        EXPECT_EQ("testString", stubs.GetPostMessageString()) << code;
        EXPECT_EQ(60, stubs.IsClientFramerate()) << code;
        EXPECT_TRUE(stubs.IsEnteringSetting()) << code;
        EXPECT_EQ(0, stubs.GetCredit()) << code;
        EXPECT_EQ("0", stubs.BallFallEvent()) << code;
        EXPECT_EQ(0, stubs.IsPostMessage()) << code;
        EXPECT_FALSE(stubs.GetIsAutoPlay()) << code;
        for (int answer : {stubs.GetGameStatus(), stubs.GetPlayState(), stubs.IsUsedItem(), stubs.UseItem("x"),
                 stubs.SendMessage("a", "b"), stubs.IsClientVersion(), stubs.Launch(), stubs.SpinLightEvent(),
                 stubs.CheckEvent()})
            EXPECT_EQ(0, answer) << code;
    }
}

TEST_F(ReelvoTest, OnlyTheExactCodesMakeATitleAndAnUnknownOneStillStoresTheSize)
{
    struct Case
    {
        std::string code;
        bool registers;
    };
    for (const Case& c : std::vector<Case>{{"ald3", true}, {"corv4", true}, {"ALD3", false}, {"ald3 ", false},
             {"ald", false}, {"42", false}, {"", false}})
    {
        // Only exact codes register: case, a trailing blank, a prefix, a bare number and the empty
        // string all fail. The size is stored either way, and IsPostMessage is -1 with no title.
        host->RegisterGameReelvo(c.code, 320, 200);
        EXPECT_EQ(c.registers, host->IsRegistered()) << c.code;
        EXPECT_EQ(c.registers ? 0 : -1, host->IsPostMessage()) << c.code;
        EXPECT_EQ(320, host->GetWidth());
        EXPECT_EQ(200, host->GetHeight());
        host->UnregisterGameReelvo();
        host->UnregisterGameReelvo(); // nothing left to end
        EXPECT_FALSE(host->IsRegistered());
    }
}

TEST_F(ReelvoTest, PollsTwiceASecondHandingCreditAndErrorsToLuaInOrder)
{
    // The callbacks are registered before the title, and both survive registration.
    ASSERT_EQ("", Run("seen = {}\n"
                      "host:RegisterCreditEventCB(function(credit) seen[#seen + 1] = 'credit ' .. credit end)\n"
                      "host:RegisterErrorStatusCB(function(status) seen[#seen + 1] = 'error ' .. status end)\n"
                      "host:RegisterGameReelvo('rec', 64, 32)"));
    script.hasCreditEvent = true;
    script.credit = 12.9;
    script.errorStatus = 5;

    // The first poll comes at 0.5 s: 0.3 s is not enough, and 0.2 s more reaches it.
    Advance(0.3f);
    EXPECT_TRUE(TakeCalls().empty());
    Advance(0.2f);
    // The poll order is credit event, credit, error status, then tick.
    EXPECT_EQ((std::vector<std::string>{"HasCreditEvent", "GetCredit", "GetErrorStatus", "OnTick"}), TakeCalls());
    // 12.9 arrives as 12, and status 5 is nonzero, so it is handed on.
    EXPECT_EQ("credit 12,error 5", Eval("table.concat(seen, ',')"));

    struct Case
    {
        bool creditEvent;
        double credit;
        int status;
        const char* seen;
    };
    // -3.7 truncates to -3. Without the event flag, no credit is handed over. 1e12 and -1e12 clamp
    // to the int limits.
    for (const Case& c : std::vector<Case>{{true, -3.7, 0, "credit -3"}, {false, 99, 0, ""}, {false, 0, -2, "error -2"},
             {true, 1e12, 0, "credit 2147483647"}, {true, -1e12, 0, "credit -2147483648"}})
    {
        script.hasCreditEvent = c.creditEvent;
        script.credit = c.credit;
        script.errorStatus = c.status;
        ASSERT_EQ("", Run("seen = {}"));
        Advance(0.5f);
        EXPECT_EQ(c.seen, Eval("table.concat(seen, ',')")) << c.credit;
        // The tick runs on each poll, whatever the callbacks got.
        EXPECT_EQ("OnTick", TakeCalls().back()) << "the title still ticks";
    }
    script.hasCreditEvent = false;
    script.credit = -3.7;
    // A direct GetCredit truncates the same way and ignores the event flag.
    EXPECT_EQ(-3, host->GetCredit());
}

TEST_F(ReelvoTest, AnErrorWithoutCallbackIsDroppedAndAskedAgainNextTick)
{
    host->RegisterGameReelvo("rec", 8, 8);
    script.errorStatus = 3;
    Advance(0.5f);
    // With no credit event, GetCredit is skipped, and status 3 is read but dropped for want of a
    // callback.
    EXPECT_EQ((std::vector<std::string>{"HasCreditEvent", "GetErrorStatus", "OnTick"}), TakeCalls());
    ASSERT_EQ("", Run("seen = {}\nhost:RegisterErrorStatusCB(function(status) seen[#seen + 1] = status end)"));
    Advance(0.5f);
    // The next poll asks again, and the now-registered callback gets 3.
    EXPECT_EQ("3", Eval("table.concat(seen, ',')"));
}

TEST_F(ReelvoTest, AFailingCallbackIsReportedAndPollingGoesOn)
{
    CatchErrors();
    ASSERT_EQ("", Run("host:RegisterCreditEventCB(function() error('credit broke') end)\n"
                      "host:RegisterGameReelvo('rec', 8, 8)"));
    script.hasCreditEvent = true;
    Advance(0.5f);
    // The poll still goes on to GetErrorStatus and OnTick after the failing callback.
    EXPECT_EQ((std::vector<std::string>{"HasCreditEvent", "GetCredit", "GetErrorStatus", "OnTick"}), TakeCalls());
    ASSERT_EQ("1", Eval("#errors"));
    EXPECT_NE(std::string::npos, Eval("errors[1]").find("credit broke"));
    Advance(0.5f);
    // Each poll reports the failure again, so two polls give two errors.
    EXPECT_EQ("2", Eval("#errors"));
}

TEST_F(ReelvoTest, ACallbackThatEndsTheTitleStopsTheTickBeforeTheNextCall)
{
    ASSERT_EQ("", Run("host:RegisterCreditEventCB(function() host:UnregisterGameReelvo() end)\n"
                      "host:RegisterGameReelvo('rec', 8, 8)"));
    script.hasCreditEvent = true;
    Advance(0.5f);
    // The callback ends the title inside the tick. The tick stops right after GetCredit, and the
    // title is destroyed at once.
    EXPECT_EQ((std::vector<std::string>{"HasCreditEvent", "GetCredit"}), TakeCalls());
    EXPECT_EQ(1, script.destroyed);
    Advance(0.5f);
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ReelvoTest, PauseReachesTheTitleOnlyWhileRegisteredAndActive)
{
    struct Step
    {
        const char* lua;
        bool reaches;
    };
    // The steps run in sequence on one host. Registering alone does not pass pauses on; InitPlugin
    // starts that, OnLeaveGame keeps it, and unregistering or registering again stops it.
    for (const Step& step : std::vector<Step>{{"", false}, {"host:RegisterGameReelvo('rec', 8, 8)", false},
             {"host:InitPlugin(1, 2, 3, 4, true, true)", true}, {"host:OnLeaveGame()", true},
             {"host:UnregisterGameReelvo()", false}, {"host:RegisterGameReelvo('rec', 8, 8)", false}})
    {
        ASSERT_EQ("", Run(step.lua));
        TakeCalls();
        ASSERT_EQ("", Run("host:OnApplicationPause(true) host:OnApplicationPause(false)"));
        EXPECT_EQ(
            step.reaches ? (std::vector<std::string>{"Pause", "Resume"}) : std::vector<std::string>{}, TakeCalls())
            << step.lua;
    }
}

TEST_F(ReelvoTest, ThePictureIsATextureOfTheRequestedSizeShownByANamedSprite)
{
    host->RegisterGameReelvo("rec", 3, 2);
    cocos2d::Texture2D* texture = host->GetTexture();
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(3, texture->getPixelsWide());
    EXPECT_EQ(2, texture->getPixelsHigh());
    // A fresh title's texture is width × height RGBA, all zero: 3 × 2 × 4 = 24 bytes.
    EXPECT_EQ(std::vector<unsigned char>(3 * 2 * 4, 0), texture->getPixels());
    ASSERT_NE(nullptr, host->GetSprite());
    EXPECT_EQ("ReelvoSprite", host->GetSprite()->getName());
    EXPECT_EQ(texture, host->GetSprite()->getTexture());

    // Lua's 0 is true; nil is false. The title learns the texture's name.
    ASSERT_EQ("", Run("host:InitPlugin(1, 2, 3, 4, 0, nil)"));
    // The texture's GL name is what reaches the title as its last argument.
    EXPECT_EQ("InitPlugin 1234 true false " + std::to_string(texture->getName()), TakeCalls().at(0));

    // The title draws; leaving the game brings back the first picture.
    const std::vector<unsigned char> drawn(3 * 2 * 4, 200);
    ASSERT_TRUE(texture->updateWithData(drawn.data(), 0, 0, 3, 2));
    host->OnLeaveGame();
    // OnLeaveGame clears the pixels the title drew back to zeros.
    EXPECT_EQ(std::vector<unsigned char>(3 * 2 * 4, 0), texture->getPixels());
}

TEST_F(ReelvoTest, TheTitleDrawsAfterEveryFrameOnceHoweverOftenItWasRegistered)
{
    host->RegisterGameReelvo("rec", 8, 8);
    host->RegisterGameReelvo("rec", 8, 8);
    // Registering again replaces the title, destroying the first one.
    EXPECT_EQ(1, script.destroyed) << "the first title ended";
    TakeCalls();
    director->mainLoop();
    director->mainLoop();
    // One after-draw call per frame, not one per registration.
    EXPECT_EQ((std::vector<std::string>{"OnAfterDraw", "OnAfterDraw"}), TakeCalls());
    Advance(0.5f);
    EXPECT_EQ((std::vector<std::string>{"HasCreditEvent", "GetErrorStatus", "OnTick"}), TakeCalls());

    host->UnregisterGameReelvo();
    EXPECT_EQ(2, script.destroyed);
    director->mainLoop();
    Advance(0.5f);
    // Once unregistered, neither frames nor ticks reach any title.
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ReelvoTest, TheSpriteJoinsANodeOnceAndOnlyWhileASceneRuns)
{
    host->RegisterGameReelvo("rec", 8, 8);
    auto* node = cocos2d::Node::create();
    cocos2d::toluafixPushObject(L, node, "cc.Node");
    lua_setglobal(L, "node");

    ASSERT_EQ("", Run("host:AddSprite(node)"));
    // Without a running scene, AddSprite leaves the node untouched.
    EXPECT_TRUE(node->getChildren().empty()) << "no running scene";

    director->runWithScene(cocos2d::Scene::create());
    // Repeating the call, or passing a value that is not a node, raises no Lua error and adds no
    // further child.
    ASSERT_EQ("", Run("host:AddSprite(node) host:AddSprite(node) host:AddSprite(42)"));
    ASSERT_EQ(1u, node->getChildren().size());
    EXPECT_EQ(host->GetSprite(), node->getChildren()[0]);
    EXPECT_EQ((cocos2d::Vec2{0, 0}), host->GetSprite()->getAnchorPoint());
    ASSERT_EQ("", Run("node = nil"));
}

TEST_F(ReelvoTest, OnlyTheFrontFaceTitlePutsTheFrontFaceBack)
{
    for (const char* code : {"dun", "rec"})
    {
        glFrontFace(GL_CCW);
        host->RegisterGameReelvo(code, 8, 8);
        glFrontFace(GL_CW); // the title changes it
        host->UnregisterGameReelvo();
        // Both codes make the same recording title, yet only "dun" gets the front face restored on
        // unregister, so the restoring follows the code.
        EXPECT_EQ(std::string(code) == "dun" ? GL_CCW : GL_CW, gl::CurrentState().frontFace) << code;
    }
}

TEST_F(ReelvoTest, PictureSidesOutsideTheRangeMakeNoTitle)
{
    CatchErrors();
    struct Case
    {
        int width, height;
        bool registers;
    };
    // Each side must lie in 1..8192. Zero, negative, 8193 and INT_MIN are refused with no texture
    // made.
    for (const Case& c : std::vector<Case>{{1, 1, true}, {8192, 1, true}, {0, 10, false}, {10, -1, false},
             {8193, 1, false}, {std::numeric_limits<int>::min(), 1, false}})
    {
        host->RegisterGameReelvo("rec", c.width, c.height);
        EXPECT_EQ(c.registers, host->IsRegistered()) << c.width << " x " << c.height;
        EXPECT_EQ(c.registers, host->GetTexture() != nullptr) << c.width << " x " << c.height;
        host->UnregisterGameReelvo();
    }
    // One error is reported per refused case: four here.
    EXPECT_EQ("4", Eval("#errors"));
}

TEST_F(ReelvoTest, LuaArgumentsAreConvertedAsTheScriptsExpect)
{
    ASSERT_EQ("", Run("host:RegisterGameReelvo('rec', 8, 8)"));
    // nil reaches the title as a null pointer, and the title's 77 comes back through Lua.
    EXPECT_EQ("77", Eval("host:SendMessage(nil, 'x')"));
    EXPECT_EQ("SendMessage (null) x", TakeCalls().at(0));
    // A number is passed on as its text.
    EXPECT_EQ("77", Eval("host:SendMessage(12, nil)"));
    EXPECT_EQ("SendMessage 12 (null)", TakeCalls().at(0));

    script.ballFall = std::numeric_limits<std::uint64_t>::max();
    // The full 64-bit value reaches Lua as decimal text, with no loss to a float.
    EXPECT_EQ("18446744073709551615", Eval("host:BallFallEvent()"));
    EXPECT_EQ("640", Eval("host.m_testInt"));
    ASSERT_EQ("", Run("host.m_testInt = 5"));
    EXPECT_EQ(5, host->m_testInt);

    // Each call passes the wrong type of argument or a wrong self, and must raise a Lua error.
    for (const char* wrong : {"host:SendMessage({}, 'x')", "host:SetDelayTime('soon')", "host:UseItem(true)",
             "Selvane.Reelvo.GetCredit({})", "host.GetCredit(42)"})
        EXPECT_NE("", Run(wrong)) << wrong;

    // A number is a text, and 42 is no code.
    ASSERT_EQ("", Run("host:RegisterGameReelvo(42, 10, 10)"));
    // 42 is accepted as the text "42", which is no known code, so no title is made.
    EXPECT_EQ("-1", Eval("host:IsPostMessage()"));
}

TEST_F(ReelvoTest, OnLeaveGameForgetsTheCallbacks)
{
    ASSERT_EQ("", Run("seen = 0\n"
                      "host:RegisterCreditEventCB(function() seen = seen + 1 end)\n"
                      "host:RegisterGameReelvo('rec', 8, 8)\n"
                      "host:OnLeaveGame()"));
    script.hasCreditEvent = true;
    Advance(0.5f);
    // OnLeaveGame dropped the credit callback, so the event reaches nothing.
    EXPECT_EQ("0", Eval("seen"));
    ASSERT_EQ("", Run("host:RegisterCreditEventCB(function() seen = seen + 1 end)"));
    Advance(0.5f);
    // A callback registered after leaving the game is called again.
    EXPECT_EQ("1", Eval("seen"));
}

TEST_F(ReelvoTest, HostsMadeInLuaAreIndependentAndLeaveNothingScheduledWhenCollected)
{
    // Selvane.Reelvo() makes a separate host. Its title leaves the global host unregistered, and
    // its m_testInt is its own.
    ASSERT_EQ("", Run("own = Selvane.Reelvo()\nown:RegisterGameReelvo('bris', 16, 16)"));
    EXPECT_EQ("0", Eval("own:IsPostMessage()"));
    EXPECT_EQ("-1", Eval("Selvane.GetReelvo():IsPostMessage()"));
    ASSERT_EQ("", Run("own.m_testInt = 1"));
    EXPECT_EQ(640, Reelvo::GetReelvo()->m_testInt);
    // Collecting the host must leave nothing of it on the scheduler or in the frame loop.
    ASSERT_EQ("", Run("own = nil collectgarbage('collect')"));
    // A tick or a frame that reached the collected host would fail under the sanitizer.
    Advance(0.5f);
    director->mainLoop();
}

// A script may let go of its own host from inside the host's callback; the
// collector then destroys the host in the middle of its tick, and the tick
// must touch nothing of it afterwards (the sanitizer sees any such read).
class ReelvoCollectedInCallbackTest : public ReelvoTest, public testing::WithParamInterface<const char*>
{};

TEST_P(ReelvoCollectedInCallbackTest, TheTickEndsWithTheHost)
{
    // Names which callback registration drops the host.
    const std::string registration = GetParam();
    ASSERT_EQ("", Run("seen = {}\n"
                      "own = Selvane.Reelvo()\n"
                      "local function drop(value) seen[#seen + 1] = value own = nil collectgarbage('collect') end\n"
                      "own:" + registration + "(drop)"));
    lua_getglobal(L, "own");
    // A plain pointer valid only until the collector destroys the host inside the callback.
    Reelvo* own = luabridge::Stack<Reelvo*>::get(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(nullptr, own);
    // Replaces the host's factory so that "rec" makes a recording title bound to the fixture's
    // script.
    own->SetTitleFactory([this](const std::string&, int width, int height) {
        return std::make_shared<RecordingTitle>(&script, width, height);
    });
    own->RegisterGameReelvo("rec", 8, 8);
    // Both a credit event and an error are set, so either callback fires on the first poll.
    script.hasCreditEvent = true;
    script.credit = 4;
    script.errorStatus = 9;

    Advance(0.5f);
    // The callback ran once, and the host it dropped was gone before anything could call it again.
    EXPECT_EQ("1", Eval("#seen"));
    EXPECT_EQ(1, script.destroyed) << "the title went with its host";
    const std::vector<std::string> calls = TakeCalls();
    // After the host is destroyed mid-poll, the tick must not reach the title.
    EXPECT_NE("OnTick", calls.empty() ? "" : calls.back()) << "nothing is called after the host is gone";
    Advance(0.5f);
    director->mainLoop();
    EXPECT_TRUE(TakeCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ReelvoCollectedInCallbackTest,
    testing::Values("RegisterCreditEventCB", "RegisterErrorStatusCB"),
    [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
}
