#include "Quorvel/PlatformCompFactory.h"

#include "Drovik/RobotAI.h"
#include "Selvane/CompIds.h"

#include <gtest/gtest.h>

#include <memory>

TEST(PlatformCompFactory, Id200MakesANewRobotPlayerThatASceneChangeMayRelease)
{
    Quorvel::PlatformCompFactory factory;
    const Selvane::CreatedComp created = factory.CreateComp(Selvane::COMP_ROBOT_AI);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Drovik::RobotAI>(created.comp));
    EXPECT_EQ(Selvane::GROUP_GAME, created.group);
    EXPECT_NE(created.comp, factory.CreateComp(Selvane::COMP_ROBOT_AI).comp);
}
