/*
 * Tests the robot as a framework component. A factory override answers the robot's id with
 * whatever its replaceable make lambda builds. The fixture starts the framework on a headless
 * engine, takes the engine's Lua state, and steps frames so that component changes take effect.
 * One test calls the IComp hooks directly on a local RobotAI. The others add and remove the
 * component through CompMgr and check what scripts get from QZ.GetRobotAI.
 */
#include "RobotLua.h"

#include "Quorvel/PlatformCompFactory.h"
#include "TestEngine/HeadlessEngine.h"
#include <Drovik/RobotAI.h>
#include <Selvane/Baal.h>
#include <Selvane/CompFactory.h>
#include <Selvane/CompIds.h>
#include <Selvane/CompMgr.h>
#include <Selvane/FindComp.h>
#include <Selvane/LuaScripts.h>

#include <cocos2d/Director.h>
#include <cocos2d/ScriptSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Drovik;
using Drovik::Test::Snapshot;

namespace
{
// The application's hook as far as the robot goes: id 200 makes what the test asks for.
class RobotFactory : public Quorvel::PlatformCompFactory
{
public:
    // Only COMP_ROBOT_AI is answered, in the game group; every other id gets an empty CreatedComp.
    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        if (id == Selvane::COMP_ROBOT_AI)
            return {make(), Selvane::GROUP_GAME};
        return {};
    }

    // A test may replace this before Start to put a different class under the robot's id; by
    // default it builds a RobotAI with its default constructor.
    std::function<std::shared_ptr<Selvane::IComp>()> make = [] { return std::make_shared<RobotAI>(); };
};

// A component that is not a RobotAI, used only to occupy the robot's id.
class OtherComp : public Selvane::IComp
{
public:
    void Init() override {}
    void Start() override {}
    void Release() override {}
};

// The framework started on the headless engine; torn down after each test.
class RobotAICompTest : public testing::Test
{
protected:
    // Baal receives the factory here, so any change to factory->make must be made before this
    // call.
    void Start()
    {
        Selvane::Baal::GetInstance()->Start(factory);
        L = Selvane::GetEngineLuaState();
        Frames(1);
    }

    static void Frames(int count) { TestSupport::HeadlessEngine::Frames(count); }

    static std::shared_ptr<Selvane::CompMgr> compMgr() { return Selvane::Baal::GetInstance()->GetCompMgr(); }
    std::string Run(const std::string& code) { return Drovik::Test::Run(L, code); }
    std::string Eval(const std::string& expression) { return Drovik::Test::Eval(L, expression); }

    std::shared_ptr<RobotFactory> factory = std::make_shared<RobotFactory>();
    lua_State* L = nullptr;

private:
    TestSupport::HeadlessEngine m_engine;
};
}

// The robot is given a drawn tile, a dora and the own-turn flag first, so the snapshot comparison
// can show that no hook resets or alters the table.
TEST(RobotAICompLifecycleTest, EveryComponentStepLeavesTheTableAsItIs)
{
    RobotAI ai;
    ai.SetUserTakeCard(0, 0x22);
    ai.SetDolaCard(0x05);
    ai.SetWhoOnMySelf(true);
    const auto before = Snapshot(ai.State());
    Selvane::IComp& comp = ai;
    EXPECT_TRUE(comp.CanInit());
    comp.Init();
    comp.Start();
    comp.OnChangeSceneStart(1, 2);
    comp.OnChangeSceneComplete(2);
    EXPECT_TRUE(comp.CanRelease());
    comp.Release();
    EXPECT_EQ(before, Snapshot(ai.State()));
    EXPECT_NE(nullptr, dynamic_cast<Selvane::ILuaBridge*>(&comp));
}

TEST_F(RobotAICompTest, ScriptsReachComponent200WhileItIsPresent)
{
    Start();
    // The QZ table does not exist yet because no robot has been added.
    EXPECT_EQ("nil", Eval("QZ")) << "registered when the component first initialises";

    compMgr()->AddComp(Selvane::COMP_ROBOT_AI);
    Frames(1);
    ASSERT_TRUE(compMgr()->IsCompReady(Selvane::COMP_ROBOT_AI));
    auto robot = Selvane::FindComp<RobotAI>(Selvane::COMP_ROBOT_AI);
    ASSERT_NE(nullptr, robot);
    // kept holds the component found through GetRobotAI, while QZ.RobotAI() builds a separate
    // robot, so its dora 0x05 must not reach the component.
    ASSERT_EQ("", Run("kept = QZ.GetRobotAI() kept:SetDolaCard(0x33) QZ.RobotAI():SetDolaCard(0x05)"));
    EXPECT_EQ(1, robot->State().m_ucDolaCardPoint);
    EXPECT_EQ(0x33, robot->State().m_aucDolaCard[0]) << "a robot made by a script is another one";

    compMgr()->RemoveComp(Selvane::COMP_ROBOT_AI);
    // Two frames after removal the id is gone, yet the script's own reference still answers.
    Frames(2);
    EXPECT_FALSE(compMgr()->IsContain(Selvane::COMP_ROBOT_AI));
    EXPECT_EQ("nil", Eval("QZ.GetRobotAI()"));
    EXPECT_EQ("1", Eval("kept:GetDora().m_ucDolaCardPoint")) << "the script's reference keeps the robot";
}

TEST_F(RobotAICompTest, AnotherClassUnderId200IsNoRobot)
{
    // Set before Start so that id 200 yields OtherComp; no robot initialises here, so the class is
    // registered by hand and QZ exists for the lookup.
    factory->make = [] { return std::make_shared<OtherComp>(); };
    Start();
    RobotAI::RegisterLua(L);
    compMgr()->AddComp(Selvane::COMP_ROBOT_AI);
    Frames(1);
    ASSERT_TRUE(compMgr()->IsCompReady(Selvane::COMP_ROBOT_AI));
    EXPECT_EQ("nil", Eval("QZ.GetRobotAI()"));
}
