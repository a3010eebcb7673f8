/*
 * Checks what the application delegate wires up. Background and foreground transitions reach a
 * registered plug-in game as pauses once it is initialised, even before Baal has started. A
 * finished launch makes the CRC downloader, the plug-in host and the effect classes callable from
 * the engine's Lua state.
 */
#include "Quorvel/AppDelegate.h"

#include "Drovik/Reelvo.h"
#include "Drovik/ReelvoTitles.h"
#include "Selvane/Baal.h"
#include "Selvane/CRCDownloader.h"
#include "Selvane/LuaScripts.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// A title that only notes its pauses.
class PauseLog : public Drovik::ReelvoStub
{
public:
    PauseLog(std::vector<bool>* pauses) : ReelvoStub(8, 8), m_pauses(pauses) {}
    void OnApplicationPause(bool paused) override { m_pauses->push_back(paused); }

private:
    std::vector<bool>* m_pauses;
};

TEST(AppDelegateTest, BackgroundAndForegroundPauseTheRunningPluginGameEvenBeforeTheFrameworkStarts)
{
    TestSupport::HeadlessEngine engine;
    std::vector<bool> pauses;
    Drovik::Reelvo* host = Drovik::Reelvo::GetReelvo();
    // Each title the host creates logs its pauses into the local vector; the factory is put back
    // at the end so later tests get compiled-in titles.
    host->SetTitleFactory([&](const std::string&, int, int) { return std::make_shared<PauseLog>(&pauses); });
    Quorvel::AppDelegate application;
    ASSERT_FALSE(Selvane::Baal::GetInstance()->IsStarted());

    host->RegisterGameReelvo("any", 8, 8);
    application.applicationDidEnterBackground();
    EXPECT_TRUE(pauses.empty()) << "registered but not yet initialised";
    // Only after InitPlugin do the delegate's transitions arrive, as true on entering the
    // background and false on returning.
    host->InitPlugin(0, 0, 0, 0, false, false);
    application.applicationDidEnterBackground();
    application.applicationWillEnterForeground();
    EXPECT_EQ((std::vector<bool>{true, false}), pauses);
    // Once the game is unregistered, no title receives the pause, so the count stays at two.
    host->UnregisterGameReelvo();
    application.applicationDidEnterBackground();
    EXPECT_EQ(2u, pauses.size());
    host->SetTitleFactory(&Drovik::MakeCompiledInTitle);
}

TEST(AppDelegateTest, AFinishedLaunchGivesScriptsTheCrcDownloader)
{
    Quorvel::AppDelegate application;
    ASSERT_TRUE(application.applicationDidFinishLaunching());
    lua_State* L = Selvane::GetEngineLuaState();
    // Right after launch, progress 0 and no download running are expected.
    EXPECT_EQ("0", TestSupport::EvalLua(L, "Selvane.GetCRCDownloader():GetProgress()"));
    EXPECT_EQ("false", TestSupport::EvalLua(L, "Selvane.CRCDownloader():GetIsDownloading()"));
}

TEST(AppDelegateTest, LaunchingMakesThePluginHostAndTheEffectClassesReachableFromLua)
{
    auto* files = cocos2d::FileUtils::getInstance();
    // Saved so that it can be set back once the test has launched the application.
    const std::string root = files->getDefaultResourceRootPath();
    TestSupport::HeadlessEngine engine;

    Quorvel::AppDelegate application;
    ASSERT_TRUE(application.applicationDidFinishLaunching());
    lua_State* L = Selvane::GetEngineLuaState();
    // EvalLua returns results as text, so numbers, booleans and type names are compared as
    // strings.
    EXPECT_EQ("640", TestSupport::EvalLua(L, "Selvane.GetReelvo().m_testInt"));
    EXPECT_EQ("-1", TestSupport::EvalLua(L, "Selvane.Reelvo():IsPostMessage()"));
    EXPECT_EQ("0", TestSupport::EvalLua(L, "efk.EffectManager():getRestInstancesCount()"));
    EXPECT_EQ("function", TestSupport::EvalLua(L, "type(efk.EffectEmitter.gotoFrameAndPlay)"));

    // Without a plug-in game the application's pauses reach nobody, harmlessly.
    application.applicationDidEnterBackground();
    application.applicationWillEnterForeground();

    // Before the search paths come back: a new root would join them.
    files->setDefaultResourceRootPath(root);
    engine.Stop();
}
}
