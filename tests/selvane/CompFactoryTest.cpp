/*
 * Checks FakeFactory::CreateComp. An id is first put to the test hook, whose components come back
 * in group 3. Without a hook entry, the framework makes its own component for a known id in that
 * id's table group. Unknown ids give a null component in group 3. asked records every id in the
 * order it was asked.
 */
#include "FakeComps.h"

#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/TaskQueue.h"

#include <gtest/gtest.h>

using namespace SelvaneTest;

TEST(CompFactoryTest, MakesItsOwnComponentsAndNothingForUnknownIds)
{
    // No component of the hook's own: only the framework's are made, in the table's groups.
    FakeFactory factory(std::make_shared<Log>());
    auto tasks = factory.CreateComp(Selvane::COMP_TASK_QUEUE);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Selvane::TaskQueue>(tasks.comp));
    EXPECT_EQ(1, tasks.group);
    auto sink = factory.CreateComp(Selvane::COMP_DEBUG);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Selvane::DebugComp>(sink.comp));
    EXPECT_EQ(1, sink.group);

    // Ids outside the table, and 13, which the table does not make.
    for (int id : {0, 21, -1, 13, 200})
    {
        auto created = factory.CreateComp(id);
        EXPECT_EQ(nullptr, created.comp) << id;
        EXPECT_EQ(3, created.group) << id;
    }
}

TEST(CompFactoryTest, ThePlatformHookIsAskedFirstAndItsAnswerKept)
{
    auto log = std::make_shared<Log>();
    FakeFactory factory(log);
    factory.Make<FakeComp>(Selvane::COMP_DEBUG);
    factory.Make<FakeComp>(Selvane::COMP_ROBOT_AI);
    auto sink = factory.CreateComp(Selvane::COMP_DEBUG);
    EXPECT_EQ(nullptr, std::dynamic_pointer_cast<Selvane::DebugComp>(sink.comp)) << "the hook's component replaces it";
    EXPECT_NE(nullptr, sink.comp);
    // A component from the hook is placed in group 3, whatever the id.
    EXPECT_EQ(3, factory.CreateComp(Selvane::COMP_ROBOT_AI).group);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Selvane::TaskQueue>(factory.CreateComp(1).comp));
    // Every id, 1 included, is put to the hook before the framework makes its own.
    EXPECT_EQ((std::vector<int>{19, 200, 1}), factory.asked);
}
