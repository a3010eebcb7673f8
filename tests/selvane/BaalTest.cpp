/*
 * Tests of the framework root, reached through the FrameworkTest fixture. Start builds the
 * component manager from a fake factory and schedules Processor::Tick. Frames advances the engine,
 * and Eval and Run execute Lua and give back its value or error text. The fakes write events into
 * a shared log, keyed by component id, so each test compares the sequence of what happened. The
 * tests cover start-up order, shutdown, the end-of-run hand-over, the Lua bindings, file hashing,
 * XML parsing, enciphered and overriding scripts, entry-script failure reports, notifications and
 * FindComp.
 */
#include "FrameworkFixture.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/Notifications.h"
#include "Selvane/TaskQueue.h"

#include "Orrin/MD5Checksum.h"

#include "cocos2d/Scheduler.h"
#include "cocos2d/network/HttpClient.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace SelvaneTest;

namespace
{
class BaalTest : public FrameworkTest
{};
}

TEST_F(BaalTest, StartAddsTheStartUpComponentsInOrderAndSchedulesTheTick)
{
    // These ids get fakes from the factory. Every other start-up id is made by the framework
    // itself.
    factory->Make<FakeProcessComp>(Selvane::COMP_RESOURCE_MANAGER);
    factory->Make<FakeBridgeComp>(Selvane::COMP_DEVICE_UTILITY);
    EXPECT_EQ(nullptr, root()->GetCompMgr());
    Start();

    EXPECT_TRUE(root()->IsStarted());
    // asked lists ids in the order the factory was asked, which is the start-up order Start uses.
    EXPECT_EQ((std::vector<int>{1, 3, 6, 4, 7, 2, 8, 9, 5, 10, 17, 18, 12, 19}), factory->asked);
    EXPECT_EQ(5, cocos2d::network::HttpClient::getInstance()->getTimeoutForConnect());
    auto processor = root()->GetProcessor();
    EXPECT_TRUE(cocos2d::Director::getInstance()->getScheduler()->isScheduled(
        CC_SCHEDULE_SELECTOR(Selvane::Processor::Tick), processor.get()));
    // Making a component does not log anything. Only the first frame initialises.
    EXPECT_TRUE(log->empty()) << "made only";

    auto compMgr = root()->GetCompMgr();
    // A second Start with a new factory does not rebuild anything.
    root()->Start(std::make_shared<FakeFactory>(log));
    EXPECT_EQ(compMgr, root()->GetCompMgr()) << "the framework is built once";

    Frames(1);
    // The fakes log under their ids. The bridge fake registers its Lua class right after its init,
    // and the process fake is ticked only from the next frame.
    EXPECT_EQ((Log{"init 2", "register 2", "init 3"}), *log) << "initialised, not ticked yet";
    EXPECT_EQ(Selvane::CoreStrategy::CS_IDLE, root()->GetCore()->GetState()) << "the strategy ran after the manager";
    Frames(1);
    EXPECT_EQ((Log{"init 2", "register 2", "init 3", "process 3"}), *log);
}

TEST_F(BaalTest, ShutdownDropsTheFrameworkAndItsComponents)
{
    factory->Make<FakeProcessComp>(Selvane::COMP_RESOURCE_MANAGER);
    Start();
    Frames(2);
    // A weak pointer keeps the test from holding the component alive, so an expired pointer proves
    // the framework let go of it.
    std::weak_ptr<Selvane::IComp> comp = root()->GetCompMgr()->GetComp(Selvane::COMP_RESOURCE_MANAGER);
    // The raw pointer is only used to ask the scheduler, never dereferenced after Shutdown.
    auto* processor = root()->GetProcessor().get();
    root()->Shutdown();
    EXPECT_TRUE(comp.expired());
    EXPECT_FALSE(root()->IsStarted());
    EXPECT_EQ(nullptr, root()->GetCore());
    EXPECT_FALSE(cocos2d::Director::getInstance()->getScheduler()->isScheduled(
        CC_SCHEDULE_SELECTOR(Selvane::Processor::Tick), processor));
    // A frame after Shutdown must run without the framework.
    Frames(1);
}

// The application takes the hand-over once its teardown (Shutdown among it)
// is behind it, and runs it last.
TEST_F(BaalTest, AHandOverEndsTheEngineLoopAndOutlivesTheTeardown)
{
    Start();
    Frames(1);
    EXPECT_FALSE(root()->TakeHandOver()) << "none asked";
    std::vector<std::string> ran;
    // The first request asks the engine loop to end. Its function reports true when run.
    root()->EndRunForHandOver([&ran] {
        ran.push_back("first");
        return true;
    });
    EXPECT_TRUE(cocos2d::Director::getInstance()->isEndRequested());
    // A second request while one is pending does not replace it.
    root()->EndRunForHandOver([&ran] {
        ran.push_back("later");
        return false;
    });
    root()->Shutdown();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the application asks";

    // TakeHandOver gives the function once and then nothing.
    auto handOver = root()->TakeHandOver();
    ASSERT_TRUE(handOver);
    EXPECT_FALSE(root()->TakeHandOver()) << "taken once";
    EXPECT_TRUE(handOver());
    EXPECT_EQ(std::vector<std::string>{"first"}, ran) << "the first request holds";
}

TEST_F(BaalTest, ScriptsReachTheRootAndItsManagers)
{
    Start();
    Frames(1);
    // Component 19 is in the start-up list, and no scene has been entered yet, so the current
    // scene id is 0.
    EXPECT_EQ("true true true", Eval("tostring(Selvane.GetCompMgr():IsContain(19)) .. ' ' .. "
                                     "tostring(Selvane.GetModuleMgr() ~= nil) .. ' ' .. "
                                     "tostring(Selvane.GetCore():GetCurrentSceneId() == 0)"));
    EXPECT_EQ("false", Eval("Selvane.GetCompMgr():IsContain(13)"));
    EXPECT_EQ("true", Eval("Selvane.Baal.GetInstance():GetCompMgr():IsContain(1)"));
    // The vibrate calls must not raise errors. The queries give the test build's defaults.
    EXPECT_EQ("false 0 false false false false 202496",
        Eval(
            "(function(b) b:Vibrate(3) b:vibrateHaptic(0.5, 1, 2) b:vibrateCustom('x')\n"
            "  return tostring(b:IsFidoAvailable()) .. ' ' .. b:GetFidoBiometryType() .. ' ' ..\n"
            "    tostring(b:IsFidoDevicePasscodeSet()) .. ' ' .. tostring(b:IsFidoDisabledInBuild()) .. ' ' ..\n"
            "    tostring(b:IsPackLocaleAssets()) .. ' ' .. tostring(b:IsDebugMode()) .. ' ' .. b:GetCocos2dVersion()\n"
            "end)(Selvane.Baal.GetInstance())"));

    EXPECT_EQ("", Eval("Selvane.Baal.GetInstance():GetSchemesData()"));
    // Run returns an empty string on success and the error text otherwise.
    ASSERT_EQ("", Run("Selvane.Baal.GetInstance():SetSchemesData('scheme://x')"));
    EXPECT_EQ("scheme://x", root()->GetSchemesData());
    EXPECT_EQ("nil", Eval("Selvane.Baal():GetCompMgr()")) << "a root of the scripts' own has no framework";
    EXPECT_EQ("false", Eval("Selvane.CompMgr():IsContain(19)"));
}

TEST_F(BaalTest, GetMD5HashesTheFileTextWithOrWithoutLineFeeds)
{
    Start();
    WriteFile("digest.txt", "ab\nc\r\n");
    // With true, every "\n" is dropped before hashing and "\r" is kept, so "ab\nc\r\n" hashes as
    // "abc\r". With false, the text is hashed as it is.
    EXPECT_EQ(Orrin::CMD5Checksum::HashString("abc\r"), Eval("Selvane.Baal.GetInstance():GetMD5('digest.txt', true)"));
    EXPECT_EQ(
        Orrin::CMD5Checksum::HashString("ab\nc\r\n"), Eval("Selvane.Baal.GetInstance():GetMD5('digest.txt', false)"));
    // A missing file hashes like empty text instead of raising an error.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Eval("Selvane.Baal.GetInstance():GetMD5('missing.txt', false)"));
}

TEST_F(BaalTest, ParseXMLGivesNestedTables)
{
    Start();
    // The declaration and the comment are skipped. Element a gets three children: the text "x",
    // the element b, and the text " y" with its leading blank kept. That is why "b" .. " y" reads
    // "b y".
    ASSERT_EQ("", Run("doc = ParseXML('<?xml version=\"1.0\"?><a k=\"v\"><!-- note -->x<b/> y</a>')"));
    EXPECT_EQ("1 a v 3 x b y", Eval("doc.n .. ' ' .. doc[1].name .. ' ' .. doc[1].attr.k .. ' ' .. doc[1].n .. ' ' .. "
                                    "doc[1][1] .. ' ' .. doc[1][2].name .. doc[1][3]"));
    // An element without attributes has a nil attr table and n = 0.
    EXPECT_EQ("nil 0", Eval("tostring(doc[1][2].attr) .. ' ' .. doc[1][2].n"));
    EXPECT_EQ("0", Eval("ParseXML('').n"));
    EXPECT_EQ("0", Eval("ParseXML('<a><b></a>').n")) << "a broken document raises nothing";
    // Calling with no argument raises a Lua error, which Run returns as text.
    EXPECT_NE("", Run("ParseXML()"));
}

TEST_F(BaalTest, AKeyFromTheSettingsDeciphersTheScripts)
{
    Selvane::StartSettings settings;
    // The key and sign must match the ones main.lua was enciphered with below.
    settings.scriptKey = "Another_key0123456";
    settings.scriptSign = "Sealed";
    std::vector<std::string> order;
    // Start calls the media-binding hook once, with the engine's own Lua state. It records "?" for
    // any other state.
    settings.registerMediaBindings = [&](lua_State* state) {
        order.push_back(state == cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState() ? "media" : "?");
    };
    WriteFile("SelvaneLua/main.lua", Encipher("entered = 'yes'", "Another_key0123456", "Sealed"));
    Start(settings);
    EXPECT_EQ((std::vector<std::string>{"media"}), order);
    Frames(1);
    // The entry script runs on the first frame, after Start.
    EXPECT_EQ("yes", Eval("entered"));
}

TEST_F(BaalTest, LoadLuaScriptPrefersTheWritableCopyWhateverItsExtension)
{
    Start();
    WriteFile("SelvaneLua/a.lua", "ran = 'shipped'");
    // The writable copy wins even though it is stored as .luac and .lua was asked for.
    WriteFile("writable/SelvaneLua/a.luac", "ran = 'downloaded'");
    WriteFile("SelvaneLua/b.dat", "ran = 'shipped dat'");
    Selvane::LoadLuaScript("SelvaneLua/a.lua");
    EXPECT_EQ("downloaded", Eval("ran"));
    Selvane::LoadLuaScript("SelvaneLua/b.lua");
    EXPECT_EQ("shipped dat", Eval("ran"));
    // A missing script reports NotFound and leaves the globals as they were.
    EXPECT_EQ(Selvane::ScriptOutcome::NotFound, Selvane::LoadLuaScript("SelvaneLua/none.lua"));
    EXPECT_EQ("shipped dat", Eval("ran"));
    EXPECT_EQ("shipped dat", Selvane::GetLuaGlobal("ran").cast<std::string>());
    EXPECT_TRUE(Selvane::GetLuaGlobal("no_such_global").isNil());
}

// told lists the outcomes the application should hear, in order. It is empty when the script runs.
struct EntryScriptCase
{
    const char* name;
    const char* main; // nullptr: no main script
    std::vector<Selvane::ScriptOutcome> told;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const EntryScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

class EntryScriptTest : public BaalTest, public testing::WithParamInterface<EntryScriptCase>
{};

// The application hears when the entry script is missing or fails, so that
// without a window it can end instead of idling.
TEST_P(EntryScriptTest, TellsTheApplicationWhenTheEntryScriptDoesNotRun)
{
    if (GetParam().main)
        WriteFile("SelvaneLua/main.lua", GetParam().main);
    std::vector<Selvane::ScriptOutcome> told;
    Selvane::StartSettings settings;
    settings.onEntryScriptFailed = [&told](Selvane::ScriptOutcome outcome) { told.push_back(outcome); };
    Start(settings);
    Frames(3);
    EXPECT_EQ(GetParam().told, told);
}

// Each instance is named after its case. gtest allows only letters, digits and underscores in
// these names, hence names like does_not_compile.
INSTANTIATE_TEST_SUITE_P(EntryScripts, EntryScriptTest,
    testing::Values(EntryScriptCase{"runs", "entered = 'yes'", {}},
        EntryScriptCase{"missing", nullptr, {Selvane::ScriptOutcome::NotFound}},
        EntryScriptCase{"does_not_compile", "this is not Lua", {Selvane::ScriptOutcome::Failed}},
        EntryScriptCase{"fails_while_running", "error('no scenes')", {Selvane::ScriptOutcome::Failed}}),
    [](const testing::TestParamInfo<EntryScriptCase>& info) { return std::string(info.param.name); });

TEST_F(BaalTest, NotificationsReachModulesThenStartedComponents)
{
    // The observer fake at this id logs under its id, which is 8 in the expected log.
    factory->Make<FakeObserverComp>(Selvane::COMP_SOUND_MGR);
    // The entry script registers the four module callbacks and changes to scene 1.
    WriteFile("SelvaneLua/main.lua", R"(
        heard = {}
        local function rec(name) return function(self, arg) heard[#heard + 1] = name .. (arg and arg or '') end end
        Selvane.GetModuleMgr():RegisterCallback({
          NotifyOnBaseConnected = rec('connected'), NotifyOnBaseDisConnected = rec('disconnected'),
          NotifyOnAppEnterBackground = rec('background'), NotifyOnAppEnterForeground = rec('foreground') })
        Selvane.GetCore():ChangeScene(1))");
    Start();
    Frames(16);
    // The log is cleared so that only the notifications are compared.
    log->clear();
    Selvane::NotifyOnBaseConnected();
    Selvane::NotifyOnBaseDisConnected(4);
    Selvane::NotifyOnAppEnterBackground();
    Selvane::NotifyOnAppEnterForeground();
    EXPECT_EQ("connected disconnected4 background foreground", Eval("table.concat(heard, ' ')"));
    EXPECT_EQ((Log{"connected 8", "disconnected(4) 8", "background 8", "foreground 8"}), *log);
}

TEST_F(BaalTest, FindCompGivesNothingForAbsentComponentsOrOtherClasses)
{
    // Before Start there is no manager to search.
    EXPECT_EQ(nullptr, Selvane::FindComp<Selvane::TaskQueue>(Selvane::COMP_TASK_QUEUE)) << "not started";
    Start();
    EXPECT_NE(nullptr, Selvane::FindComp<Selvane::TaskQueue>(Selvane::COMP_TASK_QUEUE));
    // The id is present but holds another class, so the cast gives null.
    EXPECT_EQ(nullptr, Selvane::FindComp<Selvane::DebugComp>(Selvane::COMP_TASK_QUEUE));
    EXPECT_EQ(nullptr, Selvane::FindComp<Selvane::IComp>(Selvane::COMP_GAME));
}
