#include "Quorvel/AppDelegate.h"

#include "Selvane/Baal.h"
#include "Selvane/CRCDownloader.h"
#include "Selvane/LuaScripts.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(AppDelegateTest, AFinishedLaunchGivesScriptsTheCrcDownloader)
{
    Quorvel::AppDelegate application;
    ASSERT_TRUE(application.applicationDidFinishLaunching());
    lua_State* L = Selvane::GetEngineLuaState();
    EXPECT_EQ("0", TestSupport::EvalLua(L, "Selvane.GetCRCDownloader():GetProgress()"));
    EXPECT_EQ("false", TestSupport::EvalLua(L, "Selvane.CRCDownloader():GetIsDownloading()"));
}

TEST(AppDelegateTest, LaunchingMakesThePluginHostAndTheEffectClassesReachableFromLua)
{
    auto* files = cocos2d::FileUtils::getInstance();
    const std::string root = files->getDefaultResourceRootPath();
    TestSupport::HeadlessEngine engine;

    Quorvel::AppDelegate application;
    ASSERT_TRUE(application.applicationDidFinishLaunching());
    lua_State* L = Selvane::GetEngineLuaState();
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
