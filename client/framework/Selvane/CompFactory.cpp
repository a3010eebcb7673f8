/*
 * Maps a component id to a new component, asking the platform hook first and falling back to the
 * framework's two built-in classes.
 */
#include "Selvane/CompFactory.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/TaskQueue.h"

namespace Selvane
{
CreatedComp CompFactory::CreatePlatformComp(int /*id*/)
{
    return {};
}

int CompFactory::GroupOf(int /*id*/) const
{
    return GROUP_GAME;
}

std::vector<int> CompFactory::StartComps() const
{
    return {};
}

CreatedComp CompFactory::CreateComp(int id)
{
    // Any non-empty result wins, even for the task-queue and debug ids.
    if (CreatedComp created = CreatePlatformComp(id); created.comp)
        return created;
    switch (id)
    {
    case COMP_TASK_QUEUE:
        return {std::make_shared<TaskQueue>(), GroupOf(id)};
    case COMP_DEBUG:
        return {std::make_shared<DebugComp>(), GroupOf(id)};
    default:
        return {};
    }
}
}
