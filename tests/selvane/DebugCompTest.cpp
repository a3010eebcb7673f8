#include "FrameworkFixture.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"

#include "Orrin/Exception.h"
#include "cocos2d/EventDispatcher.h"

#include <gtest/gtest.h>

using Selvane::DebugComp;

namespace
{
class DebugCompTest : public FrameworkTest
{
protected:
    DebugCompTest()
    {
        Start();
        Frames(1);
        sink = std::dynamic_pointer_cast<DebugComp>(root()->GetCompMgr()->GetComp(Selvane::COMP_DEBUG));
    }

    std::shared_ptr<DebugComp> sink;
};
}

TEST_F(DebugCompTest, FailuresReachTheReceiverAsOneText)
{
    ASSERT_NE(nullptr, sink);
    CatchErrors();
    DebugComp::ReportError("Selvane::GameComp::OnCommand", 7, "bad command");
    DebugComp::ReportException(Orrin::Exception(12, "Net.cpp", "Selvane::NetComp::Process", "Invalid argument"),
        "Selvane::NetComp::Process", 345);
    DebugComp::SendError("plain");
    EXPECT_EQ((std::vector<std::string>{"Selvane::GameComp::OnCommand [7] \nbad command|2",
                  "Selvane::NetComp::Process [345] \nFile: Net.cpp, Line: 12, What: Invalid argument|2", "plain|2"}),
        Errors());
}

TEST_F(DebugCompTest, TheFirstReceiverStaysAndHearsOfLaterOnes)
{
    ASSERT_EQ(
        "", Run("got = {}\n"
                "local sink = Selvane.GetDebugComp()\n"
                "sink:SetExceptionRcvFunc(nil)\n"
                "sink:SetExceptionRcvFunc(42)\n"
                "sink:SetExceptionRcvFunc(function(text, kind) got[#got + 1] = 'first ' .. text .. ' ' .. kind end)\n"
                "sink:SetExceptionRcvFunc(function(text, kind) got[#got + 1] = 'second' end)"));
    DebugComp::SendError("x");
    EXPECT_EQ("first ExceptionRcvFunc already has value 1, first x 2", Eval("table.concat(got, ', ')"));
}

TEST_F(DebugCompTest, AFailingReceiverLosesTheTextAndStays)
{
    ASSERT_EQ("",
        Run("calls = 0\n"
            "Selvane.GetDebugComp():SetExceptionRcvFunc(function() calls = calls + 1 error('receiver broke') end)"));
    DebugComp::SendError("a");
    DebugComp::SendError("b");
    EXPECT_EQ("2", Eval("calls"));
}

TEST_F(DebugCompTest, EngineSideFailuresArriveThroughTheEvent)
{
    CatchErrors();
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    dispatcher->dispatchCustomEvent(DebugComp::ErrorEventName, new std::string("skeleton failed"));
    EXPECT_EQ((std::vector<std::string>{"skeleton failed|2"}), Errors());

    sink->Init();
    dispatcher->dispatchCustomEvent(DebugComp::ErrorEventName, new std::string("once"));
    sink->Release();
    sink->Release();
    std::string unheard = "nobody listens";
    dispatcher->dispatchCustomEvent(DebugComp::ErrorEventName, &unheard);
    EXPECT_EQ(
        (std::vector<std::string>{"skeleton failed|2", "[DebugComp::RegisterEventListener] eventListener != nullptr|2",
            "once|2", "[DebugComp::UnregisterEventListener] eventListener == nullptr|2"}),
        Errors());
}

TEST_F(DebugCompTest, AFailedSkeletonLoadReachesTheReceiver)
{
    CatchErrors();
    WriteFile("hero.atlas", "hero.png\nbody\n  xy: 0, 0\n  size: 4, 4\n");
    WriteFile("hero.png", "png");
    EXPECT_EQ("nil", Eval("sp.SkeletonAnimation:createWithBinaryFile('missing.skel', 'hero.atlas')"));
    EXPECT_EQ((std::vector<std::string>{"InitWithBinary missing.skel Spine Create Failed!!! error: Unable to read "
                                        "skeleton file: missing.skel|2"}),
        Errors());
}

TEST_F(DebugCompTest, ScriptsCannotMakeASinkOfTheirOwn)
{
    EXPECT_NE("", Run("Selvane.DebugComp()"));
    EXPECT_EQ("true", Eval("Selvane.GetDebugComp() ~= nil"));
}
