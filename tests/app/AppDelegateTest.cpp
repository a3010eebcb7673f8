#include "Quorvel/AppDelegate.h"

#include "Selvane/CRCDownloader.h"
#include "Selvane/LuaScripts.h"

#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>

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
}
